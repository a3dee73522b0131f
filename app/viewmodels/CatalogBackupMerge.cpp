/*
 * Merges the catalogs of a backup into the backend, one entry after the other. An entry is matched
 * to an existing catalog first by id, then by name and owner; a match is overwritten when the
 * backup is newer, and an entry without a match is created and then filled. Once the name search
 * has fetched the full catalog list, later entries share it, so a successful write must also be
 * recorded there. An exception from one entry is logged and counted, and the loop goes on.
 */
#include "CatalogBackupMerge.h"

#include "models/Catalog.h"
#include "models/JsonRead.h"
#include "services/api/ApiBackend.h"
#include "utils/Log.h"

#include <QRegularExpression>

namespace {

// How the lookup of an entry's counterpart ended.
struct Lookup {
    // With both fields empty the lookup worked and there is no counterpart, which is what permits
    // a creation.
    std::optional<Catalog> found;
    QString failure; // not empty: the backend could not say
};

bool isNotFound(const std::exception& e) {
    const auto* http = dynamic_cast<const HttpClientError*>(&e);
    return http && http->status() == 404;
}

QString describe(const std::exception& e) {
    if (const auto* http = dynamic_cast<const HttpClientError*>(&e); http && http->status() > 0)
        return QStringLiteral("HTTP %1: %2").arg(http->status()).arg(describeApiError(e, errorText(e)));
    return errorText(e);
}

// The catalog with that id; a 404 means there is none.
QCoro::Task<Lookup> lookUpById(QString id) {
    Lookup out;
    // Tasks are made before the try blocks that await them (GCC 12 may
    // mis-copy class arguments of a coroutine made and awaited in one).
    auto task = MongoService::instance().getCatalogById(id);
    try {
        out.found = co_await std::move(task);
    } catch (const std::exception& e) {
        // Keeping other errors apart from a 404 matters: a timeout taken for "none" would lead to
        // a duplicate catalog.
        if (!isNotFound(e)) out.failure = describe(e);
    }
    co_return out;
}

// `all` points to the list owned by merge(), which awaits this work and so outlives it. Names
// match regardless of case, owners exactly, and the first match wins.
QCoro::Task<Lookup> lookUpByNameAndOwner(QString name, QString owner, std::optional<QList<Catalog>>* all) {
    Lookup out;
    if (!*all) {
        auto task = MongoService::instance().getCatalogs(true, true);
        try {
            *all = co_await std::move(task);
        } catch (const std::exception& e) {
            // The list stays unset here, so the next entry that needs it tries the fetch again.
            out.failure = describe(e);
            co_return out;
        }
    }
    for (const Catalog& c : **all) {
        if (c.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (CatalogBackupMerge::cleanId(json::Value(c.userId)) != owner) continue;
        out.found = c;
        break;
    }
    co_return out;
}

// Without a fetched list there is nothing to correct, since a later fetch reads the backend's
// current state. With one, a second entry of the same name and owner finds the catalog just
// written instead of creating another.
void remember(std::optional<QList<Catalog>>* all, const Catalog& catalog) {
    if (!*all) return;
    for (Catalog& c : **all) {
        if (c.id != catalog.id) continue;
        c = catalog;
        return;
    }
    (*all)->append(catalog);
}

} // namespace

// Reduces the forms an id can take to its bare text: {"$oid": "abc"}, ObjectId("abc") and " abc "
// all give "abc". Null, or an object without a usable "$oid", gives an empty text, which callers
// treat as no id.
QString CatalogBackupMerge::cleanId(const json::Value& value) {
    if (value.isNull()) return {};
    if (value.isObject()) {
        const json::Value* oid = value.toObject().find(u"$oid");
        return oid && !oid->isNull() ? oid->textForm().trimmed() : QString();
    }
    const QString text = value.textForm().trimmed();
    static const QRegularExpression wrapped(QStringLiteral(R"(^ObjectId\(\s*["']?([^"')]*)["']?\s*\)$)"));
    if (const auto m = wrapped.match(text); m.hasMatch()) return m.captured(1).trimmed();
    return text;
}

// The first key that is not null decides, even if its value cleans to an empty text; later keys
// are not tried then.
QString CatalogBackupMerge::ownerOf(const json::Object& entry) {
    for (const char16_t* key : {u"Owner", u"CreatedBy", u"userId"}) {
        const json::Value* v = entry.find(QStringView(key));
        if (v && !v->isNull()) return cleanId(*v);
    }
    return {};
}

// Creation dates stand in when the entry has no update date. The first non-null value is final,
// whatever catalogDateOf makes of it.
std::optional<DateTime> CatalogBackupMerge::backupDateOf(const json::Object& entry) {
    for (const char16_t* key : {u"UpdatedAt", u"updatedAt", u"CreatedAt", u"createdAt"}) {
        const json::Value* v = entry.find(QStringView(key));
        if (v && !v->isNull()) return catalogDateOf(*v);
    }
    return std::nullopt;
}

namespace {

enum class EntryOutcome { skipped, updated, created, createdOwnerLost, failed };

// One entry of the backup; throws what the backend throws.
QCoro::Task<EntryOutcome> mergeOne(json::Object entry, std::optional<QList<Catalog>>* all) {
    const QString name = jsonread::textOf(entry, {u"Name", u"name"});
    const QString owner = CatalogBackupMerge::ownerOf(entry);
    const std::optional<DateTime> backupDate = CatalogBackupMerge::backupDateOf(entry);
    // Read first: an entry that cannot be read leaves nothing half-made behind.
    const Catalog fromBackup = Catalog::fromJson(entry);

    Lookup lookup;
    const QString id = entry.contains(u"_id") ? CatalogBackupMerge::cleanId(entry.value(u"_id")) : QString();
    if (!id.isEmpty()) lookup = co_await lookUpById(id);
    // Reached when the id is absent or unknown to the backend. Both name and owner are required,
    // as a name alone could match another user's catalog.
    if (lookup.failure.isEmpty() && !lookup.found && !name.isEmpty() && !owner.isEmpty())
        lookup = co_await lookUpByNameAndOwner(name, owner, all);
    // Not knowing is counted as a failure, because creating now could duplicate an existing
    // catalog.
    if (!lookup.failure.isEmpty()) {
        Log::line(QStringLiteral("❌ No se pudo comprobar si el catálogo \"%1\" ya existe: %2")
                      .arg(name, lookup.failure));
        co_return EntryOutcome::failed;
    }

    if (lookup.found) {
        const Catalog existing = *lookup.found;
        // Equal dates count as up to date: with the catalog at 10:00, a backup of 10:00 is skipped
        // and one of 10:01 is applied. A backup without a date never overwrites.
        if (!backupDate || !existing.updatedAt.isBefore(*backupDate)) co_return EntryOutcome::skipped;
        // Content comes from the backup, while identity and creation date stay those of the
        // existing catalog; its owner is kept too when the backup names none.
        Catalog merged = fromBackup;
        merged.id = existing.id;
        if (merged.userId.isEmpty()) merged.userId = existing.userId;
        merged.createdAt = existing.createdAt;
        merged.updatedAt = *backupDate;
        co_await MongoService::instance().updateCatalogFromObject(merged);
        remember(all, merged);
        Log::line(QStringLiteral("🔄 Catálogo actualizado desde el backup: %1").arg(merged.name));
        co_return EntryOutcome::updated;
    }

    // The old ids are dropped because the new catalog is addressed by the id the backend returns.
    entry.remove(u"_id");
    entry.remove(u"id");
    const QString now = DateTime::now().toIso8601();
    entry.insert(QStringLiteral("UpdatedAt"), backupDate ? backupDate->toIso8601() : now);
    if (!entry.has(u"CreatedAt")) entry.insert(QStringLiteral("CreatedAt"), now);
    const Catalog created = co_await ApiBackend::instance().createCatalogFromMap(entry);
    // The creation carries name, description and columns only: the rows and
    // the picture follow in an update of the new catalog.
    Catalog filled = fromBackup;
    filled.id = created.id;
    filled.userId = created.userId;
    filled.createdAt = created.createdAt;
    // co_await is not allowed inside a catch handler, so the exception is kept and the removal
    // awaited after the block.
    std::exception_ptr fillFailure;
    auto fill = MongoService::instance().updateCatalogFromObject(filled);
    try {
        co_await std::move(fill);
    } catch (...) {
        fillFailure = std::current_exception();
    }
    if (fillFailure) {
        // An empty copy would pass for a restored catalog: take it back.
        QString leftover;
        auto removal = MongoService::instance().deleteCatalog(created.id);
        try {
            co_await std::move(removal);
        } catch (const std::exception& e) {
            leftover = errorText(e);
        }
        if (!leftover.isEmpty())
            Log::line(QStringLiteral("⚠️ No se pudo retirar el catálogo incompleto \"%1\": %2")
                          .arg(created.name, leftover));
        // The original failure is passed on even if the removal failed too, so merge() counts the
        // entry as an error.
        std::rethrow_exception(fillFailure);
    }
    remember(all, filled);
    Log::line(QStringLiteral("✅ Catálogo creado desde el backup: %1").arg(filled.name));
    // A backup that names no owner has none to lose. Otherwise, owner "a1" in the backup and "b2"
    // on the created catalog yields createdOwnerLost.
    const bool ownerKept =
        owner.isEmpty() || owner == CatalogBackupMerge::cleanId(json::Value(created.userId));
    co_return ownerKept ? EntryOutcome::created : EntryOutcome::createdOwnerLost;
}

} // namespace

QCoro::Task<CatalogMergeCounts> CatalogBackupMerge::merge(json::Array entries, Cancelled cancelled,
                                                          Progress progress) {
    CatalogMergeCounts counts;
    // All catalogs of all users, fetched when first needed and kept in step
    // with what this merge creates and updates.
    std::optional<QList<Catalog>> all;
    const int total = int(entries.size());
    int done = 0;
    for (const json::Value& item : entries) {
        // Cancellation is checked between entries, so one already started is finished. Cancelled
        // after 2 of 5, the other three appear in no counter.
        if (cancelled && cancelled()) {
            counts.cancelled = true;
            Log::line(QStringLiteral("⚠️ Restauración cancelada tras %1 de %2 catálogos")
                          .arg(done)
                          .arg(total));
            break;
        }
        // Reports the entries finished so far: three entries give 0, 1 and 2 of 3 here, and 3 of 3
        // after the loop.
        if (progress) progress(done, total);
        ++done;
        if (!item.isObject()) {
            ++counts.skipped;
            continue;
        }
        const QString name = jsonread::textOf(item.toObject(), {u"Name", u"name"});
        // This preset stands when mergeOne throws, which sends the entry to the error counter
        // below.
        EntryOutcome outcome = EntryOutcome::failed;
        auto task = mergeOne(item.toObject(), &all);
        try {
            outcome = co_await std::move(task);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error restaurando catálogo \"%1\": %2").arg(name, describe(e)));
        }
        switch (outcome) {
        case EntryOutcome::skipped:
            ++counts.skipped;
            break;
        case EntryOutcome::updated:
            ++counts.updated;
            break;
        case EntryOutcome::created:
            ++counts.created;
            break;
        // Raises two counters, so ownerNotKept is a subset of created and must not be added when
        // summing up entries.
        case EntryOutcome::createdOwnerLost:
            ++counts.created;
            ++counts.ownerNotKept;
            break;
        case EntryOutcome::failed:
            ++counts.errors;
            break;
        }
    }
    if (progress && !counts.cancelled) progress(total, total);
    co_return counts;
}
