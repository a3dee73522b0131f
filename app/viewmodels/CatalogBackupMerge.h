#pragma once

#include "DateTime.h"
#include "Json.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// What a merge of a catalogs backup did, entry by entry.
struct CatalogMergeCounts {
    int created = 0;
    int updated = 0;
    int skipped = 0;
    int errors = 0;
    // Created catalogs whose backup named an owner other than the signed-in
    // administrator: the backend gives a new catalog to whoever creates it.
    int ownerNotKept = 0;
    // Stopped on request before every entry was looked at.
    bool cancelled = false;

    int restored() const { return created + updated; }
};

// Merges the catalogs of a backup document into the backend, one entry at a
// time: an entry whose catalog exists (same id, or same name and owner) and is
// at least as recent stays as it is; an older existing catalog is overwritten
// with the backup's contents (keeping its id and creation date); an entry with
// no counterpart is created and then filled with its rows and picture. A
// failure with one entry is counted and the merge goes on; a lookup that fails
// (no answer, 5xx) is such a failure, never taken for "not there", which would
// create duplicates.
class CatalogBackupMerge {
public:
    using Cancelled = std::function<bool()>;
    using Progress = std::function<void(int done, int total)>;

    static QCoro::Task<CatalogMergeCounts> merge(json::Array entries, Cancelled cancelled = {},
                                                 Progress progress = {});

    // An id as stored in documents of any age: text (trimmed), {"$oid": "..."}
    // or ObjectId("..."); empty for null or absent.
    static QString cleanId(const json::Value& value);
    // The owner named by an entry: "Owner", else "CreatedBy", else "userId"
    // (null counts as absent), cleaned.
    static QString ownerOf(const json::Object& entry);
    // The first present of "UpdatedAt", "updatedAt", "CreatedAt", "createdAt",
    // read as an ISO-8601 date-time (with or without zone); nothing when it
    // does not read.
    static std::optional<DateTime> backupDateOf(const json::Object& entry);
};
