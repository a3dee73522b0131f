#pragma once

#include "models/Catalog.h"
#include "models/CatalogSummary.h"
#include "services/CatalogStore.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CatalogStore;

// The local cache of the catalogs (the row store "catalogs.db", see
// CatalogStore) and the queue of catalog operations made offline
// ("sync_queue.json"), in a per-user data folder.
//
// File work runs on one background thread, in the order the calls were made, so
// overlapping read-modify-write cycles (two queue additions started together)
// both land, in order. Each change is one transaction or an atomically replaced
// file: a crash or a full disk during a write leaves the previous content.
//
// A cache of an earlier version ("catalogs.json", the whole list as one JSON
// document) is read into the store once, on first use, and then kept beside it
// as "catalogs.json.bak"; the same JSON form is what exportCatalogsJson writes.
class LocalStorageService {
public:
    static LocalStorageService& instance();
    // Drops the single instance (waiting for its pending file work); for tests.
    static void resetForTests();

    // The whole list (a whole fetch): replaces what the cache held.
    QCoro::Task<void> saveCatalogsLocally(QList<Catalog> catalogs);
    QCoro::Task<QList<Catalog>> loadCatalogsLocally();
    // One catalog with its rows; nullopt when the cache does not hold it.
    QCoro::Task<std::optional<Catalog>> loadCatalogLocally(QString catalogId);
    // One catalog with only its first `rows` rows, and the number of rows it
    // holds; nullopt when the cache does not hold it.
    QCoro::Task<std::optional<CatalogStore::Head>> loadCatalogHeadLocally(QString catalogId, int rows);
    // One catalog's rows as stored, not read into records (CatalogStore::loadStoredRows).
    QCoro::Task<std::optional<QList<CatalogStore::StoredRow>>> loadStoredRowsLocally(QString catalogId);
    // Whether the cache holds a list (a pull has something to apply to).
    QCoro::Task<bool> hasCatalogsFile();
    // Reads the cache, applies `change` and writes what differs, as one step.
    // It reads every row: the calls below are the ones that cost what they change.
    QCoro::Task<void> updateCatalogsLocally(std::function<QList<Catalog>(QList<Catalog>)> change);

    // Stores one catalog with its rows (only what differs is written); a new
    // one goes last in the list.
    QCoro::Task<void> putCatalogLocally(Catalog catalog);
    QCoro::Task<void> removeCatalogLocally(QString catalogId);
    // A catalog created here takes the id the server gave it.
    QCoro::Task<void> renameCatalogLocally(QString fromId, QString toId);
    // The catalog's own fields and the row ops `ops` (RowSync.h) applied to
    // its cached rows: only the rows they name are written. A catalog the
    // cache does not hold yet is stored whole, the ops then applied to its rows.
    // `queueRecord` (queueRecord()), when given, is kept with the change until
    // addToSyncQueue stores it: a crash between the two loses nothing, the
    // next start queues it.
    QCoro::Task<void> applyRowOpsLocally(Catalog catalog, json::Array ops, json::Object queueRecord = {});
    // Reads the catalog's fields and the named rows, applies `change` to that
    // partial catalog and writes what changed (CatalogStore::updateRows).
    QCoro::Task<void> updateCatalogRowsLocally(QString catalogId, QStringList rowIds,
                                               std::function<void(Catalog&)> change);
    // Changes read from the server's feed (CatalogStore::applyPulled).
    QCoro::Task<void> applyPulledLocally(QList<Catalog> metas, QList<std::pair<QString, CatalogRow>> rows,
                                         QList<std::pair<QString, QString>> deletedRows,
                                         QSet<QString> deletedCatalogs);
    // What the catalogs list shows: each catalog's fields, its number of rows
    // and its first picture, without reading the rows.
    using CatalogSummary = ::CatalogSummary;
    QCoro::Task<QList<CatalogSummary>> loadCatalogSummaries();
    // The first picture of the catalog's cached rows (what its card shows
    // without a picture of its own), read through an index.
    QCoro::Task<std::optional<QString>> loadFirstPicture(QString catalogId);
    // The catalogs among `catalogIds` whose cached rows hold `query`, each
    // with its first `limit` matching rows (CatalogStore::searchRows). A
    // search whose `generation` is no longer the latest one started stops
    // early with an empty answer, so that typing does not queue up searches
    // ahead of the saves.
    QCoro::Task<QList<CatalogRowMatches>> searchRowsLocally(QStringList catalogIds, QString query, int limit);
    // Writes the cache as one JSON document (the form of "catalogs.json"),
    // readable by this user only: a backup, or a copy for another program.
    QCoro::Task<void> exportCatalogsJson(QString path);

    // Appends a record {"operation", "data", "timestamp"[, "opId"]}; throws
    // when it cannot be stored (a damaged queue is never written over).
    QCoro::Task<void> addToSyncQueue(QString operation, json::Object data, QString opId = {});
    // The record addToSyncQueue stores, timestamped now.
    static json::Object queueRecord(const QString& operation, const json::Object& data, const QString& opId);
    QCoro::Task<QList<json::Object>> getSyncQueue();
    // After a replay: drops the first `processed` records and rewrites the ids of
    // the rest through `idMap` (temporary id -> backend id) and then through
    // `rewrite` when given, as one step, so that records added meanwhile are
    // kept. The file goes when nothing is left.
    QCoro::Task<void> finishSyncReplay(int processed, QHash<QString, QString> idMap,
                                       std::function<json::Object(json::Object)> rewrite = {});
    // A queue record with its catalog ids rewritten through `idMap`.
    static json::Object withMappedIds(const json::Object& record, const QHash<QString, QString>& idMap);
    QCoro::Task<void> clearSyncQueue();
    QCoro::Task<bool> hasPendingSync();

    // Where this computer's copy stands on the server's changes feed
    // ("sync_state.json": {"userId", "cursor"}); empty when never read.
    QCoro::Task<json::Object> loadSyncState();
    QCoro::Task<void> saveSyncState(json::Object state);

    // Row conflicts the server reported and the user has not settled yet
    // ("conflicts.json"): {catalogId: {rowId: [{"field", "base", "yours",
    // "theirs"}, …]}}. Kept across restarts until resolved.
    QCoro::Task<json::Object> loadConflicts();
    // Reads the conflicts, applies `change` and writes the result, as one step;
    // throws when it cannot be stored.
    QCoro::Task<void> updateConflicts(std::function<json::Object(json::Object)> change);

    // The folder the files live in (resolved and created on first use).
    QString storageDirectory();

    ~LocalStorageService();

private:
    LocalStorageService();
    QString _file(const QString& name);
    // The row store, opened on the file thread on first use, with an earlier
    // version's cache read into it. Only ever used on that thread.
    CatalogStore& _catalogStore();
    // Records kept with a change but missing from the queue file (a crash
    // between the two writes) are appended to it; once, when the store opens.
    void _recoverOutbox();
    // Opens the store for the queue's sake; a store that cannot open leaves the queue usable.
    void _openStoreQuietly();

    QThreadPool _pool;
    std::shared_ptr<std::atomic<quint64>> _searches = std::make_shared<std::atomic<quint64>>(0);
    std::unique_ptr<CatalogStore> _store;
    QString _storageDir;
};
