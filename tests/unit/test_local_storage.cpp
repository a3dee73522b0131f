/*
 * Runs LocalStorageService against real files in a temporary folder, covering the catalog cache
 * (catalogs.json) and the queue of pending operations (sync_queue.json). The service is a
 * singleton, so the fixture redirects its data folder and resets it around each test. Its methods
 * are coroutines, which runTask drives to completion from ordinary test code. Results are checked
 * from several sides: the values returned, the bytes and permissions on disk, and the captured log
 * lines.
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

// Gives each test its own data folder and a fresh service. The temporary folder is a member, so it
// exists before SetUp and is removed only after TearDown.
class LocalStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // On Linux, QStandardPaths derives AppDataLocation from this variable, so it must be set
        // before the path is computed below and before the service is used.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        LocalStorageService::resetForTests();
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/orquelcatalogo";
    }
    void TearDown() override { LocalStorageService::resetForTests(); }

    // Returns empty bytes for a file that cannot be opened, so an empty result does not tell a
    // missing file from an empty one.
    QByteArray read(const QString& name) {
        QFile f(dir + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes) {
        // The service may not have run yet in this test, so its folder may still be absent.
        QDir().mkpath(dir);
        QFile f(dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    LocalStorageService& svc() { return LocalStorageService::instance(); }

    QTemporaryDir home;
    QString dir;
};

// Builds a catalog with one row through fromJson, then sets id and name, so that the equality
// checks cover row data too.
Catalog catalogNamed(const QString& id, const QString& name) {
    Catalog c = Catalog::fromJson(obj(R"({"rows": [{"_id": "r", "Data": {"A": "1"}}]})"));
    c.id = id;
    c.name = name;
    return c;
}

TEST_F(LocalStorageTest, FirstRunHasNothingAndCreatesTheFolder) {
    // Must come before the first service call; the calls below are what create the folder.
    EXPECT_FALSE(QDir(dir).exists());
    EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());
    EXPECT_FALSE(runTask(svc().hasPendingSync()));
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(svc().storageDirectory(), dir);
}

TEST_F(LocalStorageTest, SaveAndLoadCatalogs) {
    Log::Capture log;
    runTask(svc().saveCatalogsLocally({}));
    // Saving an empty list writes a real, empty JSON array rather than removing the file.
    EXPECT_EQ(read("catalogs.json"), "[]");
    EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());

    const QList<Catalog> two = {catalogNamed("a", "Uno"), catalogNamed("b", "Dos")};
    runTask(svc().saveCatalogsLocally(two));
    EXPECT_TRUE(log.contains("✅ Catálogos guardados localmente: 2"));
    EXPECT_EQ(runTask(svc().loadCatalogsLocally()), two);
    // Compact JSON in the fixed writer's form.
    EXPECT_TRUE(read("catalogs.json").startsWith(R"([{"_id":"a","name":"Uno","description":"")"));
}

TEST_F(LocalStorageTest, LargeCacheReadsBackWhole) {
    // A few megabytes: the reader gives back the file's pages behind it as it goes.
    Log::Capture log;
    Catalog big = catalogNamed("big", "Grande");
    big.columns = {"A", "B"};
    big.rows.clear();
    // The rows carry text, numbers, image paths and titles keyed by those paths, so that the
    // comparison covers nested data as well as size.
    for (int i = 0; i < 9000; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        r.data.append("A", QString("valor %1 con texto de relleno para ocupar sitio").arg(i));
        r.data.append("B", QString::number(i * 7));
        r.files.images = {QString("users/u/catalogs/big/image/%1.jpg").arg(i)};
        r.files.fileTitles.append(r.files.images[0], QString("Foto %1").arg(i));
        r.createdAt = r.updatedAt = *DateTime::parse(u"2024-05-06T07:08:09.123Z");
        big.rows.append(std::move(r));
    }
    const QList<Catalog> both = {catalogNamed("a", "Uno"), big};
    runTask(svc().saveCatalogsLocally(both));
    const QByteArray written = read("catalogs.json");
    // Guards the purpose of the test: if rows ever became smaller, the file could shrink below
    // 2097152 bytes and stop counting as large.
    ASSERT_GT(written.size(), 2 << 20);
    const QList<Catalog> loaded = runTask(svc().loadCatalogsLocally());
    EXPECT_EQ(loaded, both);
    json::Array list;
    for (const Catalog& c : loaded)
        list.emplace_back(c.toJson());
    // Writing the loaded catalogs again must reproduce the file byte for byte, which would expose
    // a member lost or reordered on the way.
    EXPECT_EQ(json::serialize(json::Value(std::move(list))), written);
}

TEST_F(LocalStorageTest, DamagedFilesReadAsEmpty) {
    // Three depths of damage: invalid syntax, a valid document of the wrong kind, and a list with
    // an element of the wrong kind.
    struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not json", "{oops"}, {"object instead of list", R"({"a": 1})"}, {"element not an object", "[1]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that a message logged for an earlier case cannot satisfy a
        // later one.
        Log::Capture log;
        write("catalogs.json", c.content);
        write("sync_queue.json", c.content);
        // Reading turns damage into an empty result plus a log line, whereas adding to a damaged
        // queue has to throw.
        EXPECT_TRUE(runTask(svc().loadCatalogsLocally()).isEmpty());
        EXPECT_TRUE(log.contains("❌ Error cargando catálogos localmente: "));
        EXPECT_FALSE(runTask(svc().hasPendingSync()));
        EXPECT_TRUE(log.contains("❌ Error obteniendo cola de sincronización: "));
        // A damaged queue stays on disk; an addition is not stored over it.
        EXPECT_ANY_THROW(runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "x"})"))));
        EXPECT_TRUE(log.contains("❌ Error agregando a cola de sincronización: "));
        // The bytes must be unchanged, as starting a new queue here would destroy operations that
        // might still be recovered.
        EXPECT_EQ(read("sync_queue.json"), c.content);
    }
}

TEST_F(LocalStorageTest, FilesAreReadableOnlyByTheirOwner) {
    // A folder left open to others by an earlier version is narrowed too.
    const QString dir = svc().storageDirectory();
    runTask(svc().saveCatalogsLocally({}));
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "x"})")));
    // Without the reset, the service could rely on having prepared the folder already; the next
    // call has to meet the widened permissions as a new start would.
    LocalStorageService::resetForTests();
    QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "y"})")));
    auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // The mask drops the file type bits and keeps the permission bits, so 0700 is full access
        // for the owner alone and 0600 is read and write for the owner alone.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/catalogs.json"), 0600u);
    EXPECT_EQ(modeOf(dir + "/sync_queue.json"), 0600u);
}

TEST_F(LocalStorageTest, QueueKeepsRecordsInOrderUntilCleared) {
    Log::Capture log;
    json::Object created;
    created.append("catalog", json::Value(catalogNamed("tmp_1", "Nuevo").toJson()));
    runTask(svc().addToSyncQueue("create", created));
    json::Object updated;
    updated.append("catalog", json::Value(catalogNamed("tmp_1", "Cambiado").toJson()));
    runTask(svc().addToSyncQueue("update", updated));
    // All three operations concern tmp_1, yet the queue must keep three records; merging them or
    // dropping the create would fail the checks below.
    runTask(svc().addToSyncQueue("delete", obj(R"({"catalogId": "tmp_1"})")));
    EXPECT_EQ(log.count("✅ Operación agregada a cola de sincronización: "), 3);

    const QList<json::Object> queue = runTask(svc().getSyncQueue());
    // A fatal check, because queue[1] is read further down.
    ASSERT_EQ(queue.size(), 3);
    QStringList ops;
    for (const auto& r : queue) {
        ops << r.value(u"operation").toString();
        EXPECT_EQ(r.keys(), (QStringList{"operation", "data", "timestamp"}));
        // The stamp must parse and must not end in Z, so a switch to UTC would be noticed.
        const auto ts = r.value(u"timestamp").toString();
        EXPECT_TRUE(DateTime::parse(ts).has_value());
        EXPECT_FALSE(ts.endsWith('Z')); // local time, no zone
    }
    EXPECT_EQ(ops, (QStringList{"create", "update", "delete"}));
    EXPECT_EQ(queue[1].value(u"data").toObject().value(u"catalog").toObject().value(u"name").toString(),
              "Cambiado");
    EXPECT_TRUE(runTask(svc().hasPendingSync()));

    runTask(svc().clearSyncQueue());
    // Clearing removes the file itself instead of leaving an empty list in it.
    EXPECT_FALSE(QFile::exists(dir + "/sync_queue.json"));
    EXPECT_TRUE(runTask(svc().getSyncQueue()).isEmpty());
    // The first clearing logged the same message, so it is discarded to make sure the next check
    // sees the second one.
    log.clear();
    runTask(svc().clearSyncQueue()); // nothing to delete: still succeeds
    EXPECT_TRUE(log.contains("✅ Cola de sincronización limpiada"));
}

QCoro::Task<void> addMany(int n) {
    // Start every addition before awaiting any of them.
    std::vector<QCoro::Task<void>> pending;
    // QCoro tasks start running when called, so the additions overlap before the first one is
    // awaited. Each must read, extend and write the queue without losing another's record.
    for (int i = 0; i < n; ++i)
        pending.push_back(LocalStorageService::instance().addToSyncQueue(
            "delete", json::Object{{"catalogId", json::Value(QString::number(i))}}));
    for (auto& t : pending)
        co_await std::move(t);
}

TEST_F(LocalStorageTest, ConcurrentAdditionsAllLandInOrder) {
    runTask(addMany(20));
    const QList<json::Object> queue = runTask(svc().getSyncQueue());
    ASSERT_EQ(queue.size(), 20);
    // The ids run from 0 to 19 in the order the calls were made, so a lost, doubled or reordered
    // record shows up.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(queue[i].value(u"data").toObject().value(u"catalogId").toString(), QString::number(i));
}

TEST_F(LocalStorageTest, UpdateCatalogsIsOneStep) {
    runTask(svc().saveCatalogsLocally({catalogNamed("a", "Uno")}));
    // The callback receives the stored list and returns the complete list to store; whatever it
    // leaves out would be gone. Reading and writing happen within one service call, so the caller
    // does not have to pair a load with a save.
    runTask(svc().updateCatalogsLocally([](QList<Catalog> list) {
        list.append(catalogNamed("b", "Dos"));
        return list;
    }));
    const auto loaded = runTask(svc().loadCatalogsLocally());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[1].name, "Dos");
}

TEST_F(LocalStorageTest, FailedWriteIsReportedToTheCaller) {
    // A folder where the cache file should be makes every write fail, even as root.
    QDir().mkpath(dir + "/catalogs.json");
    Log::Capture log;
    // A failed save is both logged and thrown as AppError, unlike a failed load, which only logs
    // and gives an empty list.
    EXPECT_THROW(runTask(svc().saveCatalogsLocally({catalogNamed("b", "Dos")})), AppError);
    EXPECT_TRUE(log.contains("❌ Error guardando catálogos localmente: "));
    // The obstacle must still be there afterwards: a failed save does not clear the target path.
    EXPECT_TRUE(QFileInfo(dir + "/catalogs.json").isDir());
}

} // namespace
