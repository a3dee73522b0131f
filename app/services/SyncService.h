#pragma once

#include "models/Catalog.h"
#include "models/CatalogSummary.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class ChangeStream;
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
    // The same list as getCatalogs (brought up to the server first when it
    // answers), as the catalogs screen shows it: each catalog's fields, row
    // count and first picture, read from the cache without its rows.
    QCoro::Task<QList<CatalogSummary>> getCatalogSummaries(bool isAdmin, QString userId);
    // Brings the cache up to the server: the changes since the stored
    // cursor of `userId`, or the whole list when there is none yet.
    QCoro::Task<void> syncCatalogsFromServer(bool isAdmin, QString userId = {});
    // The changes below give true once the change is safe: sent to the server,
    // or kept in the cache and the queue to be sent later (`pendingCount()` then
    // says so). A refusal by the server is thrown (the caller shows it and keeps
    // the user's input); so is a failure to write the cache or the queue.
    QCoro::Task<bool> createCatalog(QStringList columns, QString description, QString name, QString userId);
    QCoro::Task<bool> updateCatalog(Catalog catalog);
    // The catalog's own fields (name, description, columns, picture) were
    // edited, starting from `before`: written to the cache and queued without
    // any row, so that rows changed elsewhere meanwhile are never sent back
    // over them; on the server only the fields this edit changed are changed.
    QCoro::Task<bool> updateCatalogFields(Catalog before, Catalog after);
    // Saves a change of some rows (or columns) of `catalog`: the catalog goes
    // to the cache as it is now, and only `ops` (upserts, deletes, column
    // additions, see RowSync.h) to the queue and the server. Each op carries
    // its base revision and an op id, so a replay after a lost answer changes
    // nothing twice; how the server settled them comes through rowsSettled.
    QCoro::Task<bool> saveRowChanges(Catalog catalog, QList<json::Object> ops);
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

    // One row change as the server settled it.
    struct RowSettled {
        QString rowId;
        QString status;                   // "applied", "merged", "conflict" or "notFound"
        std::optional<json::Object> sent; // an upsert's row as written here (before any rebase)
        std::optional<CatalogRow> stored; // the row as the server holds it now; none: deleted
        bool keptAgainstDelete = false;   // a delete refused: changed elsewhere, the row stays
    };

    // One stored state of a row, from the server's history.
    struct RowVersion {
        qint64 revision = 0;
        DateTime updatedAt;
        QString author; // the name of who made it; empty when unknown
        bool deleted = false;
        CatalogRow row;
    };
    // The row's versions on the server, newest first (needs the server).
    QCoro::Task<QList<RowVersion>> rowHistory(QString catalogId, QString rowId);

    // Folds the server's answers into a copy of the catalog (the cache's, a
    // list's): each answered row takes the server's state, keeping what
    // changed in it since it was sent; a row whose delete was refused comes back.
    static void settleRows(Catalog& catalog, const QList<RowSettled>& settled,
                           std::optional<qint64> revision);

    // Row conflicts not yet settled by the user, per row id (conflicts.json).
    QCoro::Task<QHash<QString, json::Array>> conflictsOf(QString catalogId);
    // Keeps conflicts found for rows of the catalog (a field reported again
    // replaces its older report) and tells the open screens.
    QCoro::Task<void> recordConflicts(QString catalogId, QHash<QString, json::Array> conflicts);
    // The user settled the row's conflicts (by saving a version of it).
    QCoro::Task<void> clearConflicts(QString catalogId, QString rowId);
    // Row ops the server takes in one request.
    static constexpr int kRowOpsPerRequest = 1000;

    bool isSyncing() const { return _isSyncing; }
    Reach reach() const { return _reach; }
    // Changes waiting in the queue, as last counted.
    int pendingCount() const { return _pendingCount; }
    // A record of more row ops than one request takes (an import) on its way:
    // the ops sent so far and in all; 0 and 0 otherwise.
    int rowsSent() const { return _rowsSent; }
    int rowsToSend() const { return _rowsToSend; }
    // Whether the large record on its way is of this catalog and adds or
    // changes this row.
    bool rowsUploadIncludes(const QString& catalogId, const QString& rowId) const;
    // Stops that record after the request under way: the ops not sent yet
    // are dropped from the queue, never sent. The caller removes their rows
    // here (an import undone), so that the cache keeps what the server has.
    void cancelRowsUpload(const QString& catalogId);
    // Counts the queue again (at start, after another process changed it).
    QCoro::Task<void> refreshPendingCount();
    // A probe now, then a replay when it answers ("Reintentar ahora").
    void retryNow();
    // Follows the server's changes while signed in: the live signal, or the
    // feed every kPollMs while the signal is not connected; each change is
    // read from the feed into the cache and the open screens.
    void startLive(QString userId, bool isAdmin);
    void stopLive();
    bool isLiveConnected() const;
    static int kPollMs;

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
    // The server answered row changes of the catalog (already in the cache);
    // open screens fold them into their rows with rowsync::settle.
    void rowsSettled(const QString& catalogId, const QList<SyncService::RowSettled>& settled,
                     std::optional<qint64> catalogRevision);
    // Conflicts of the catalog's rows were found or settled.
    void conflictsChanged(const QString& catalogId);
    // A catalog's own fields (name, description, columns…) came from the
    // changes feed; `catalog` has no rows.
    void catalogPulled(const Catalog& catalog);
    // Changes made elsewhere were read into the cache (`changes`: catalogs and rows).
    void pulled(int changes);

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
    // `opId`: the record's op id when the caller chose it (empty: a new one).
    QCoro::Task<Submitted> _submit(QString operation, json::Object payload, QString opId = {});
    // The same for a change of a catalog; a 404 also takes it out of the cache.
    QCoro::Task<void> _submitChange(QString operation, json::Object payload, QString catalogId,
                                    QString opId = {});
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
    // The catalogs as the server has them now, read into the cache: the
    // changes since the stored cursor, or the whole list (first load,
    // another user, a history that no longer reaches the cursor). nullopt
    // when a change was queued meanwhile (the cache is left to it). The whole
    // list comes back as read; after the feed's changes only the cache has
    // them (reading every row back would cost what the feed spared).
    struct Refreshed {
        std::optional<QList<Catalog>> whole;
    };
    QCoro::Task<std::optional<Refreshed>> _refreshFromServer(bool isAdmin, QString userId);
    // What a list load does first: the queue sent, then the server's changes
    // read into the cache (the whole list when that is what was read).
    QCoro::Task<std::optional<QList<Catalog>>> _refreshForList(bool isAdmin, QString userId);
    struct Pulled {
        qint64 cursor = 0;
        json::Array catalogs, rows, deletedCatalogs;
    };
    // Reads the feed from `cursor` to its end; nullopt on 410.
    QCoro::Task<std::optional<Pulled>> _pull(qint64 cursor);
    // After a whole catalog was stored: its rows take the revisions the
    // server gave them (the base of their next change), here and on screen.
    QCoro::Task<void> _settleWhole(Catalog sent, Catalog stored);
    // Sends a queued record of row ops, in requests of kRowOpsPerRequest.
    QCoro::Task<void> _replayRows(json::Object payload);
    // A queued change of a catalog's fields, onto the catalog as the server
    // holds it now (its rows untouched), written only while it is still so.
    QCoro::Task<void> _replayFields(json::Object payload);
    // A queued whole catalog (an earlier version's save, or rows the server
    // cannot key by): sent as the row ops that it implies against the rows
    // the server holds now, so nothing changed elsewhere is overwritten.
    QCoro::Task<void> _replayWhole(json::Object record);
    // A queued row op moved onto what the server answered for earlier ops of
    // the same row in this run.
    struct Rebased {
        json::Object op;
        bool skip = false;     // a delete of a row the server never had
        json::Array conflicts; // fields changed here and there since the earlier op
    };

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
    // What the server answered for the last sent op of a row, for the whole
    // run (key: catalog id, newline, row id). Later queued ops of the row were
    // written on top of `sent` and are moved onto `stored` before they go.
    struct RowAck {
        json::Object sent;   // the op's row as written here; empty for a delete
        json::Object stored; // the row as the server holds it; empty when deleted
        qint64 revision = 0;
        bool applied = false; // stored as sent, nothing of anyone else's merged in
    };
    QHash<QString, RowAck> _rowAcks;
    int _rowSavesUnderWay = 0; // saveRowChanges calls not finished
    int _rowsSent = 0;
    int _rowsToSend = 0;
    QString _uploadCatalogId;
    const json::Array* _uploadOps = nullptr; // that record's ops, while it is sent
    // Catalogs whose large record was cancelled: kept until the record is
    // over, so that a replay after a lost answer does not send the rest.
    QSet<QString> _cancelledUploads;
    void _setRowsProgress(int sent, int total);
    QCoro::Task<void> _livePull();
    void _pullSoon();
    ChangeStream* _stream = nullptr;
    QTimer _poll;
    QString _liveUser;
    bool _liveAdmin = false;
    bool _livePulling = false;
    bool _livePullAgain = false;
    qint64 _knownCursor = -1; // the cursor the cache was last brought to
    static Rebased _rebased(const QHash<QString, RowAck>& acks, const QString& catalogId, json::Object op);
    static json::Object _rebasedRecord(const QHash<QString, RowAck>& acks, const json::Object& record);
};
