/*
 * Shows a searchable list of catalogs with their owners and opens a detail page for the one
 * clicked. The first show starts a load in the view model; the model's `changed` signal and new
 * search text both lead to `_refresh`, which picks the loading, empty or list body and builds one
 * card for each catalog that passes the filter. A click starts a detached coroutine that pushes
 * the detail page, and an update reported by that page replaces the catalog in the list. The
 * coroutines hold the view through a QPointer and check it after each wait, because the view can
 * be destroyed meanwhile.
 */
#include "AdminCatalogsListView.h"

#include "viewmodels/CatalogViewModel.h"

#include "controls/AppCard.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppListBody.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/images/PresignedCachedImage.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "views/catalogs/CatalogDetailView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The pixmap is drawn once in the given colour, so a label keeps that colour until its card is
// rebuilt; Thumb looks its colours up on each paint instead.
QLabel* iconLabel(AppIconKind kind, const QColor& color, int size) {
    auto* l = new QLabel;
    l->setPixmap(AppIcon(kind).pixmap(size, color));
    l->setFixedSize(size, size);
    return l;
}

// A 60 × 60 rounded square on `surface` with a centred icon: a catalog without
// a picture, or one whose picture could not be shown.
class Thumb : public QWidget {
public:
    Thumb(AppIconKind kind, int iconSize)
        : _kind(kind)
        , _iconSize(iconSize) {
        setFixedSize(60, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surface);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // Centres the icon: a size of 30 gives (60 - 30) / 2 = 15, so it covers 15 to 45 on both
        // axes. Dividing by 2.0 keeps the half pixel of an odd size.
        const qreal o = (60 - _iconSize) / 2.0;
        AppIcon(_kind).paint(p, QRectF(o, o, _iconSize, _iconSize), c.textSecondary);
    }

private:
    AppIconKind _kind;
    int _iconSize;
};

} // namespace

// Falls back step by step: an unknown owner gives the raw user id, or a fixed text if that is
// empty too; an owner without a name goes by the username. The email is added only when it differs
// from the name chosen, so a username that is itself the email appears once. The search matches
// against this same text.
QString AdminCatalogsListView::ownerLabel(const Catalog& catalog, const CatalogOwnerIndex& owners) {
    const std::optional<User> owner = owners.find(catalog.userId);
    if (!owner) return catalog.userId.isEmpty() ? QStringLiteral("Propietario desconocido") : catalog.userId;
    const QString name = owner->name.isEmpty() ? owner->username : owner->name;
    if (!owner->email.isEmpty() && owner->email != name)
        return QStringLiteral("%1 · %2").arg(name, owner->email);
    return name;
}

QString AdminCatalogsListView::sizeText(const Catalog& catalog) {
    return sizeText(catalog.rows.size(), catalog.columns.size());
}

// Takes the row count separately because a catalog's `rows` need not be the source of the number:
// the cards pass the model's `rowCountOf`. For example, 120 and 5 give "120 filas • 5 columnas".
QString AdminCatalogsListView::sizeText(qint64 rows, qsizetype columns) {
    return QStringLiteral("%1 filas • %2 columnas").arg(rows).arg(columns);
}

AdminCatalogsListView::AdminCatalogsListView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _model(new AdminCatalogsViewModel(this)) {
    setAccessibleName(QStringLiteral("Gestión de Catálogos"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new AppText(QStringLiteral("Gestión de Catálogos"), AppTextStyle::headline));
    _total = new AppText(QString(), AppTextStyle::small);
    _total->setColorRole(AppText::secondary());
    titles->addWidget(_total);
    top->addLayout(titles, 1);
    _reload = new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"), [this] {
        startDetached(loadCatalogs(), QStringLiteral("carga de catálogos"));
    });
    top->addWidget(_reload, 0, Qt::AlignTop);
    column->addLayout(top);

    _search = new AppSearchField(
        nullptr, [this](const QString& t) { setSearchText(t); },
        QStringLiteral("Buscar por nombre, descripción o propietario"));
    _search->setAccessibleName(QStringLiteral("Buscar por nombre, descripción o propietario"));
    column->addWidget(_search);

    _body = new AppListBody(QStringLiteral("Cargando catálogos..."));
    column->addWidget(_body, 1);
    connect(_model, &ViewModel::changed, this, &AdminCatalogsListView::_refresh);
    // Fills the total and the body before any load has started; it has to come after the widgets
    // above exist, since `_refresh` uses them unchecked.
    _refresh();
}

void AdminCatalogsListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_loadedOnce) return;
    // Set before the load starts and not reset, so switching back to this view does not load
    // again, even if the first attempt found no user. The reload button is the way to load later.
    _loadedOnce = true;
    startDetached(loadCatalogs(), QStringLiteral("carga de catálogos"));
}

QCoro::Task<void> AdminCatalogsListView::loadCatalogs() {
    QPointer<AdminCatalogsListView> self(this);
    const std::optional<User> me = _auth ? _auth->currentUser() : std::nullopt;
    // Without a signed-in user nothing is requested; the body just shows the model's present
    // state.
    if (!me) {
        _refresh();
        co_return;
    }
    const std::optional<QString> failure = co_await _model->load(me->isAdmin);
    if (!self) co_return;
    if (failure) AppSnackBar::show(this, QStringLiteral("Error al cargar catálogos: %1").arg(*failure));
    // The rows are keyed by catalog ids alone, so a reload that brings the same ids with new names
    // or owners would leave the key unchanged. Dropping the rows first makes the new content show.
    _body->invalidateRows();
    _refresh();
}

QList<Catalog> AdminCatalogsListView::filteredCatalogs() const {
    if (_searchText.isEmpty()) return _model->catalogs();
    // Both sides are lowercased, and a match anywhere in a field counts: "ANA" finds "Banana". The
    // text is not trimmed, so spaces typed around a word are part of the search.
    const QString q = _searchText.toLower();
    QList<Catalog> out;
    for (const Catalog& c : _model->catalogs())
        if (c.name.toLower().contains(q) || c.description.toLower().contains(q) ||
            ownerLabel(c, _model->owners()).toLower().contains(q))
            out << c;
    return out;
}

void AdminCatalogsListView::setSearchText(const QString& text) {
    _searchText = text;
    _refresh();
}

QString AdminCatalogsListView::totalText() const {
    return QStringLiteral("Total: %1 catálogos").arg(_model->catalogs().size());
}

void AdminCatalogsListView::_refresh() {
    _total->setText(totalText());
    _reload->setEnabled(!_model->isLoading());
    // Loading is tested first, so text typed during a load is only stored; it takes effect in the
    // refresh that follows the load.
    if (_model->isLoading()) {
        _bodyState = QStringLiteral("loading");
        _body->showLoading();
        return;
    }
    const QList<Catalog> shown = filteredCatalogs();
    if (shown.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        const bool searching = !_searchText.isEmpty();
        const QString title =
            searching ? QStringLiteral("No se encontraron resultados") : QStringLiteral("Sin catálogos");
        _emptyTitle = title;
        // The title doubles as the message's key, which tells "no results" apart from "no catalogs
        // at all".
        _body->showMessage(title, [searching, title] {
            return new AppEmptyState(AppIcon(searching ? AppIconKind::searchOff : AppIconKind::folder),
                                     title);
        });
        return;
    }
    _bodyState = QStringLiteral("list");
    _emptyTitle.clear();
    QStringList ids;
    for (const Catalog& c : shown)
        ids << c.id;
    // The separator keeps different id lists apart: without it "1", "23" and "12", "3" would both
    // give "123". The builder holds `shown` by reference, so it may run only while this call is in
    // progress; keeping it for later would need a copy.
    _body->showRows(ids.join(QChar(0x1e)), [this, &shown] {
        QList<QWidget*> cards;
        for (const Catalog& c : shown)
            cards << _card(c);
        return cards;
    });
}

QWidget* AdminCatalogsListView::_card(const Catalog& catalog) {
    const AppColors colors = AppColors::of(this);
    QWidget* thumb = nullptr;
    if (const std::optional<QString> picture = catalog.getDisplayImageUrl()) {
        auto* loading = new AppLoadingIndicator(20);
        auto* failed = new Thumb(AppIconKind::imageNotSupported, 30);
        // Both widgets are created up front for the picture: one for the time it is loading, one
        // for when it cannot be shown.
        thumb = new PresignedCachedImage(*picture, 60, 60, loading, failed);
    } else {
        thumb = new Thumb(AppIconKind::image, 30);
    }
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(thumb, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new AppText(catalog.name, AppTextStyle::body);
    QFont nf = name->font();
    nf.setBold(true);
    name->setFont(nf);
    name->setMaximumLines(1);
    texts->addWidget(name);
    if (!catalog.description.isEmpty()) {
        auto* description = new AppText(catalog.description, AppTextStyle::small);
        description->setColorRole(AppText::secondary());
        description->setMaximumLines(1);
        texts->addWidget(description);
    }
    const QString owner = ownerLabel(catalog, _model->owners());
    auto* ownerRow = new QHBoxLayout;
    ownerRow->setSpacing(4);
    ownerRow->addWidget(iconLabel(AppIconKind::person, colors.textSecondary, 12));
    auto* ownerText = new AppText(owner, AppTextStyle::small);
    ownerText->setColorRole(AppText::secondary());
    ownerText->setMaximumLines(1);
    ownerText->setObjectName(QStringLiteral("ownerLabel"));
    ownerRow->addWidget(ownerText, 1);
    texts->addLayout(ownerRow);
    const QString sized = sizeText(_model->rowCountOf(catalog), catalog.columns.size());
    auto* size = new AppText(sized, AppTextStyle::small);
    size->setColorRole(AppText::secondary());
    texts->addWidget(size);
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(AppIconKind::chevronRight, colors.textSecondary, 16));
    QPointer<AdminCatalogsListView> self(this);
    // The callback owns a copy of the catalog, so the click does not depend on the model's list
    // staying as it was when the card was built.
    auto* card = new AppCard(content, QMargins(10, 8, 10, 8), [self, catalog] {
        if (self) self->openCatalog(catalog);
    });
    card->setObjectName(QStringLiteral("catalogCard"));
    card->setProperty("catalogId", catalog.id);
    card->setAccessibleName(QStringLiteral("Catálogo %1, de %2, %3").arg(catalog.name, owner, sized));
    return card;
}

void AdminCatalogsListView::openCatalog(const Catalog& catalog) {
    startDetached(_open(QPointer<AdminCatalogsListView>(this), catalog), QStringLiteral("abrir catálogo"));
}

// Static, with its arguments by value: the coroutine frame then owns the view pointer and the
// catalog. A reference to the caller's catalog could dangle once the coroutine is suspended.
QCoro::Task<void> AdminCatalogsListView::_open(QPointer<AdminCatalogsListView> view, Catalog listed) {
    if (!view) co_return;
    // Saved here since the list was read: the cache holds its rows as saved.
    std::optional<CatalogStore::Head> opened;
    if (view->_model->savedHere(listed.id)) {
        opened = co_await CatalogViewModel::loadForDetail(listed.id);
        if (!view) co_return;
    }
    // Reached when the catalog was not saved here or the read gave nothing. The listed catalog is
    // then opened as it is, with -1 in place of a row count. `listed` may be moved from because
    // its id is no longer needed.
    if (!opened) opened = CatalogStore::Head{std::move(listed), -1};
    // The page may outlive this view, so the callback checks the pointer before touching the list.
    auto onUpdated = [view](const CatalogSummary& saved) {
        if (view) view->_replaceCatalog(saved);
    };
    auto* page = new CatalogDetailView(std::move(opened->catalog), onUpdated, nullptr, opened->rowCount);
    if (auto* stack = AppPageStack::of(view))
        stack->push(page);
    else
        page->deleteLater();
}

void AdminCatalogsListView::_replaceCatalog(const CatalogSummary& saved) {
    // When the model replaces nothing, the rows stay untouched. After a replacement the ids are
    // the same as before, so the rows must be invalidated for the refresh to show the saved
    // values.
    if (!_model->replaceCatalog(saved)) return;
    _body->invalidateRows();
    _refresh();
}
