/*
 * Exercises the local store of catalogs and the queue of changes waiting to be sent, each test in
 * a temporary data folder of its own. Catalogs live in catalogs.db, the queue in sync_queue.json,
 * and a catalogs.json found in the folder is moved into the store. Row edits arrive as lists of
 * operations that place, replace or delete single rows; a copy of the queue record can be saved
 * with them so that a crash before the queue is written loses nothing. Resetting the service
 * stands in for a restart of the program: the next call has to work from what is on disk.
 */
#include "Fixtures.h"
#include "RunTask.h"
#include "services/LocalStorageService.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testing_support::runTask;

namespace {

class LocalStorageTest : public ::testing::Test {
protected:
    // The variable is set before the reset, so that the service finds the temporary folder when it
    // next works out its paths. The folder itself is not created here, because the first-run test
    // needs it to be missing.
    void SetUp() override {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        LocalStorageService::resetForTests();
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/orquelcatalogo";
    }
    // Runs before the members are destroyed, so the service lets go of its files while the
    // temporary folder still exists.
    void TearDown() override { LocalStorageService::resetForTests(); }

    // A missing file and an empty one both come back as empty bytes; tests that care about the
    // difference ask QFile::exists.
    QByteArray read(const QString& name) {
        QFile f(dir + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the folder first, since a test may plant files before the service has run. Opening
    // with WriteOnly truncates, so a second call replaces the earlier content, and the file is
    // closed on return.
    void write(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(dir);
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    LocalStorageService& svc() { return LocalStorageService::instance(); }
    // The cache in its JSON form (the export an earlier version kept as its cache).
    QByteArray exported() {
        // Kept beside the data folder rather than in it, so the export does not mix with the files
        // the service manages.
        const QString path = home.path() + "/export.json";
        runTask(svc().exportCatalogsJson(path));
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString dir;
};

// Gives a catalog with one row "r" and no columns listed. Tests that need particular rows clear or
// replace that row.
Catalog catalogNamed(const QString& id, const QString& name) {
    Catalog c = Catalog::fromJson(obj(R"({"rows": [{"_id": "r", "Data": {"A": "1"}}]})"));
    c.id = id;
    c.name = name;
    return c;
}

TEST_F(LocalStorageTest, FirstRunHasNothingAndCreatesTheFolder) {
    EXPECT_FALSE(QDir(dir).exists());
    EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());
    EXPECT_FALSE(runTask(svc().hasPendingSync()));
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(svc().storageDirectory(), dir);
}

TEST_F(LocalStorageTest, SaveAndLoadCatalogs) {
    Log::Capture log;
    // An empty list is saved as such and exported as "[]", so saving nothing is a valid state and
    // not an error.
    runTask(svc().saveCatalogsLocally({}));
    EXPECT_EQ(exported(), "[]");
    EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());

    const QList<Catalog> two = {catalogNamed("a", "Uno"), catalogNamed("b", "Dos")};
    runTask(svc().saveCatalogsLocally(two));
    EXPECT_TRUE(log.contains("✅ Catálogos guardados localmente: 2"));
    // Compares whole catalogs, so the order of the list and every field covered by their equality
    // must survive the trip.
    EXPECT_EQ(runTask(svc().loadCatalogsLocally()), two);
    // Compact JSON in the fixed writer's form.
    EXPECT_TRUE(exported().startsWith(R"([{"_id":"a","name":"Uno","description":"")"));
}

TEST_F(LocalStorageTest, LargeCacheReadsBackWhole) {
    // A few megabytes, read back whole and exported in the JSON form.
    Log::Capture log;
    Catalog big = catalogNamed("big", "Grande");
    big.columns = {"A", "B"};
    big.rows.clear();
    for (int i = 0; i < 9000; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        r.data.append("A", QString("valor %1 con texto de relleno para ocupar sitio").arg(i));
        r.data.append("B", QString::number(i * 7));
        r.files.images = {QString("users/u/catalogs/big/image/%1.jpg").arg(i)};
        r.files.fileTitles.append(r.files.images[0], QString("Foto %1").arg(i));
        // One fixed time with milliseconds for all rows: it keeps the data the same on each run,
        // and rounding to seconds in the store would break the comparison.
        r.createdAt = r.updatedAt = *DateTime::parse(u"2024-05-06T07:08:09.123Z");
        big.rows.append(std::move(r));
    }
    const QList<Catalog> both = {catalogNamed("a", "Uno"), big};
    runTask(svc().saveCatalogsLocally(both));
    const QByteArray written = exported();
    // Confirms that the export exceeds 2097152 bytes, so the test cannot quietly shrink to a small
    // cache if the row format gets shorter.
    ASSERT_GT(written.size(), 2 << 20);
    const QList<Catalog> loaded = runTask(svc().loadCatalogsLocally());
    EXPECT_EQ(loaded, both);
    json::Array list;
    for (const Catalog& c : loaded)
        list.emplace_back(c.toJson());
    // Writing the loaded catalogs again must give the exported bytes, which checks the order of
    // members and rows as well as the values.
    EXPECT_EQ(json::serialize(json::Value(std::move(list))), written);
}

// The three contents fail at different stages: not JSON at all, JSON of the wrong kind, and a list
// whose element is not an object. Reading must give an empty result and a log line in each case,
// without an exception reaching the caller.
TEST_F(LocalStorageTest, DamagedFilesReadAsEmpty) {
    struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not json", "{oops"}, {"object instead of list", R"({"a": 1})"}, {"element not an object", "[1]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log::Capture log;
        // The cases share one folder, and the file left by the previous case is replaced here. The
        // new log capture then proves that the service tries the old cache again and does not
        // remember the earlier failure.
        write("catalogs.json", c.content);
        write("sync_queue.json", c.content);
        EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());
        EXPECT_TRUE(log.contains("❌ Error cargando catálogos localmente: "));
        // An old cache that cannot be read is left where it is, untouched.
        EXPECT_EQ(read("catalogs.json"), c.content);
        EXPECT_FALSE(runTask(svc().hasPendingSync()));
        EXPECT_TRUE(log.contains("❌ Error obteniendo cola de sincronización: "));
        // A damaged queue stays on disk; an addition is not stored over it.
        EXPECT_ANY_THROW(runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "x"})"))));
        // Reading a damaged queue gives an empty one, but adding to it has to throw: treating it
        // as empty there would overwrite the records that are still in the file.
        EXPECT_TRUE(log.contains("❌ Error agregando a cola de sincronización: "));
        EXPECT_EQ(read("sync_queue.json"), c.content);
    }
}

TEST_F(LocalStorageTest, FilesAreReadableOnlyByTheirOwner) {
    // A folder left open to others by an earlier version is narrowed too.
    const QString dir = svc().storageDirectory();
    runTask(svc().saveCatalogsLocally({}));
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "x"})")));
    // Without the reset the service could rely on having prepared the folder already. The
    // permissions are widened after it, so the next call meets an open folder as a fresh start
    // would.
    LocalStorageService::resetForTests();
    QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "y"})")));
    auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Masks off the file type bits, leaving the permission bits that the octal values below
        // are compared with.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/catalogs.db"), 0600u);
    // This is SQLite's write-ahead log, which can hold rows not yet moved into catalogs.db and so
    // needs the same mode. SQLite normally removes it when the last connection closes, so it has
    // to be checked while the store is in use.
    EXPECT_EQ(modeOf(dir + "/catalogs.db-wal"), 0600u);
    EXPECT_EQ(modeOf(dir + "/sync_queue.json"), 0600u);
}

// Creating, updating and deleting the same catalog stay three records. The queue does not merge
// them, and the order must hold because replaying it otherwise would update something not yet
// created.
TEST_F(LocalStorageTest, QueueKeepsRecordsInOrderUntilCleared) {
    Log::Capture log;
    json::Object created;
    created.append("catalog", json::Value(catalogNamed("tmp_1", "Nuevo").toJson()));
    runTask(svc().addToSyncQueue("create", created));
    json::Object updated;
    updated.append("catalog", json::Value(catalogNamed("tmp_1", "Cambiado").toJson()));
    runTask(svc().addToSyncQueue("update", updated));
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "tmp_1"})")));
    EXPECT_EQ(log.count("✅ Operación agregada a cola de sincronización: "), 3);

    const QList<json::Object> queue = runTask(svc().getSyncQueue());
    ASSERT_EQ(queue.size(), 3);
    QStringList ops;
    for (const auto& r : queue) {
        ops << r.value(u"operation").toString();
        // keys() keeps insertion order, so this fixes the order of the members in the file as well
        // as their names.
        EXPECT_EQ(r.keys(), (QStringList{"operation", "data", "timestamp"}));
        const auto ts = r.value(u"timestamp").toString();
        EXPECT_TRUE(DateTime::parse(ts).has_value());
        EXPECT_FALSE(ts.endsWith('Z')); // local time, no zone
    }
    EXPECT_EQ(ops, (QStringList{"create", "update", "delete"}));
    EXPECT_EQ(queue[1].value(u"data").toObject().value(u"catalog").toObject().value(u"name").toString(),
              "Cambiado");
    EXPECT_TRUE(runTask(svc().hasPendingSync()));

    // Clearing removes the file itself instead of writing an empty list.
    runTask(svc().clearSyncQueue());
    EXPECT_FALSE(QFile::exists(dir + "/sync_queue.json"));
    EXPECT_TRUE(runTask(svc().getSyncQueue()).isEmpty());
    // Emptied so that the message checked below must come from the second call, the one with
    // nothing to delete.
    log.clear();
    runTask(svc().clearSyncQueue()); // nothing to delete: still succeeds
    EXPECT_TRUE(log.contains("✅ Cola de sincronización limpiada"));
}

// A QCoro task starts running when it is created, so the loop sets off all additions and the
// awaits only collect them. Awaiting inside the first loop would run them one by one and test
// nothing about overlap.
QCoro::Task<void> addMany(int n) {
    // Start every addition before awaiting any of them.
    std::vector<QCoro::Task<void>> pending;
    for (int i = 0; i < n; ++i)
        pending.push_back(LocalStorageService::instance().addToSyncQueue(
            "delete", json::Object{{"catalogId", json::Value(QString::number(i))}}));
    for (auto& t : pending)
        co_await std::move(t);
}

// Each addition has to read the queue, append to it and write it back; if two of them overlapped,
// one record would be lost. The ids must come out as 0 to 19, in the order the calls were made.
TEST_F(LocalStorageTest, ConcurrentAdditionsAllLandInOrder) {
    runTask(addMany(20));
    const QList<json::Object> queue = runTask(svc().getSyncQueue());
    ASSERT_EQ(queue.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(queue[i].value(u"data").toObject().value(u"catalogId").toString(), QString::number(i));
}

TEST_F(LocalStorageTest, UpdateCatalogsIsOneStep) {
    runTask(svc().saveCatalogsLocally({catalogNamed("a", "Uno")}));
    // The function gets the stored list and returns the one to store. Reading and writing belong
    // to one call, so the caller does not load, change and save in separate steps.
    runTask(svc().updateCatalogsLocally([](QList<Catalog> list) {
        list.append(catalogNamed("b", "Dos"));
        return list;
    }));
    const auto loaded = runTask(svc().loadCatalogsLocally());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[1].name, "Dos");
}

TEST_F(LocalStorageTest, FailedWriteIsReportedToTheCaller) {
    // A folder where the store should be makes every write fail, even as root.
    QDir().mkpath(dir + "/catalogs.db");
    Log::Capture log;
    // Unlike a failed load, which is logged and gives an empty list, a failed save must throw, or
    // the caller would believe the data had been kept.
    EXPECT_THROW(runTask(svc().saveCatalogsLocally({catalogNamed("b", "Dos")})), AppError);
    EXPECT_TRUE(log.contains("❌ Error guardando catálogos localmente: "));
    EXPECT_TRUE(QFileInfo(dir + "/catalogs.db").isDir());
}

// A revision of std::nullopt marks a row that has none yet, as opposed to one with a number. The
// fixed time keeps rows with equal arguments equal.
CatalogRow rowOf(const QString& id, const QString& value, std::optional<qint64> revision) {
    CatalogRow r;
    r.id = id;
    r.data.append("A", value);
    r.createdAt = r.updatedAt = *DateTime::parse(u"2024-05-06T07:08:09.123Z");
    r.revision = revision;
    return r;
}

QStringList idsOf(const Catalog& c) {
    QStringList ids;
    for (const CatalogRow& r : c.rows)
        ids << r.id;
    return ids;
}

// Covers the move from catalogs.json into the store, which the first load sets off. It also checks
// that the move happens once: the old file is renamed to a .bak with the same bytes and is not
// read again on later starts.
TEST_F(LocalStorageTest, AnOldCacheFileMovesIntoTheStoreWithEveryRowAndRevision) {
    // The cache of an earlier version: one JSON document, rows with revisions.
    Catalog big = catalogNamed("c1", "Grande");
    big.rows.clear();
    big.revision = 41;
    for (int i = 0; i < 300; ++i)
        big.rows.append(rowOf(QString("r%1").arg(i), QString("valor %1").arg(i), 1000 + i));
    big.rows[7].revision.reset(); // a row never sent keeps having none
    big.rows[3].files.images = {"users/u/catalogs/c1/image/3.jpg"};
    Catalog small = catalogNamed("c2", "Pequeño");
    small.revision = 5;
    const QList<Catalog> before = {big, small};
    json::Array list;
    for (const Catalog& c : before)
        list.emplace_back(c.toJson());
    // These bytes are kept to compare with the backup later, so even a rewrite with the same
    // meaning would be noticed.
    const QByteArray old = json::serialize(json::Value(std::move(list)));
    write("catalogs.json", old);

    Log::Capture log;
    EXPECT_EQ(runTask(svc().loadCatalogsLocally()), before);
    // 301 rows are the 300 of the first catalog and the single one that catalogNamed gives the
    // second.
    EXPECT_TRUE(log.contains("📦 Caché anterior pasada al almacén local: 2 catálogos, 301 filas"));
    EXPECT_FALSE(QFile::exists(dir + "/catalogs.json"));
    EXPECT_EQ(read("catalogs.json.bak"), old); // kept, never deleted
    EXPECT_TRUE(runTask(svc().hasCatalogsFile()));

    // Read once: a later start reads the store; a later change is not undone.
    LocalStorageService::resetForTests();
    // Removing a catalog and starting again shows that the backup is not imported a second time;
    // if it were, c2 would come back.
    runTask(svc().removeCatalogLocally("c2"));
    LocalStorageService::resetForTests();
    const QList<Catalog> after = runTask(svc().loadCatalogsLocally());
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0], big);
    EXPECT_EQ(exported(), json::serialize(json::Value(json::Array{json::Value(big.toJson())})));
    const auto summaries = runTask(svc().loadCatalogSummaries());
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].rowCount, 300);
    // The picture belongs to row 3, the only row with one, so the summary has to look past the
    // rows without images.
    EXPECT_EQ(summaries[0].firstPicture, QString("users/u/catalogs/c1/image/3.jpg"));
    // A summary carries the count and the catalog's own fields but no rows, so it must not be
    // saved back as if it were the full catalog.
    EXPECT_TRUE(summaries[0].catalog.rows.isEmpty());
    EXPECT_EQ(summaries[0].catalog.revision, 41);
}

// Builds an operation that writes one row. The place has three cases: no value gives no place at
// all, an empty text gives "at": "start", and any other text names the row to follow.
json::Object upsert(const CatalogRow& row, std::optional<QString> after = std::nullopt) {
    json::Object op;
    op.append("opId", QString("op-" + row.id));
    op.append("op", QString("upsert"));
    json::Object r = row.toJson();
    // The revision leaves the row and travels as baseRevision beside it. A row without one yields
    // an operation with no baseRevision.
    r.remove(u"revision");
    op.append("row", r);
    if (row.revision) op.append("baseRevision", *row.revision);
    if (after && after->isEmpty()) op.append("at", QString("start"));
    if (after && !after->isEmpty()) op.append("after", *after);
    return op;
}

json::Object deletion(const QString& rowId) {
    json::Object op;
    op.append("opId", QString("del-" + rowId));
    op.append("op", QString("delete"));
    op.append("rowId", rowId);
    return op;
}

// The steps build on one another: each starts from the order left by the one before, so a step
// cannot be moved or removed without correcting those after it.
TEST_F(LocalStorageTest, RowOpsWriteTheirRowsInTheirPlaces) {
    Catalog c = catalogNamed("c", "Uno");
    c.rows.clear();
    for (const char* id : {"a", "b", "c", "d"})
        c.rows.append(rowOf(id, QString("v-") + id, 10));
    const Catalog other = catalogNamed("other", "Otro");
    runTask(svc().saveCatalogsLocally({c, other}));
    struct {
        const char* name;
        json::Array ops;
        QStringList order;
    } cases[] = {
        {"an edit stays where it was",
         {json::Value(upsert(rowOf("b", "cambiado", 11)))},
         {"a", "b", "c", "d"}},
        {"a new row without a place goes last",
         {json::Value(upsert(rowOf("n1", "nuevo", std::nullopt)))},
         {"a", "b", "c", "d", "n1"}},
        {"after a row",
         {json::Value(upsert(rowOf("n2", "x", std::nullopt), QString("a")))},
         {"a", "n2", "b", "c", "d", "n1"}},
        {"at the start",
         {json::Value(upsert(rowOf("n3", "x", std::nullopt), QString("")))},
         {"n3", "a", "n2", "b", "c", "d", "n1"}},
        {"moved after the last",
         {json::Value(upsert(rowOf("a", "v-a", 10), QString("n1")))},
         {"n3", "n2", "b", "c", "d", "n1", "a"}},
        {"deleted",
         {json::Value(deletion("c")), json::Value(deletion("never-there"))},
         {"n3", "n2", "b", "d", "n1", "a"}},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        // The name changes at each step to show that the catalog's own fields are saved along with
        // the operations.
        c.name = QString("Uno tras %1").arg(step.name);
        // c still carries its four original rows throughout. For a catalog already stored these
        // must not be written back, or the edit of b and the deletion of c would be undone by the
        // next step.
        runTask(svc().applyRowOpsLocally(c, step.ops));
        const std::optional<Catalog> stored = runTask(svc().loadCatalogLocally("c"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(idsOf(*stored), step.order);
        EXPECT_EQ(stored->name, c.name);
    }
    const Catalog stored = *runTask(svc().loadCatalogLocally("c"));
    // The final order is n3, n2, b, d, n1, a, so index 2 is the edited row b and index 0 is n3,
    // which was added without a revision.
    EXPECT_EQ(stored.rows[2].data.value(u"A"), "cambiado");
    EXPECT_EQ(stored.rows[2].revision, 11);
    EXPECT_EQ(stored.rows[0].revision, std::nullopt);
    // The other catalog was not touched.
    EXPECT_EQ(runTask(svc().loadCatalogLocally("other")), other);

    // Many rows put one after another at the same place (an import in the
    // middle) keep their order once the places between two rows run out.
    QStringList expected = idsOf(stored);
    QString anchor = "n3";
    json::Array many;
    // Each row follows the one before it, starting from n3 at index 0, so m0 lands at index 1, m1
    // at index 2 and so on: the batch keeps its own order.
    for (int i = 0; i < 200; ++i) {
        const QString id = QString("m%1").arg(i);
        many.emplace_back(upsert(rowOf(id, "m", std::nullopt), anchor));
        expected.insert(1 + i, id);
        anchor = id;
    }
    Log::Capture log;
    runTask(svc().applyRowOpsLocally(c, many));
    EXPECT_EQ(idsOf(*runTask(svc().loadCatalogLocally("c"))), expected);
    // And again at one place each time: every new row goes right after the first.
    json::Array front;
    // Here the anchor stays n3, so each new row pushes the earlier ones down and the batch ends up
    // reversed: f79 comes right after n3, and f0 just before m0.
    for (int i = 0; i < 80; ++i) {
        const QString id = QString("f%1").arg(i);
        front.emplace_back(upsert(rowOf(id, "f", std::nullopt), QString("n3")));
        expected.insert(1, id);
    }
    runTask(svc().applyRowOpsLocally(c, front));
    EXPECT_EQ(idsOf(*runTask(svc().loadCatalogLocally("c"))), expected);
    // The capture spans both batches, so this only says that renumbering took place in at least
    // one of them. The order checks above are what prove that it moved no row.
    EXPECT_TRUE(log.contains("🔢 Posiciones de las filas renumeradas en el catálogo c"));
}

TEST_F(LocalStorageTest, UpdatingSomeRowsReadsAndWritesOnlyThem) {
    Catalog c = catalogNamed("c", "Uno");
    c.rows.clear();
    for (const char* id : {"a", "b", "c"})
        c.rows.append(rowOf(id, QString("v-") + id, 1));
    runTask(svc().saveCatalogsLocally({c}));
    QStringList seen;
    // The function works on a partial catalog with just the rows asked for. The ids are given as
    // c, a, missing, yet the rows come in catalog order, and the unknown id is skipped without an
    // error.
    runTask(svc().updateCatalogRowsLocally("c", {"c", "a", "missing"}, [&](Catalog& partial) {
        seen = idsOf(partial);
        partial.rows[0].revision = 2;            // a changed in place
        // Taking a row out of the partial list deletes it from the store. Row b was not in the
        // list to begin with, and its absence must not be read as a deletion.
        partial.rows.removeAt(1);                // c deleted
        partial.rows.append(rowOf("z", "z", 3)); // z added last
        partial.revision = 9;
    }));
    EXPECT_EQ(seen, (QStringList{"a", "c"})); // in their order, only those asked for
    const Catalog stored = *runTask(svc().loadCatalogLocally("c"));
    EXPECT_EQ(idsOf(stored), (QStringList{"a", "b", "z"}));
    EXPECT_EQ(stored.rows[0].revision, 2);
    // b was never handed to the function, so it has to equal the row first saved, revision
    // included.
    EXPECT_EQ(stored.rows[1], c.rows[1]);
    EXPECT_EQ(stored.revision, 9);
}

TEST_F(LocalStorageTest, AChangeKeptWithoutItsQueueRecordIsQueuedOnTheNextStart) {
    // The order is: the rows and a copy of the queue record in one
    // transaction, then the queue file. A crash between the two (here: the
    // process goes before addToSyncQueue) leaves the record in the store.
    Catalog c = catalogNamed("c", "Uno");
    runTask(svc().saveCatalogsLocally({c}));
    json::Object payload;
    payload.append("catalogId", QString("c"));
    payload.append("ops", json::Array{json::Value(upsert(rowOf("n", "nuevo", std::nullopt)))});
    const json::Object record = LocalStorageService::queueRecord("rows", payload, "op-1");
    // The record goes in together with the rows, so either both are in the store or neither is.
    // Saving the rows alone would leave a change that is visible locally but never sent.
    runTask(svc().applyRowOpsLocally(c, payload.value(u"ops").toArray(), record));
    LocalStorageService::resetForTests();

    Log::Capture log;
    // Reading the queue is enough to bring the record over; no other call is needed after the
    // restart.
    QList<json::Object> queue = runTask(svc().getSyncQueue());
    ASSERT_EQ(queue.size(), 1);
    // Whole-record equality includes the timestamp, so the copy must be queued as it was made and
    // not rebuilt with the time of the recovery.
    EXPECT_EQ(queue[0], record);
    EXPECT_TRUE(log.contains("♻️ Cambios guardados sin llegar a la cola, puestos en ella: 1"));
    EXPECT_EQ(idsOf(*runTask(svc().loadCatalogLocally("c"))), (QStringList{"r", "n"}));
    // Once: a later start does not queue it again.
    LocalStorageService::resetForTests();
    EXPECT_EQ(runTask(svc().getSyncQueue()).size(), 1);

    // Both written (the usual case), or the store's copy not yet dropped when
    // the process went: the record is in the queue once.
    runTask(svc().clearSyncQueue());
    // Now both writes happen before the restart. The queue entry is made separately from the same
    // payload, and the shared id op-2 is what marks the two as one change.
    const json::Object second = LocalStorageService::queueRecord("rows", payload, "op-2");
    runTask(svc().applyRowOpsLocally(c, payload.value(u"ops").toArray(), second));
    runTask(svc().addToSyncQueue("rows", payload, "op-2"));
    LocalStorageService::resetForTests();
    queue = runTask(svc().getSyncQueue());
    // Two entries here would mean the same change being sent twice.
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].value(u"opId").toString(), "op-2");
}

} // namespace

namespace {

// Rows for the search test need only an id and data; dates and revision stay at their defaults.
CatalogRow searchRow(const QString& id, const OrderedStringMap& data) {
    CatalogRow r;
    r.id = id;
    r.data = data;
    return r;
}

} // namespace

// The catalogs screen searches the rows in the store: case and accents folded,
// typed values also as shown, the rows' place in the catalog, only values of
// shown columns listed (a value of a column no longer shown still finds the
// catalog), a query with characters the stored JSON escapes.
TEST_F(LocalStorageTest, TheRowsOfTheCatalogsAreSearchedInTheStore) {
    // Only Autor and Título are listed as columns, so Oculta in r1 counts as hidden. Its "sabato
    // secreto" makes the catalog match but gives no row to list.
    Catalog books = catalogNamed("libros", "Libros");
    books.columns = {"Autor", "Título"};
    books.rows = {
        searchRow("r0", {{"Autor", "Ernesto Sábato"}, {"Título", "El túnel"}}),
        searchRow("r1", {{"Autor", "Borges"}, {"Título", "Ficciones"}, {"Oculta", "sabato secreto"}}),
        searchRow("r2", {{"Autor", "Cortázar"}, {"Título", "Dijo \"hola\""}}),
        searchRow("r3", {{"Autor", "Sabato"}}),
        searchRow("r4", {{"Título", "Sobre héroes, SÁBATO"}}),
        searchRow("r5", {{"Autor", "sábato"}}),
        searchRow("r6", {{"Autor", "Antonín Dvořák"}})};
    Catalog notes = catalogNamed("notas", "Notas");
    notes.columns = {"Nota"};
    columns::ColumnSetting rating;
    rating.type = columns::ColumnType::rating;
    notes.columnSettings.set("Nota", rating);
    // The store holds "3" and "5", while users see stars. The query "★★★☆" therefore matches "3",
    // shown as "★★★☆☆", but not "5", which has no empty star.
    notes.rows = {searchRow("n0", {{"Nota", "3"}}), searchRow("n1", {{"Nota", "5"}})};
    runTask(svc().saveCatalogsLocally({books, notes, catalogNamed("otro", "Otro"), catalogNamed("más", "Más"),
                                       catalogNamed("aún", "Aún")}));

    // inValues says that some stored value matched, even a hidden one, whereas total counts
    // matches in shown columns. For "secreto" that gives true together with 0 and an empty list.
    struct Found {
        QString catalogId;
        bool inValues;
        int total;
        QStringList first; // "index column value"
    };
    // SABATO matches r0, r3, r4 and r5 in shown columns, so total is 4 while first stops at the
    // limit of 3. The numbers in first are positions in the catalog, which is why they read 0, 3,
    // 4.
    struct Case {
        const char* query;
        QList<Found> found;
    } cases[] = {
        {"SABATO",
         {{"libros",
           true,
           4,
           {"0 Autor Ernesto Sábato", "3 Autor Sabato", "4 Título Sobre héroes, SÁBATO"}}}},
        {"secreto", {{"libros", true, 0, {}}}},
        {"\"hola\"", {{"libros", true, 1, {"2 Título Dijo \"hola\""}}}},
        {"★★★☆", {{"notas", true, 1, {"0 Nota ★★★☆☆"}}}},
        // A letter beyond Latin-1 (ř): folded as text, not byte by byte.
        {"dvorak", {{"libros", true, 1, {"6 Autor Antonín Dvořák"}}}},
        {"ANTONIN", {{"libros", true, 1, {"6 Autor Antonín Dvořák"}}}},
        {"nada de esto", {}},
    };
    // A few catalogs are read one after another; many, each on a thread of its own.
    for (const QStringList& ids :
         {QStringList{"notas", "libros", "otro"}, QStringList{"notas", "más", "libros", "aún", "otro"}})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            SCOPED_TRACE(ids.join(' ').toStdString());
            // The same expectations hold for three catalogs and for five, so reading on several
            // threads may not change what is found.
            const QList<CatalogRowMatches> got =
                runTask(svc().searchRowsLocally(ids, QString::fromUtf8(c.query), 3));
            // An ASSERT, because the loop below indexes c.found with positions taken from got.
            ASSERT_EQ(got.size(), c.found.size());
            for (qsizetype i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].catalogId, c.found[i].catalogId);
                EXPECT_EQ(got[i].inValues, c.found[i].inValues);
                EXPECT_EQ(got[i].total, c.found[i].total);
                QStringList first;
                // Column and value are filled in by one call of arg, so a percent sign followed by
                // a digit inside the column name is not taken as a placeholder for the value.
                for (const RowMatch& m : got[i].first)
                    first << QStringLiteral("%1 %2 %3").arg(m.row).arg(m.column, m.value);
                EXPECT_EQ(first, c.found[i].first);
            }
        }
}

// A save of row ops for a catalog the cache does not hold yet (an
// administrator editing someone else's catalog) stores it as given and then
// applies the ops: the caller gives the rows as they were opened.
TEST_F(LocalStorageTest, RowOpsOnACatalogNotHeldYetApplyToTheRowsGiven) {
    Catalog other = catalogNamed("ajeno", "Ajeno");
    other.rows = {rowOf("a", "1", 10), rowOf("b", "2", 11)};
    CatalogRow edited = rowOf("a", "uno", 10);
    CatalogRow added = rowOf("c", "3", std::nullopt);
    // The operations are applied in turn: c is placed after b, and then b is deleted. c must keep
    // its place even though the row it was anchored to is gone, leaving a, c.
    runTask(svc().applyRowOpsLocally(other, json::Array{json::Value(upsert(edited)),
                                                        json::Value(upsert(added, QString("b"))),
                                                        json::Value(deletion("b"))}));
    const std::optional<Catalog> stored = runTask(svc().loadCatalogLocally("ajeno"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(idsOf(*stored), (QStringList{"a", "c"}));
    EXPECT_EQ(stored->rows[0].data.value(u"A"), "uno");
    // The row inside the operation has no revision of its own, since upsert moved it to
    // baseRevision; the stored row must still end up with 10.
    EXPECT_EQ(stored->rows[0].revision, 10);
}
