// Offscreen widget tests of the backups tab of the administration panel,
// against the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeFileSelector.h"
#include "FakeSystemAppearance.h"
#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "theme/AppAppearance.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/BackupViewModel.h"
#include "views/screens/AdminBackupsView.h"
#include "views/screens/AdminView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Visible controls that a screen reader could not name.
QStringList unnamedControls(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            out << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('/') + w->objectName();
    }
    return out;
}

// The button labelled `label` in the topmost sheet, once one is open.
AppButton* sheetButton(QWidget* context, const QString& label) {
    AppButton* found = nullptr;
    waitUntil([&] {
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
    return int(log.lines().count(text));
}

QString snackText(QWidget* context) {
    AppSnackBar* bar = AppSnackBar::current(context);
    return bar && !bar->isDismissed() ? bar->options().message : QString();
}

BackupInfo backupNamed(const QString& name, std::optional<QString> id) {
    BackupInfo b;
    b.name = name;
    b.size = 2048;
    b.createdTime = DateTime::parse(u"2025-03-05T09:07:01").value();
    b.id = std::move(id);
    return b;
}

class AdminBackupsTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        PluginRegistry::instance().registerPlugin<FileSelector>(QStringLiteral("selector"), selector);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        AppDialog::clearConfirmAnswersForTests();
        const auto r = server->command(
            {"admin", "create", "--email", "jefa@example.com", "--username", "jefa", "--name", "Jefa"},
            QByteArray("secreto-jefa\n"));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
        ASSERT_TRUE(auth.isAuthenticated());
    }
    void TearDown() override {
        AppDialog::clearConfirmAnswersForTests();
        AppSheet::closeAll(&window);
        settle(100);
        backups.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }

    // The tab inside a 1024×700 window, shown.
    AdminBackupsView* showTab() {
        window.resize(1024, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        backups = std::make_unique<BackupViewModel>();
        view = new AdminBackupsView(backups.get());
        layout->addWidget(view);
        window.show();
        settle(50);
        return view;
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    std::shared_ptr<FakeFileSelector> selector = std::make_shared<FakeFileSelector>();
    AuthViewModel auth;
    QWidget window;
    std::unique_ptr<BackupViewModel> backups;
    AdminBackupsView* view = nullptr;
};

TEST_F(AdminBackupsTest, PanelTabFitsTheSmallWindowWithEveryControlNamed) {
    AdminView admin(&auth);
    admin.resize(1024, 700);
    admin.show();
    ASSERT_EQ(admin.state(), "panel");
    ASSERT_TRUE(admin.backupViewModel());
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
        EXPECT_LE(b->mapTo(&admin, QPoint(b->width(), 0)).x(), 1024);
    }
    EXPECT_EQ(labels, (QStringList{"Catálogos", "Usuarios", "Proyecto", "Reconectar Google Drive"}));
    QStringList segments;
    for (const AppSegment& s : tab->tabBar()->segments())
        segments << s.label;
    EXPECT_EQ(segments, (QStringList{"Backups de Catálogos", "Backups de Usuarios", "Backups del Proyecto"}));
    EXPECT_EQ(unnamedControls(&admin), QStringList());
    QDir().mkpath("/tmp/grab");
    admin.grab().save("/tmp/grab/admin-backups-empty.png");

    // The panel's state object lives while a tab is shown, and goes with the panel.
    QPointer<BackupViewModel> state = admin.backupViewModel();
    auth.signOut();
    settle(100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(state);
}

TEST_F(AdminBackupsTest, TabSwitchLoadsOnceWhenItSettles) {
    showTab();
    settle(100);
    Log::Capture log;
    view->selectTab(1);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive"), 0); // not while switching
    settle(400);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive"), 1);
    EXPECT_EQ(lines(log, "📁 Cargando backups de proyectos desde Google Drive..."), 0);
    EXPECT_EQ(view->emptyTitle(), "No hay backups de usuarios");

    // Quick switches: only the tab the user stays on loads.
    log.clear();
    view->selectTab(2);
    view->selectTab(0);
    settle(400);
    EXPECT_EQ(lines(log, "📂 Cargando backups de catálogos desde Google Drive"), 1);
    EXPECT_EQ(lines(log, "📁 Cargando backups del proyecto desde Google Drive"), 0);
    EXPECT_EQ(view->emptyTitle(), "No hay backups de catálogos");

    // The reload of the users tab (the list's pull-down) also reloads the project list.
    view->selectTab(1);
    settle(400);
    log.clear();
    view->reload();
    settle(100);
    EXPECT_EQ(lines(log, "👥 Cargando backups de usuarios desde Google Drive..."), 1);
    EXPECT_EQ(
        lines(log, "⚠️ loadProjectBackups=true pero type != project, usando Google Drive en su lugar"), 1);
}

TEST_F(AdminBackupsTest, UsersRestoreWithTheBackendConfiguredOnlySaysItIsNotAvailable) {
    showTab();
    view->runMenuEntry(BackupType::users, backupNamed("users_backup_1.json", QString("f1")), "Restaurar");
    AppButton* restore = sheetButton(&window, "Restaurar");
    ASSERT_TRUE(restore);
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return backups->errorMessage().has_value(); }));
    settle(100);
    EXPECT_EQ(*backups->errorMessage(),
              "Restauración de usuarios no disponible en modo API (use MongoDB directo o "
              "la consola admin)");
    auto* inline_ = view->findChild<AppInlineMessage*>("backupError");
    ASSERT_TRUE(inline_);
    EXPECT_EQ(inline_->message(), backups->errorMessage());
    EXPECT_EQ(snackText(&window), QString());
    EXPECT_TRUE(AppSheet::openSheets(&window).isEmpty());
}

TEST_F(AdminBackupsTest, ActionsOnABackupWithoutIdSayWhatIsMissing) {
    showTab();
    struct Case {
        BackupType kind;
        QString entry;
        QString answer; // button of the dialog shown first, if any
        QString snack;
    };
    const QList<Case> cases{
        {BackupType::catalogs, "Eliminar", {}, "Error: No se encontró el ID del archivo"},
        {BackupType::catalogs, "Ver detalles", {}, "❌ Error: No se encontró el ID del archivo"},
        {BackupType::users, "Restaurar", {}, "Error: No se encontró el ID del archivo"},
        {BackupType::project, "Ver detalles", "Descargar", "❌ Error: No se encontró el ID del archivo"},
        {BackupType::project, "Eliminar", "confirm",
         "❌ Error al eliminar el backup: No se encontró el ID del archivo"},
        {BackupType::project, "Restaurar", "confirm",
         "❌ Error al restaurar el backup: No se encontró el ID del archivo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.entry + " " + QString::number(int(c.kind))).toStdString());
        AppSnackBar::hideCurrent(&window);
        settle(50);
        if (c.answer == "confirm") AppDialog::answerNextConfirmForTests(true);
        view->runMenuEntry(c.kind, backupNamed("sin_id", std::nullopt), c.entry);
        if (!c.answer.isEmpty() && c.answer != "confirm") {
            AppButton* b = sheetButton(&window, c.answer);
            ASSERT_TRUE(b);
            QTest::mouseClick(b, Qt::LeftButton);
        }
        EXPECT_TRUE(waitUntil([&] { return snackText(&window) == c.snack; }))
            << snackText(&window).toStdString();
        EXPECT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    }
}

} // namespace
