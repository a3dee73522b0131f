// Offscreen widget tests of the export flow of the catalog detail page: the
// menu, the progress dialog, the result bars and "Abrir ubicación", with a
// scripted folder chooser and real files.
#include "FakeFileSelector.h"
#include "FakeSystemAppearance.h"
#include "ModelTester.h"
#include "PluginRegistry.h"
#include "ShareSheet.h"
#include "UrlOpener.h"
#include "controls/AppIconButton.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "services/ExportService.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "views/catalogs/CatalogDetailView.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Runs the event loop in 10 ms steps until done() holds, at most 1000 rounds with the default
// 10000 ms. done() is asked once more after the last wait, so a condition that comes true during
// that wait still counts. It is called many times and must not change what it checks.
template <typename F> bool waitUntil(F done, int ms = 10000) {
    for (int waited = 0; waited < ms && !done(); waited += 10)
        QTest::qWait(10);
    return done();
}

// Keeps the addresses in call order and answers true, so the caller sees an opening that worked
// while no browser starts.
class RecordingUrlOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        opened << url;
        return true;
    }
};

// Keeps one list of paths per call, so a test can tell one call with two files from two calls with
// one file each.
class RecordingShareSheet : public ShareSheet {
public:
    QList<QStringList> shared;
    bool shareFiles(const QStringList& paths) override {
        shared << paths;
        return true;
    }
};

// Hidden files are listed too, so a leftover whose name starts with a dot would show up in the
// counts. The names come without their folder, and subfolders are left out.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The space and the slash in the name matter for the proposed file name, where both become
// underscores: "Ventas 2024/Q1" is proposed as "Ventas_2024_Q1". The price carries a comma inside
// a value.
Catalog sampleCatalog() {
    Catalog c;
    c.id = QStringLiteral("c1");
    c.name = QStringLiteral("Ventas 2024/Q1");
    c.columns = {QStringLiteral("Nombre"), QStringLiteral("Precio")};
    for (int i = 1; i <= 3; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.data = {{QStringLiteral("Nombre"), QStringLiteral("n%1").arg(i)},
                  {QStringLiteral("Precio"), "1,5"}};
        c.rows << r;
    }
    return c;
}

class ExportFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is shared by the whole process. It is emptied first, then filled with the
        // fakes before the page is built, so the page can only find this test's plug-ins.
        PluginRegistry::instance().clear();
        PluginRegistry::instance().registerPlugin<SystemAppearance>(QStringLiteral("appearance"),
                                                                    std::make_shared<FakeSystemAppearance>());
        PluginRegistry::instance().registerPlugin<FileSelector>(QStringLiteral("selector"), selector);
        PluginRegistry::instance().registerPlugin<UrlOpener>(QStringLiteral("opener"), opener);
        PluginRegistry::instance().registerPlugin<ShareSheet>(QStringLiteral("share"), share);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        ExportService::resetForTests();
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto* layout = new QVBoxLayout(window.get());
        page = new CatalogDetailView(sampleCatalog(), [](const CatalogSummary&) {});
        checkModelForItsLife(page->rowsModel());
        // The layout makes the window the parent of the page, so destroying the window destroys
        // the page too.
        layout->addWidget(page);
        window->show();
    }
    void TearDown() override {
        // The page dies with the window while the fakes are still registered. The deferred
        // deletions are then run by hand, because no event loop turns between two tests; the
        // registry is emptied last.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        PluginRegistry::instance().clear();
    }

    // The bar the flow ended with (after the progress dialog has gone).
    AppSnackBar* waitForBar() {
        // The result of the wait is not used: on a timeout the function returns null, so callers
        // check the pointer before reading the bar.
        waitUntil([this] { return AppSnackBar::current(window.get()) != nullptr; });
        return AppSnackBar::current(window.get());
    }

    // The fakes are shared pointers because the registry holds them as well: a test scripts and
    // reads the same object the page talks to.
    std::shared_ptr<FakeFileSelector> selector = std::make_shared<FakeFileSelector>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<RecordingShareSheet> share = std::make_shared<RecordingShareSheet>();
    std::unique_ptr<QWidget> window;
    // Turns null when the page is deleted, by a test or with the window.
    QPointer<CatalogDetailView> page;
};

TEST_F(ExportFlowTest, MenuOffersEveryFormat) {
    ASSERT_TRUE(page->exportButton());
    EXPECT_EQ(page->exportButton()->toolTip(), QStringLiteral("Exportar"));
    const QList<QAction*> actions = page->exportMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Exportar a CSV"));
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("csv"));
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Exportar a Excel"));
    EXPECT_EQ(actions[1]->data().toString(), QStringLiteral("excel"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Exportar a CSV (Excel en español)"));
    EXPECT_EQ(actions[2]->data().toString(), QStringLiteral("csv-es"));
    // Choosing an entry starts the flow with its value (the save panel is asked).
    actions[1]->trigger();
    ASSERT_NE(waitForBar(), nullptr);
    EXPECT_EQ(selector->saveRequests, 1);
}

TEST_F(ExportFlowTest, CancelledChoiceWritesNothing) {
    QTemporaryDir dir;
    selector->holdSave = true;
    page->exportCatalog(QStringLiteral("csv"));
    ASSERT_TRUE(waitUntil([this] { return selector->isSaveOpen(); }));
    // While the chooser is up: the progress dialog, which a click outside does not close.
    const QList<AppSheet*> sheets = AppSheet::openSheets(window.get());
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_FALSE(sheets[0]->isDismissible());
    auto* text = sheets[0]->findChild<AppText*>(QStringLiteral("exportProgressText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Eligiendo dónde guardar la exportación a CSV..."));
    // The click lands near the corner of the sheet, away from the dialog in its middle.
    QTest::mouseClick(sheets[0], Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(AppSheet::openSheets(window.get()).size(), 1);

    // An answer without a path stands for a cancelled save panel.
    selector->answerSave(QString());
    AppSnackBar* bar = waitForBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->options().message, QStringLiteral("Exportación cancelada"));
    EXPECT_EQ(bar->options().background, AppColors::of(page).warning);
    EXPECT_EQ(bar->options().icon.kind(), AppIconKind::info);
    EXPECT_EQ(bar->options().durationMs, 2000);
    // Waited for, not just checked, because the bar can already be there while the progress dialog
    // is still closing.
    EXPECT_TRUE(waitUntil([this] { return AppSheet::openSheets(window.get()).isEmpty(); }));
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST_F(ExportFlowTest, SuccessBarsNameTheFileAndOpenTheFolder) {
    const struct {
        const char* value;
        const char* message;
        const char* extension;
    } cases[] = {
        {"csv", "Catálogo exportado a CSV correctamente", ".csv"},
        {"excel", "Catálogo exportado a EXCEL correctamente", ".xlsx"},
        {"csv-es", "Catálogo exportado a CSV correctamente", ".csv"},
    };
    // The three formats share one page and one window, so each round hides the previous bar and
    // uses a folder of its own, where exactly one file must appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        AppSnackBar::hideCurrent(window.get());
        QTemporaryDir dir;
        // The panel proposes the catalog's name; the user names the file
        // (the extension is added when left out).
        selector->saveAnswers << dir.filePath(QStringLiteral("ventas del trimestre"));
        page->exportCatalog(QString::fromUtf8(c.value));
        // A bar that is already on its way out does not count, so the bar of an earlier round
        // cannot pass for this one.
        ASSERT_TRUE(waitUntil([&] {
            AppSnackBar* b = AppSnackBar::current(window.get());
            return b && !b->isDismissed() && b->options().message == QString::fromUtf8(c.message);
        }));
        const AppSnackBarOptions o = AppSnackBar::current(window.get())->options();
        const QStringList files = filesIn(dir.path());
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0], QStringLiteral("ventas del trimestre") + QString::fromUtf8(c.extension));
        // The fake keeps the proposals of all rounds, hence last(). For "excel" it is
        // "Ventas_2024_Q1.xlsx", although the chosen file is "ventas del trimestre.xlsx".
        EXPECT_EQ(selector->suggestedNames.last(),
                  QStringLiteral("Ventas_2024_Q1") + QString::fromUtf8(c.extension));
        EXPECT_EQ(o.details, (QStringList{QStringLiteral("Archivo: ") + files[0],
                                          QString::fromUtf8("Ubicación: ") + dir.path() + u'/'}));
        EXPECT_EQ(o.background, AppColors::of(page).success);
        EXPECT_EQ(o.icon.kind(), AppIconKind::checkCircle);
        EXPECT_LE(o.durationMs, 0); // stays until dismissed
        EXPECT_TRUE(o.showsCloseButton);
        EXPECT_EQ(o.actionLabel, QString::fromUtf8("Abrir ubicación"));
        ASSERT_TRUE(o.action);
        // The file is shown in the file manager through the share sheet; a file:
        // address never goes through the URL opener.
        share->shared.clear();
        o.action();
        // One call with exactly one path: the outer list counts the calls, the inner one the files
        // of that call.
        EXPECT_EQ(share->shared, QList<QStringList>{{dir.filePath(files[0])}});
        EXPECT_TRUE(opener->opened.isEmpty());
        EXPECT_TRUE(AppSheet::openSheets(window.get()).isEmpty());
    }
}

TEST_F(ExportFlowTest, FailureBarsTellTheError) {
    QTemporaryDir dir;
    const struct {
        const char* value;
        const char* prefix;
    } cases[] = {
        {"csv", "Error al exportar: Error al exportar CSV: "},
        {"excel", "Error al exportar: Error al exportar Excel: "},
        {"pdf", "Error al exportar: Formato de exportación no soportado: pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        AppSnackBar::hideCurrent(window.get());
        // The folder "no-existe" is never created, so writing there fails. The list is assigned
        // instead of appended to, so an answer one round leaves unused is not handed to the next.
        selector->saveAnswers = {dir.filePath(QStringLiteral("no-existe/ventas"))};
        page->exportCatalog(QString::fromUtf8(c.value));
        ASSERT_TRUE(waitUntil([&] {
            AppSnackBar* b = AppSnackBar::current(window.get());
            // Only the start of the message is compared, since the text after the CSV and Excel
            // prefixes depends on the cause of the failure.
            return b && !b->isDismissed() && b->options().message.startsWith(QString::fromUtf8(c.prefix));
        }));
        const AppSnackBarOptions o = AppSnackBar::current(window.get())->options();
        EXPECT_EQ(o.background, AppColors::of(page).danger);
        EXPECT_EQ(o.icon.kind(), AppIconKind::errorCircle);
        EXPECT_TRUE(waitUntil([this] { return AppSheet::openSheets(window.get()).isEmpty(); }));
    }
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST_F(ExportFlowTest, PageClosedWhileChoosingShowsNoBar) {
    QTemporaryDir dir;
    selector->holdSave = true;
    page->exportCatalog(QStringLiteral("excel"));
    ASSERT_TRUE(waitUntil([this] { return selector->isSaveOpen(); }));
    // Deleted at once, not through deleteLater, while the chooser is still open. The export must
    // therefore finish without touching the page.
    delete page;
    selector->answerSave(dir.filePath(QStringLiteral("ventas.xlsx")));
    // The export itself ends (the file is written); nothing is shown for a page that is gone.
    ASSERT_TRUE(waitUntil([this] { return AppSheet::openSheets(window.get()).isEmpty(); }));
    const QStringList files = filesIn(dir.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(".xlsx")));
    // A bar that must not appear cannot be waited for, so the event loop gets 50 ms in which a
    // late one could still show.
    QTest::qWait(50);
    EXPECT_EQ(AppSnackBar::current(window.get()), nullptr);
}

} // namespace
