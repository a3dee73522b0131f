/*
 * Keeps catalogs in a local database, and the queue of unsent changes, the conflicts and the sync
 * state in JSON files beside it. An asynchronous operation copies its arguments into a task for a
 * one-thread pool and awaits the result, so tasks run in the order asked and share the open store
 * without a lock. Failed reads are logged and come back empty; failed catalog, conflict and queue
 * additions travel back as text and are thrown again to the caller. A row change can be stored
 * with a copy of its queue record, dropped once the queue file holds it, or put into the queue
 * when the store is next opened.
 */
#include "LocalStorageService.h"

#include "CatalogStore.h"

#include <sys/stat.h>

#include "utils/AppError.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

const QString kCatalogsFile = QStringLiteral("catalogs.json"); // an earlier version's cache
const QString kStoreFile = QStringLiteral("catalogs.db");
// A JSON array in the order the changes were made: additions go to the end, and finishSyncReplay()
// takes replayed records off the front.
const QString kQueueFile = QStringLiteral("sync_queue.json");
// A JSON object; the file is removed when no conflict is left, so a missing file means none.
const QString kConflictsFile = QStringLiteral("conflicts.json");
const QString kSyncStateFile = QStringLiteral("sync_state.json");

// A function-local static, built on first use. Both instance() and the routine that runs at
// application exit go through it.
std::unique_ptr<LocalStorageService>& holder() {
    static std::unique_ptr<LocalStorageService> p;
    return p;
}

// Outcome of a piece of file work done on the background thread.
template <typename T> struct Outcome {
    T value{};
    QString error; // empty on success
};

// A missing file gives nullopt and an empty one gives empty bytes. A file that exists but cannot
// be opened throws, so that it does not pass for a missing one.
std::optional<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (!f.exists()) return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("no se pudo abrir %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

// QSaveFile writes to a temporary file and puts it in place of `path` on commit, so a failure
// before that leaves the previous contents whole. The mode is narrowed before the first byte is
// written, so the data does not sit in a more open file meanwhile.
void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("no se pudo escribir %1: %2").arg(path, f.errorString()));
    // The user's catalogs and pending changes: readable by this user only (the
    // new file replaces the old one, so its mode is set on every write).
    ::fchmod(f.handle(), 0600);
    // A short write, as on a full disk, counts as a failure: committing it would replace a good
    // file with a cut one.
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        throw AppError(QStringLiteral("no se pudo escribir %1: %2").arg(path, f.errorString()));
    }
    // The new contents take the file's place here; until this succeeds readers still find the old
    // ones.
    if (!f.commit()) throw AppError(QStringLiteral("no se pudo guardar %1: %2").arg(path, f.errorString()));
}

// Each catalog's rows are read one at a time (see json::DeferredArrays): a
// large catalog is never held as a whole JSON tree next to its records.
QList<Catalog> decodeCatalogs(QByteArrayView bytes,
                              std::function<void(const char*, const char*)> onRead = {}) {
    // The same object goes to the parser, which leaves the row arrays aside in it, and to
    // Catalog::fromJson, which reads them from it. It has to live through the loop, and `bytes`
    // must stay readable until the function returns.
    json::DeferredArrays rows(2, {QStringLiteral("Rows"), QStringLiteral("rows")});
    rows.onProgress = std::move(onRead);
    const json::Value doc = json::parse(bytes, rows);
    if (!doc.isArray()) throw AppError(QStringLiteral("catalogs.json no contiene una lista"));
    QList<Catalog> out;
    out.reserve(qsizetype(doc.toArray().size()));
    for (const json::Value& v : doc.toArray()) {
        // One bad element fails the whole list, so a caller gets all the catalogs or an exception,
        // not a part that looks complete.
        if (!v.isObject())
            throw AppError(QStringLiteral("elemento de catálogo no es un objeto: %1").arg(v.typeName()));
        out.append(Catalog::fromJson(v.toObject(), &rows));
    }
    return out;
}

// The catalogs of the cache file; nullopt when there is no file. The file is
// mapped instead of copied, and the pages the reader has gone past are given
// back as it goes, so its text is not held whole next to the records.
std::optional<QList<Catalog>> readCatalogs(const QString& path) {
    QFile f(path);
    if (!f.exists()) return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("no se pudo abrir %1: %2").arg(path, f.errorString()));
    const qint64 size = f.size();
    // An empty file cannot be mapped, so it is not tried. With no mapping, for this reason or
    // because the system refused, the file is read into memory instead.
    uchar* mapped = size > 0 ? f.map(0, size) : nullptr;
    if (!mapped) return decodeCatalogs(f.readAll());
    const char* text = reinterpret_cast<const char*>(mapped);
    std::function<void(const char*, const char*)> release;
#ifdef Q_OS_LINUX
    // Addresses are rounded to pages: the start up, the end down. With 4096-byte pages, a stretch
    // from 5000 to 13000 gives begin 8192 and end 12288, so one page is released. From 5000 to
    // 8000 gives 8192 and 4096, and nothing is released.
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    release = [page](const char* from, const char* upTo) {
        // Whole pages only: the ends are shared with text still to be read.
        const quintptr begin = (quintptr(from) + page - 1) / page * page;
        const quintptr end = quintptr(upTo) / page * page;
        // The pages belong to a file mapping that is not written to, so dropping them loses
        // nothing: touching one again reads it back from the file.
        if (end > begin) madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_DONTNEED);
    };
#endif
    // Ends the mapping when the function is left, also when decoding throws. Declared after `f`,
    // it is destroyed first, while the file object it uses still exists.
    struct Unmap {
        QFile& file;
        uchar* at;
        ~Unmap() { file.unmap(at); }
    } unmap{f, mapped};
    return decodeCatalogs(QByteArrayView(text, qsizetype(size)), std::move(release));
}

// Builds the entire list as one JSON tree before turning it into text, so an export needs memory
// for both.
QByteArray encodeCatalogs(const QList<Catalog>& catalogs) {
    json::Array arr;
    arr.reserve(size_t(catalogs.size()));
    for (const Catalog& c : catalogs)
        arr.emplace_back(c.toJson());
    return json::serialize(json::Value(std::move(arr)));
}

// A record that is not an object fails the whole read. Callers that rewrite the queue decode it
// first, so a damaged file stops them before they write and is left as it was.
QList<json::Object> decodeQueue(const QByteArray& bytes) {
    const json::Value doc = json::parse(bytes);
    if (!doc.isArray()) throw AppError(QStringLiteral("sync_queue.json no contiene una lista"));
    QList<json::Object> out;
    for (const json::Value& v : doc.toArray()) {
        if (!v.isObject())
            throw AppError(QStringLiteral("registro de la cola no es un objeto: %1").arg(v.typeName()));
        out.append(v.toObject());
    }
    return out;
}

QByteArray encodeQueue(const QList<json::Object>& records) {
    json::Array arr;
    arr.reserve(size_t(records.size()));
    for (const json::Object& r : records)
        arr.emplace_back(r);
    return json::serialize(json::Value(std::move(arr)));
}

// Runs `work`; its failure comes back as text (logged with `failure`).
QString guarded(const QString& failure, const std::function<void()>& work) {
    // An exception becomes a returned text so that it can cross from the pool's thread as a plain
    // value. An empty result means success; callers that report failures throw the text again
    // after awaiting.
    try {
        work();
        return {};
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("%1: %2").arg(failure, errorText(e)));
        return errorText(e);
    }
}

const QString kSaveFailed = QStringLiteral("❌ Error guardando catálogos localmente");
const QString kLoadFailed = QStringLiteral("❌ Error cargando catálogos localmente");

} // namespace

// Creates the service on first use, and again on the first call after resetForTests().
LocalStorageService& LocalStorageService::instance() {
    auto& p = holder();
    if (!p) {
        p.reset(new LocalStorageService());
        // Closed with the application, while QtSql's list of connections
        // still exists (it goes before a static destroyed after main).
        static bool registered = false;
        // The exit routine is registered once per process, even if the instance is made anew
        // later: it resets whatever the holder has at that moment. Without an application object
        // there is no exit to attach it to yet.
        if (!registered && QCoreApplication::instance()) {
            registered = true;
            qAddPostRoutine([] { holder().reset(); });
        }
    }
    return *p;
}

// The destructor waits for queued work, so no task of the old instance is still touching the files
// when this returns.
void LocalStorageService::resetForTests() {
    holder().reset();
}

LocalStorageService::LocalStorageService() {
    // One thread: file work runs strictly in the order it was asked for.
    _pool.setMaxThreadCount(1);
    // The thread does not expire when idle. The database connection belongs to the thread that
    // opened it, so a replacement thread could not use it.
    _pool.setExpiryTimeout(-1);
}

LocalStorageService::~LocalStorageService() {
    // The store's connection is closed on the thread that opened it.
    // (Started, not run through QtConcurrent: waiting on a QFuture may run the
    // task on the waiting thread.)
    _pool.start([this] { _store.reset(); });
    // Waits for the tasks queued earlier as well as the reset, which was started last and so runs
    // after them. They hold `this`, so the members must outlive them.
    _pool.waitForDone();
}

// Opens the store on first use, and must run on the pool's thread, which then owns the connection.
// If opening throws, `_store` stays empty and the next call tries again.
CatalogStore& LocalStorageService::_catalogStore() {
    if (!_store) {
        _store = std::make_unique<CatalogStore>(_file(kStoreFile));
        _recoverOutbox();
    }
    // An earlier version's cache is read in until the store holds a list of its own.
    const QString old = _file(kCatalogsFile);
    if (!_store->hasList() && QFile::exists(old)) {
        // A failed import does not fail the operation that needed the store: it is logged, and the
        // store is returned as it is. Later calls try again while the store has no list.
        try {
            const QList<Catalog> catalogs = readCatalogs(old).value_or(QList<Catalog>());
            // The rows go into the store before the old file is renamed, so a failure here leaves
            // the file under the name where it will be looked for.
            _store->replaceAll(catalogs);
            // Picks a name not yet taken, so an earlier copy is kept: with catalogs.json.bak
            // present the file becomes catalogs.json.bak.1, then .bak.2.
            QString kept = old + QStringLiteral(".bak");
            for (int n = 1; QFile::exists(kept); ++n)
                kept = old + QStringLiteral(".bak.%1").arg(n);
            if (!QFile::rename(old, kept))
                Log::line(QStringLiteral("⚠️ No se pudo renombrar %1 (ya está en el almacén local)")
                              .arg(old));
            qint64 rows = 0;
            for (const Catalog& c : catalogs)
                rows += c.rows.size();
            Log::line(QStringLiteral(
                          "📦 Caché anterior pasada al almacén local: %1 catálogos, %2 filas (copia en %3)")
                          .arg(catalogs.size())
                          .arg(rows)
                          .arg(QFileInfo(kept).fileName()));
        } catch (const std::exception& e) {
            // A damaged file is left as it is: nothing of it is lost by reading none.
            Log::line(QStringLiteral("%1: %2").arg(kLoadFailed, errorText(e)));
        }
    }
    return *_store;
}

// Creates the folder on the first call and remembers its path; the lock covers calls from
// different threads.
QString LocalStorageService::storageDirectory() {
    static QMutex m;
    QMutexLocker lock(&m);
    if (_storageDir.isEmpty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString dir = base + QStringLiteral("/orquelcatalogo");
        if (!QDir().mkpath(dir)) throw AppError(QStringLiteral("no se pudo crear la carpeta %1").arg(dir));
        // Also narrows a folder an earlier version created open to others.
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        // Set after the folder exists, so a failed attempt is not remembered and the next call
        // tries again.
        _storageDir = dir;
    }
    return _storageDir;
}

QString LocalStorageService::_file(const QString& name) {
    return storageDirectory() + u'/' + name;
}

// Moves records kept in the store's outbox into the queue file, matching by opId so that none is
// queued twice. With A and B kept and A already queued, only B is appended, and then the outbox is
// emptied.
void LocalStorageService::_recoverOutbox() {
    const QList<std::pair<QString, QByteArray>> kept = _store->outbox();
    if (kept.isEmpty()) return;
    const QString path = _file(kQueueFile);
    QList<json::Object> queue;
    // An unreadable queue throws here, before the outbox is cleared, so the kept records stay in
    // the store.
    if (const auto bytes = readFile(path); bytes && !bytes->isEmpty()) queue = decodeQueue(*bytes);
    QSet<QString> queued;
    for (const json::Object& r : std::as_const(queue))
        queued.insert(r.value(u"opId").textForm());
    int added = 0;
    for (const auto& [opId, bytes] : kept) {
        if (queued.contains(opId)) continue;
        const json::Value record = json::parse(bytes);
        if (!record.isObject()) continue;
        queue.append(record.toObject());
        ++added;
    }
    // The queue is written before the outbox is cleared. If the program stops between the two, the
    // records are in both places and the opId check skips them next time; the other order could
    // lose them.
    if (added > 0) writeFile(path, encodeQueue(queue));
    _store->clearOutbox();
    if (added > 0)
        Log::line(
            QStringLiteral("♻️ Cambios guardados sin llegar a la cola, puestos en ella: %1").arg(added));
}

// For the queue operations: opening the store brings leftover outbox records into the queue file,
// but a store that does not open must not keep that file from being used.
void LocalStorageService::_openStoreQuietly() {
    try {
        _catalogStore();
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("%1: %2").arg(kLoadFailed, errorText(e)));
    }
}

QCoro::Task<void> LocalStorageService::saveCatalogsLocally(QList<Catalog> catalogs) {
    // The list is captured by value because the task runs later on another thread; QList shares
    // its data, so the copy is cheap.
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, catalogs]() -> QString {
        return guarded(kSaveFailed, [&] {
            _catalogStore().replaceAll(catalogs);
            Log::line(QStringLiteral("✅ Catálogos guardados localmente: %1").arg(catalogs.size()));
        });
    });
    const QString error = co_await work;
    // Thrown here, after the await, so the caller receives the failure in its own coroutine.
    if (!error.isEmpty()) throw AppError(error);
}

// A failed load gives an empty list, the same as having no catalogs; the log tells them apart.
QCoro::Task<QList<Catalog>> LocalStorageService::loadCatalogsLocally() {
    QFuture<QList<Catalog>> work = QtConcurrent::run(&_pool, [this]() -> QList<Catalog> {
        QList<Catalog> out;
        guarded(kLoadFailed, [&] { out = _catalogStore().loadAll(); });
        return out;
    });
    co_return co_await work;
}

// Gives nullopt also when the store could not be read, so an absent result does not prove that the
// catalog does not exist.
QCoro::Task<std::optional<Catalog>> LocalStorageService::loadCatalogLocally(QString catalogId) {
    QFuture<std::optional<Catalog>> work =
        QtConcurrent::run(&_pool, [this, catalogId]() -> std::optional<Catalog> {
            std::optional<Catalog> out;
            guarded(kLoadFailed, [&] { out = _catalogStore().loadCatalog(catalogId); });
            return out;
        });
    co_return co_await work;
}

QCoro::Task<std::optional<CatalogStore::Head>> LocalStorageService::loadCatalogHeadLocally(QString catalogId,
                                                                                           int rows) {
    QFuture<std::optional<CatalogStore::Head>> work =
        QtConcurrent::run(&_pool, [this, catalogId, rows]() -> std::optional<CatalogStore::Head> {
            std::optional<CatalogStore::Head> out;
            guarded(kLoadFailed, [&] { out = _catalogStore().loadCatalogHead(catalogId, rows); });
            return out;
        });
    co_return co_await work;
}

QCoro::Task<std::optional<QList<CatalogStore::StoredRow>>>
LocalStorageService::loadStoredRowsLocally(QString catalogId) {
    // As with a single catalog, a failure comes back as nullopt and not as an empty list of rows.
    QFuture<std::optional<QList<CatalogStore::StoredRow>>> work =
        QtConcurrent::run(&_pool, [this, catalogId]() -> std::optional<QList<CatalogStore::StoredRow>> {
            std::optional<QList<CatalogStore::StoredRow>> out;
            guarded(kLoadFailed, [&] { out = _catalogStore().loadStoredRows(catalogId); });
            return out;
        });
    co_return co_await work;
}

// Asks the store, not the file system. Opening the store imports an earlier cache first, so that
// cache counts too; a failure gives false.
QCoro::Task<bool> LocalStorageService::hasCatalogsFile() {
    QFuture<bool> work = QtConcurrent::run(&_pool, [this]() {
        bool has = false;
        guarded(kLoadFailed, [&] { has = _catalogStore().hasList(); });
        return has;
    });
    co_return co_await work;
}

// Load, change and save form one task, so no other operation of this service can slip in between
// and have its result overwritten. `change` runs on the pool's thread: it must not touch the
// interface, nor block on another operation here, which would wait for the same thread.
QCoro::Task<void>
LocalStorageService::updateCatalogsLocally(std::function<QList<Catalog>(QList<Catalog>)> change) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, change]() -> QString {
        return guarded(kSaveFailed, [&] {
            CatalogStore& store = _catalogStore();
            QList<Catalog> current;
            try {
                current = store.loadAll();
            } catch (const std::exception& e) {
                // A damaged cache reads as empty, as on load.
                Log::line(QStringLiteral("%1: %2").arg(kLoadFailed, errorText(e)));
            }
            // `change` gets a copy, so `current` still holds the list as loaded, which writeList()
            // takes together with the new one.
            const QList<Catalog> next = change(current);
            store.writeList(current, next);
            Log::line(QStringLiteral("✅ Catálogos guardados localmente: %1").arg(next.size()));
        });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

QCoro::Task<void> LocalStorageService::putCatalogLocally(Catalog catalog) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, catalog]() {
        return guarded(kSaveFailed, [&] { _catalogStore().putCatalog(catalog); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

QCoro::Task<void> LocalStorageService::removeCatalogLocally(QString catalogId) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, catalogId]() {
        return guarded(kSaveFailed, [&] { _catalogStore().removeCatalog(catalogId); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

// Work asked for earlier under `fromId` has already run when the id changes, as the pool keeps the
// order.
QCoro::Task<void> LocalStorageService::renameCatalogLocally(QString fromId, QString toId) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, fromId, toId]() {
        return guarded(kSaveFailed, [&] { _catalogStore().renameCatalog(fromId, toId); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

// Hands the row changes and the record that will announce them to the store in one call. The
// record is filed under its own opId, the key with which addToSyncQueue() drops it later, so the
// same opId must be given there.
QCoro::Task<void> LocalStorageService::applyRowOpsLocally(Catalog catalog, json::Array ops,
                                                          json::Object queueRecord) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, catalog, ops, queueRecord]() {
        return guarded(kSaveFailed, [&] {
            // Without a record the store gets empty bytes, not the text of an empty object.
            const QByteArray record =
                queueRecord.isEmpty() ? QByteArray() : json::serialize(json::Value(queueRecord));
            _catalogStore().applyRowOps(catalog, ops, record, queueRecord.value(u"opId").textForm());
        });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

// `change` runs later on the pool's thread, so whatever it refers to must live until the task
// ends, and it must not wait for another operation of this service.
QCoro::Task<void> LocalStorageService::updateCatalogRowsLocally(QString catalogId, QStringList rowIds,
                                                                std::function<void(Catalog&)> change) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, catalogId, rowIds, change]() {
        return guarded(kSaveFailed, [&] { _catalogStore().updateRows(catalogId, rowIds, change); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

QCoro::Task<void> LocalStorageService::applyPulledLocally(QList<Catalog> metas,
                                                          QList<std::pair<QString, CatalogRow>> rows,
                                                          QList<std::pair<QString, QString>> deletedRows,
                                                          QSet<QString> deletedCatalogs) {
    // The whole pull is one task, so other work of this service sees the store before it or after
    // it, not between its parts.
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, metas, rows, deletedRows, deletedCatalogs]() {
        return guarded(kSaveFailed,
                       [&] { _catalogStore().applyPulled(metas, rows, deletedRows, deletedCatalogs); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

QCoro::Task<QList<LocalStorageService::CatalogSummary>> LocalStorageService::loadCatalogSummaries() {
    QFuture<QList<CatalogSummary>> work = QtConcurrent::run(&_pool, [this]() {
        QList<CatalogSummary> out;
        guarded(kLoadFailed, [&] {
            // Taken by non-const reference so that the catalog and picture can be moved out of a
            // list that is discarded after the loop.
            for (CatalogStore::Summary& s : _catalogStore().summaries())
                out.append(CatalogSummary{std::move(s.catalog), s.rowCount, std::move(s.firstPicture)});
        });
        return out;
    });
    co_return co_await work;
}

QCoro::Task<std::optional<QString>> LocalStorageService::loadFirstPicture(QString catalogId) {
    QFuture<std::optional<QString>> work = QtConcurrent::run(&_pool, [this, catalogId]() {
        std::optional<QString> out;
        guarded(kLoadFailed, [&] { out = _catalogStore().firstPicture(catalogId); });
        return out;
    });
    co_return co_await work;
}

QCoro::Task<QList<CatalogRowMatches>> LocalStorageService::searchRowsLocally(QStringList catalogIds,
                                                                             QString query, int limit) {
    // Numbered at the call, not when the task starts, so a new search outdates the earlier ones at
    // once, even those still waiting. If search 1 is running when 2 and 3 are asked for, 1 finds
    // itself outdated at its next check, 2 returns without reading the store, and 3 runs.
    const quint64 generation = ++*_searches;
    // The task holds its own share of the counter, which is atomic because the caller raises it
    // while the task compares it.
    std::shared_ptr<std::atomic<quint64>> latest = _searches;
    QFuture<QList<CatalogRowMatches>> work = QtConcurrent::run(&_pool, [this, catalogIds, query, limit,
                                                                        generation, latest]() {
        QList<CatalogRowMatches> out;
        // An outdated search gives an empty list, which looks like no matches; a caller that
        // starts several should use the newest one's result.
        if (*latest != generation) return out;
        guarded(kLoadFailed, [&] {
            out = _catalogStore().searchRows(catalogIds, query, limit, [&] { return *latest == generation; });
        });
        return out;
    });
    co_return co_await work;
}

// The catalogs are loaded and encoded before the file is opened, so a failed load leaves an
// existing file at `path` untouched. The export gets the same owner-only mode as the service's own
// files.
QCoro::Task<void> LocalStorageService::exportCatalogsJson(QString path) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, path]() {
        return guarded(QStringLiteral("❌ Error exportando catálogos"),
                       [&] { writeFile(path, encodeCatalogs(_catalogStore().loadAll())); });
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

// The shape that the rest of the queue code relies on: withMappedIds() looks inside "data", and
// _recoverOutbox() compares "opId", which is left out when there is none.
json::Object LocalStorageService::queueRecord(const QString& operation, const json::Object& data,
                                              const QString& opId) {
    json::Object record;
    record.append(QStringLiteral("operation"), operation);
    record.append(QStringLiteral("data"), data);
    record.append(QStringLiteral("timestamp"), DateTime::now().toIso8601());
    if (!opId.isEmpty()) record.append(QStringLiteral("opId"), opId);
    return record;
}

QCoro::Task<void> LocalStorageService::addToSyncQueue(QString operation, json::Object data, QString opId) {
    // The timestamp is the moment of the call, not of the write.
    json::Object record = queueRecord(operation, data, opId);
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, operation, record, opId]() -> QString {
        try {
            // Opened before the queue is read, so that changes left over from an earlier run enter
            // the file ahead of this one.
            _openStoreQuietly();
            QList<json::Object> queue;
            // A missing or empty file starts a new queue; a damaged one throws and is not written
            // over.
            if (const auto bytes = readFile(_file(kQueueFile)); bytes && !bytes->isEmpty())
                queue = decodeQueue(*bytes);
            queue.append(record);
            writeFile(_file(kQueueFile), encodeQueue(queue));
            Log::line(QStringLiteral("✅ Operación agregada a cola de sincronización: %1").arg(operation));
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error agregando a cola de sincronización: %1").arg(errorText(e)));
            return errorText(e);
        }
        // In the queue now: the copy kept with the change is not needed any more.
        if (_store && !opId.isEmpty()) {
            // Done after the queue file is written, so the change is on disk in at least one place
            // throughout. A failure here is logged and not reported, since the change is already
            // queued.
            try {
                _store->dropFromOutbox(opId);
            } catch (const std::exception& e) {
                // Kept: the next start finds it in the queue and drops it then.
                Log::line(QStringLiteral("⚠️ %1").arg(errorText(e)));
            }
        }
        return {};
    });
    // A change that could not be queued must not pass for a kept one.
    const QString error = co_await work;
    if (!error.isEmpty())
        throw AppError(QStringLiteral("No se pudo guardar el cambio en este equipo: %1").arg(error));
}

// Opening the store first lets leftover changes show up in the result. An unreadable queue gives
// an empty list, so an empty answer can also mean a failure.
QCoro::Task<QList<json::Object>> LocalStorageService::getSyncQueue() {
    QFuture<QList<json::Object>> work = QtConcurrent::run(&_pool, [this]() -> QList<json::Object> {
        try {
            _openStoreQuietly();
            const auto bytes = readFile(_file(kQueueFile));
            if (!bytes) return {};
            return decodeQueue(*bytes);
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error obteniendo cola de sincronización: %1").arg(errorText(e)));
            return {};
        }
    });
    co_return co_await work;
}

// Replaces catalog ids in a queued record by those in the map. With a1 mapped to b2, a
// data.catalogId of a1 becomes b2, and so does the id inside data.catalog. Ids elsewhere in the
// record, and those not in the map, stay as they are.
json::Object LocalStorageService::withMappedIds(const json::Object& record,
                                                const QHash<QString, QString>& idMap) {
    if (idMap.isEmpty()) return record;
    // Changes are made in a copy, through pointers into it; the caller's record is not altered.
    json::Object out = record;
    json::Value* data = out.find(u"data");
    if (!data || !data->isObject()) return out;
    json::Object& payload = data->objectRef();
    if (json::Value* id = payload.find(u"catalogId"); id && id->isString() && idMap.contains(id->stringRef()))
        *id = json::Value(idMap.value(id->stringRef()));
    if (json::Value* catalog = payload.find(u"catalog"); catalog && catalog->isObject()) {
        json::Object& c = catalog->objectRef();
        // The embedded catalog may carry its id under either key, or both, so each is checked
        // separately.
        for (const char16_t* key : {u"_id", u"id"}) {
            if (json::Value* id = c.find(QStringView(key));
                id && id->isString() && idMap.contains(id->stringRef()))
                *id = json::Value(idMap.value(id->stringRef()));
        }
    }
    return out;
}

QCoro::Task<void> LocalStorageService::finishSyncReplay(int processed, QHash<QString, QString> idMap,
                                                        std::function<json::Object(json::Object)> rewrite) {
    // Nothing replayed: the queue stays as it is.
    if (processed == 0 && idMap.isEmpty() && !rewrite) co_return;
    QFuture<void> work = QtConcurrent::run(&_pool, [this, processed, idMap, rewrite]() {
        try {
            const QString path = _file(kQueueFile);
            QList<json::Object> queue;
            // The file is read again, not taken from the caller, because changes may have been
            // queued while the replay was running.
            if (const auto bytes = readFile(path); bytes && !bytes->isEmpty()) queue = decodeQueue(*bytes);
            QList<json::Object> rest;
            // Additions go to the end, so the first `processed` records are still the replayed
            // ones. With 3 replayed and a fourth added meanwhile, the loop starts at index 3 and
            // keeps it. Ids are mapped before `rewrite` sees a record.
            for (qsizetype i = processed; i < queue.size(); ++i)
                rest << (rewrite ? rewrite(withMappedIds(queue[i], idMap)) : withMappedIds(queue[i], idMap));
            // An empty queue is stored as no file. A failure in this task is logged but not
            // thrown, and the old queue stays on disk.
            if (rest.isEmpty()) {
                if (QFile::exists(path) && !QFile::remove(path))
                    throw AppError(QStringLiteral("no se pudo borrar %1").arg(path));
                Log::line(QStringLiteral("✅ Cola de sincronización limpiada"));
            } else {
                writeFile(path, encodeQueue(rest));
            }
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error limpiando cola de sincronización: %1").arg(errorText(e)));
        }
    });
    co_await work;
}

// Additions asked for before this call have been written by the time it runs and are dropped too;
// later ones start a new file. A failed removal is only logged.
QCoro::Task<void> LocalStorageService::clearSyncQueue() {
    QFuture<void> work = QtConcurrent::run(&_pool, [this]() {
        try {
            const QString path = _file(kQueueFile);
            if (QFile::exists(path) && !QFile::remove(path))
                throw AppError(QStringLiteral("no se pudo borrar %1").arg(path));
            Log::line(QStringLiteral("✅ Cola de sincronización limpiada"));
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error limpiando cola de sincronización: %1").arg(errorText(e)));
        }
    });
    co_await work;
}

QCoro::Task<json::Object> LocalStorageService::loadSyncState() {
    QFuture<json::Object> work = QtConcurrent::run(&_pool, [this]() -> json::Object {
        try {
            const auto bytes = readFile(_file(kSyncStateFile));
            if (!bytes || bytes->isEmpty()) return {};
            const json::Value doc = json::parse(*bytes);
            // Valid JSON of another kind counts as no state, the same as a missing file.
            return doc.isObject() ? doc.toObject() : json::Object();
        } catch (const std::exception& e) {
            // Without it the catalogs are read whole once more: nothing is lost.
            Log::line(QStringLiteral("⚠️ Estado de sincronización ilegible: %1").arg(errorText(e)));
            return {};
        }
    });
    co_return co_await work;
}

// A failure is logged and the caller goes on; the previous state file remains, as writeFile()
// replaces it only on commit.
QCoro::Task<void> LocalStorageService::saveSyncState(json::Object state) {
    QFuture<void> work = QtConcurrent::run(&_pool, [this, state]() {
        try {
            writeFile(_file(kSyncStateFile), json::serialize(json::Value(state)));
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ No se pudo guardar el estado de sincronización: %1")
                          .arg(errorText(e)));
        }
    });
    co_await work;
}

// A damaged file reads as no conflicts here, while updateConflicts() refuses to write over it.
QCoro::Task<json::Object> LocalStorageService::loadConflicts() {
    QFuture<json::Object> work = QtConcurrent::run(&_pool, [this]() -> json::Object {
        try {
            const auto bytes = readFile(_file(kConflictsFile));
            if (!bytes || bytes->isEmpty()) return {};
            const json::Value doc = json::parse(*bytes);
            if (!doc.isObject()) throw AppError(QStringLiteral("conflicts.json no contiene un objeto"));
            return doc.toObject();
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error cargando conflictos: %1").arg(errorText(e)));
            return {};
        }
    });
    co_return co_await work;
}

// Read, change and write are one task, so two updates cannot overwrite each other's result.
// `change` gets an empty object when there is no file, and runs on the pool's thread, where it
// must not wait for this service.
QCoro::Task<void> LocalStorageService::updateConflicts(std::function<json::Object(json::Object)> change) {
    QFuture<QString> work = QtConcurrent::run(&_pool, [this, change]() -> QString {
        try {
            const QString path = _file(kConflictsFile);
            json::Object current;
            if (const auto bytes = readFile(path); bytes && !bytes->isEmpty()) {
                // A damaged file is never written over: its conflicts would be lost.
                const json::Value doc = json::parse(*bytes);
                if (!doc.isObject()) throw AppError(QStringLiteral("conflicts.json no contiene un objeto"));
                current = doc.toObject();
            }
            // If `change` throws a standard exception, nothing has been written and the error
            // reaches the caller.
            const json::Object next = change(std::move(current));
            if (next.isEmpty()) {
                if (QFile::exists(path) && !QFile::remove(path))
                    throw AppError(QStringLiteral("no se pudo borrar %1").arg(path));
            } else {
                writeFile(path, json::serialize(json::Value(next)));
            }
            return {};
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("❌ Error guardando conflictos: %1").arg(errorText(e)));
            return errorText(e);
        }
    });
    const QString error = co_await work;
    if (!error.isEmpty()) throw AppError(error);
}

// Relies on getSyncQueue(), so a queue that cannot be read also answers false.
QCoro::Task<bool> LocalStorageService::hasPendingSync() {
    const QList<json::Object> queue = co_await getSyncQueue();
    co_return !queue.isEmpty();
}
