/*
 * Drives AdminViewModel against a scripted HTTP server, then checks how SyncService decides
 * whether there is a connection from a fake link. The server's handler reads the fixture's flags
 * at the moment a request arrives, so a test can switch from good answers to failures between two
 * calls on the same view model. The tests run the coroutines to their end and compare the texts
 * left in the view model with the requests the server recorded. StateFixture replaces process-wide
 * services, so its set-up and tear-down must stay paired around each test.
 */
#include "ScriptedHttpServer.h"
#include "StateFixture.h"
#include "utils/Log.h"
#include "viewmodels/AdminViewModel.h"

#include <QSignalSpy>

using testing_support::runTask;
using Req = ScriptedHttpServer::Request;
using Resp = ScriptedHttpServer::Response;

namespace {

// Two users, because the tests recognise a completed reload by a list of size 2. The second has
// the role "Admin", which must arrive as `isAdmin`.
const char* kUsers =
    R"([{"id":"u1","email":"ana@example.com","username":"ana","name":"Ana","role":"User","isActive":true},
                         {"id":"u2","email":"luis@example.com","username":"luis","name":"Luis","role":"Admin","isActive":true}])";

class AdminViewModelTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<ScriptedHttpServer>([this](const Req& r) -> Resp {
            // The two GET cases stand before `failWith`, so a scripted failure hits the changes
            // while the user list still loads. The exact path is compared first; the prefix below
            // covers single users such as /api/user/u1.
            if (r.method == "GET" && r.path == "/api/user")
                return listFails ? Resp{500, "{}"} : Resp{200, kUsers};
            if (r.method == "GET" && r.path.startsWith("/api/user/u"))
                return {200, R"({"id":"u1","email":"ana@example.com","role":"User","isActive":true})"};
            if (failWith) return {failWith, failBody};
            return {200, "{}"};
        });
        // The server has to exist by now, since its address is handed to the client here.
        setUpState(server->baseUrl());
        setItem("accessToken", "a");
    }
    void TearDown() override { tearDownState(); }
    // Leaves out the GETs, so the reload that follows an operation does not disturb the count of
    // changes. The order of arrival is kept, which makes `last()` the newest change.
    QList<Req> changes() const {
        QList<Req> out;
        for (const Req& r : server->requests())
            if (r.method != "GET") out << r;
        return out;
    }
    static User ana() {
        User u;
        u.id = "u1";
        u.email = "ana@example.com";
        u.username = "ana";
        u.name = "Ana";
        return u;
    }

    std::unique_ptr<ScriptedHttpServer> server;
    bool listFails = false;
    // Zero means no scripted failure; another value becomes the HTTP status and goes out with
    // `failBody`.
    int failWith = 0;
    QByteArray failBody = "{}";
    // Built together with the fixture object, hence before SetUp runs, and destroyed after
    // TearDown.
    AdminViewModel vm;
};

TEST_F(AdminViewModelTest, LoadUsersAndAFailedReloadKeepsTheList) {
    runTask(vm.loadUsers());
    ASSERT_EQ(vm.users().size(), 2);
    EXPECT_TRUE(vm.users()[1].isAdmin);
    runTask(vm.updateUserRole(ana(), true)); // leaves a success text
    listFails = true;
    runTask(vm.loadUsers());
    EXPECT_EQ(vm.users().size(), 2);
    EXPECT_EQ(vm.errorMessage(), QString("Error al cargar usuarios"));
    EXPECT_EQ(vm.successMessage(), QString("Usuario promovido a administrador")); // untouched
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(AdminViewModelTest, OperationsSendTheirChangeSetsAndTexts) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(AdminViewModel&)> run;
        const char* success;
        QByteArray path;
        QByteArray body;
    };
    // The rows run in order on one view model, so a success text must replace the one from the row
    // before. An empty body means that the request carries none.
    const Case cases[] = {
        {"role admin", [](AdminViewModel& v) { return v.updateUserRole(ana(), true); },
         "Usuario promovido a administrador", "/api/user/u1/role", R"({"newRole":"Admin"})"},
        {"role user", [](AdminViewModel& v) { return v.updateUserRole(ana(), false); },
         "Usuario convertido a usuario normal", "/api/user/u1/role", R"({"newRole":"User"})"},
        {"deactivate", [](AdminViewModel& v) { return v.updateUserActiveStatus(ana(), false); },
         "Usuario desactivado correctamente", "/api/user/u1/toggle-status", ""},
        {"delete", [](AdminViewModel& v) { return v.deleteUser(ana()); },
         "ana@example.com desactivado. Se borrará definitivamente en 15 días.", "/api/user/u1", ""},
        {"restore", [](AdminViewModel& v) { return v.restoreUser(ana()); },
         "ana@example.com recuperado y activado", "/api/user/u1/restore", ""},
        {"create",
         [](AdminViewModel& v) { return v.createUser("eva@example.com", true, "Eva", "secreto", "eva"); },
         "Usuario creado correctamente", "/api/user",
         R"({"username":"eva","name":"Eva","email":"eva@example.com","password":"secreto","role":"Admin"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row: 0 before the first and 1 before the second, so exactly one
        // change per operation is accepted.
        const qsizetype before = changes().size();
        runTask(c.run(vm));
        EXPECT_EQ(vm.successMessage(), QString::fromUtf8(c.success));
        EXPECT_FALSE(vm.errorMessage().has_value());
        ASSERT_EQ(changes().size(), before + 1);
        EXPECT_EQ(changes().last().path, c.path);
        EXPECT_EQ(changes().last().body, c.body);
        EXPECT_EQ(vm.users().size(), 2); // reloaded
    }
}

TEST_F(AdminViewModelTest, UpdateUserChangeSet) {
    User u = ana();
    // Comparing the serialized text also fixes the order of the keys. An unset picture is sent as
    // null, while an unset phone or company is left out. The role is lower case here, unlike the
    // "Admin" sent by `updateUserRole`.
    EXPECT_EQ(json::serialize(json::Value(AdminViewModel::changeSetOf(u))),
              QByteArray(R"({"Email":"ana@example.com","Username":"ana","Name":"Ana","FullName":"",)"
                         R"("ProfileImageUrl":null,"Role":"user","IsActive":true})"));
    u.phone = "600";
    u.profileImageUrl = "users/u1/p.png";
    u.isAdmin = true;
    const json::Object set = AdminViewModel::changeSetOf(u);
    EXPECT_EQ(set.value(u"Phone").toString(), "600");
    EXPECT_EQ(set.value(u"Role").toString(), "admin");
    EXPECT_FALSE(set.contains(u"Company"));

    runTask(vm.updateUser(u));
    EXPECT_EQ(vm.successMessage(), QString("Usuario actualizado correctamente"));
}

TEST_F(AdminViewModelTest, FailuresBecomeTexts) {
    // Three sources of error text: the server's own message when the body has one, the operation's
    // fallback text for "{}", and a fixed text for status 429.
    failWith = 403;
    failBody = R"({"message":"No puedes cambiar tu propio rol"})";
    runTask(vm.updateUserRole(ana(), true));
    EXPECT_EQ(vm.errorMessage(), QString("No puedes cambiar tu propio rol"));
    EXPECT_FALSE(vm.successMessage().has_value());
    failBody = "{}";
    runTask(vm.deleteUser(ana()));
    EXPECT_EQ(vm.errorMessage(), QString("Error al eliminar usuario"));
    failWith = 429;
    runTask(vm.createUser("a@b.co", false, "A", "secreto", "abc"));
    EXPECT_EQ(vm.errorMessage(), QString("Demasiados intentos. Espera un minuto y vuelve a probar."));
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(AdminViewModelTest, MessagesClearTogetherAfterTheDelay) {
    vm.setClearDelayForTests(200);
    runTask(vm.updateUserRole(ana(), true));
    // Attached after the role change, so the notifications of that operation are not counted. The
    // single one expected below means both messages go in one step.
    QSignalSpy spy(&vm, &ViewModel::changed);
    vm.clearMessages();
    settle(100);
    EXPECT_TRUE(vm.successMessage().has_value());
    EXPECT_TRUE(waitUntil([&] { return !vm.successMessage().has_value(); }, 2000));
    EXPECT_FALSE(vm.errorMessage().has_value());
    EXPECT_EQ(spy.count(), 1);
    // A clearing scheduled by a discarded object does nothing.
    auto gone = std::make_unique<AdminViewModel>();
    // The 100 ms pause below outlasts this 50 ms delay, so a timer that survived its object would
    // fire within the test.
    gone->setClearDelayForTests(50);
    gone->clearMessages();
    gone.reset();
    settle(100);
}

class ConnectivityDecisionTest : public ::testing::Test, public StateFixture {
protected:
    // The decision is taken from `link`, so no HTTP server is started and the base URL stays
    // empty.
    void SetUp() override { setUpState(QString()); }
    void TearDown() override { tearDownState(); }
};

TEST_F(ConnectivityDecisionTest, DecisionTable) {
    // One `none` in the list outweighs the other kinds. The slow and the failing rows also hold
    // `none`, so their expected true can come only from the fallback and not from reading the
    // list.
    struct {
        const char* name;
        QList<LinkKind> kinds;
        int delayMs;
        bool fail;
        bool expected;
    } cases[] = {
        {"empty list", {}, 0, false, false},
        {"only no-link", {LinkKind::none}, 0, false, false},
        {"no-link with another kind", {LinkKind::none, LinkKind::wifi}, 0, false, false},
        {"wifi", {LinkKind::wifi}, 0, false, true},
        {"ethernet and vpn", {LinkKind::ethernet, LinkKind::vpn}, 0, false, true},
        {"no answer in 2 s", {LinkKind::none}, 3000, false, true},
        {"failure", {LinkKind::none}, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log::Capture log;
        link->kinds = c.kinds;
        link->delayMs = c.delayMs;
        link->fail = c.fail;
        EXPECT_EQ(runTask(sync().hasConnection()), c.expected);
        if (c.delayMs > 0) {
            EXPECT_TRUE(log.contains("⚠️ Timeout verificando conexión (normal en Docker sin DBus)"));
        }
        // A timeout and a failure share this line; the timeout text above belongs to the slow
        // answer alone.
        if (c.delayMs > 0 || c.fail) {
            EXPECT_TRUE(log.contains("   Asumiendo que hay conexión y continuando..."));
        }
    }
}

} // namespace
