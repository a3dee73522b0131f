/*
 * Shows the administration area for the signed-in user and swaps it as the session changes.
 * AdminView sorts the session into one of three states and rebuilds its content when that state
 * changes; an administrator gets an AdminPanelView with new view models. The panel draws its tab
 * bar from one static table and asks the chosen entry's factory for a screen, so one tab screen is
 * current at a time. The backups model has no parent and must be released by AdminView, while the
 * other admin model is its child.
 */
#include "AdminView.h"

#include "AdminCatalogsListView.h"
#include "AdminContactMessagesView.h"
#include "AdminStatisticsView.h"
#include "AdminUsersListView.h"
#include "controls/AppEmptyState.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/BackupViewModel.h"
#include "views/backups/AdminBackupsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

const QList<AdminPanelView::Tab>& AdminPanelView::tabs() {
    // Built on the first call and shared by all panels. The factories capture nothing and get the
    // panel as an argument, so no entry is tied to one instance. The order here is the order of
    // the segments.
    static const QList<Tab> table{
        {AdminTab::users, QStringLiteral("Usuarios"),
         [](const AdminPanelView& p) -> QWidget* {
             return new AdminUsersListView(p.auth(), p.admin(), p.pageAdmin());
         }},
        {AdminTab::catalogs, QStringLiteral("Catálogos"),
         [](const AdminPanelView& p) -> QWidget* { return new AdminCatalogsListView(p.auth()); }},
        {AdminTab::statistics, QStringLiteral("Estadísticas"),
         [](const AdminPanelView& p) -> QWidget* { return new AdminStatisticsView(p.auth(), p.admin()); }},
        {AdminTab::backups, QStringLiteral("Backups"),
         [](const AdminPanelView& p) -> QWidget* { return new AdminBackupsView(p.backups()); }},
        {AdminTab::messages, QStringLiteral("Mensajes"),
         [](const AdminPanelView&) -> QWidget* { return new AdminContactMessagesView; }},
    };
    return table;
}

AdminPanelView::AdminPanelView(AuthViewModel* auth, AdminViewModel* admin, BackupViewModel* backups,
                               AdminViewModel* pageAdmin, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _admin(admin)
    , _backups(backups)
    , _pageAdmin(pageAdmin) {
    setAccessibleName(QStringLiteral("Panel de Administración"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 8);
    column->setSpacing(10);
    auto* title = new AppText(QStringLiteral("Panel de Administración"), AppTextStyle::title);
    QFont tf = title->font();
    tf.setPointSize(24);
    tf.setBold(true);
    title->setFont(tf);
    column->addWidget(title);
    auto* whoRow = new QHBoxLayout;
    auto* badge = new QLabel;
    badge->setPixmap(AppIcon(AppIconKind::idBadge).pixmap(16, AppColors::of(this).warning));
    whoRow->addWidget(badge);
    _who = new AppText(QString(), AppTextStyle::small);
    _who->setColorRole(AppText::secondary());
    _who->setMaximumLines(1);
    whoRow->addWidget(_who, 1);
    column->addLayout(whoRow);

    QList<AppSegment> segments;
    for (const Tab& t : tabs())
        segments << AppSegment{int(t.tab), t.label};
    // Each segment carries its AdminTab as an int, and the callback casts it back: the second
    // segment, catalogs, sends 1, which becomes AdminTab::catalogs again.
    _tabs = new AppSegmentedControl(segments, int(_current),
                                    [this](const QVariant& v) { choose(AdminTab(v.toInt())); });
    _tabs->setAccessibleName(QStringLiteral("Secciones de administración"));
    auto* tabScroll = new QScrollArea;
    tabScroll->setFrameShape(QFrame::NoFrame);
    tabScroll->setWidgetResizable(true);
    tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabScroll->setWidget(_tabs);
    tabScroll->setFixedHeight(_tabs->sizeHint().height() + 8);
    column->addWidget(tabScroll);

    auto* body = new QWidget;
    _body = new QVBoxLayout(body);
    _body->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body, 1);
    refreshHeader();
    // _current is already users here, but _screen is still null, so choose() does not return early
    // and builds the first screen. It has to come after _tabs and _body exist, since it uses both.
    choose(AdminTab::users);
}

void AdminPanelView::refreshHeader() {
    _who->setText(_auth && _auth->currentUser() ? _auth->currentUser()->name : QString());
}

void AdminPanelView::choose(AdminTab tab) {
    if (_screen && tab == _current) return;
    _current = tab;
    _tabs->setSelectedValue(int(tab));
    if (_screen) {
        // deleteLater() waits for the event loop, so the old screen is hidden and taken out of the
        // layout first; otherwise it would share the body with the new one until then.
        _screen->hide();
        _body->removeWidget(_screen);
        _screen->deleteLater();
    }
    for (const Tab& t : tabs()) {
        if (t.tab != tab) continue;
        // The factory reads the models through this panel's accessors, and addWidget() then gives
        // the screen its parent.
        _screen = t.factory(*this);
        _body->addWidget(_screen);
    }
}

AuthViewModel* AdminPanelView::auth() const {
    return _auth;
}

BackupViewModel* AdminPanelView::backups() const {
    return _backups;
}

AdminViewModel* AdminPanelView::pageAdmin() const {
    // _pageAdmin clears itself if its object is destroyed, so the fallback also covers a model
    // that has gone since construction.
    return _pageAdmin ? _pageAdmin.data() : _admin;
}

// ---------------------------------------------------------------- gate

AdminView::AdminView(AuthViewModel* auth, AdminViewModel* pageAdmin, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _pageAdmin(pageAdmin) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // The signal reports later changes only, so the direct call sets up the first content. With a
    // null auth nothing is connected and the view stays in "nouser".
    if (_auth) connect(_auth, &ViewModel::changed, this, &AdminView::_onSession);
    _onSession();
}

BackupViewModel* AdminView::backupViewModel() const {
    return _backups;
}

AdminView::~AdminView() {
    // The backups model is not a child, so Qt's child cleanup would not reach it.
    _releaseBackups();
}

void AdminView::_releaseBackups() {
    if (!_backups) return;
    // Clearing the pointer last makes a second call do nothing, which matters because both
    // _onSession() and the destructor come through here.
    _backups->dispose();
    _backups->deleteWhenIdle();
    _backups = nullptr;
}

void AdminView::_onSession() {
    const bool hasUser = _auth && _auth->currentUser();
    const bool isAdmin = hasUser && _auth->currentUser()->isAdmin;
    const QString next =
        !hasUser ? QStringLiteral("nouser") : (isAdmin ? QStringLiteral("panel") : QStringLiteral("denied"));
    // Same state, same widgets: when an administrator's name changes, "panel" equals "panel" and
    // only the header text is set again, so the open tab stays. Losing the flag gives "denied" and
    // goes on to the rebuild.
    if (next == _state) {
        if (_panel) _panel->refreshHeader();
        return;
    }
    _state = next;
    if (_content) {
        _content->hide();
        _layout->removeWidget(_content);
        _content->deleteLater();
    }
    // In the panel state _panel and _content are the same widget, now queued for deletion, so this
    // raw pointer must not outlive it.
    _panel = nullptr;
    // The old panel keeps a raw pointer to this model, so its deletion is queued after the
    // panel's.
    if (_admin) _admin->deleteLater();
    _admin = nullptr;
    _releaseBackups();
    if (_state == QLatin1String("panel")) {
        // A fresh state object for this panel, living as long as it does.
        _admin = new AdminViewModel(this);
        _backups = new BackupViewModel();
        _panel = new AdminPanelView(_auth, _admin, _backups, _pageAdmin);
        _content = _panel;
    } else if (_state == QLatin1String("denied")) {
        _content = new AppEmptyState(
            AppIcon(AppIconKind::lock), QStringLiteral("Acceso Denegado"),
            QStringLiteral(
                "No tienes permisos para acceder al panel de administración. Solo los administradores "
                "pueden acceder a esta sección."),
            nullptr, AppColors::of(this).danger);
    } else {
        auto* text = new AppText(QStringLiteral("Error: No se pudo cargar el usuario"), AppTextStyle::body);
        text->setAlignment(Qt::AlignCenter);
        _content = text;
    }
    _layout->addWidget(_content);
}
