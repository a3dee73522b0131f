#pragma once

#include "storage/Storage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

// Catalog writes on row records: a whole catalog sent by the old routes is
// applied as the row changes it implies.
namespace catalogrows {

// The rows of a catalog document's "rows" array text, each with its key
// (see rowtext::keysOf) and without a "revision" member of its own.
std::vector<storage::RowInput> rowsOfDocument(QByteArrayView rowsArray);

// Positions for rows in the order given, keeping as many stored positions
// as possible (the longest run of rows already in increasing order) so that
// unchanged rows are not written. `stored[i]` is row i's position when it
// is a live row now. `step` spaces rows placed without neighbours.
std::vector<qint64> positionsFor(const std::vector<std::optional<qint64>>& stored, qint64 step);

// Replaces name, description, columns, thumbnail and rows with those of
// `replacement`: rows that are the same (text and place) keep their
// revision, changed and new rows get a new one, missing rows become
// tombstones. With `ifRevision`, nothing is written unless the catalog is
// still at that revision (nullopt returned then with `*stale` set).
struct ReplaceOutcome {
    bool found = false;
    bool stale = false;
};
ReplaceOutcome replace(storage::Storage& storage, const storage::CatalogRecord& replacement,
                       const std::vector<storage::RowInput>& rows, const QString& author, qint64 now,
                       const std::optional<std::vector<qint64>>& ifRevision);

} // namespace catalogrows
