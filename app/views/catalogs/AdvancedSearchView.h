#pragma once

#include "models/Catalog.h"

#include <QDate>
#include <QWidget>
#include <functional>
#include <optional>

class AppButton;
class AppSearchField;
class AppText;
class AppTextController;
class AppTextField;
class QToolButton;

// The filters of the advanced search: a text, a creation-day range and bounds
// on the number of rows. Each applies only when set.
struct CatalogFilter {
    QString text;
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<int> minRows;
    std::optional<int> maxRows;

    bool isSet() const { return !text.isEmpty() || from || to || minRows || maxRows; }
    bool matches(const Catalog& catalog) const;
    // The catalogs that match, in their order.
    QList<Catalog> apply(const QList<Catalog>& catalogs) const;
};

// Search over a catalog's name, description and row values ignoring case and
// accents ("sabato" finds "Sábato"; typed values also as they are shown): the
// simple search of the catalogs screen.
bool catalogMatchesText(const Catalog& catalog, const QString& query);

// A row found through one of its values: its index in the catalog, the
// column and the value as shown.
struct RowMatch {
    int row = 0;
    QString column;
    QString value;
};
// The first `limit` rows whose shown columns hold the query (one match per
// row, its first matching column), and in `total` how many rows match.
QList<RowMatch> matchingRows(const Catalog& catalog, const QString& query, int limit, int* total = nullptr);

// The advanced search panel: a search field of its own and the collapsible
// "Filtros avanzados" (dates and row bounds). Every change runs the search over
// the catalogs the panel is given and hands the result to the callback.
class AdvancedSearchView : public QWidget {
    Q_OBJECT
public:
    using Catalogs = std::function<QList<Catalog>()>;
    using Results = std::function<void(const QList<Catalog>&)>;

    AdvancedSearchView(Catalogs catalogs, Results onResults, QWidget* parent = nullptr);

    const CatalogFilter& filter() const { return _filter; }
    // The same changes a user makes, for the date pickers and tests.
    void setText(const QString& text);
    void setFromDate(std::optional<QDate> date);
    void setToDate(std::optional<QDate> date);
    void setMinRows(const QString& text);
    void setMaxRows(const QString& text);
    void clear();
    void setFiltersExpanded(bool expanded);

    AppButton* clearButton() const { return _clear; }
    AppSearchField* searchField() const { return _search; }

private:
    void _run();
    void _refresh();
    void _pickDate(bool from);

    Catalogs _catalogs;
    Results _onResults;
    CatalogFilter _filter;
    AppTextController* _text = nullptr;
    AppTextController* _min = nullptr;
    AppTextController* _max = nullptr;
    AppSearchField* _search = nullptr;
    AppButton* _clear = nullptr;
    QToolButton* _toggle = nullptr;
    QWidget* _filters = nullptr;
    AppText* _fromText = nullptr;
    AppText* _toText = nullptr;
    bool _updating = false;
};
