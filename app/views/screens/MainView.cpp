/*
 * Lays out the signed-in window as a sidebar and a main area with a toolbar title, and keeps both
 * in step with the session. The user's choice is held in _current; the offered destinations, the
 * highlighted row and the title are worked out from it and from _auth on each rebuild. A click on
 * a row goes to choose(), which sets _current and calls _rebuild(); a change of the view model
 * calls _rebuild() directly. The area under the toolbar is an empty widget.
 */
#include "MainView.h"

#include "controls/AppListRow.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "viewmodels/AuthViewModel.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// A small icon label drawn in the secondary text colour.
QLabel* iconLabel(AppIconKind kind, const QWidget* context) {
    auto* l = new QLabel;
    const QColor color = AppColors::of(context).textSecondary;
    l->setPixmap(AppIcon(kind).pixmap(18, color));
    l->setFixedSize(22, 22);
    return l;
}

// Without a default case the compiler can warn about a new item that has no icon; none is returned
// for a value outside the enum.
AppIconKind iconOf(MainView::NavigationItem item) {
    switch (item) {
    case MainView::NavigationItem::catalogs:
        return AppIconKind::folder;
    case MainView::NavigationItem::profile:
        return AppIconKind::person;
    case MainView::NavigationItem::admin:
        return AppIconKind::gear;
    }
    return AppIconKind::none;
}

} // namespace

QString MainView::titleOf(NavigationItem item) {
    switch (item) {
    case NavigationItem::catalogs:
        return QStringLiteral("Catálogos");
    case NavigationItem::profile:
        return QStringLiteral("Perfil");
    case NavigationItem::admin:
        return QStringLiteral("Administración");
    }
    return {};
}

MainView::MainView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _splitter = new QSplitter(Qt::Horizontal);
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
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    mainLayout->addWidget(line);
    // The destinations' own screens come later; the area stays empty until then.
    _content = new QWidget;
    mainLayout->addWidget(_content, 1);
    _splitter->addWidget(main);
    // Index 1 is the main area: it takes the extra width when the window grows, while the sidebar
    // starts at 220 and stays within its limits of 200 and 320.
    _splitter->setStretchFactor(1, 1);
    _splitter->setSizes({220, 800});

    if (_auth) connect(_auth, &ViewModel::changed, this, &MainView::_rebuild);
    _rebuild();
}

// Admin is appended last, so the positions of the other two, 0 and 1, are the same for every user.
// Without a view model or a signed-in user the list has just those two.
QList<MainView::NavigationItem> MainView::offered() const {
    QList<NavigationItem> items{NavigationItem::catalogs, NavigationItem::profile};
    if (_auth && _auth->currentUser() && _auth->currentUser()->isAdmin) items << NavigationItem::admin;
    return items;
}

// If the administrator flag goes while Administración is current, indexOf() gives -1 and row 0,
// Catálogos, is highlighted, although _current and the title stay as they were.
int MainView::highlighted() const {
    const int at = int(offered().indexOf(_current));
    return at < 0 ? 0 : at;
}

// The position counts in the list offered now, not in the enum; one outside it is ignored, so 2
// does nothing for a user who is not an administrator.
void MainView::choose(int position) {
    const auto items = offered();
    if (position < 0 || position >= items.size()) return;
    _current = items[position];
    _rebuild();
}

QString MainView::toolbarTitle() const {
    return _title->text();
}

void MainView::_rebuild() {
    // deleteLater() and not delete: this can run from the click handler of one of these rows, and
    // the row must outlive its own handler.
    for (AppListRow* r : _rows)
        r->deleteLater();
    _rows.clear();
    const auto items = offered();
    for (int i = 0; i < items.size(); ++i) {
        auto* row = new AppListRow(titleOf(items[i]), QString(), iconLabel(iconOf(items[i]), this), nullptr,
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
    // The content follows the current destination itself, even when it is no
    // longer offered (its screen then shows that access is denied).
    _title->setText(titleOf(_current));

    if (_signOut) _signOut->deleteLater();
    QString who;
    // A user without a name is shown by username; with nobody signed in the subtitle is empty.
    if (_auth && _auth->currentUser())
        who = _auth->currentUser()->name.isEmpty() ? _auth->currentUser()->username
                                                   : _auth->currentUser()->name;
    _signOut = new AppListRow(QStringLiteral("Cerrar sesión"), who, iconLabel(AppIconKind::logout, this),
                              nullptr, [this] {
                                  if (_auth) _auth->signOut();
                              });
    _signOut->setAccessibleName(QStringLiteral("Cerrar sesión"));
    _signOutHolder->layout()->addWidget(_signOut);
}
