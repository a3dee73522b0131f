#pragma once

#include "models/Catalog.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class Connectivity;

// The one way the catalog list reads and changes catalogs. Online, changes go
// to the backend and the local cache follows; offline, they change the cache
// and are queued, and the queue is replayed in order when the link returns.
class SyncService {
public:
    static SyncService& instance();
    static void resetForTests();

    QCoro::Task<bool> hasConnection();
    QCoro::Task<QList<Catalog>> getCatalogs(bool isAdmin, QString userId);
    QCoro::Task<void> syncCatalogsFromServer(bool isAdmin);
    QCoro::Task<bool> createCatalog(QStringList columns, QString description, QString name, QString userId);
    QCoro::Task<bool> updateCatalog(Catalog catalog);
    // Creates a catalog that already has rows (an import) and gives it back as
    // stored. Online the backend creates it and then receives its rows; when
    // the rows cannot be stored the new catalog is deleted again, so a failed
    // import leaves nothing behind, and the failure is rethrown. Offline it goes
    // to the cache and is queued as a creation followed by an update.
    QCoro::Task<Catalog> createCatalogWithRows(Catalog draft);
    QCoro::Task<bool> deleteCatalog(QString catalogId);
    QCoro::Task<void> syncPendingOperations();
    // Replays one queue record; gives the backend's id of a replayed "create".
    QCoro::Task<std::optional<QString>> _processSyncOperation(json::Object record);

    bool isSyncing() const { return _isSyncing; }
    // How long a connectivity decision may take.
    static constexpr int kConnectivityTimeoutMs = 2000;

private:
    SyncService();
    std::shared_ptr<Connectivity> _connectivity;
    bool _isSyncing = false;
};
