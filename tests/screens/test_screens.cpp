// Offscreen widget tests of the sign-in screens, the main window shell and the
// session gate, against the real orquel-server where a backend is needed.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeSystemAppearance.h"
#include "ScriptedHttpServer.h"
#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppListRow.h"
#include "controls/AppPageStack.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppTextField.h"
#include "theme/AppAppearance.h"
#include "theme/ThemeController.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogViewModel.h"
#include "views/account/ProfileView.h"
#include "views/admin/AdminUserDetailView.h"
#include "views/admin/AdminUsersListView.h"
#include "views/admin/AdminView.h"
#include "views/auth/ForgotPasswordView.h"
#include "views/auth/LoginView.h"
#include "views/auth/RegisterView.h"
#include "views/catalogs/CatalogsView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainView.h"
#include <QAbstractButton>
#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>

namespace {

// Types text into a field as a user would (character by character: keyClicks aborts on "ñ").
void type(AppTextField* field, const QString& text) {
    // The key events must go to the line edit inside the field. The assert leaves only this
    // helper, so on failure the calling test carries on with nothing typed.
    QLineEdit* edit = field->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->setFocus();
    // Each QChar becomes one click event that carries its text and no real key code. Text is added
    // to what the field already holds, so a test that retypes a field clears its line edit first.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Reads a message as the first non-empty label text among all descendants. An empty result means
// that no label holds text, which the tests use as "nothing shown"; visibility is not looked at.
QString messageOf(AppInlineMessage* m) {
    for (QLabel* l : m->findChildren<QLabel*>())
        if (!l->text().isEmpty()) return l->text();
    return {};
}

// Waits until every catalogs screen under `root` has loaded, so that no load
// outlives the test and its services.
void waitForCatalogLoads(QWidget* root) {
    // The screens are waited for one after another, and a timeout is recorded without stopping the
    // test. With no catalogs screen under the root the loop ends at once.
    for (CatalogsView* v : root->findChildren<CatalogsView*>())
        EXPECT_TRUE(waitUntil([&] { return !v->viewModel()->isLoading(); }));
}

class ScreensTest : public ::testing::Test, public StateFixture {
protected:
    // The order matters: the server has to be up before its base URL can be given to the client
    // state. If a fatal assert fails here, gtest skips the test body but still calls TearDown.
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        // Registered before install(), so that any lookup made from there on finds the fake and
        // not the desktop's real appearance.
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The appearance object is a singleton that outlives a single test, so it is reset before
        // it is installed and again in TearDown.
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        settle(100); // loads started by screens that are gone end against the live services
        // Widgets released with deleteLater() are destroyed here, while the services and the
        // server still exist. Outside an event loop these deletions would otherwise stay pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        // The server goes last, after the client state that talks to it.
        server.reset();
    }
    void makeUser(const QString& name, bool admin = false) {
        if (admin) {
            const auto r = server->command({"admin", "create", "--email", name + "@example.com", "--username",
                                            name, "--name", "Jefa " + name},
                                           ("secreto-" + name + "\n").toUtf8());
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        } else {
            testing_support::runTask(ApiBackend::instance().registerUser(
                name + "@example.com", "Nombre " + name, "secreto-" + name, name));
            // The session is cleared after registering so that the test itself starts signed out.
            testing_support::runTask(ApiBackend::instance().clearSession());
        }
    }
    std::unique_ptr<srvtest::ServerProcess> server;
};

TEST_F(ScreensTest, SignInFlowThroughTheGate) {
    makeUser("ana");
    ThemeController theme;
    MyApp app(&theme);
    app.resize(1000, 700);
    app.show();
    // The gate settles on a screen only after the attempt to restore a session has ended, so the
    // screen is read after that. No session was saved, hence the sign-in screen.
    ASSERT_TRUE(waitUntil([&] { return app.authViewModel()->restoreFinished(); }));
    auto* login = qobject_cast<LoginView*>(app.contentView()->screen());
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->rememberMe());

    // Nothing typed: field errors, nothing sent.
    login->signIn();
    // Gives a request sent by mistake time to show up as loading or as an error before both are
    // checked.
    settle();
    EXPECT_FALSE(app.authViewModel()->isLoading());
    EXPECT_FALSE(app.authViewModel()->errorMessage().has_value());
    // validate() returns no value for a valid field and the error text otherwise, so a non-empty
    // string here means that the empty user name was refused.
    EXPECT_FALSE(login->userField()->validate().value_or("").isEmpty());

    type(login->userField(), "ana");
    type(login->passwordField(), "equivocada");
    login->signIn();
    ASSERT_TRUE(waitUntil([&] { return app.authViewModel()->errorMessage().has_value(); }));
    EXPECT_EQ(*app.authViewModel()->errorMessage(), "Usuario/email o contraseña incorrectos");
    // The view model has the error first and the line on the screen may follow later, so the two
    // are waited for separately.
    EXPECT_TRUE(
        waitUntil([&] { return messageOf(login->errorLine()) == "Usuario/email o contraseña incorrectos"; }));

    // Remember cleared: the session still opens.
    QTest::mouseClick(login->rememberBox(), Qt::LeftButton);
    EXPECT_FALSE(login->rememberMe());
    QLineEdit* pw = login->passwordField()->findChild<QLineEdit*>();
    // The field still holds "equivocada"; without clearing it the right password would be appended
    // to the wrong one.
    pw->clear();
    type(login->passwordField(), "secreto-ana");
    QTest::keyClick(pw, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainView*>(app.contentView()->screen()) != nullptr; }));
    waitForCatalogLoads(&app);
    EXPECT_TRUE(app.authViewModel()->isAuthenticated());
}

TEST_F(ScreensTest, RegisterEnablingRulesAndMismatchWarning) {
    AuthViewModel auth;
    // The stack starts with a plain root widget, so its depth is 1, and 2 once the page is pushed.
    // The last check of this test counts on that.
    AppPageStack stack(new QWidget);
    auto* page = new RegisterView(&auth);
    stack.push(page);
    stack.resize(700, 800);
    stack.show();
    EXPECT_FALSE(page->registerButton()->isEnabled());
    type(page->field(0), "luis_m");
    type(page->field(1), "Luis");
    type(page->field(2), "luis@example.com");
    type(page->field(3), "secreto1");
    // Four of the five fields are filled; the empty confirmation alone must keep the button
    // disabled.
    EXPECT_FALSE(page->registerButton()->isEnabled());
    EXPECT_TRUE(messageOf(page->mismatchWarning()).isEmpty()); // only when both are filled
    type(page->field(4), "secreto2");
    EXPECT_FALSE(page->registerButton()->isEnabled());
    EXPECT_TRUE(waitUntil(
        [&] { return messageOf(page->mismatchWarning()) == "⚠️ Las contraseñas no coinciden"; }));
    EXPECT_EQ(page->field(4)->validate(), std::nullopt); // said once, not also under the field
    QLineEdit* confirm = page->field(4)->findChild<QLineEdit*>();
    confirm->clear();
    type(page->field(4), "secreto1");
    EXPECT_TRUE(page->registerButton()->isEnabled());

    // The field rules show once touched.
    QLineEdit* user = page->field(0)->findChild<QLineEdit*>();
    // Replaces a valid name with "ab", two characters where three are the minimum, to get the
    // rule's text from validate().
    user->clear();
    type(page->field(0), "ab");
    EXPECT_EQ(page->field(0)->validate(), QString("El nombre de usuario debe tener al menos 3 caracteres"));

    user->clear();
    type(page->field(0), "luis_m");
    QTest::mouseClick(page->registerButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return auth.isAuthenticated(); }));
    EXPECT_TRUE(waitUntil(
        [&] { return messageOf(page->resultMessage()) == "✅ Cuenta creada. Iniciando sesión..."; }));
    // The limit of 3000 leaves room for the page's own delay. Depth 1 means that only the root
    // widget is left, so the page must not be used after this.
    EXPECT_TRUE(waitUntil([&] { return stack.depth() == 1; }, 3000)); // closes itself a second later
}

TEST_F(ScreensTest, ResetRequestTexts) {
    // Answers every request with status 429, whatever its path or body, to bring out the rate
    // limit text without sending many requests to the real server.
    ScriptedHttpServer limited([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::Response{429, R"({"message":"Demasiadas solicitudes"})"};
    });
    // The second expected text is longer than the "Demasiadas solicitudes" in the scripted reply:
    // the page shows its own wording, not the server's message as it came.
    struct {
        QString base;
        const char* expected;
    } cases[] = {
        {server->baseUrl(), "✅ Si el email está registrado, te hemos enviado un enlace para elegir una "
                            "contraseña nueva. Revisa tu "
                            "bandeja de entrada (y la carpeta de spam). El enlace caduca en 1 hora."},
        {limited.baseUrl(), "Demasiadas solicitudes. Espera unos minutos y vuelve a probar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The address is changed first, then the services are reset, and only then is the view
        // model created, so that the request goes to the server of this case.
        EnvConfig::globalEnvMap().insert("API_BASE_URL", c.base);
        ClientFixture::resetServices();
        AuthViewModel auth;
        ForgotPasswordView page(&auth);
        page.resize(600, 500);
        page.show();
        // No account has this address, yet the first case expects the success text: the answer
        // must not reveal whether an email is registered.
        type(page.emailField(), "nadie@example.com");
        QTest::mouseClick(page.sendButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return messageOf(page.message()) == QString::fromUtf8(c.expected); }))
            << messageOf(page.message()).toStdString();
    }
    // An address with a trailing blank is not valid.
    AuthViewModel auth;
    // Only the validation is asked for here; nothing is sent. The blank at the end must count as
    // an error and not be trimmed away.
    ForgotPasswordView page(&auth);
    type(page.emailField(), "ana@example.com ");
    EXPECT_EQ(page.emailField()->validate(), QString("Por favor ingresa un email válido"));
}

TEST_F(ScreensTest, SidebarByRoleAndSignOut) {
    makeUser("bea");
    makeUser("jefa", true);
    struct {
        const char* who;
        QStringList items;
        const char* under;
    } cases[] = {{"bea", {"Catálogos", "Perfil"}, "Nombre bea"},
                 {"jefa", {"Catálogos", "Perfil", "Administración"}, "Jefa jefa"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        AuthViewModel auth;
        testing_support::runTask(auth.signIn(c.who, QStringLiteral("secreto-") + c.who, true));
        ASSERT_TRUE(auth.isAuthenticated());
        MainView shell(&auth);
        shell.resize(1000, 600);
        shell.show();
        waitForCatalogLoads(&shell);
        QStringList titles;
        for (auto* row : shell.sidebarRows())
            titles << row->accessibleName();
        // Comparing the lists checks the order of the entries as well as their number, so an
        // ordinary user must not see the administration entry.
        EXPECT_EQ(titles, c.items);
        EXPECT_EQ(shell.toolbarTitle(), "Catálogos");
        // The first screen starts at its search, not in the sidebar.
        EXPECT_TRUE(waitUntil([&] {
            // The window's own focusWidget() is used because it names the child that would have
            // the focus even when the window is not active. The later checks use QApplication's,
            // which needs the active window set below.
            QWidget* f = shell.focusWidget();
            return f && f->accessibleName() == "Buscar catálogos y filas...";
        })) << (shell.focusWidget() ? shell.focusWidget()->accessibleName().toStdString() : "none");
        EXPECT_EQ(shell.splitter()->sizes().first(), 220);
        // Chosen with the keyboard: the focus goes into the profile, not to
        // the next control of the sidebar ("Cerrar sesión", where Space signs out).
        QApplication::setActiveWindow(&shell);
        // Row 1 is "Perfil" for both roles, so the same index serves both cases.
        shell.sidebarRows()[1]->setFocus();
        QTest::keyClick(shell.sidebarRows()[1], Qt::Key_Return);
        EXPECT_EQ(shell.toolbarTitle(), "Perfil");
        EXPECT_EQ(shell.highlighted(), 1);
        EXPECT_TRUE(waitUntil([&] {
            QWidget* f = QApplication::focusWidget();
            return f && shell.screen() && shell.screen()->isAncestorOf(f);
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString()
                                            : "");
        // The focus could still move after it first reached the profile, so the sign-out row is
        // checked again a little later.
        settle(100);
        EXPECT_FALSE(shell.signOutRow()->hasFocus());
        // F1 lists the keys.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(&shell).isEmpty(); }));
        EXPECT_EQ(AppSheet::openSheets(&shell).last()->content()->accessibleName(), "Atajos de teclado");
        AppSheet::closeAll(&shell);
        settle(100);
        EXPECT_EQ(shell.signOutRow()->findChildren<QLabel*>().size() >= 2, true);
        bool found = false;
        // The account name must be one of the labels inside the sign-out row, "Nombre bea" or
        // "Jefa jefa" depending on the case.
        for (QLabel* l : shell.signOutRow()->findChildren<QLabel*>())
            found |= l->text() == QString::fromUtf8(c.under);
        EXPECT_TRUE(found) << "name shown under the sign-out entry";
        QTest::mouseClick(shell.signOutRow(), Qt::LeftButton);
        // Checked without waiting: signing out must take effect within the click itself. The pause
        // after it lets remaining work finish before the shell and the view model are destroyed.
        EXPECT_FALSE(auth.isAuthenticated());
        settle(100);
    }
}

// The sidebar comes back as wide as it was left, within its bounds, and a
// dragged handle is written once it rests; unreadable values are ignored.
TEST_F(ScreensTest, SidebarWidthIsRemembered) {
    makeUser("sol");
    AuthViewModel auth;
    testing_support::runTask(auth.signIn("sol", "secreto-sol", true));
    ASSERT_TRUE(auth.isAuthenticated());
    // The width is kept between 200 and 320: "9999" becomes 320 and "12" becomes 200, while "280"
    // is used as it is. A missing value and the non-number "ancho" both give the default of 220.
    struct {
        const char* stored;
        int shown;
    } cases[] = {{nullptr, 220}, {"280", 280}, {"9999", 320}, {"12", 200}, {"ancho", 220}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        if (c.stored)
            prefs->values.insert(MainView::kSidebarWidthKey, QString::fromUtf8(c.stored));
        else
            prefs->values.remove(MainView::kSidebarWidthKey);
        // The shell is built after the preference is set, since the stored width is applied when
        // it opens.
        MainView shell(&auth);
        shell.resize(1000, 600);
        shell.show();
        waitForCatalogLoads(&shell);
        EXPECT_EQ(shell.splitter()->sizes().first(), c.shown);
    }
    // The last case left "ancho" stored, so this shell opens at 220 and a stored "260" can only
    // come from the move below.
    MainView shell(&auth);
    shell.resize(1000, 600);
    shell.show();
    waitForCatalogLoads(&shell);
    shell.splitter()->setSizes({260, 740});
    // setSizes() does not emit splitterMoved, which comes only from a real drag, so the signal is
    // sent by hand with the new position and the handle's index.
    emit shell.splitter()->splitterMoved(260, 1);
    EXPECT_TRUE(waitUntil([&] { return prefs->values.value(MainView::kSidebarWidthKey) == "260"; }));
}

// The root hands the screens what they need: the profile works with its
// appearance controller (showing the mode in use as it opens), a user's detail
// opened from the administration with its user administration.
TEST_F(ScreensTest, TheRootHandsItsStateToTheScreensThatNeedIt) {
    makeUser("jefa", true);
    ThemeController theme;
    MyApp app(&theme);
    app.resize(1024, 700);
    app.show();
    ASSERT_TRUE(waitUntil([&] { return app.authViewModel()->restoreFinished(); }));
    testing_support::runTask(app.authViewModel()->signIn("jefa", "secreto-jefa", true));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainView*>(app.contentView()->screen()) != nullptr; }));
    waitForCatalogLoads(&app);
    auto* main = qobject_cast<MainView*>(app.contentView()->screen());
    settle(100);
    // Set before the profile is opened, so that the selector can show dark only by reading this
    // controller.
    testing_support::runTask(theme.setThemeMode(AppearanceMode::dark));

    // choose() takes a position among the entries offered, which depends on the role, so the
    // position is looked up from the item.
    main->choose(int(main->offered().indexOf(MainView::NavigationItem::profile)));
    auto* profile = qobject_cast<ProfileView*>(main->screen());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->appearanceSelector()->selectedValue().toInt(), int(AppearanceMode::dark));
    QAbstractButton* light = nullptr;
    for (QAbstractButton* b : profile->appearanceSelector()->findChildren<QAbstractButton*>())
        if (b->text() == "Claro") light = b;
    ASSERT_TRUE(light);
    QTest::mouseClick(light, Qt::LeftButton);
    // The other direction: a click in the profile has to reach the same controller that the root
    // was given.
    EXPECT_TRUE(waitUntil([&] { return theme.mode() == AppearanceMode::light; }));

    main->choose(int(main->offered().indexOf(MainView::NavigationItem::admin)));
    auto* admin = qobject_cast<AdminView*>(main->screen());
    ASSERT_TRUE(admin && admin->panel());
    auto* users = qobject_cast<AdminUsersListView*>(admin->panel()->tabScreen());
    ASSERT_TRUE(users);
    // The users arrive from the server after the tab has opened, and first() below needs a list
    // that is not empty.
    ASSERT_TRUE(waitUntil([&] { return !users->filteredUsers().isEmpty(); }));
    users->runMenuEntry(users->filteredUsers().first(), "Ver Detalles");
    // The detail is opened as a page on the application's stack, not inside the shell, so it is
    // looked for there.
    auto* page = qobject_cast<AdminUserDetailView*>(app.pageStack()->currentPage());
    ASSERT_TRUE(page);
    // The application and the administration screen each have a user administration view model.
    // The page must get the application's one, and the second check proves that the two are
    // different objects.
    EXPECT_EQ(page->viewModel(), app.adminViewModel());
    EXPECT_NE(page->viewModel(), admin->adminViewModel());
}

TEST_F(ScreensTest, SessionEndClosesEveryPageAndSheet) {
    makeUser("eva");
    ThemeController theme;
    MyApp app(&theme);
    app.resize(1000, 700);
    app.show();
    ASSERT_TRUE(waitUntil([&] { return app.authViewModel()->restoreFinished(); }));
    testing_support::runTask(app.authViewModel()->signIn("eva", "secreto-eva", true));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainView*>(app.contentView()->screen()) != nullptr; }));
    waitForCatalogLoads(&app);
    app.pageStack()->push(new QWidget);
    app.pageStack()->push(new QWidget);
    AppSheet::present(app.pageStack()->currentPage(), new QLabel("hoja"));
    settle(200);
    // The root and two pushed pages make 3. These asserts make sure that there is something to
    // close before the session ends.
    ASSERT_EQ(app.pageStack()->depth(), 3);
    ASSERT_FALSE(AppSheet::openSheets(&app).isEmpty());

    // Calls the handler directly instead of having the server end the session. The pages must be
    // gone when it returns, whereas the sheet and the change of screen are waited for.
    app.authViewModel()->_handleSessionExpired();
    EXPECT_EQ(app.pageStack()->depth(), 1);
    EXPECT_TRUE(waitUntil([&] { return AppSheet::openSheets(&app).isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<LoginView*>(app.contentView()->screen()) != nullptr; }));
    EXPECT_EQ(app.authViewModel()->errorMessage(),
              QString("Tu sesión ha terminado. Si tu cuenta sigue activa, vuelve a iniciar sesión."));
    // Signing in again pops nothing.
    app.pageStack()->push(new QWidget);
    testing_support::runTask(app.authViewModel()->signIn("eva", "secreto-eva", true));
    // The root and the page pushed while signed out make 2: only the end of a session empties the
    // stack, not the start of one.
    EXPECT_EQ(app.pageStack()->depth(), 2);
}

} // namespace
