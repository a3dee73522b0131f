/*
 * Builds the signed-in window and switches the content area between destinations. The
 * destinations() table drives the rest: offered() filters it by role, _rebuildSidebar() makes a
 * row for each offered entry, and choose() turns a row position into the current destination,
 * whose factory _showScreen() calls. Session notifications refresh the sidebar and the sign-out
 * row but leave the shown screen in place. The sidebar width is read from the preferences while
 * the window is built and written back shortly after the user drags the handle.
 */
#include "MainView.h"

#include "KeyboardShortcutsDialog.h"

#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "controls/AppDialog.h"
#include "controls/AppDivider.h"
#include "controls/AppKeyboard.h"
#include "controls/AppListRow.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "theme/ThemeController.h"
#include "utils/Async.h"
#include "utils/Log.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "views/account/ProfileView.h"
#include "views/admin/AdminView.h"
#include "views/catalogs/CatalogsView.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A small icon label drawn in the secondary text colour.
QLabel* iconLabel(AppIconKind kind, const QWidget* context) {
    // The colour is read from `context` because the new label has no parent yet. It is painted
    // into the pixmap here, and the 18 px icon sits in a fixed 22 px box so that rows line up.
    auto* l = new QLabel;
    const QColor color = AppColors::of(context).textSecondary;
    l->setPixmap(AppIcon(kind).pixmap(18, color));
    l->setFixedSize(22, 22);
    return l;
}

// A missing view model or a session without a user counts as not being an administrator.
bool isAdmin(const AuthViewModel* auth) {
    return auth && auth->currentUser() && auth->currentUser()->isAdmin;
}

} // namespace

// The order here is the order of the sidebar and of Ctrl+1 to Ctrl+3. The administrators' entry
// comes last, so leaving it out does not shift the positions of the others. The factories receive
// the window as an argument and capture nothing, which lets one static table serve any MainView.
const QList<MainView::Destination>& MainView::destinations() {
    static const QList<Destination> table{
        {NavigationItem::catalogs, QStringLiteral("Catálogos"), AppIconKind::folder, false,
         [](const MainView& m) -> QWidget* { return new CatalogsView(m.auth(), m.themeController()); }},
        {NavigationItem::profile, QStringLiteral("Perfil"), AppIconKind::person, false,
         [](const MainView& m) -> QWidget* { return new ProfileView(m.auth(), m.themeController()); }},
        {NavigationItem::admin, QStringLiteral("Administración"), AppIconKind::gear, true,
         [](const MainView& m) -> QWidget* { return new AdminView(m.auth(), m.pageAdmin()); }},
    };
    return table;
}

AuthViewModel* MainView::auth() const {
    return _auth;
}

ThemeController* MainView::themeController() const {
    return _theme;
}

AdminViewModel* MainView::pageAdmin() const {
    return _pageAdmin;
}

// Gives an empty string for an item that has no entry in the table.
QString MainView::titleOf(NavigationItem item) {
    for (const Destination& d : destinations())
        if (d.item == item) return d.title;
    return {};
}

// The order of the steps matters: the splitter needs both of its panes before sizes are set, and
// the title, content area and sign-out holder must exist before the sidebar, sign-out row and
// first screen are filled in at the end.
MainView::MainView(AuthViewModel* auth, ThemeController* theme, AdminViewModel* pageAdmin, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _theme(theme)
    , _pageAdmin(pageAdmin) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _splitter = new QSplitter(Qt::Horizontal);
    // Without this the user could drag the sidebar shut, past its minimum width of 200.
    _splitter->setChildrenCollapsible(false);
    _splitter->setHandleWidth(1);
    outer->addWidget(_splitter);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(200);
    sidebar->setMaximumWidth(320);
    auto* sideLayout = new QVBoxLayout(sidebar);
    sideLayout->setContentsMargins(8, 12, 8, 12);
    sideLayout->setSpacing(2);
    _items = new QVBoxLayout;
    _items->setSpacing(2);
    sideLayout->addLayout(_items);
    sideLayout->addStretch(1);
    // The sign-out row is replaced when the user's name changes; this holder keeps its place at
    // the bottom, below the stretch.
    _signOutHolder = new QWidget;
    auto* holderLayout = new QVBoxLayout(_signOutHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(_signOutHolder);
    _splitter->addWidget(sidebar);

    auto* main = new QWidget;
    main->setMinimumWidth(300);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    auto* toolbar = new QWidget;
    toolbar->setFixedHeight(52);
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(16, 0, 16, 0);
    _title = new AppText(QString(), AppTextStyle::headline);
    toolbarLayout->addWidget(_title);
    toolbarLayout->addStretch(1);
    mainLayout->addWidget(toolbar);
    mainLayout->addWidget(new AppDivider);
    _content = new QWidget;
    auto* contentLayout = new QVBoxLayout(_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(_content, 1);
    _splitter->addWidget(main);
    _splitter->setStretchFactor(1, 1);
    // Default widths, which stay in force when the preferences hold no usable value.
    _splitter->setSizes({220, 800});
    _restoreSidebarWidth();
    // Dragging the handle reports every step: the width is written once it rests.
    _widthSave = new QTimer(this);
    _widthSave->setSingleShot(true);
    _widthSave->setInterval(300);
    connect(_widthSave, &QTimer::timeout, this, &MainView::_saveSidebarWidth);
    // Starting a running timer restarts it, so a drag that reports many steps leads to one write,
    // 300 ms after the last of them.
    connect(_splitter, &QSplitter::splitterMoved, _widthSave, qOverload<>(&QTimer::start));

    if (_auth) connect(_auth, &ViewModel::changed, this, &MainView::_onSessionChanged);
    // Remembered so that _onSessionChanged() can tell a change of role from other notifications.
    // It is set before the first _rebuildSidebar() so both start from the same role.
    _offeredAdmin = isAdmin(_auth);
    _rebuildSidebar();
    _refreshSignOut();
    _showScreen();
    // After signing in the first screen has the keyboard, not the sidebar.
    if (_screen) appFocusFirstControl(_screen);

    // F1 lists the keys; Ctrl+1… go to the sidebar's destinations.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { showKeyboardShortcuts(this); });
    // The shortcuts pass a position, not a destination. For a user who is not an administrator
    // offered() has two entries, so Ctrl+3 calls choose(2), which returns without doing anything.
    for (int i = 0; i < 3; ++i) {
        auto* go = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        connect(go, &QShortcut::activated, this, [this, i] { choose(i); });
    }
}

// Worked out afresh from the session on each call, so a change of role shows in the next result
// even before the sidebar is rebuilt.
QList<MainView::NavigationItem> MainView::offered() const {
    QList<NavigationItem> items;
    const bool admin = isAdmin(_auth);
    for (const Destination& d : destinations())
        if (!d.adminOnly || admin) items << d.item;
    return items;
}

// Falls back to the first row when the current destination is no longer offered. If a user loses
// the administrator role while on "Administración", indexOf() gives -1 and "Catálogos" is
// highlighted, although the content area still shows the old screen.
int MainView::highlighted() const {
    const int at = int(offered().indexOf(_current));
    return at < 0 ? 0 : at;
}

// `position` counts within offered(), not within the full table. Positions out of range are
// ignored, as a shortcut can ask for a row this user does not have.
void MainView::choose(int position) {
    const auto items = offered();
    if (position < 0 || position >= items.size()) return;
    // Compared before _current is overwritten on the next line.
    const bool changed = items[position] != _current;
    _current = items[position];
    _rebuildSidebar();
    // Choosing the destination again (also after it was no longer offered)
    // starts its screen afresh.
    if (changed || !offered().contains(_current) || _screen.isNull()) _showScreen();
    // The chosen screen takes the keyboard (the pressed row is rebuilt, and
    // the focus would otherwise fall on the next control: "Cerrar sesión").
    if (_screen) appFocusFirstControl(_screen);
}

QString MainView::toolbarTitle() const {
    return _title->text();
}

void MainView::_onSessionChanged() {
    // Screens stay as they are across session notifications: only a change of
    // the administrator flag changes the sidebar.
    const bool admin = isAdmin(_auth);
    if (admin != _offeredAdmin) {
        _offeredAdmin = admin;
        _rebuildSidebar();
    }
    _refreshSignOut();
}

// Replaces the whole list, because each row's click handler holds its position and the highlight
// is fixed when the row is made. The old rows are deleted later and not at once: choose() is
// called from a row's own click handler, which is still running at this point.
void MainView::_rebuildSidebar() {
    for (AppListRow* r : _rows)
        r->deleteLater();
    _rows.clear();
    const auto items = offered();
    for (int i = 0; i < items.size(); ++i) {
        AppIconKind icon = AppIconKind::none;
        for (const Destination& d : destinations())
            if (d.item == items[i]) icon = d.icon;
        auto* row = new AppListRow(titleOf(items[i]), QString(), iconLabel(icon, this), nullptr,
                                   [this, i] { choose(i); });
        row->setAccessibleName(titleOf(items[i]));
        row->setProperty("selected", i == highlighted());
        if (i == highlighted()) {
            QFont f = row->titleLabel()->font();
            f.setBold(true);
            row->titleLabel()->setFont(f);
        }
        _items->addWidget(row);
        _rows << row;
    }
}

// Replaces the content widget with a new one from the table's factory, so whatever the old screen
// held in its widgets is lost. It does not move the keyboard focus; the constructor and choose()
// do that afterwards.
void MainView::_showScreen() {
    // The content follows the current destination itself, even when it is no
    // longer offered (its screen then shows that access is denied).
    _title->setText(titleOf(_current));
    if (_screen) {
        // Out of the layout at once: the old screen must not hold space until it is deleted.
        _screen->hide();
        _content->layout()->removeWidget(_screen);
        _screen->deleteLater();
    }
    for (const Destination& d : destinations()) {
        if (d.item != _current) continue;
        _screen = d.factory(*this);
        _content->layout()->addWidget(_screen);
        break;
    }
}

// With nothing pending the session is closed straight away. Otherwise a detached coroutine asks
// first and, on a yes, signs out and drops the pending changes.
void MainView::_askSignOut() {
    if (!_auth) return;
    // Counted once, before the question appears; the message keeps this number while the dialog is
    // open.
    const int pending = _auth->pendingChanges();
    if (pending == 0) {
        _auth->signOut();
        return;
    }
    // Changes still waiting on this computer go with the session: ask first.
    auto ask = [](QPointer<MainView> view, QPointer<AuthViewModel> auth, int count) -> QCoro::Task<void> {
        const QString message =
            count == 1
                ? QStringLiteral("Hay 1 cambio guardado en este equipo que aún no se ha enviado al "
                                 "servidor. Si cierras sesión, se perderá.")
                : QStringLiteral("Hay %1 cambios guardados en este equipo que aún no se han enviado al "
                                 "servidor. Si cierras sesión, se perderán.")
                      .arg(count);
        const bool yes = co_await AppDialog::confirm(view, QStringLiteral("Cerrar sesión"), message,
                                                     QStringLiteral("Cambios sin enviar"), true);
        // The view model can be destroyed while the dialog waits for an answer, so it is checked
        // again after the wait.
        if (!yes || !auth) co_return;
        co_await auth->signOutDiscardingPending();
    };
    // Both objects go in as QPointer parameters, which live in the coroutine frame. The `ask`
    // lambda captures nothing because it is gone as soon as this method returns.
    startDetached(ask(QPointer<MainView>(this), QPointer<AuthViewModel>(_auth), pending),
                  QStringLiteral("cierre de sesión"));
}

// Shows the user's name, or the username when the name is empty. The row is kept when that text
// has not changed, so frequent session notifications do not replace it. With no user the text is
// empty and the row is made again.
void MainView::_refreshSignOut() {
    QString who;
    if (_auth && _auth->currentUser())
        who = _auth->currentUser()->name.isEmpty() ? _auth->currentUser()->username
                                                   : _auth->currentUser()->name;
    if (_signOut && _signOut->subtitleLabel() && _signOut->subtitleLabel()->text() == who && !who.isEmpty())
        return;
    // Deferred deletion, since the row's own click handler may still be on the call stack when the
    // session changes.
    if (_signOut) _signOut->deleteLater();
    _signOut = new AppListRow(QStringLiteral("Cerrar sesión"), who, iconLabel(AppIconKind::logout, this),
                              nullptr, [this] { _askSignOut(); });
    _signOut->setAccessibleName(QStringLiteral("Cerrar sesión"));
    _signOutHolder->layout()->addWidget(_signOut);
}

// A value that is missing, not a number, or not above zero leaves the default widths alone. Others
// are clamped to the sidebar's limits of 200 and 320: a stored "500" gives 320 and "150" gives
// 200.
void MainView::_restoreSidebarWidth() {
    auto prefs = PluginRegistry::instance().get<PreferencesStore>();
    if (!prefs) return;
    try {
        bool ok = false;
        const int width = prefs->getString(kSidebarWidthKey).value_or(QString()).toInt(&ok);
        QWidget* sidebar = _splitter->widget(0);
        if (ok && width > 0)
            _splitter->setSizes({std::clamp(width, sidebar->minimumWidth(), sidebar->maximumWidth()), 800});
    } catch (const PreferencesError& e) {
        // A store that cannot be read costs the user the saved width, not the window: the error is
        // logged and construction goes on.
        Log::line(QStringLiteral("⚠️ No se pudo leer el ancho de la barra lateral: %1").arg(e.what()));
    }
}

void MainView::_saveSidebarWidth() {
    auto prefs = PluginRegistry::instance().get<PreferencesStore>();
    if (!prefs) return;
    try {
        // value(0) gives 0 if the splitter has no sizes, and _restoreSidebarWidth() ignores a
        // stored 0.
        prefs->setString(kSidebarWidthKey, QString::number(_splitter->sizes().value(0)));
    } catch (const PreferencesError& e) {
        Log::line(QStringLiteral("⚠️ No se pudo guardar el ancho de la barra lateral: %1").arg(e.what()));
    }
}
