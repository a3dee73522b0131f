#pragma once

#include "Json.h"

#include <QString>
#include <optional>
#include <vector>

// Three-way merge of one catalog row: the state a client based its edit on
// (base), the client's row (yours) and the stored row (theirs).
//
// - Each member is merged on its own; "Data" and "FileTitles" (inside
//   "Files") per key; the file lists inside "Files" ("Images", "Documents",
//   "MultimediaFiles" and any other list) as sets: what you added is added,
//   what you removed is removed, the rest is as stored.
// - A value changed on one side only takes that side's value. Changed on
//   both sides to the same value: that value. Changed on both sides to
//   different values: a conflict — the stored value stays and the conflict
//   is reported with the field's path ("Data.Autor"), base, yours, theirs.
// - "UpdatedAt" never conflicts: yours when you changed it, else theirs.
// - "_id" and "revision" are not merged (the row's key, the server's count).
// Members keep the stored row's order; members new in yours follow in yours'.
namespace rowmerge {

struct Conflict {
    QString field;
    std::optional<json::Value> base, yours, theirs; // nullopt: absent
};

struct Result {
    json::Object row;
    std::vector<Conflict> conflicts;
};

Result merge(const json::Object& base, const json::Object& yours, const json::Object& theirs);

// Renames a key of a row's "Data" (and "data") object, keeping its place;
// nothing when `from` is absent or `to` is already there.
void renameDataKey(json::Object& row, const QString& from, const QString& to);

} // namespace rowmerge
