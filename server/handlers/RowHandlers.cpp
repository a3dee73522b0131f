/*
 * Lets clients write rows in batches and follow what changed since a cursor. A batch is applied to
 * one catalog, then the cached list of its owner is dropped and the live streams are woken. A
 * stream sends only a new cursor; the client passes the cursor it already holds to the changes
 * feed to fetch the data, and loads its catalogs whole when the feed answers 410. The history
 * route lists the stored versions of one row. Replies are written straight into a byte array, so
 * commas and brackets are placed by hand.
 */
#include "handlers/Handlers.h"

#include "InputRules.h"
#include "services/CatalogListCache.h"
#include "services/ChangeNotifier.h"
#include "services/Clock.h"
#include "services/JsonForms.h"
#include "services/RowOps.h"
#include "storage/RowText.h"
#include "storage/Storage.h"

#include <QHash>
#include <algorithm>
#include <chrono>
#include <limits>

namespace {

const QString kGone =
    QStringLiteral("El historial de cambios ya no llega a ese punto; vuelve a cargar los catálogos.");

// Reads a whole number from the query, with both bounds included. An absent parameter gives the
// fallback, which is not checked against the bounds; text that is no number or overflows 64 bits
// is a 400. With bounds 1 and 10000, "10000" passes and "0" is refused.
qint64 integerParam(const RequestContext& ctx, const char* name, qint64 fallback, qint64 min, qint64 max) {
    const auto v = ctx.query(name);
    if (!v) return fallback;
    bool ok = false;
    const qint64 n = v->toLongLong(&ok);
    if (!ok || n < min || n > max)
        throw ApiError(400, QStringLiteral("El parámetro %1 debe ser un número entero entre %2 y %3")
                                .arg(QLatin1String(name))
                                .arg(min)
                                .arg(max));
    return n;
}

// A deleted row is sent without "row", so a client must look at "deleted" before reading the
// content. r.json is already JSON text and goes in as such, not as a quoted string.
void appendRowChange(QByteArray& out, const QString& catalogId, const storage::RowRecord& r) {
    out.append("{\"catalogId\":");
    json::serializeTo(out, catalogId);
    out.append(",\"rowId\":");
    json::serializeTo(out, r.id);
    out.append(",\"revision\":").append(QByteArray::number(r.revision));
    out.append(",\"position\":").append(QByteArray::number(r.position));
    out.append(",\"deleted\":").append(r.deleted ? "true" : "false");
    if (!r.deleted) out.append(",\"row\":").append(rowtext::withRevision(r.json, r.revision));
    out.append('}');
}

// Seconds between heartbeats of a live change stream (also how often the
// stream checks that its session is still open).
std::chrono::milliseconds heartbeatInterval() {
    // The variable is in seconds and may be fractional: "0.5" gives 500 ms. Unset, unreadable,
    // zero, negative or above 3600 falls back to 15 seconds.
    bool ok = false;
    const double v = qEnvironmentVariable("ORQUEL_SERVER_STREAM_HEARTBEAT").toDouble(&ok);
    return std::chrono::milliseconds(ok && v > 0 && v <= 3600 ? qint64(v * 1000) : 15000);
}

// The blank line at the end is what makes an event-stream client dispatch the event. The cursor is
// sent both as the event id and in the data.
QByteArray cursorEvent(qint64 cursor) {
    return "id: " + QByteArray::number(cursor) +
           "\nevent: cursor\ndata: {\"cursor\":" + QByteArray::number(cursor) + "}\n\n";
}

} // namespace

void notifyChanges(Services& s) {
    if (s.changes) s.changes->notify();
}

// Row operations on one catalog: POST /api/catalog/{id}/rows with
// {"ops": [...]}, each op answered on its own; the changes feed; a row's
// history (see server/README.md).
void addRowRoutes(Router& router, Services& s) {
    router.add("GET", "/api/changes", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        // The owner limits the feed to the caller's own catalogs; an empty one, set below for
        // administrators asking for scope=all, stands for every account.
        QString owner = caller.user.id;
        if (const auto scope = ctx.query("scope")) {
            if (*scope != QLatin1String("all"))
                throw ApiError(400, QStringLiteral("El parámetro scope solo admite el valor \"all\""));
            if (!caller.isAdmin())
                throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
            owner.clear();
        }
        const qint64 limit = integerParam(ctx, "limit", 1000, 1, 10000);
        const auto [current, floor] = s.storage.changeCursor();
        Reply r;
        if (!ctx.query("since")) {
            // Where to start from: take this before loading catalogs whole.
            r.body = "{\"cursor\":" + QByteArray::number(current) +
                     ",\"more\":false,\"catalogs\":[],\"rows\":[],\"deletedCatalogs\":[]}";
            return r;
        }
        // A cursor equal to either end is accepted: with floor 100 and current 250, 100 and 250
        // pass while 99 and 251 get the 410.
        const qint64 since = integerParam(ctx, "since", 0, 0, std::numeric_limits<qint64>::max());
        // Older than the kept history, or not a cursor of this database:
        // the client loads its catalogs whole instead.
        if (since < floor || since > current) throw ApiError(410, kGone);
        const storage::ChangeFeed feed = s.storage.changesSince(owner, since, int(limit));
        // The cursor comes from the feed and not from current, because the limit may cut the feed
        // short. While "more" is true the client asks again with this cursor as since.
        r.body.append("{\"cursor\":").append(QByteArray::number(feed.cursor));
        r.body.append(",\"more\":").append(feed.more ? "true" : "false");
        r.body.append(",\"catalogs\":[");
        bool first = true;
        for (const auto& c : feed.catalogs) {
            if (!first) r.body.append(',');
            first = false;
            forms::appendCatalogMeta(r.body, c, false);
        }
        r.body.append("],\"rows\":[");
        first = true;
        for (const auto& row : feed.rows) {
            if (!first) r.body.append(',');
            first = false;
            appendRowChange(r.body, row.catalogId, row.row);
        }
        r.body.append("],\"deletedCatalogs\":[");
        first = true;
        for (const auto& d : feed.deletedCatalogs) {
            if (!first) r.body.append(',');
            first = false;
            r.body.append("{\"id\":");
            json::serializeTo(r.body, d.id);
            r.body.append(",\"revision\":").append(QByteArray::number(d.revision)).append('}');
        }
        r.body.append("]}");
        return r;
    });

    // Live updates: Server-Sent Events that tell the client the new cursor
    // when something it may see has changed (it then asks the changes feed).
    // The first event gives the current cursor; a comment line every
    // heartbeat keeps the connection alive and checks the session, and a
    // session that was closed (sign-out, password change, deactivation)
    // ends the stream.
    router.add("GET", "/api/changes/stream", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        if (!s.changes) throw ApiError(404, QStringLiteral("Recurso no encontrado."));
        QString owner = caller.user.id;
        if (const auto scope = ctx.query("scope")) {
            if (*scope != QLatin1String("all"))
                throw ApiError(400, QStringLiteral("El parámetro scope solo admite el valor \"all\""));
            if (!caller.isAdmin())
                throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
            owner.clear();
        }
        // Taken after the checks that can refuse the request, because the place is given back by
        // the Slot inside the read function.
        if (!s.changes->enter(caller.user.id))
            throw ApiError(429, QStringLiteral("Hay demasiadas conexiones de actualización abiertas."), 30);
        Reply r;
        r.contentType = "text/event-stream; charset=utf-8";
        r.stream = std::make_shared<StreamBody>();
        r.stream->size = -1;
        // The ids are captured by value since the request's locals are gone once the handler
        // returns. Services is captured by reference and must outlive the open streams.
        r.stream->read = [&s, owner, userId = caller.user.id, sessionId = caller.sessionId](
                             qint64, qint64, const std::function<bool(const char*, size_t)>& write) {
            // Gives the user's place back on every way out of the read function, exceptions
            // included.
            struct Slot {
                Services& s;
                QString userId;
                ~Slot() { s.changes->leave(userId); }
            } slot{s, userId};
            auto send = [&](const QByteArray& text) {
                return write(text.constData(), size_t(text.size())) && write(nullptr, 0);
            };
            ChangeNotifier& notifier = *s.changes;
            // The generation must be read before the cursor. A write landing between the two then
            // shows up as a new generation and is checked below; in the opposite order it could go
            // unnoticed until the next write.
            quint64 generation = notifier.generation();
            qint64 cursor = s.storage.changeCursor().first;
            if (!send("retry: 3000\n" + cursorEvent(cursor))) return false;
            const auto beat = heartbeatInterval();
            auto lastBeat = std::chrono::steady_clock::now();
            while (!notifier.stopping()) {
                // Counted from the last heartbeat, not from the last wake-up, so a steady flow of
                // changes cannot put off the ping and the session check.
                const auto next = lastBeat + beat;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next - std::chrono::steady_clock::now());
                // The remaining time may be zero or negative after a slow pass, hence the minimum
                // of 1 ms.
                const quint64 now = notifier.wait(generation, std::max(left, std::chrono::milliseconds(1)));
                if (notifier.stopping()) break;
                if (now != generation) {
                    generation = now;
                    const qint64 current = s.storage.changeCursor().first;
                    if (current > cursor) {
                        // One entry is enough, as this only asks whether the owner can see
                        // anything new. Deleted catalogs count too.
                        const storage::ChangeFeed feed = s.storage.changesSince(owner, cursor, 1);
                        const bool visible =
                            !feed.rows.empty() || !feed.catalogs.empty() || !feed.deletedCatalogs.empty();
                        // Moves on even when nothing was visible, so the same foreign changes are
                        // not examined again. If another account's write takes the cursor from 40
                        // to 41, nothing is sent and the next check starts at 41.
                        cursor = current;
                        if (visible && !send(cursorEvent(cursor))) return false;
                    }
                }
                if (std::chrono::steady_clock::now() >= next) {
                    lastBeat = std::chrono::steady_clock::now();
                    // Looked up afresh at each heartbeat, so a closed session can keep its stream
                    // for up to about one interval. Planned endings return true, failed writes
                    // false.
                    const auto session = s.storage.findSessionOwner(sessionId, userId);
                    if (!session || !session->sessionOpen || !session->user.isActive) {
                        send("event: end\ndata: {}\n\n");
                        return true;
                    }
                    if (!send(": ping\n\n")) return false;
                }
            }
            return true;
        };
        return r;
    });

    router.add("GET", "/api/catalog/{id}/rows/{rowId}/history", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto c = visibleCatalog(s, caller, ctx.param("id"), false);
        const QString rowId = ctx.param("rowId");
        // An id longer than any row may have skips the query and ends in the same 404 as an
        // unknown row.
        const auto versions = rowId.size() <= rowtext::kRowIdMaxLength ? s.storage.rowHistory(c.id, rowId)
                                                                       : std::vector<storage::RowRecord>();
        if (versions.empty()) throw ApiError(404, QStringLiteral("Fila no encontrada"));
        Reply r;
        r.body.append("{\"rowId\":");
        json::serializeTo(r.body, rowId);
        r.body.append(",\"versions\":[");
        bool first = true;
        // Each author's display name, looked up once (null for an account gone).
        QHash<QString, std::optional<QString>> names;
        for (const auto& v : versions) {
            if (!first) r.body.append(',');
            first = false;
            r.body.append("{\"revision\":").append(QByteArray::number(v.revision));
            r.body.append(",\"updatedAt\":\"");
            forms::appendIsoDate(r.body, v.updatedAt);
            r.body.append("\",\"updatedBy\":");
            json::serializeTo(r.body, v.updatedBy);
            auto name = names.find(v.updatedBy);
            if (name == names.end()) {
                // A missing account is remembered as well, so it costs one lookup however many
                // versions it wrote. An empty author is not looked up at all.
                const auto user = v.updatedBy.isEmpty() ? std::nullopt : s.storage.findUserById(v.updatedBy);
                name = names.insert(v.updatedBy, user ? std::optional<QString>(user->name) : std::nullopt);
            }
            r.body.append(",\"updatedByName\":");
            if (*name)
                json::serializeTo(r.body, **name);
            else
                r.body.append("null");
            r.body.append(",\"deleted\":").append(v.deleted ? "true" : "false");
            r.body.append(",\"position\":").append(QByteArray::number(v.position));
            // Unlike the changes feed, the history includes the row for deleted versions too.
            r.body.append(",\"row\":").append(rowtext::withRevision(v.json, v.revision)).append('}');
        }
        r.body.append("]}");
        return r;
    });

    // Batches of rows are large: the session is checked before they are read.
    const Router::Body opsBody =
        Router::largeBody([&s](const RequestContext& ctx) { s.auth.authenticate(ctx); });
    router.add("POST", "/api/catalog/{id}/rows", opsBody, [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto c = visibleCatalog(s, caller, ctx.param("id"), false);
        const std::vector<rowops::Op> ops = rowops::parseOps(ctx.body(), ctx.jsonObject());
        const auto result = rowops::apply(s.storage, c.id, ops, caller.user.id, nowMicros());
        // The list belongs to the catalog's owner, who may not be the caller when an administrator
        // writes. It is dropped before the streams are woken, so that a client reacting at once
        // does not get the old list.
        if (s.catalogLists) s.catalogLists->invalidate(c.userId);
        notifyChanges(s);
        // The catalog was visible above but can be gone by the time the operations are applied.
        if (!result) throw ApiError(404, kCatalogNotFound);
        Reply r;
        // The 64 bytes cover the fixed text and the revision, and each answer adds one for its
        // comma: answers of 100 and 50 bytes reserve 64 + 101 + 51 = 216.
        qsizetype size = 64;
        for (const auto& a : result->answers)
            size += a.size() + 1;
        r.body.reserve(size);
        r.body.append("{\"revision\":").append(QByteArray::number(result->revision)).append(",\"results\":[");
        bool first = true;
        for (const auto& a : result->answers) {
            if (!first) r.body.append(',');
            first = false;
            r.body.append(a);
        }
        r.body.append("]}");
        // Uses the revision after the batch; the one in c was read before it.
        r.headers.emplace_back("ETag", catalogTag(result->revision));
        return r;
    });
}
