// The viewers as modules: nothing of QtPdf, QtMultimedia or QtWebEngine is in
// the process until a viewer is first asked for, and then only its own.
#include "HostTestSupport.h"
#include "LazyViewers.h"
#include "PluginRegistry.h"
#include "RegisterGeneratedPlugins.h"

#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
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
