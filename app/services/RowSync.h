#pragma once

#include "RowMerge.h"
#include "models/Catalog.h"

#include <QString>
#include <optional>

// How one row change travels: the operations the server's row route takes,
// and how its answer is folded back into rows that may have changed here again
// while the change was on its way.
namespace rowsync {

// A fresh operation id: the server applies an op id once, however often it
// is sent.
QString newOpId();

// The row as sent: its JSON without the server's "revision".
json::Object rowJson(const CatalogRow& row);

// Stores `row`, based on its own revision (none for a row the server never
// had). `after`: placed after that row (empty text: first); nullopt: the
// row stays where it is, or goes last when new.
json::Object upsertOp(const CatalogRow& row, const std::optional<QString>& after);
json::Object deleteOp(const QString& rowId, std::optional<qint64> baseRevision);
json::Object addColumnOp(const QString& name, std::optional<qint64> baseRevision);
// The whole column settings of the catalog ({} when it has none).
json::Object setColumnTypesOp(const json::Object& columnTypes, std::optional<qint64> baseRevision);
// Every view saved for the catalog ([] when it has none).
json::Object setViewsOp(const json::Array& views, std::optional<qint64> baseRevision);

// The row shown here once the server stored `stored` for a change sent as
// `sent`, while the row here became `local`: what changed here since `sent`
// stays (it is still to be sent), everything else is the server's.
CatalogRow settle(const CatalogRow& local, const json::Object& sent, const CatalogRow& stored);

// A queued upsert whose row was written on top of `sent`, moved onto the
// server's answer for `sent` (`stored`): changes made since `sent` are kept,
// the server's are taken; a field changed both here and there keeps the
// server's value and is reported, like a conflict the server finds.
rowmerge::Result rebase(const json::Object& queued, const json::Object& sent, const json::Object& stored);

// A conflict as kept and shown: {"field", "base", "yours", "theirs"}, a side
// without the field has no member.
json::Object conflictJson(const rowmerge::Conflict& conflict);

} // namespace rowsync
