/*
 * Three viewers each own a loader for one plugin file and put off loading it until a view,
 * playback or page is first asked for. That request goes through module() to the plugin's root
 * object, whose factory result is kept and serves the later requests. When the module cannot be
 * had, the request returns null.
 */
#include "LazyViewers.h"

#include "ViewerModule.h"

#include <QDir>
#include <QFileInfo>

ViewerModuleLoader::ViewerModuleLoader(QString path)
    : _path(std::move(path)) {}

// The ".." is folded as text, without touching the disk: "/X/Contents/Frameworks" gives
// "/X/Contents/PlugIns/viewers".
QString ViewerModuleLoader::modulesDir(const QString& frameworksDir) {
    return QDir::cleanPath(frameworksDir + QStringLiteral("/../PlugIns/viewers"));
}

ViewerModule* ViewerModuleLoader::module() {
    if (_tried) return _module;
    // Set before the checks, so a failed attempt is not repeated: later calls return null without
    // a second warning.
    _tried = true;
    if (!QFileInfo::exists(_path)) {
        qWarning().noquote() << QStringLiteral("⚠️ El visor no está instalado: %1").arg(_path);
        return nullptr;
    }
    _loader = std::make_unique<QPluginLoader>(_path);
    QObject* instance = _loader->instance();
    // A failed load gives a null instance, which the cast passes on as null, so one test covers
    // both that and a plugin with another interface.
    _module = qobject_cast<ViewerModule*>(instance);
    if (!_module)
        qWarning().noquote()
            << QStringLiteral("⚠️ No se pudo cargar el visor %1: %2").arg(_path, _loader->errorString());
    return _module;
}

LazyPdfViewer::LazyPdfViewer(const QString& modulesDir)
    : _loader(modulesDir + QStringLiteral("/orquel-viewer-pdf.so")) {}

std::unique_ptr<PdfDocumentView> LazyPdfViewer::createView(QWidget* parent) {
    if (!_viewer)
        if (ViewerModule* module = _loader.module()) _viewer = module->pdfViewer();
    return _viewer ? _viewer->createView(parent) : nullptr;
}

LazyVideoPlayer::LazyVideoPlayer(const QString& modulesDir)
    : _loader(modulesDir + QStringLiteral("/orquel-viewer-media.so")) {}

std::unique_ptr<MediaPlayback> LazyVideoPlayer::createPlayback(QWidget* parent, bool withVideo) {
    if (!_player)
        if (ViewerModule* module = _loader.module()) _player = module->videoPlayer();
    return _player ? _player->createPlayback(parent, withVideo) : nullptr;
}

LazyWebView::LazyWebView(const QString& modulesDir)
    : _loader(modulesDir + QStringLiteral("/orquel-viewer-web.so")) {}

std::unique_ptr<EmbeddedWebPage> LazyWebView::createPage(QWidget* parent) {
    if (!_web)
        if (ViewerModule* module = _loader.module()) _web = module->webView();
    return _web ? _web->createPage(parent) : nullptr;
}
