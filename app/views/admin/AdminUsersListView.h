#pragma once

#include "models/User.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AdminViewModel;
class AppButton;
class AppIconButton;
class AppInlineMessage;
class AppSearchField;
class AppText;
class AuthViewModel;
class AppListBody;

// The users tab: every account with search, badges and a menu per row
// (role, activation, deletion and restoration), and the create dialog.
class AdminUsersListView : public QWidget {
    Q_OBJECT
public:
    // `detailAdmin` is the state a user's detail page works with: the page
    // lies above the main window and outlives the tab (`admin` when null).
    AdminUsersListView(AuthViewModel* auth, AdminViewModel* admin, AdminViewModel* detailAdmin = nullptr,
                       QWidget* parent = nullptr);

    // The users the search keeps, in the loaded order.
    QList<User> filteredUsers() const;
    void setSearchText(const QString& text);
    AppSearchField* searchField() const { return _search; }
    QString totalText() const;
    // "loading", "empty" or "list", and the empty state's title.
    QString bodyState() const { return _bodyState; }
    QString emptyTitle() const { return _emptyTitle; }

    // The menu entries of a user's row, in order ("-" for a divider), for the
    // signed-in administrator `ownId`.
    static QStringList menuEntries(const User& user, const QString& ownId);
    // "Se borra el 05/03/2027", "Inactivo" or nothing.
    static QString stateBadge(const User& user);
    // Runs a menu entry of `user`'s row as a click would.
    void runMenuEntry(const User& user, const QString& entry);
    void openCreateDialog();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    QWidget* _row(const User& user);
    void _openDetails(const User& user);

    QPointer<AuthViewModel> _auth;
    QPointer<AdminViewModel> _admin;
    QPointer<AdminViewModel> _detailAdmin;
    QString _searchText;
    bool _loadedOnce = false;
    QString _bodyState;
    QString _emptyTitle;

    AppText* _total = nullptr;
    AppIconButton* _reload = nullptr;
    AppButton* _create = nullptr;
    AppSearchField* _search = nullptr;
    AppInlineMessage* _error = nullptr;
    AppInlineMessage* _success = nullptr;
    AppListBody* _body = nullptr;
};
