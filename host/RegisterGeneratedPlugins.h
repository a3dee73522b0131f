#pragma once

#include <QString>
#include <QStringList>

class PluginRegistry;
class QMainWindow;

// Registers every platform plug-in App uses, in a fixed order: system colours,
// update framework bridge, connectivity, device information, file picker, file
// selector, keychain, styled controls, window utilities, video output (a
// registrar only), package information, share sheet, preferences, embedded
// database, PDF viewer, URL opener, video player, wake lock, web view.
// `window` is the window the window utilities work on; `frameworksDir` holds
// the update framework.
void RegisterGeneratedPlugins(PluginRegistry& registry, QMainWindow* window, const QString& frameworksDir);

// The registration names, in registration order.
QStringList generatedPluginNames();
