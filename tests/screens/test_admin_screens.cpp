// Offscreen widget tests of the administration gate, the panel and the users
// tab, against the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeSystemAppearance.h"
#include "controls/AppButton.h"
#include "controls/AppSearchField.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppAppearance.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "views/admin/AdminUsersListView.h"
#include "views/admin/AdminView.h"
#include "views/admin/CreateUserDialog.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Answers the topmost sheet over `context`. False means that no sheet appeared before the wait
// gave up, or that the sheet has no confirm button, so callers assert on the result.
bool answerConfirm(QWidget* context, bool yes) {
    if (!waitUntil([&] { return !AppSheet::openSheets(context).isEmpty(); })) return false;
    AppSheet* sheet = AppSheet::openSheets(context).last();
    // A refusal closes the sheet without a result instead of pressing a button, the same outcome
    // as dismissing it.
    if (!yes) {
        sheet->closeWith();
        return true;
    }
    auto* button = sheet->findChild<AppButton*>(QStringLiteral("confirmButton"));
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

class AdminScreensTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        // A fatal failure in SetUp makes GoogleTest skip the test body, yet TearDown still runs.
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The fake appearance is already registered at this point, so it is in place when
        // install() runs.
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        settle(100);
        // Widgets released with deleteLater() may still be waiting, since the test body runs
        // outside an event loop. They are destroyed here, while the state and the server still
        // exist; after the next steps their destructors could reach for things that are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }
    void makeAdmin(const QString& name) {
        const auto r = server->command({"admin", "create", "--email", name + "@example.com", "--username",
                                        name, "--name", "Jefa " + name},
                                       ("secreto-" + name + "\n").toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    void registerUser(const QString& name) {
        testing_support::runTask(ApiBackend::instance().registerUser(name + "@example.com", "Nombre " + name,
                                                                     "secreto-" + name, name));
        // The session is cleared so that the next sign-in does not start from the account just
        // registered.
        testing_support::runTask(ApiBackend::instance().clearSession());
    }
    std::unique_ptr<srvtest::ServerProcess> server;
};

// Searches the filtered users, so the search box must be empty, or match the name, for the account
// to be found. Without a match it returns a default User and reports nothing.
User userNamed(AdminUsersListView* list, const QString& username) {
    for (const User& u : list->filteredUsers())
        if (u.username == username) return u;
    return {};
}

TEST_F(AdminScreensTest, GateAdmitsAdministratorsOnlyAndKeepsThePanel) {
    registerUser("bea");
    makeAdmin("jefa");
    {
        AuthViewModel auth;
        testing_support::runTask(auth.signIn("bea", "secreto-bea", true));
        // Declared after `auth`, so destroyed before it: the view keeps a pointer to it.
        AdminView view(&auth);
        EXPECT_EQ(view.state(), "denied");
        EXPECT_FALSE(view.panel());
        // No expectation follows: the notification just has to pass through a view that has no
        // panel.
        testing_support::runTask(auth.reloadCurrentUser());
    }
    AuthViewModel auth;
    testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
    AdminView view(&auth);
    view.resize(1024, 700);
    view.show();
    ASSERT_EQ(view.state(), "panel");
    // Both pointers are kept to compare identity after the reload. A panel rebuilt with the same
    // look would still fail the test.
    AdminPanelView* panel = view.panel();
    AdminViewModel* state = view.adminViewModel();
    panel->choose(AdminPanelView::AdminTab::messages);
    // A notification of the session keeps the panel, its state and its tab.
    testing_support::runTask(auth.reloadCurrentUser());
    settle();
    EXPECT_EQ(view.panel(), panel);
    EXPECT_EQ(view.adminViewModel(), state);
    EXPECT_EQ(panel->current(), AdminPanelView::AdminTab::messages);
}

TEST_F(AdminScreensTest, UsersTabSearchMenusAndActions) {
    makeAdmin("jefa");
    registerUser("ana");
    registerUser("luis");
    AuthViewModel auth;
    testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
    AdminViewModel admin;
    admin.setClearDelayForTests(50);
    QWidget window;
    window.resize(1024, 700);
    auto* list = new AdminUsersListView(&auth, &admin, nullptr, &window);
    list->resize(1000, 680);
    window.show();
    // The list loads asynchronously; counts read before this state would be premature.
    ASSERT_TRUE(waitUntil([&] { return list->bodyState() == "list"; }));
    EXPECT_EQ(list->totalText(), "Total: 3 usuarios");

    // Search: lower-cased, over email, name and user name.
    list->searchField()->lineEdit()->setText("ANA");
    ASSERT_EQ(list->filteredUsers().size(), 1);
    EXPECT_EQ(list->filteredUsers().first().username, "ana");
    // The total counts the loaded accounts, not the matches: one row is shown, and the text still
    // says three.
    EXPECT_EQ(list->totalText(), "Total: 3 usuarios");
    list->searchField()->lineEdit()->setText("nadie");
    EXPECT_EQ(list->bodyState(), "empty");
    EXPECT_EQ(list->emptyTitle(), "No se encontraron resultados");
    // Emptied again because userNamed() below sees just the filtered users.
    list->searchField()->lineEdit()->setText("");

    // Menus by state: the own account, an active user.
    const User jefa = userNamed(list, "jefa");
    EXPECT_EQ(AdminUsersListView::menuEntries(jefa, jefa.id), QStringList{"Ver Detalles"});
    User ana = userNamed(list, "ana");
    // A dash stands for a separator and takes up an index of its own, so "Desactivar" is entry 3.
    // That is the position where "Activar" is expected later.
    EXPECT_EQ(AdminUsersListView::menuEntries(ana, jefa.id),
              (QStringList{"Ver Detalles", "-", "Hacer Admin", "Desactivar", "-", "Eliminar"}));

    // Deactivate and activate again; make admin.
    list->runMenuEntry(ana, "Desactivar");
    ASSERT_TRUE(waitUntil([&] { return !userNamed(list, "ana").isActive; }));
    // `ana` is a copy taken before the change; the badge and the menu need the account as it is
    // now.
    ana = userNamed(list, "ana");
    EXPECT_EQ(AdminUsersListView::stateBadge(ana), "Inactivo");
    EXPECT_EQ(AdminUsersListView::menuEntries(ana, jefa.id)[3], "Activar");
    list->runMenuEntry(ana, "Activar");
    ASSERT_TRUE(waitUntil([&] { return userNamed(list, "ana").isActive; }));

    // Deleting asks first; cancelled, nothing is sent.
    list->runMenuEntry(userNamed(list, "luis"), "Eliminar");
    ASSERT_TRUE(answerConfirm(&window, false));
    // Gives a request sent by mistake the time to take effect before the check.
    settle();
    EXPECT_FALSE(userNamed(list, "luis").deletionScheduledAt);
    list->runMenuEntry(userNamed(list, "luis"), "Eliminar");
    ASSERT_TRUE(answerConfirm(&window, true));
    ASSERT_TRUE(waitUntil([&] { return userNamed(list, "luis").deletionScheduledAt.has_value(); }));
    const User luis = userNamed(list, "luis");
    // The day comes from the stored date, converted to local time, so the expected badge depends
    // on no fixed grace period.
    const QDate day = luis.deletionScheduledAt->toLocal().toQDateTime().date();
    EXPECT_EQ(AdminUsersListView::stateBadge(luis), "Se borra el " + day.toString("dd/MM/yyyy"));
    EXPECT_EQ(AdminUsersListView::menuEntries(luis, jefa.id),
              (QStringList{"Ver Detalles", "-", "Recuperar"}));
    list->runMenuEntry(luis, "Recuperar");
    ASSERT_TRUE(waitUntil([&] { return !userNamed(list, "luis").deletionScheduledAt; }));
}

// One dialog goes through three attempts: passwords that differ, an email already taken, and a
// valid account. Each attempt corrects just the field that stopped the one before.
TEST_F(AdminScreensTest, CreateUserDialogValidatesAndReportsTheOutcome) {
    makeAdmin("jefa");
    registerUser("ana");
    AuthViewModel auth;
    testing_support::runTask(auth.signIn("jefa", "secreto-jefa", true));
    AdminViewModel admin;
    QWidget window;
    window.resize(900, 800);
    window.show();
    CreateUserDialog* dialog = nullptr;
    auto shown = showAppDialog(&window, [&]() -> QWidget* {
        dialog = new CreateUserDialog(&admin);
        return dialog;
    });
    // The builder above may run later than the call that receives it, so the pointer is awaited
    // before use.
    ASSERT_TRUE(waitUntil([&] { return dialog != nullptr; }));
    dialog->usernameText()->setText("nuevo");
    // The outer spaces are deliberate: the account is expected at the end as "Nuevo Usuario".
    dialog->fullNameText()->setText(" Nuevo Usuario ");
    dialog->emailText()->setText("ana@example.com"); // taken
    dialog->passwordText()->setText("secreto-1");
    dialog->confirmationText()->setText("secreto-2");
    testing_support::runTask(dialog->create());
    EXPECT_FALSE(dialog->confirmationField()->errorText().value_or("").isEmpty());
    EXPECT_FALSE(admin.errorMessage() || admin.successMessage()); // nothing sent

    dialog->confirmationText()->setText("secreto-1");
    testing_support::runTask(dialog->create());
    ASSERT_TRUE(admin.errorMessage());
    // A refusal by the server leaves the dialog open, which lets the next attempt reuse what was
    // typed.
    EXPECT_FALSE(AppSheet::openSheets(&window).isEmpty());
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_EQ(AppSnackBar::current(&window)->options().message, *admin.errorMessage());

    dialog->emailText()->setText("nuevo@example.com");
    testing_support::runTask(dialog->create());
    ASSERT_TRUE(admin.successMessage());
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    EXPECT_EQ(AppSnackBar::current(&window)->options().message, *admin.successMessage());
    // Loaded afresh, so the new account is looked for in the server's list.
    testing_support::runTask(admin.loadUsers());
    bool found = false;
    for (const User& u : admin.users())
        found |= u.username == "nuevo" && u.name == "Nuevo Usuario";
    EXPECT_TRUE(found);
}

} // namespace
