/*
 * Keeps the cached catalogs and the server in step through a queue of changes on disk. An edit
 * goes into the cache first, then becomes a queue record, and syncPendingOperations sends the
 * records in order and hands each waiting caller its outcome. Reading goes the other way:
 * _refreshFromServer takes the changes feed from the saved cursor, or the whole list, and holds
 * back while local changes are pending. The reach state (online, serverSilent, noLink) decides
 * whether to send, probe or wait. Coroutines check a QPointer after suspending, because the
 * service may be destroyed meanwhile.
 */
#include "SyncService.h"

#include "ChangeStream.h"
#include "Connectivity.h"
#include "LocalStorageService.h"
#include "PluginRegistry.h"
#include "RowSync.h"
#include "api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <utility>

namespace {

// The pointer is created on first use and can be emptied again, which a plain static SyncService
// would not allow. After a reset the next instance() call builds a new service with an empty id
// map, no row answers and no waiting callers.
std::unique_ptr<SyncService>& holder() {
    static std::unique_ptr<SyncService> p;
    return p;
}

LocalStorageService& storage() {
    return LocalStorageService::instance();
}
MongoService& mongo() {
    return MongoService::instance();
}

// Payload of the "create" and "update" records. The key "catalog" is what _processSyncOperation
// and _replayWhole look up, and syncPendingOperations reads the temporary id from its "_id", so
// the shape has to stay the same in all of these places. Records already queued on disk have it
// too.
json::Object catalogPayload(const Catalog& c) {
    json::Object payload;
    payload.append(QStringLiteral("catalog"), c.toJson());
    return payload;
}

} // namespace

namespace {
// Key of a row in _rowAcks, as row ids are told apart only within their catalog. The line break
// keeps pairs distinct that would run together without it: "1" with "23" and "12" with "3" would
// both give "123".
QString rowKey(const QString& catalogId, const QString& rowId) {
    return catalogId + u'\n' + rowId;
}

// The row an op is about ("upsert": its row's "_id"; others: "rowId").
QString rowIdOf(const json::Object& op) {
    if (op.value(u"op").stringRef() == QLatin1String("upsert"))
        return op.value(u"row").toObject().value(u"_id").textForm();
    return op.value(u"rowId").textForm();
}

QStringList rowIdsOf(const QList<SyncService::RowSettled>& settled) {
    QStringList ids;
    ids.reserve(settled.size());
    for (const SyncService::RowSettled& s : settled)
        ids.append(s.rowId);
    return ids;
}

// Folds the server's answers into the cached catalog: each row answered takes
// the server's state, keeping what changed here since it was sent. Only the
// answered rows are read and written.
QCoro::Task<void> settleInCache(QString catalogId, QList<SyncService::RowSettled> settled,
                                std::optional<qint64> revision) {
    // The callback owns copies of the answers and the revision and calls the static settleRows, so
    // it needs neither the service nor this coroutine's variables when the storage runs it. The
    // ids tell the storage which rows to load for it.
    const QStringList ids = rowIdsOf(settled);
    std::function<void(Catalog&)> change = [settled, revision](Catalog& c) {
        SyncService::settleRows(c, settled, revision);
    };
    co_await storage().updateCatalogRowsLocally(catalogId, ids, std::move(change));
}
} // namespace

// Wait before the first probe, and the value _setReach and retryNow go back to. The constructor
// copies it into _probeDelayMs, so a value changed after the service exists counts only from the
// next such reset.
int SyncService::firstProbeDelayMs = 2000;
// Pace of the fallback timer. startLive reads it at each call, so a new value takes hold with the
// next startLive.
int SyncService::kPollMs = 30000;
// Upper limit for the doubling in _scheduleProbe. Once it is reached, probes go on at this pace
// until the server answers or the link goes.
int SyncService::lastProbeDelayMs = 60000;

SyncService& SyncService::instance() {
    auto& p = holder();
    if (!p) p.reset(new SyncService());
    return *p;
}

// Runs the destructor, so callers still waiting in _submit get the "kept" result. Coroutines still
// suspended find their QPointer null when they resume.
void SyncService::resetForTests() {
    holder().reset();
}

// Connects what can wake the service: the live change stream, the poll timer, the probe timer and
// the link monitor. The monitor may be missing, and then the service learns about the link only
// through hasConnection, which assumes one. Reading the queue is put off to the event loop, so the
// constructor itself waits for nothing.
SyncService::SyncService()
    : _connectivity(PluginRegistry::instance().get<Connectivity>())
    , _probeDelayMs(firstProbeDelayMs) {
    // Each probe is armed on its own by _scheduleProbe with a longer wait than the one before. A
    // repeating timer would go on firing at a fixed pace, even after the server had answered.
    _probeTimer.setSingleShot(true);
    _stream = new ChangeStream(this);
    connect(_stream, &ChangeStream::cursorChanged, this, [this](qint64 cursor) {
        // Changes up to _knownCursor are already in the cache. With 41 known, a signal for 41 is
        // ignored and one for 42 starts a pull. After a change of user _knownCursor is -1, so the
        // first signal counts.
        if (cursor > _knownCursor) _pullSoon();
    });
    // While the live signal is down, the feed is asked now and then instead;
    // on reconnecting, what was missed meanwhile is read at once.
    connect(_stream, &ChangeStream::connectedChanged, this, [this](bool connected) {
        if (connected) _pullSoon();
    });
    connect(&_poll, &QTimer::timeout, this, [this] {
        // Two separate fallbacks on one tick: a stream that is down is replaced by a pull, and a
        // stream that has stopped running is started again while a user is live. While the stream
        // is connected, the tick asks the server for nothing.
        if (!_stream->isConnected()) _pullSoon();
        if (!_stream->isRunning() && !_liveUser.isEmpty()) _stream->start();
    });
    connect(&_probeTimer, &QTimer::timeout, this,
            [this] { startDetached(_probe(), QStringLiteral("sondeo del servidor")); });
    if (_connectivity) {
        // A monitor that refuses the subscription must not keep the service from starting: it is
        // logged, and _hasLink still asks for the state before work that needs it. The callback
        // holds a QPointer because a notice may arrive when the service is gone.
        try {
            QPointer<SyncService> self(this);
            _subscription = _connectivity->subscribe(
                [self](const QList<LinkKind>& kinds) {
                    if (self) self->_onLinkChanged(hasUsableLink(kinds));
                },
                [](const QString& error) {
                    Log::line(QStringLiteral("⚠️ Error en stream de conectividad: %1").arg(error));
                });
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ Sin aviso de cambios de conexión: %1").arg(errorText(e)));
        }
    }
    // A queue left by an earlier run counts from the start, and goes out by
    // itself once the server answers.
    QTimer::singleShot(0, this, [this] {
        QPointer<SyncService> self(this);
        // The guard is passed as a parameter and not captured. A coroutine copies its parameters
        // into its own frame, while captures live in the lambda object, which is a temporary here
        // and is gone once this statement ends, long before the count has been read.
        startDetached(
            [](QPointer<SyncService> sync) -> QCoro::Task<void> {
                if (!sync) co_return;
                co_await sync->refreshPendingCount();
                if (sync && sync->_pendingCount > 0) sync->_scheduleProbe();
            }(self),
            QStringLiteral("recuento de cambios pendientes"));
    });
}

SyncService::~SyncService() {
    if (_connectivity && _subscription > 0) _connectivity->unsubscribe(_subscription);
    // Without this, coroutines waiting in _submit would stay suspended for good. They resume with
    // a default result, and the code after that wait touches no member, so it can run after the
    // service is gone.
    _settleAllKept();
}

// Tells "try again later" from "the server decided". A time-out or a refused connection has no
// response and counts as no answer, and so do 503 and 429; 404 and 412 are decisions, and a
// cancelled request is not counted as silence. Errors of other types give false, so a malformed
// record ends with its failure instead of holding up the queue.
bool SyncService::isNoAnswer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        if (!e.response) return e.kind != HttpClientError::Kind::cancel;
        return e.response->status >= 500 || e.response->status == 429;
    } catch (...) {
        return false;
    }
}

// A 401 is an answer, yet it says nothing about the change itself. The replay therefore keeps the
// record, as it does for silence, but waits for a session instead of probing.
bool SyncService::isSessionRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        return e.status() == 401;
    } catch (...) {
        return false;
    }
}

// The one place where the reach changes, so its side effects stay together: getting online starts
// the probe delays afresh, and losing the link stops a waiting probe that could only fail. Setting
// the same state again does nothing, so a repeated serverSilent neither resets the delay nor emits
// statusChanged.
void SyncService::_setReach(Reach reach) {
    if (_reach == reach) return;
    _reach = reach;
    if (reach == Reach::online) _probeDelayMs = firstProbeDelayMs;
    if (reach == Reach::noLink) _probeTimer.stop();
    emit statusChanged();
}

void SyncService::_setPendingCount(int count) {
    if (_pendingCount == count) return;
    _pendingCount = count;
    emit statusChanged();
}

// Takes the count from the queue itself. _submit only adds one to the number in memory, so this is
// what corrects it after a replay, after records added directly to the queue, and at the start for
// records of an earlier run.
QCoro::Task<void> SyncService::refreshPendingCount() {
    QPointer<SyncService> self(this);
    const QList<json::Object> queue = co_await storage().getSyncQueue();
    if (!self) co_return;
    _setPendingCount(int(queue.size()));
}

void SyncService::_scheduleProbe() {
    // No probe without a link (_onLinkChanged resumes the work), while the changes wait for a
    // sign-in, or when one is already running or armed. The last two make repeated calls harmless:
    // the first wait stands and is not pushed back.
    if (_reach == Reach::noLink || _waitForSession || _probing || _probeTimer.isActive()) return;
    // A probe has a purpose only if something waits to be sent or the server was last seen silent.
    // With an empty queue and the server answering, the chain of probes ends here.
    if (_pendingCount == 0 && _reach != Reach::serverSilent) return;
    _probeTimer.start(_probeDelayMs);
    // The delay is used first and doubled for next time. From 2000 ms the waits are 2, 4, 8, 16
    // and 32 seconds; the next doubling gives 64000, which the limit cuts to 60000, and there it
    // stays.
    _probeDelayMs = std::min(_probeDelayMs * 2, lastProbeDelayMs);
}

// Asks the health address and, on an answer, starts the replay. Only silence in the sense of
// isNoAnswer counts as failure: a refusal such as 404 still proves that the server is there.
// _probing prevents two checks at once and is cleared as soon as the answer is in, because
// _scheduleProbe returns early while it is set.
QCoro::Task<void> SyncService::_probe() {
    QPointer<SyncService> self(this);
    if (_reach == Reach::noLink || _probing) co_return;
    _probing = true;
    const Outcome<void> answer = co_await attempt(ApiBackend::instance().checkHealth(kProbeTimeoutMs));
    if (!self) co_return;
    _probing = false;
    if (!answer.ok() && isNoAnswer(answer.failure())) {
        // The link may have gone while the check was waiting. noLink is the stronger statement and
        // stays, since otherwise _scheduleProbe would arm a timer with no network to use.
        if (_reach != Reach::noLink) _setReach(Reach::serverSilent);
        _scheduleProbe();
        co_return;
    }
    Log::line(QStringLiteral("✅ El servidor responde de nuevo"));
    _setReach(Reach::online);
    if (_pendingCount > 0 && !_waitForSession)
        co_await syncPendingOperations();
    else if (self)
        emit replayed(); // nothing to send: lists read from the server again
}

// Starts at once and puts the delay back to its first value. Queued changes are sent directly, the
// sending being the test of the server, and _waitForSession is not looked at, so a retry also
// sends records held back by an ended session. The first record that succeeds clears that flag.
void SyncService::retryNow() {
    _probeTimer.stop();
    _probeDelayMs = firstProbeDelayMs;
    if (_pendingCount > 0)
        startDetached(syncPendingOperations(), QStringLiteral("envío de cambios pendientes"));
    else
        startDetached(_probe(), QStringLiteral("sondeo del servidor"));
}

// Only the step from no link to a link starts anything. A change between two networks while online
// or serverSilent is ignored here, and in the silent case the armed probe goes on. Online is
// assumed at first; a replay that gets no answer sets serverSilent again.
void SyncService::_onLinkChanged(bool usable) {
    if (!usable) {
        _setReach(Reach::noLink);
        return;
    }
    if (_reach != Reach::noLink) return;
    // Back on a network: whether the server answers is found out by sending.
    Log::line(QStringLiteral("📶 Red disponible de nuevo"));
    _setReach(Reach::online);
    if (_pendingCount > 0)
        startDetached(syncPendingOperations(), QStringLiteral("envío de cambios pendientes"));
}

void SyncService::startLive(QString userId, bool isAdmin) {
    if (userId.isEmpty()) return;
    // A cursor seen for another user says nothing about this one's feed, so it is forgotten.
    // Calling again for the same user keeps it and only refreshes the admin flag, the timer and
    // the stream.
    if (_liveUser != userId) _knownCursor = -1;
    _liveUser = userId;
    _liveAdmin = isAdmin;
    _poll.start(kPollMs);
    _stream->start();
}

void SyncService::stopLive() {
    // _pullSoon returns on an empty user, so signals that still arrive from the stream or the
    // timer start no pull. A read already on its way keeps its own copy of the user id and is not
    // interrupted.
    _liveUser.clear();
    _poll.stop();
    _stream->stop();
}

bool SyncService::isLiveConnected() const {
    return _stream->isConnected();
}

// Merges bursts of signals. While a pull runs, further ones only set a flag, so ten signals during
// one pull lead to one more pull and not to ten.
void SyncService::_pullSoon() {
    if (_liveUser.isEmpty()) return;
    if (_livePulling) {
        _livePullAgain = true;
        return;
    }
    startDetached(_livePull(), QStringLiteral("cambios de otros dispositivos"));
}

// Runs one pull at a time and repeats it while signals came in during the last one. It ends early
// when local changes are pending, a replay runs or the server is not reachable, and also after a
// failed read, which is logged; a later signal or poll tick then starts a new one.
QCoro::Task<void> SyncService::_livePull() {
    QPointer<SyncService> self(this);
    _livePulling = true;
    do {
        // Cleared before the read, not after it. A signal that comes while the read is suspended
        // sets the flag again and the loop goes round once more; clearing it afterwards would lose
        // that signal.
        _livePullAgain = false;
        // Changes of this computer go first; their replay reads the lists again.
        if (_pendingCount > 0 || _isSyncing || _reach != Reach::online) break;
        // Copies for this round, because startLive and stopLive may change the members while the
        // read is suspended.
        const QString userId = _liveUser;
        const bool admin = _liveAdmin;
        const Outcome<std::optional<Refreshed>> done = co_await attempt(_refreshFromServer(admin, userId));
        if (!self) co_return;
        if (!done.ok()) {
            Log::line(QStringLiteral("⚠️ No se pudieron leer los cambios del servidor: %1")
                          .arg(errorText(done.failure())));
            break;
        }
    } while (_livePullAgain);
    _livePulling = false;
}

// Answers false only when the monitor itself reports that no usable link exists. A missing
// monitor, a time-out or an error gives true: the state is unknown then, and the request that
// follows finds out. Treating unknown as offline would stop syncing for good on a system without a
// working monitor.
QCoro::Task<bool> SyncService::hasConnection() {
    try {
        if (!_connectivity) throw AppError(QStringLiteral("no hay monitor de conectividad"));
        std::optional<QList<LinkKind>> kinds =
            co_await awaitWithTimeout(_connectivity->checkConnectivity(), kConnectivityTimeoutMs);
        if (!kinds) {
            Log::line(QStringLiteral("⚠️ Timeout verificando conexión (normal en Docker sin DBus)"));
            throw AppError(QStringLiteral("Timeout verificando conectividad"));
        }
        co_return hasUsableLink(*kinds);
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ Error verificando conexión (puede ser normal en Docker): %1")
                      .arg(errorText(e)));
        Log::line(QStringLiteral("   Asumiendo que hay conexión y continuando..."));
    }
    co_return true;
}

// hasConnection with its answer entered into the reach. A link changes noLink to online but leaves
// serverSilent alone, since having a network does not mean the server answers.
QCoro::Task<bool> SyncService::_hasLink() {
    QPointer<SyncService> self(this);
    const bool link = co_await hasConnection();
    if (!self) co_return link;
    if (!link)
        _setReach(Reach::noLink);
    else if (_reach == Reach::noLink)
        _setReach(Reach::online);
    co_return link;
}

// Brings the cache up to date before a list is shown. It returns a list only when the whole one
// was just read; nullopt tells the caller to read the cache, which is also the normal result after
// a feed pull, as the pulled changes were written there. A failed read is logged and not thrown,
// so the lists still open offline.
QCoro::Task<std::optional<QList<Catalog>>> SyncService::_refreshForList(bool isAdmin, QString userId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return std::nullopt;
    if (link && _pendingCount > 0 && _reach == Reach::online) {
        // Changes made here go out before the server's list replaces the cache.
        co_await syncPendingOperations();
        if (!self) co_return std::nullopt;
    }
    // Asked even when the server was silent a moment ago: a list load is also
    // how a user tries again.
    if (link && _pendingCount == 0) {
        std::exception_ptr failure;
        try {
            std::optional<Refreshed> refreshed = co_await _refreshFromServer(isAdmin, userId);
            if (!self) co_return std::nullopt;
            _setReach(Reach::online);
            // A change queued while the list was on its way is in the cache only.
            if (refreshed && refreshed->whole) co_return std::move(refreshed->whole);
            co_return std::nullopt;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return std::nullopt;
        if (failure) {
            Log::line(QStringLiteral("⚠️ Error obteniendo desde servidor, usando datos locales: %1")
                          .arg(errorText(failure)));
            // A refusal such as 403 also ends with the cached list, but it leaves the reach as it
            // is: the server did answer, so there is nothing to probe for.
            if (isNoAnswer(failure)) {
                _setReach(Reach::serverSilent);
                _scheduleProbe();
            }
        }
    } else if (!link) {
        Log::line(QStringLiteral("📴 Sin conexión, usando datos locales"));
    } else {
        Log::line(QStringLiteral("📴 Cambios pendientes o servidor sin respuesta, usando datos locales"));
    }
    co_return std::nullopt;
}

// Uses the list just read when there is one, which saves loading the cache again. For a user who
// is not an admin the result is filtered by owner, since the cache can also hold catalogs of
// others.
QCoro::Task<QList<Catalog>> SyncService::getCatalogs(bool isAdmin, QString userId) {
    QPointer<SyncService> self(this);
    std::optional<QList<Catalog>> whole = co_await _refreshForList(isAdmin, userId);
    if (!self) co_return {};
    QList<Catalog> all;
    if (whole)
        all = std::move(*whole);
    else
        all = co_await storage().loadCatalogsLocally();
    if (isAdmin) co_return all;
    QList<Catalog> own;
    for (const Catalog& c : all)
        if (c.userId == userId) own << c;
    co_return own;
}

QCoro::Task<QList<CatalogSummary>> SyncService::getCatalogSummaries(bool isAdmin, QString userId) {
    QPointer<SyncService> self(this);
    // A whole list read from the server is in the cache by now.
    co_await _refreshForList(isAdmin, userId);
    if (!self) co_return {};
    // The summaries come from the cache in either case, so the refresh above is awaited only for
    // its effect on the cache and its return value is not needed.
    const QList<CatalogSummary> all = co_await storage().loadCatalogSummaries();
    if (isAdmin) co_return all;
    QList<CatalogSummary> own;
    for (const CatalogSummary& c : all)
        if (c.catalog.userId == userId) own << c;
    co_return own;
}

// Refreshes the cache on request. Unlike _refreshForList it does not send pending changes first,
// it stands back while there are some. A failure of the read is logged and not thrown, so a caller
// cannot tell it from success by an exception.
QCoro::Task<void> SyncService::syncCatalogsFromServer(bool isAdmin, QString userId) {
    QPointer<SyncService> self(this);
    if (!co_await _hasLink()) {
        Log::line(QStringLiteral("⚠️ Sin conexión, usando datos locales"));
        co_return;
    }
    if (!self) co_return;
    if (_pendingCount > 0) {
        // The server's list would hide changes still waiting to be sent.
        Log::line(QStringLiteral("⚠️ Hay cambios pendientes de enviar, usando datos locales"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        Log::line(QStringLiteral("🔄 Sincronizando catálogos desde servidor..."));
        const std::optional<Refreshed> remote = co_await _refreshFromServer(isAdmin, userId);
        if (!self) co_return;
        _setReach(Reach::online);
        if (remote && remote->whole)
            Log::line(QStringLiteral("✅ %1 catálogos sincronizados").arg(remote->whole->size()));
        else if (remote)
            Log::line(QStringLiteral("✅ Catálogos al día con el servidor"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    Log::line(QStringLiteral("❌ Error sincronizando desde servidor: %1").arg(errorText(failure)));
    if (isNoAnswer(failure)) {
        _setReach(Reach::serverSilent);
        _scheduleProbe();
    }
}

// The way a change takes from the cache to the server: queue it, then either return at once with a
// default Submitted (kept for later) or wait for the replay to settle this op id. A refusal by the
// server comes out as the exception of the wait. The same op id marks the queue record and the
// waiter, which is how _settle finds the right caller.
QCoro::Task<SyncService::Submitted> SyncService::_submit(QString operation, json::Object payload,
                                                         QString opId) {
    QPointer<SyncService> self(this);
    if (opId.isEmpty()) opId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The record is in the queue before anything is sent. Whatever happens to the request, or to
    // the program during it, the change is still there for the next replay, and its op id lets the
    // server recognise a second sending.
    co_await storage().addToSyncQueue(operation, payload, opId);
    if (!self) co_return Submitted{};
    _setPendingCount(_pendingCount + 1);
    const bool link = co_await _hasLink();
    if (!self) co_return Submitted{};
    if (!link || _reach == Reach::serverSilent) {
        // Sent by the replay that follows the link's return or the probe's answer.
        _scheduleProbe();
        co_return Submitted{};
    }
    auto promise = std::make_shared<QPromise<Submitted>>();
    promise->start();
    QFuture<Submitted> future = promise->future();
    // Entered before the replay is started. A replay that settled this op id first would find no
    // waiter, and this caller would go on waiting for an answer already given.
    _waiters.insert(opId, Waiter{promise});
    // A running replay has already read its list of records, which may lack this one. The flag
    // makes it read the queue once more before it ends; starting a second replay would only be
    // turned away by _isSyncing.
    if (_isSyncing)
        _replayAgain = true;
    else
        startDetached(syncPendingOperations(), QStringLiteral("envío de cambios"));
    const Submitted result = co_await future;
    co_return result;
}

// Gives one caller its result. Records from an earlier run, or ones added without _submit, have no
// waiter and are passed over. The promise is copied out and the entry erased before finishing,
// because a resumed caller may submit again and change _waiters.
void SyncService::_settle(const QString& opId, std::exception_ptr failure, Submitted result) {
    if (opId.isEmpty()) return;
    const auto it = _waiters.find(opId);
    if (it == _waiters.end()) return;
    const std::shared_ptr<QPromise<Submitted>> promise = it->promise;
    _waiters.erase(it);
    if (failure)
        promise->setException(failure);
    else
        promise->addResult(result);
    promise->finish();
}

void SyncService::_settleAllKept() {
    // The map is emptied before the promises finish, so the loop runs over a copy of its own and a
    // new waiter added by a resumed caller is not settled with the old ones.
    const QHash<QString, Waiter> waiters = std::exchange(_waiters, {});
    for (const Waiter& w : waiters) {
        w.promise->addResult(Submitted{});
        w.promise->finish();
    }
}

// Shows the new catalog at once under a temporary id and queues its creation. True means sent or
// queued, not that the server has it. When the server refuses, the cached catalog is taken out
// again and the refusal is thrown.
QCoro::Task<bool> SyncService::createCatalog(QStringList columns, QString description, QString name,
                                             QString userId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, guardando localmente y agregando a cola"));
    Catalog local;
    // A temporary id: the clock in milliseconds as text, such as "1700000000000". When the
    // "create" record succeeds, syncPendingOperations maps it to the server's id, renames the
    // cached catalog and emits catalogIdChanged.
    local.id = QString::number(DateTime::now().millisecondsSinceEpoch());
    local.name = name;
    local.description = description;
    local.userId = userId;
    local.columns = columns;
    local.createdAt = DateTime::now();
    local.updatedAt = local.createdAt;
    co_await storage().putCatalogLocally(local);
    if (!self) co_return false;
    std::exception_ptr failure;
    try {
        const json::Object payload = catalogPayload(local);
        co_await _submit(QStringLiteral("create"), payload);
    } catch (...) {
        // The exception is only stored here because C++ does not allow co_await inside a catch
        // block, and the clean-up below has to await the storage. The same pattern returns in the
        // other methods that do asynchronous work after a failure.
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    // Refused, or never queued: the catalog exists nowhere but in the cache.
    Log::line(QStringLiteral("❌ Error creando catálogo: %1").arg(errorText(failure)));
    // The temporary id is still the right one to remove: the cached catalog is renamed only after
    // a creation that succeeded, and this one did not.
    co_await storage().removeCatalogLocally(local.id);
    std::rethrow_exception(failure);
}

// Creates a catalog together with its rows, as two requests: an empty creation, then the full
// content under the id the server gave. Without a link or an answer the same two steps go into the
// queue. A refusal is thrown, after an attempt to remove a catalog created halfway, so the caller
// gets either a usable catalog or an error.
QCoro::Task<Catalog> SyncService::createCatalogWithRows(Catalog draft) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) throw AppError(QStringLiteral("servicio cerrado"));
    // The same key for the direct creation and a queued one: a creation whose
    // answer was lost is not made twice.
    const QString createOpId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::exception_ptr failure;
    std::optional<Catalog> created;
    if (link && _reach != Reach::serverSilent) {
        try {
            const QStringList columns = draft.columns;
            const QString description = draft.description;
            const QString name = draft.name;
            created = co_await mongo().createCatalog(columns, description, name, createOpId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) throw AppError(QStringLiteral("servicio cerrado"));
        // A refusal ends the import before anything is stored. No answer falls through to the
        // local branch, where the creation is queued under the same op id in case the first
        // request did arrive.
        if (failure && !isNoAnswer(failure)) std::rethrow_exception(failure);
    }
    if (!created) {
        Log::line(failure ? QStringLiteral(
                                "⚠️ El servidor no responde, guardando localmente y agregando a cola")
                          : QStringLiteral("📴 Sin conexión, guardando localmente y agregando a cola"));
        Catalog local = draft;
        local.id = QString::number(DateTime::now().millisecondsSinceEpoch());
        local.createdAt = DateTime::now();
        local.updatedAt = local.createdAt;
        co_await storage().putCatalogLocally(local);
        const json::Object payload = catalogPayload(local);
        // The order of the two records matters. "create" carries only columns, description and
        // name to the server and yields the real id; the replay enters that id in _idMap before it
        // takes up the next record, so "update" then brings the rows to the right catalog.
        co_await storage().addToSyncQueue(QStringLiteral("create"), payload, createOpId);
        co_await storage().addToSyncQueue(QStringLiteral("update"), payload,
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (self) co_await _keptAfter(failure);
        co_return local;
    }
    created->rows = draft.rows;
    created->updatedAt = DateTime::now();
    failure = nullptr;
    std::optional<Catalog> answered;
    try {
        const Catalog withRows = *created;
        answered = co_await ApiBackend::instance().putCatalog(withRows);
    } catch (...) {
        failure = std::current_exception();
    }
    // As the server stored it: the rows carry the revisions their next changes start from.
    const Catalog stored = answered ? *answered : *created;
    if (failure && !isNoAnswer(failure)) {
        const QString id = stored.id;
        try {
            // The creation went through but the content was refused, so the empty catalog is
            // withdrawn. A failure of this removal is only logged, because the caller needs the
            // original refusal, which is thrown below.
            co_await mongo().deleteCatalog(id);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ No se pudo retirar el catálogo importado a medias: %1")
                          .arg(errorText(e)));
        }
        std::rethrow_exception(failure);
    }
    // The changes feed may have brought the new catalog in meanwhile: replaced, not doubled.
    co_await storage().putCatalogLocally(stored);
    if (failure) {
        // The catalog exists on the server; its rows wait in the queue.
        const json::Object payload = catalogPayload(stored);
        // No "create" record this time: the catalog exists and `stored` has its real id. Replayed
        // as an "update", it is compared with the server's state, so rows that arrived although
        // the answer was lost are not sent again.
        co_await storage().addToSyncQueue(QStringLiteral("update"), payload,
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (self) co_await _keptAfter(failure);
    }
    co_return stored;
}

// Follow-up for records put into the queue without _submit, which the running count does not know
// yet, hence the recount. A failure passed here is one without an answer, as refusals were thrown
// before; null means there was no link or no attempt. The probe comes last because it looks at the
// new count.
QCoro::Task<void> SyncService::_keptAfter(std::exception_ptr failure) {
    QPointer<SyncService> self(this);
    if (failure) _setReach(Reach::serverSilent);
    co_await refreshPendingCount();
    if (self) _scheduleProbe();
}

// Saves a catalog as a whole: the cached copy is replaced and an "update" record is queued. The
// replay does not overwrite the server with it but works out the differences in _replayWhole.
QCoro::Task<bool> SyncService::updateCatalog(Catalog catalog) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, actualizando localmente y agregando a cola"));
    // A catalog created here may have got its backend id since the caller read it.
    if (const auto mapped = _idMap.find(catalog.id); mapped != _idMap.end()) catalog.id = *mapped;
    co_await storage().putCatalogLocally(catalog);
    if (!self) co_return false;
    const json::Object payload = catalogPayload(catalog);
    co_await _submitChange(QStringLiteral("update"), payload, catalog.id);
    co_return true;
}

namespace {

// A catalog's own fields, without rows (what a "fields" record carries).
json::Object fieldsJson(const Catalog& c) {
    json::Object o;
    o.append(QStringLiteral("name"), c.name);
    o.append(QStringLiteral("description"), c.description);
    json::Array columns;
    for (const QString& column : c.columns)
        columns.emplace_back(column);
    o.append(QStringLiteral("columns"), json::Value(columns));
    // An absent value is written as null, not left out, so that the record shows a removal.
    // fieldsOf reads null and a missing member alike as none, and _replayFields then sees that
    // base and edit differ.
    o.append(QStringLiteral("miniatura"), c.miniatura ? json::Value(*c.miniatura) : json::Value());
    o.append(QStringLiteral("columnTypes"), c.columnSettings.toJson(c.columns));
    return o;
}

// A catalog's own fields as read back from a queue record. The same form serves for the edit
// ("fields") and for what it started from ("base"), so the two can be compared member by member.
struct Fields {
    QString name, description;
    QStringList columns;
    std::optional<QString> miniatura;
    // None in records queued before columns had settings: left as they are.
    std::optional<columns::ColumnSettings> settings;
};

Fields fieldsOf(const json::Object& o) {
    Fields f;
    f.name = o.value(u"name").textForm();
    f.description = o.value(u"description").textForm();
    const json::Value columns = o.value(u"columns");
    for (const json::Value& v : columns.toArray())
        f.columns << v.textForm();
    if (const json::Value* m = o.find(u"miniatura"); m && m->isString()) f.miniatura = m->stringRef();
    if (const json::Value* t = o.find(u"columnTypes"); t && t->isObject())
        f.settings = columns::ColumnSettings::fromJson(t->toObject());
    return f;
}

// Columns as the server has them with this edit's own changes made: the
// columns it removed go, those it added come last; the rest stay as they are
// there (a column another device added meanwhile is kept).
QStringList mergedColumns(const QStringList& base, const QStringList& mine, const QStringList& theirs) {
    // The server's order is kept and this edit's additions follow. With base A, B, C, mine A, C, D
    // and theirs A, B, C, E: A and C stay as they are in mine, B goes because it was in the base
    // but not in mine, E stays because the base did not know it, and D is added, which gives A, C,
    // E, D.
    QStringList out;
    for (const QString& c : theirs)
        if (mine.contains(c) || !base.contains(c)) out << c;
    for (const QString& c : mine)
        if (!out.contains(c)) out << c;
    return out;
}

} // namespace

// Queues an edit of name, description, columns and the like without touching rows. `before`
// travels along as "base", so the replay can tell what this edit changed from what merely differs
// because another device changed it.
QCoro::Task<bool> SyncService::updateCatalogFields(Catalog before, Catalog after) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, actualizando localmente y agregando a cola"));
    if (const auto mapped = _idMap.find(after.id); mapped != _idMap.end()) after.id = *mapped;
    const Catalog fields = after;
    const auto change = [fields](Catalog& cached) {
        cached.name = fields.name;
        cached.description = fields.description;
        cached.columns = fields.columns;
        cached.columnSettings = fields.columnSettings;
        cached.miniatura = fields.miniatura;
        cached.updatedAt = fields.updatedAt;
    };
    // The empty id list means that no row is loaded or rewritten; the callback sets only the
    // catalog's own fields. Edits to rows made at the same time are therefore not overwritten by
    // rows held in `after`.
    co_await storage().updateCatalogRowsLocally(after.id, {}, change);
    if (!self) co_return false;
    json::Object payload;
    payload.append(QStringLiteral("catalogId"), after.id);
    payload.append(QStringLiteral("fields"), json::Value(fieldsJson(after)));
    payload.append(QStringLiteral("base"), json::Value(fieldsJson(before)));
    co_await _submitChange(QStringLiteral("fields"), payload, after.id);
    co_return true;
}

// Puts a queued field edit onto the server's current state: read, change only what the edit
// changed, write on condition that the revision is still the one read. Without a "base" in the
// record each field it brings counts as changed, which is how _replayWhole uses it. Column
// settings are taken as a whole, not column by column.
QCoro::Task<void> SyncService::_replayFields(json::Object payload) {
    QPointer<SyncService> self(this);
    const QString catalogId = payload.value(u"catalogId").textForm();
    const json::Value* wantedValue = payload.find(u"fields");
    if (catalogId.isEmpty() || !wantedValue || !wantedValue->isObject())
        throw AppError(QStringLiteral("registro de campos sin \"catalogId\" o \"fields\""));
    // Past the check above the record has both members. The AppError thrown there is neither
    // silence nor a 401, so the replay treats a malformed record as finished with an error and
    // goes on to the next.
    const Fields mine = fieldsOf(wantedValue->toObject());
    const json::Value* baseValue = payload.find(u"base");
    const std::optional<Fields> base = baseValue && baseValue->isObject()
                                           ? std::optional<Fields>(fieldsOf(baseValue->toObject()))
                                           : std::nullopt;
    // Written only onto the state just read (If-Match): a change in between
    // (412) is read again and the edit made onto it once more.
    for (int attempt = 1;; ++attempt) {
        std::optional<Catalog> now = co_await ApiBackend::instance().getCatalogById(catalogId);
        if (!self) co_return;
        if (!now) throw AppError(QStringLiteral("Respuesta inesperada de la API (catálogo)"));
        Catalog next = *now;
        // Only what this edit changed; the rest stays as the server has it.
        if (!base || base->name != mine.name) next.name = mine.name;
        if (!base || base->description != mine.description) next.description = mine.description;
        if (!base || base->miniatura != mine.miniatura) next.miniatura = mine.miniatura;
        // Without a base the server's own columns stand in for it, and the result is the edit's
        // set in the server's order. With A, B there and B, C here, A is dropped, B stays and C is
        // added.
        next.columns = mergedColumns(base ? base->columns : now->columns, mine.columns, now->columns);
        // Column settings as this edit left them when it changed them (a
        // column it added is optional); the settings of columns gone go too.
        if (mine.settings && (!base || !base->settings || *base->settings != *mine.settings))
            next.columnSettings = *mine.settings;
        // Must follow the merge of the columns, since settings are kept only for columns that are
        // left in the result.
        next.columnSettings.keepOnly(next.columns);
        // Nothing to write, which is also the case when this record was already applied and only
        // its answer was lost. updatedAt is set after this test, as a new time would make the two
        // states differ each time.
        if (next.name == now->name && next.description == now->description &&
            next.miniatura == now->miniatura && next.columns == now->columns &&
            next.columnSettings == now->columnSettings)
            co_return;
        next.updatedAt = DateTime::now();
        std::exception_ptr failure;
        std::optional<Catalog> stored;
        try {
            const Catalog sent = next;
            const std::optional<qint64> revision = now->revision;
            stored = co_await ApiBackend::instance().putCatalog(sent, revision);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (!failure) {
            // The pair handed over is what was sent (`next`) and what the server stored, so the
            // cached rows and their revisions can be brought up to date without losing edits made
            // during the request.
            if (stored) co_await _settleWhole(next, *stored);
            co_return;
        }
        bool stale = false;
        try {
            std::rethrow_exception(failure);
        } catch (const HttpClientError& e) {
            stale = e.status() == 412;
        } catch (...) {
        }
        // Only a 412 leads to another round, and at most five writes are tried. With the fifth
        // 412, or with another failure at once, the exception goes to the replay, which decides
        // whether the record waits or is finished.
        if (!stale || attempt >= 5) std::rethrow_exception(failure);
        Log::line(QStringLiteral("🔄 El catálogo %1 cambió mientras se guardaban sus campos; se vuelve a leer")
                      .arg(catalogId));
    }
}

// Replays a whole-catalog save as single changes, so that work done elsewhere since the catalog
// was read survives. It reads the server's state, builds ops for missing columns, for rows that
// differ and for rows deleted here, sends them through _replayRows, and then has _replayFields
// write the catalog's own fields if these differ. Only when rows cannot be matched by id, or no
// catalog comes back, is the whole document put.
QCoro::Task<void> SyncService::_replayWhole(json::Object record) {
    QPointer<SyncService> self(this);
    const json::Value* data = record.find(u"data");
    const json::Value* c = data && data->isObject() ? data->toObject().find(u"catalog") : nullptr;
    if (!c || !c->isObject()) co_return;
    const Catalog queued = Catalog::fromJson(c->toObject());
    // Rows the server could not key by (no id, an id twice) need the whole
    // replacement, as before: the server keeps such rows under keys of its own.
    bool keyed = true;
    QSet<QString> ids;
    for (const CatalogRow& row : queued.rows) {
        // Stays true only if each row has an id of its own. Ids 1, 2, 2 make it false at the third
        // row, and so does an empty id; the comparison by id further down would mix such rows up.
        keyed = keyed && !row.id.isEmpty() && !ids.contains(row.id);
        ids.insert(row.id);
    }
    std::optional<Catalog> now;
    if (keyed) now = co_await ApiBackend::instance().getCatalogById(queued.id);
    if (!self) co_return;
    // Reached without a keyed list, as nothing was asked then, and also when the server returned
    // no catalog for the id.
    if (!now) {
        const std::optional<Catalog> stored = co_await ApiBackend::instance().putCatalog(queued);
        if (stored && self) co_await _settleWhole(queued, *stored);
        co_return;
    }
    // Op ids that a replay of this record after a lost answer repeats, so the
    // server answers them once: from the record's own op id (an earlier
    // version's record has none: from its text).
    QString key = record.value(u"opId").textForm();
    // Hashing the record's text gives the same key on each replay as long as the record is
    // unchanged. Of the 64 hex digits the first 32 are kept.
    if (key.isEmpty())
        key = QString::fromLatin1(
            QCryptographicHash::hash(json::serialize(json::Value(record)), QCryptographicHash::Sha256)
                .toHex()
                .left(32));
    const auto withId = [&key](json::Object op, const QString& what) {
        // Replaces the random op id that rowsync gave the op. With key "k", the upsert of row 7
        // becomes "k/u/7", its deletion "k/d/7" and a new column X "k/c/X". The letters keep a row
        // and a column of the same name apart.
        op.insert(QStringLiteral("opId"), key + u'/' + what);
        return op;
    };
    json::Array ops;
    for (const QString& column : queued.columns)
        if (!now->columns.contains(column))
            ops.emplace_back(
                withId(rowsync::addColumnOp(column, now->revision), QStringLiteral("c/") + column));
    // Points into now->rows, so `now` must not be changed or reset while this map is in use.
    QHash<QString, const CatalogRow*> theirs;
    for (const CatalogRow& row : now->rows)
        theirs.insert(row.id, &row);
    for (qsizetype i = 0; i < queued.rows.size(); ++i) {
        const CatalogRow& row = queued.rows[i];
        const CatalogRow* stored = theirs.value(row.id);
        // The comparison leaves the revision out. A row with the same content needs no op even if
        // its revision has moved, so a save that touched one row of a thousand sends one upsert.
        if (stored && rowsync::rowJson(*stored) == rowsync::rowJson(row)) continue;
        // A row the server holds is merged against the revision it was read
        // at: its own, else the catalog's (the rows came with it at that
        // revision). A document of an earlier version has neither: its row is
        // taken as sent, as the whole replacement did, but only that row. A
        // row the server lacks goes in after the row before it here.
        CatalogRow sent = row;
        // Example: a row without a revision in a catalog read at 12 is sent with base 12, so a
        // change the server made at 15 is merged. If the catalog has none either, the server's own
        // 15 is used and the row goes in as sent. A row unknown to the server and without both has
        // no base.
        if (!sent.revision)
            sent.revision = queued.revision ? queued.revision : stored ? stored->revision : std::nullopt;
        // An existing row gets no position and stays where it is. For a new one the id of the row
        // before it is given; the first row gets an empty text, which upsertOp turns into "at":
        // "start".
        const std::optional<QString> after =
            stored ? std::nullopt : std::optional<QString>(i > 0 ? queued.rows[i - 1].id : QString());
        ops.emplace_back(withId(rowsync::upsertOp(sent, after), QStringLiteral("u/") + row.id));
    }
    // A row missing here was deleted here only if the server's row is still as
    // it was when this catalog was read; otherwise it was added or changed
    // elsewhere since, and stays.
    if (queued.revision)
        for (const CatalogRow& row : now->rows)
            if (!ids.contains(row.id) && row.revision && *row.revision <= *queued.revision)
                ops.emplace_back(
                    withId(rowsync::deleteOp(row.id, row.revision), QStringLiteral("d/") + row.id));
    if (!ops.empty()) {
        json::Object rows;
        rows.append(QStringLiteral("catalogId"), queued.id);
        rows.append(QStringLiteral("ops"), json::Value(ops));
        // Goes through the normal row path, so the ops are split into requests, rebased on earlier
        // answers and folded into the cache like those of a "rows" record.
        co_await _replayRows(rows);
        if (!self) co_return;
    }
    // The catalog's own fields, as the whole save had them.
    if (queued.name != now->name || queued.description != now->description ||
        queued.miniatura != now->miniatura || queued.columnSettings != now->columnSettings) {
        json::Object fields;
        fields.append(QStringLiteral("catalogId"), queued.id);
        Catalog wanted = queued;
        // Columns are merged beforehand because this record has no "base". `now` was read before
        // the row ops were sent; _replayFields reads the catalog again and merges onto that newer
        // state.
        wanted.columns = mergedColumns(now->columns, queued.columns, now->columns);
        fields.append(QStringLiteral("fields"), json::Value(fieldsJson(wanted)));
        co_await _replayFields(fields);
    }
}

// _submit for a change to a catalog that is already in the cache. It adds one reaction to a
// refusal: after a 404 the cached catalog is removed, so that it does not go on appearing as if it
// existed. The exception reaches the caller in either case.
QCoro::Task<void> SyncService::_submitChange(QString operation, json::Object payload, QString catalogId,
                                             QString opId) {
    std::exception_ptr failure;
    try {
        co_await _submit(operation, payload, opId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A catalog the server does not have (or does not show this user) is not
    // kept here as if it were.
    bool missing = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        missing = e.status() == 404;
    } catch (...) {
    }
    if (missing) {
        co_await storage().removeCatalogLocally(catalogId);
    }
    std::rethrow_exception(failure);
}

// Collects the changes feed after `cursor` page by page and applies nothing itself, so a read that
// breaks off halfway leaves the cache as it was. nullopt means the feed cannot be continued from
// there (410), or the service is gone; the caller tells the two apart by its own guard. Other
// failures are thrown.
QCoro::Task<std::optional<SyncService::Pulled>> SyncService::_pull(qint64 cursor) {
    QPointer<SyncService> self(this);
    Pulled pulled;
    pulled.cursor = cursor;
    for (;;) {
        std::exception_ptr failure;
        json::Object page;
        try {
            const std::optional<qint64> since = pulled.cursor;
            page = co_await ApiBackend::instance().getChanges(since);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return std::nullopt;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const HttpClientError& e) {
                if (e.status() == 410) co_return std::nullopt;
                throw;
            }
        }
        // The three lists are gathered alike across pages, in the order received. A list that is
        // missing from a page, or is not an array, adds nothing.
        for (const char16_t* key : {u"catalogs", u"rows", u"deletedCatalogs"}) {
            json::Array& into = key == std::u16string_view(u"catalogs") ? pulled.catalogs
                                : key == std::u16string_view(u"rows")   ? pulled.rows
                                                                        : pulled.deletedCatalogs;
            if (const json::Value* items = page.find(QStringView(key)); items && items->isArray())
                for (const json::Value& item : items->toArray())
                    into.push_back(item);
        }
        const qint64 next = page.value(u"cursor").toInt(pulled.cursor);
        const bool more = page.value(u"more").toBool();
        // From cursor 40, a page with 90 and "more" leads to a request from 90; a page with 95 and
        // no "more" ends the loop at 95. A page that claims more but does not move the cursor ends
        // it too, as the same request would be repeated without end.
        if (!more || next <= pulled.cursor) {
            pulled.cursor = std::max(pulled.cursor, next);
            break;
        }
        pulled.cursor = next;
    }
    co_return pulled;
}

// Brings the cache to the server's state by the cheapest way open. With a usable cursor only the
// changes since then are read and an empty Refreshed is returned; otherwise the whole list is read
// and returned in `whole`. nullopt means that nothing was taken over to its end, because a local
// change was queued meanwhile or the service is gone. Failures of the requests are thrown to the
// caller.
QCoro::Task<std::optional<SyncService::Refreshed>> SyncService::_refreshFromServer(bool isAdmin,
                                                                                   QString userId) {
    QPointer<SyncService> self(this);
    std::optional<qint64> cursor;
    if (!userId.isEmpty()) {
        const json::Object state = co_await storage().loadSyncState();
        if (!self) co_return std::nullopt;
        const json::Value* at = state.find(u"cursor");
        // A cursor belongs to one user's view of the server. Saved for somebody else it is
        // ignored, and the whole list is read instead, since the cached catalogs may be that other
        // user's.
        if (state.value(u"userId").textForm() == userId && at && at->isInt()) cursor = at->toInt();
        // A cursor without the cache it was reached with (removed, never written) is no use.
        if (cursor && !co_await storage().hasCatalogsFile()) cursor.reset();
        if (!self) co_return std::nullopt;
    }
    if (cursor) {
        const std::optional<Pulled> feed = co_await _pull(*cursor);
        if (!self) co_return std::nullopt;
        if (feed) {
            // A change was queued during the pull. Nothing is applied and the cursor is not moved,
            // so the same changes are delivered again by a pull that runs after the queue has been
            // sent.
            if (_pendingCount > 0) co_return std::nullopt;
            QList<Catalog> metas;
            QList<std::pair<QString, CatalogRow>> rows;
            QList<std::pair<QString, QString>> deletedRows;
            QSet<QString> deletedCatalogs;
            QHash<QString, QList<RowSettled>> settled;
            for (const json::Value& v : feed->catalogs)
                if (v.isObject()) metas.append(Catalog::fromJson(v.toObject()));
            for (const json::Value& v : feed->rows) {
                const json::Object& change = v.toObject();
                const QString catalogId = change.value(u"catalogId").textForm();
                RowSettled s;
                s.rowId = change.value(u"rowId").textForm();
                if (change.value(u"deleted").toBool()) {
                    s.status = QStringLiteral("deleted");
                    deletedRows.append({catalogId, s.rowId});
                } else {
                    const json::Value* row = change.find(u"row");
                    if (!row || !row->isObject()) continue;
                    // `sent` stays empty for pulled rows, so settleRows takes the server's row as
                    // it is instead of merging. A deleted row has no `stored`; listeners recognise
                    // it by its status.
                    s.status = QStringLiteral("pulled");
                    s.stored = CatalogRow::fromJson(row->toObject());
                    rows.append({catalogId, *s.stored});
                }
                settled[catalogId].append(s);
            }
            for (const json::Value& v : feed->deletedCatalogs)
                deletedCatalogs.insert(v.toObject().value(u"id").textForm());
            if (!metas.isEmpty() || !rows.isEmpty() || !deletedRows.isEmpty() || !deletedCatalogs.isEmpty()) {
                // Applied before the cursor is saved. If the program stops between the two steps,
                // the same changes are read once more; in the other order they would be skipped
                // for good.
                co_await storage().applyPulledLocally(metas, rows, deletedRows, deletedCatalogs);
                if (!self) co_return std::nullopt;
                Log::line(QStringLiteral("🔄 Cambios del servidor aplicados: %1 catálogo(s), %2 fila(s)")
                              .arg(metas.size() + deletedCatalogs.size())
                              .arg(rows.size() + deletedRows.size()));
            }
            json::Object state;
            state.append(QStringLiteral("userId"), userId);
            state.append(QStringLiteral("cursor"), feed->cursor);
            co_await storage().saveSyncState(state);
            if (!self) co_return std::nullopt;
            // Set only after cache and cursor are stored, so that a stream signal for one of these
            // changes no longer starts a pull. The signals to the screens follow and can rely on
            // the cache already holding the new state.
            _knownCursor = feed->cursor;
            const int changes = int(metas.size() + rows.size() + deletedRows.size() + deletedCatalogs.size());
            for (const Catalog& meta : std::as_const(metas))
                emit catalogPulled(meta);
            for (auto it = settled.cbegin(); it != settled.cend(); ++it)
                emit rowsSettled(it.key(), it.value(), std::nullopt);
            // An empty feed stays silent, so a poll without news does not make the lists reload.
            // The return value still reports success.
            if (changes > 0) emit pulled(changes);
            co_return Refreshed{};
        }
        Log::line(QStringLiteral("🔄 El historial de cambios ya no llega; se leen los catálogos completos"));
    }
    // The whole list, with the cursor taken before it: changes made while it
    // is read come again in the next pull.
    std::optional<qint64> start;
    if (!userId.isEmpty()) {
        const json::Object head = co_await ApiBackend::instance().getChanges(std::nullopt);
        if (!self) co_return std::nullopt;
        start = head.value(u"cursor").toInt();
    }
    const QList<Catalog> remote = co_await mongo().getCatalogs(isAdmin);
    // The list was read before the new change reached the server. Saving it would take that change
    // out of the cached catalogs, so it is dropped.
    if (!self || _pendingCount > 0) co_return std::nullopt;
    co_await storage().saveCatalogsLocally(remote);
    if (start) {
        json::Object state;
        state.append(QStringLiteral("userId"), userId);
        state.append(QStringLiteral("cursor"), *start);
        co_await storage().saveSyncState(state);
        if (self) _knownCursor = *start;
    }
    Refreshed whole;
    whole.whole = remote;
    co_return whole;
}

// Saves edits to single rows as ops instead of sending the catalog. The ops are applied to the
// cache together with their queue record, then submitted under the same op id. An empty list still
// writes to the cache but queues nothing. True means saved here and either sent or queued; a
// refusal is thrown by _submitChange.
QCoro::Task<bool> SyncService::saveRowChanges(Catalog catalog, QList<json::Object> ops) {
    QPointer<SyncService> self(this);
    // Its ops were built from rows as they were before this call: the answers
    // they may need rebasing onto are kept until it is over.
    struct UnderWay {
        QPointer<SyncService> sync;
        explicit UnderWay(SyncService* s)
            : sync(s) {
            ++sync->_rowSavesUnderWay;
        }
        // Runs when the coroutine frame is destroyed, so the count also goes down after an
        // exception or an early return. syncPendingOperations drops _rowAcks only at zero; one
        // decrement left out would keep the answers in memory for the rest of the run.
        ~UnderWay() {
            if (sync) --sync->_rowSavesUnderWay;
        }
    } underWay(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, guardando filas localmente y agregando a cola"));
    if (const auto mapped = _idMap.find(catalog.id); mapped != _idMap.end()) catalog.id = *mapped;
    json::Array list;
    list.reserve(size_t(ops.size()));
    for (json::Object& op : ops)
        list.emplace_back(std::move(op));
    // Only the rows the ops name are written to the cache. The queue record
    // goes into the same transaction, so a crash before the queue file has it
    // loses nothing: the next start puts it into the queue.
    const QString opId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    json::Object payload;
    payload.append(QStringLiteral("catalogId"), catalog.id);
    // `list` is copied into the payload here, before the call below moves it into the storage.
    // Both need it: the cache to apply the ops, the queue to send them.
    payload.append(QStringLiteral("ops"), list);
    const json::Object record = list.empty()
                                    ? json::Object()
                                    : LocalStorageService::queueRecord(QStringLiteral("rows"), payload, opId);
    co_await storage().applyRowOpsLocally(catalog, std::move(list), record);
    if (!self) co_return false;
    if (record.isEmpty()) co_return true;
    // The op id is handed on, so the queue entry carries the id that the cache transaction already
    // recorded for this change.
    co_await _submitChange(QStringLiteral("rows"), payload, catalog.id, opId);
    co_return true;
}

// Moves one queued op onto the answer its row got since the op was written. If an earlier change
// of the row went out and came back as revision 7, an upsert still based on 5 is merged with the
// stored row and then based on 7. An op already based on 7 is left alone, so a second call does
// not merge twice. The answers come in as a parameter, so a snapshot can be used as well.
SyncService::Rebased SyncService::_rebased(const QHash<QString, RowAck>& acks, const QString& catalogId,
                                           json::Object op) {
    Rebased out;
    const auto ack = acks.constFind(rowKey(catalogId, rowIdOf(op)));
    const QString kind = op.value(u"op").stringRef();
    const json::Value* base = op.find(u"baseRevision");
    if (kind == QLatin1String("upsert") && ack != acks.constEnd() &&
        (!base || base->toInt(-1) != ack->revision)) {
        // Written on top of the row as sent before; that row's answer is the base now.
        if (!ack->sent.isEmpty()) {
            // `sent` is what the queued row was built on, so it serves as the common ancestor
            // between the queued row and the stored one. An answer to a delete has no `sent`; then
            // there is nothing to merge and only the base revision moves.
            const rowmerge::Result merged =
                rowsync::rebase(op.value(u"row").toObject(), ack->sent, ack->stored);
            op.insert(QStringLiteral("row"), json::Value(merged.row));
            for (const rowmerge::Conflict& c : merged.conflicts)
                out.conflicts.emplace_back(rowsync::conflictJson(c));
        }
        op.insert(QStringLiteral("baseRevision"), ack->revision);
    } else if (kind == QLatin1String("delete")) {
        // Three cases: an answer holding only this computer's own text moves the base forward; one
        // with others' changes merged in leaves an existing base alone; with neither answer nor
        // base, the server has not seen the row and the op can be skipped.
        if (ack != acks.constEnd() && (ack->applied || !base)) {
            // The row as this computer last sent it is what the user deleted; a
            // row the server merged others' changes into keeps the older base,
            // so that the delete meets those changes instead of removing them.
            op.insert(QStringLiteral("baseRevision"), ack->revision);
        } else if (!base) {
            out.skip = true; // added here and deleted before it was ever sent
        }
    }
    out.op = std::move(op);
    return out;
}

// Applies _rebased to the ops of a "rows" record so that the result can be written back to the
// queue. Other kinds of record come back unchanged: they hold whole catalogs or fields and are
// compared with the server when they are replayed. A record without the expected members is also
// returned as it is.
json::Object SyncService::_rebasedRecord(const QHash<QString, RowAck>& acks, const json::Object& record) {
    if (record.value(u"operation").stringRef() != QLatin1String("rows")) return record;
    json::Object out = record;
    json::Value* data = out.find(u"data");
    if (!data || !data->isObject()) return out;
    json::Object& payload = data->objectRef();
    const QString catalogId = payload.value(u"catalogId").textForm();
    json::Value* ops = payload.find(u"ops");
    if (!ops || !ops->isArray()) return out;
    for (json::Value& op : ops->arrayRef())
        if (op.isObject()) op = json::Value(_rebased(acks, catalogId, op.toObject()).op);
    return out;
}

void SyncService::settleRows(Catalog& catalog, const QList<RowSettled>& settled,
                             std::optional<qint64> revision) {
    // Index from row id to position, so the work grows with rows plus answers and not with their
    // product. If an id occurs twice, the last position wins.
    QHash<QString, qsizetype> at;
    at.reserve(catalog.rows.size());
    for (qsizetype i = 0; i < catalog.rows.size(); ++i)
        at.insert(catalog.rows[i].id, i);
    for (const RowSettled& s : settled) {
        const auto found = at.constFind(s.rowId);
        // A row present here is merged with the answer if it is known what was sent, and replaced
        // if not. A row no longer here stays away, unless the server kept it against a delete, in
        // which case it goes to the end. An answer without a stored row changes nothing.
        if (s.stored && found != at.constEnd()) {
            CatalogRow& row = catalog.rows[*found];
            row = s.sent ? rowsync::settle(row, *s.sent, *s.stored) : *s.stored;
        } else if (s.stored && s.keptAgainstDelete) {
            // Deleted here while someone changed it: the server kept it.
            at.insert(s.rowId, catalog.rows.size());
            catalog.rows.append(*s.stored);
        }
    }
    // A missing revision leaves the catalog's own one in place, as for pulled rows, which come
    // without one for the catalog.
    if (revision) catalog.revision = revision;
}

// Takes over the server's answer to a whole document as if each row had been answered singly. Rows
// are paired by id; a stored row without a counterpart in what was sent, or without a revision, is
// left out. The cache is written first and rowsSettled is emitted after it.
QCoro::Task<void> SyncService::_settleWhole(Catalog sent, Catalog stored) {
    QPointer<SyncService> self(this);
    QHash<QString, qsizetype> at;
    at.reserve(sent.rows.size());
    for (qsizetype i = 0; i < sent.rows.size(); ++i)
        at.insert(sent.rows[i].id, i);
    QList<RowSettled> settled;
    settled.reserve(stored.rows.size());
    for (const CatalogRow& row : std::as_const(stored.rows)) {
        const auto found = at.constFind(row.id);
        if (found == at.constEnd() || !row.revision) continue;
        RowSettled s;
        s.rowId = row.id;
        s.status = QStringLiteral("applied");
        s.sent = rowsync::rowJson(sent.rows[*found]);
        s.stored = row;
        // Queued row ops of this catalog were written on top of these rows.
        RowAck ack;
        // Remembered for "rows" records still in the queue. Their ops may start from the rows just
        // sent, and _rebased needs both the sent and the stored form to move them onto the new
        // revision.
        ack.sent = *s.sent;
        ack.stored = rowsync::rowJson(row);
        ack.revision = *row.revision;
        ack.applied = true;
        _rowAcks.insert(rowKey(stored.id, row.id), ack);
        settled.append(std::move(s));
    }
    co_await settleInCache(stored.id, settled, stored.revision);
    if (self) emit rowsSettled(stored.id, settled, stored.revision);
}

// Sends the ops of one record in requests of limited size and folds the answers back. Each op is
// rebased just before sending, each result is paired with its op by position, and the answer is
// kept in _rowAcks for ops that follow. Screens hear of each request through rowsSettled, while
// cache and conflicts are written once at the end. An exception from a request leaves the method
// at once; what the earlier requests learned stays in _rowAcks.
QCoro::Task<void> SyncService::_replayRows(json::Object payload) {
    QPointer<SyncService> self(this);
    const QString catalogId = payload.value(u"catalogId").textForm();
    const json::Value* opsValue = payload.find(u"ops");
    if (catalogId.isEmpty() || !opsValue || !opsValue->isArray())
        throw AppError(QStringLiteral("registro de filas sin \"catalogId\" u \"ops\""));
    const json::Array all = opsValue->toArray();
    // A large record says how far it got, for the status line.
    const bool large = all.size() > size_t(kRowOpsPerRequest);
    struct Progress {
        QPointer<SyncService> sync;
        // Clears the upload state however the method is left, by an exception too. _uploadOps
        // points at the local `all`, which is declared earlier and so destroyed later; without
        // this the pointer would outlive the array. For a small record the guard is null and
        // nothing is done.
        ~Progress() {
            if (!sync) return;
            sync->_uploadCatalogId.clear();
            sync->_uploadOps = nullptr;
            sync->_setRowsProgress(0, 0);
        }
    } progress{large ? self : QPointer<SyncService>()};
    if (large) {
        _uploadCatalogId = catalogId;
        _uploadOps = &all;
        _setRowsProgress(0, int(all.size()));
    }
    // The cache and the conflicts file are written once for the record, not
    // once a request: a large import would rewrite the whole cache each time.
    // Should a later request get no answer, the record is sent again and its
    // answers (the same, by op id) are folded in then.
    QList<SyncService::RowSettled> allSettled;
    QHash<QString, json::Array> allConflicts;
    std::optional<qint64> lastRevision;
    // With a limit of 100, for instance, 250 ops go out as 0 to 99, 100 to 199 and 200 to 249.
    for (size_t start = 0; start < all.size(); start += size_t(kRowOpsPerRequest)) {
        // A cancel takes effect between two requests, not during one. Rows already sent stay on
        // the server and are still written to the cache below. The record then ends normally and
        // leaves the queue, so the remaining ops are not sent later either.
        if (large && _cancelledUploads.contains(catalogId)) {
            Log::line(QStringLiteral("⏹️ Envío de filas cancelado: %1 de %2 enviadas")
                          .arg(start)
                          .arg(all.size()));
            break;
        }
        const size_t end = std::min(all.size(), start + size_t(kRowOpsPerRequest));
        json::Array batch;
        QList<json::Object> written; // each sent op as it was queued
        QList<SyncService::RowSettled> settled;
        QHash<QString, json::Array> conflicts;
        for (size_t i = start; i < end; ++i) {
            if (!all[i].isObject()) continue;
            // Done per request and not once for the record, so an op here sees the answer that an
            // earlier request brought for the same row.
            Rebased r = _rebased(_rowAcks, catalogId, all[i].toObject());
            const QString rowId = rowIdOf(r.op);
            for (const json::Value& c : r.conflicts)
                conflicts[rowId].push_back(c);
            if (r.skip) continue;
            // Grows in step with `batch`, after the skipped ops are out, so position i in both is
            // the same op. The results are matched by that position, which relies on the server
            // answering in the order sent.
            written.append(all[i].toObject());
            batch.emplace_back(std::move(r.op));
        }
        // All ops of this stretch were skipped or unreadable, so there is nothing to ask the
        // server.
        if (batch.empty()) continue;
        const json::Object answer = co_await ApiBackend::instance().sendRowOps(catalogId, batch);
        if (!self) co_return;
        const json::Array results = answer.value(u"results").toArray();
        for (size_t i = 0; i < results.size(); ++i) {
            const json::Object& result = results[i].toObject();
            const json::Object& original = written[qsizetype(i)];
            const QString kind = original.value(u"op").stringRef();
            const QString rowId = rowIdOf(original);
            const QString status = result.value(u"status").textForm();
            const json::Value* row = result.find(u"row");
            SyncService::RowSettled s;
            s.rowId = rowId;
            s.status = status;
            // Taken from the op as queued, not as rebased. The row in the cache was edited from
            // the queued form; compared with the rebased one it would seem to have been changed
            // here since, and the server's values would not be taken over cleanly.
            if (kind == QLatin1String("upsert")) s.sent = original.value(u"row").toObject();
            if (row && row->isObject()) s.stored = CatalogRow::fromJson(row->toObject());
            // The server answered a delete with a conflict: somebody changed the row in the
            // meantime and it remains. settleRows uses this flag to put the row back into the
            // cached catalog.
            s.keptAgainstDelete = kind == QLatin1String("delete") && status == QLatin1String("conflict");
            if (kind == QLatin1String("upsert") || kind == QLatin1String("delete")) {
                RowAck ack;
                ack.revision = result.value(u"revision").toInt();
                if (s.sent) ack.sent = *s.sent;
                if (row && row->isObject()) {
                    ack.stored = row->toObject();
                    ack.stored.remove(u"revision");
                }
                // Nothing of anyone else's is in the stored row (a restore of a
                // row deleted here is merged with its own last text).
                ack.applied = status == QLatin1String("applied") ||
                              (kind == QLatin1String("upsert") && status == QLatin1String("merged") &&
                               ack.stored == ack.sent);
                // A delete that found no row leaves nothing a later op could be based on, so no
                // answer is remembered. The result is still reported to the screens.
                if (!(kind == QLatin1String("delete") && status == QLatin1String("notFound")))
                    _rowAcks.insert(rowKey(catalogId, rowId), ack);
                settled.append(s);
            }
            if (const json::Value* found = result.find(u"conflicts"); found && found->isArray())
                for (const json::Value& c : found->toArray())
                    conflicts[rowId].push_back(c);
            if (s.keptAgainstDelete) {
                // The user deleted a row someone changed meanwhile: it stays, and says why.
                json::Object c;
                c.append(QStringLiteral("field"), QStringLiteral("_deleted"));
                c.append(QStringLiteral("yours"), true);
                c.append(QStringLiteral("theirs"), false);
                conflicts[rowId].push_back(json::Value(c));
            }
        }
        std::optional<qint64> revision;
        if (const json::Value* r = answer.find(u"revision"); r && r->isInt()) revision = r->toInt();
        // Keeps the last revision that was given, in case a later answer has none.
        if (revision) lastRevision = revision;
        allSettled += settled;
        for (auto it = conflicts.cbegin(); it != conflicts.cend(); ++it)
            for (const json::Value& c : it.value())
                allConflicts[it.key()].push_back(c);
        // The open screen follows each request (and the status line says how far).
        emit rowsSettled(catalogId, settled, revision);
        // `end` counts the ops of the record dealt with so far, skipped ones included, so the
        // progress reaches the total even if some were not sent.
        if (large) _setRowsProgress(int(end), int(all.size()));
    }
    // The record is over (sent, or cut short): a cancel does not outlive it.
    _cancelledUploads.remove(catalogId);
    if (allSettled.isEmpty() && allConflicts.isEmpty()) co_return;
    co_await settleInCache(catalogId, allSettled, lastRevision);
    if (!self || allConflicts.isEmpty()) co_return;
    co_await recordConflicts(catalogId, allConflicts);
}

bool SyncService::rowsUploadIncludes(const QString& catalogId, const QString& rowId) const {
    // Only large records set _uploadOps, so a row in a small one gives false even while it is
    // being sent.
    if (!_uploadOps || catalogId != _uploadCatalogId) return false;
    // From the end: an addition's rows are the last ops of its record.
    for (auto it = _uploadOps->rbegin(); it != _uploadOps->rend(); ++it)
        if (it->isObject() && rowIdOf(it->toObject()) == rowId) return true;
    return false;
}

void SyncService::cancelRowsUpload(const QString& catalogId) {
    // Accepted only for the catalog whose large upload is running now. A cancel for another one is
    // ignored, as it would stay in the set and cut short a later upload.
    if (catalogId.isEmpty() || catalogId != _uploadCatalogId) return;
    _cancelledUploads.insert(catalogId);
}

void SyncService::_setRowsProgress(int sent, int total) {
    // Zero of zero means that no large upload runs. Unchanged values emit nothing, which matters
    // because the guard in _replayRows resets them at the end.
    if (_rowsSent == sent && _rowsToSend == total) return;
    _rowsSent = sent;
    _rowsToSend = total;
    emit statusChanged();
}

QCoro::Task<QList<SyncService::RowVersion>> SyncService::rowHistory(QString catalogId, QString rowId) {
    // A screen may still hold the temporary id of a catalog created here. The server knows only
    // its own id, so the mapped one is used for the request.
    if (const auto mapped = _idMap.find(catalogId); mapped != _idMap.end()) catalogId = *mapped;
    const json::Object answer = co_await ApiBackend::instance().getRowHistory(catalogId, rowId);
    QList<RowVersion> out;
    const json::Array versions = answer.value(u"versions").toArray();
    for (const json::Value& item : versions) {
        const json::Object& v = item.toObject();
        RowVersion version;
        version.revision = v.value(u"revision").toInt();
        // A version without a readable date gets an empty DateTime instead of failing the whole
        // history.
        version.updatedAt = catalogDateOf(v.value(u"updatedAt")).value_or(DateTime());
        version.author = v.value(u"updatedByName").toString();
        version.deleted = v.value(u"deleted").toBool();
        version.row = CatalogRow::fromJson(v.value(u"row").toObject());
        out.append(version);
    }
    co_return out;
}

QCoro::Task<QHash<QString, json::Array>> SyncService::conflictsOf(QString catalogId) {
    const json::Object all = co_await storage().loadConflicts();
    QHash<QString, json::Array> out;
    // The conflicts are kept as catalog id, then row id, then a list of fields. Rows with an empty
    // list are left out, so a row found in the result has something to show.
    const json::Object forCatalog = all.value(catalogId).toObject();
    for (const auto& [rowId, list] : forCatalog)
        if (list.isArray() && !list.toArray().empty()) out.insert(rowId, list.toArray());
    co_return out;
}

// Adds reports to the stored ones, row by row. If "name" and "price" are on file and "price" is
// reported again, the old "name" is kept and the new "price" follows it. Rows not mentioned in the
// call keep their reports. Listeners are told once the storage has finished.
QCoro::Task<void> SyncService::recordConflicts(QString catalogId, QHash<QString, json::Array> conflicts) {
    if (conflicts.isEmpty()) co_return;
    QPointer<SyncService> self(this);
    const auto add = [catalogId, conflicts](json::Object stored) {
        json::Object forCatalog = stored.value(catalogId).toObject();
        for (auto it = conflicts.cbegin(); it != conflicts.cend(); ++it) {
            // A field reported again replaces its older report.
            json::Array kept;
            const json::Array older = forCatalog.value(it.key()).toArray();
            for (const json::Value& old : older) {
                const QString field = old.toObject().value(u"field").textForm();
                bool again = false;
                for (const json::Value& c : it.value())
                    again = again || c.toObject().value(u"field").textForm() == field;
                if (!again) kept.push_back(old);
            }
            for (const json::Value& c : it.value())
                kept.push_back(c);
            forCatalog.insert(it.key(), json::Value(kept));
        }
        stored.insert(catalogId, json::Value(forCatalog));
        return stored;
    };
    co_await storage().updateConflicts(add);
    if (!self) co_return;
    Log::line(QStringLiteral("⚠️ Conflictos en %1 fila(s) del catálogo %2")
                  .arg(conflicts.size())
                  .arg(catalogId));
    emit conflictsChanged(catalogId);
}

QCoro::Task<void> SyncService::clearConflicts(QString catalogId, QString rowId) {
    QPointer<SyncService> self(this);
    const auto drop = [catalogId, rowId](json::Object all) {
        json::Object forCatalog = all.value(catalogId).toObject();
        forCatalog.remove(rowId);
        // The catalog's entry goes with its last row, so no empty objects are left behind in the
        // stored conflicts.
        if (forCatalog.isEmpty())
            all.remove(catalogId);
        else
            all.insert(catalogId, json::Value(forCatalog));
        return all;
    };
    co_await storage().updateConflicts(drop);
    if (self) emit conflictsChanged(catalogId);
}

// Removes the catalog here first and then queues the deletion. It calls _submit directly, as the
// extra step of _submitChange, taking the catalog out of the cache, has already been done. A
// refusal by the server is thrown to the caller.
QCoro::Task<bool> SyncService::deleteCatalog(QString catalogId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, eliminando localmente y agregando a cola"));
    if (const auto mapped = _idMap.find(catalogId); mapped != _idMap.end()) catalogId = *mapped;
    co_await storage().removeCatalogLocally(catalogId);
    if (!self) co_return false;
    json::Object payload;
    payload.append(QStringLiteral("catalogId"), catalogId);
    co_await _submit(QStringLiteral("delete"), payload);
    co_return true;
}

QCoro::Task<void> SyncService::discardPendingOperations() {
    QPointer<SyncService> self(this);
    co_await storage().clearSyncQueue();
    if (!self) co_return;
    // Callers still waiting for a discarded record would get no other answer, so they are released
    // here with the default result. The count is set after that and the waiting probe is stopped,
    // there being nothing left to send.
    _settleAllKept();
    _setPendingCount(0);
    _probeTimer.stop();
}

// Sends one queue record according to its "operation". Only "create" returns a value, the id the
// server gave. A record without the two basic members throws; an unknown operation is logged and
// counts as done, so it leaves the queue instead of blocking those behind it.
QCoro::Task<std::optional<QString>> SyncService::_processSyncOperation(json::Object record) {
    const json::Value* op = record.find(u"operation");
    const json::Value* data = record.find(u"data");
    if (!op || !op->isString() || !data || !data->isObject())
        throw AppError(QStringLiteral("registro de la cola sin \"operation\" o \"data\""));
    const QString operation = op->stringRef();
    const json::Object& payload = data->toObject();
    if (operation == QLatin1String("create")) {
        const json::Value* c = payload.find(u"catalog");
        if (!c || !c->isObject()) co_return std::nullopt;
        const Catalog local = Catalog::fromJson(c->toObject());
        // The record's op id makes a repeated creation find the first one.
        const json::Value* opId = record.find(u"opId");
        const QString key = opId && opId->isString() ? opId->stringRef() : QString();
        // Only the columns, the description and the name are sent. Rows of a new catalog come in a
        // record of their own that follows this one.
        const Catalog created =
            co_await mongo().createCatalog(local.columns, local.description, local.name, key);
        co_return created.id;
    }
    if (operation == QLatin1String("update")) {
        co_await _replayWhole(record);
        co_return std::nullopt;
    }
    if (operation == QLatin1String("fields")) {
        co_await _replayFields(payload);
        co_return std::nullopt;
    }
    if (operation == QLatin1String("rows")) {
        co_await _replayRows(payload);
        co_return std::nullopt;
    }
    if (operation == QLatin1String("delete")) {
        const json::Value* id = payload.find(u"catalogId");
        if (!id || id->isNull()) co_return std::nullopt;
        std::exception_ptr failure;
        try {
            co_await mongo().deleteCatalog(id->textForm());
        } catch (...) {
            failure = std::current_exception();
        }
        // The 404 is accepted because the goal, a server without this catalog, is reached. Other
        // failures go on to the replay, which decides about waiting or giving up.
        if (failure) {
            // A delete whose first answer was lost finds the catalog gone: done.
            try {
                std::rethrow_exception(failure);
            } catch (const HttpClientError& e) {
                if (e.status() != 404) throw;
            }
        }
        co_return std::nullopt;
    }
    Log::line(QStringLiteral("⚠️ Operación desconocida: %1").arg(operation));
    co_return std::nullopt;
}

// Replays the queue in order, one run at a time. Silence or an ended session stops it and leaves
// that record and the later ones queued; another refusal finishes the record with its error. After
// each pass the storage drops what was processed and rebases the rest, and only then do callers
// get their results. Errors of the replay are logged and not thrown.
QCoro::Task<void> SyncService::syncPendingOperations() {
    QPointer<SyncService> self(this);
    if (_isSyncing) {
        Log::line(QStringLiteral("⚠️ Sincronización ya en curso"));
        co_return;
    }
    // Marked before the connectivity check, so that a second replay started
    // during the check does not run the queue again.
    _isSyncing = true;
    bool sentAny = false;
    bool stopped = false;
    std::exception_ptr failure;
    try {
        const bool link = co_await _hasLink();
        if (!self) co_return;
        if (!link) {
            Log::line(QStringLiteral("⚠️ Sin conexión, no se puede sincronizar"));
            _isSyncing = false;
            // _submit may have added waiters on the strength of an earlier link check. They are
            // told that their changes are kept; the link's return starts the next replay.
            _settleAllKept();
            co_return;
        }
        Log::line(QStringLiteral("🔄 Iniciando sincronización..."));
        do {
            _replayAgain = false;
            const QList<json::Object> queue = co_await storage().getSyncQueue();
            if (!self) co_return;
            Log::line(QStringLiteral("📋 Operaciones pendientes: %1").arg(queue.size()));
            int processed = 0;
            // Callers learn their record's fate once the queue file says it too.
            struct Outcome {
                // One finished record, held back until finishSyncReplay has rewritten the queue. A
                // caller told earlier could act on the result while its record was still on file.
                QString opId;
                std::exception_ptr failure;
                Submitted result;
            };
            QList<Outcome> outcomes;
            for (const json::Object& original : queue) {
                // Mapped at the moment of sending, not once for the whole queue, so an id learned
                // from a "create" earlier in this pass already applies to the next records of that
                // catalog.
                const json::Object record = LocalStorageService::withMappedIds(original, _idMap);
                const QString operation = record.value(u"operation").textForm();
                const json::Value* opIdValue = record.find(u"opId");
                const QString opId = opIdValue && opIdValue->isString() ? opIdValue->stringRef() : QString();
                std::exception_ptr error;
                std::optional<QString> newId;
                try {
                    newId = co_await _processSyncOperation(record);
                } catch (...) {
                    error = std::current_exception();
                }
                // Leaving here touches nothing of the service. The records of this pass stay in
                // the queue, including those just sent, and their op ids let the server recognise
                // them when they are sent again.
                if (!self) co_return;
                if (error && isNoAnswer(error)) {
                    // This record and all later ones wait for the next replay, in order.
                    Log::line(QStringLiteral("⚠️ Sincronización pausada en: %1 - %2 (se reintentará)")
                                  .arg(operation, errorText(error)));
                    // The link may have gone during the request, and _onLinkChanged has then set
                    // noLink, which must stay so that no probe is armed.
                    if (_reach != Reach::noLink) _setReach(Reach::serverSilent);
                    stopped = true;
                    break;
                }
                if (error && isSessionRefusal(error)) {
                    // The session ended: the changes wait for the next sign-in.
                    Log::line(QStringLiteral("⚠️ Sincronización pausada: la sesión ha terminado (%1)")
                                  .arg(operation));
                    _setReach(Reach::online);
                    // Keeps _scheduleProbe and _probe from trying again by themselves, as another
                    // attempt would meet the same 401. The flag is cleared by the first record
                    // that succeeds, for example after retryNow.
                    _waitForSession = true;
                    stopped = true;
                    break;
                }
                // A refusal is an answer too: it proves that the server can be reached, and it
                // puts the probe delay back to its start if the state changes.
                _setReach(Reach::online);
                if (error) {
                    Log::line(QStringLiteral("❌ Error procesando operación: %1 - %2")
                                  .arg(operation, errorText(error)));
                    // A refused record counts as processed and leaves the queue; its caller gets
                    // the exception. Kept, it would be refused each time and hold up the changes
                    // behind it.
                    outcomes.append(Outcome{opId, error, {}});
                } else {
                    sentAny = true;
                    _waitForSession = false;
                    if (newId && operation == QLatin1String("create")) {
                        const QString tempId = record.value(u"data")
                                                   .toObject()
                                                   .value(u"catalog")
                                                   .toObject()
                                                   .value(u"_id")
                                                   .textForm();
                        if (!tempId.isEmpty() && tempId != *newId) {
                            // Entered in the map before the storage is awaited, so an edit made
                            // during the renaming already finds the server's id. The signal comes
                            // last, when the cache knows the catalog under its new id.
                            _idMap.insert(tempId, *newId);
                            co_await storage().renameCatalogLocally(tempId, *newId);
                            if (!self) co_return;
                            emit catalogIdChanged(tempId, *newId);
                        }
                    }
                    outcomes.append(Outcome{opId, nullptr, Submitted{Delivery::sent, newId}});
                }
                // Not reached after a break, so the number covers exactly the leading records that
                // are finished. If the third of five gets no answer it is 2, and three records
                // stay.
                ++processed;
            }
            // Row ops still queued move onto the answers their rows got, also
            // on disk: after a restart they are not sent from a stale base.
            std::function<json::Object(json::Object)> rebase;
            // Without answers the function stays empty and there is nothing to rebase. Otherwise
            // it carries its own copy of the answers, since _rowAcks may change while the storage
            // is working.
            if (!_rowAcks.isEmpty())
                rebase = [acks = _rowAcks](json::Object record) { return _rebasedRecord(acks, record); };
            co_await storage().finishSyncReplay(processed, _idMap, rebase);
            if (!self) co_return;
            // Counts again from the queue: records may have been added during the pass, so
            // subtracting the processed ones from an old number would not do.
            co_await refreshPendingCount();
            if (!self) co_return;
            // Nothing left to rebase: the answers kept for that are dropped
            // (later ops are built from rows that already took them).
            if (_pendingCount == 0 && _rowSavesUnderWay == 0) _rowAcks.clear();
            for (const Outcome& o : std::as_const(outcomes))
                _settle(o.opId, o.failure, o.result);
        } while (!stopped && _replayAgain);
        if (!stopped) Log::line(QStringLiteral("✅ Sincronización completada"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) Log::line(QStringLiteral("❌ Error en sincronización: %1").arg(errorText(failure)));
    // Cleared before the waiters are released. A caller that submits again while it was still set
    // would only set _replayAgain, which no loop reads any more, and its change would wait without
    // a replay.
    _isSyncing = false;
    // Whatever was not reached stays queued: its callers learn it is kept.
    _settleAllKept();
    if (stopped || failure) _scheduleProbe();
    // Also after a run that stopped partway, as long as one record got through: the server's state
    // has changed and lists should be read again.
    if (sentAny) emit replayed();
}
