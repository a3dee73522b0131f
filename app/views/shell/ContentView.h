#pragma once

#include <QPointer>
#include <QWidget>

class AdminViewModel;
class AppPageStack;
class AuthViewModel;
class ThemeController;
class QStackedLayout;

// The session gate: restores the stored session once the first frame is on
// screen, shows the sign-in screen while no session is open and the main
// window while one is, and closes every stacked page and dialog when a session ends.
class ContentView : public QWidget {
    Q_OBJECT
public:
    // `theme` and `pageAdmin` go to the main window's screens (see MainView).
    explicit ContentView(AuthViewModel* auth, ThemeController* theme = nullptr,
                         AdminViewModel* pageAdmin = nullptr, QWidget* parent = nullptr);

    // The screen shown now (a LoginView or a MainView).
    QWidget* screen() const { return _screen; }

private:
    void _onAuthChanged();
    void _show(bool authenticated);

    QPointer<AuthViewModel> _authViewModel;
    QPointer<ThemeController> _theme;
    QPointer<AdminViewModel> _pageAdmin;
    bool _wasAuthenticated = false;
    QStackedLayout* _stack = nullptr;
    QWidget* _screen = nullptr;
    bool _showingMain = false;
};

// The root of the screen tree: owns the session, the appearance controller and
// the root-level user administration, applies the themes, and shows the gate
// as the first page of the window's page stack.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(ThemeController* themeController, QWidget* parent = nullptr);

    ThemeController* themeController() const { return _themeController; }
    AuthViewModel* authViewModel() const { return _auth; }
    AdminViewModel* adminViewModel() const { return _admin; }
    AppPageStack* pageStack() const { return _pages; }
    ContentView* contentView() const { return _content; }

private:
    void _applyTheme();
    void _followSession();

    ThemeController* _themeController = nullptr;
    AuthViewModel* _auth = nullptr;
    AdminViewModel* _admin = nullptr;
    AppPageStack* _pages = nullptr;
    ContentView* _content = nullptr;
    bool _sessionFollowQueued = false;
};
