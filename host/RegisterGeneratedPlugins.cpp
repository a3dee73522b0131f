/*
 * Fills a PluginRegistry with one implementation per platform interface, each under a name from a
 * single ordered table. Registration picks names by position in that table, while
 * generatedPluginNames() copies it from start to end, so both give the same order. Most plug-ins
 * are built on the spot; the three viewers get a modules folder instead and load on first use. The
 * registry receives a shared_ptr to each.
 */
#include "RegisterGeneratedPlugins.h"

#include "ConnectivityPlugin.h"
#include "DesktopPlugins.h"
#include "DeviceInfoPlugin.h"
#include "FileDialogPlugins.h"
#include "KeychainStorePlugin.h"
#include "LazyViewers.h"
#include "PackageInfoPlugin.h"
#include "PluginRegistry.h"
#include "SettingsPreferencesPlugin.h"
#include "SqlDatabasePlugin.h"
#include "StyledControlsPlugin.h"
#include "SystemAppearancePlugin.h"
#include "UpdateFrameworkPlugin.h"
#include "WakeLockPlugin.h"
#include "WindowUtilitiesPlugin.h"

namespace {
// The position is what counts: index 0 is SystemAppearancePlugin and 18 is WebViewPlugin. An entry
// inserted or moved here shifts the ones after it, and the numbers passed to name() below must
// shift with it, or plug-ins are registered under each other's names.
const char* const kNames[] = {
    "SystemAppearancePlugin",    "UpdateFrameworkPlugin", "ConnectivityPlugin",  "DeviceInfoPlugin",
    "FilePickerPlugin",          "FileSelectorPlugin",    "KeychainStorePlugin", "StyledControlsPlugin",
    "WindowUtilitiesPlugin",     "VideoOutputPlugin",     "PackageInfoPlugin",   "SharePlugin",
    "SettingsPreferencesPlugin", "SqlDatabasePlugin",     "PdfViewerPlugin",     "UrlOpenerPlugin",
    "VideoPlayerPlugin",         "WakeLockPlugin",        "WebViewPlugin",
};
// No bounds check: `i` must be from 0 to 18.
QString name(int i) {
    return QString::fromLatin1(kNames[i]);
}
} // namespace

QStringList generatedPluginNames() {
    QStringList names;
    for (const char* n : kNames)
        names << QString::fromLatin1(n);
    return names;
}

// The template argument is the interface a plug-in is registered for, the shared_ptr its
// implementation. Replacing an implementation therefore changes one line here, as long as the new
// class derives from the same interface.
void RegisterGeneratedPlugins(PluginRegistry& registry, QMainWindow* window, const QString& frameworksDir) {
    // The viewers load their modules (and QtPdf, QtMultimedia, QtWebEngine) on first use.
    const QString viewers = ViewerModuleLoader::modulesDir(frameworksDir);
    registry.registerPlugin<SystemAppearance>(name(0), std::make_shared<SystemAppearancePlugin>());
    registry.registerPlugin<UpdateFramework>(name(1), std::make_shared<UpdateFrameworkPlugin>(frameworksDir));
    registry.registerPlugin<Connectivity>(name(2), std::make_shared<ConnectivityPlugin>());
    registry.registerPlugin<DeviceInfo>(name(3), std::make_shared<DeviceInfoPlugin>());
    registry.registerPlugin<FilePicker>(name(4), std::make_shared<FilePickerPlugin>());
    registry.registerPlugin<FileSelector>(name(5), std::make_shared<FileSelectorPlugin>());
    registry.registerPlugin<SecureStore>(name(6), std::make_shared<KeychainStorePlugin>());
    registry.registerPlugin<StyledControls>(name(7), std::make_shared<StyledControlsPlugin>());
    // The plug-in is given the bare window pointer.
    registry.registerPlugin<WindowUtilities>(name(8), std::make_shared<WindowUtilitiesPlugin>(window));
    // The media engine's video output: only its registrar is asked for.
    registry.requestRegistrar(name(9));
    registry.registerPlugin<PackageInfo>(name(10), std::make_shared<PackageInfoPlugin>());
    registry.registerPlugin<ShareSheet>(name(11), std::make_shared<SharePlugin>());
    registry.registerPlugin<PreferencesStore>(name(12), std::make_shared<SettingsPreferencesPlugin>());
    registry.registerPlugin<EmbeddedDatabase>(name(13), std::make_shared<SqlDatabasePlugin>());
    // This viewer, the video player and the web view share the modules folder worked out above;
    // constructing them here does not load those modules.
    registry.registerPlugin<PdfViewer>(name(14), std::make_shared<LazyPdfViewer>(viewers));
    registry.registerPlugin<UrlOpener>(name(15), std::make_shared<UrlOpenerPlugin>());
    registry.registerPlugin<VideoPlayer>(name(16), std::make_shared<LazyVideoPlayer>(viewers));
    registry.registerPlugin<WakeLock>(name(17), std::make_shared<WakeLockPlugin>());
    registry.registerPlugin<WebView>(name(18), std::make_shared<LazyWebView>(viewers));
}
