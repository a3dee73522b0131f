#pragma once

#include "models/Catalog.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class Connectivity;

// The one way catalogs are read and changed. Every change is written ahead: it
// goes to the local cache and to the queue of pending operations first, and
// only then is the queue sent, in order. A change that gets no answer from the
// server (no link, a refused connection, a time-out, 429 or 5xx) stays queued
// exactly like one made offline, and the queue is sent again when the link
// returns or when a health probe, repeated with a growing pause while anything
// waits, finds the server answering. A change the server refuses with an
// answer (4xx) leaves the queue and its failure reaches the caller.
class SyncService : public QObject {
    Q_OBJECT
public:
    // Whether the server can be reached, as far as the last attempt knows.
    enum class Reach { online, noLink, serverSilent };

    static SyncService& instance();
    static void resetForTests();
    ~SyncService() override;

    QCoro::Task<bool> hasConnection();
    QCoro::Task<QList<Catalog>> getCatalogs(bool isAdmin, QString userId);
    QCoro::Task<void> syncCatalogsFromServer(bool isAdmin);
    // The changes below give true once the change is safe: sent to the server,
    // or kept in the cache and the queue to be sent later (`pendingCount()` then
    // says so). A refusal by the server is thrown (the caller shows it and keeps
    // the user's input); so is a failure to write the cache or the queue.
    QCoro::Task<bool> createCatalog(QStringList columns, QString description, QString name, QString userId);
    QCoro::Task<bool> updateCatalog(Catalog catalog);
    // Creates a catalog that already has rows (an import) and gives it back as
    // stored. Online the backend creates it and then receives its rows; when
    // the rows are refused the new catalog is deleted again, so a failed
    // import leaves nothing behind, and the failure is rethrown. Without an
    // answer it goes to the cache and is queued as a creation and an update.
    QCoro::Task<Catalog> createCatalogWithRows(Catalog draft);
    QCoro::Task<bool> deleteCatalog(QString catalogId);
    // Sends the queue in order. A replay asked for while one runs is not run
    // twice; changes queued meanwhile are sent by the running one.
    QCoro::Task<void> syncPendingOperations();
    // Replays one queue record; gives the backend's id of a replayed "create".
    QCoro::Task<std::optional<QString>> _processSyncOperation(json::Object record);
    // Drops every queued change (signing out after the user agreed to lose them).
    QCoro::Task<void> discardPendingOperations();

    bool isSyncing() const { return _isSyncing; }
    Reach reach() const { return _reach; }
    // Changes waiting in the queue, as last counted.
    int pendingCount() const { return _pendingCount; }
    // Counts the queue again (at start, after another process changed it).
    QCoro::Task<void> refreshPendingCount();
    // A probe now, then a replay when it answers ("Reintentar ahora").
    void retryNow();

    // A failure after which the change stays queued: no answer at all, 429 or 5xx.
    static bool isNoAnswer(const std::exception_ptr& failure);
    // A 401 that the shared token renewal could not mend: the session is over,
    // and the change waits for the next sign-in.
    static bool isSessionRefusal(const std::exception_ptr& failure);

    // How long a connectivity decision may take.
    static constexpr int kConnectivityTimeoutMs = 2000;
    // Pauses between health probes while the server is silent: doubling from
    // the first to the last. Tests shorten them.
    static int firstProbeDelayMs;
    static int lastProbeDelayMs;
    static constexpr int kProbeTimeoutMs = 5000;

signals:
    // `reach()` or `pendingCount()` changed.
    void statusChanged();
    // A replay ended having sent something, or the server answers again after
    // a silence: lists read again.
    void replayed();
    // A catalog created here got the backend's id (open screens adopt it).
    void catalogIdChanged(const QString& localId, const QString& backendId);

private:
    SyncService();
    enum class Delivery { sent, kept };
    struct Submitted {
        Delivery delivery = Delivery::kept;
        std::optional<QString> backendId;
    };
    struct Waiter {
        std::shared_ptr<QPromise<Submitted>> promise;
    };
    // Queues a record and sends the queue; waits for this record's fate.
    QCoro::Task<Submitted> _submit(QString operation, json::Object payload);
    void _settle(const QString& opId, std::exception_ptr failure, Submitted result);
    void _settleAllKept();
    // After records were queued without a replay: counts them and waits for
    // the server (`failure`: the one that got no answer, if any).
    QCoro::Task<void> _keptAfter(std::exception_ptr failure);
    void _setReach(Reach reach);
    void _setPendingCount(int count);
    void _scheduleProbe();
    QCoro::Task<void> _probe();
    void _onLinkChanged(bool usable);
    QCoro::Task<bool> _hasLink();

    std::shared_ptr<Connectivity> _connectivity;
    int _subscription = 0;
    bool _isSyncing = false;
    bool _replayAgain = false;
    bool _probing = false;
    bool _waitForSession = false; // the last replay met an ended session
    Reach _reach = Reach::online;
    int _pendingCount = 0;
    int _probeDelayMs = 0;
    QTimer _probeTimer;
    QHash<QString, Waiter> _waiters; // op id -> the caller waiting for it
    QHash<QString, QString> _idMap;  // local id -> backend id, for the whole run
};
