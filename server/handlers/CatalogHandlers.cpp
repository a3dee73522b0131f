#include "handlers/Handlers.h"

#include "InputRules.h"
#include "objectstore/ObjectStore.h"
#include "services/CatalogListCache.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/JsonForms.h"
#include "services/RawJson.h"
#include "services/Validation.h"
#include "storage/Storage.h"

namespace {

const QString kNotFound = QStringLiteral("Catálogo no encontrado");

// Reads name, description, headers, rows and thumbnail from a request body
// into the record. `rowsRequired`: a replacement must say what the rows are.
void readCatalogBody(RequestContext& ctx, storage::CatalogRecord& c, bool rowsRequired) {
    const json::Object& body = ctx.jsonObject();
    c.name = validation::text(body, "name");
    if (c.name.trimmed().isEmpty())
        throw ApiError(400, QStringLiteral("El nombre del catálogo es obligatorio"));
    if (c.name.size() > rules::kCatalogNameMaxLength)
        throw ApiError(400, QStringLiteral("El nombre del catálogo no puede superar los %1 caracteres")
                                .arg(rules::kCatalogNameMaxLength));
    c.description = validation::text(body, "description", validation::Lines::Several);
    if (c.description.size() < 10)
        throw ApiError(400, QStringLiteral("La descripción debe tener al menos 10 caracteres"));
    if (c.description.size() > rules::kCatalogDescriptionMaxLength)
        throw ApiError(400, QStringLiteral("La descripción no puede superar los %1 caracteres")
                                .arg(rules::kCatalogDescriptionMaxLength));

    const json::Value headers = body.value(u"headers");
    bool headersOk = headers.isArray();
    for (const auto& h : headers.toArray())
        headersOk = headersOk && h.isString();
    if (!headersOk)
        throw ApiError(400, QStringLiteral("Las columnas (headers) deben ser una lista de textos"));
    if (headers.toArray().size() > rules::kCatalogMaxColumns)
        throw ApiError(
            400,
            QStringLiteral("Un catálogo no puede tener más de %1 columnas").arg(rules::kCatalogMaxColumns));
    for (const auto& h : headers.toArray()) {
        const QString name = h.toString();
        if (name.size() > rules::kCatalogColumnNameMaxLength)
            throw ApiError(400, QStringLiteral("El nombre de una columna no puede superar los %1 caracteres")
                                    .arg(rules::kCatalogColumnNameMaxLength));
        // Headers read from imported sheets may hold line breaks; they are
        // kept, but nothing that could not be stored as sent.
        if (!rules::isStorable(name, rules::Lines::Several))
            throw ApiError(400, QStringLiteral("El nombre de una columna contiene caracteres no permitidos"));
    }
    c.headersJson = json::serialize(headers);

    const json::Value* rows = body.find(u"rows");
    if (!rows && !rowsRequired) {
        c.rowsJson = QByteArrayLiteral("[]");
    } else if (!rows || !rows->isArray()) {
        throw ApiError(400, QStringLiteral("Las filas (rows) deben ser una lista"));
    } else {
        // Kept exactly as sent: the bytes of the member as the client wrote them.
        const auto raw = rawjson::member(ctx.body(), QStringLiteral("rows"));
        // PostgreSQL keeps them as text: bytes that are not UTF-8 would come
        // back changed, so they are refused rather than stored.
        if (raw && !raw->isValidUtf8())
            throw ApiError(400, QStringLiteral("Las filas (rows) contienen texto que no es UTF-8 válido"));
        c.rowsJson = raw ? raw->toByteArray() : json::serialize(*rows);
    }

    // The thumbnail comes as "miniatura", else as "imagenUrl"; null or empty clears it.
    c.miniatura.reset();
    const auto miniatura = validation::nullableText(body, "miniatura");
    const auto imagenUrl = validation::nullableText(body, "imagenUrl");
    if (miniatura && *miniatura && !(*miniatura)->isEmpty())
        c.miniatura = **miniatura;
    else if (imagenUrl && *imagenUrl)
        c.miniatura = **imagenUrl;
    if (c.miniatura && c.miniatura->isEmpty()) c.miniatura.reset();
}

// The catalog when the caller may see it; 404 otherwise, so that other
// users' catalogs are not revealed.
storage::CatalogRecord visibleCatalog(Services& s, const Caller& caller, const QString& id) {
    if (!rules::isId(id)) throw ApiError(404, kNotFound);
    auto c = s.storage.findCatalog(id);
    if (!c || (c->userId != caller.user.id && !caller.isAdmin())) throw ApiError(404, kNotFound);
    return *c;
}

Reply dataReply(int status, const storage::CatalogRecord& c) {
    Reply r;
    r.status = status;
    r.body = QByteArrayLiteral("{\"data\":") + forms::catalog(c) + '}';
    return r;
}

} // namespace

void addCatalogRoutes(Router& router, Services& s) {
    // Catalog documents are large: the session is checked before they are read.
    const Router::Body catalogBody =
        Router::largeBody([&s](const RequestContext& ctx) { s.auth.authenticate(ctx); });
    router.add("GET", "/api/catalog", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto scope = ctx.query("scope");
        QString owner = caller.user.id;
        if (scope) {
            if (*scope != QLatin1String("all"))
                throw ApiError(400, QStringLiteral("El parámetro scope solo admite el valor \"all\""));
            if (!caller.isAdmin())
                throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
            owner.clear();
        }
        // Own lists may come from the cache; the generation read first makes
        // sure a text read before a concurrent write is never stored.
        quint64 generation = 0;
        const bool cacheable = s.catalogLists && !owner.isEmpty();
        if (cacheable) {
            if (auto cached = s.catalogLists->get(owner, &generation)) {
                Reply r;
                r.body = std::move(*cached);
                return r;
            }
        }
        const auto catalogs = s.storage.listCatalogs(owner);
        Reply r;
        qsizetype size = 32;
        for (const auto& c : catalogs)
            size += 256 + c.rowsJson.size() + c.headersJson.size();
        r.body.reserve(size);
        r.body.append("{\"catalogs\":[");
        bool first = true;
        for (const auto& c : catalogs) {
            if (!first) r.body.append(',');
            first = false;
            forms::appendCatalog(r.body, c);
        }
        r.body.append("]}");
        if (cacheable) s.catalogLists->put(owner, generation, r.body);
        return r;
    });

    router.add("POST", "/api/catalog", catalogBody, [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        storage::CatalogRecord c;
        readCatalogBody(ctx, c, false);
        // A client that may send the same creation twice (its first answer was
        // lost) names it with an Idempotency-Key: the id follows from the caller
        // and the key, so the second request finds the catalog the first made.
        const QString key = ctx.header("idempotency-key").trimmed();
        if (!key.isEmpty()) {
            if (key.size() > 200) throw ApiError(400, QStringLiteral("Idempotency-Key demasiado largo"));
            c.id = crypto::idFor(QStringLiteral("catalog-create\n%1\n%2").arg(caller.user.id, key));
            if (auto existing = s.storage.findCatalog(c.id)) {
                if (existing->userId != caller.user.id)
                    throw ApiError(409, QStringLiteral("Conflicto de clave"));
                return dataReply(201, *existing);
            }
        } else {
            c.id = crypto::newId();
        }
        c.userId = caller.user.id;
        c.createdAt = c.updatedAt = nowMicros();
        s.storage.createCatalog(c);
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        return dataReply(201, c);
    });

    router.add("GET", "/api/catalog/{id}", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        return dataReply(200, visibleCatalog(s, caller, ctx.param("id")));
    });

    router.add("PUT", "/api/catalog/{id}", catalogBody, [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        storage::CatalogRecord c = visibleCatalog(s, caller, ctx.param("id"));
        readCatalogBody(ctx, c, true);
        c.updatedAt = nowMicros();
        const bool updated = s.storage.updateCatalog(c);
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        if (!updated) throw ApiError(404, kNotFound);
        return dataReply(200, c);
    });

    router.add("DELETE", "/api/catalog/{id}", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto c = visibleCatalog(s, caller, ctx.param("id"));
        const auto keys = s.storage.deleteCatalog(c.id);
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        if (!keys) throw ApiError(404, kNotFound);
        removeObjects(s, *keys);
        return Reply::message(200, QStringLiteral("Catálogo eliminado"));
    });
}
