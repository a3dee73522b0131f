// The viewers as modules: nothing of QtPdf, QtMultimedia or QtWebEngine is in
// the process until a viewer is first asked for, and then only its own.
#include "HostTestSupport.h"
#include "LazyViewers.h"
#include "PluginRegistry.h"
#include "RegisterGeneratedPlugins.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Whether a library whose file name contains `name` is mapped into this process.
bool loaded(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return maps.readAll().contains(name);
}

TEST(ViewerModules, EachViewerLoadsItsModuleOnFirstUseOnly) {
    QMainWindow window;
    PluginRegistry::instance().clear();
    RegisterGeneratedPlugins(PluginRegistry::instance(), &window, QStringLiteral(ORQUEL_FRAMEWORKS_DIR));
    for (const char* library : {"libQt6Pdf", "libQt6Multimedia", "libQt6WebEngine"})
        EXPECT_FALSE(loaded(library)) << library << " is loaded before any viewer was asked for";

    auto pdf = PluginRegistry::instance().get<PdfViewer>();
    ASSERT_NE(pdf, nullptr);
    QWidget parent;
    std::unique_ptr<PdfDocumentView> view = pdf->createView(&parent);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view->widget(), nullptr);
    EXPECT_TRUE(loaded("orquel-viewer-pdf.so"));
    EXPECT_TRUE(loaded("libQt6Pdf"));
    EXPECT_FALSE(loaded("libQt6Multimedia"));
    EXPECT_FALSE(loaded("libQt6WebEngine"));
    // A second view comes from the module already loaded.
    EXPECT_NE(pdf->createView(&parent), nullptr);
    view.reset();
    PluginRegistry::instance().clear();
}

TEST(ViewerModules, AMissingModuleGivesNoViewerAndSaysSoOnce) {
    QTemporaryDir empty;
    QStringList warnings;
    static QStringList* s_warnings = nullptr;
    s_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { s_warnings->append(m); });
    LazyPdfViewer pdf(empty.path());
    LazyVideoPlayer media(empty.path());
    LazyWebView web(empty.path());
    QWidget parent;
    EXPECT_EQ(pdf.createView(&parent), nullptr);
    EXPECT_EQ(pdf.createView(&parent), nullptr);
    EXPECT_EQ(media.createPlayback(&parent, true), nullptr);
    EXPECT_EQ(web.createPage(&parent), nullptr);
    qInstallMessageHandler(previous);
    s_warnings = nullptr;
    EXPECT_EQ(warnings.filter(QStringLiteral("⚠️ El visor no está instalado: ")).size(), 3)
        << warnings.join(u'\n').toStdString();
}

} // namespace

// The web module loaded into a running program (as the host does on first
// use) draws its page on a real X display: the engine finds the shared OpenGL
// context it needs although the program did not ask for one at start-up.
TEST(ViewerModules, TheWebModuleLoadedLateDrawsItsPage) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (the CTest entry host_web_module_x11 runs it under Xvfb)";
    QMainWindow window;
    PluginRegistry::instance().clear();
    RegisterGeneratedPlugins(PluginRegistry::instance(), &window, QStringLiteral(ORQUEL_FRAMEWORKS_DIR));
    EXPECT_FALSE(loaded("libQt6WebEngine"));
    QWidget holder;
    holder.resize(480, 320);
    auto web = PluginRegistry::instance().get<WebView>();
    ASSERT_NE(web, nullptr);
    std::unique_ptr<EmbeddedWebPage> page = web->createPage(&holder);
    ASSERT_NE(page, nullptr);
    (new QVBoxLayout(&holder))->addWidget(page->widget());
    bool finished = false;
    page->allowNavigation = [](const QUrl&, bool) { return true; };
    page->onLoadFinished = [&](bool ok) { finished = ok; };
    holder.show();
    page->setHtml(QStringLiteral("<html><body style='background:#ff0000'></body></html>"),
                  QUrl(QStringLiteral("https://www.example.com/")));
    // What the X server shows where the page is, once the page has drawn.
    auto shown = [&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.pixelColor(holder.mapToGlobal(QPoint(240, 200)));
    };
    EXPECT_TRUE(waitUntil([&] { return finished && shown() == QColor(Qt::red); }, 30000))
        << "the page is drawn in the window (shown: " << shown().name().toStdString() << ")";
    page.reset();
    PluginRegistry::instance().clear();
}
