#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class AdminViewModel;
class AppSegmentedControl;
class AppText;
class AuthViewModel;
class BackupViewModel;
class QVBoxLayout;

// The administration panel: a header with the administrator, the tabs, and the
// screen of the current tab (created when its tab is chosen).
class AdminPanelView : public QWidget {
    Q_OBJECT
public:
    enum class AdminTab { users, catalogs, statistics, backups, messages };
    struct Tab {
        AdminTab tab;
        QString label;
        std::function<QWidget*(const AdminPanelView&)> factory;
    };
    static const QList<Tab>& tabs();

    // `pageAdmin` is the state of the pages stacked above the main window (a
    // user's detail), which outlive the panel; the panel's own `admin` when null.
    AdminPanelView(AuthViewModel* auth, AdminViewModel* admin, BackupViewModel* backups = nullptr,
                   AdminViewModel* pageAdmin = nullptr, QWidget* parent = nullptr);

    // What the tabs' screens are made with.
    AuthViewModel* auth() const;
    AdminViewModel* admin() const { return _admin; }
    BackupViewModel* backups() const;
    AdminViewModel* pageAdmin() const;

    AdminTab current() const { return _current; }
    void choose(AdminTab tab);
    QWidget* tabScreen() const { return _screen; }
    AppSegmentedControl* tabBar() const { return _tabs; }
    // The administrator's name under the title.
    void refreshHeader();

private:
    QPointer<AuthViewModel> _auth;
    AdminViewModel* _admin = nullptr;
    QPointer<BackupViewModel> _backups;
    QPointer<AdminViewModel> _pageAdmin;
    AdminTab _current = AdminTab::users;
    AppText* _who = nullptr;
    AppSegmentedControl* _tabs = nullptr;
    QVBoxLayout* _body = nullptr;
    QPointer<QWidget> _screen;
};

// The "Administración" destination: administrators get the panel with a state
// object of its own; everyone else sees that access is denied. Notifications
// of the session keep the panel (and its running work) as it is: only a
// change of the administrator flag rebuilds it.
class AdminView : public QWidget {
    Q_OBJECT
public:
    // `pageAdmin`: see AdminPanelView.
    explicit AdminView(AuthViewModel* auth, AdminViewModel* pageAdmin = nullptr, QWidget* parent = nullptr);
    ~AdminView() override;

    AdminPanelView* panel() const { return _panel; }
    AdminViewModel* adminViewModel() const { return _admin; }
    BackupViewModel* backupViewModel() const;
    // "panel", "denied" or "nouser".
    QString state() const { return _state; }

private:
    void _onSession();
    void _releaseBackups();

    QPointer<AuthViewModel> _auth;
    QPointer<AdminViewModel> _pageAdmin;
    QVBoxLayout* _layout = nullptr;
    QPointer<QWidget> _content;
    AdminPanelView* _panel = nullptr;
    AdminViewModel* _admin = nullptr;
    // Not a child: a backup that is running keeps it until it ends.
    QPointer<BackupViewModel> _backups;
    QString _state;
};
