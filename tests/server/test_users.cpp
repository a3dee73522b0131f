// User administration: the authorisation matrix, own-account limits, profile
// edits, role and status, creation by administrators, deletion with the
// 15-day grace period, restore and the purge.

#include "ServerHarness.h"

#include <QDateTime>

using namespace srvtest;

namespace {

json::Value newUserBody(const QString& tag, const QString& role) {
    return json::Object{{"username", tag},
                        {"name", "Nuevo " + tag},
                        {"email", tag + "@example.com"},
                        {"password", "clave-" + tag},
                        {"role", role}};
}

std::string userPath(const QString& id, const char* suffix = "") {
    return "/api/user/" + id.toStdString() + suffix;
}

QString isoAfterDays(int days) {
    return QDateTime::currentDateTimeUtc().addDays(days).toString(Qt::ISODate);
}

} // namespace

class UsersTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        admin = createAdmin(QStringLiteral("jefa"));
        a = registerUser(QStringLiteral("ana"));
        b = registerUser(QStringLiteral("bea"));
    }

    // An account an administrator deactivated; its tokens date from before.
    Account deactivated() {
        Account d = registerUser(QStringLiteral("dani"));
        EXPECT_EQ(call("PUT", userPath(d.id, "/toggle-status"), {}, admin.access).status, 200);
        return d;
    }

    Account admin, a, b;
};

TEST_F(UsersTest, AuthorisationMatrixOfEveryUserRoute) {
    const Account d = deactivated();
    const Account c = registerUser(QStringLiteral("caro")); // target of administrator actions

    struct Route {
        std::string method;
        std::string path;
        std::optional<json::Value> body;
        int anonymous, userA, userB, deactivatedUser, administrator;
    };
    const std::vector<Route> routes = {
        {"GET", "/api/user", {}, 401, 403, 403, 401, 200},
        {"POST", "/api/user", newUserBody("creada", "User"), 401, 403, 403, 401, 201},
        {"GET", userPath(a.id), {}, 401, 200, 403, 401, 200},
        {"PUT", "/api/user/profile", json::Value(json::Object{{"fullName", "Nombre Completo"}}), 401, 200,
         200, 401, 200},
        {"PUT", userPath(a.id, "/profile"), json::Value(json::Object{{"company", "Orquel"}}), 401, 200, 403,
         401, 200},
        {"PUT", userPath(c.id, "/role"), json::Value(json::Object{{"newRole", "Admin"}}), 401, 403, 403, 401,
         200},
        {"PUT", userPath(c.id, "/toggle-status"), {}, 401, 403, 403, 401, 200},
        {"DELETE", userPath(c.id), {}, 401, 403, 403, 401, 200},
        {"POST", userPath(c.id, "/restore"), {}, 401, 403, 403, 401, 200},
    };
    for (const Route& r : routes) {
        const std::vector<std::pair<const char*, std::pair<QString, int>>> actors = {
            {"anonymous", {QString(), r.anonymous}},
            {"user A", {a.access, r.userA}},
            {"user B", {b.access, r.userB}},
            {"deactivated", {d.access, r.deactivatedUser}},
            {"administrator", {admin.access, r.administrator}},
        };
        for (const auto& [who, tokenAndStatus] : actors) {
            SCOPED_TRACE(r.method + " " + r.path + " as " + who);
            const HttpResult res = call(r.method, r.path, r.body, tokenAndStatus.first);
            EXPECT_EQ(res.status, tokenAndStatus.second) << res.body.toStdString();
            if (res.status >= 400) {
                EXPECT_FALSE(res.message().isEmpty());
            }
        }
    }
    // The deactivated account's refresh token is dead too.
    EXPECT_EQ(
        call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", d.refresh}})).status,
        401);
}

TEST_F(UsersTest, AdministratorsCannotChangeTheirOwnRoleStatusOrDeleteThemselves) {
    struct Case {
        std::string method;
        std::string suffix;
        std::optional<json::Value> body;
        QString message;
    };
    const std::vector<Case> cases = {
        {"PUT", "/role", json::Value(json::Object{{"newRole", "User"}}), "No puedes cambiar tu propio rol"},
        {"PUT", "/toggle-status", {}, "No puedes cambiar el estado de tu propia cuenta"},
        {"DELETE", "", {}, "No puedes eliminar tu propia cuenta desde aquí"},
        {"POST", "/restore", {}, "No puedes cambiar el estado de tu propia cuenta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.suffix);
        const HttpResult r = call(c.method, userPath(admin.id, c.suffix.c_str()), c.body, admin.access);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    const json::Object me = call("GET", "/api/auth/me", {}, admin.access).object();
    EXPECT_EQ(me.value(u"role").toString(), QStringLiteral("Admin"));
    EXPECT_TRUE(me.value(u"isActive").toBool());
    EXPECT_TRUE(me.value(u"deletionScheduledAt").isNull());
}

TEST_F(UsersTest, UnknownUsersAre404ForAdministrators) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET", ""},         {"PUT", "/role"}, {"PUT", "/toggle-status"},
        {"PUT", "/profile"}, {"DELETE", ""},   {"POST", "/restore"},
    };
    for (const auto& [method, suffix] : cases) {
        SCOPED_TRACE(method + " " + suffix);
        std::optional<json::Value> body;
        if (suffix == "/role") body = json::Object{{"newRole", "User"}};
        if (suffix == "/profile") body = json::Object{{"name", "X"}};
        const HttpResult r = call(method, "/api/user/no-such-user" + suffix, body, admin.access);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.message(), QStringLiteral("Usuario no encontrado"));
    }
}

TEST_F(UsersTest, ProfileEditsSetClearAndValidateFields) {
    const HttpResult set = call("PUT", "/api/user/profile",
                                json::Value(json::Object{{"name", "  Ana María  "},
                                                         {"username", "ana-maria"},
                                                         {"fullName", "Ana María López"},
                                                         {"phone", "+34 600 000 000"},
                                                         {"company", "Orquel S.L."},
                                                         {"address", "Calle Mayor 1\n28001 Madrid"},
                                                         {"occupation", "Archivera"},
                                                         {"profileImageUrl", "users/x/profile/image/a.jpg"},
                                                         {"email", "cambiado@example.com"}}),
                                a.access);
    ASSERT_EQ(set.status, 200) << set.body.toStdString();
    json::Object u = set.object();
    EXPECT_EQ(u.value(u"name").toString(), QStringLiteral("Ana María"));
    EXPECT_EQ(u.value(u"username").toString(), QStringLiteral("ana-maria"));
    EXPECT_EQ(u.value(u"fullName").toString(), QStringLiteral("Ana María López"));
    EXPECT_EQ(u.value(u"address").toString(), QStringLiteral("Calle Mayor 1\n28001 Madrid"));
    EXPECT_EQ(u.value(u"profileImageUrl").toString(), QStringLiteral("users/x/profile/image/a.jpg"));
    EXPECT_EQ(u.value(u"email").toString(), a.email) << "the e-mail is not changed through the profile";
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana-maria", a.password))).status, 200);

    // null clears, "" is kept as an empty text, absent members stay as they are.
    const HttpResult cleared =
        call("PUT", "/api/user/profile",
             json::Value(json::Object{{"profileImageUrl", nullptr}, {"fullName", ""}, {"phone", nullptr}}),
             a.access);
    ASSERT_EQ(cleared.status, 200);
    u = cleared.object();
    EXPECT_TRUE(u.value(u"profileImageUrl").isNull());
    EXPECT_TRUE(u.value(u"phone").isNull());
    EXPECT_EQ(u.value(u"fullName").toString(), QString());
    EXPECT_FALSE(u.value(u"fullName").isNull());
    EXPECT_EQ(u.value(u"company").toString(), QStringLiteral("Orquel S.L."));
    EXPECT_EQ(call("GET", "/api/auth/me", {}, a.access).object(), u);

    struct Case {
        json::Object body;
        int status;
        QString message;
    };
    const std::vector<Case> failures = {
        {{{"username", "bea"}}, 409, "Ese nombre de usuario ya está en uso"},
        {{{"username", "BEA"}}, 409, "Ese nombre de usuario ya está en uso"},
        {{{"username", "a b"}},
         400,
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {{{"username", ""}}, 400, "El nombre de usuario es obligatorio"},
        {{{"name", "   "}}, 400, "El nombre es obligatorio"},
        {{{"phone", 600000000}}, 400, {}},
        {{{"name", nullptr}}, 400, "El nombre es obligatorio"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(json::serialize(c.body).toStdString());
        const HttpResult r = call("PUT", "/api/user/profile", json::Value(c.body), a.access);
        EXPECT_EQ(r.status, c.status);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(r.message(), c.message);
        } else {
            EXPECT_FALSE(r.message().isEmpty());
        }
    }

    // An administrator edits another profile.
    const HttpResult byAdmin = call("PUT", userPath(b.id, "/profile"),
                                    json::Value(json::Object{{"occupation", "Editora"}}), admin.access);
    ASSERT_EQ(byAdmin.status, 200);
    EXPECT_EQ(byAdmin.object().value(u"occupation").toString(), QStringLiteral("Editora"));
    EXPECT_EQ(call("GET", "/api/auth/me", {}, b.access).object().value(u"occupation").toString(),
              QStringLiteral("Editora"));
}

TEST_F(UsersTest, RoleChangesTakeEffectOnTheNextRequest) {
    const HttpResult bad =
        call("PUT", userPath(b.id, "/role"), json::Value(json::Object{{"newRole", "root"}}), admin.access);
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(bad.message().isEmpty());

    EXPECT_EQ(call("GET", "/api/user", {}, b.access).status, 403);
    const HttpResult promoted =
        call("PUT", userPath(b.id, "/role"), json::Value(json::Object{{"newRole", "Admin"}}), admin.access);
    ASSERT_EQ(promoted.status, 200);
    EXPECT_EQ(promoted.object().value(u"role").toString(), QStringLiteral("Admin"));
    EXPECT_EQ(call("GET", "/api/user", {}, b.access).status, 200);

    ASSERT_EQ(
        call("PUT", userPath(b.id, "/role"), json::Value(json::Object{{"newRole", "User"}}), admin.access)
            .status,
        200);
    EXPECT_EQ(call("GET", "/api/user", {}, b.access).status, 403);
}

TEST_F(UsersTest, ToggleStatusInvertsTheFlagAndDeactivationEndsSessionsAtOnce) {
    const HttpResult off = call("PUT", userPath(b.id, "/toggle-status"), {}, admin.access);
    ASSERT_EQ(off.status, 200);
    EXPECT_FALSE(off.object().value(u"isActive").toBool());
    EXPECT_TRUE(off.object().value(u"deletionScheduledAt").isNull());
    EXPECT_EQ(call("GET", "/api/auth/me", {}, b.access).status, 401);
    EXPECT_EQ(
        call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", b.refresh}})).status,
        401);
    const HttpResult signIn = call("POST", "/api/auth/login", json::Value(loginBody("bea", b.password)));
    EXPECT_EQ(signIn.status, 403);
    EXPECT_TRUE(signIn.message().contains(QStringLiteral("desactivada")));

    const HttpResult on = call("PUT", userPath(b.id, "/toggle-status"), {}, admin.access);
    ASSERT_EQ(on.status, 200);
    EXPECT_TRUE(on.object().value(u"isActive").toBool());
    // Old sessions stay closed; a new sign-in works.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, b.access).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("bea", b.password))).status, 200);

    // Re-activating an account that was scheduled for removal cancels the removal.
    ASSERT_EQ(call("DELETE", userPath(b.id), {}, admin.access).status, 200);
    const HttpResult back = call("PUT", userPath(b.id, "/toggle-status"), {}, admin.access);
    EXPECT_TRUE(back.object().value(u"isActive").toBool());
    EXPECT_TRUE(back.object().value(u"deletionScheduledAt").isNull());
}

TEST_F(UsersTest, AdministratorsCreateAccountsWithARole) {
    const HttpResult created = call("POST", "/api/user", newUserBody("editora", "Admin"), admin.access);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    EXPECT_EQ(created.object().value(u"role").toString(), QStringLiteral("Admin"));
    EXPECT_TRUE(created.object().value(u"isActive").toBool());
    EXPECT_FALSE(created.body.contains("clave-editora"));
    const Account editora = login(QStringLiteral("editora"), QStringLiteral("clave-editora"));
    EXPECT_EQ(call("GET", "/api/user", {}, editora.access).status, 200);

    const HttpResult plain = call("POST", "/api/user", newUserBody("lector", "User"), admin.access);
    ASSERT_EQ(plain.status, 201);
    EXPECT_EQ(plain.object().value(u"role").toString(), QStringLiteral("User"));

    struct Case {
        json::Value body;
        int status;
    };
    const std::vector<Case> failures = {
        {newUserBody("otro", "Superuser"), 400},
        {newUserBody("ana", "User"), 409},
        {newUserBody("x", "User"), 400},
        {json::Object{{"username", "sinpass"}, {"name", "S"}, {"email", "s@example.com"}, {"role", "User"}},
         400},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(json::serialize(c.body).toStdString());
        const HttpResult r = call("POST", "/api/user", c.body, admin.access);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.message().isEmpty());
    }

    const json::Array all = call("GET", "/api/user", {}, admin.access).json().toArray();
    EXPECT_EQ(all.size(), 5u); // jefa, ana, bea, editora, lector
    for (const auto& u : all)
        EXPECT_FALSE(json::serialize(u).contains("argon2"));
}

TEST_F(UsersTest, DeletionWaits15DaysUnlessRestoredAndThePurgeRemovesEverything) {
    auto createCatalog = [&](const Account& owner, const QString& name) {
        const HttpResult r =
            call("POST", "/api/catalog",
                 json::Value(json::Object{
                     {"name", name}, {"description", "Descripción larga"}, {"headers", json::Array{"c"}}}),
                 owner.access);
        EXPECT_EQ(r.status, 201);
    };
    createCatalog(a, "A1");
    createCatalog(a, "A2");
    createCatalog(b, "B1");
    ASSERT_EQ(call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", a.email}})).status,
              200);

    const HttpResult deleted = call("DELETE", userPath(a.id), {}, admin.access);
    ASSERT_EQ(deleted.status, 200);
    const json::Object du = deleted.object();
    EXPECT_FALSE(du.value(u"isActive").toBool());
    const QString scheduled = du.value(u"deletionScheduledAt").toString();
    EXPECT_LT(std::abs(isoToMicros(scheduled) - (nowMicros() + 15LL * 24 * 3600 * 1000000)), 120LL * 1000000);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, a.access).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", a.password))).status, 403);

    // Restore: active again, removal cancelled, data intact.
    const HttpResult restored = call("POST", userPath(a.id, "/restore"), {}, admin.access);
    ASSERT_EQ(restored.status, 200);
    EXPECT_TRUE(restored.object().value(u"isActive").toBool());
    EXPECT_TRUE(restored.object().value(u"deletionScheduledAt").isNull());
    const Account back = login(QStringLiteral("ana"), a.password);
    EXPECT_EQ(call("GET", "/api/catalog", {}, back.access).object().value(u"catalogs").toArray().size(), 2u);

    // Delete again; a repeated deletion keeps the first date.
    ASSERT_EQ(call("DELETE", userPath(a.id), {}, admin.access).status, 200);
    const QString firstDate =
        call("GET", userPath(a.id), {}, admin.access).object().value(u"deletionScheduledAt").toString();
    const HttpResult again = call("DELETE", userPath(a.id), {}, admin.access);
    EXPECT_EQ(again.object().value(u"deletionScheduledAt").toString(), firstDate);

    // Before the date nothing goes; after it the account and its data go.
    const CommandResult early = server().command({"purge", "--as-of", isoAfterDays(14)});
    EXPECT_EQ(early.exitCode, 0) << early.err.toStdString();
    EXPECT_EQ(early.out.trimmed(), "purged 0 account(s)");
    EXPECT_EQ(call("GET", userPath(a.id), {}, admin.access).status, 200);

    const CommandResult due = server().command({"purge", "--as-of", isoAfterDays(16)});
    EXPECT_EQ(due.exitCode, 0) << due.err.toStdString();
    EXPECT_EQ(due.out.trimmed(), "purged 1 account(s)");
    EXPECT_EQ(call("GET", userPath(a.id), {}, admin.access).status, 404);
    const json::Array left =
        call("GET", "/api/catalog?scope=all", {}, admin.access).object().value(u"catalogs").toArray();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].toObject().value(u"name").toString(), QStringLiteral("B1"));
    EXPECT_EQ(call("GET", "/api/user", {}, admin.access).json().toArray().size(), 2u);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", a.password))).status, 401);
    // The name and address are free again.
    EXPECT_EQ(call("POST", "/api/auth/register",
                   json::Value(json::Object{
                       {"username", "ana"}, {"name", "Ana"}, {"email", a.email}, {"password", "nueva-1"}}))
                  .status,
              201);

    // A second pass finds nothing more.
    EXPECT_EQ(server().command({"purge", "--as-of", isoAfterDays(16)}).out.trimmed(), "purged 0 account(s)");
}

TEST_F(UsersTest, OwnAccountDeletionIsPurgedAfterTheGracePeriod) {
    ASSERT_EQ(call("POST", "/api/auth/delete-account", json::Value(json::Object{{"password", b.password}}),
                   b.access)
                  .status,
              200);
    EXPECT_EQ(server().command({"purge"}).out.trimmed(), "purged 0 account(s)");
    EXPECT_EQ(server().command({"purge", "--as-of", isoAfterDays(16)}).out.trimmed(), "purged 1 account(s)");
    EXPECT_EQ(call("GET", userPath(b.id), {}, admin.access).status, 404);
}
