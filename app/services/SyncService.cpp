#include "SyncService.h"

#include "Connectivity.h"
#include "LocalStorageService.h"
#include "PluginRegistry.h"
#include "api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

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

// A failure that may go away by itself (no answer, time-out, the backend
// overloaded or failing): the record stays queued for the next replay.
bool isPassingFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        if (!e.response) return true;
        return e.response->status >= 500 || e.response->status == 429;
    } catch (...) {
        return false;
    }
}

json::Object catalogPayload(const Catalog& c) {
    json::Object payload;
    payload.append(QStringLiteral("catalog"), c.toJson());
    return payload;
}

} // namespace

namespace {
// Replaces the first cached catalog with the same id; the cache is left as it
// is when none has it.
std::function<QList<Catalog>(QList<Catalog>)> replaceInCache(const Catalog& catalog) {
    return [catalog](QList<Catalog> list) {
        for (Catalog& c : list) {
            if (c.id == catalog.id) {
                c = catalog;
                break;
            }
        }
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

SyncService& SyncService::instance() {
    auto& p = holder();
    if (!p) p.reset(new SyncService());
    return *p;
}

void SyncService::resetForTests() {
    holder().reset();
}

SyncService::SyncService()
    : _connectivity(PluginRegistry::instance().get<Connectivity>()) {}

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

QCoro::Task<QList<Catalog>> SyncService::getCatalogs(bool isAdmin, QString userId) {
    if (co_await hasConnection()) {
        std::exception_ptr failure;
        try {
            const QList<Catalog> remote = co_await mongo().getCatalogs(isAdmin);
            co_await storage().saveCatalogsLocally(remote);
            co_return remote;
        } catch (...) {
            failure = std::current_exception();
        }
        Log::line(QStringLiteral("⚠️ Error obteniendo desde servidor, usando datos locales: %1")
                      .arg(errorText(failure)));
    } else {
        Log::line(QStringLiteral("📴 Sin conexión, usando datos locales"));
    }
    const QList<Catalog> cached = co_await storage().loadCatalogsLocally();
    if (isAdmin) co_return cached;
    QList<Catalog> own;
    for (const Catalog& c : cached)
        if (c.userId == userId) own << c;
    co_return own;
}

QCoro::Task<void> SyncService::syncCatalogsFromServer(bool isAdmin) {
    if (!co_await hasConnection()) {
        Log::line(QStringLiteral("⚠️ Sin conexión, usando datos locales"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        Log::line(QStringLiteral("🔄 Sincronizando catálogos desde servidor..."));
        const QList<Catalog> remote = co_await mongo().getCatalogs(isAdmin);
        co_await storage().saveCatalogsLocally(remote);
        Log::line(QStringLiteral("✅ %1 catálogos sincronizados").arg(remote.size()));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Log::line(QStringLiteral("❌ Error sincronizando desde servidor: %1").arg(errorText(failure)));
}

QCoro::Task<bool> SyncService::createCatalog(QStringList columns, QString description, QString name,
                                             QString userId) {
    std::exception_ptr failure;
    try {
        if (co_await hasConnection()) {
            const Catalog created = co_await mongo().createCatalog(columns, description, name);
            auto change = appendToCache(created);
            co_await storage().updateCatalogsLocally(std::move(change));
            co_return true;
        }
        Log::line(QStringLiteral("📴 Sin conexión, guardando localmente y agregando a cola"));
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
        const json::Object payload = catalogPayload(local);
        co_await storage().addToSyncQueue(QStringLiteral("create"), payload);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    Log::line(QStringLiteral("❌ Error creando catálogo: %1").arg(errorText(failure)));
    co_return false;
}

QCoro::Task<Catalog> SyncService::createCatalogWithRows(Catalog draft) {
    const bool online = co_await hasConnection();
    if (!online) {
        Log::line(QStringLiteral("📴 Sin conexión, guardando localmente y agregando a cola"));
        Catalog local = draft;
        local.id = QString::number(DateTime::now().millisecondsSinceEpoch());
        local.createdAt = DateTime::now();
        local.updatedAt = local.createdAt;
        auto change = appendToCache(local);
        co_await storage().updateCatalogsLocally(std::move(change));
        const json::Object created = catalogPayload(local);
        co_await storage().addToSyncQueue(QStringLiteral("create"), created);
        const json::Object rows = catalogPayload(local);
        co_await storage().addToSyncQueue(QStringLiteral("update"), rows);
        co_return local;
    }
    const QStringList columns = draft.columns;
    const QString description = draft.description;
    const QString name = draft.name;
    Catalog created = co_await mongo().createCatalog(columns, description, name);
    created.rows = draft.rows;
    created.updatedAt = DateTime::now();
    std::exception_ptr failure;
    try {
        co_await mongo().updateCatalogFromObject(created);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString id = created.id;
        try {
            co_await mongo().deleteCatalog(id);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ No se pudo retirar el catálogo importado a medias: %1")
                          .arg(errorText(e)));
        }
        std::rethrow_exception(failure);
    }
    auto change = appendToCache(created);
    co_await storage().updateCatalogsLocally(std::move(change));
    co_return created;
}

QCoro::Task<bool> SyncService::updateCatalog(Catalog catalog) {
    std::exception_ptr failure;
    try {
        const bool online = co_await hasConnection();
        if (online) {
            co_await mongo().updateCatalogFromObject(catalog);
        } else {
            Log::line(QStringLiteral("📴 Sin conexión, actualizando localmente y agregando a cola"));
        }
        auto change = replaceInCache(catalog);
        co_await storage().updateCatalogsLocally(std::move(change));
        if (!online) {
            const json::Object payload = catalogPayload(catalog);
            co_await storage().addToSyncQueue(QStringLiteral("update"), payload);
        }
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    Log::line(QStringLiteral("❌ Error actualizando catálogo: %1").arg(errorText(failure)));
    co_return false;
}

QCoro::Task<bool> SyncService::deleteCatalog(QString catalogId) {
    std::exception_ptr failure;
    try {
        const bool online = co_await hasConnection();
        if (online) {
            co_await mongo().deleteCatalog(catalogId);
        } else {
            Log::line(QStringLiteral("📴 Sin conexión, eliminando localmente y agregando a cola"));
        }
        auto change = removeFromCache(catalogId);
        co_await storage().updateCatalogsLocally(std::move(change));
        if (!online) {
            json::Object payload;
            payload.append(QStringLiteral("catalogId"), catalogId);
            co_await storage().addToSyncQueue(QStringLiteral("delete"), payload);
        }
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    Log::line(QStringLiteral("❌ Error eliminando catálogo: %1").arg(errorText(failure)));
    co_return false;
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
        const Catalog created = co_await mongo().createCatalog(local.columns, local.description, local.name);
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
        co_await mongo().deleteCatalog(id->textForm());
        co_return std::nullopt;
    }
    Log::line(QStringLiteral("⚠️ Operación desconocida: %1").arg(operation));
    co_return std::nullopt;
}

QCoro::Task<void> SyncService::syncPendingOperations() {
    if (_isSyncing) {
        Log::line(QStringLiteral("⚠️ Sincronización ya en curso"));
        co_return;
    }
    // Marked before the connectivity check, so that a second replay started
    // during the check does not run the queue again.
    _isSyncing = true;
    std::exception_ptr failure;
    try {
        if (!co_await hasConnection()) {
            Log::line(QStringLiteral("⚠️ Sin conexión, no se puede sincronizar"));
            _isSyncing = false;
            co_return;
        }
        Log::line(QStringLiteral("🔄 Iniciando sincronización..."));
        const QList<json::Object> queue = co_await storage().getSyncQueue();
        Log::line(QStringLiteral("📋 Operaciones pendientes: %1").arg(queue.size()));

        QHash<QString, QString> idMap; // temporary id -> id given by the backend
        int processed = 0;
        bool stopped = false;
        for (const json::Object& original : queue) {
            const json::Object record = LocalStorageService::withMappedIds(original, idMap);
            const QString operation = record.value(u"operation").textForm();
            std::exception_ptr error;
            std::optional<QString> newId;
            try {
                newId = co_await _processSyncOperation(record);
            } catch (...) {
                error = std::current_exception();
            }
            if (error && isPassingFailure(error)) {
                // This record and all later ones wait for the next replay, in order.
                Log::line(QStringLiteral("⚠️ Sincronización pausada en: %1 - %2 (se reintentará)")
                              .arg(operation, errorText(error)));
                stopped = true;
                break;
            }
            if (error) {
                Log::line(
                    QStringLiteral("❌ Error procesando operación: %1 - %2").arg(operation, errorText(error)));
            } else if (newId && operation == QLatin1String("create")) {
                const QString tempId =
                    record.value(u"data").toObject().value(u"catalog").toObject().value(u"_id").textForm();
                if (!tempId.isEmpty() && tempId != *newId) {
                    idMap.insert(tempId, *newId);
                    auto change = renameInCache(tempId, *newId);
                    co_await storage().updateCatalogsLocally(std::move(change));
                }
            }
            ++processed;
        }
        co_await storage().finishSyncReplay(processed, idMap);
        if (!stopped) Log::line(QStringLiteral("✅ Sincronización completada"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Log::line(QStringLiteral("❌ Error en sincronización: %1").arg(errorText(failure)));
    _isSyncing = false;
}
