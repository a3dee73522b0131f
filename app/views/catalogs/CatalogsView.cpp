/*
 * Shows the catalogs as a paged, searchable list of cards and starts the actions on them: open,
 * create, edit, delete, import and sync. The view keeps the page number, the search text and the
 * advanced filter, and the view model keeps the catalogs and the row matches. Input handlers
 * change that state and call `_rebuild()`, which asks for the row search, clamps the page and
 * redraws header and body; the view model's `changed` signal queues the same call. Longer work
 * runs in detached coroutines that hold `QPointer`s and test them after a wait, because the page
 * may be closed meanwhile.
 */
#include "CatalogsView.h"

#include "SyncStatusBar.h"

#include "CatalogDetailView.h"
#include "CreateCatalogDialog.h"
#include "EditCatalogDialog.h"
#include "ImportPreviewDialog.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppDialog.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppLayouts.h"
#include "controls/AppListRow.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/images/PresignedAvatar.h"
#include "controls/images/PresignedCachedImage.h"
#include "services/PaginationService.h"
#include "theme/AppColors.h"
#include "theme/ThemeController.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogViewModel.h"
#include "views/account/ProfileView.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Draws the icon into a pixmap once, so the colour is the one of this call; a later theme change
// shows when the label is built again. The label has no parent, and whoever receives it has to
// take it over.
QLabel* iconLabel(AppIconKind kind, const QColor& color, int size) {
    auto* l = new QLabel;
    l->setPixmap(AppIcon(kind).pixmap(size, color));
    l->setFixedSize(size, size);
    return l;
}

// A 60 × 60 square in `surface` with a picture icon: a catalog without a picture.
class NoPicture : public QWidget {
public:
    NoPicture() { setFixedSize(60, 60); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colours are looked up at each paint and not stored, so a repaint after a theme
        // change uses the new ones. The icon is centred: 15 + 30 + 15 fills the 60 of the square.
        const AppColors c = AppColors::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surface);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        AppIcon(AppIconKind::image).paint(p, QRectF(15, 15, 30, 30), c.textSecondary);
    }
};

// Gives an empty string without a view model or a signed-in user; `createIn()` takes an empty id
// as a session that has ended.
QString userIdOf(const AuthViewModel* auth) {
    return auth && auth->currentUser() ? auth->currentUser()->id : QString();
}

// Without a signed-in user the answer is false, so the calls that pass it on fall back to the
// ordinary role.
bool isAdminUser(const AuthViewModel* auth) {
    return auth && auth->currentUser() && auth->currentUser()->isAdmin;
}

} // namespace

// Builds the widgets from top to bottom, then connects the signals that redraw them, then starts
// the load. Keep that order: `_rebuild()` and `_rebuildHeader()` use the labels, buttons and pages
// without testing them for null.
CatalogsView::CatalogsView(AuthViewModel* auth, ThemeController* theme, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _theme(theme) {
    setAccessibleName(QStringLiteral("Catálogos"));
    _vm = new CatalogViewModel(this);
    _searchText = new AppTextController({}, this);
    // The signal covers files that arrive while the page exists. The zero timer covers those
    // already waiting before the connection was made, and it runs from the event loop, once the
    // constructor has finished.
    connect(_vm, &CatalogViewModel::filesToOpen, this, &CatalogsView::_openRequestedFiles);
    QTimer::singleShot(0, this, &CatalogsView::_openRequestedFiles);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 12);
    outer->setSpacing(10);
    new AppContentWidth(this, outer, appMaxContentWidth, QMargins(20, 16, 20, 12));

    // Title, offline mark and "Nuevo".
    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new AppText(QStringLiteral("Catálogos"), AppTextStyle::title);
    QFont tf = title->font();
    tf.setPointSize(28);
    tf.setBold(true);
    title->setFont(tf);
    title->setAccessibleName(QStringLiteral("Catálogos"));
    titles->addWidget(title);
    _offlineMark = new SyncStatusBar([this] { _vm->retryPendingChanges(); });
    titles->addWidget(_offlineMark);
    titleRow->addLayout(titles, 1);
    auto* refreshButton =
        new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Actualizar"),
                          [this] { startDetached(this->refresh(), QStringLiteral("actualizar")); });
    titleRow->addWidget(refreshButton, 0, Qt::AlignTop);
    _newButton = new AppButton(
        QStringLiteral("Nuevo"), [this] { createCatalog(); }, AppIcon(AppIconKind::add));
    _importButton = new AppButton(
        QStringLiteral("Importar catálogo…"), [this] { importCatalog(); }, AppIcon(AppIconKind::table),
        AppButtonVariant::secondary);
    titleRow->addWidget(_importButton, 0, Qt::AlignTop);
    titleRow->addWidget(_newButton, 0, Qt::AlignTop);
    outer->addLayout(titleRow);

    // The user's picture and name (opens the profile), and "Sincronizar" while offline.
    _userRow = new QWidget;
    auto* userLayout = new QHBoxLayout(_userRow);
    userLayout->setContentsMargins(0, 0, 0, 0);
    _profileHolder = new QHBoxLayout;
    _profileHolder->setContentsMargins(0, 0, 0, 0);
    userLayout->addLayout(_profileHolder);
    // Role and user id are read at the click and not when the button is built, so a sync after a
    // change of account runs for the account of that moment.
    _syncButton = new AppIconButton(AppIcon(AppIconKind::sync), QStringLiteral("Sincronizar"), [this] {
        startDetached(_vm->syncPendingData(isAdminUser(_auth), userIdOf(_auth)),
                      QStringLiteral("sincronización"));
    });
    userLayout->addWidget(_syncButton);
    userLayout->addStretch(1);
    outer->addWidget(_userRow);

    // Search row and the advanced panel.
    auto* searchRow = new QHBoxLayout;
    _search = new AppSearchField(
        _searchText, [this](const QString& t) { setSearchQuery(t); },
        QStringLiteral("Buscar catálogos y filas..."));
    searchRow->addWidget(_search, 1);
    // Where a user starts on this screen: the search (the page's first useful control).
    setFocusProxy(_search->lineEdit());
    _advancedButton = new AppIconButton(AppIcon(AppIconKind::filter), QStringLiteral("Búsqueda avanzada"),
                                        [this] { toggleAdvancedSearch(); });
    searchRow->addWidget(_advancedButton);
    outer->addLayout(searchRow);
    _advanced = new AdvancedSearchView([this](const CatalogFilter&) { _onAdvancedResults(); });
    _advanced->setVisible(false);
    outer->addWidget(_advanced);

    // Body: loading, a message, or the list.
    auto* bodyHolder = new QWidget;
    _body = new QStackedLayout(bodyHolder);
    _loadingPage = new AppLoadingView(QStringLiteral("Cargando catálogos"));
    _body->addWidget(_loadingPage);
    _messagePage = new QWidget;
    auto* messageLayout = new QVBoxLayout(_messagePage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(_messagePage);

    _listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    _pageBar = new QWidget;
    auto* bar = new QHBoxLayout(_pageBar);
    bar->setContentsMargins(0, 0, 0, 0);
    _rangeLabel = new AppText(QString(), AppTextStyle::small);
    _rangeLabel->setColorRole(AppText::secondary());
    bar->addWidget(_rangeLabel);
    bar->addStretch(1);
    _previous = new AppIconButton(AppIcon(AppIconKind::chevronLeft), QStringLiteral("Página anterior"),
                                  [this] { previousPage(); });
    bar->addWidget(_previous);
    _pageLabel = new AppText(QString(), AppTextStyle::body);
    QFont pf = _pageLabel->font();
    pf.setBold(true);
    _pageLabel->setFont(pf);
    bar->addWidget(_pageLabel);
    _next = new AppIconButton(AppIcon(AppIconKind::chevronRight), QStringLiteral("Página siguiente"),
                              [this] { nextPage(); });
    bar->addWidget(_next);
    listLayout->addWidget(_pageBar);
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    _cards = new QVBoxLayout(canvas);
    _cards->setContentsMargins(0, 0, 8, 0);
    _cards->setSpacing(8);
    _cards->addStretch(1);
    _scroll->setWidget(canvas);
    listLayout->addWidget(_scroll, 1);
    _body->addWidget(_listPage);
    outer->addWidget(bodyHolder, 1);

    // Two ways lead to the next page: the scroll bar's value near its end, and the wheel in
    // `eventFilter()` for a list that fits whole, whose bar never changes value. Wheel events over
    // the list are delivered to the viewport, hence the filter there.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _onScrolled(); });
    _scroll->viewport()->installEventFilter(this);

    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this,
            [this] { startDetached(refresh(), QStringLiteral("actualizar")); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this,
            [this] { _search->lineEdit()->setFocus(Qt::ShortcutFocusReason); });
    auto* add = new QShortcut(QKeySequence::New, this);
    connect(add, &QShortcut::activated, this, [this] { createCatalog(); });

    connect(_vm, &ViewModel::changed, this, [this] {
        // Several notifications in one turn of the event loop draw once.
        if (_rebuildQueued) return;
        // Set before the timer starts and cleared before `_rebuild()` runs, so a change announced
        // during the redraw queues another one and is not lost.
        _rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            _rebuildQueued = false;
            _rebuild();
        });
    });
    if (_auth) connect(_auth, &ViewModel::changed, this, &CatalogsView::_rebuildHeader);
    // The load runs in the background; the direct `_rebuild()` after it fills header and body at
    // once, without waiting for the first `changed` signal.
    startDetached(_load(), QStringLiteral("carga de catálogos"));
    _rebuild();
}

// User and role are read before the wait, so the load keeps to the account it started with even if
// that changes meanwhile.
QCoro::Task<void> CatalogsView::_load() {
    QPointer<CatalogViewModel> vm(_vm);
    const QString userId = userIdOf(_auth);
    const bool admin = isAdminUser(_auth);
    co_await vm->loadCatalogs(userId, admin);
}

// Goes back to the first page and loads again. Closing the page during the load destroys the view,
// so `self` is tested before any member is touched again.
QCoro::Task<void> CatalogsView::refresh() {
    QPointer<CatalogsView> self(this);
    _currentPage = 1;
    if (!_auth || !_auth->currentUser()) co_return;
    co_await _load();
    if (!self) co_return;
    _rebuild();
}

// The one place that decides which text is looked for in the rows: the advanced filter's while its
// panel is open and it has a criterion, otherwise the search field's. `filteredCatalogs()` chooses
// its filter by the same condition, and the two must stay alike, or the list would wait for
// matches of another text. An advanced filter without text gives an empty string, so no row search
// is pending.
QString CatalogsView::_rowSearchText() const {
    if (_showAdvancedSearch && _advancedFilter && _advancedFilter->isSet()) return _advancedFilter->text;
    return _searchQuery;
}

// True from the moment a text is set until the view model holds the row matches for exactly that
// text. `_rebuildBody()` uses it to tell "nothing found" from "not answered yet".
bool CatalogsView::isSearchingRows() const {
    const QString text = _rowSearchText();
    return !text.isEmpty() && !_vm->hasRowMatches(text);
}

// The filters do not add up: a set advanced filter replaces the search text, and without either
// the whole list is returned. A catalog can pass through its own data or through its row matches,
// so the result may grow when the rows answer. Nothing is stored; `totalPages()` and
// `pageCatalogs()` filter again at each call and so follow the current state.
QList<CatalogSummary> CatalogsView::filteredCatalogs() const {
    if (_showAdvancedSearch && _advancedFilter && _advancedFilter->isSet()) {
        QList<CatalogSummary> out;
        for (const CatalogSummary& c : _vm->catalogs())
            if (_advancedFilter->matches(c, _vm->rowMatches(c.catalog.id, _advancedFilter->text)))
                out.append(c);
        return out;
    }
    if (!_searchQuery.isEmpty()) {
        QList<CatalogSummary> out;
        for (const CatalogSummary& c : _vm->catalogs())
            if (catalogMatchesText(c, _searchQuery, _vm->rowMatches(c.catalog.id, _searchQuery)))
                out.append(c);
        return out;
    }
    return _vm->catalogs();
}

// Division rounded up. If the page size were 10, 21 catalogs would give (21 + 9) / 10 = 3 pages
// and 20 would give 2. An empty list gives 0, which is why `_clampPage()` raises the count to 1.
int CatalogsView::totalPages() const {
    const qsizetype n = filteredCatalogs().size();
    return int((n + kPageSize - 1) / kPageSize);
}

QList<CatalogSummary> CatalogsView::pageCatalogs() const {
    return PaginationService::getPageItems(filteredCatalogs(), _currentPage, kPageSize);
}

// Typing in the search field closes the advanced panel, since the filter counts only while the
// panel is shown. With a non-empty text the stored filter just stops applying and comes back when
// the panel is opened again; an emptied text drops it.
void CatalogsView::setSearchQuery(const QString& text) {
    if (text.isEmpty()) _advancedFilter.reset();
    _currentPage = 1;
    _searchQuery = text;
    if (_showAdvancedSearch) {
        _showAdvancedSearch = false;
        _advanced->setVisible(false);
    }
    _rebuild();
}

// Opening the panel filters nothing by itself: the search text goes on applying until a set filter
// takes its place. Closing it drops the filter and its fields, so the list returns to the search
// text. The page number is kept here, and `_rebuild()` clamps it if the new list is shorter.
void CatalogsView::toggleAdvancedSearch() {
    _showAdvancedSearch = !_showAdvancedSearch;
    if (!_showAdvancedSearch) {
        _advancedFilter.reset();
        _advanced->clear();
    }
    _advanced->setVisible(_showAdvancedSearch);
    _rebuild();
}

// Reads the filter from the panel, which is why the callback in the constructor ignores its
// argument. The page goes back to 1 because the old number belonged to another result.
void CatalogsView::_onAdvancedResults() {
    _currentPage = 1;
    _advancedFilter = _advanced->filter();
    _rebuild();
}

void CatalogsView::nextPage() {
    if (_currentPage >= totalPages()) return;
    ++_currentPage;
    _rebuild();
    _scrollToTop();
}

void CatalogsView::previousPage() {
    if (_currentPage < 2) return;
    --_currentPage;
    _rebuild();
    _scrollToTop();
}

// Replaces the list with the next page, as `nextPage()` does, and shows a loading indicator at its
// end for 300 ms. Until the timer clears `_isLoadingMore`, further calls return at once; without
// that, the scroll signals sent while the bar is still near the end would skip over several pages.
void CatalogsView::loadMoreItems() {
    if (_isLoadingMore) return;
    if (_currentPage >= totalPages()) return;
    // Must be set before `_rebuild()`: the redraw puts the indicator in the place of the "Cargar
    // más" button by this flag, and it can change the scroll range, which may call
    // `_onScrolled()`.
    _isLoadingMore = true;
    ++_currentPage;
    _rebuild();
    _scrollToTop();
    QPointer<CatalogsView> self(this);
    QTimer::singleShot(300, this, [self] {
        if (!self) return;
        self->_isLoadingMore = false;
        self->_rebuild();
    });
}

void CatalogsView::_scrollToTop() {
    // No start value is set, so the animation begins at the bar's current position. It deletes
    // itself when it stops. Its steps also reach `_onScrolled()`; after `loadMoreItems()`,
    // `_isLoadingMore` holds back the first ones, which are still near the end.
    auto* anim = new QPropertyAnimation(_scroll->verticalScrollBar(), "value", this);
    anim->setDuration(300);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setEndValue(0);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void CatalogsView::_onScrolled() {
    QScrollBar* bar = _scroll->verticalScrollBar();
    // Moves on from 90 % of the range: with a maximum of 500, from 450 up. The test for a maximum
    // above 0 is needed because with 0 the comparison would be 0 >= 0, and a list that does not
    // scroll would count as read to its end.
    if (bar->maximum() > 0 && bar->value() >= 0.9 * bar->maximum()) loadMoreItems();
}

// The user row depends on the width (shown from 600 pixels), so the header is brought up to date
// on each resize. The profile card is not built again for it, as its key stays the same.
void CatalogsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _rebuildHeader();
}

void CatalogsView::_clampPage() {
    // After a deletion or a reload the page may be past the end.
    _currentPage = std::max(1, std::min(_currentPage, std::max(1, totalPages())));
}

// The full redraw, called after each change of page, search or filter and, through the queue,
// after changes in the view model. The steps are in order: the row search is asked for first so
// that the body can tell whether an answer is pending, and the page is clamped before the body
// cuts its slice from the list.
void CatalogsView::_rebuild() {
    // The rows are searched in the cache; the list is drawn again when they answer.
    _vm->searchRows(_rowSearchText());
    _clampPage();
    _rebuildHeader();
    _rebuildBody();
}

// Brings the visibility of the header's parts in line with user, width and offline state. It runs
// often (resizes, account changes, each redraw), so anything costly added here needs a test like
// the one on `_profileKey`. Without a user the card stays in the hidden row and is used again if
// the same user returns.
void CatalogsView::_rebuildHeader() {
    const bool hasUser = _auth && _auth->currentUser();
    _offlineMark->setStatus(_vm->syncStatus());
    _newButton->setVisible(hasUser);
    _importButton->setVisible(hasUser);
    _userRow->setVisible(hasUser && width() >= 600);
    _syncButton->setVisible(_vm->isOffline());
    if (hasUser) {
        // The user's picture and name, rebuilt only when either changes.
        const User& u = *_auth->currentUser();
        // The separator keeps name and address apart: without it, "ab" + "c" and "a" + "bc" would
        // give the same key and the card would not be renewed.
        const QString key = u.name + QChar(0x1f) + u.profileImageUrl.value_or(QString());
        if (!_profileCard || _profileKey != key) {
            _profileKey = key;
            if (_profileCard) _profileCard->deleteLater();
            auto* content = new QWidget;
            auto* row = new QHBoxLayout(content);
            row->setContentsMargins(6, 4, 12, 4);
            row->setSpacing(8);
            const QString letter = u.name.isEmpty() ? QStringLiteral("U") : u.name.left(1).toUpper();
            row->addWidget(
                new PresignedAvatar(u.profileImageUrl, 12, palette().color(QPalette::Highlight), letter));
            row->addWidget(new AppText(u.name, AppTextStyle::body));
            _profileCard = new AppCard(content, QMargins(), [this] {
                if (auto* stack = AppPageStack::of(this)) stack->push(new ProfileView(_auth, _theme));
            });
            _profileCard->setAccessibleName(QStringLiteral("Perfil de %1").arg(u.name));
            _profileHolder->addWidget(_profileCard);
        }
    }
    _advancedButton->setAppIcon(
        AppIcon(_showAdvancedSearch ? AppIconKind::filterFilled : AppIconKind::filter));
    _advancedButton->setColor(_showAdvancedSearch ? palette().color(QPalette::Highlight) : QColor());
}

// Picks what the body shows, first match first: loading, error, nothing to show, list.
// `_bodyState` and `_emptyTitle` are set along with it; `rangeText()` depends on the state being
// "list", so a new branch has to set its own.
void CatalogsView::_rebuildBody() {
    if (_vm->isLoading()) {
        _bodyState = QStringLiteral("loading");
        _body->setCurrentWidget(_loadingPage);
        return;
    }
    // The message page is used again for each message: the former content is cleared from its
    // layout before the new widget goes in, otherwise they would pile up.
    auto showMessage = [this](QWidget* state) {
        QLayout* layout = _messagePage->layout();
        clearAppLayout(layout);
        layout->addWidget(state);
        _body->setCurrentWidget(_messagePage);
    };
    if (_vm->errorMessage()) {
        _bodyState = QStringLiteral("error");
        _emptyTitle = *_vm->errorMessage();
        auto* retry = new AppButton(QStringLiteral("Reintentar"), [this] {
            if (_auth && _auth->currentUser()) startDetached(_load(), QStringLiteral("carga de catálogos"));
        });
        showMessage(new AppEmptyState(AppIcon(AppIconKind::errorCircle), *_vm->errorMessage(), {}, retry,
                                      AppColors::of(this).danger));
        return;
    }
    const QList<CatalogSummary> filtered = filteredCatalogs();
    const QList<CatalogSummary> page = PaginationService::getPageItems(filtered, _currentPage, kPageSize);
    // Reached also while the row search is still running. If catalogs already match by their own
    // data, the list is shown at once and grows when the rows answer; the loading page stands in
    // just when there is nothing to show yet.
    if (page.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        const bool searching =
            !_searchQuery.isEmpty() || (_showAdvancedSearch && _advancedFilter && _advancedFilter->isSet());
        if (searching && isSearchingRows()) {
            // The cache's rows have not answered yet.
            _bodyState = QStringLiteral("searching");
            _emptyTitle.clear();
            _body->setCurrentWidget(_loadingPage);
        } else if (!searching) {
            _emptyTitle = QStringLiteral("No hay catálogos");
            showMessage(new AppEmptyState(AppIcon(AppIconKind::folder), _emptyTitle));
        } else {
            _emptyTitle = QStringLiteral("No se encontraron catálogos");
            showMessage(new AppEmptyState(AppIcon(AppIconKind::searchOff), _emptyTitle,
                                          QStringLiteral("Intenta con otros términos de búsqueda")));
        }
        return;
    }
    _bodyState = QStringLiteral("list");
    _emptyTitle.clear();
    const int total = int(filtered.size());
    const int pages = totalPages();
    // The bar shows exactly when there is more than one page, as a total equal to the page size
    // still fits on the first.
    _pageBar->setVisible(total > kPageSize);
    _rangeLabel->setText(PaginationService::getItemsRange(_currentPage, kPageSize, total));
    _pageLabel->setText(QStringLiteral("Página %1 de %2").arg(_currentPage).arg(pages));
    _previous->setEnabled(_currentPage >= 2);
    _next->setEnabled(_currentPage < pages);

    // The cards are built anew on each redraw and hold no state of their own. The clearing takes
    // the previous button or indicator along, so `_loadMore` and `_loadingMore` are set to null
    // before at most one of them is created again.
    clearAppLayout(_cards);
    for (const CatalogSummary& c : page)
        _cards->addWidget(_card(c));
    _loadMore = nullptr;
    _loadingMore = nullptr;
    if (_isLoadingMore) {
        _loadingMore = new AppLoadingIndicator(20, QStringLiteral("Cargando más"));
        _cards->addWidget(_loadingMore, 0, Qt::AlignHCenter);
    } else if (_currentPage < pages) {
        _loadMore = new AppButton(
            QStringLiteral("Cargar más"), [this] { loadMoreItems(); }, AppIcon(AppIconKind::expandMore),
            AppButtonVariant::secondary);
        _cards->addWidget(_loadMore, 0, Qt::AlignHCenter);
    }
    // The clearing also removed the stretch, so it is added again at the end; it takes the free
    // height and keeps a few cards at the top.
    _cards->addStretch(1);
    _body->setCurrentWidget(_listPage);
}

// Builds one card: picture, name, description and the two actions, with the matching rows below
// when the search field's text was found in them. The same facts are collected in `spoken` for
// screen readers, so a change of the visible text usually needs one there too. The actions capture
// `summary` by value because the list it comes from is a local of `_rebuildBody()` and is gone
// before any click.
QWidget* CatalogsView::_card(const CatalogSummary& summary) {
    const Catalog& catalog = summary.catalog;
    QWidget* leading = nullptr;
    if (const std::optional<QString> picture = summary.displayImageUrl()) {
        auto* loading = new AppLoadingIndicator(20);
        auto* failed = iconLabel(AppIconKind::imageNotSupported, AppColors::of(this).textSecondary, 30);
        leading = new PresignedCachedImage(*picture, 60, 60, loading, failed);
    } else {
        leading = new NoPicture;
    }
    auto* trailing = new QWidget;
    auto* actions = new QHBoxLayout(trailing);
    actions->setContentsMargins(0, 0, 0, 0);
    const QColor accent = palette().color(QPalette::Highlight);
    actions->addWidget(new AppIconButton(
        AppIcon(AppIconKind::edit), QStringLiteral("Editar catálogo"),
        [this, summary] { editCatalog(summary); }, accent));
    actions->addWidget(new AppIconButton(
        AppIcon(AppIconKind::trash), QStringLiteral("Eliminar catálogo"),
        [this, summary] { deleteCatalog(summary); }, AppColors::of(this).danger));
    auto* row = new AppListRow(catalog.name, catalog.description, leading, trailing,
                               [this, summary] { openCatalog(summary); });
    row->titleLabel()->setMaximumLines(2);
    QFont f = row->titleLabel()->font();
    f.setBold(true);
    row->titleLabel()->setFont(f);
    row->subtitleLabel()->setMaximumLines(2);
    QString spoken = catalog.description.isEmpty()
                         ? QStringLiteral("Catálogo %1").arg(catalog.name)
                         : QStringLiteral("Catálogo %1: %2").arg(catalog.name, catalog.description);
    // Found through its rows: the rows that hold the search, under the catalog.
    QWidget* content = row;
    int matched = 0;
    QList<RowMatch> found;
    // Null while there is no search text or no match is known for this catalog; `found` then stays
    // empty and the card is the plain row. `rows->first` may hold fewer matches than `rows->total`
    // counts.
    if (const CatalogRowMatches* rows =
            _searchQuery.isEmpty() ? nullptr : _vm->rowMatches(catalog.id, _searchQuery)) {
        found = rows->first;
        matched = rows->total;
    }
    if (!found.isEmpty()) {
        content = new QWidget;
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, 0, 0, 8);
        stack->setSpacing(2);
        stack->addWidget(row);
        QStringList said;
        for (const RowMatch& m : found) {
            // `m.row` counts from 0 and the text from 1, so row 0 reads "Fila 1". Column and value
            // go in with one two-argument `arg()`, which fills both places in a single pass: a
            // column name that contains "%3" is not taken for a placeholder.
            const QString line = QStringLiteral("Fila %1 · %2: %3").arg(m.row + 1).arg(m.column, m.value);
            auto* text = new AppText(line, AppTextStyle::small);
            text->setMaximumLines(1);
            text->setContentsMargins(84, 0, 12, 0);
            text->setObjectName(QStringLiteral("matchingRow"));
            stack->addWidget(text);
            said << QStringLiteral("fila %1, %2: %3").arg(m.row + 1).arg(m.column, m.value);
        }
        // Tells how many matches are not listed: with 5 in total and 3 listed, 5 - 3 = 2 gives "y
        // 2 filas más". The spoken text names the total, 5, and then the listed rows.
        if (matched > found.size()) {
            const int more = matched - int(found.size());
            auto* text = new AppText(more == 1 ? QStringLiteral("y 1 fila más")
                                               : QStringLiteral("y %1 filas más").arg(more),
                                     AppTextStyle::small);
            text->setContentsMargins(84, 0, 12, 0);
            stack->addWidget(text);
        }
        spoken += matched == 1 ? QStringLiteral(". 1 fila coincide: %1").arg(said.join(QStringLiteral("; ")))
                               : QStringLiteral(". %1 filas coinciden: %2")
                                     .arg(matched)
                                     .arg(said.join(QStringLiteral("; ")));
    }
    auto* card = new AppCard(content, QMargins());
    card->setAccessibleName(spoken);
    row->setAccessibleName(spoken);
    card->setObjectName(QStringLiteral("catalogCard"));
    card->setProperty("catalogId", catalog.id);
    return card;
}

// Empty unless the list is shown with its page bar. `isVisibleTo()` asks whether the bar would be
// visible if this view were, so the answer also holds before the window is shown. The state is
// tested too because the label keeps its last text while another page is in front.
QString CatalogsView::rangeText() const {
    return _pageBar->isVisibleTo(const_cast<CatalogsView*>(this)) && _bodyState == QLatin1String("list")
               ? _rangeLabel->text()
               : QString();
}

QString CatalogsView::pageText() const {
    return rangeText().isEmpty() ? QString() : _pageLabel->text();
}

void CatalogsView::openCatalog(const CatalogSummary& catalog) {
    // A second click while the catalog is still loading is ignored; otherwise two detail pages
    // would be pushed. `_open()` clears the flag.
    if (_opening) return;
    _opening = true;
    startDetached(_open(QPointer<CatalogsView>(this), catalog.catalog.id), QStringLiteral("abrir catálogo"));
}

QCoro::Task<void> CatalogsView::_open(QPointer<CatalogsView> view, QString catalogId) {
    const Outcome<std::optional<CatalogStore::Head>> loaded =
        co_await attempt(CatalogViewModel::loadForDetail(catalogId));
    if (!view) co_return;
    // Cleared before the result is looked at, so that a failed load does not keep other catalogs
    // from opening.
    view->_opening = false;
    if (!loaded.ok() || !loaded.value()) {
        // Deleted meanwhile (a pull), or the cache could not be read.
        AppSnackBar::show(view, QStringLiteral("❌ No se pudo abrir el catálogo"), AppColors::of(view).danger);
        co_return;
    }
    std::optional<CatalogStore::Head> opened = loaded.value();
    QPointer<CatalogViewModel> vm(view->_vm);
    // The detail page may report a saved catalog after this view has gone, so the callback holds
    // the view model weakly and does nothing once it is deleted.
    auto onUpdated = [vm](const CatalogSummary& saved) {
        if (vm) vm->replaceCatalog(saved);
    };
    // Moves just the `catalog` member out of the head; `rowCount` is a separate member and still
    // valid in the same call, whichever argument is evaluated first.
    auto* page = new CatalogDetailView(std::move(opened->catalog), onUpdated, nullptr, opened->rowCount);
    if (auto* stack = AppPageStack::of(view))
        stack->push(page);
    else
        page->deleteLater();
}

void CatalogsView::createCatalog() {
    // The button is hidden without a user, but the keyboard shortcut still arrives here, so the
    // test is needed.
    if (!_auth || !_auth->currentUser()) return;
    QPointer<CatalogsView> self(this);
    auto builder = [self]() -> QWidget* {
        return new CreateCatalogDialog([self](QString name, QString description, QStringList columns) {
            QPointer<CatalogViewModel> vm = self ? self->_vm : nullptr;
            const QString user = self && self->_auth && self->_auth->currentUser()
                                     ? self->_auth->currentUser()->id
                                     : QString();
            return createIn(vm, columns, description, name, user);
        });
    };
    // The lambda captures nothing and gets view and builder as parameters, which are copied into
    // the coroutine's frame. Captures would live in this temporary lambda, which is gone while the
    // dialog is still open.
    startDetached(
        [](QPointer<CatalogsView> view, std::function<QWidget*()> build) -> QCoro::Task<void> {
            if (view) co_await showAppDialog(view, build);
        }(self, builder),
        QStringLiteral("diálogo de catálogo"));
}

// Returns nothing on success and otherwise the message for the dialog. Mind the order of the
// texts: description comes before name, here and in the view model's call, while the dialog's
// callback has the name first; as both are strings, the compiler does not notice a swap.
QCoro::Task<std::optional<QString>> CatalogsView::createIn(QPointer<CatalogViewModel> vm, QStringList columns,
                                                           QString description, QString name, QString user) {
    if (!vm || user.isEmpty()) co_return QStringLiteral("La sesión ha terminado");
    const bool ok = co_await vm->createCatalog(columns, description, name, user);
    if (ok) co_return std::nullopt;
    // The view model can be deleted during the wait, so it is tested again before its error is
    // read.
    if (!vm) co_return QStringLiteral("No se pudo crear el catálogo");
    co_return vm->actionError().value_or(QStringLiteral("No se pudo crear el catálogo"));
}

// User and role are fixed when the import starts, so the preview dialog can stay open without the
// target account changing.
void CatalogsView::importCatalog(const QString& path) {
    if (!_auth || !_auth->currentUser()) return;
    startDetached(_importFlow(QPointer<CatalogsView>(this), QPointer<CatalogViewModel>(_vm), userIdOf(_auth),
                              isAdminUser(_auth), path),
                  QStringLiteral("importar catálogo"));
}

QCoro::Task<void> CatalogsView::_importFlow(QPointer<CatalogsView> view, QPointer<CatalogViewModel> vm,
                                            QString userId, bool isAdmin, QString path) {
    // A catalog named after the file, with its header as columns and its rows.
    const QPointer<QWidget> context(view.data());
    const QStringList none;
    const ImportPreviewDialog::Mode mode = ImportPreviewDialog::Mode::newCatalog;
    std::optional<ImportPreviewDialog::Outcome> outcome =
        co_await ImportPreviewDialog::run(context, none, mode, path);
    // No outcome means there is nothing to import, and the flow ends without a message.
    if (!view || !vm || !outcome) co_return;
    const qsizetype count = outcome->rows.rows.size();
    const QString name = outcome->catalogName;
    const QStringList columns = outcome->rows.newColumns;
    const QList<OrderedStringMap> rows = outcome->rows.rows;
    // `columns::` still names the namespace although a local variable `columns` stands above:
    // before `::` the language looks up only namespaces and types.
    const columns::ColumnSettings settings = outcome->rows.newColumnSettings;
    const bool ok = co_await vm->importCatalog(name, columns, rows, userId, isAdmin, settings);
    // The import itself is not tied to the view: if the page is closed meanwhile, just the message
    // is left out. The view model may have gone as well, hence the test for it in the error
    // branch.
    if (!view) co_return;
    if (ok) {
        const QString message =
            QString::fromUtf8("✅ Catálogo «%1» importado con %2")
                .arg(name)
                .arg(count == 1 ? QString::fromUtf8("1 fila") : QString::fromUtf8("%1 filas").arg(count));
        AppSnackBar::show(view, message, AppColors::of(view).success, 4000);
    } else {
        const QString message = QString::fromUtf8("❌ %1").arg(
            vm ? vm->errorMessage().value_or(QString::fromUtf8("Error desconocido"))
               : QString::fromUtf8("Error desconocido"));
        AppSnackBar::show(view, message, AppColors::of(view).danger, 6000);
    }
}

void CatalogsView::_openRequestedFiles() {
    // Without a user nothing is taken from the view model, so the files stay with it.
    // `_openingFiles` admits one loop at a time, as each file opens a dialog of its own.
    if (_openingFiles || !_auth || !_auth->currentUser()) return;
    // Files named on the command line or handed over by a later launch open
    // in the import preview, one after another.
    auto open = [](QPointer<CatalogsView> view) -> QCoro::Task<void> {
        view->_openingFiles = true;
        // The condition is asked again after each import, so a file that arrives during one is
        // handled by this same loop while its signal returns early above. The view is tested first
        // because it may have been closed during the import. The loop ends only if
        // `takeFileToOpen()` removes the path it returns.
        while (view && view->_vm->hasFilesToOpen()) {
            const QString path = view->_vm->takeFileToOpen();
            co_await _importFlow(view, QPointer<CatalogViewModel>(view->_vm), userIdOf(view->_auth),
                                 isAdminUser(view->_auth), path);
        }
        if (view) view->_openingFiles = false;
    };
    startDetached(open(QPointer<CatalogsView>(this)), QStringLiteral("abrir archivos pedidos"));
}

void CatalogsView::editCatalog(const CatalogSummary& summary) {
    QPointer<CatalogsView> self(this);
    const QString userId = userIdOf(_auth);
    // The catalog as it was when the dialog opened; `_update()` uses it for its id and falls back
    // on it if the list no longer holds that catalog.
    const Catalog catalog = summary.catalog;
    auto builder = [self, summary, catalog, userId]() -> QWidget* {
        return new EditCatalogDialog(
            summary, userId,
            [self, catalog](const QString& name, const QString& description, const QStringList& columns,
                            const std::optional<QString>& thumbnail) {
                if (!self) return;
                startDetached(self->_update(catalog, columns, description, name, thumbnail),
                              QStringLiteral("actualización de catálogo"));
            });
    };
    startDetached(
        [](QPointer<CatalogsView> view, std::function<QWidget*()> build) -> QCoro::Task<void> {
            if (view) co_await showAppDialog(view, build);
        }(self, builder),
        QStringLiteral("diálogo de catálogo"));
}

QCoro::Task<void> CatalogsView::_update(Catalog catalog, QStringList columns, QString description,
                                        QString name, std::optional<QString> thumbnail) {
    QPointer<CatalogsView> self(this);
    QPointer<CatalogViewModel> vm(_vm);
    // The catalog as it stands now (rows may have been added since the dialog opened).
    Catalog current = catalog;
    for (const CatalogSummary& c : _vm->catalogs())
        if (c.catalog.id == catalog.id) current = c.catalog;
    const bool ok = co_await vm->updateCatalog(current, columns, description, name, thumbnail);
    if (!self || !vm) co_return;
    if (ok) {
        AppSnackBar::show(self, QStringLiteral("✅ Catálogo actualizado correctamente"),
                          AppColors::of(self).success);
    } else {
        const QString message = vm->actionError().value_or(QStringLiteral("Error desconocido"));
        AppSnackBar::show(self, QStringLiteral("❌ Error al actualizar: %1").arg(message),
                          AppColors::of(self).danger);
    }
}

void CatalogsView::deleteCatalog(const CatalogSummary& summary) {
    const Catalog& catalog = summary.catalog;
    // Id and name are passed as copies: `summary` may belong to a card that is rebuilt while the
    // question is open. The lambda captures nothing, so the coroutine does not depend on it after
    // this method returns.
    auto ask = [](QPointer<CatalogsView> view, QString id, QString name) -> QCoro::Task<void> {
        if (!view) co_return;
        const QString message =
            QString::fromUtf8(
                "¿Estás seguro de que quieres eliminar \"%1\"? Esta acción no se puede deshacer.")
                .arg(name);
        const bool yes = co_await AppDialog::confirm(view, QString::fromUtf8("Eliminar"), message,
                                                     QString::fromUtf8("Eliminar Catálogo"), true);
        if (!yes || !view) co_return;
        QPointer<CatalogViewModel> vm(view->_vm);
        const bool deleted = co_await vm->deleteCatalog(id);
        // A successful deletion shows no message; only a failure is told, and only while view and
        // view model still exist.
        if (!view || !vm || deleted) co_return;
        const QString why = vm->actionError().value_or(QStringLiteral("Error desconocido"));
        AppSnackBar::show(view, QStringLiteral("❌ No se pudo eliminar: %1").arg(why),
                          AppColors::of(view).danger);
    };
    startDetached(ask(QPointer<CatalogsView>(this), catalog.id, catalog.name),
                  QStringLiteral("eliminación de catálogo"));
}

bool CatalogsView::eventFilter(QObject* watched, QEvent* event) {
    // A list too short to scroll still moves on to the next page when the
    // user scrolls at its end.
    if (watched == _scroll->viewport() && event->type() == QEvent::Wheel &&
        _scroll->verticalScrollBar()->maximum() == 0)
        QTimer::singleShot(0, this, [this] { loadMoreItems(); });
    return QWidget::eventFilter(watched, event);
}
