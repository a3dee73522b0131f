#pragma once

#include "EngineContext.h"

#include <QCoroTask>
#include <QtGlobal>

class BinaryMessenger;
class QWidget;

// App's entry sequence: window set-up, configuration search, the handler of
// screen errors, the root of the screen tree, and the update service.
namespace AppMain {

// Steps 6 and 7 of start-up: creates the appearance controller (mode "system"),
// waits for its load() to restore the stored appearance, then builds the root
// of the screen tree with it and installs it into `hostView`, which has a
// QVBoxLayout without margins (`hostView->layout()->addWidget(root)`); null
// when there is no window, as in tests. It is awaited by start-up: failures it
// lets escape are logged and start-up goes on to the update service.
//
// The root's own source registers it before the engine runs the entry, e.g.
//     QCoro::Task<void> installRoot(QWidget* hostView) { ... }
//     static const bool registered = (AppMain::setRootInstaller(&installRoot), true);
// Until one is registered start-up shows nothing of its own.
using RootInstaller = QCoro::Task<void> (*)(QWidget* hostView);
void setRootInstaller(RootInstaller installer);
RootInstaller rootInstaller();

// What the engine handed over: the messenger App's channels live on and the
// view the root goes into. Tests set them directly.
void setEngineContext(BinaryMessenger* messenger, QWidget* hostView);
BinaryMessenger* messenger();
QWidget* hostView();

// The whole entry sequence, in order. Never fails: each step catches and logs
// its own failures.
QCoro::Task<void> main();

// Step 2: the window's look through the window-utilities plug-in. What the
// platform has no equivalent for is logged; a failure logs a warning.
void configureWindow();

// Step 5: Qt's critical and fatal messages and exceptions that escape event
// handlers go to the standard presenter and to the log as "❌" lines (with a
// "📋 Stack trace:" line when the place is known). Installed once.
void installScreenErrorHandler();

} // namespace AppMain

// The one entry the engine resolves in libApp: keeps the context's messenger
// and view, then starts `AppMain::main()` without waiting.
extern "C" Q_DECL_EXPORT void orquel_app_main(OrquelEngineContext* context);
