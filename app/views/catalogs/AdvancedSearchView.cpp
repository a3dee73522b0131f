/*
 * Builds the advanced search panel and decides whether a catalog passes its filters. Typing,
 * picking a day and clearing end in the panel's setters, which change its one CatalogFilter, bring
 * the labels up to date and hand the filter to the callback; the search itself is the callback's
 * work. CatalogFilter::matches tests one catalog at a time and relies on its caller for what the
 * cached rows hold. The _updating flag marks text that code writes into the row-bound fields, so
 * that it is not taken for typing.
 */
#include "AdvancedSearchView.h"

#include "models/CatalogSearch.h"

#include "controls/AppButton.h"
#include "controls/AppDateDialog.h"
#include "controls/AppDialog.h"
#include "controls/AppIconButton.h"
#include "controls/AppSearchField.h"
#include "controls/AppSheet.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"
#include "utils/Async.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

// The catalog's own fields are compared first, with the query reduced to its search key; `rows`
// counts only when they do not match. It has to come from a lookup of this same query, since the
// values are not compared again here.
bool catalogMatchesText(const CatalogSummary& catalog, const QString& query, const CatalogRowMatches* rows) {
    return catalog_search::fieldsMatch(catalog.catalog, columns::searchKey(query)) ||
           (rows && rows->inValues);
}

// Every filter that is set must hold, and the first that fails ends the test. Bounds are
// inclusive: from and to both on 5 March keep the catalogs created that day, and a minimum of 5
// keeps one with exactly 5 rows. A start after the end matches nothing.
bool CatalogFilter::matches(const CatalogSummary& catalog, const CatalogRowMatches* rows) const {
    if (!text.isEmpty() && !catalogMatchesText(catalog, text, rows)) return false;
    // Days are calendar days of this machine's time zone.
    const QDate created = catalog.catalog.createdAt.toLocal().toQDateTime().date();
    if (from && created < *from) return false;
    if (to && created > *to) return false;
    if (minRows && catalog.rowCount < *minRows) return false;
    if (maxRows && catalog.rowCount > *maxRows) return false;
    return true;
}

namespace {

// Day and month carry no leading zero: 5 March 2024 reads 5/3/2024.
QString dayText(const std::optional<QDate>& d) {
    if (!d) return QStringLiteral("Seleccionar fecha");
    return QStringLiteral("%1/%2/%3").arg(d->day()).arg(d->month()).arg(d->year());
}

// Text that is not a whole number gives no bound instead of zero: " 12 " becomes 12, while an
// empty field lifts the limit.
std::optional<int> boundOf(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// The panel's rounded `surface` background.
class Panel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::of(this).surface);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Asks for a day in a sheet; nothing when cancelled.
QCoro::Task<std::optional<QDate>> askDate(QWidget* context, QString label, std::optional<QDate> current) {
    const QDate today = QDate::currentDate();
    const QDate start = current.value_or(today);
    // From 1 January 2000 to today.
    const std::function<QWidget*()> builder = appDateDialog(label, start, QDate(2000, 1, 1), today);
    const QVariant chosen = co_await showAppDialog(context, builder);
    // An invalid QVariant means the sheet closed without a day. It is told apart here because
    // toDate would turn it into a null date that looks like an answer.
    if (!chosen.isValid()) co_return std::nullopt;
    co_return chosen.toDate();
}

} // namespace

AdvancedSearchView::AdvancedSearchView(Changed onChanged, QWidget* parent)
    : QWidget(parent)
    , _onChanged(std::move(onChanged)) {
    setAccessibleName(QStringLiteral("Búsqueda avanzada"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel;
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    _text = new AppTextController({}, this);
    _min = new AppTextController({}, this);
    _max = new AppTextController({}, this);

    auto* searchRow = new QHBoxLayout;
    _search = new AppSearchField(
        _text, [this](const QString& t) { setText(t); }, QStringLiteral("Buscar en catálogos y filas..."));
    searchRow->addWidget(_search, 1);
    _clear = new AppButton(
        QStringLiteral("Limpiar"), [this] { clear(); }, AppIcon(AppIconKind::clearAll),
        AppButtonVariant::text);
    searchRow->addWidget(_clear);
    column->addLayout(searchRow);

    _toggle = new QToolButton;
    _toggle->setText(QStringLiteral("Filtros avanzados"));
    _toggle->setAccessibleName(QStringLiteral("Filtros avanzados"));
    _toggle->setCheckable(true);
    _toggle->setChecked(false);
    _toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toggle->setArrowType(Qt::RightArrow);
    _toggle->setAutoRaise(true);
    connect(_toggle, &QToolButton::toggled, this, [this](bool on) { setFiltersExpanded(on); });
    column->addWidget(_toggle);

    _filters = new QWidget;
    auto* filters = new QVBoxLayout(_filters);
    filters->setContentsMargins(8, 0, 0, 0);
    filters->setSpacing(8);
    // Adds one date line and returns its value label, which is kept so that _refresh can rewrite
    // the day later. `from` is captured by value because the button outlives this call.
    auto dateRow = [this, filters](const QString& label, bool from) {
        auto* row = new QHBoxLayout;
        auto* name = new AppText(label, AppTextStyle::body);
        name->setMinimumWidth(60);
        row->addWidget(name);
        auto* value = new AppText(dayText(std::nullopt), AppTextStyle::body);
        value->setColorRole(AppText::secondary());
        row->addWidget(value, 1);
        auto* pick =
            new AppIconButton(AppIcon(AppIconKind::calendar), QStringLiteral("Elegir fecha: ") + label,
                              [this, from] { _pickDate(from); });
        row->addWidget(pick);
        filters->addLayout(row);
        return value;
    };
    _fromText = dateRow(QStringLiteral("Desde"), true);
    _toText = dateRow(QStringLiteral("Hasta"), false);

    auto* bounds = new QHBoxLayout;
    auto numberField = [this](const QString& label, const QString& placeholder, AppTextController* controller,
                              bool isMin) {
        AppTextFieldOptions o;
        o.controller = controller;
        o.label = label;
        o.placeholder = placeholder;
        o.inputFilter = new QIntValidator(0, 1000000000);
        o.inputHints = Qt::ImhDigitsOnly;
        // setMinRows and setMaxRows write into this same field, so the change they cause is
        // dropped here; otherwise one call could run the search twice.
        o.onChanged = [this, isMin](const QString& t) {
            if (_updating) return;
            if (isMin)
                setMinRows(t);
            else
                setMaxRows(t);
        };
        return new AppTextField(o);
    };
    bounds->addWidget(numberField(QStringLiteral("Mín. filas"), QStringLiteral("Ej: 5"), _min, true));
    bounds->addWidget(numberField(QStringLiteral("Máx. filas"), QStringLiteral("Ej: 100"), _max, false));
    filters->addLayout(bounds);
    column->addWidget(_filters);
    _filters->setVisible(false);
    _refresh();
}

// Reached from code and from the toggle itself. setChecked emits toggled, which enters here again
// with the same value; the comparison ends the round there.
void AdvancedSearchView::setFiltersExpanded(bool expanded) {
    if (_toggle->isChecked() != expanded) _toggle->setChecked(expanded);
    _toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    _filters->setVisible(expanded);
}

void AdvancedSearchView::setText(const QString& text) {
    _filter.text = text;
    // Text that came from typing is already in the field, so it is written only when it differs.
    if (_text->text() != text) _text->setText(text);
    _run();
}

void AdvancedSearchView::setFromDate(std::optional<QDate> date) {
    _filter.from = date;
    _run();
}

void AdvancedSearchView::setToDate(std::optional<QDate> date) {
    _filter.to = date;
    _run();
}

// The filter gets the number while the field keeps the text as given. _updating covers just the
// setText, and _run follows once for the whole change.
void AdvancedSearchView::setMinRows(const QString& text) {
    _filter.minRows = boundOf(text);
    if (_min->text() != text) {
        _updating = true;
        _min->setText(text);
        _updating = false;
    }
    _run();
}

void AdvancedSearchView::setMaxRows(const QString& text) {
    _filter.maxRows = boundOf(text);
    if (_max->text() != text) {
        _updating = true;
        _max->setText(text);
        _updating = false;
    }
    _run();
}

void AdvancedSearchView::clear() {
    // The whole filter is replaced first, dates included; the row fields are then emptied under
    // _updating so that neither reports a change of its own.
    _filter = CatalogFilter{};
    _updating = true;
    _text->setText({});
    _min->setText({});
    _max->setText({});
    _updating = false;
    _run();
}

void AdvancedSearchView::_run() {
    _refresh();
    if (_onChanged) _onChanged(_filter);
}

void AdvancedSearchView::_refresh() {
    _clear->setVisible(_filter.isSet());
    _fromText->setText(dayText(_filter.from));
    _toText->setText(dayText(_filter.to));
}

void AdvancedSearchView::_pickDate(bool from) {
    QPointer<AdvancedSearchView> self(this);
    // The lambda captures nothing on purpose: a coroutine keeps its parameters across the wait,
    // but captures live in the lambda object, which is gone once _pickDate returns. The QPointer
    // turns null if the panel is destroyed while the sheet is open.
    auto pick = [](QPointer<AdvancedSearchView> view, bool isFrom) -> QCoro::Task<void> {
        const QString label = isFrom ? QString::fromUtf8("Desde") : QString::fromUtf8("Hasta");
        const std::optional<QDate> current = isFrom ? view->_filter.from : view->_filter.to;
        const std::optional<QDate> chosen = co_await askDate(view, label, current);
        if (!view || !chosen) co_return; // cancelled: nothing changes
        if (isFrom)
            view->setFromDate(chosen);
        else
            view->setToDate(chosen);
    };
    startDetached(pick(self, from), QStringLiteral("selector de fecha"));
}
