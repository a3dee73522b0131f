/*
 * Applies a batch of row and column edits to one catalog and reconciles them with changes made
 * since the client last read it. parseOps checks the whole batch first and throws at the first bad
 * op, so apply starts only with well-formed ops. apply then runs them in order inside one
 * writeCatalog call, where Applier compares each op's baseRevision with the stored state and
 * writes, merges or reports a conflict. Each answer is remembered under its opId, so an op sent
 * again gets its first answer instead of running twice.
 */
#include "services/RowOps.h"

#include "ColumnTypes.h"
#include "InputRules.h"
#include "RowMerge.h"
#include "SavedViews.h"
#include "http/ApiError.h"
#include "storage/RowText.h"

namespace rowops {

namespace {

constexpr int kMaxOps = 1000;
// Measured in UTF-8 bytes of the row's text, before its "revision" member is taken out.
constexpr qsizetype kMaxRowBytes = 1024 * 1024;
constexpr int kMaxOpIdLength = 200;

// Callers pass the zero-based index and the client reads a one-based number: index 0 is reported
// as operation 1. Since this does not return, code after a failed check may rely on the checked
// condition.
[[noreturn]] void refuse(int index, const QString& why) {
    throw ApiError(400, QStringLiteral("La operación %1 no es válida: %2").arg(index + 1).arg(why));
}

// Null counts as missing. An empty text passes even when required, so callers that need content
// must test for it themselves, as parseOps does for opId and rowId.
QString textMember(const json::Object& o, const char* key, int index, bool required) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (!v || v->isNull()) {
        if (required) refuse(index, QStringLiteral("falta \"%1\"").arg(QLatin1String(key)));
        return {};
    }
    if (!v->isString()) refuse(index, QStringLiteral("\"%1\" debe ser un texto").arg(QLatin1String(key)));
    const QString text = v->toString();
    if (!rules::isStorable(text, rules::Lines::One))
        refuse(index, QStringLiteral("\"%1\" contiene caracteres no permitidos").arg(QLatin1String(key)));
    return text;
}

// Trimming serves only the emptiness test; the name is returned with its spaces, so "A" and "A "
// are two columns. The length is counted in UTF-16 units, as QString does.
QString columnName(const json::Object& o, const char* key, int index) {
    const QString name = textMember(o, key, index, true);
    if (name.trimmed().isEmpty()) refuse(index, QStringLiteral("el nombre de la columna está vacío"));
    if (name.size() > rules::kCatalogColumnNameMaxLength)
        refuse(index, QStringLiteral("el nombre de una columna no puede superar los %1 caracteres")
                          .arg(rules::kCatalogColumnNameMaxLength));
    return name;
}

// Values a row may hold: texts (or null) in "Data", lists of texts and
// titles in "Files"; every text storable as sent.
void checkRow(const json::Object& row, int index) {
    // Null passes because a cell may be without a value; numbers, booleans, lists and objects are
    // refused.
    auto storable = [&](const json::Value& v, rules::Lines lines, const QString& where) {
        if (v.isNull()) return;
        if (!v.isString()) refuse(index, QStringLiteral("%1 debe ser un texto").arg(where));
        if (!rules::isStorable(v.toString(), lines))
            refuse(index, QStringLiteral("%1 contiene caracteres no permitidos").arg(where));
    };
    for (const auto& [key, value] : row) {
        if (!rules::isStorable(key, rules::Lines::One))
            refuse(index, QStringLiteral("un nombre de campo contiene caracteres no permitidos"));
        if (key == QLatin1String("Data") || key == QLatin1String("data")) {
            if (!value.isObject()) refuse(index, QStringLiteral("\"%1\" debe ser un objeto").arg(key));
            for (const auto& [column, text] : value.toObject()) {
                if (!rules::isStorable(column, rules::Lines::Several))
                    refuse(index, QStringLiteral("un nombre de columna contiene caracteres no permitidos"));
                storable(text, rules::Lines::Several, QStringLiteral("El valor de \"%1\"").arg(column));
            }
        } else if (key == QLatin1String("Files") || key == QLatin1String("files")) {
            if (!value.isObject()) refuse(index, QStringLiteral("\"%1\" debe ser un objeto").arg(key));
            for (const auto& [kind, files] : value.toObject()) {
                const QString where = QStringLiteral("\"%1\"").arg(kind);
                // Three shapes are accepted for each kind of file: a list of texts, an object from
                // reference to title, or a single text or null.
                if (files.isArray()) {
                    for (const auto& f : files.toArray())
                        storable(f, rules::Lines::One, where);
                } else if (files.isObject()) {
                    for (const auto& [ref, title] : files.toObject()) {
                        if (!rules::isStorable(ref, rules::Lines::One))
                            refuse(index, QStringLiteral("%1 contiene caracteres no permitidos").arg(where));
                        storable(title, rules::Lines::One, where);
                    }
                } else {
                    storable(files, rules::Lines::One, where);
                }
            }
        } else if (value.isString()) {
            storable(value, rules::Lines::Several, QStringLiteral("\"%1\"").arg(key));
        }
    }
}

// Empty anchors count as not given. An anchor takes precedence over "at", which is then not even
// checked; with none of the three, the place is returned as constructed.
storage::RowPlace placeOf(const json::Object& o, int index) {
    storage::RowPlace p;
    const QString after = textMember(o, "after", index, false);
    const QString before = textMember(o, "before", index, false);
    const json::Value* at = o.find(u"at");
    if (!after.isEmpty() && !before.isEmpty())
        refuse(index, QStringLiteral("indica \"after\" o \"before\", no ambos"));
    if (!after.isEmpty()) {
        p.kind = storage::RowPlace::Kind::After;
        p.anchor = after;
    } else if (!before.isEmpty()) {
        p.kind = storage::RowPlace::Kind::Before;
        p.anchor = before;
    } else if (at && at->isString() && at->toString() == QLatin1String("start")) {
        p.kind = storage::RowPlace::Kind::Start;
    } else if (at && at->isString() && at->toString() == QLatin1String("end")) {
        p.kind = storage::RowPlace::Kind::End;
    } else if (at && !at->isNull()) {
        refuse(index, QStringLiteral("\"at\" solo admite \"start\" o \"end\""));
    }
    return p;
}

// Missing and null both mean that the client named no base. Zero is a valid revision, while
// negative or fractional numbers are refused.
std::optional<qint64> revisionOf(const json::Object& o, const char* key, int index) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return std::nullopt;
    if (!v->isInt() || v->toInt() < 0)
        refuse(index, QStringLiteral("\"%1\" debe ser un número entero").arg(QLatin1String(key)));
    return v->toInt();
}

// Row texts are stored without their revision, since parseOps strips it, so it is put back from
// the record on the way out.
QByteArray rowAnswerText(const storage::RowRecord& r) {
    return rowtext::withRevision(r.json, r.revision);
}

// The answer of one op, built in its fixed key order.
struct Answer {
    Answer(QString opId, QString status)
        : opId(std::move(opId))
        , status(std::move(status)) {}

    QString opId;
    QString status;
    // For row ops this is the row's own revision, for column ops the catalog's current one. It
    // stays unset when the target was not found.
    std::optional<qint64> revision;
    std::optional<storage::RowRecord> row;
    bool restored = false;
    QString reason;
    std::vector<rowmerge::Conflict> conflicts;
    // JSON text of the header list after the op, copied into the answer without escaping.
    std::optional<QByteArray> columns;

    // Parts that are not set are left out, so an op on a missing row answers just
    // {"opId":"a","status":"notFound"}. The same bytes are stored for replays, so a change of form
    // here does not reach answers already remembered.
    QByteArray text() const {
        QByteArray out = "{\"opId\":";
        json::serializeTo(out, opId);
        out.append(",\"status\":");
        json::serializeTo(out, status);
        if (revision) out.append(",\"revision\":").append(QByteArray::number(*revision));
        if (!reason.isEmpty()) {
            out.append(",\"reason\":");
            json::serializeTo(out, reason);
        }
        if (restored) out.append(",\"restored\":true");
        if (row) out.append(",\"row\":").append(rowAnswerText(*row));
        if (columns) out.append(",\"columns\":").append(*columns);
        if (!conflicts.empty()) {
            out.append(",\"conflicts\":[");
            bool first = true;
            for (const auto& c : conflicts) {
                if (!first) out.append(',');
                first = false;
                json::Object o;
                o.append(QStringLiteral("field"), c.field);
                // All three sides are written even when one lacks the field; that side gets a
                // default json::Value.
                o.append(QStringLiteral("base"), c.base ? *c.base : json::Value());
                o.append(QStringLiteral("yours"), c.yours ? *c.yours : json::Value());
                o.append(QStringLiteral("theirs"), c.theirs ? *c.theirs : json::Value());
                json::serializeTo(out, json::Value(o));
            }
            out.append(']');
        }
        out.append('}');
        return out;
    }
};

// Stored text that does not parse becomes an empty object, so one bad row does not stop the batch.
json::Object parseRow(const QByteArray& text) {
    try {
        return json::parse(text).toObject();
    } catch (const json::ParseError&) {
        return {};
    }
}

QStringList headersOf(const storage::CatalogRecord& c) {
    QStringList out;
    try {
        const json::Value headers = json::parse(c.headersJson);
        for (const auto& h : headers.toArray())
            out << h.toString();
    } catch (const json::ParseError&) {
    }
    return out;
}

QByteArray headersText(const QStringList& headers) {
    json::Array a;
    for (const QString& h : headers)
        a.push_back(h);
    return json::serialize(json::Value(a));
}

// The column settings with one column renamed (`to` empty: removed).
QByteArray columnTypesRenamed(const QByteArray& text, const QString& from, const QString& to) {
    // Text that is empty, unreadable or without a setting for the column is returned byte for
    // byte, so nothing is reformatted needlessly.
    if (text.isEmpty()) return text;
    json::Object types;
    try {
        types = json::parse(text).toObject();
    } catch (const json::ParseError&) {
        return text;
    }
    if (!types.contains(from)) return text;
    json::Object out;
    for (const auto& [name, setting] : types) {
        // The renamed setting keeps its place, and a leftover setting under the new name is
        // dropped so that the key is not doubled. With settings for A and B, renaming A to C gives
        // C, B; removing A leaves B.
        if (name == from) {
            if (!to.isEmpty()) out.append(to, setting);
        } else if (name != to) {
            out.append(name, setting);
        }
    }
    // When the last setting goes, the result is empty text rather than {}, which is how the
    // catalog's JSON form knows to omit "columnTypes".
    return out.isEmpty() ? QByteArray() : json::serialize(json::Value(out));
}

// Holds a reference to the open write, so it must not outlive the writeCatalog callback that
// creates it.
class Applier {
public:
    Applier(storage::CatalogWrite& w)
        : _w(w) {}

    Answer run(const Op& op) {
        if (op.kind == QLatin1String("upsert")) return upsert(op);
        if (op.kind == QLatin1String("delete")) return remove(op);
        if (op.kind == QLatin1String("move")) return move(op);
        // Every other kind lands here, and column() in turn treats what it does not recognise as
        // reorderColumns. A new kind accepted by parseOps therefore needs its own branch in one of
        // the two.
        return column(op);
    }

private:
    // A row never seen is inserted, one unchanged since the client's base is replaced by the text
    // as sent, and anything else is merged. The row found may be a deleted one, since deletion
    // keeps the record.
    Answer upsert(const Op& op) {
        Answer a{op.opId, QStringLiteral("applied")};
        const auto current = _w.row(op.rowId);
        // No value means that the op asks for no particular place, which putRow receives as no new
        // position.
        auto placed = [&](const storage::RowPlace& place) -> std::optional<qint64> {
            if (place.kind == storage::RowPlace::Kind::Keep) return std::nullopt;
            auto p = _w.positionFor(place, op.rowId);
            // An anchor that is gone: the row still goes in, at the end.
            if (!p) p = _w.positionFor(storage::RowPlace{storage::RowPlace::Kind::End, {}}, op.rowId);
            return p;
        };
        if (!current) {
            auto pos = placed(op.place);
            a.row = _w.putRow(op.rowId, op.rowText, false, pos);
            a.revision = a.row->revision;
            return a;
        }
        // Based on what is stored now: taken as sent.
        if (op.baseRevision && *op.baseRevision >= current->revision) {
            // The base may be higher than the row's revision, because it is compared with column
            // changes too: base 7 against a row last written at 5 means nobody touched the row
            // since. A row whose deletion the client already knew of also comes back here, without
            // "restored".
            a.row = _w.putRow(op.rowId, op.rowText, false, placed(op.place));
            a.revision = a.row->revision;
            return a;
        }
        // Changed (or deleted) since the client's base: three-way merge.
        json::Object base;
        // Without a base, or when the row was absent or deleted at that revision, the base stays
        // empty and the merge has no common ancestor to compare with.
        if (op.baseRevision) {
            const auto then = _w.rowAsOf(op.rowId, *op.baseRevision);
            if (then && !then->deleted) base = parseRow(then->json);
        }
        json::Object yours = op.row;
        // The client's row and its base still use the column names of that time, while
        // renameColumn has already rewritten the stored row. If "Precio" became "Coste" after the
        // base, both must move to "Coste", or the merge would see two different columns.
        if (op.baseRevision) {
            for (const auto& rename : _w.renamesSince(*op.baseRevision)) {
                rowmerge::renameDataKey(base, rename.from, rename.to);
                rowmerge::renameDataKey(yours, rename.from, rename.to);
            }
        }
        const json::Object theirs = parseRow(current->json);
        rowmerge::Result merged = rowmerge::merge(base, yours, theirs);
        a.conflicts = std::move(merged.conflicts);
        // A conflict does not stop the write: the merged row is stored below all the same, and the
        // answer lists the fields in dispute.
        a.status = a.conflicts.empty() ? QStringLiteral("merged") : QStringLiteral("conflict");
        const QByteArray text = json::serialize(json::Value(merged.row));
        const auto pos = placed(op.place);
        if (current->deleted) {
            // An edit beats a delete it did not see: the row comes back.
            a.restored = true;
            // The row's old place is not reused: without a place in the op, a restored row goes to
            // the end.
            a.row = _w.putRow(op.rowId, text, false, pos ? pos : placed({storage::RowPlace::Kind::End, {}}));
        } else if (text != current->json || (pos && *pos != current->position)) {
            // Texts are compared byte by byte, and the merged one is freshly serialised. A row
            // stored with the client's own spacing can thus be rewritten although its values are
            // equal.
            a.row = _w.putRow(op.rowId, text, false, pos);
        } else {
            // Neither text nor position changed, so nothing is written and the answer carries the
            // stored revision.
            a.row = current;
        }
        a.revision = a.row->revision;
        return a;
    }

    // Deletes only what the client has seen: the row must have the same text as at the client's
    // base, otherwise the row stays and is sent back.
    Answer remove(const Op& op) {
        Answer a{op.opId, QStringLiteral("applied")};
        const auto current = _w.row(op.rowId);
        if (!current) return Answer{op.opId, QStringLiteral("notFound")};
        if (current->deleted) { // deleted already: the same outcome
            a.revision = current->revision;
            return a;
        }
        // Reading baseRevision without a check relies on parseOps, which refuses a delete that
        // lacks it.
        bool unchanged = *op.baseRevision >= current->revision;
        if (!unchanged) {
            const auto then = _w.rowAsOf(op.rowId, *op.baseRevision);
            // A newer revision alone does not block the delete. A row read at 3 and moved at 5 has
            // a higher revision but the same text, so it is still deleted.
            unchanged = then && !then->deleted && then->json == current->json;
        }
        if (!unchanged) {
            // Edited since the client saw it: the edit wins, the row stays.
            a.status = QStringLiteral("conflict");
            a.reason = QStringLiteral("changedSinceBase");
            a.row = current;
            a.revision = current->revision;
            return a;
        }
        // The text is kept in the deleted record, because a later upsert with an older base merges
        // against it.
        const auto r = _w.putRow(op.rowId, current->json, true, std::nullopt);
        a.revision = r.revision;
        return a;
    }

    // baseRevision is not consulted, so of two moves the one applied last decides the position.
    Answer move(const Op& op) {
        const auto current = _w.row(op.rowId);
        if (!current || current->deleted) return Answer{op.opId, QStringLiteral("notFound")};
        storage::RowPlace place = op.place;
        // A move that names no place means the end, whereas in an upsert it means no change of
        // position.
        if (place.kind == storage::RowPlace::Kind::Keep) place.kind = storage::RowPlace::Kind::End;
        const auto pos = _w.positionFor(place, op.rowId);
        // Unlike upsert, a missing anchor fails the op: nothing would be lost by not moving, so
        // the row stays where it is.
        if (!pos) {
            Answer a{op.opId, QStringLiteral("notFound")};
            a.reason = QStringLiteral("anchorNotFound");
            return a;
        }
        Answer a{op.opId, QStringLiteral("applied")};
        a.row = _w.putRow(op.rowId, current->json, false, pos);
        a.revision = a.row->revision;
        return a;
    }

    Answer column(const Op& op) {
        // This is the record that saveCatalog writes, so changes to it must be made before
        // done(true) is called.
        storage::CatalogRecord& cat = _w.catalog();
        QStringList headers = headersOf(cat);
        const bool changedSince = op.baseRevision && cat.columnsRevision > *op.baseRevision;
        Answer a{op.opId, QStringLiteral("applied")};
        // Common ending of the column ops. It stores the local header list only when something
        // changed, and answers with the catalog's revision and headers either way.
        auto done = [&](bool write) {
            if (write) {
                cat.headersJson = headersText(headers);
                _w.saveCatalog(true);
            }
            a.revision = _w.currentRevision();
            a.columns = cat.headersJson;
            return a;
        };
        if (op.kind == QLatin1String("setColumnTypes")) {
            // The whole settings as the client has them: the last one sent wins.
            const bool write = cat.columnTypesJson != op.columnTypes;
            // Assigned only after the comparison above, which needs the old text. An empty value
            // from the op clears the settings.
            cat.columnTypesJson = op.columnTypes;
            return done(write);
        }
        if (op.kind == QLatin1String("setViews")) {
            // Every view as the client has them: the last one sent wins.
            const bool write = cat.viewsJson != op.views;
            cat.viewsJson = op.views;
            return done(write);
        }
        if (op.kind == QLatin1String("addColumn")) {
            if (headers.contains(op.name)) {
                a.status = QStringLiteral("merged"); // added by someone else as well
                return done(false);
            }
            // The end is the default, also for an anchor that no longer exists. With headers A, B,
            // C, after A gives 1, before C gives 2 and start gives 0.
            qsizetype at = headers.size();
            if (op.place.kind == storage::RowPlace::Kind::After && headers.contains(op.place.anchor))
                at = headers.indexOf(op.place.anchor) + 1;
            else if (op.place.kind == storage::RowPlace::Kind::Before && headers.contains(op.place.anchor))
                at = headers.indexOf(op.place.anchor);
            else if (op.place.kind == storage::RowPlace::Kind::Start)
                at = 0;
            // Tested here because the count depends on the stored headers and on earlier ops of
            // the batch. The exception leaves apply(), so the whole request ends with an error
            // instead of an answer per op.
            if (headers.size() >= rules::kCatalogMaxColumns)
                throw ApiError(400, QStringLiteral("Un catálogo no puede tener más de %1 columnas")
                                        .arg(rules::kCatalogMaxColumns));
            headers.insert(at, op.name);
            return done(true);
        }
        if (op.kind == QLatin1String("renameColumn")) {
            if (!headers.contains(op.from)) {
                if (headers.contains(op.to)) {
                    a.status = QStringLiteral("merged"); // renamed the same way already
                    return done(false);
                }
                return Answer{op.opId, QStringLiteral("notFound")};
            }
            if (op.from == op.to) return done(false);
            // Renaming onto an existing column would join two columns, so nothing changes and the
            // client is told why.
            if (headers.contains(op.to)) {
                a.status = QStringLiteral("conflict");
                a.reason = QStringLiteral("columnExists");
                a.conflicts.push_back({QStringLiteral("columns"), json::Value(op.from), json::Value(op.to),
                                       json::Value(op.to)});
                return done(false);
            }
            headers[headers.indexOf(op.from)] = op.to;
            cat.columnTypesJson = columnTypesRenamed(cat.columnTypesJson, op.from, op.to);
            // Values move to the new name in every row that has one.
            for (const auto& r : _w.liveRows()) {
                json::Object row = parseRow(r.json);
                const json::Value data =
                    row.value(u"Data").isObject() ? row.value(u"Data") : row.value(u"data");
                // Rows without a value under the old name are not rewritten and keep their
                // revision.
                if (!data.toObject().contains(op.from)) continue;
                rowmerge::renameDataKey(row, op.from, op.to);
                _w.putRow(r.id, json::serialize(json::Value(row)), false, std::nullopt);
            }
            // Upserts that arrive later with an older base read this record to translate their
            // column names.
            _w.recordRename(op.from, op.to);
            return done(true);
        }
        if (op.kind == QLatin1String("removeColumn")) {
            // The column goes; values stay in the rows (not shown), so that
            // nothing typed is lost to a removal made elsewhere.
            if (!headers.contains(op.name)) return Answer{op.opId, QStringLiteral("notFound")};
            // Only the header and its settings go. A column added later under the same name finds
            // the values still in the rows, but starts without settings.
            headers.removeAll(op.name);
            cat.columnTypesJson = columnTypesRenamed(cat.columnTypesJson, op.name, QString());
            return done(true);
        }
        // reorderColumns: the order given, for the columns that still exist;
        // columns the client did not know go after them in their order.
        QStringList ordered;
        // Names that are unknown or repeated are skipped. With headers A, B, C, D and a request of
        // C, A, X this gives C, A, and the loop further down adds B and D.
        for (const QString& c : op.columns)
            if (headers.contains(c) && !ordered.contains(c)) ordered << c;
        // Must be computed before the remaining headers are added, since after that the sizes
        // would match. Comparing with the request's size also catches repeats: A, A, B for headers
        // A, B is not complete.
        const bool complete = ordered.size() == headers.size() && ordered.size() == op.columns.size();
        for (const QString& c : headers)
            if (!ordered.contains(c)) ordered << c;
        if (!complete || changedSince)
            a.status = complete ? QStringLiteral("applied") : QStringLiteral("merged");
        const bool write = ordered != headers;
        headers = ordered;
        return done(write);
    }

    storage::CatalogWrite& _w;
};

} // namespace

// body and object must be the same request, raw and parsed. The parsed form is used for checking
// and merging, the raw one for storing rows with the client's spacing and key order.
std::vector<Op> parseOps(const QByteArray& body, const json::Object& object) {
    const json::Value* ops = object.find(u"ops");
    if (!ops || !ops->isArray())
        throw ApiError(400, QStringLiteral("Las operaciones (ops) deben ser una lista"));
    if (ops->toArray().empty()) throw ApiError(400, QStringLiteral("La lista de operaciones está vacía"));
    if (ops->toArray().size() > size_t(kMaxOps))
        throw ApiError(400, QStringLiteral("Como máximo %1 operaciones por petición").arg(kMaxOps));
    // The rows as the client wrote them: each op's text, then its "row".
    std::vector<QByteArrayView> opTexts;
    // Entries match the parsed ops by position. If the raw list cannot be found this stays empty,
    // and rows fall back to being serialised from the parsed value.
    if (const auto raw = rowtext::member(body, QStringLiteral("ops"))) opTexts = rowtext::elements(*raw);
    std::vector<Op> out;
    int index = 0;
    for (const auto& v : ops->toArray()) {
        if (!v.isObject()) refuse(index, QStringLiteral("debe ser un objeto"));
        const json::Object& o = v.toObject();
        Op op;
        op.opId = textMember(o, "opId", index, true);
        if (op.opId.isEmpty() || op.opId.size() > kMaxOpIdLength)
            refuse(index, QStringLiteral("\"opId\" debe tener entre 1 y %1 caracteres").arg(kMaxOpIdLength));
        op.kind = textMember(o, "op", index, true);
        op.baseRevision = revisionOf(o, "baseRevision", index);
        if (op.kind == QLatin1String("upsert")) {
            const json::Value* row = o.find(u"row");
            if (!row || !row->isObject()) refuse(index, QStringLiteral("\"row\" debe ser un objeto"));
            QByteArray text;
            if (size_t(index) < opTexts.size())
                if (const auto rowText = rowtext::member(opTexts[size_t(index)], QStringLiteral("row")))
                    text = rowText->toByteArray();
            if (text.isEmpty()) text = json::serialize(*row);
            if (text.size() > kMaxRowBytes) refuse(index, QStringLiteral("la fila supera 1 MiB"));
            if (!text.isValidUtf8())
                refuse(index, QStringLiteral("la fila contiene texto que no es UTF-8 válido"));
            // The quick byte search spares most rows the removal. A revision sent by the client
            // must not be stored, as the server keeps its own beside the text.
            if (text.contains("\"revision\""))
                text = rowtext::withoutMember(text, QStringLiteral("revision"));
            op.rowId = rowtext::idOf(text);
            if (op.rowId.isEmpty())
                refuse(index, QStringLiteral("la fila necesita un \"_id\" de texto (1 a %1 caracteres)")
                                  .arg(rowtext::kRowIdMaxLength));
            op.row = row->toObject();
            // The parsed copy must lose it as well, or a merge would carry it into the stored
            // text.
            op.row.remove(u"revision");
            checkRow(op.row, index);
            op.rowText = text;
            op.place = placeOf(o, index);
        } else if (op.kind == QLatin1String("delete") || op.kind == QLatin1String("move")) {
            op.rowId = textMember(o, "rowId", index, true);
            if (op.rowId.isEmpty()) refuse(index, QStringLiteral("falta \"rowId\""));
            if (op.kind == QLatin1String("delete") && !op.baseRevision)
                refuse(index, QStringLiteral("falta \"baseRevision\""));
            // The place is checked for a delete too, although remove() does not use it.
            op.place = placeOf(o, index);
        } else if (op.kind == QLatin1String("addColumn")) {
            op.name = columnName(o, "name", index);
            op.place = placeOf(o, index);
        } else if (op.kind == QLatin1String("renameColumn")) {
            op.from = columnName(o, "from", index);
            op.to = columnName(o, "to", index);
        } else if (op.kind == QLatin1String("removeColumn")) {
            op.name = columnName(o, "name", index);
        } else if (op.kind == QLatin1String("setColumnTypes")) {
            if (!o.contains(u"columnTypes")) refuse(index, QStringLiteral("falta \"columnTypes\""));
            const json::Value types = o.value(u"columnTypes");
            if (const auto refused = columns::ColumnSettings::validate(types)) refuse(index, *refused);
            // Null or an empty object leaves the op's text empty, which column() takes as clearing
            // the settings.
            if (types.isObject() && !types.toObject().isEmpty()) op.columnTypes = json::serialize(types);
        } else if (op.kind == QLatin1String("setViews")) {
            if (!o.contains(u"views")) refuse(index, QStringLiteral("falta \"views\""));
            const json::Value saved = o.value(u"views");
            if (const auto refused = views::validate(saved)) refuse(index, *refused);
            if (saved.isArray() && !saved.toArray().empty()) op.views = json::serialize(saved);
        } else if (op.kind == QLatin1String("reorderColumns")) {
            const json::Value* columns = o.find(u"columns");
            if (!columns || !columns->isArray())
                refuse(index, QStringLiteral("\"columns\" debe ser una lista"));
            for (const auto& c : columns->toArray()) {
                if (!c.isString()) refuse(index, QStringLiteral("\"columns\" debe ser una lista de textos"));
                // These names skip the checks of columnName, because column() keeps only those
                // already among the headers.
                op.columns << c.toString();
            }
        } else {
            refuse(index, QStringLiteral("tipo de operación desconocido"));
        }
        out.push_back(std::move(op));
        ++index;
    }
    return out;
}

// Gives nullopt when writeCatalog reports no such catalog. Otherwise there is one answer per op,
// in the order of the ops.
std::optional<BatchResult> apply(storage::Storage& storage, const QString& catalogId,
                                 const std::vector<Op>& ops, const QString& author, qint64 now) {
    BatchResult result;
    const bool found = storage.writeCatalog(catalogId, author, now, [&](storage::CatalogWrite& w) {
        Applier applier(w);
        for (const Op& op : ops) {
            if (auto earlier = w.opAnswer(op.opId)) { // a replay: its first answer, applied once
                result.answers.push_back(std::move(*earlier));
                continue;
            }
            const QByteArray answer = applier.run(op).text();
            // Conflicts and notFound are remembered like successes, so a client that wants to try
            // again must send a new opId.
            w.rememberOp(op.opId, answer);
            result.answers.push_back(answer);
        }
        // Read after the last op, so it covers the whole batch; replayed answers may carry older
        // revisions.
        result.revision = w.currentRevision();
    });
    if (!found) return std::nullopt;
    return result;
}

} // namespace rowops
