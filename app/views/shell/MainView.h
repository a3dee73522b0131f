#pragma once

#include "theme/AppIcon.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class AppListRow;
class AppText;
class AdminViewModel;
class AuthViewModel;
class ThemeController;
class QSplitter;
class QTimer;
class QVBoxLayout;

// The signed-in window: a sidebar of destinations (by role), a toolbar with the
// current destination's title, and the content area; sign-out at the bottom.
class MainView : public QWidget {
    Q_OBJECT
public:
    enum class NavigationItem { catalogs, profile, admin };

    // One destination of the sidebar: its label (also the toolbar title), its
    // icon, whether only administrators are offered it, and how its screen is made.
    struct Destination {
        NavigationItem item;
        QString title;
        AppIconKind icon;
        bool adminOnly;
        std::function<QWidget*(const MainView&)> factory;
    };
    static const QList<Destination>& destinations();

    // `theme` (the appearance controller) and `pageAdmin` (the root's user
    // administration, for the pages stacked above this window) are handed to
    // the screens that need them; either may be null.
    explicit MainView(AuthViewModel* auth, ThemeController* theme = nullptr,
                      AdminViewModel* pageAdmin = nullptr, QWidget* parent = nullptr);

    // What the destinations' screens are made with.
    AuthViewModel* auth() const;
    ThemeController* themeController() const;
    AdminViewModel* pageAdmin() const;

    static QString titleOf(NavigationItem item);
    QList<NavigationItem> offered() const;
    NavigationItem current() const { return _current; }
    // Position of the highlighted sidebar item.
    int highlighted() const;
    void choose(int position);
    QList<AppListRow*> sidebarRows() const { return _rows; }
    AppListRow* signOutRow() const { return _signOut; }
    QString toolbarTitle() const;
    QSplitter* splitter() const { return _splitter; }
    // The sidebar's width as the user left it, in the preferences store.
    static inline const QString kSidebarWidthKey = QStringLiteral("sidebar_width");
    QWidget* content() const { return _content; }
    // The screen of the current destination.
    QWidget* screen() const { return _screen; }

private:
    void _onSessionChanged();
    void _rebuildSidebar();
    void _showScreen();
    void _refreshSignOut();
    // Signs out, asking first when changes wait to be sent.
    void _askSignOut();
    void _restoreSidebarWidth();
    void _saveSidebarWidth();

    QPointer<AuthViewModel> _auth;
    QPointer<ThemeController> _theme;
    QPointer<AdminViewModel> _pageAdmin;
    NavigationItem _current = NavigationItem::catalogs;
    QSplitter* _splitter = nullptr;
    QVBoxLayout* _items = nullptr;
    QList<AppListRow*> _rows;
    AppListRow* _signOut = nullptr;
    QWidget* _signOutHolder = nullptr;
    AppText* _title = nullptr;
    QWidget* _content = nullptr;
    QPointer<QWidget> _screen;
    bool _offeredAdmin = false;
    QTimer* _widthSave = nullptr;
};
