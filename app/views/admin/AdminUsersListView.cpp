/*
 * Shows the accounts held by the administration state as a searchable list and starts the actions
 * on them. The state's changed signal and the search field both lead to _refresh, which filters
 * the users and picks the loading, empty or list body. Each row carries a copy of its user, which
 * the card click and the action menu pass on. Menu labels are also the commands that runMenuEntry
 * matches. Actions run as detached coroutines on the state object, and their outcome comes back
 * through the same signal.
 */
#include "AdminUsersListView.h"

#include "AdminUserDetailView.h"
#include "CreateUserDialog.h"
#include "controls/AppBadge.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppDialog.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppListBody.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSheet.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/images/PresignedAvatar.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

// Builds the header, search, message lines and body, then connects and refreshes last because
// _refresh uses these widgets unchecked. No users are requested here; that waits for the first
// show.
AdminUsersListView::AdminUsersListView(AuthViewModel* auth, AdminViewModel* admin,
                                       AdminViewModel* detailAdmin, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _admin(admin)
    , _detailAdmin(detailAdmin) {
    setAccessibleName(QStringLiteral("Gestión de Usuarios"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new AppText(QStringLiteral("Gestión de Usuarios"), AppTextStyle::headline));
    _total = new AppText(QString(), AppTextStyle::small);
    _total->setColorRole(AppText::secondary());
    titles->addWidget(_total);
    top->addLayout(titles, 1);
    _reload = new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"), [this] {
        if (_admin) startDetached(_admin->loadUsers(), QStringLiteral("carga de usuarios"));
    });
    top->addWidget(_reload);
    _create = new AppButton(
        QStringLiteral("Crear Usuario"), [this] { openCreateDialog(); }, AppIcon(AppIconKind::add));
    top->addWidget(_create);
    column->addLayout(top);

    _search = new AppSearchField(
        nullptr, [this](const QString& t) { setSearchText(t); },
        QStringLiteral("Buscar por email, nombre o usuario"));
    column->addWidget(_search);
    AppInlineMessageOptions eo;
    eo.tone = AppMessageTone::error;
    eo.icon = AppIcon(AppIconKind::errorCircle);
    eo.boxed = true;
    eo.onDismiss = [this] {
        if (_admin) _admin->clearMessages();
    };
    _error = new AppInlineMessage(std::nullopt, eo);
    column->addWidget(_error);
    // Copied from the error options, so the success line keeps the box and the same dismiss
    // action, which clears the messages in the state rather than just hiding the line.
    AppInlineMessageOptions so = eo;
    so.tone = AppMessageTone::success;
    so.icon = AppIcon(AppIconKind::checkCircle);
    _success = new AppInlineMessage(std::nullopt, so);
    column->addWidget(_success);

    _body = new AppListBody(QStringLiteral("Cargando usuarios..."));
    column->addWidget(_body, 1);

    if (_admin) connect(_admin, &ViewModel::changed, this, &AdminUsersListView::_refresh);
    _refresh();
}

// Loads the users the first time the view is shown, so a tab that is never opened costs no
// request. Later shows keep the list; reloading is up to the button.
void AdminUsersListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_loadedOnce || !_admin) return;
    // Set before the load starts, so hiding and showing the view during the load does not start a
    // second one.
    _loadedOnce = true;
    startDetached(_admin->loadUsers(), QStringLiteral("carga de usuarios"));
}

// Matches the search text anywhere in the email, name or username, ignoring case by lowering both
// sides: "ANA" finds "Mariana". The text is not trimmed, so a typed space has to match too. The
// state's order is kept.
QList<User> AdminUsersListView::filteredUsers() const {
    if (!_admin) return {};
    if (_searchText.isEmpty()) return _admin->users();
    const QString q = _searchText.toLower();
    QList<User> out;
    for (const User& u : _admin->users())
        if (u.email.toLower().contains(q) || u.name.toLower().contains(q) || u.username.toLower().contains(q))
            out << u;
    return out;
}

void AdminUsersListView::setSearchText(const QString& text) {
    _searchText = text;
    _refresh();
}

// Counts the loaded users, not the filtered ones: with 40 loaded and 3 matching, it still says 40.
QString AdminUsersListView::totalText() const {
    return QStringLiteral("Total: %1 usuarios").arg(_admin ? _admin->users().size() : 0);
}

// A scheduled deletion takes precedence over being inactive, so an account that is both shows the
// deletion date. An active account without one gives an empty string, which callers read as "no
// badge".
QString AdminUsersListView::stateBadge(const User& user) {
    if (user.deletionScheduledAt) {
        // Converted to local time before the date is taken, as the day can differ: 23:30 UTC on
        // the 3rd is already the 4th at UTC+2.
        const QDate d = user.deletionScheduledAt->toLocal().toQDateTime().date();
        return QStringLiteral("Se borra el %1").arg(d.toString(QStringLiteral("dd/MM/yyyy")));
    }
    if (!user.isActive) return QStringLiteral("Inactivo");
    return {};
}

// Lists the entries in menu order, with "-" standing for a separator. The texts must stay
// identical to those compared in runMenuEntry, or an entry would do nothing. An active
// administrator other than oneself gets "Ver Detalles", "-", "Hacer Usuario", "Desactivar", "-",
// "Eliminar".
QStringList AdminUsersListView::menuEntries(const User& user, const QString& ownId) {
    QStringList entries{QStringLiteral("Ver Detalles")};
    // One's own account offers only the details, so nobody can demote, deactivate or delete
    // themselves from this menu.
    if (user.id == ownId) return entries;
    // While a deletion is pending, role and activation changes are left out; recovering the
    // account comes first.
    if (user.deletionScheduledAt) return entries << QStringLiteral("-") << QStringLiteral("Recuperar");
    entries << QStringLiteral("-")
            << (user.isAdmin ? QStringLiteral("Hacer Usuario") : QStringLiteral("Hacer Admin"))
            << (user.isActive ? QStringLiteral("Desactivar") : QStringLiteral("Activar"))
            << QStringLiteral("-") << QStringLiteral("Eliminar");
    return entries;
}

// Carries out an entry by its label. `user` is the copy the row was built with, so the role and
// active toggles flip the same value that the label was chosen from. A text that matches no entry
// is ignored.
void AdminUsersListView::runMenuEntry(const User& user, const QString& entry) {
    if (!_admin) return;
    if (entry == QLatin1String("Ver Detalles")) {
        _openDetails(user);
    } else if (entry == QLatin1String("Recuperar")) {
        startDetached(_admin->restoreUser(user), QStringLiteral("recuperar usuario"));
    } else if (entry == QLatin1String("Hacer Usuario") || entry == QLatin1String("Hacer Admin")) {
        startDetached(_admin->updateUserRole(user, !user.isAdmin), QStringLiteral("rol de usuario"));
    } else if (entry == QLatin1String("Desactivar") || entry == QLatin1String("Activar")) {
        startDetached(_admin->updateUserActiveStatus(user, !user.isActive),
                      QStringLiteral("activación de usuario"));
    } else if (entry == QLatin1String("Eliminar")) {
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the lambda object, which is
        // gone once this branch ends while the dialog is still open.
        auto ask = [](QPointer<AdminUsersListView> view, QPointer<AdminViewModel> admin,
                      User u) -> QCoro::Task<void> {
            if (!view) co_return;
            const QString message =
                QString::fromUtf8("%1 se desactivará ahora y, pasados 15 días, se borrará "
                                  "definitivamente junto con sus catálogos y archivos. Hasta "
                                  "entonces puedes recuperarlo desde esta lista.")
                    .arg(u.email);
            const bool yes = co_await AppDialog::confirm(view, QString::fromUtf8("Eliminar"), message,
                                                         QString::fromUtf8("Eliminar Usuario"), true);
            // The state object is checked again because it may have been destroyed while the
            // question was open. The view is no longer needed at this point.
            if (yes && admin) co_await admin->deleteUser(u);
        };
        startDetached(ask(QPointer<AdminUsersListView>(this), _admin, user),
                      QStringLiteral("eliminar usuario"));
    }
}

void AdminUsersListView::_openDetails(const User& user) {
    // The page lies above the main window, so it works with the state it was
    // given for it (the root's), not with the panel's.
    auto* page = new AdminUserDetailView(user, _auth, _detailAdmin ? _detailAdmin.data() : _admin.data());
    // Without a page stack above this view, nothing would take over the page, which was created
    // without a parent, so it is deleted here.
    if (auto* stack = AppPageStack::of(this))
        stack->push(page);
    else
        page->deleteLater();
}

void AdminUsersListView::openCreateDialog() {
    // As with the delete question, the values are passed as parameters so that they last as long
    // as the coroutine. Nothing is read back from the dialog; the list redraws when the state
    // signals a change.
    auto run = [](QPointer<AdminUsersListView> view, QPointer<AdminViewModel> admin) -> QCoro::Task<void> {
        if (!view || !admin) co_return;
        std::function<QWidget*()> builder = [admin]() -> QWidget* { return new CreateUserDialog(admin); };
        co_await showAppDialog(view, builder);
    };
    startDetached(run(QPointer<AdminUsersListView>(this), _admin), QStringLiteral("crear usuario"));
}

// Sets the header and messages before choosing the body, so they are up to date even when the
// loading branch returns early.
void AdminUsersListView::_refresh() {
    const bool loading = _admin && _admin->isLoading();
    _total->setText(totalText());
    _reload->setEnabled(!loading);
    _create->setEnabled(!loading);
    _error->setMessage(_admin ? _admin->errorMessage() : std::nullopt);
    _success->setMessage(_admin ? _admin->successMessage() : std::nullopt);
    if (loading) {
        _bodyState = QStringLiteral("loading");
        _body->showLoading();
        return;
    }
    const QList<User> users = filteredUsers();
    if (users.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        // An empty result has two meanings, a search without matches or no users at all, and the
        // title and icon tell them apart.
        const bool searching = !_searchText.isEmpty();
        const QString title =
            searching ? QStringLiteral("No se encontraron resultados") : QStringLiteral("No hay usuarios");
        _emptyTitle = title;
        _body->showMessage(title, [searching, title] {
            return new AppEmptyState(AppIcon(searching ? AppIconKind::searchOff : AppIconKind::person),
                                     title);
        });
        return;
    }
    _bodyState = QStringLiteral("list");
    _emptyTitle.clear();
    // Rows are rebuilt only when what they show changed.
    QStringList keyParts;
    // The key joins seven values per user, rows separated by a control character. Taking admin
    // rights away changes the fifth value and so the key. The badge text is included because it
    // carries the deletion date. Anything new that a row displays has to be added here, or a
    // change to it would not show.
    for (const User& u : users)
        keyParts << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                        .arg(u.id, u.name, u.email, u.profileImageUrl.value_or(QString()))
                        .arg(u.isAdmin)
                        .arg(u.isActive)
                        .arg(stateBadge(u));
    // `users` is captured by reference and is local to this method, so the builder must be run
    // before showRows returns and must not be stored.
    _body->showRows(keyParts.join(QChar(0x1e)), [this, &users] {
        QList<QWidget*> rows;
        for (const User& u : users)
            rows << _row(u);
        return rows;
    });
}

// Builds the card for one user. Its callbacks hold a copy of the user and a guarded pointer to the
// view, not references into the list, which is replaced on a later refresh.
QWidget* AdminUsersListView::_row(const User& user) {
    const AppColors colors = AppColors::of(this);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(10);
    const QColor container = palette().color(QPalette::Highlight);
    const QString letter = user.name.isEmpty() ? QStringLiteral("U") : user.name.left(1).toUpper();
    row->addWidget(new PresignedAvatar(user.profileImageUrl, 20, container, letter));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    auto* name = new AppText(user.name, AppTextStyle::body);
    QFont nf = name->font();
    nf.setBold(true);
    name->setFont(nf);
    name->setMaximumLines(1);
    nameRow->addWidget(name);
    if (user.isAdmin)
        nameRow->addWidget(
            new AppBadge(QStringLiteral("Admin"), colors.warning, AppIcon(AppIconKind::idBadge)));
    if (const QString badge = stateBadge(user); !badge.isEmpty())
        nameRow->addWidget(new AppBadge(badge, colors.danger,
                                        user.deletionScheduledAt ? AppIcon(AppIconKind::trash) : AppIcon()));
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    auto* email = new AppText(user.email, AppTextStyle::small);
    email->setColorRole(AppText::secondary());
    email->setMaximumLines(1);
    texts->addWidget(email);
    row->addLayout(texts, 1);

    // Read when the row is built and then kept by the menu action; it is empty if nobody is signed
    // in.
    const QString ownId = _auth && _auth->currentUser() ? _auth->currentUser()->id : QString();
    // Created without an action, because the action needs the button's own pointer to place the
    // menu.
    auto* menuButton =
        new AppIconButton(AppIcon(AppIconKind::chevronDown), QStringLiteral("Acciones de %1").arg(user.name));
    QPointer<AdminUsersListView> self(this);
    menuButton->setAction([self, menuButton, user, ownId] {
        if (!self) return;
        // Built anew for each click and destroyed when the action returns, so no menus pile up on
        // the button.
        QMenu menu(menuButton);
        menu.setAccessibleName(menuButton->accessibleName());
        for (const QString& entry : menuEntries(user, ownId)) {
            if (entry == QLatin1String("-")) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(entry);
            QObject::connect(action, &QAction::triggered, self, [self, user, entry] {
                if (self) self->runMenuEntry(user, entry);
            });
        }
        // Opens at the button's lower left corner and blocks in its own event loop until an entry
        // is chosen or the menu closes.
        menu.exec(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
    });
    row->addWidget(menuButton);
    auto* card = new AppCard(content, QMargins(), [self, user] {
        if (self) self->_openDetails(user);
    });
    // Gives screen readers the row as one sentence, including what is otherwise shown only as
    // badges: name, email, then for instance "administrador, Inactivo".
    QString spoken = user.name + QStringLiteral(", ") + user.email;
    if (user.isAdmin) spoken += QStringLiteral(", administrador");
    if (const QString badge = stateBadge(user); !badge.isEmpty()) spoken += QStringLiteral(", ") + badge;
    card->setAccessibleName(spoken);
    card->setObjectName(QStringLiteral("userRow"));
    return card;
}
