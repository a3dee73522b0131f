/*
 * Puts the application's root widget together and keeps its screen and theme in step with the
 * session. A start-up hook registered during static initialisation loads the theme and creates
 * MyApp, which owns the view models and places ContentView inside a page stack. ContentView swaps
 * between the login and main screens as AuthViewModel reports changes, and MyApp passes the
 * current user to the theme controller. The stored session is restored from the event loop, after
 * the first screen is in place.
 */
#include "ContentView.h"

#include "MainView.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "main/AppMain.h"
#include "theme/AppAppearance.h"
#include "theme/AppTranslations.h"
#include "theme/MacosThemeScope.h"
#include "theme/ThemeController.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "views/auth/LoginView.h"

#include <QLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Runs detached, so a failure ends here as a log line. The QPointer is taken by value because the
// coroutine outlives the call that started it; a view model already gone takes the same path as a
// failed restore.
QCoro::Task<void> restore(QPointer<AuthViewModel> auth) {
    std::exception_ptr failure;
    try {
        if (!auth) throw AppError(QStringLiteral("no hay AuthViewModel"));
        co_await auth->restoreSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Log::line(QStringLiteral("⚠️ Error al restaurar sesión: %1").arg(errorText(failure)));
}

} // namespace

ContentView::ContentView(AuthViewModel* auth, ThemeController* theme, AdminViewModel* pageAdmin,
                         QWidget* parent)
    : QWidget(parent)
    , _authViewModel(auth)
    , _theme(theme)
    , _pageAdmin(pageAdmin) {
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    if (_authViewModel) {
        _wasAuthenticated = _authViewModel->isAuthenticated();
        connect(_authViewModel, &ViewModel::changed, this, &ContentView::_onAuthChanged);
    }
    _show(_wasAuthenticated);
    // After the first frame: restore the stored session.
    QTimer::singleShot(0, this, [this] {
        if (!_authViewModel) {
            Log::line(QStringLiteral("⚠️ Error al acceder a AuthViewModel: no disponible"));
            return;
        }
        startDetached(restore(_authViewModel), QStringLiteral("restauración de sesión"));
    });
}

void ContentView::_show(bool authenticated) {
    // Change notifications that leave the session as it was keep the present screen and whatever
    // the user has typed in it. The first call has no screen yet and goes on.
    if (_screen && authenticated == _showingMain) return;
    QWidget* next = authenticated ? static_cast<QWidget*>(new MainView(_authViewModel, _theme, _pageAdmin))
                                  : static_cast<QWidget*>(new LoginView(_authViewModel));
    _stack->addWidget(next);
    _stack->setCurrentWidget(next);
    // Deletion waits for the event loop, since this can run inside a signal that the old screen's
    // own action set off.
    if (_screen) _screen->deleteLater();
    _screen = next;
    _showingMain = authenticated;
}

void ContentView::_onAuthChanged() {
    const bool now = _authViewModel && _authViewModel->isAuthenticated();
    // Acts on the step from signed in to signed out, so starting without a session closes nothing.
    // Pages and sheets go before _show replaces the main screen beneath them.
    if (_wasAuthenticated && !now) {
        // The session ended: nothing stays open above the first page.
        if (auto* stack = AppPageStack::of(this)) stack->popToFirst();
        AppSheet::closeAll(window());
    }
    _wasAuthenticated = now;
    _show(now);
}

// ---------------------------------------------------------------- MyApp

MyApp::MyApp(ThemeController* themeController, QWidget* parent)
    : QWidget(parent)
    , _themeController(themeController) {
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(QStringLiteral("Orquel Catálogo"));
    _auth = new AuthViewModel(this);
    _admin = new AdminViewModel(this);
    _content = new ContentView(_auth, _themeController, _admin);
    _pages = new AppPageStack(new MacosThemeScope(_content));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_pages);

    if (_themeController) {
        connect(_themeController, &ViewModel::changed, this, &MyApp::_applyTheme);
        // The signal reports later changes; the mode loaded before this constructor ran has to be
        // applied here.
        _applyTheme();
    }
    connect(_auth, &ViewModel::changed, this, [this] {
        // Several notifications before the next turn of the event loop count once.
        if (_sessionFollowQueued) return;
        _sessionFollowQueued = true;
        QTimer::singleShot(0, this, &MyApp::_followSession);
    });
}

void MyApp::_applyTheme() {
    if (!AppAppearance::exists() && !_themeController) return;
    AppAppearance::Brightness b = AppAppearance::Brightness::system;
    switch (_themeController->mode()) {
    case AppearanceMode::system:
        b = AppAppearance::Brightness::system;
        break;
    case AppearanceMode::light:
        b = AppAppearance::Brightness::light;
        break;
    case AppearanceMode::dark:
        b = AppAppearance::Brightness::dark;
        break;
    }
    AppAppearance::instance().setBrightness(b);
}

void MyApp::_followSession() {
    // Cleared before anything else, so a change arriving from here on queues another pass, even
    // when this one returns early.
    _sessionFollowQueued = false;
    if (!_themeController) return;
    // Without a signed-in user, waits until the restore has finished; otherwise the theme would be
    // told there is no user while the stored session is still being restored. After that, an empty
    // id stands for no user.
    if (_auth->isAuthenticated() || _auth->restoreFinished()) {
        std::optional<QString> id;
        if (_auth->currentUser()) id = _auth->currentUser()->id;
        startDetached(_themeController->setUser(id), QStringLiteral("tema del usuario"));
    }
}

// ---------------------------------------------------------------- start-up

namespace {

// Steps 6 and 7 of start-up: the stored appearance, then the root into the host's view.
QCoro::Task<void> installRoot(QWidget* hostView) {
    AppAppearance::instance().install();
    AppTranslations::installQtSpanish();
    auto* theme = new ThemeController(AppearanceMode::system);
    // Awaited before the root exists, so the first screen is built with the stored appearance.
    co_await theme->load();
    auto* root = new MyApp(theme);
    // The controller had to exist before the root; from here on it is destroyed with it.
    theme->setParent(root);
    if (hostView) {
        // A host that already has a layout keeps it, and the root is added to that one. Without a
        // host, the root becomes a window of its own, 1100 by 720.
        if (!hostView->layout()) {
            auto* layout = new QVBoxLayout(hostView);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        hostView->layout()->addWidget(root);
    } else {
        root->resize(1100, 720);
        root->show();
    }
}

// Initialising this constant runs the lambda for its effect. Static initialisation has no fixed
// order between source files, so setRootInstaller must not rely on globals built elsewhere.
const bool kRootRegistered = [] {
    AppMain::setRootInstaller(&installRoot);
    return true;
}();

} // namespace
