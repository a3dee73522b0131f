#pragma once

#include "models/Catalog.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

// The local cache of the catalog list ("catalogs.json") and the queue of
// catalog operations made offline ("sync_queue.json"), in a per-user data folder.
//
// File work runs on one background thread, in the order the calls were made, so
// overlapping read-modify-write cycles (two queue additions started together)
// both land, in order. Each file is replaced atomically: a crash or a full disk
// during a write leaves the previous content.
class LocalStorageService {
public:
    static LocalStorageService& instance();
    // Drops the single instance (waiting for its pending file work); for tests.
    static void resetForTests();

    QCoro::Task<void> saveCatalogsLocally(QList<Catalog> catalogs);
    QCoro::Task<QList<Catalog>> loadCatalogsLocally();
    // Whether the cache file is there (a pull has something to apply to).
    QCoro::Task<bool> hasCatalogsFile();
    // Reads the cache, applies `change` and writes the result, as one step.
    QCoro::Task<void> updateCatalogsLocally(std::function<QList<Catalog>(QList<Catalog>)> change);

    // Appends a record {"operation", "data", "timestamp"[, "opId"]}; throws
    // when it cannot be stored (a damaged queue is never written over).
    QCoro::Task<void> addToSyncQueue(QString operation, json::Object data, QString opId = {});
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

    QThreadPool _pool;
    QString _storageDir;
};
