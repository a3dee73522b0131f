/*
 * Tries the raw stored text first and looks up the column's type only on a miss, so a typed value
 * is formatted just when its raw form did not match.
 */
#include "CatalogSearch.h"

namespace catalog_search {

bool valueMatches(const Catalog& catalog, const QString& column, const QString& value, const QString& key) {
    if (columns::matchesSearch(value, key)) return true;
    const columns::ColumnType type = catalog.columnSettings.typeOf(column);
    return type != columns::ColumnType::text &&
           columns::matchesSearch(columns::displayText(type, value), key);
}

bool fieldsMatch(const Catalog& catalog, const QString& key) {
    return columns::matchesSearch(catalog.name, key) || columns::matchesSearch(catalog.description, key);
}

} // namespace catalog_search
