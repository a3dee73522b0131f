#pragma once

#include "models/CatalogSummary.h"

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
    // `rows`: where the cached rows of the catalog hold `text` (nullptr: nowhere).
    bool matches(const CatalogSummary& catalog, const CatalogRowMatches* rows) const;
};

// The simple search of the catalogs screen, ignoring case and accents
// ("sabato" finds "Sábato"; typed values also as they are shown): the
// catalog's name, its description, or some value of its rows (`rows`, as the
// local cache found them; nullptr: none).
bool catalogMatchesText(const CatalogSummary& catalog, const QString& query, const CatalogRowMatches* rows);

// The advanced search panel: a search field of its own and the collapsible
// "Filtros avanzados" (dates and row bounds). Every change of the filters is
// told to the callback, which runs the search.
class AdvancedSearchView : public QWidget {
    Q_OBJECT
public:
    using Changed = std::function<void(const CatalogFilter&)>;

    explicit AdvancedSearchView(Changed onChanged, QWidget* parent = nullptr);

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

    Changed _onChanged;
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
