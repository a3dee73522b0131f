/*
 * Keeps catalogs, their rows and a queue of operations in one SQLite file. A catalog's own fields
 * and each row are separate JSON blobs, with ids, revisions, order and pictures in columns beside
 * them, so changing one row need not rewrite the rest. Methods that change catalogs open an
 * Impl::Transaction, run Impl's small statements and commit last; leaving early or throwing rolls
 * back. Row order is a real number, which lets a row go between two others. Loading and searching
 * hand the parsing of rows to worker threads.
 */
#include "CatalogStore.h"

#include "models/CatalogSearch.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QAtomicInteger>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Numbers the connection names of stores and search threads. Qt keeps connections in one table per
// process, and adding a name twice replaces the earlier connection. Atomic because searches draw
// numbers on several threads at once; only uniqueness matters, so relaxed order is enough.
QAtomicInteger<int> nextConnection{0};

// A catalog's own fields as stored: its JSON without the rows.
QByteArray fieldsOf(const Catalog& catalog) {
    // Works on a copy, so the caller's rows stay as they are. Callers compare two results byte by
    // byte to learn whether the fields changed.
    Catalog bare = catalog;
    bare.rows = {}; // (clear() on a shared list would allocate room for all its rows)
    json::Object o = bare.toJson();
    o.remove(u"rows");
    return json::serialize(json::Value(std::move(o)));
}

// Throws when the stored JSON is not an object: without its fields a catalog cannot be shown,
// whereas a single bad row can be skipped.
Catalog catalogOf(const QByteArray& fields) {
    const json::Value doc = json::parse(fields);
    if (!doc.isObject()) throw AppError(QStringLiteral("catálogo guardado ilegible"));
    return Catalog::fromJson(doc.toObject());
}

QByteArray rowBytes(const CatalogRow& row) {
    return json::serialize(json::Value(row.toJson()));
}

// Nullopt when the JSON is not an object. Callers that must get past a damaged row also catch what
// parsing throws.
std::optional<CatalogRow> rowOf(const QByteArray& bytes) {
    const json::Value doc = json::parse(bytes);
    if (!doc.isObject()) return std::nullopt;
    return CatalogRow::fromJson(doc.toObject());
}

// The picture the list shows for a row (the catalog's first one wins).
QVariant pictureOf(const CatalogRow& row) {
    // An empty image falls through to the list of images. No picture at all gives a null of type
    // QString, bound as SQL NULL, which keeps the row out of the rows_with_picture index and of
    // the queries that ask for a picture.
    if (row.files.image && !row.files.image->isEmpty()) return *row.files.image;
    if (!row.files.images.isEmpty()) return row.files.images.first();
    return QVariant(QMetaType::fromType<QString>());
}

// Whether the stored JSON `utf8` holds `asciiKey` (a columns::searchKey of
// only ASCII characters) once folded, looked at byte by byte for the common
// letters: ASCII ones and the Latin-1 letters with an accent, a diaeresis or
// a tilde (their fold is their plain letter). Nullopt when some other
// character is met: the exact fold is needed then.
std::optional<bool> holdsAscii(const QByteArray& utf8, const QByteArray& asciiKey) {
    // The plain letter of U+00C0 to U+00FF (the byte after 0xC3), 0 when unsure.
    static constexpr char kLatin[65] =
        "aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0\0aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y";
    QByteArray folded;
    folded.reserve(utf8.size());
    const char* p = utf8.constData();
    const char* end = p + utf8.size();
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            // Upper-case ASCII letters lie 32 below their lower-case ones: 'A' (65) becomes 'a'
            // (97).
            folded.append(c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
            ++p;
        } else if (c == 0xC3 && p + 1 < end && (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
            // The second byte was checked to be 0x80 to 0xBF, so the index runs from 0 to 63 and
            // stays inside the table.
            const char plain = kLatin[static_cast<unsigned char>(p[1]) - 0x80];
            if (plain == 0) return std::nullopt;
            folded.append(plain);
            p += 2;
        } else {
            // Gives up even when the key was already met earlier in the text; the caller then
            // folds the whole row exactly.
            return std::nullopt;
        }
    }
    // Searches the whole JSON, member names and punctuation included. True therefore only means
    // that the row is worth parsing, while false rules it out.
    return folded.contains(asciiKey);
}

// A missing revision is bound as SQL NULL, which stays distinct from a revision of 0.
QVariant revisionValue(const std::optional<qint64>& revision) {
    return revision ? QVariant(*revision) : QVariant(QMetaType::fromType<qint64>());
}

} // namespace

// The connection's name and the statements the public methods are built from. Apart from
// Transaction nothing here begins or ends a transaction, so a method that makes several writes
// must hold one for them to succeed or fail together.
struct CatalogStore::Impl {
    QString connection;

    // Looked up by name at each use; false keeps Qt from opening the connection by itself. No
    // handle is kept as a member, because none may be alive when removeDatabase is called.
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }

    // Returns the statement prepared; the caller binds values in the order of the question marks
    // and then calls run. Forward only, so Qt does not cache the rows already passed and a caller
    // cannot step back.
    QSqlQuery query(const QString& sql) const {
        QSqlQuery q(db());
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw AppError(QStringLiteral("consulta del almacén local rechazada (%1): %2")
                               .arg(sql, q.lastError().text()));
        return q;
    }
    static void run(QSqlQuery& q) {
        if (!q.exec())
            throw AppError(QStringLiteral("error del almacén local: %1").arg(q.lastError().text()));
    }
    void exec(const QString& sql) const {
        QSqlQuery q(db());
        if (!q.exec(sql))
            throw AppError(QStringLiteral("error del almacén local (%1): %2").arg(sql, q.lastError().text()));
    }

    // One write transaction; rolled back unless committed.
    struct Transaction {
        const Impl& d;
        bool done = false;
        // SQLite does not nest BEGIN: a second Transaction on the same connection throws. A method
        // that holds one must therefore call Impl's functions and not another public method that
        // opens its own.
        explicit Transaction(const Impl& impl)
            : d(impl) {
            // IMMEDIATE: the write lock is taken at the start, not on the first
            // write, so another process's writer makes this one wait instead
            // of failing half-way.
            d.exec(QStringLiteral("BEGIN IMMEDIATE"));
        }
        void commit() {
            // `done` is set after COMMIT has succeeded; when COMMIT throws, the destructor still
            // rolls back.
            d.exec(QStringLiteral("COMMIT"));
            done = true;
        }
        ~Transaction() {
            if (done) return;
            // Runs the statement directly and ignores its result, since a throw from a destructor
            // while another exception unwinds would end the program.
            QSqlQuery q(d.db());
            q.exec(QStringLiteral("ROLLBACK"));
        }
    };

    void setMeta(const QString& key, const QString& value) const {
        QSqlQuery q = query(QStringLiteral("INSERT INTO meta (key, value) VALUES (?, ?) "
                                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value"));
        q.addBindValue(key);
        q.addBindValue(value);
        run(q);
    }

    bool hasCatalog(const QString& id) const {
        QSqlQuery q = query(QStringLiteral("SELECT 1 FROM catalogs WHERE id = ?"));
        q.addBindValue(id);
        run(q);
        return q.next();
    }

    std::optional<QByteArray> fieldsFor(const QString& id) const {
        QSqlQuery q = query(QStringLiteral("SELECT fields FROM catalogs WHERE id = ?"));
        q.addBindValue(id);
        run(q);
        if (!q.next()) return std::nullopt;
        return q.value(0).toByteArray();
    }

    qint64 nextListPosition() const {
        // An empty table counts as -1, so the first catalog gets place 0; with a highest place of
        // 4 the next one gets 5.
        QSqlQuery q = query(QStringLiteral("SELECT COALESCE(MAX(list_position), -1) + 1 FROM catalogs"));
        run(q);
        return q.next() ? q.value(0).toLongLong() : 0;
    }

    // An id already held has its place, revision and fields overwritten; its rows are not touched.
    void insertCatalog(const Catalog& c, qint64 listPosition) const {
        QSqlQuery q = query(
            QStringLiteral("INSERT INTO catalogs (id, list_position, revision, fields) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (id) DO UPDATE SET list_position = excluded.list_position, "
                           "revision = excluded.revision, fields = excluded.fields"));
        q.addBindValue(c.id);
        q.addBindValue(listPosition);
        q.addBindValue(revisionValue(c.revision));
        q.addBindValue(fieldsOf(c));
        run(q);
    }

    // Leaves the catalog's place in the list and its rows alone. An id that is not held matches
    // nothing and raises no error.
    void updateFields(const Catalog& c) const {
        QSqlQuery q = query(QStringLiteral("UPDATE catalogs SET revision = ?, fields = ? WHERE id = ?"));
        q.addBindValue(revisionValue(c.revision));
        q.addBindValue(fieldsOf(c));
        q.addBindValue(c.id);
        run(q);
    }

    // The schema has no foreign key from rows to catalogs, so the rows must be deleted here or
    // they would stay behind without a catalog.
    void deleteCatalog(const QString& id) const {
        QSqlQuery rows = query(QStringLiteral("DELETE FROM rows WHERE catalog_id = ?"));
        rows.addBindValue(id);
        run(rows);
        QSqlQuery q = query(QStringLiteral("DELETE FROM catalogs WHERE id = ?"));
        q.addBindValue(id);
        run(q);
    }

    // Gives -1 for a catalog without rows, so callers that add 1 start at 0.
    double maxPosition(const QString& catalogId) const {
        QSqlQuery q =
            query(QStringLiteral("SELECT COALESCE(MAX(position), -1) FROM rows WHERE catalog_id = ?"));
        q.addBindValue(catalogId);
        run(q);
        return q.next() ? q.value(0).toDouble() : -1;
    }

    // Nullopt when the row is not stored, which callers also use as the test for whether it
    // exists.
    std::optional<double> positionOf(const QString& catalogId, const QString& rowId) const {
        QSqlQuery q = query(QStringLiteral("SELECT position FROM rows WHERE catalog_id = ? AND row_id = ?"));
        q.addBindValue(catalogId);
        q.addBindValue(rowId);
        run(q);
        if (!q.next()) return std::nullopt;
        return q.value(0).toDouble();
    }

    // The place of the first row after `position`, other than `rowId`.
    std::optional<double> positionAfter(const QString& catalogId, double position,
                                        const QString& rowId) const {
        // `rowId` is left out because it may be the row being moved: its own old place must not
        // count as the upper bound of the gap it goes into.
        QSqlQuery q = query(
            QStringLiteral("SELECT position FROM rows WHERE catalog_id = ? AND position > ? AND row_id <> ? "
                           "ORDER BY position LIMIT 1"));
        q.addBindValue(catalogId);
        q.addBindValue(position);
        q.addBindValue(rowId);
        run(q);
        if (!q.next()) return std::nullopt;
        return q.value(0).toDouble();
    }

    double minPosition(const QString& catalogId, const QString& rowId) const {
        // With no other row the answer is 1, and placeAfter then puts the row at 0.5.
        QSqlQuery q = query(QStringLiteral(
            "SELECT COALESCE(MIN(position), 1) FROM rows WHERE catalog_id = ? AND row_id <> ?"));
        q.addBindValue(catalogId);
        q.addBindValue(rowId);
        run(q);
        return q.next() ? q.value(0).toDouble() : 1;
    }

    // Places 0, 1, 2… again, in the present order: room between every two rows.
    void renumber(const QString& catalogId) const {
        // row_number counts from 1, hence the minus 1: rows at 0, 0.5 and 0.75 go to 0, 1 and 2.
        // row_id decides between equal places, so the result does not depend on how SQLite happens
        // to read them.
        QSqlQuery q = query(
            QStringLiteral("UPDATE rows SET position = r.n FROM (SELECT rowid AS rid, row_number() OVER "
                           "(ORDER BY position, row_id) - 1 AS n FROM rows WHERE catalog_id = ?) AS r "
                           "WHERE rows.rowid = r.rid"));
        q.addBindValue(catalogId);
        run(q);
        Log::line(QStringLiteral("🔢 Posiciones de las filas renumeradas en el catálogo %1").arg(catalogId));
    }

    // A place right after the row at `after` (nullopt: first).
    double placeAfter(const QString& catalogId, const std::optional<QString>& after,
                      const QString& rowId) const {
        // The first try may find the gap used up and renumber; the second reads the places again,
        // since the earlier `lo` and `hi` no longer hold.
        for (int attempt = 0; attempt < 2; ++attempt) {
            double lo = 0;
            std::optional<double> hi;
            if (after) {
                const std::optional<double> anchor = positionOf(catalogId, *after);
                if (!anchor) return maxPosition(catalogId) + 1; // an anchor not here: last
                lo = *anchor;
                hi = positionAfter(catalogId, lo, rowId);
                // The anchor is the last row, so there is no gap to halve and one past it is free.
                if (!hi) return lo + 1;
            } else {
                // For the first place the gap is the unit below the lowest row: with a lowest
                // place of 0, `lo` is -1 and the row goes to -0.5.
                hi = minPosition(catalogId, rowId);
                lo = *hi - 1;
            }
            // Between rows at 2 and 3 this gives 2.5, and the next insert after the same anchor
            // gets 2.25. Halving one gap over and over ends with no double strictly between its
            // ends; `mid` then equals one of them and would not fix the order.
            const double mid = lo + (*hi - lo) / 2;
            if (mid > lo && mid < *hi) return mid;
            renumber(catalogId);
        }
        throw AppError(QStringLiteral("no queda sitio entre dos filas"));
    }

    // Inserts the row, or overwrites one with the same id, its place included. Use
    // updateRowContent when the row must stay where it is.
    void putRow(const QString& catalogId, const CatalogRow& row, double position) const {
        QSqlQuery q = query(
            QStringLiteral("INSERT INTO rows (catalog_id, row_id, position, revision, picture, row) VALUES "
                           "(?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (catalog_id, row_id) DO UPDATE SET position = excluded.position, "
                           "revision = excluded.revision, picture = excluded.picture, row = excluded.row"));
        q.addBindValue(catalogId);
        q.addBindValue(row.id);
        q.addBindValue(position);
        q.addBindValue(revisionValue(row.revision));
        q.addBindValue(pictureOf(row));
        q.addBindValue(rowBytes(row));
        run(q);
    }

    // Leaves the position alone. A row that is not stored is not added.
    void updateRowContent(const QString& catalogId, const CatalogRow& row) const {
        QSqlQuery q = query(QStringLiteral(
            "UPDATE rows SET revision = ?, picture = ?, row = ? WHERE catalog_id = ? AND row_id = ?"));
        q.addBindValue(revisionValue(row.revision));
        q.addBindValue(pictureOf(row));
        q.addBindValue(rowBytes(row));
        q.addBindValue(catalogId);
        q.addBindValue(row.id);
        run(q);
    }

    void deleteRow(const QString& catalogId, const QString& rowId) const {
        QSqlQuery q = query(QStringLiteral("DELETE FROM rows WHERE catalog_id = ? AND row_id = ?"));
        q.addBindValue(catalogId);
        q.addBindValue(rowId);
        run(q);
    }

    // The catalog's rows in order. Rows are parsed in batches on every core
    // while the next batch is read; the names of `columns` are kept once for
    // the catalog, not once per row (a million rows of ten columns held ten
    // million copies of the same few names).
    // With `limit`, only that many of the first rows.
    QList<CatalogRow> rowsOf(const QString& catalogId, const QStringList& columns, int limit = -1) const {
        QSqlQuery q =
            query(limit < 0 ? QStringLiteral("SELECT row FROM rows WHERE catalog_id = ? ORDER BY position")
                            : QStringLiteral("SELECT row FROM rows WHERE catalog_id = ? "
                                             "ORDER BY position LIMIT ?"));
        q.addBindValue(catalogId);
        if (limit >= 0) q.addBindValue(limit);
        run(q);
        // Filled before any parsing starts and only read afterwards. constFind does not detach the
        // hash, so the worker threads can look names up together without a lock.
        QHash<QString, QString> names;
        for (const QString& c : columns)
            names.insert(c, c);
        struct Slot {
            QByteArray bytes;
            std::optional<CatalogRow> row;
        };
        // Runs on worker threads and writes to its own slot alone. A row that does not parse
        // leaves the slot empty, to be counted by `drain`, instead of failing the load of the
        // whole catalog.
        const auto parse = [&names](Slot& slot) {
            try {
                slot.row = rowOf(slot.bytes);
            } catch (const std::exception&) {
                slot.row.reset();
            }
            // Lets go of the JSON as soon as it is parsed, so a batch does not hold both forms of
            // its rows until it is drained.
            slot.bytes = QByteArray();
            if (!slot.row) return;
            OrderedStringMap data;
            data.reserve(slot.row->data.size());
            // Rebuilds the map in the same order with the shared copy of each known name. A key
            // that is not among `columns` keeps its own string, so no value is lost.
            for (const auto& [key, value] : slot.row->data) {
                const auto shared = names.constFind(key);
                data.append(shared != names.constEnd() ? *shared : key, value);
            }
            slot.row->data = std::move(data);
        };
        constexpr size_t kBatch = 4096;
        // The two buffers take turns, one filled from SQLite while the other is parsed. With 5000
        // rows the first pass fills buffer 0 with 4096 and starts parsing it; the second fills
        // buffer 1 with 904, drains buffer 0 and starts on buffer 1, which the drain after the
        // loop collects.
        std::vector<Slot> buffers[2];
        QFuture<void> parsing;
        QList<CatalogRow> out;
        // Room for every row at once: growing a list of a million records
        // step by step holds the old and the new room together.
        out.reserve(limit >= 0 ? limit : qsizetype(rowCount(catalogId)));
        int unreadable = 0;
        // Waits for the running parse before it looks at the slots. The map works in place, so
        // appending slot by slot keeps the order of the query whichever thread finished first.
        const auto drain = [&](std::vector<Slot>& parsed) {
            if (parsing.isValid()) parsing.waitForFinished();
            for (Slot& slot : parsed) {
                if (slot.row)
                    out.append(std::move(*slot.row));
                else
                    ++unreadable;
            }
            parsed.clear();
        };
        int current = 0;
        bool more = true;
        while (more) {
            std::vector<Slot>& filling = buffers[current];
            filling.reserve(kBatch);
            // The size is tested first: with a full buffer next() is not called, so no row is
            // stepped over between batches.
            while (filling.size() < kBatch && (more = q.next()))
                filling.push_back(Slot{q.value(0).toByteArray(), std::nullopt});
            // Must come before the next parse starts. `parsing` holds a single future, and
            // replacing it earlier would lose the means to wait for the other buffer.
            drain(buffers[1 - current]);
            if (!filling.empty()) parsing = QtConcurrent::map(filling, parse);
            current = 1 - current;
        }
        // `current` was switched at the end of the last pass, so the other buffer is the one
        // handed to the workers last.
        drain(buffers[1 - current]);
        if (unreadable > 0)
            Log::line(QStringLiteral("⚠️ Filas ilegibles en el catálogo %1: %2")
                          .arg(catalogId)
                          .arg(unreadable));
        Log::line(
            QStringLiteral("📋 Catálogo %1 leído del almacén local - Total de filas únicas procesadas: %2")
                .arg(catalogId)
                .arg(out.size()));
        return out;
    }

    // Writes `after` over `before` (the same catalog as stored, or none):
    // only the fields and rows that differ. Rows whose order is unchanged
    // keep their places; new rows at the end go after the last one.
    void writeCatalog(const Catalog* before, const Catalog& after, std::optional<qint64> listPosition) const {
        // `before` must match what the store holds, because rows missing from it are neither
        // compared nor deleted. Null means that nothing is stored yet; the catalog then goes to
        // `listPosition`, or to the end of the list without one.
        if (!before) {
            insertCatalog(after, listPosition ? *listPosition : nextListPosition());
        } else {
            // The revision also has a column of its own, so it is compared apart from the JSON.
            if (fieldsOf(*before) != fieldsOf(after) || before->revision != after.revision)
                updateFields(after);
            if (listPosition) {
                QSqlQuery q = query(QStringLiteral("UPDATE catalogs SET list_position = ? WHERE id = ?"));
                q.addBindValue(*listPosition);
                q.addBindValue(after.id);
                run(q);
            }
        }
        QHash<QString, qsizetype> oldAt;
        if (before) {
            oldAt.reserve(before->rows.size());
            for (qsizetype i = 0; i < before->rows.size(); ++i)
                oldAt.insert(before->rows[i].id, i);
        }
        // The order is kept when the old rows still come in rising old index and no new row stands
        // before an old one. From a, b, c to a, c, d it is kept: b is deleted and d added. From a,
        // b, c to a, d, c it is not, as c follows a new row.
        bool orderKept = true;
        qsizetype lastOld = -1;
        bool seenNew = false;
        for (const CatalogRow& r : after.rows) {
            const auto found = oldAt.constFind(r.id);
            if (found == oldAt.constEnd()) {
                seenNew = true;
                continue;
            }
            if (seenNew || *found < lastOld) {
                orderKept = false;
                break;
            }
            lastOld = *found;
        }
        QSet<QString> kept;
        kept.reserve(after.rows.size());
        if (orderKept) {
            // Counted from the highest stored place while the rows to be removed are still there,
            // so new rows land after all the old ones; the gaps left by deletions do no harm.
            double next = before ? maxPosition(after.id) + 1 : 0;
            for (const CatalogRow& r : after.rows) {
                kept.insert(r.id);
                const auto found = oldAt.constFind(r.id);
                if (found == oldAt.constEnd())
                    putRow(after.id, r, next++);
                else if (!(before->rows[*found] == r))
                    updateRowContent(after.id, r);
            }
        } else {
            // The order changed, so each row is written again at 0, 1, 2 and so on. A row about to
            // be deleted may share a place for a moment, which the index on position allows since
            // it is not unique.
            for (qsizetype i = 0; i < after.rows.size(); ++i) {
                kept.insert(after.rows[i].id);
                putRow(after.id, after.rows[i], double(i));
            }
        }
        // Deleting comes last, once `kept` holds the ids of all the rows in `after`.
        if (before)
            for (const CatalogRow& r : before->rows)
                if (!kept.contains(r.id)) deleteRow(after.id, r.id);
    }

    // Nullopt when the catalog is not held. The fields are read first because they carry the
    // column names that rowsOf shares between rows; a negative limit loads all the rows.
    std::optional<Catalog> load(const QString& id, int limit = -1) const {
        const std::optional<QByteArray> fields = fieldsFor(id);
        if (!fields) return std::nullopt;
        Catalog c = catalogOf(*fields);
        c.rows = rowsOf(id, c.columns, limit);
        return c;
    }

    qint64 rowCount(const QString& id) const {
        QSqlQuery q = query(QStringLiteral("SELECT COUNT(*) FROM rows WHERE catalog_id = ?"));
        q.addBindValue(id);
        run(q);
        return q.next() ? q.value(0).toLongLong() : 0;
    }
};

CatalogStore::CatalogStore(const QString& path)
    : _d(new Impl) {
    // Created readable by its owner only before SQLite opens it; SQLite gives
    // its journal files the database's own mode.
    const QByteArray native = QFile::encodeName(path);
    // O_CREAT applies the mode to a new file only, so fchmod follows for one that already exists.
    // The descriptor is closed before SQLite opens the file: closing it later would drop the POSIX
    // locks this process holds on the file.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        delete _d;
        throw AppError(
            QStringLiteral("no se pudo abrir %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // A name of its own lets several stores be open in one process.
    _d->connection = QStringLiteral("orquel-catalogos-%1").arg(nextConnection.fetchAndAddRelaxed(1));
    try {
        {
            // The handle lives in an inner block so that it is gone before removeDatabase, in the
            // catch below, takes the connection away.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _d->connection);
            db.setDatabaseName(path);
            // A statement that meets another connection's lock waits up to five seconds before it
            // fails.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            if (!db.open())
                throw AppError(QStringLiteral("no se pudo abrir %1: %2").arg(path, db.lastError().text()));
        }
        // The journal mode is recorded in the file, so the connections searchRows opens work in it
        // too. The synchronous setting below belongs to this connection alone, the one that
        // writes.
        _d->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        // Every committed change survives a crash of the program and of the
        // computer: the queue that follows it is written with a sync too.
        _d->exec(QStringLiteral("PRAGMA synchronous = FULL"));
        _d->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)"));
        _d->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS catalogs (id TEXT PRIMARY KEY, "
                                "list_position INTEGER NOT NULL, revision INTEGER, fields BLOB NOT NULL)"));
        _d->exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS rows (catalog_id TEXT NOT NULL, row_id TEXT NOT NULL, "
                           "position REAL NOT NULL, revision INTEGER, picture TEXT, row BLOB NOT NULL)"));
        // putRow's ON CONFLICT (catalog_id, row_id) relies on this unique index; SQLite rejects
        // that statement without it.
        _d->exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS rows_by_id ON rows (catalog_id, row_id)"));
        _d->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS rows_in_order ON rows (catalog_id, position)"));
        // The list's picture of a catalog without walking its rows.
        _d->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS rows_with_picture ON rows (catalog_id, position) "
                                "WHERE picture IS NOT NULL"));
        // `seq` is the table's rowid: SQLite gives each new record one more than the highest
        // present, so sorting by it returns the queue in the order it was written.
        _d->exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY, op_id TEXT NOT NULL, "
                           "record BLOB NOT NULL)"));
        // IGNORE leaves the value in an existing store as it is.
        _d->exec(QStringLiteral("INSERT OR IGNORE INTO meta (key, value) VALUES ('schema', '1')"));
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection and Impl
        // are released here. The connection goes first, as its name is kept in Impl.
        QSqlDatabase::removeDatabase(_d->connection);
        delete _d;
        throw;
    }
}

CatalogStore::~CatalogStore() {
    {
        // The inner block ends the handle's life before removeDatabase, which warns and leaves
        // handles unusable when one is still alive.
        QSqlDatabase db = _d->db();
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(_d->connection);
    delete _d;
}

// Looks for the mark, not for catalogs, so a saved list that is empty differs from one never
// saved.
bool CatalogStore::hasList() {
    QSqlQuery q = _d->query(QStringLiteral("SELECT value FROM meta WHERE key = 'list'"));
    Impl::run(q);
    return q.next();
}

QList<Catalog> CatalogStore::loadAll() {
    QSqlQuery q = _d->query(QStringLiteral("SELECT id, fields FROM catalogs ORDER BY list_position, id"));
    Impl::run(q);
    QList<std::pair<QString, QByteArray>> listed;
    while (q.next())
        listed.append({q.value(0).toString(), q.value(1).toByteArray()});
    // The whole list is read and its statement ended before rowsOf runs its own queries for each
    // catalog.
    q.finish();
    QList<Catalog> out;
    out.reserve(listed.size());
    for (const auto& [id, fields] : std::as_const(listed)) {
        Catalog c = catalogOf(fields);
        // The id column is the one the rows are filed under, so it wins over the id inside the
        // JSON.
        c.id = id;
        c.rows = _d->rowsOf(id, c.columns);
        out.append(std::move(c));
    }
    return out;
}

std::optional<Catalog> CatalogStore::loadCatalog(const QString& id) {
    return _d->load(id);
}

std::optional<QList<CatalogStore::StoredRow>> CatalogStore::loadStoredRows(const QString& id) {
    // Tells a catalog that is not held (nullopt) from one that has no rows (an empty list).
    if (!_d->fieldsFor(id)) return std::nullopt;
    QSqlQuery q =
        _d->query(QStringLiteral("SELECT row_id, row FROM rows WHERE catalog_id = ? ORDER BY position"));
    q.setForwardOnly(true);
    q.addBindValue(id);
    _d->run(q);
    // The rows stay as raw JSON here; rowFromStored parses one when it is needed.
    QList<StoredRow> out;
    out.reserve(qsizetype(_d->rowCount(id)));
    while (q.next())
        out.append(StoredRow{q.value(0).toString(), q.value(1).toByteArray()});
    return out;
}

// Uses neither the connection nor any state of the store. Damaged JSON gives nullopt in place of
// an exception.
std::optional<CatalogRow> CatalogStore::rowFromStored(const QByteArray& json) {
    try {
        return rowOf(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<CatalogStore::Head> CatalogStore::loadCatalogHead(const QString& id, int rows) {
    // A negative count is raised to 0, because load takes a negative limit to mean all the rows.
    std::optional<Catalog> catalog = _d->load(id, std::max(0, rows));
    if (!catalog) return std::nullopt;
    // Counted separately, since the catalog just loaded holds no more than `rows` of them.
    const qint64 count = _d->rowCount(id);
    return Head{std::move(*catalog), count};
}

// `before` must be the list as stored, in the same order: an unchanged index is taken to mean an
// unchanged place, and a catalog missing from `before` is written as new. From A, B, C to B, C,
// the places of B and C become 0 and 1 and A is deleted.
void CatalogStore::writeList(const QList<Catalog>& before, const QList<Catalog>& catalogs) {
    Impl::Transaction tx(*_d);
    QHash<QString, qsizetype> oldAt;
    for (qsizetype i = 0; i < before.size(); ++i)
        oldAt.insert(before[i].id, i);
    QSet<QString> kept;
    for (qsizetype i = 0; i < catalogs.size(); ++i) {
        const Catalog& c = catalogs[i];
        const auto found = oldAt.constFind(c.id);
        // Null for an id already written in this pass: `before` no longer describes what is
        // stored, and the branch below loads that instead.
        const Catalog* old = found == oldAt.constEnd() || kept.contains(c.id) ? nullptr : &before[*found];
        if (kept.contains(c.id)) {
            // The same id twice in a list: the later one is what stays.
            std::optional<Catalog> stored = _d->load(c.id);
            _d->writeCatalog(stored ? &*stored : nullptr, c, i);
        } else if (old && *found == i) {
            // Same index as before, so list_position needs no write.
            _d->writeCatalog(old, c, std::nullopt);
        } else {
            _d->writeCatalog(old, c, i);
        }
        kept.insert(c.id);
    }
    // Catalogs that left the list are deleted with their rows.
    for (const Catalog& c : before)
        if (!kept.contains(c.id)) _d->deleteCatalog(c.id);
    _d->setMeta(QStringLiteral("list"), QStringLiteral("1"));
    tx.commit();
}

// Writes all the catalogs afresh without comparing them to what was there. Emptying the tables is
// part of the same transaction, so a failure half-way brings the old content back. The queue is
// not touched.
void CatalogStore::replaceAll(const QList<Catalog>& catalogs) {
    Impl::Transaction tx(*_d);
    _d->exec(QStringLiteral("DELETE FROM rows"));
    _d->exec(QStringLiteral("DELETE FROM catalogs"));
    QSet<QString> seen;
    for (qsizetype i = 0; i < catalogs.size(); ++i) {
        const Catalog& c = catalogs[i];
        if (seen.contains(c.id)) {
            // A repeated id was just written in this transaction, so it is read back and used as
            // `before`; rows that the later copy lacks are then deleted.
            std::optional<Catalog> stored = _d->load(c.id);
            _d->writeCatalog(stored ? &*stored : nullptr, c, i);
            continue;
        }
        seen.insert(c.id);
        _d->writeCatalog(nullptr, c, i);
    }
    _d->setMeta(QStringLiteral("list"), QStringLiteral("1"));
    tx.commit();
}

void CatalogStore::putCatalog(const Catalog& catalog) {
    Impl::Transaction tx(*_d);
    // Read inside the transaction, so no other writer can change the catalog between the
    // comparison and the write. A catalog already held keeps its place in the list; a new one goes
    // last.
    const std::optional<Catalog> stored = _d->load(catalog.id);
    _d->writeCatalog(stored ? &*stored : nullptr, catalog, std::nullopt);
    _d->setMeta(QStringLiteral("list"), QStringLiteral("1"));
    tx.commit();
}

void CatalogStore::removeCatalog(const QString& id) {
    Impl::Transaction tx(*_d);
    _d->deleteCatalog(id);
    // Set even when the id was not held: the list has now been decided on, and hasList must say
    // so.
    _d->setMeta(QStringLiteral("list"), QStringLiteral("1"));
    tx.commit();
}

void CatalogStore::renameCatalog(const QString& from, const QString& to) {
    Impl::Transaction tx(*_d);
    const std::optional<QByteArray> fields = _d->fieldsFor(from);
    // Nothing to rename: returning without a commit rolls back a transaction that has changed
    // nothing.
    if (!fields) return;
    if (_d->hasCatalog(to)) _d->deleteCatalog(to); // the feed brought it in meanwhile: this one stays
    // The id is part of the stored fields too, so the JSON is written again along with the key.
    Catalog c = catalogOf(*fields);
    c.id = to;
    QSqlQuery q = _d->query(QStringLiteral("UPDATE catalogs SET id = ?, fields = ? WHERE id = ?"));
    q.addBindValue(to);
    q.addBindValue(fieldsOf(c));
    q.addBindValue(from);
    Impl::run(q);
    // The rows are moved by changing their catalog id alone; their JSON, places and revisions
    // stay.
    QSqlQuery rows = _d->query(QStringLiteral("UPDATE rows SET catalog_id = ? WHERE catalog_id = ?"));
    rows.addBindValue(to);
    rows.addBindValue(from);
    Impl::run(rows);
    tx.commit();
}

void CatalogStore::applyRowOps(const Catalog& catalog, const json::Array& ops, const QByteArray& queueRecord,
                               const QString& queueOpId) {
    Impl::Transaction tx(*_d);
    // The queue record goes into the same transaction as the change it describes, so after a crash
    // either both are there or neither. An empty record queues nothing.
    if (!queueRecord.isEmpty()) {
        QSqlQuery q = _d->query(QStringLiteral("INSERT INTO outbox (op_id, record) VALUES (?, ?)"));
        q.addBindValue(queueOpId);
        q.addBindValue(queueRecord);
        Impl::run(q);
    }
    const std::optional<QByteArray> fields = _d->fieldsFor(catalog.id);
    if (!fields) {
        // Not held here yet: kept whole as given, and the ops then applied to
        // it (a caller may give the rows as they were before its ops; rows
        // that already hold them are left as they are).
        _d->writeCatalog(nullptr, catalog, std::nullopt);
        _d->setMeta(QStringLiteral("list"), QStringLiteral("1"));
    } else if (fieldsOf(catalog) != *fields) {
        _d->updateFields(catalog);
    }
    // Applied in order, so an op can place its row after one that an earlier op added. Entries
    // that are not objects and unknown kinds are passed over.
    for (const json::Value& v : ops) {
        if (!v.isObject()) continue;
        const json::Object& op = v.toObject();
        const QString kind = op.value(u"op").textForm();
        if (kind == QLatin1String("upsert")) {
            CatalogRow row = CatalogRow::fromJson(op.value(u"row").toObject());
            if (row.id.isEmpty()) continue;
            // The stored revision is the op's baseRevision; one carried inside the row itself is
            // dropped, and without a base the row has none.
            row.revision.reset();
            if (const json::Value* base = op.find(u"baseRevision"); base && base->isInt())
                row.revision = base->toInt();
            // The place is chosen in this order: after a named row, at the start, where the row
            // already is, at the end. An edit that names no place thus leaves its row where it
            // was.
            double position = 0;
            if (const json::Value* after = op.find(u"after"); after && after->isString()) {
                position = _d->placeAfter(catalog.id, after->textForm(), row.id);
            } else if (op.value(u"at").textForm() == QLatin1String("start")) {
                position = _d->placeAfter(catalog.id, std::nullopt, row.id);
            } else if (const std::optional<double> at = _d->positionOf(catalog.id, row.id)) {
                position = *at;
            } else {
                position = _d->maxPosition(catalog.id) + 1;
            }
            _d->putRow(catalog.id, row, position);
        } else if (kind == QLatin1String("delete")) {
            _d->deleteRow(catalog.id, op.value(u"rowId").textForm());
        }
    }
    tx.commit();
}

// Loads only the rows asked for, lets `change` edit them and writes the differences. `change` must
// not take the rows it sees for the whole catalog. False when the catalog is not held, in which
// case `change` is not called.
bool CatalogStore::updateRows(const QString& catalogId, const QStringList& rowIds,
                              const std::function<void(Catalog&)>& change) {
    Impl::Transaction tx(*_d);
    const std::optional<QByteArray> fields = _d->fieldsFor(catalogId);
    if (!fields) return false;
    Catalog partial = catalogOf(*fields);
    partial.id = catalogId;
    {
        QSqlQuery q =
            _d->query(QStringLiteral("SELECT position, row FROM rows WHERE catalog_id = ? AND row_id = ?"));
        QList<std::pair<double, CatalogRow>> found;
        QSet<QString> asked;
        for (const QString& id : rowIds) {
            // An id asked for twice would otherwise appear as two rows in the partial catalog.
            if (asked.contains(id)) continue;
            asked.insert(id);
            q.bindValue(0, catalogId);
            q.bindValue(1, id);
            Impl::run(q);
            // A row that is not stored, or whose JSON is not an object, is left out. Being absent
            // from `before` as well, it is not deleted further down.
            if (q.next())
                if (auto row = rowOf(q.value(1).toByteArray())) found.append({q.value(0).toDouble(), *row});
            // Ends this result so that the same prepared statement can be bound to the next id.
            q.finish();
        }
        // Puts the rows in catalog order, whatever the order of the ids asked for.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [position, row] : found)
            partial.rows.append(std::move(row));
    }
    // Taken before `change` runs, as the state the result is compared with.
    const Catalog before = partial;
    change(partial);
    if (fieldsOf(before) != fieldsOf(partial) || before.revision != partial.revision)
        _d->updateFields(partial);
    QHash<QString, qsizetype> oldAt;
    for (qsizetype i = 0; i < before.rows.size(); ++i)
        oldAt.insert(before.rows[i].id, i);
    QSet<QString> kept;
    // Rows that `change` adds go after the last row of the whole catalog, not after the last one
    // loaded. Reordering the loaded rows has no effect on their stored places.
    double next = _d->maxPosition(catalogId) + 1;
    for (const CatalogRow& r : std::as_const(partial.rows)) {
        kept.insert(r.id);
        const auto found = oldAt.constFind(r.id);
        if (found == oldAt.constEnd())
            _d->putRow(catalogId, r, next++);
        else if (!(before.rows[*found] == r))
            _d->updateRowContent(catalogId, r);
    }
    // Only rows that were loaded and then taken out by `change` are deleted.
    for (const CatalogRow& r : before.rows)
        if (!kept.contains(r.id)) _d->deleteRow(catalogId, r.id);
    tx.commit();
    return true;
}

void CatalogStore::applyPulled(const QList<Catalog>& metas, const QList<std::pair<QString, CatalogRow>>& rows,
                               const QList<std::pair<QString, QString>>& deletedRows,
                               const QSet<QString>& deletedCatalogs) {
    Impl::Transaction tx(*_d);
    // Catalogs come first so that rows of a new one, arriving in the same call, find it below.
    // Only the fields are written; rows held by `meta` itself are not stored.
    for (const Catalog& meta : metas) {
        if (_d->hasCatalog(meta.id))
            _d->updateFields(meta);
        else
            _d->insertCatalog(meta, _d->nextListPosition());
    }
    // Remembers the answer for each catalog, so many rows of one catalog cost a single lookup.
    QHash<QString, bool> present;
    for (const auto& [catalogId, row] : rows) {
        auto known = present.find(catalogId);
        if (known == present.end()) known = present.insert(catalogId, _d->hasCatalog(catalogId));
        // Rows of a catalog not held are skipped, or they would be stored without a parent.
        if (!*known) continue;
        // A known row keeps its place and takes the new content; an unknown one goes last.
        if (_d->positionOf(catalogId, row.id))
            _d->updateRowContent(catalogId, row);
        else
            _d->putRow(catalogId, row, _d->maxPosition(catalogId) + 1);
    }
    // Deletions follow the writes, so a row both sent and deleted in one call ends up deleted; the
    // same holds for catalogs.
    for (const auto& [catalogId, rowId] : deletedRows)
        _d->deleteRow(catalogId, rowId);
    for (const QString& id : deletedCatalogs)
        _d->deleteCatalog(id);
    // Newest first, as the server lists them.
    struct Listed {
        QString id;
        DateTime createdAt;
        qint64 position;
    };
    QList<Listed> listed;
    {
        QSqlQuery q = _d->query(QStringLiteral("SELECT id, fields, list_position FROM catalogs"));
        Impl::run(q);
        while (q.next())
            listed.append({q.value(0).toString(), catalogOf(q.value(1).toByteArray()).createdAt,
                           q.value(2).toLongLong()});
    }
    // Equal dates are settled by id, the greater first, which makes the order definite: "b" comes
    // before "a".
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.createdAt != b.createdAt) return b.createdAt.isBefore(a.createdAt);
        return b.id < a.id;
    });
    QSqlQuery place = _d->query(QStringLiteral("UPDATE catalogs SET list_position = ? WHERE id = ?"));
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // Only places that differ are written. After a deletion leaves 0, 2 and 3, the last two
        // become 1 and 2 and the first is left alone.
        if (listed[i].position == i) continue;
        place.bindValue(0, qint64(i));
        place.bindValue(1, listed[i].id);
        Impl::run(place);
    }
    tx.commit();
}

// Gives each catalog with its row count and first picture without parsing a single row; both come
// from subqueries that the indexes on `rows` serve.
QList<CatalogStore::Summary> CatalogStore::summaries() {
    QSqlQuery q = _d->query(
        QStringLiteral("SELECT c.id, c.fields, (SELECT COUNT(*) FROM rows r WHERE r.catalog_id = c.id), "
                       "(SELECT r.picture FROM rows r WHERE r.catalog_id = c.id AND r.picture IS NOT NULL "
                       "ORDER BY r.position LIMIT 1) FROM catalogs c ORDER BY c.list_position, c.id"));
    Impl::run(q);
    QList<Summary> out;
    while (q.next()) {
        Summary s;
        s.catalog = catalogOf(q.value(1).toByteArray());
        s.catalog.id = q.value(0).toString();
        s.rowCount = q.value(2).toLongLong();
        // SQL NULL means that no row has a picture, and the member is left unset.
        if (!q.value(3).isNull()) s.firstPicture = q.value(3).toString();
        out.append(std::move(s));
    }
    return out;
}

std::optional<QString> CatalogStore::firstPicture(const QString& catalogId) {
    QSqlQuery q =
        _d->query(QStringLiteral("SELECT picture FROM rows WHERE catalog_id = ? AND picture IS NOT NULL "
                                 "ORDER BY position LIMIT 1"));
    q.addBindValue(catalogId);
    Impl::run(q);
    if (!q.next()) return std::nullopt;
    return q.value(0).toString();
}

QList<CatalogRowMatches> CatalogStore::searchRows(const QStringList& catalogIds, const QString& query,
                                                  int limit, const std::function<bool()>& keepGoing) {
    QList<CatalogRowMatches> out;
    const QString key = columns::searchKey(query);
    if (key.isEmpty()) return out;
    // A row's stored JSON holds its values as they are written (UTF-8, only
    // quotes, backslashes and control characters escaped): when the folded
    // JSON lacks the key, no value of the row can hold it, and the row is not
    // parsed. Not so for typed columns (a value is also found as shown) nor
    // for a key with characters the JSON escapes.
    bool keyAsWritten = true;
    // Escaped characters look different in the JSON than in the key, so searching the raw text for
    // them could miss a row that matches.
    for (QChar c : key)
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20) keyAsWritten = false;
    // An ASCII key is first looked for in the bytes themselves (no text made).
    QByteArray asciiKey;
    // Left empty when the key has other characters, which `look` takes as the sign to fold the
    // text itself.
    if (std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        asciiKey = key.toLatin1();
    // One row on its way through a batch: its JSON going in, and coming out whether any value
    // matched and which match to show.
    struct Slot {
        QByteArray bytes;
        bool inValues = false;
        std::optional<RowMatch> shown;
    };
    constexpr size_t kBatch = 4096;
    // One catalog through the connection `db`; its rows in batches looked at
    // on every core when `rowsAtOnce`, else one after another on this thread.
    // Nullopt when stopped.
    const auto searchOne = [&](const QSqlDatabase& db, const QString& id,
                               bool rowsAtOnce) -> std::optional<CatalogRowMatches> {
        CatalogRowMatches found;
        found.catalogId = id;
        QSqlQuery fields(db);
        fields.setForwardOnly(true);
        fields.prepare(QStringLiteral("SELECT fields FROM catalogs WHERE id = ?"));
        fields.addBindValue(id);
        Impl::run(fields);
        // An id that is not held gives a result without matches. Nullopt would be read as a search
        // that was stopped.
        if (!fields.next()) return found;
        const Catalog catalog = catalogOf(fields.value(0).toByteArray());
        fields.finish();
        bool typed = false;
        for (const QString& column : catalog.columns)
            if (catalog.columnSettings.typeOf(column) != columns::ColumnType::text) typed = true;
        // One typed column turns the filter off for the whole catalog, because the text shown for
        // its values may not appear in the JSON.
        const bool prefilter = keyAsWritten && !typed;
        // May run on several threads at once: it only reads what it captures and writes to its own
        // slot.
        const auto look = [&catalog, &key, &asciiKey, prefilter](Slot& slot) {
            const QByteArray bytes = std::move(slot.bytes);
            if (prefilter) {
                std::optional<bool> holds;
                if (!asciiKey.isEmpty()) holds = holdsAscii(bytes, asciiKey);
                // Reached for a key that is not ASCII, or when holdsAscii met a character it does
                // not know.
                if (!holds) holds = columns::matchesSearch(QString::fromUtf8(bytes), key);
                if (!*holds) return;
            }
            std::optional<CatalogRow> row;
            try {
                row = rowOf(bytes);
            } catch (const std::exception&) {
                return;
            }
            if (!row) return;
            for (const auto& [column, value] : row->data) {
                if (!catalog_search::valueMatches(catalog, column, value, key)) continue;
                // Set for any matching value, even in a column the catalog no longer lists. Only a
                // listed column gives a match to show, and the first such one ends the loop.
                slot.inValues = true;
                if (catalog.columns.contains(column)) {
                    slot.shown = RowMatch{0, column,
                                          columns::displayText(catalog.columnSettings.typeOf(column), value)};
                    break;
                }
            }
        };
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT row FROM rows WHERE catalog_id = ? ORDER BY position"));
        q.addBindValue(id);
        Impl::run(q);
        int index = 0;
        std::vector<Slot> batch;
        bool more = true;
        while (more) {
            // Asked once per batch, so a stop takes effect within 4096 rows. With four or more
            // catalogs it is called from several threads at the same time and must allow for that.
            if (keepGoing && !keepGoing()) return std::nullopt;
            batch.clear();
            batch.reserve(kBatch);
            while (batch.size() < kBatch && (more = q.next()))
                batch.push_back(Slot{q.value(0).toByteArray(), false, std::nullopt});
            // The batch is finished when this returns, so the results below are read in row order
            // without waiting.
            if (rowsAtOnce)
                QtConcurrent::blockingMap(batch, look);
            else
                std::for_each(batch.begin(), batch.end(), look);
            for (Slot& slot : batch) {
                found.inValues = found.inValues || slot.inValues;
                if (slot.shown) {
                    // `total` counts all the rows with a match to show; `limit` only bounds how
                    // many are listed.
                    ++found.total;
                    if (found.first.size() < limit) {
                        slot.shown->row = index;
                        found.first.append(std::move(*slot.shown));
                    }
                }
                // Rows without a match count too, so the number kept with a match is the row's
                // place among those read.
                ++index;
            }
        }
        return found;
    };
    std::vector<std::optional<CatalogRowMatches>> results(size_t(catalogIds.size()));
    if (catalogIds.size() < 4) {
        // A few catalogs: one after another, their rows on every core.
        for (qsizetype i = 0; i < catalogIds.size(); ++i) {
            results[size_t(i)] = searchOne(_d->db(), catalogIds[i], true);
            // A stopped search gives nothing at all, not the catalogs finished so far.
            if (!results[size_t(i)]) return {};
        }
    } else {
        // Many: reading the store is most of the work, so each catalog is
        // read on a thread of its own, through a connection of its own (the
        // store's file in WAL mode has room for readers next to its writer).
        const QString path = _d->db().databaseName();
        // Holds indexes, so each worker fills its own element of `results`. The vector has its
        // full size beforehand, and no lock is needed.
        std::vector<qsizetype> order(size_t(catalogIds.size()));
        std::iota(order.begin(), order.end(), 0);
        std::atomic<bool> failed{false};
        QtConcurrent::blockingMap(order, [&](qsizetype i) {
            // Once one catalog has failed or been stopped, those not yet begun are skipped.
            if (failed) return;
            const QString name = QStringLiteral("orquel-search-%1").arg(nextConnection.fetchAndAddRelaxed(1));
            try {
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                    db.setDatabaseName(path);
                    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
                    if (!db.open())
                        throw AppError(
                            QStringLiteral("no se pudo abrir %1: %2").arg(path, db.lastError().text()));
                    results[size_t(i)] = searchOne(db, catalogIds[i], false);
                    // Closed inside the block, so the handle is gone before removeDatabase below;
                    // the queries of searchOne ended when it returned.
                    db.close();
                }
            } catch (const std::exception&) {
                failed = true;
            }
            QSqlDatabase::removeDatabase(name);
            // No result means an error or a stop; either way the remaining catalogs need not be
            // read.
            if (!results[size_t(i)]) failed = true;
        });
        // Both cases set `failed`, so `keepGoing` is asked again to tell them apart: still true
        // means a read error, which is thrown, and false means a stop, which gives an empty list.
        // `keepGoing` must therefore stay false once it has been.
        if (failed && !(keepGoing && !keepGoing()))
            throw AppError(QStringLiteral("no se pudieron leer las filas del almacén local para buscar"));
        if (failed) return {};
    }
    // Catalogs without a matching value are dropped; the rest keep the order of `catalogIds`,
    // whichever thread finished first.
    for (std::optional<CatalogRowMatches>& found : results)
        if (found && found->inValues) out.append(std::move(*found));
    return out;
}

QList<std::pair<QString, QByteArray>> CatalogStore::outbox() {
    // Oldest first, the order in which applyRowOps added them.
    QSqlQuery q = _d->query(QStringLiteral("SELECT op_id, record FROM outbox ORDER BY seq"));
    Impl::run(q);
    QList<std::pair<QString, QByteArray>> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toByteArray()});
    return out;
}

// Removes the records with this id, as op_id is not unique in the table; an id that is not queued
// changes nothing.
void CatalogStore::dropFromOutbox(const QString& opId) {
    QSqlQuery q = _d->query(QStringLiteral("DELETE FROM outbox WHERE op_id = ?"));
    q.addBindValue(opId);
    Impl::run(q);
}

// Empties the queue only: the changes to catalogs and rows that its records describe stay stored.
void CatalogStore::clearOutbox() {
    _d->exec(QStringLiteral("DELETE FROM outbox"));
}
