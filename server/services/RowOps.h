#pragma once

#include "Json.h"
#include "storage/Storage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Row operations: a batch of changes to one catalog, each with the client's
// op id and the revision it was based on, each answered on its own.
namespace rowops {

struct Op {
    QString opId;
    QString kind; // upsert, delete, move, addColumn, renameColumn, removeColumn, reorderColumns,
                  // setColumnTypes, setViews
    QString rowId;
    QByteArray rowText; // upsert: the row object as sent, without "revision"
    json::Object row;   // upsert: the same, parsed
    std::optional<qint64> baseRevision;
    storage::RowPlace place;
    QString name, from, to; // column operations
    QStringList columns;    // reorderColumns
    QByteArray columnTypes; // setColumnTypes: the object's text, empty to clear
    QByteArray views;       // setViews: the array's text, empty to clear
};

// Reads and checks a request body {"ops": [...]} (its text `body`, parsed as
// `object`). Throws a 400 ApiError with a Spanish message naming the op.
std::vector<Op> parseOps(const QByteArray& body, const json::Object& object);

struct BatchResult {
    qint64 revision = 0; // the catalog's revision after the batch
    std::vector<QByteArray> answers;
};

// Applies the ops in one transaction; nullopt when there is no such catalog.
std::optional<BatchResult> apply(storage::Storage& storage, const QString& catalogId,
                                 const std::vector<Op>& ops, const QString& author, qint64 now);

} // namespace rowops
