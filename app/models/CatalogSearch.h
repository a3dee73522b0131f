#pragma once

#include "Catalog.h"

#include <QString>

// The search of the catalogs screen, ignoring case and accents ("sabato"
// finds "Sábato"), typed values also as they are shown ("1.234,5").
namespace catalog_search {

// Whether the row value `value` of `column` holds `key` (a columns::searchKey).
bool valueMatches(const Catalog& catalog, const QString& column, const QString& value, const QString& key);
// Whether the catalog's name or description holds `key`.
bool fieldsMatch(const Catalog& catalog, const QString& key);

} // namespace catalog_search
