#pragma once

#include "Json.h"

#include <QList>
#include <QString>
#include <optional>

// The views a user saves for a catalog: a name, the filters and the sort,
// the columns shown with their order and widths, and the way the rows are
// shown. They are kept in the catalog (under "views", written only when
// there is one), so that they follow the user to every device. The filters
// and sort levels are kept as the application writes them; the backend only
// checks their shape.
namespace views {

constexpr int kMaxViews = 50;
constexpr int kMaxViewNameLength = 100;
constexpr int kMaxViewItems = 1000; // filters, sort levels or columns of one view
constexpr int kMaxColumnWidth = 10000;

struct ViewColumn {
    QString name;
    int width = 0; // 0: the default width
    bool operator==(const ViewColumn&) const = default;
};

struct SavedView {
    QString name;
    bool isDefault = false;
    QString mode;              // "cards", "table" or "gallery"; empty: as it was
    json::Array filters;       // [{"column", "op", …}]
    json::Array sorts;         // [{"column", "descending"}]
    QList<ViewColumn> columns; // shown, in order; empty: every column

    bool operator==(const SavedView&) const = default;
    // {"name": "Baratos", "default": true, "mode": "table", "filters": […],
    //  "sorts": […], "columns": [{"name": "Precio", "width": 120}]}; members
    // left out when empty.
    json::Object toJson() const;
    // Tolerant: bad members are read as empty; no name gives none.
    static std::optional<SavedView> fromJson(const json::Object& map);
};

json::Array toJson(const QList<SavedView>& views);
QList<SavedView> fromJson(const json::Array& array);

// The backend's check of what a client sends under "views": the Spanish
// reason it is refused, or none (null is accepted and clears them).
std::optional<QString> validate(const json::Value& value);

} // namespace views
