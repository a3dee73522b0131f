#include "handlers/Handlers.h"

#include "ColumnTypes.h"
#include "InputRules.h"
#include "SavedViews.h"
#include "objectstore/ObjectStore.h"
#include "services/CatalogListCache.h"
#include "services/CatalogRows.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/JsonForms.h"
#include "services/RawJson.h"
#include "services/Validation.h"
#include "storage/RowText.h"
#include "storage/Storage.h"

namespace {

// Reads name, description, headers, column settings, rows and thumbnail from a request body
// into the record and `rowsOut`. `rowsRequired`: a replacement must say what
// the rows are.
void readCatalogBody(RequestContext& ctx, storage::CatalogRecord& c, bool rowsRequired,
                     std::vector<storage::RowInput>& rowsOut) {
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

    // The column settings: absent keeps what is stored (clients that do not
    // know them send none), null or an empty object clears them.
    if (const json::Value* types = body.find(u"columnTypes")) {
        if (const auto refused = columns::ColumnSettings::validate(*types)) throw ApiError(400, *refused);
        c.columnTypesJson =
            types->isNull() || types->toObject().isEmpty() ? QByteArray() : json::serialize(*types);
    }

    // The saved views, the same way: absent keeps them, null or [] clears them.
    if (const json::Value* saved = body.find(u"views")) {
        if (const auto refused = views::validate(*saved)) throw ApiError(400, *refused);
        c.viewsJson = saved->isNull() || saved->toArray().empty() ? QByteArray() : json::serialize(*saved);
    }

    const json::Value* rows = body.find(u"rows");
    rowsOut.clear();
    if (!rows && !rowsRequired) {
        // no rows
    } else if (!rows || !rows->isArray()) {
        throw ApiError(400, QStringLiteral("Las filas (rows) deben ser una lista"));
    } else {
        // Each row kept exactly as sent: the bytes the client wrote.
        const auto raw = rawjson::member(ctx.body(), QStringLiteral("rows"));
        // PostgreSQL keeps them as text: bytes that are not UTF-8 would come
        // back changed, so they are refused rather than stored.
        if (raw && !raw->isValidUtf8())
            throw ApiError(400, QStringLiteral("Las filas (rows) contienen texto que no es UTF-8 válido"));
        const QByteArray text = raw ? raw->toByteArray() : json::serialize(*rows);
        rowsOut = catalogrows::rowsOfDocument(text);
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

Reply dataReply(int status, const storage::CatalogRecord& c) {
    Reply r;
    r.status = status;
    r.body = QByteArrayLiteral("{\"data\":") + forms::catalog(c) + '}';
    r.headers.emplace_back("ETag", catalogTag(c.revision));
    return r;
}

// The revisions an "If-Match" header names; nullopt for "*" or no header.
// A tag that is not one of ours matches nothing.
std::optional<std::vector<qint64>> ifMatch(const RequestContext& ctx) {
    const QString header = ctx.header("If-Match").trimmed();
    if (header.isEmpty() || header == QLatin1String("*")) return std::nullopt;
    std::vector<qint64> out;
    for (QString tag : header.split(QLatin1Char(','))) {
        tag = tag.trimmed();
        if (tag.startsWith(QLatin1String("W/"))) tag = tag.mid(2);
        if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
            tag = tag.mid(1, tag.size() - 2);
        bool ok = false;
        const qint64 v = tag.toLongLong(&ok);
        if (ok) out.push_back(v);
    }
    return out;
}

} // namespace

std::string catalogTag(qint64 revision) {
    return "\"" + std::to_string(revision) + "\"";
}

// The catalog when the caller may see it; 404 otherwise, so that other
// users' catalogs are not revealed.
storage::CatalogRecord visibleCatalog(Services& s, const Caller& caller, const QString& id, bool withRows) {
    if (!rules::isId(id)) throw ApiError(404, kCatalogNotFound);
    auto c = s.storage.findCatalog(id, withRows);
    if (!c || (c->userId != caller.user.id && !caller.isAdmin())) throw ApiError(404, kCatalogNotFound);
    return *c;
}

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
        if (const auto fields = ctx.query("fields")) {
            if (*fields != QLatin1String("summary"))
                throw ApiError(400, QStringLiteral("El parámetro fields solo admite el valor \"summary\""));
            // Catalogs without their rows: revision, row count, display image.
            Reply r;
            r.body.append("{\"catalogs\":[");
            bool first = true;
            for (const auto& c : s.storage.listCatalogSummaries(owner)) {
                if (!first) r.body.append(',');
                first = false;
                forms::appendCatalogMeta(r.body, c, true);
            }
            r.body.append("]}");
            return r;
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
        std::vector<storage::RowInput> rows;
        readCatalogBody(ctx, c, false, rows);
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
        s.storage.createCatalog(c, rows, caller.user.id);
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        notifyChanges(s);
        return dataReply(201, c);
    });

    router.add("GET", "/api/catalog/{id}", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const storage::CatalogRecord meta = visibleCatalog(s, caller, ctx.param("id"), false);
        // Written while the rows are read, a page at a time: the answer for
        // a catalog of any size takes bounded memory.
        Reply r;
        r.headers.emplace_back("ETag", catalogTag(meta.revision));
        r.stream = std::make_shared<StreamBody>();
        r.stream->size = -1;
        r.stream->read = [&s, id = meta.id](qint64, qint64,
                                            const std::function<bool(const char*, size_t)>& write) {
            QByteArray out;
            out.reserve(64 * 1024);
            storage::CatalogRecord stored;
            bool first = true;
            auto send = [&]() {
                const bool ok = write(out.constData(), size_t(out.size()));
                out.clear();
                return ok;
            };
            const bool read = s.storage.readCatalogSnapshot(
                id,
                [&](const storage::CatalogRecord& c) {
                    stored = c;
                    out.append("{\"data\":");
                    forms::appendCatalogHead(out, c);
                    out.append('[');
                    return true;
                },
                [&](const storage::RowRecord& row) {
                    if (!first) out.append(',');
                    first = false;
                    rowtext::appendWithRevision(out, row.json, row.revision);
                    return out.size() < 48 * 1024 || send();
                });
            if (!read) return false;
            out.append(']');
            forms::appendCatalogTail(out, stored);
            out.append('}');
            return send();
        };
        return r;
    });

    router.add("PUT", "/api/catalog/{id}", catalogBody, [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        storage::CatalogRecord c = visibleCatalog(s, caller, ctx.param("id"), false);
        std::vector<storage::RowInput> rows;
        readCatalogBody(ctx, c, true, rows);
        const auto outcome =
            catalogrows::replace(s.storage, c, rows, caller.user.id, nowMicros(), ifMatch(ctx));
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        notifyChanges(s);
        if (!outcome.found) throw ApiError(404, kCatalogNotFound);
        const auto current = s.storage.findCatalog(c.id, true);
        if (!current) throw ApiError(404, kCatalogNotFound);
        if (outcome.stale) {
            // Never a silent overwrite: the client gets what is stored now.
            Reply r = dataReply(412, *current);
            r.body = QByteArrayLiteral("{\"message\":") +
                     json::serialize(QStringLiteral(
                         "El catálogo ha cambiado desde que se cargó; se envía la versión actual.")) +
                     ",\"data\":" + forms::catalog(*current) + '}';
            return r;
        }
        return dataReply(200, *current);
    });

    router.add("DELETE", "/api/catalog/{id}", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto c = visibleCatalog(s, caller, ctx.param("id"), false);
        const auto keys = s.storage.deleteCatalog(c.id, nowMicros());
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        notifyChanges(s);
        if (!keys) throw ApiError(404, kCatalogNotFound);
        removeObjects(s, *keys);
        return Reply::message(200, QStringLiteral("Catálogo eliminado"));
    });
}
