#include "RowSync.h"

#include <QUuid>

namespace rowsync {

QString newOpId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

json::Object rowJson(const CatalogRow& row) {
    json::Object o = row.toJson();
    o.remove(u"revision");
    return o;
}

namespace {
// A new op of `kind` with its own op id.
json::Object newOp(const QString& kind) {
    json::Object op;
    op.append(QStringLiteral("opId"), newOpId());
    op.append(QStringLiteral("op"), kind);
    return op;
}
} // namespace

json::Object upsertOp(const CatalogRow& row, const std::optional<QString>& after) {
    json::Object op = newOp(QStringLiteral("upsert"));
    op.append(QStringLiteral("row"), rowJson(row));
    if (row.revision) op.append(QStringLiteral("baseRevision"), *row.revision);
    if (after) {
        if (after->isEmpty())
            op.append(QStringLiteral("at"), QStringLiteral("start"));
        else
            op.append(QStringLiteral("after"), *after);
    }
    return op;
}

json::Object deleteOp(const QString& rowId, std::optional<qint64> baseRevision) {
    json::Object op = newOp(QStringLiteral("delete"));
    op.append(QStringLiteral("rowId"), rowId);
    // Without one (a row the server may not have yet) the replay finds it.
    if (baseRevision) op.append(QStringLiteral("baseRevision"), *baseRevision);
    return op;
}

json::Object addColumnOp(const QString& name, std::optional<qint64> baseRevision) {
    json::Object op = newOp(QStringLiteral("addColumn"));
    op.append(QStringLiteral("name"), name);
    if (baseRevision) op.append(QStringLiteral("baseRevision"), *baseRevision);
    return op;
}

json::Object setColumnTypesOp(const json::Object& columnTypes, std::optional<qint64> baseRevision) {
    json::Object op = newOp(QStringLiteral("setColumnTypes"));
    op.append(QStringLiteral("columnTypes"), columnTypes);
    if (baseRevision) op.append(QStringLiteral("baseRevision"), *baseRevision);
    return op;
}

json::Object setViewsOp(const json::Array& views, std::optional<qint64> baseRevision) {
    json::Object op = newOp(QStringLiteral("setViews"));
    op.append(QStringLiteral("views"), json::Value(views));
    if (baseRevision) op.append(QStringLiteral("baseRevision"), *baseRevision);
    return op;
}

CatalogRow settle(const CatalogRow& local, const json::Object& sent, const CatalogRow& stored) {
    const json::Object here = rowJson(local);
    if (here == sent) return stored; // nothing changed here meanwhile: the usual case
    // The merge keeps "theirs" where both changed: here, that is the local row,
    // whose newer value is still queued and meets the server when it is sent.
    const rowmerge::Result merged = rowmerge::merge(sent, rowJson(stored), here);
    CatalogRow out = CatalogRow::fromJson(merged.row);
    out.revision = stored.revision;
    return out;
}

rowmerge::Result rebase(const json::Object& queued, const json::Object& sent, const json::Object& stored) {
    if (sent == stored) return rowmerge::Result{queued, {}};
    return rowmerge::merge(sent, queued, stored);
}

json::Object conflictJson(const rowmerge::Conflict& conflict) {
    json::Object o;
    o.append(QStringLiteral("field"), conflict.field);
    if (conflict.base) o.append(QStringLiteral("base"), *conflict.base);
    if (conflict.yours) o.append(QStringLiteral("yours"), *conflict.yours);
    if (conflict.theirs) o.append(QStringLiteral("theirs"), *conflict.theirs);
    return o;
}

} // namespace rowsync
