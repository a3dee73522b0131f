/*
 * Drives the sync service with the link up, with it down, and with a backend that is stopped or
 * refuses, and compares three places after each step: the local cache, the queue file and the
 * backend. With the link up a change reaches backend and cache at once; with it down it goes to
 * the cache and the queue until `syncPendingOperations` replays it. A silent backend leaves the
 * queue as it was, while a refused record is dropped so that those behind it can pass. Each test
 * signs a user up first, since created catalogs need an owner id.
 */
#include "BackendStateFixture.h"
#include "utils/Log.h"

#include <QFile>

using testing_support::runTask;

namespace {

class SyncServiceTest : public BackendStateTest {
protected:
    // Reads the queue back through the storage service and keeps its order, so a test can check
    // the sequence of operations as well as their number.
    QStringList queuedOps() {
        QStringList ops;
        for (const auto& r : runTask(storage().getSyncQueue()))
            ops << r.value(u"operation").toString();
        return ops;
    }
    // Tests look for the file itself, because a finished replay is expected to remove it rather
    // than leave an empty list behind.
    QString queueFile() { return storage().storageDirectory() + "/sync_queue.json"; }
};

TEST_F(SyncServiceTest, OnlineChangesGoToTheBackendAndTheCache) {
    const User ana = signUp("ana");
    EXPECT_TRUE(runTask(sync().createCatalog({"A", "B"}, "descripción larga", "Online", ana.id)));
    auto cached = runTask(storage().loadCatalogsLocally());
    ASSERT_EQ(cached.size(), 1);
    // The copy carries the id the cache holds, and the update and delete below reach the backend's
    // catalog through it.
    Catalog c = cached[0];
    EXPECT_TRUE(backendCatalogs().contains("Online"));
    c.name = "Renombrado";
    EXPECT_TRUE(runTask(sync().updateCatalog(c)));
    EXPECT_TRUE(backendCatalogs().contains("Renombrado"));
    EXPECT_EQ(runTask(storage().loadCatalogsLocally())[0].name, "Renombrado");
    EXPECT_TRUE(runTask(sync().deleteCatalog(c.id)));
    EXPECT_TRUE(backendCatalogs().isEmpty());
    EXPECT_TRUE(runTask(storage().loadCatalogsLocally()).isEmpty());
    // Changes that went straight through must leave no queue file at all.
    EXPECT_FALSE(QFile::exists(queueFile()));
}

// Five operations on three catalogs are queued and replayed: "Offline" is created and renamed,
// "Efímero" created and deleted, "Existente" only deleted. One catalog must remain, "Offline
// editado", under an id given by the backend.
TEST_F(SyncServiceTest, OfflineChangesAreQueuedAndReplayedUnderTheNewIds) {
    const User ana = signUp("ana");
    EXPECT_TRUE(runTask(sync().createCatalog({"A"}, "ya existía antes", "Existente", ana.id)));
    const QString existingId = runTask(storage().loadCatalogsLocally())[0].id;

    link->setOnline(false);
    Log::Capture log;
    // Created offline, then edited; created offline, then deleted; an existing one deleted.
    EXPECT_TRUE(runTask(sync().createCatalog({"X", "Y"}, "creado sin red", "Offline", ana.id)));
    EXPECT_TRUE(log.contains("📴 Sin conexión, guardando localmente y agregando a cola"));
    // `createCatalog` reports only success, so the temporary id has to be looked up in the cache
    // by name.
    Catalog offline;
    for (const Catalog& c : runTask(storage().loadCatalogsLocally()))
        if (c.name == "Offline") offline = c;
    // A millisecond count has 13 digits from 2001 until 2286, so the length is enough to recognise
    // a temporary id.
    ASSERT_EQ(offline.id.size(), 13); // milliseconds since 1970
    offline.name = "Offline editado";
    EXPECT_TRUE(runTask(sync().updateCatalog(offline)));
    runTask(pause(5)); // a distinct temporary id
    EXPECT_TRUE(runTask(sync().createCatalog({"Z"}, "para borrar luego", "Efímero", ana.id)));
    QString ephemeralId;
    for (const Catalog& c : runTask(storage().loadCatalogsLocally()))
        if (c.name == "Efímero") ephemeralId = c.id;
    EXPECT_TRUE(runTask(sync().deleteCatalog(ephemeralId)));
    EXPECT_TRUE(runTask(sync().deleteCatalog(existingId)));
    // Records are not merged: the create and delete of "Efímero" both stay, although together they
    // change nothing.
    EXPECT_EQ(queuedOps(), (QStringList{"create", "update", "create", "delete", "delete"}));
    EXPECT_EQ(backendCatalogs().keys(), QStringList{"Existente"}); // nothing reached the backend

    // A user who is not an administrator sees only their own cached catalogs offline.
    const auto own = runTask(sync().getCatalogs(false, ana.id));
    // The cache already reflects the queued deletions, so of the three catalogs only the renamed
    // one is left. With `true` as first argument the owner is not compared, and a stranger's id
    // gets it too.
    EXPECT_EQ(own.size(), 1);
    EXPECT_TRUE(runTask(sync().getCatalogs(false, "someone-else")).isEmpty());
    EXPECT_EQ(runTask(sync().getCatalogs(true, "someone-else")).size(), 1);

    link->setOnline(true);
    runTask(sync().syncPendingOperations());
    EXPECT_TRUE(log.contains("✅ Sincronización completada"));
    const auto remote = backendCatalogs();
    EXPECT_EQ(remote.keys(), QStringList{"Offline editado"}); // the edit reached the created catalog
    EXPECT_EQ(remote.first().columns, (QStringList{"X", "Y"}));
    EXPECT_NE(remote.first().id, offline.id); // the temporary id never reached the backend
    EXPECT_FALSE(QFile::exists(queueFile()));
    // The cached catalog now carries the backend's id.
    const auto cached = runTask(storage().loadCatalogsLocally());
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].id, remote.first().id);
}

TEST_F(SyncServiceTest, ReplayWhileTheBackendIsDownKeepsTheQueue) {
    const User ana = signUp("ana");
    link->setOnline(false);
    EXPECT_TRUE(runTask(sync().createCatalog({"A"}, "esperando al servidor", "Pendiente", ana.id)));
    EXPECT_TRUE(runTask(sync().createCatalog({"B"}, "también pendiente", "Segundo", ana.id)));
    // The raw bytes are kept, so a changed id, a lost record or a new order would all show in the
    // later comparison.
    const QByteArray before = [&] {
        QFile f(queueFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // The link is up, but the backend is not answering.
    link->setOnline(true);
    server->stop();
    Log::Capture log;
    runTask(sync().syncPendingOperations());
    // The running mark must be cleared after a failed replay too, or the later one would be turned
    // away as already in progress.
    EXPECT_FALSE(sync().isSyncing());
    QFile f(queueFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before); // nothing lost, nothing reordered

    // Back up: everything goes through, in order.
    srvtest::ServerOptions again;
    ASSERT_TRUE(server->restart(again));
    ClientFixture::resetServices(); // the address has a new port
    EnvConfig::globalEnvMap().insert("API_BASE_URL", server->baseUrl());
    runTask(sync().syncPendingOperations());
    EXPECT_EQ(backendCatalogs().keys(), (QStringList{"Pendiente", "Segundo"}));
    EXPECT_FALSE(QFile::exists(queueFile()));
}

// Puts a record the backend must refuse ahead of a valid one, and starts two replays at once. The
// refused update must not hold back the creation of "Tras", and only one of the replays may work
// through the queue.
TEST_F(SyncServiceTest, RefusedRecordsAreDroppedAndASecondReplayWaits) {
    const User ana = signUp("ana");
    link->setOnline(false);
    Catalog ghost;
    ghost.id = "no-such-catalog";
    ghost.name = "Fantasma";
    ghost.description = "no existe en el servidor";
    EXPECT_TRUE(runTask(sync().updateCatalog(ghost))); // not cached: queued only
    EXPECT_TRUE(runTask(sync().createCatalog({"A"}, "después del rechazo", "Tras", ana.id)));
    link->setOnline(true);
    // The delay keeps the first replay waiting in its check while the second is started; without
    // it the overlap would depend on timing.
    link->delayMs = 300; // a slow connectivity check

    Log::Capture log;
    auto first = sync().syncPendingOperations();
    auto second = sync().syncPendingOperations(); // during the first one's check
    runTask(std::move(first));
    runTask(std::move(second));
    // One warning and one start message together show that the second call gave way instead of
    // sending the queue again.
    EXPECT_EQ(log.count("⚠️ Sincronización ya en curso"), 1);
    EXPECT_EQ(log.count("🔄 Iniciando sincronización..."), 1);
    EXPECT_TRUE(log.contains("❌ Error procesando operación: update - "));
    EXPECT_EQ(backendCatalogs().keys(), QStringList{"Tras"});
    EXPECT_FALSE(QFile::exists(queueFile()));
}

} // namespace
