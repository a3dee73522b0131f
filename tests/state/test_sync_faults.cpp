// Changes made while the server does not answer: kept in the cache and the
// queue, kept across a restart of the application, and sent exactly once
// when the server answers again. A real server sits behind a proxy that fails
// the way servers fail.
#include "BackendStateFixture.h"
#include "FaultProxy.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "viewmodels/CatalogViewModel.h"

#include <QFile>

using testing_support::runTask;

namespace {

class SyncFaultTest : public BackendStateTest {
protected:
    void SetUp() override {
        BackendStateTest::SetUp();
        SyncService::firstProbeDelayMs = 50;
        SyncService::lastProbeDelayMs = 200;
        proxy = std::make_unique<FaultProxy>(server->port());
        ASSERT_TRUE(proxy->listen());
        pointAtProxy();
    }
    void TearDown() override {
        SyncService::firstProbeDelayMs = 2000;
        SyncService::lastProbeDelayMs = 60000;
        BackendStateTest::TearDown();
        proxy.reset();
    }
    // The client talks to the proxy, with a short time limit for answers.
    void pointAtProxy() {
        ClientFixture::resetServices();
        EnvConfig::globalEnvMap().insert("API_BASE_URL", proxy->baseUrl());
        ApiClient::instance().setDefaultTimeouts(2000, 700);
    }
    // A new run of the application on the same computer: every service starts
    // again from what is on disk (the session's tokens stay in the fake store).
    void restartApplication() {
        SyncService::resetForTests();
        LocalStorageService::resetForTests();
        pointAtProxy();
        sync(); // created as at start: counts the queue left behind
        settle(50);
    }
    int queued() { return int(runTask(storage().getSyncQueue()).size()); }
    std::optional<Catalog> cached(const QString& name) {
        for (const Catalog& c : runTask(storage().loadCatalogsLocally()))
            if (c.name == name) return c;
        return std::nullopt;
    }
    // Every catalog the server holds for the user under `name` (duplicates show).
    QList<Catalog> onServer(const QString& name) {
        QList<Catalog> out;
        for (const Catalog& c : runTask(ApiBackend::instance().getCatalogs(false, false)))
            if (c.name == name) out << c;
        return out;
    }
    Catalog makeOnline(const QString& name, const QStringList& rowValues) {
        EXPECT_TRUE(runTask(sync().createCatalog({"A"}, "para las pruebas", name, ana.id)));
        Catalog c = *cached(name);
        for (const QString& v : rowValues) {
            CatalogRow row;
            row.id = QString::number(c.rows.size() + 1);
            row.originalId = row.id;
            row.data = OrderedStringMap{{"A", v}};
            c.rows.append(row);
        }
        EXPECT_TRUE(runTask(sync().updateCatalog(c)));
        return *cached(name);
    }

    std::unique_ptr<FaultProxy> proxy;
    User ana;
};

enum class Change { editRow, addRow, createCatalog, deleteCatalog };

struct FaultCase {
    const char* name;
    FaultProxy::Mode fault;
    Change change;
};

class SyncFaultTable : public SyncFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SyncFaultTable, TheChangeIsKeptAndArrivesOnce) {
    const FaultCase& c = GetParam();
    ana = signUp("ana");
    const Catalog base = makeOnline("Base", {"uno", "dos"});
    ASSERT_EQ(onServer("Base").size(), 1);

    proxy->setMode(c.fault);
    bool ok = false;
    {
        // The change, made through the same paths as the screens.
        CatalogDetailViewModel detail(base, nullptr);
        switch (c.change) {
        case Change::editRow:
            detail.updateRow(0, OrderedStringMap{{"A", "uno editado"}}, RowFiles());
            runTask(detail.waitForSaves());
            ok = !detail.saveError().has_value();
            break;
        case Change::addRow:
            detail.addRow(OrderedStringMap{{"A", "tres"}}, RowFiles());
            runTask(detail.waitForSaves());
            ok = !detail.saveError().has_value();
            break;
        case Change::createCatalog:
            ok = runTask(sync().createCatalog({"X"}, "creado sin respuesta", "Nuevo", ana.id));
            break;
        case Change::deleteCatalog:
            ok = runTask(sync().deleteCatalog(base.id));
            break;
        }
    }
    EXPECT_TRUE(ok) << "the change must pass for kept, not for failed";
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(sync().pendingCount(), 1);
    EXPECT_EQ(sync().reach(), SyncService::Reach::serverSilent);

    // Closed and started again while the server still does not answer.
    restartApplication();
    EXPECT_EQ(sync().pendingCount(), 1);
    EXPECT_EQ(queued(), 1);

    // The server answers again: the change goes out by itself.
    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(sync().reach(), SyncService::Reach::online);
    EXPECT_EQ(sync().pendingCount(), 0);

    switch (c.change) {
    case Change::editRow:
    case Change::addRow: {
        const QList<Catalog> stored = onServer("Base");
        ASSERT_EQ(stored.size(), 1);
        QStringList values;
        for (const CatalogRow& r : stored[0].rows)
            values << r.data.value(u"A");
        EXPECT_EQ(values, c.change == Change::editRow ? QStringList({"uno editado", "dos"})
                                                      : QStringList({"uno", "dos", "tres"}));
        break;
    }
    case Change::createCatalog: {
        EXPECT_EQ(onServer("Nuevo").size(), 1) << "created exactly once";
        const auto local = cached("Nuevo");
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->id, onServer("Nuevo").value(0).id) << "the cache took the server's id";
        break;
    }
    case Change::deleteCatalog:
        EXPECT_TRUE(onServer("Base").isEmpty());
        EXPECT_FALSE(cached("Base").has_value());
        break;
    }
}

std::vector<FaultCase> faultCases() {
    const std::pair<const char*, FaultProxy::Mode> faults[] = {
        {"ServerStopped", FaultProxy::Mode::refuse},
        {"Answers503", FaultProxy::Mode::answer503},
        {"AnswersTooLate", FaultProxy::Mode::lateAnswer},
        {"DiesMidAnswer", FaultProxy::Mode::dropAnswer},
    };
    const std::pair<const char*, Change> changes[] = {
        {"EditRow", Change::editRow},
        {"AddRow", Change::addRow},
        {"CreateCatalog", Change::createCatalog},
        {"DeleteCatalog", Change::deleteCatalog},
    };
    std::vector<FaultCase> out;
    static std::vector<std::string> names;
    names.reserve(16);
    for (const auto& [fname, fault] : faults)
        for (const auto& [cname, change] : changes) {
            names.push_back(std::string(fname) + "_" + cname);
            out.push_back(FaultCase{names.back().c_str(), fault, change});
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncFaultTable, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(SyncFaultTest, ARefusalIsShownAndNotQueued) {
    ana = signUp("ana");
    // 400: a name the server's input rules refuse.
    const std::exception_ptr refused =
        failureOf(sync().createCatalog({"A"}, "nombre no válido", QString("Mal\x01nombre"), ana.id));
    ASSERT_TRUE(refused);
    EXPECT_EQ(queued(), 0);
    EXPECT_FALSE(cached(QString("Mal\x01nombre")).has_value()) << "a refused creation leaves the cache";
    // 404 for a catalog of someone else (the server does not say it exists).
    const Catalog mine = makeOnline("Mío", {"a"});
    Catalog ghost = mine;
    ghost.id = "AAAAAAAAAAAAAAAAAAAAAA";
    EXPECT_TRUE(failureOf(sync().updateCatalog(ghost)));
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(sync().pendingCount(), 0);
    EXPECT_EQ(sync().reach(), SyncService::Reach::online);
}

TEST_F(SyncFaultTest, ChangesWaitBehindQueuedOnesAndKeepTheirOrder) {
    ana = signUp("ana");
    const Catalog base = makeOnline("Orden", {"a"});
    proxy->setMode(FaultProxy::Mode::refuse);
    Catalog next = base;
    next.rows[0].data = OrderedStringMap{{"A", "primero"}};
    EXPECT_TRUE(runTask(sync().updateCatalog(next)));
    // The server answers again, but the probe has not noticed yet: a new change
    // goes behind the queued one, never before it.
    proxy->setMode(FaultProxy::Mode::pass);
    next.rows[0].data = OrderedStringMap{{"A", "segundo"}};
    EXPECT_TRUE(runTask(sync().updateCatalog(next)));
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(onServer("Orden").value(0).rows.value(0).data.value(u"A"), "segundo");
}

TEST_F(SyncFaultTest, StartingWithoutTheServerOpensTheCachedCatalogsAndSendsLater) {
    ana = signUp("ana");
    makeOnline("Guardado", {"uno"});

    // The next start finds the server stopped: the signed-in user and their
    // cached catalogs open instead of the sign-in screen.
    proxy->setMode(FaultProxy::Mode::refuse);
    restartApplication();
    AuthViewModel auth;
    runTask(auth.restoreSession());
    ASSERT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(auth.currentUser()->id, ana.id);
    EXPECT_TRUE(auth.isOfflineSession());
    CatalogViewModel list;
    runTask(list.loadCatalogs(ana.id, false));
    ASSERT_EQ(list.catalogs().size(), 1);
    EXPECT_FALSE(list.errorMessage().has_value());
    EXPECT_TRUE(list.isOffline());
    EXPECT_EQ(list.syncStatus().offlineText(), QString("El servidor no responde"));

    // An edit made then waits, and arrives once the server is back.
    Catalog edited = runTask(CatalogViewModel::loadForDetail(list.catalogs()[0].catalog.id))->catalog;
    edited.rows[0].data = OrderedStringMap{{"A", "editado sin servidor"}};
    EXPECT_TRUE(runTask(sync().updateCatalog(edited)));
    EXPECT_EQ(list.syncStatus().pendingText(), QString("1 cambio pendiente de enviar"));
    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(onServer("Guardado").value(0).rows.value(0).data.value(u"A"), "editado sin servidor");
    EXPECT_TRUE(waitUntil([&] { return !list.isOffline(); }));
    EXPECT_TRUE(auth.isAuthenticated());
}

TEST_F(SyncFaultTest, ARefusedSessionKeepsTheQueuedChangesForTheNextSignIn) {
    ana = signUp("ana");
    const Catalog base = makeOnline("Sesión", {"uno"});
    proxy->setMode(FaultProxy::Mode::refuse);
    restartApplication();
    AuthViewModel auth;
    runTask(auth.restoreSession());
    ASSERT_TRUE(auth.isAuthenticated());
    Catalog edited = base;
    edited.rows[0].data = OrderedStringMap{{"A", "hecho sin servidor"}};
    EXPECT_TRUE(runTask(sync().updateCatalog(edited)));

    // Meanwhile the session was ended on the server: the change is not sent,
    // not dropped, and the user is told it waits for the next sign-in.
    setItem("accessToken", "expired-or-unknown");
    setItem("refreshToken", "revoked-or-unknown");
    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return !auth.isAuthenticated(); }, 10000));
    EXPECT_EQ(auth.errorMessage(), QString("Tu sesión ha terminado. Vuelve a iniciar sesión para enviar el "
                                           "cambio guardado en este equipo; no se ha perdido."));
    EXPECT_EQ(queued(), 1);

    runTask(auth.signIn("ana", "secreto-ana", true));
    ASSERT_TRUE(auth.isAuthenticated());
    runTask(sync().syncPendingOperations());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(onServer("Sesión").value(0).rows.value(0).data.value(u"A"), "hecho sin servidor");
}

TEST_F(SyncFaultTest, SigningOutCanDropTheWaitingChanges) {
    ana = signUp("ana");
    const Catalog base = makeOnline("Descartado", {"uno"});
    AuthViewModel auth;
    runTask(auth.restoreSession());
    proxy->setMode(FaultProxy::Mode::answer503);
    Catalog edited = base;
    edited.rows[0].data = OrderedStringMap{{"A", "no llegará"}};
    EXPECT_TRUE(runTask(sync().updateCatalog(edited)));
    EXPECT_EQ(auth.pendingChanges(), 1);
    runTask(auth.signOutDiscardingPending());
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(auth.pendingChanges(), 0);
}

} // namespace
