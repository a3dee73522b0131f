#include "SyncService.h"

#include "Connectivity.h"
#include "LocalStorageService.h"
#include "PluginRegistry.h"
#include "api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QPointer>
#include <QUuid>
#include <utility>

namespace {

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

json::Object catalogPayload(const Catalog& c) {
    json::Object payload;
    payload.append(QStringLiteral("catalog"), c.toJson());
    return payload;
}

} // namespace

namespace {
// Replaces the cached catalog with the same id, or adds it: a change is kept
// on this computer even for a catalog the cache did not hold yet.
std::function<QList<Catalog>(QList<Catalog>)> putInCache(const Catalog& catalog) {
    return [catalog](QList<Catalog> list) {
        for (Catalog& c : list) {
            if (c.id == catalog.id) {
                c = catalog;
                return list;
            }
        }
        list.append(catalog);
        return list;
    };
}

std::function<QList<Catalog>(QList<Catalog>)> appendToCache(const Catalog& catalog) {
    return [catalog](QList<Catalog> list) {
        list.append(catalog);
        return list;
    };
}

// The catalog created offline takes the id the backend gave it.
std::function<QList<Catalog>(QList<Catalog>)> renameInCache(const QString& tempId, const QString& backendId) {
    return [tempId, backendId](QList<Catalog> list) {
        for (Catalog& c : list)
            if (c.id == tempId) c.id = backendId;
        return list;
    };
}

std::function<QList<Catalog>(QList<Catalog>)> removeFromCache(const QString& id) {
    return [id](QList<Catalog> list) {
        list.removeIf([&](const Catalog& c) { return c.id == id; });
        return list;
    };
}
} // namespace

int SyncService::firstProbeDelayMs = 2000;
int SyncService::lastProbeDelayMs = 60000;

SyncService& SyncService::instance() {
    auto& p = holder();
    if (!p) p.reset(new SyncService());
    return *p;
}

void SyncService::resetForTests() {
    holder().reset();
}

SyncService::SyncService()
    : _connectivity(PluginRegistry::instance().get<Connectivity>())
    , _probeDelayMs(firstProbeDelayMs) {
    _probeTimer.setSingleShot(true);
    connect(&_probeTimer, &QTimer::timeout, this,
            [this] { startDetached(_probe(), QStringLiteral("sondeo del servidor")); });
    if (_connectivity) {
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
    _settleAllKept();
}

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

bool SyncService::isSessionRefusal(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        return e.status() == 401;
    } catch (...) {
        return false;
    }
}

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

QCoro::Task<void> SyncService::refreshPendingCount() {
    QPointer<SyncService> self(this);
    const QList<json::Object> queue = co_await storage().getSyncQueue();
    if (!self) co_return;
    _setPendingCount(int(queue.size()));
}

void SyncService::_scheduleProbe() {
    if (_reach == Reach::noLink || _waitForSession || _probing || _probeTimer.isActive()) return;
    if (_pendingCount == 0 && _reach != Reach::serverSilent) return;
    _probeTimer.start(_probeDelayMs);
    _probeDelayMs = std::min(_probeDelayMs * 2, lastProbeDelayMs);
}

QCoro::Task<void> SyncService::_probe() {
    QPointer<SyncService> self(this);
    if (_reach == Reach::noLink || _probing) co_return;
    _probing = true;
    const Outcome<void> answer = co_await attempt(ApiBackend::instance().checkHealth(kProbeTimeoutMs));
    if (!self) co_return;
    _probing = false;
    if (!answer.ok() && isNoAnswer(answer.failure())) {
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

void SyncService::retryNow() {
    _probeTimer.stop();
    _probeDelayMs = firstProbeDelayMs;
    if (_pendingCount > 0)
        startDetached(syncPendingOperations(), QStringLiteral("envío de cambios pendientes"));
    else
        startDetached(_probe(), QStringLiteral("sondeo del servidor"));
}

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

QCoro::Task<QList<Catalog>> SyncService::getCatalogs(bool isAdmin, QString userId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return {};
    if (link && _pendingCount > 0 && _reach == Reach::online) {
        // Changes made here go out before the server's list replaces the cache.
        co_await syncPendingOperations();
        if (!self) co_return {};
    }
    // Asked even when the server was silent a moment ago: a list load is also
    // how a user tries again.
    if (link && _pendingCount == 0) {
        std::exception_ptr failure;
        try {
            const QList<Catalog> remote = co_await mongo().getCatalogs(isAdmin);
            if (!self) co_return remote;
            _setReach(Reach::online);
            // A change queued while the list was on its way is in the cache only.
            if (_pendingCount == 0) {
                co_await storage().saveCatalogsLocally(remote);
                co_return remote;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return {};
        if (failure) {
            Log::line(QStringLiteral("⚠️ Error obteniendo desde servidor, usando datos locales: %1")
                          .arg(errorText(failure)));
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
    const QList<Catalog> cached = co_await storage().loadCatalogsLocally();
    if (isAdmin) co_return cached;
    QList<Catalog> own;
    for (const Catalog& c : cached)
        if (c.userId == userId) own << c;
    co_return own;
}

QCoro::Task<void> SyncService::syncCatalogsFromServer(bool isAdmin) {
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
        const QList<Catalog> remote = co_await mongo().getCatalogs(isAdmin);
        if (!self) co_return;
        _setReach(Reach::online);
        if (_pendingCount == 0) {
            co_await storage().saveCatalogsLocally(remote);
            Log::line(QStringLiteral("✅ %1 catálogos sincronizados").arg(remote.size()));
        }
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

QCoro::Task<SyncService::Submitted> SyncService::_submit(QString operation, json::Object payload) {
    QPointer<SyncService> self(this);
    const QString opId = QUuid::createUuid().toString(QUuid::WithoutBraces);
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
    _waiters.insert(opId, Waiter{promise});
    if (_isSyncing)
        _replayAgain = true;
    else
        startDetached(syncPendingOperations(), QStringLiteral("envío de cambios"));
    const Submitted result = co_await future;
    co_return result;
}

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
    const QHash<QString, Waiter> waiters = std::exchange(_waiters, {});
    for (const Waiter& w : waiters) {
        w.promise->addResult(Submitted{});
        w.promise->finish();
    }
}

QCoro::Task<bool> SyncService::createCatalog(QStringList columns, QString description, QString name,
                                             QString userId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, guardando localmente y agregando a cola"));
    Catalog local;
    local.id = QString::number(DateTime::now().millisecondsSinceEpoch());
    local.name = name;
    local.description = description;
    local.userId = userId;
    local.columns = columns;
    local.createdAt = DateTime::now();
    local.updatedAt = local.createdAt;
    auto change = appendToCache(local);
    co_await storage().updateCatalogsLocally(std::move(change));
    if (!self) co_return false;
    std::exception_ptr failure;
    try {
        const json::Object payload = catalogPayload(local);
        co_await _submit(QStringLiteral("create"), payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    // Refused, or never queued: the catalog exists nowhere but in the cache.
    Log::line(QStringLiteral("❌ Error creando catálogo: %1").arg(errorText(failure)));
    auto undo = removeFromCache(local.id);
    co_await storage().updateCatalogsLocally(std::move(undo));
    std::rethrow_exception(failure);
}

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
        auto change = appendToCache(local);
        co_await storage().updateCatalogsLocally(std::move(change));
        const json::Object payload = catalogPayload(local);
        co_await storage().addToSyncQueue(QStringLiteral("create"), payload, createOpId);
        co_await storage().addToSyncQueue(QStringLiteral("update"), payload,
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (self) co_await _keptAfter(failure);
        co_return local;
    }
    created->rows = draft.rows;
    created->updatedAt = DateTime::now();
    failure = nullptr;
    try {
        co_await mongo().updateCatalogFromObject(*created);
    } catch (...) {
        failure = std::current_exception();
    }
    const Catalog stored = *created;
    if (failure && !isNoAnswer(failure)) {
        const QString id = stored.id;
        try {
            co_await mongo().deleteCatalog(id);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ No se pudo retirar el catálogo importado a medias: %1")
                          .arg(errorText(e)));
        }
        std::rethrow_exception(failure);
    }
    auto change = appendToCache(stored);
    co_await storage().updateCatalogsLocally(std::move(change));
    if (failure) {
        // The catalog exists on the server; its rows wait in the queue.
        const json::Object payload = catalogPayload(stored);
        co_await storage().addToSyncQueue(QStringLiteral("update"), payload,
                                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (self) co_await _keptAfter(failure);
    }
    co_return stored;
}

QCoro::Task<void> SyncService::_keptAfter(std::exception_ptr failure) {
    QPointer<SyncService> self(this);
    if (failure) _setReach(Reach::serverSilent);
    co_await refreshPendingCount();
    if (self) _scheduleProbe();
}

QCoro::Task<bool> SyncService::updateCatalog(Catalog catalog) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, actualizando localmente y agregando a cola"));
    // A catalog created here may have got its backend id since the caller read it.
    if (const auto mapped = _idMap.find(catalog.id); mapped != _idMap.end()) catalog.id = *mapped;
    auto change = putInCache(catalog);
    co_await storage().updateCatalogsLocally(std::move(change));
    if (!self) co_return false;
    std::exception_ptr failure;
    try {
        const json::Object payload = catalogPayload(catalog);
        co_await _submit(QStringLiteral("update"), payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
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
        auto undo = removeFromCache(catalog.id);
        co_await storage().updateCatalogsLocally(std::move(undo));
    }
    std::rethrow_exception(failure);
}

QCoro::Task<bool> SyncService::deleteCatalog(QString catalogId) {
    QPointer<SyncService> self(this);
    const bool link = co_await _hasLink();
    if (!self) co_return false;
    if (!link) Log::line(QStringLiteral("📴 Sin conexión, eliminando localmente y agregando a cola"));
    if (const auto mapped = _idMap.find(catalogId); mapped != _idMap.end()) catalogId = *mapped;
    auto change = removeFromCache(catalogId);
    co_await storage().updateCatalogsLocally(std::move(change));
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
    _settleAllKept();
    _setPendingCount(0);
    _probeTimer.stop();
}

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
        const Catalog created =
            co_await mongo().createCatalog(local.columns, local.description, local.name, key);
        co_return created.id;
    }
    if (operation == QLatin1String("update")) {
        const json::Value* c = payload.find(u"catalog");
        if (!c || !c->isObject()) co_return std::nullopt;
        const Catalog catalog = Catalog::fromJson(c->toObject());
        co_await mongo().updateCatalogFromObject(catalog);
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
                QString opId;
                std::exception_ptr failure;
                Submitted result;
            };
            QList<Outcome> outcomes;
            for (const json::Object& original : queue) {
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
                if (!self) co_return;
                if (error && isNoAnswer(error)) {
                    // This record and all later ones wait for the next replay, in order.
                    Log::line(QStringLiteral("⚠️ Sincronización pausada en: %1 - %2 (se reintentará)")
                                  .arg(operation, errorText(error)));
                    if (_reach != Reach::noLink) _setReach(Reach::serverSilent);
                    stopped = true;
                    break;
                }
                if (error && isSessionRefusal(error)) {
                    // The session ended: the changes wait for the next sign-in.
                    Log::line(QStringLiteral("⚠️ Sincronización pausada: la sesión ha terminado (%1)")
                                  .arg(operation));
                    _setReach(Reach::online);
                    _waitForSession = true;
                    stopped = true;
                    break;
                }
                _setReach(Reach::online);
                if (error) {
                    Log::line(QStringLiteral("❌ Error procesando operación: %1 - %2")
                                  .arg(operation, errorText(error)));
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
                            _idMap.insert(tempId, *newId);
                            auto change = renameInCache(tempId, *newId);
                            co_await storage().updateCatalogsLocally(std::move(change));
                            if (!self) co_return;
                            emit catalogIdChanged(tempId, *newId);
                        }
                    }
                    outcomes.append(Outcome{opId, nullptr, Submitted{Delivery::sent, newId}});
                }
                ++processed;
            }
            co_await storage().finishSyncReplay(processed, _idMap);
            if (!self) co_return;
            co_await refreshPendingCount();
            if (!self) co_return;
            for (const Outcome& o : std::as_const(outcomes))
                _settle(o.opId, o.failure, o.result);
        } while (!stopped && _replayAgain);
        if (!stopped) Log::line(QStringLiteral("✅ Sincronización completada"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) Log::line(QStringLiteral("❌ Error en sincronización: %1").arg(errorText(failure)));
    _isSyncing = false;
    // Whatever was not reached stays queued: its callers learn it is kept.
    _settleAllKept();
    if (stopped || failure) _scheduleProbe();
    if (sentAny) emit replayed();
}
