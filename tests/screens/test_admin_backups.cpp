// Offscreen widget tests of the backups tab of the administration panel,
// against the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/FakeDriveSetup.h"
#include "../state/StateFixture.h"
#include "FakeFileSelector.h"
#include "FakeSystemAppearance.h"
#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "services/GoogleDriveBackupService.h"
#include "theme/AppAppearance.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/BackupViewModel.h"
#include "views/admin/AdminView.h"
#include "views/backups/AdminBackupsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Visible controls that a screen reader could not name.
QStringList unnamedControls(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to root, so a control on a hidden page is skipped even
        // though it exists in the tree.
        if (!w->isVisibleTo(root)) continue;
        // The check covers buttons and line edits; labels and plain containers pass through
        // without needing a name.
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A control with no accessibility interface counts as unnamed, and so does one whose name
        // is just spaces. The entry reads class/objectName, so comparing the result with an empty
        // list prints which control failed.
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            out << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('/') + w->objectName();
    }
    return out;
}

// The button labelled `label` in the topmost sheet, once one is open.
AppButton* sheetButton(QWidget* context, const QString& label) {
    // Stays null if the wait runs out, so callers check the pointer before they use it.
    AppButton* found = nullptr;
    waitUntil([&] {
        // The sheets are looked up again on each pass because the one wanted may open while the
        // event loop runs. The search covers the last sheet of the list, so an equal label in a
        // sheet underneath is not picked.
        const QList<AppSheet*> sheets = AppSheet::openSheets(context);
        if (sheets.isEmpty()) return false;
        for (AppButton* b : sheets.last()->findChildren<AppButton*>())
            if (b->label() == label && b->isVisibleTo(sheets.last())) found = b;
        return found != nullptr;
    });
    return found;
}

// Lines of the log that are exactly `text`.
int lines(const Log::Capture& log, const QString& text) {
    // Whole strings are compared, so a message ending in "Google Drive" and the same one ending in
    // "Google Drive..." are counted apart. The tests below rely on that to tell two loads of the
    // same tab from each other.
    return int(log.lines().count(text));
}

// Text of the snack bar on show, or an empty string when there is none or it was already
// dismissed. A test can therefore compare with an empty string to state that nothing is being
// said.
QString snackText(QWidget* context) {
    AppSnackBar* bar = AppSnackBar::current(context);
    return bar && !bar->isDismissed() ? bar->options().message : QString();
}

// The open sheet showing the dialog titled `title`, once there is one.
AppSheet* sheetTitled(QWidget* context, const QString& title) {
    AppSheet* found = nullptr;
    // Unlike sheetButton, this looks through all the open sheets, not just the last. The title is
    // read from the accessible name of the content, and the result is null when the wait runs out.
    waitUntil([&] {
        for (AppSheet* sheet : AppSheet::openSheets(context))
            if (sheet->content() && sheet->content()->accessibleName() == title) found = sheet;
        return found != nullptr;
    });
    return found;
}

// A null button, as sheetButton returns on a timeout, fails the test here instead of crashing in
// mouseClick. The fatal assertion needs a void function and leaves just this helper, so the
// calling test goes on to its next line.
void click(AppButton* button) {
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Builds a backup by hand, with a fixed size and date, so that a menu entry can be run without a
// row in the list. Passing std::nullopt as the id gives the backup that the missing id messages
// are tested with.
BackupInfo backupNamed(const QString& name, std::optional<QString> id) {
    BackupInfo b;
    b.name = name;
    b.size = 2048;
    b.createdTime = DateTime::parse(u"2025-03-05T09:07:01").value();
    b.id = std::move(id);
    return b;
}

// Gives each test its own server process, an administrator signed in against it and a window for
// the tab. The view is not built in SetUp: a test calls showTab, or makes its own AdminView, once
// it has prepared what it needs.
class AdminBackupsTest : public ::testing::Test, public StateFixture {
protected:
    // The server comes first because the state is set up with its address, and the account must
    // exist before the sign-in. A fatal failure here makes GoogleTest skip the test body, so the
    // bodies can count on a signed-in administrator.
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The registry and the fixture share the same selector object, so a test can queue answers
        // in it and read back what the view asked for.
        PluginRegistry::instance().registerPlugin<FileSelector>(QStringLiteral("selector"), selector);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        // The queued answers belong to the class, not to one dialog, so one left over from an
        // earlier test would answer the first confirmation of this one.
        AppDialog::clearConfirmAnswersForTests();
        const auto r = server->command(
            {"admin", "create", "--email", "jefa@example.com", "--username", "jefa", "--name", "Jefa"},
            QByteArray("secreto-jefa\n"));
        // The server's error text is printed on failure, since a failed account creation would
        // otherwise show up just as a rejected sign-in.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
        ASSERT_TRUE(auth.isAuthenticated());
    }
    // Takes things down from the outside in: sheets, view model, pending deletions, appearance,
    // state and finally the server, which goes after the state that was set up with its address.
    void TearDown() override {
        AppDialog::clearConfirmAnswersForTests();
        AppSheet::closeAll(&window);
        // Gives the closing sheets time in the event loop before the view model they may report to
        // is destroyed.
        settle(100);
        backups.reset();
        // Objects released with deleteLater wait for a DeferredDelete event, which has to be sent
        // explicitly here because the test runs outside a normal event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }

    // The tab inside a 1024×700 window, shown.
    AdminBackupsView* showTab() {
        window.resize(1024, 700);
        // A widget takes one layout, so showTab is meant to be called once per test.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        backups = std::make_unique<BackupViewModel>();
        view = new AdminBackupsView(backups.get());
        // Adding the view to the layout makes it a child of the window, which then deletes it; the
        // view model stays owned by the fixture.
        layout->addWidget(view);
        window.show();
        settle(50);
        return view;
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    // Created with the fixture, before SetUp runs, so it is ready when SetUp registers it.
    std::shared_ptr<FakeFileSelector> selector = std::make_shared<FakeFileSelector>();
    AuthViewModel auth;
    QWidget window;
    std::unique_ptr<BackupViewModel> backups;
    // Not owned here, and null until showTab has run.
    AdminBackupsView* view = nullptr;
};

TEST_F(AdminBackupsTest, PanelTabFitsTheSmallWindowWithEveryControlNamed) {
    // Uses the whole administration view instead of showTab, because the test is about the tab in
    // its real place and about who owns its view model.
    AdminView admin(&auth);
    admin.resize(1024, 700);
    admin.show();
    ASSERT_EQ(admin.state(), "panel");
    ASSERT_TRUE(admin.backupViewModel());
    // Capturing starts before the tab is chosen, so the messages of its first load are included
    // and can be counted.
    Log::Capture log;
    admin.panel()->choose(AdminPanelView::AdminTab::backups);
    auto* tab = qobject_cast<AdminBackupsView*>(admin.panel()->tabScreen());
    ASSERT_TRUE(tab);
    settle(100);
    EXPECT_EQ(lines(log, "🎯 Inicializando vista de backups - pestaña inicial: 0"), 1);
    EXPECT_EQ(lines(log, "📂 Cargando backups de catálogos desde Google Drive"), 1);

    QStringList labels;
    for (AppButton* b : tab->headerButtons()) {
        labels << b->label();
        EXPECT_TRUE(b->isVisible());
        // Maps the right edge of the button to the coordinates of the whole view. A button
        // starting at x = 900 and 120 wide gives 1020 and passes; at 910 it would give 1030 and
        // stick out of the window.
        EXPECT_LE(b->mapTo(&admin, QPoint(b->width(), 0)).x(), 1024);
    }
    EXPECT_EQ(labels, (QStringList{"Catálogos", "Usuarios", "Proyecto", "Reconectar Google Drive"}));
    QStringList segments;
    for (const AppSegment& s : tab->tabBar()->segments())
        segments << s.label;
    EXPECT_EQ(segments, (QStringList{"Backups de Catálogos", "Backups de Usuarios", "Backups del Proyecto"}));
    EXPECT_EQ(unnamedControls(&admin), QStringList());
    // Saving an image does not create its folder. The picture is for looking at, and the result of
    // the save is not checked.
    QDir().mkpath("/tmp/grab");
    admin.grab().save("/tmp/grab/admin-backups-empty.png");

    // The panel's state object lives while a tab is shown, and goes with the panel.
    QPointer<BackupViewModel> state = admin.backupViewModel();
    auth.signOut();
    settle(100);
    // Deletions queued by the sign-out are carried out now, so that the check below sees their
    // effect.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer turns null when its object is destroyed, so this proves the view model is really
    // gone and not just hidden.
    EXPECT_FALSE(state);
}

TEST_F(AdminBackupsTest, TabSwitchLoadsOnceWhenItSettles) {
    showTab();
    // Lets the first load of the catalogs tab finish before capturing, so its messages do not mix
    // with those of the switch.
    settle(100);
    Log::Capture log;
    view->selectTab(1);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive"), 0); // not while switching
    // Long enough for the delayed load to start: the count goes from 0 right after selectTab to 1
    // here.
    settle(400);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive"), 1);
    EXPECT_EQ(lines(log, "📁 Cargando backups de proyectos desde Google Drive..."), 0);
    EXPECT_EQ(view->emptyTitle(), "No hay backups de usuarios");

    // Quick switches: only the tab the user stays on loads.
    log.clear();
    // Both switches happen without the event loop running between them. Going from tab 1 to 2 and
    // then 0 must therefore log one catalogs load and no project load.
    view->selectTab(2);
    view->selectTab(0);
    settle(400);
    EXPECT_EQ(lines(log, "📂 Cargando backups de catálogos desde Google Drive"), 1);
    EXPECT_EQ(lines(log, "📁 Cargando backups del proyecto desde Google Drive"), 0);
    EXPECT_EQ(view->emptyTitle(), "No hay backups de catálogos");

    // The reload of the users tab (the list's pull-down) also reloads the project list.
    view->selectTab(1);
    // The load caused by the switch has to be over before the log is cleared, or it would be
    // counted together with the reload.
    settle(400);
    log.clear();
    view->reload();
    settle(100);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive..."), 1);
    EXPECT_EQ(
        lines(log, "⚠️ loadProjectBackups=true pero type != project, usando Google Drive en su lugar"),
        1);
}

TEST_F(AdminBackupsTest, UsersRestoreWithTheBackendConfiguredOnlySaysItIsNotAvailable) {
    showTab();
    view->runMenuEntry(BackupType::users, backupNamed("users_backup_1.json", QString("f1")),
                       BackupRowAction::restore);
    AppButton* restore = sheetButton(&window, "Restaurar");
    ASSERT_TRUE(restore);
    QTest::mouseClick(restore, Qt::LeftButton);
    // The error arrives some time after the click, because the restore runs as an asynchronous
    // task.
    ASSERT_TRUE(waitUntil([&] { return backups->errorMessage().has_value(); }));
    // Leaves time for a late snack bar to appear, which makes the empty text expected below
    // meaningful.
    settle(100);
    EXPECT_EQ(*backups->errorMessage(),
              "Restauración de usuarios no disponible en modo API (use MongoDB directo o "
              "la consola admin)");
    auto* inline_ = view->findChild<AppInlineMessage*>("backupError");
    ASSERT_TRUE(inline_);
    EXPECT_EQ(inline_->message(), backups->errorMessage());
    // The error is shown once, in the inline message, and not repeated in a snack bar.
    EXPECT_EQ(snackText(&window), QString());
    EXPECT_TRUE(AppSheet::openSheets(&window).isEmpty());
}

TEST_F(AdminBackupsTest, ActionsOnABackupWithoutIdSayWhatIsMissing) {
    showTab();
    // One row of the table: which entry is run on which kind of backup, how its dialog is answered
    // and the text that must follow.
    struct Case {
        BackupType kind;
        BackupRowAction entry;
        QString answer; // button of the dialog shown first, if any
        QString snack;
    };
    // The answer column has three forms: empty when no dialog is expected, "confirm" for a queued
    // yes, or the label of a button to click. For project details, for instance, the sheet opens,
    // "Descargar" is clicked, and then the missing id is reported.
    const QList<Case> cases{
        {BackupType::catalogs, BackupRowAction::remove, {}, "Error: No se encontró el ID del archivo"},
        {BackupType::catalogs, BackupRowAction::details, {}, "❌ Error: No se encontró el ID del archivo"},
        {BackupType::users, BackupRowAction::restore, {}, "Error: No se encontró el ID del archivo"},
        {BackupType::project, BackupRowAction::details, "Descargar",
         "❌ Error: No se encontró el ID del archivo"},
        {BackupType::project, BackupRowAction::remove, "confirm",
         "❌ Error al eliminar el backup: No se encontró el ID del archivo"},
        {BackupType::project, BackupRowAction::restore, "confirm",
         "❌ Error al restaurar el backup: No se encontró el ID del archivo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QString::number(int(c.entry)) + " " + QString::number(int(c.kind))).toStdString());
        // Several cases expect the same text, such as removing a catalogs backup and restoring a
        // users one. A bar left from the previous case would satisfy the wait without the new
        // action having said anything.
        AppSnackBar::hideCurrent(&window);
        settle(50);
        // Queued before the entry runs, because the answer has to be waiting when the confirmation
        // is asked for.
        if (c.answer == "confirm") AppDialog::answerNextConfirmForTests(true);
        view->runMenuEntry(c.kind, backupNamed("sin_id", std::nullopt), c.entry);
        if (!c.answer.isEmpty() && c.answer != "confirm") {
            AppButton* b = sheetButton(&window, c.answer);
            ASSERT_TRUE(b);
            QTest::mouseClick(b, Qt::LeftButton);
        }
        EXPECT_TRUE(waitUntil([&] { return snackText(&window) == c.snack; }))
            << snackText(&window).toStdString();
        // No sheet may be left open, or the next case could look for its button in the wrong one.
        EXPECT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    }
}

// ---------------------------------------------------------------- with Drive

class AdminBackupsDriveTest : public AdminBackupsTest {
protected:
    void SetUp() override {
        AdminBackupsTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the Drive setup would go on over a half-built fixture.
        if (HasFatalFailure()) return;
        drive.setUp(*keychain);
    }
    void TearDown() override {
        // The view and its view model go first, while the Drive setup they were using is still in
        // place.
        AdminBackupsTest::TearDown();
        FakeDriveSetup::tearDown();
    }
    // Bea's catalog "Libros" with two rows, made through her own session.
    void addBeasCatalog() {
        AuthViewModel bea;
        testing_support::runTask(
            ApiBackend::instance().registerUser("bea@example.com", "Bea", "secreto-bea", "bea"));
        Catalog c = testing_support::runTask(
            ApiBackend::instance().createCatalog({"A"}, "Estantería de Bea", "Libros"));
        for (const char* t : {"Rayuela", "Ficciones"}) {
            CatalogRow r;
            // Numbers the rows from the current size, so on a catalog without rows the two titles
            // get the ids "1" and "2".
            r.id = QString::number(c.rows.size() + 1);
            // The key has to match the column name given to createCatalog above.
            r.data = OrderedStringMap{{QStringLiteral("A"), QString::fromUtf8(t)}};
            r.createdAt = r.updatedAt = DateTime::now();
            c.rows << r;
        }
        testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(c));
        // ApiBackend is a single shared instance, so Bea's session is cleared and the
        // administrator signed in again before the test goes on; otherwise the rest would not run
        // as the administrator.
        testing_support::runTask(ApiBackend::instance().clearSession());
        testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
    }
    // Asks the server again on each call, so it shows the state after a deletion or a restore. It
    // returns a list so that a test can also notice a duplicate.
    QList<Catalog> named(const QString& name) {
        QList<Catalog> out;
        for (const Catalog& c : testing_support::runTask(ApiBackend::instance().getCatalogs(true, true)))
            if (c.name == name) out << c;
        return out;
    }
    // True also before an action has begun, so the tests first wait for a sign that it started,
    // such as its sheet or a request, and use this to wait for the end.
    bool idle() { return !backups->isLoading() && AppSheet::openSheets(&window).isEmpty(); }

    FakeDriveSetup drive;
    QTemporaryDir downloads;
};

TEST_F(AdminBackupsDriveTest, CatalogsBackupCreatedDownloadedRestoredAndDeleted) {
    addBeasCatalog();
    showTab();
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "empty"; }));
    EXPECT_EQ(view->emptyTitle(), "No hay backups de catálogos");

    // Create: confirmation, a progress sheet, the header disabled meanwhile.
    AppDialog::answerNextConfirmForTests(true);
    // Holds back the answer to the upload for 200 ms, which keeps the backup running long enough
    // to see the progress sheet and the disabled buttons.
    drive.google->uploadAnswerDelayMs = 200;
    click(view->headerButtons()[0]);
    ASSERT_TRUE(sheetTitled(&window, "Creando backup de catálogos..."));
    ASSERT_TRUE(waitUntil([&] { return backups->isLoading(); }));
    for (AppButton* b : view->headerButtons())
        EXPECT_FALSE(b->isEnabled()) << b->label().toStdString();
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "list"; }));
    drive.google->uploadAnswerDelayMs = 0;
    for (AppButton* b : view->headerButtons())
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(view->findChild<AppInlineMessage*>("backupSuccess")->message(),
              QString("Backup de catálogos creado correctamente en Google Drive"));
    ASSERT_EQ(view->rows().size(), 1);
    // A copy, so it remains usable in the later steps while the view model's list is reloaded and
    // finally emptied.
    const BackupInfo backup = backups->catalogBackups()[0];
    EXPECT_TRUE(view->rows()[0]->accessibleName().startsWith(backup.name + ", Tamaño: "));
    settle(300);
    window.grab().save("/tmp/grab/admin-backups-catalogs.png");

    // Details and download, saved where the save panel says.
    const QString target = downloads.filePath("copia"); // the extension is added
    selector->saveAnswers << target;
    view->runMenuEntry(BackupType::catalogs, backup, BackupRowAction::details);
    ASSERT_TRUE(sheetTitled(&window, backup.name));
    click(sheetButton(&window, "Descargar"));
    AppSheet* done = sheetTitled(&window, "Descarga completada");
    ASSERT_TRUE(done);
    EXPECT_EQ(selector->titles.last(), "Guardar archivo de respaldo");
    EXPECT_EQ(snackText(&window), "✅ Backup descargado correctamente");
    QFile saved(target + ".json");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const json::Object document = json::parse(saved.readAll()).toObject();
    // Bea's catalog is the one the backup holds, although the administrator made it: the backup
    // covers other users' catalogs too.
    EXPECT_EQ(document.value(u"count").toInt(), 1);
    click(sheetButton(&window, "Aceptar"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));

    // Restore after the catalog went: it comes back with its rows.
    testing_support::runTask(ApiBackend::instance().deleteCatalog(named("Libros").value(0).id));
    view->runMenuEntry(BackupType::catalogs, backup, BackupRowAction::restore);
    ASSERT_TRUE(sheetTitled(&window, "Restaurar backup de catálogos"));
    click(sheetButton(&window, "Restaurar"));
    ASSERT_TRUE(waitUntil([&] { return snackText(&window).startsWith("✅ Backup restaurado correctamente"); }))
        << snackText(&window).toStdString();
    // Exactly one: the restore brings the deleted catalog back without duplicating it.
    ASSERT_EQ(named("Libros").size(), 1);
    EXPECT_EQ(named("Libros")[0].rows.size(), 2);

    // Delete.
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    AppDialog::answerNextConfirmForTests(true);
    view->runMenuEntry(BackupType::catalogs, backup, BackupRowAction::remove);
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "empty"; }));
    EXPECT_EQ(view->findChild<AppInlineMessage*>("backupSuccess")->message(),
              QString("Backup eliminado correctamente"));
    // Checks the fake Drive itself, since an empty list in the view would not prove that the file
    // was deleted there.
    EXPECT_TRUE(drive.filesWith("catalogs_backup").isEmpty());
}

TEST_F(AdminBackupsDriveTest, RunningBackupIsCancelledFromItsProgressSheet) {
    showTab();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    drive.google->uploadAnswerDelayMs = 400;
    AppDialog::answerNextConfirmForTests(true);
    view->createBackup(BackupType::users);
    ASSERT_TRUE(sheetTitled(&window, "Creando backup de usuarios..."));
    // Waits until the upload request has reached the fake server, so the cancellation hits a
    // backup in the middle of its upload and not one still being prepared.
    ASSERT_TRUE(waitUntil([&] { return drive.google->count("POST", "/upload/drive/v3/files") >= 1; }));
    auto* cancel = AppSheet::openSheets(&window).last()->findChild<AppButton*>("cancelBackupButton");
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isVisible());
    click(cancel);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(view->findChild<AppInlineMessage*>("backupError")->message(),
              QString("Backup de usuarios cancelado"));
    // Waited for instead of checked at once, as the file may disappear after the sheet has closed.
    EXPECT_TRUE(waitUntil([&] { return drive.filesWith("users_backup").isEmpty(); }));
}

TEST_F(AdminBackupsDriveTest, ProjectTabDownloadsRestoresAndDeletes) {
    showTab();
    // The folder's id is needed below as the parent of the file, so the wait also covers the
    // moment when the folder exists.
    ASSERT_TRUE(waitUntil([&] { return idle() && !drive.folderId().isEmpty(); }));
    FakeGoogle::File zip;
    zip.name = "project_backup_2025-03-05T09-07-01.123.zip";
    zip.mimeType = "application/zip";
    zip.parents = {drive.folderId()};
    // Starts with the signature of a zip file but is no real archive; the test just compares
    // bytes. The space after \x04 matters, since a hexadecimal digit there would be read as part
    // of the escape.
    zip.content = QByteArray("PK\x03\x04 contenido del zip");
    // Added before the tab is selected, so that the tab's first load already finds it.
    drive.google->addFile(zip);
    view->selectTab(2);
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "list"; }));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_TRUE(view->rows()[0]->accessibleName().endsWith(", en Google Drive"));
    const BackupInfo backup = backups->projectBackups()[0];
    settle(300);
    window.grab().save("/tmp/grab/admin-backups-project.png");

    // Details, then the download saved through the save panel.
    selector->saveAnswers << downloads.filePath("proyecto.zip");
    view->runMenuEntry(BackupType::project, backup, BackupRowAction::details);
    ASSERT_TRUE(sheetTitled(&window, backup.name));
    click(sheetButton(&window, "Descargar"));
    ASSERT_TRUE(sheetTitled(&window, "Descarga completada"));
    EXPECT_TRUE(sheetButton(&window, "Compartir"));
    QFile saved(downloads.filePath("proyecto.zip"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), zip.content);
    click(sheetButton(&window, "Aceptar"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));

    // Restore: downloads, saves and explains; the project folder is not touched.
    selector->saveAnswers << downloads.filePath("restaurar.zip");
    AppDialog::answerNextConfirmForTests(true);
    view->runMenuEntry(BackupType::project, backup, BackupRowAction::restore);
    ASSERT_TRUE(sheetTitled(&window, "Backup descargado"));
    EXPECT_TRUE(QFile::exists(downloads.filePath("restaurar.zip")));
    click(sheetButton(&window, "Entendido"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));

    // Cancelling the save panel saves nothing and says nothing more.
    const qsizetype asked = selector->titles.size();
    view->runMenuEntry(BackupType::project, backup, BackupRowAction::details);
    click(sheetButton(&window, "Descargar"));
    ASSERT_TRUE(waitUntil([&] { return selector->titles.size() > asked && idle(); }));
    // The two files are proyecto.zip and restaurar.zip from the steps above; a third would mean
    // that the cancelled download was saved.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files).size(), 2);

    // Delete.
    AppDialog::answerNextConfirmForTests(true);
    view->runMenuEntry(BackupType::project, backup, BackupRowAction::remove);
    ASSERT_TRUE(waitUntil([&] { return snackText(&window) == "✅ Backup eliminado correctamente"; }))
        << snackText(&window).toStdString();
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "empty"; }));
    EXPECT_EQ(view->emptyTitle(), "No hay backups del proyecto");
}

// The row menu without a mouse: the card's named button, the Menu key and
// Shift+F10 on the focused card open it; its entries are found by name and
// run from the keyboard.
TEST_F(AdminBackupsDriveTest, RowMenuOpensFromTheKeyboard) {
    showTab();
    ASSERT_TRUE(waitUntil([&] { return idle() && !drive.folderId().isEmpty(); }));
    FakeGoogle::File zip;
    zip.name = "project_backup_2025-03-05T09-07-01.123.zip";
    zip.mimeType = "application/zip";
    zip.parents = {drive.folderId()};
    zip.content = QByteArray("PK\x03\x04 zip");
    drive.google->addFile(zip);
    view->selectTab(2);
    ASSERT_TRUE(waitUntil([&] { return idle() && view->bodyState() == "list"; }));
    ASSERT_EQ(view->rows().size(), 1);
    QWidget* card = view->rows()[0];
    auto* button = card->findChild<AppIconButton*>("backupMenuButton");
    ASSERT_TRUE(button);
    // The policy is a set of flags, so the test looks for the Tab bit and also accepts policies
    // that add focus by click.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(button->accessibleName(), "Acciones de " + zip.name);
    EXPECT_TRUE(card->focusPolicy() & Qt::TabFocus);

    struct Case {
        const char* what;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const QList<Case> cases{{"Menu key on the card", card, Qt::Key_Menu, Qt::NoModifier},
                            {"Shift+F10 on the card", card, Qt::Key_F10, Qt::ShiftModifier},
                            {"Space on the button", button, Qt::Key_Space, Qt::NoModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.target->setFocus();
        QTest::keyClick(c.target, c.key, c.modifiers);
        QMenu* menu = nullptr;
        // The assignment inside the condition is intended: it keeps the popup found in menu for
        // the checks after the wait.
        ASSERT_TRUE(
            waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        QStringList names;
        for (QAction* a : menu->actions())
            names << a->objectName();
        // Compares object names, not the visible texts, and fixes their order as well.
        EXPECT_EQ(names, (QStringList{"restoreBackupAction", "backupDetailsAction", "deleteBackupAction"}));
        EXPECT_FALSE(menu->accessibleName().isEmpty());
        // A second request while it is open opens no second menu.
        QTest::keyClick(card, Qt::Key_Menu);
        // The same pointer as before shows that the first menu is still the active one.
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        // The menu must be gone before the next case, whose wait would otherwise find this one and
        // pass without its key having opened anything.
        ASSERT_TRUE(waitUntil([&] { return !QApplication::activePopupWidget(); }));
    }

    // "Ver detalles" chosen with the arrows and Return shows the backup's details.
    card->setFocus();
    QTest::keyClick(card, Qt::Key_Menu);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    // The entry is made current directly, and Return then triggers it as it would after moving
    // with the arrows.
    menu->setActiveAction(menu->findChild<QAction*>("backupDetailsAction"));
    QTest::keyClick(menu, Qt::Key_Return);
    AppSheet* details = sheetTitled(&window, zip.name);
    ASSERT_TRUE(details);
    EXPECT_TRUE(sheetButton(&window, "Descargar"));
    click(sheetButton(&window, "Cancelar"));
    EXPECT_TRUE(waitUntil([&] { return idle(); }));
}

// The working folder of the tests is not a project: the backup says it cannot
// be read, and the permission dialog lets the user pick the folder.
TEST_F(AdminBackupsDriveTest, ProjectBackupOffersTheFolderChooserWhenTheProjectCannotBeRead) {
    QTemporaryDir project;
    // Two tiny files are enough for the chosen folder to be accepted as a project later in the
    // test.
    for (const char* name : {"CMakePresets.json", "main.cpp"}) {
        QFile f(project.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\n");
    }
    showTab();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));

    // "Cancelar" clears both messages.
    AppDialog::answerNextConfirmForTests(true);
    view->createBackup(BackupType::project);
    ASSERT_TRUE(sheetTitled(&window, "Permisos insuficientes"));
    EXPECT_TRUE(backups->errorMessage());
    settle(300);
    window.grab().save("/tmp/grab/admin-backups-permission.png");
    click(sheetButton(&window, "Cancelar"));
    EXPECT_TRUE(waitUntil([&] { return idle() && !backups->errorMessage(); }));
    EXPECT_FALSE(backups->successMessage());
    // Cancelling must not open the folder chooser, so the counter is still at zero.
    EXPECT_EQ(selector->directoryRequests, 0);

    // "Seleccionar Directorio" runs the backup on the chosen folder.
    selector->directoryAnswers << project.path();
    AppDialog::answerNextConfirmForTests(true);
    view->createBackup(BackupType::project);
    ASSERT_TRUE(sheetTitled(&window, "Permisos insuficientes"));
    click(sheetButton(&window, "Seleccionar Directorio"));
    ASSERT_TRUE(waitUntil([&] {
        return snackText(&window).startsWith("✅ Backup del proyecto creado y subido a Google Drive");
    })) << snackText(&window).toStdString();
    EXPECT_EQ(selector->directoryRequests, 1);
    ASSERT_TRUE(waitUntil([&] { return idle() && backups->projectBackups().size() == 1; }));
    EXPECT_EQ(drive.filesWith("project_backup_").size(), 1);

    // The permission dialog is a confirmation like any other: the tests' answer
    // stands for "Cancelar" without showing it.
    AppDialog::answerNextConfirmForTests(true);
    // Answers are used in the order they were queued: true accepts the creation of the backup and
    // false then declines the permission dialog.
    AppDialog::answerNextConfirmForTests(false);
    view->createBackup(BackupType::project);
    EXPECT_TRUE(waitUntil([&] { return idle() && !backups->errorMessage() && !backups->successMessage(); }));
    // Both counts stay at 1 from the previous step: no folder was asked for and no second file was
    // uploaded.
    EXPECT_EQ(selector->directoryRequests, 1);
    EXPECT_EQ(drive.filesWith("project_backup_").size(), 1);
}

} // namespace

// Needs no fixture, server or window, because shownError is a static function from one optional
// text to another.
TEST(AdminBackupsMessages, TheMissingGoogleConnectionIsSaidInTheAdministratorsWords) {
    // Puts the loading prefix in front, so the replacement has to recognise the message inside a
    // longer text.
    const QString missing =
        QStringLiteral("Error al cargar backups: ") + GoogleDriveBackupService::notConfiguredMessage();
    const std::optional<QString> shown = AdminBackupsView::shownError(missing);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->contains("GOOGLE_CLIENT_ID"));
    EXPECT_FALSE(shown->contains(".env"));
    EXPECT_TRUE(shown->startsWith("Google Drive no está disponible en esta instalación"));
    const QString other = QStringLiteral("Restauración de usuarios no disponible en modo API");
    // Other errors pass through unchanged, and having no error stays no error.
    EXPECT_EQ(AdminBackupsView::shownError(other), other);
    EXPECT_EQ(AdminBackupsView::shownError(std::nullopt), std::nullopt);
}
