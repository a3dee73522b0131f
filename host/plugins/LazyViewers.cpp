#include "LazyViewers.h"

#include "ViewerModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QOpenGLContext>

// Qt's global share context (exported by QtGui, declared only in its private
// headers). The web engine draws into the window through contexts shared with it.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The web engine wants an OpenGL context that every window's context shares
// with. Asking for it with Qt::AA_ShareOpenGLContexts before the application
// object exists makes Qt create it at start-up, which loads the whole OpenGL
// driver (Mesa's llvmpipe here: about 58 MiB resident) into every start that
// never shows a web page. Created here instead, just before the engine's module
// is loaded (the engine's own start-up looks for it then), and kept until exit.
void ensureGlobalShareContext() {
    if (qt_gl_global_share_context()) return;
    auto* context = new QOpenGLContext;
    if (!context->create()) {
        qWarning().noquote() << QStringLiteral(
            "⚠️ No se pudo crear el contexto OpenGL compartido del visor web");
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
    qAddPostRoutine([] {
        QOpenGLContext* shared = qt_gl_global_share_context();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
}

} // namespace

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
    if (!_web) {
        if (!_loader.tried()) ensureGlobalShareContext();
        if (ViewerModule* module = _loader.module()) _web = module->webView();
    }
    return _web ? _web->createPage(parent) : nullptr;
}
