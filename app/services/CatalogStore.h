#pragma once

#include "models/Catalog.h"
#include "models/CatalogSummary.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The local row store: one SQLite database per user ("catalogs.db") with a
// record per catalog (its own fields, its place in the list, its revision)
// and one per row (catalog, row id, place, revision, the row's JSON). A change
// writes only the catalogs and rows it touches, in one transaction, so saving
// one cell of a catalog of a million rows costs about what it costs for ten.
//
// Not thread-safe: a store is used by the one thread that opened it (QtSql's
// connections belong to their thread). Every method throws AppError.
class CatalogStore {
public:
    // Opens (creating it when needed, readable by its owner only) the store at
    // `path`, in WAL mode.
    explicit CatalogStore(const QString& path);
    ~CatalogStore();
    CatalogStore(const CatalogStore&) = delete;
    CatalogStore& operator=(const CatalogStore&) = delete;

    // Whether a list was ever written (a pull has something to apply to).
    bool hasList();

    // Every catalog with its rows, in list order.
    QList<Catalog> loadAll();
    // One catalog with its rows; nullopt when the store does not hold it.
    std::optional<Catalog> loadCatalog(const QString& id);
    // One catalog with only its first `rows` rows, and how many it holds:
    // what a screen shows first of a large catalog before reading the rest.
    struct Head {
        Catalog catalog;
        qint64 rowCount = 0;
    };
    std::optional<Head> loadCatalogHead(const QString& id, int rows);
    // A catalog's rows as stored (id and JSON), in order, not read into
    // records: a screen reads each when it needs it (rowFromStored). Nullopt
    // when the store does not hold the catalog.
    struct StoredRow {
        QString id;
        QByteArray json;
    };
    std::optional<QList<StoredRow>> loadStoredRows(const QString& id);
    // The record of a stored row; nullopt when its JSON does not read as one.
    static std::optional<CatalogRow> rowFromStored(const QByteArray& json);
    // The list as `catalogs`: what differs from `before` (the store's content
    // as last read) is written, nothing else.
    void writeList(const QList<Catalog>& before, const QList<Catalog>& catalogs);
    // Replaces the whole list (a whole fetch, the migration).
    void replaceAll(const QList<Catalog>& catalogs);

    // Stores `catalog` (its fields and rows), writing only what changed; a
    // catalog the store did not hold goes last in the list.
    void putCatalog(const Catalog& catalog);
    void removeCatalog(const QString& id);
    void renameCatalog(const QString& from, const QString& to);

    // The catalog's own fields as `fields` (its rows ignored) and the row
    // operations `ops` (upserts, deletes, column additions) applied to its
    // rows: only the rows the ops name are written. An upsert's row is the
    // op's "row" with its "baseRevision"; its place follows the op ("after",
    // "at": "start", or where it was / last), as on the server.
    // A catalog the store does not hold is written whole first (its rows as
    // given), then the ops are applied to it.
    // `queueRecord` (when not empty) is kept in the same transaction as a
    // record on its way to the queue file (see outbox()).
    void applyRowOps(const Catalog& catalog, const json::Array& ops, const QByteArray& queueRecord = {},
                     const QString& queueOpId = {});

    // Queue records written with a change and not yet known to be in the
    // queue file, in order (op id, record's JSON): after a crash between the
    // two writes they are what the queue misses.
    QList<std::pair<QString, QByteArray>> outbox();
    // The record is in the queue file now.
    void dropFromOutbox(const QString& opId);
    void clearOutbox();

    // Reads the catalog's fields and the rows named in `rowIds` (those the
    // store has, in their order), lets `change` edit that partial catalog and
    // writes back what changed: rows changed in place, rows added go last,
    // rows taken out are deleted. False when the store does not hold the catalog.
    bool updateRows(const QString& catalogId, const QStringList& rowIds,
                    const std::function<void(Catalog&)>& change);

    // Changes read from the server's feed: catalogs' own fields (new catalogs
    // added), rows replaced in place or added last, rows and catalogs deleted;
    // then the list is ordered newest first, as the server lists it.
    void applyPulled(const QList<Catalog>& metas, const QList<std::pair<QString, CatalogRow>>& rows,
                     const QList<std::pair<QString, QString>>& deletedRows,
                     const QSet<QString>& deletedCatalogs);

    // A catalog's fields and what the list shows of its rows, without reading them.
    struct Summary {
        Catalog catalog; // without rows
        qint64 rowCount = 0;
        std::optional<QString> firstPicture;
    };
    QList<Summary> summaries();
    // The first picture of the catalog's rows, through the index of rows with one.
    std::optional<QString> firstPicture(const QString& catalogId);
    // The catalogs among `catalogIds` whose row values hold `query` (folded as
    // columns::searchKey, typed values also as shown), in the order given, each
    // with its first `limit` matching rows; catalogs without a match are left out.
    // Rows are looked at in batches on every core, without building the catalogs;
    // between batches `keepGoing` (when given) may stop the search (an empty answer).
    QList<CatalogRowMatches> searchRows(const QStringList& catalogIds, const QString& query, int limit,
                                        const std::function<bool()>& keepGoing = {});

private:
    struct Impl;
    Impl* _d;
};
