// Catalogs: creation and replacement rules, rows kept exactly as sent, the
// list scopes, and who may read, replace and delete which catalog.

#include "ServerHarness.h"

#include <atomic>
#include <thread>

using namespace srvtest;

namespace {

// Builds a request body with the three fields that creation needs. It leaves out "rows", which
// POST accepts (the answer then holds an empty list) but PUT rejects, so tests that replace a
// catalog must insert "rows" themselves. The default description has 22 characters, well above the
// minimum of ten.
json::Object catalogBody(const QString& name,
                         const QString& description = QStringLiteral("Descripción suficiente")) {
    return json::Object{
        {"name", name}, {"description", description}, {"headers", json::Array{"Título", "Autor"}}};
}

// The id goes into the path without any escaping, so callers pass only ids the server handed out
// or plain words such as "missing".
std::string catalogPath(const QString& id) {
    return "/api/catalog/" + id.toStdString();
}

// Rows the way the application writes them, with key orders a sorting
// writer would change, nested files and numbers that must stay as written.
const QByteArray kRowsText =
    R"([{"_id":"r2","originalId":"o-2","Data":{"Título":"Zeta","Autor":"Álvarez","aaa":"1"},"Files":{"Images":["users/u/catalogs/c/image/1.jpg"],"Documents":[],"MultimediaFiles":["https://www.youtube.com/watch?v=x"],"FileTitles":{"users/u/catalogs/c/image/1.jpg":"Portada"}},"CreatedAt":"2024-01-02T03:04:05.123456Z","UpdatedAt":"2024-01-02T03:04:05.123Z"},)"
    R"({"_id":"r1","Data":{"Título":"Alfa \"con\" comillas\n y salto","Autor":""},"Files":{},"extra":[1,2.5,-3e-7,true,null,{"z":0,"a":1}],"CreatedAt":"2024-01-01T00:00:00.000Z","UpdatedAt":"2024-01-01T00:00:00.000Z"}])";

} // namespace

// Gives each test one administrator and two ordinary users. GoogleTest builds a new fixture object
// for each test, so accounts are registered again every time and tests cannot share them.
class CatalogsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, and control
        // still comes back here. Without this check the accounts would be requested from a server
        // that may not be running.
        if (IsSkipped() || HasFatalFailure()) return;
        admin = createAdmin(QStringLiteral("jefa"));
        a = registerUser(QStringLiteral("ana"));
        b = registerUser(QStringLiteral("bea"));
    }

    // Creates a catalog with the owner's token and returns the "data" object of the answer. It
    // uses EXPECT because ASSERT macros cannot be used in a function that returns a value, so
    // after a failed creation the test goes on and later checks fail as well.
    json::Object create(const Account& owner, const json::Object& body) {
        const HttpResult r = call("POST", "/api/catalog", json::Value(body), owner.access);
        EXPECT_EQ(r.status, 201) << r.body.toStdString();
        return r.object().value(u"data").toObject();
    }

    Account admin, a, b;
};

TEST_F(CatalogsTest, CreationStoresTheCatalogForTheTokensUser) {
    json::Object body = catalogBody("Biblioteca");
    body.insert("userId", "someone-else"); // the owner comes from the token
    const json::Object c = create(a, body);
    // Comparing QStringLists is sensitive to order, so this fixes the order of the members as well
    // as their names. The text cutting in the rows test relies on "miniatura" coming directly
    // after "rows".
    EXPECT_EQ(c.keys(), QStringList({"id", "name", "description", "userId", "headers", "rows", "miniatura",
                                     "createdAt", "updatedAt", "revision"}));
    EXPECT_GT(c.value(u"revision").toInt(), 0);
    EXPECT_FALSE(c.value(u"id").toString().isEmpty());
    EXPECT_EQ(c.value(u"userId").toString(), a.id);
    EXPECT_EQ(c.value(u"name").toString(), QStringLiteral("Biblioteca"));
    EXPECT_EQ(c.value(u"headers"), json::Value(json::Array{"Título", "Autor"}));
    EXPECT_EQ(c.value(u"rows"), json::Value(json::Array{}));
    EXPECT_TRUE(c.value(u"miniatura").isNull());
    EXPECT_TRUE(c.value(u"createdAt").toString().endsWith(QLatin1Char('Z')));

    const HttpResult read = call("GET", catalogPath(c.value(u"id").toString()), {}, a.access);
    ASSERT_EQ(read.status, 200);
    // Compares the whole object, timestamps and revision included, so storing and reading back
    // must not alter anything the creation answer reported.
    EXPECT_EQ(read.object().value(u"data").toObject(), c);
}

TEST_F(CatalogsTest, NameDescriptionHeadersRowsAndThumbnailAreValidated) {
    // PUT needs an existing catalog of this user. Otherwise it could answer 404 and the cases
    // below would not reach the validation being tested.
    const QString id = create(a, catalogBody("Base")).value(u"id").toString();
    struct Case {
        const char* label;
        json::Object body;
        QString message; // empty: any non-empty message
    };
    // Starts from a valid body, "rows" included so that PUT accepts it too, and overwrites a
    // single field. The 400 can then only come from that field.
    auto with = [](const char* key, json::Value v) {
        json::Object o = catalogBody("Nombre");
        o.insert("rows", json::Array{});
        o.insert(QString::fromLatin1(key), std::move(v));
        return o;
    };
    // The helper above can set a member but not remove one, so the case without "headers" is built
    // by hand. A null value would test something different from a missing member.
    json::Object noHeaders = catalogBody("Nombre");
    noHeaders.remove(u"headers");
    noHeaders.insert("rows", json::Array{});
    const std::vector<Case> cases = {
        {"blank name", with("name", "   "), "El nombre del catálogo es obligatorio"},
        {"no name", with("name", nullptr), "El nombre del catálogo es obligatorio"},
        {"short description", with("description", "123456789"),
         "La descripción debe tener al menos 10 caracteres"},
        {"missing description", with("description", nullptr),
         "La descripción debe tener al menos 10 caracteres"},
        {"name not text", with("name", 42), {}},
        {"headers missing", noHeaders, "Las columnas (headers) deben ser una lista de textos"},
        {"headers not a list", with("headers", "a,b"),
         "Las columnas (headers) deben ser una lista de textos"},
        {"header not text", with("headers", json::Array{"a", 1}),
         "Las columnas (headers) deben ser una lista de textos"},
        {"rows not a list", with("rows", json::Object{}), "Las filas (rows) deben ser una lista"},
        {"thumbnail not text", with("miniatura", 5), {}},
    };
    // Each body is sent to both routes, so creation and replacement must apply the same rules and
    // give the same messages.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& [method, path] : {std::pair<std::string, std::string>{"POST", "/api/catalog"},
                                           std::pair<std::string, std::string>{"PUT", catalogPath(id)}}) {
            const HttpResult r = call(method, path, json::Value(c.body), a.access);
            EXPECT_EQ(r.status, 400) << method;
            if (c.message.isEmpty()) {
                EXPECT_FALSE(r.message().isEmpty());
            } else {
                EXPECT_EQ(r.message(), c.message) << method;
            }
        }
    }
    // A replacement must say what the rows are.
    const HttpResult noRows = call("PUT", catalogPath(id), json::Value(catalogBody("Nombre")), a.access);
    EXPECT_EQ(noRows.status, 400);
    // Exactly ten characters is enough (the application pads shorter ones).
    json::Object ten = catalogBody("Diez", "abc ......");
    // "abc ......" is three letters, a space and six dots, ten characters in all. The nine
    // characters of "123456789" in the cases above are refused, so the two together pin the limit
    // from both sides.
    EXPECT_EQ(call("POST", "/api/catalog", json::Value(ten), a.access).status, 201);
}

TEST_F(CatalogsTest, RowsAreStoredAndReturnedExactlyAsSent) {
    const QString id = create(a, catalogBody("Libros")).value(u"id").toString();
    // As sent, spacing included. Each row comes back byte for byte with the
    // server's "revision" as its last member; the array itself is written
    // without spacing between its rows.
    const QByteArray rows = "[ " + kRowsText.mid(1, kRowsText.size() - 2).replace("},{", "},\n  {") + " ]";
    // The body is joined as text instead of built from json::Value, because a JSON writer could
    // change spacing, escapes or number forms before the server saw them. The request therefore
    // has a space after "rows": and a line break between the two rows, neither of which may appear
    // in the answer.
    const QByteArray body =
        R"({"name":"Libros","description":"Descripción suficiente","headers":["Título","Autor"],)"
        R"("rows": )" +
        rows + R"(, "miniatura":"users/u/catalogs/c/image/1.jpg","imagenUrl":"ignored"})";
    const HttpResult put = server().rawBody("PUT", catalogPath(id), body, "application/json", a.access);
    ASSERT_EQ(put.status, 200) << put.body.toStdString();

    // Cut the raw "rows" member out of an answer's text.
    auto rowsText = [](const QByteArray& b) {
        // The 7 is the length of "rows": with its quotes and colon, so the cut starts at the
        // opening bracket. It ends before ,"miniatura", which means the answer must have no space
        // after the colon and the rows themselves must not contain that text.
        const qsizetype start = b.indexOf("\"rows\":") + 7;
        return b.mid(start, b.indexOf(",\"miniatura\"", start) - start);
    };
    EXPECT_EQ(withoutRevisions(rowsText(put.body)), kRowsText);
    const HttpResult got = call("GET", catalogPath(id), {}, a.access);
    // Both sides still carry their revisions here, so a read must return the very revisions that
    // the PUT reported.
    EXPECT_EQ(rowsText(got.body), rowsText(put.body));
    // The explicit json::Array makes a copy that lives for the whole loop. Temporaries inside a
    // chain of calls like this one can be destroyed before the first iteration, which would leave
    // the loop on dead data.
    for (const auto& row : json::Array(got.object().value(u"data").toObject().value(u"rows").toArray())) {
        EXPECT_EQ(row.toObject().keys().last(), QStringLiteral("revision"));
        EXPECT_GT(row.toObject().value(u"revision").toInt(), 0);
    }
    // The request carried both "miniatura" and "imagenUrl", and the first one wins.
    EXPECT_EQ(got.object().value(u"data").toObject().value(u"miniatura").toString(),
              QStringLiteral("users/u/catalogs/c/image/1.jpg"));
    const HttpResult list = call("GET", "/api/catalog", {}, a.access);
    EXPECT_TRUE(list.body.contains(rowsText(put.body)));
    // Element 0 is the right one because the user has a single catalog at this point. A second one
    // is created only further down.
    EXPECT_EQ(list.object().value(u"catalogs").toArray().at(0).toObject().value(u"rows"),
              json::parse(rowsText(put.body)));

    // Through a restart: still byte for byte the same.
    ASSERT_TRUE(server().restart({}));
    EXPECT_EQ(rowsText(call("GET", catalogPath(id), {}, a.access).body), rowsText(put.body));

    // Creation keeps rows as sent too.
    const QByteArray createBody =
        R"({"name":"Otro","description":"Descripción suficiente","headers":[],"rows":)" + kRowsText + "}";
    // This body has an empty "headers" list and no thumbnail. Both are accepted, and the answer
    // still contains "miniatura", which the text cutting needs as its end mark.
    const HttpResult created =
        server().rawBody("POST", "/api/catalog", createBody, "application/json", a.access);
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(withoutRevisions(rowsText(created.body)), kRowsText);

    // Rows sent back as read (with their revisions) are the same rows: a
    // second PUT of the answer's rows changes none of them.
    const QByteArray again =
        R"({"name":"Libros","description":"Descripción suficiente","headers":["Título","Autor"],"rows":)" +
        rowsText(got.body) + "}";
    const HttpResult second = server().rawBody("PUT", catalogPath(id), again, "application/json", a.access);
    ASSERT_EQ(second.status, 200);
    // Revisions are part of this comparison, so a row sent back unchanged must keep its old number
    // instead of getting a new one.
    EXPECT_EQ(rowsText(second.body), rowsText(put.body));
}

TEST_F(CatalogsTest, ReplacementReplacesEverythingAndTheThumbnailFallsBackToImagenUrl) {
    const json::Object created = create(a, catalogBody("Viejo"));
    const QString id = created.value(u"id").toString();
    // Sends a full replacement in which only the extra members vary. All calls go to the same
    // catalog, so each one starts from the thumbnail the previous call left, and the expectations
    // below depend on that order.
    auto put = [&](json::Object extra) {
        json::Object body{{"name", "Nuevo"},
                          {"description", "Otra descripción"},
                          {"headers", json::Array{"X"}},
                          {"rows", json::Array{json::Object{{"_id", "1"}}}}};
        for (const auto& [k, v] : extra)
            body.insert(k, v);
        const HttpResult r = call("PUT", catalogPath(id), json::Value(body), a.access);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.object().value(u"data").toObject();
    };
    json::Object c = put({{"miniatura", "thumb-a"}, {"imagenUrl", "thumb-b"}});
    EXPECT_EQ(c.value(u"name").toString(), QStringLiteral("Nuevo"));
    EXPECT_EQ(c.value(u"description").toString(), QStringLiteral("Otra descripción"));
    EXPECT_EQ(c.value(u"headers"), json::Value(json::Array{"X"}));
    EXPECT_EQ(c.value(u"miniatura").toString(), QStringLiteral("thumb-a"));
    // A replacement keeps the creation time. The update time is compared with "greater or equal"
    // because both stamps may fall on the same instant.
    EXPECT_EQ(c.value(u"createdAt"), created.value(u"createdAt"));
    EXPECT_GE(isoToMicros(c.value(u"updatedAt").toString()),
              isoToMicros(created.value(u"updatedAt").toString()));

    EXPECT_EQ(put({{"imagenUrl", "thumb-b"}}).value(u"miniatura").toString(), QStringLiteral("thumb-b"));
    // The previous call left "thumb-b" stored, so a null result shows that the replacement clears
    // the old value.
    EXPECT_TRUE(put({{"imagenUrl", nullptr}}).value(u"miniatura").isNull());
    EXPECT_EQ(put({{"miniatura", "thumb-c"}}).value(u"miniatura").toString(), QStringLiteral("thumb-c"));
    // An empty text counts as no thumbnail, and the answer holds null, not "". In the next call an
    // empty "miniatura" likewise lets "imagenUrl" take over.
    EXPECT_TRUE(put({{"imagenUrl", ""}}).value(u"miniatura").isNull());
    EXPECT_EQ(put({{"miniatura", ""}, {"imagenUrl", "thumb-d"}}).value(u"miniatura").toString(),
              QStringLiteral("thumb-d"));
    // With neither member sent, the stored "thumb-d" is dropped. Clients that want to keep a
    // thumbnail must send it with every PUT.
    EXPECT_TRUE(put({}).value(u"miniatura").isNull());
    const json::Value rows =
        call("GET", catalogPath(id), {}, a.access).object().value(u"data").toObject().value(u"rows");
    // Seven replacements each sent one row, so a single row here shows that rows are replaced and
    // not appended.
    ASSERT_EQ(rows.toArray().size(), 1u);
    EXPECT_EQ(rows.toArray().at(0).toObject().keys(), QStringList({"_id", "revision"}));
    EXPECT_EQ(rows.toArray().at(0).toObject().value(u"_id").toString(), QStringLiteral("1"));
}

TEST_F(CatalogsTest, ListScopes) {
    create(a, catalogBody("A1"));
    create(a, catalogBody("A2"));
    create(b, catalogBody("B1"));
    create(admin, catalogBody("J1"));

    auto names = [&](const HttpResult& r) {
        QStringList out;
        // The list is held in a named variable so that it outlives the loop that walks over it.
        const json::Value catalogs = r.object().value(u"catalogs");
        for (const auto& c : catalogs.toArray())
            out << c.toObject().value(u"name").toString();
        // Sorting keeps the test independent of the order in which the server lists catalogs.
        out.sort();
        return out;
    };
    EXPECT_EQ(names(call("GET", "/api/catalog", {}, a.access)), QStringList({"A1", "A2"}));
    EXPECT_EQ(names(call("GET", "/api/catalog", {}, b.access)), QStringList({"B1"}));
    // Administrators get their own by default and everything with scope=all.
    EXPECT_EQ(names(call("GET", "/api/catalog", {}, admin.access)), QStringList({"J1"}));
    EXPECT_EQ(names(call("GET", "/api/catalog?scope=all", {}, admin.access)),
              QStringList({"A1", "A2", "B1", "J1"}));

    const HttpResult forbidden = call("GET", "/api/catalog?scope=all", {}, a.access);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_FALSE(forbidden.message().isEmpty());
    // Asked as administrator, so the refusal is about the unknown scope value and not about
    // missing rights.
    EXPECT_EQ(call("GET", "/api/catalog?scope=everything", {}, admin.access).status, 400);
    EXPECT_EQ(call("GET", "/api/catalog", {}, {}).status, 401);
    // A user without catalogs gets an empty list, not null.
    const Account c = registerUser(QStringLiteral("caro"));
    // Compares the raw text, because parsed access could make null and an empty list look alike.
    EXPECT_EQ(call("GET", "/api/catalog", {}, c.access).body, QByteArray(R"({"catalogs":[]})"));
}

TEST_F(CatalogsTest, AuthorisationMatrixOfEveryCatalogRoute) {
    const Account d = registerUser(QStringLiteral("dani"));
    const QString aCatalog = create(a, catalogBody("De Ana")).value(u"id").toString();
    const QString dCatalog = create(d, catalogBody("De Dani")).value(u"id").toString();
    // The account is active after registration, so one toggle deactivates it. Its catalog had to
    // be created before this, since the token is refused with 401 from here on.
    ASSERT_EQ(call("PUT", "/api/user/" + d.id.toStdString() + "/toggle-status", {}, admin.access).status,
              200);

    json::Object replacement = catalogBody("Cambiado");
    replacement.insert("rows", json::Array{});
    // The status columns are named after the caller. "owner" is Ana in every row, which is why she
    // is expected to get 404 on Dani's catalog.
    struct Route {
        std::string method;
        std::string path;
        std::optional<json::Value> body;
        int anonymous, owner, other, deactivated, administrator;
    };
    // Others get 404, not 403: they must not learn the catalog exists.
    const std::vector<Route> routes = {
        {"GET", "/api/catalog", {}, 401, 200, 200, 401, 200},
        {"POST", "/api/catalog", json::Value(catalogBody("Nuevo")), 401, 201, 201, 401, 201},
        {"GET", catalogPath(aCatalog), {}, 401, 200, 404, 401, 200},
        {"PUT", catalogPath(aCatalog), json::Value(replacement), 401, 200, 404, 401, 200},
        {"GET", catalogPath(dCatalog), {}, 401, 404, 404, 401, 200},
        {"DELETE", catalogPath(aCatalog), {}, 401, 200, 404, 401, 404},
        {"GET", catalogPath(QStringLiteral("missing")), {}, 401, 404, 404, 401, 404},
    };
    for (const Route& r : routes) {
        // The owner goes last on deletion so the others see it first.
        const std::vector<std::pair<const char*, std::pair<QString, int>>> actors = {
            {"anonymous", {QString(), r.anonymous}},
            {"other user", {b.access, r.other}},
            {"deactivated", {d.access, r.deactivated}},
            {"owner", {a.access, r.owner}},
            {"administrator", {admin.access, r.administrator}},
        };
        // On the DELETE row the administrator comes after Ana, whose request has already removed
        // the catalog. The 404 expected there means it is gone, not that administrators lack the
        // right.
        for (const auto& [who, tokenAndStatus] : actors) {
            SCOPED_TRACE(r.method + " " + r.path + " as " + who);
            const HttpResult res = call(r.method, r.path, r.body, tokenAndStatus.first);
            EXPECT_EQ(res.status, tokenAndStatus.second) << res.body.toStdString();
            if (res.status == 404) {
                // The text is the same for a foreign, a deleted and a never existing catalog, so
                // the message does not give away what the status hides.
                EXPECT_EQ(res.message(), QStringLiteral("Catálogo no encontrado"));
            }
        }
    }
    // The administrator can delete another user's catalog.
    EXPECT_EQ(call("DELETE", catalogPath(dCatalog), {}, admin.access).status, 200);
    EXPECT_EQ(call("GET", catalogPath(dCatalog), {}, admin.access).status, 404);
}

TEST_F(CatalogsTest, ConcurrentWritesAllSucceed) {
    // Many workers writing at once must wait for each other, never fail.
    std::atomic<int> created{0}, failed{0};
    std::vector<std::thread> threads;
    // Eight threads with 15 requests each make 120 creations. Odd threads write as Ana and even
    // ones as Bea, 60 each, so writes collide both within one user and between users. The thread
    // number is captured by value because the loop variable changes while the threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const Account& owner = (t % 2) ? a : b;
                const HttpResult r = server().call(
                    "POST", "/api/catalog", json::Value(catalogBody(QStringLiteral("c-%1-%2").arg(t).arg(i))),
                    owner.access);
                (r.status == 201 ? created : failed)++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(created.load(), 120);
    // Counts what was really stored, so a 201 for a catalog that got lost would show up here. The
    // fixture creates no catalogs, so the total is exactly 120.
    EXPECT_EQ(
        call("GET", "/api/catalog?scope=all", {}, admin.access).object().value(u"catalogs").toArray().size(),
        120u);
}

TEST_F(CatalogsTest, TheListReflectsEveryChangeAtOnce) {
    // Fetches the list anew on each call, so every expectation below checks what the server
    // answers right after the preceding change.
    auto names = [&](const Account& who) {
        QStringList out;
        const json::Value catalogs = call("GET", "/api/catalog", {}, who.access).object().value(u"catalogs");
        for (const auto& c : catalogs.toArray())
            out << c.toObject().value(u"name").toString();
        out.sort();
        return out;
    };
    // Listing before the first creation matters: an empty answer remembered by the server would
    // make the next check fail.
    EXPECT_EQ(names(a), QStringList());
    const QString id = create(a, catalogBody("Uno")).value(u"id").toString();
    EXPECT_EQ(names(a), QStringList({"Uno"}));
    EXPECT_EQ(names(a), QStringList({"Uno"})); // asked twice: same answer
    create(a, catalogBody("Dos"));
    EXPECT_EQ(names(a), QStringList({"Dos", "Uno"}));

    json::Object renamed = catalogBody("Uno bis");
    renamed.insert("rows", json::Array{});
    ASSERT_EQ(call("PUT", catalogPath(id), json::Value(renamed), a.access).status, 200);
    EXPECT_EQ(names(a), QStringList({"Dos", "Uno bis"}));

    // Changes by an administrator show in the owner's list too.
    renamed.insert("name", "Uno por la jefa");
    ASSERT_EQ(call("PUT", catalogPath(id), json::Value(renamed), admin.access).status, 200);
    EXPECT_EQ(names(a), QStringList({"Dos", "Uno por la jefa"}));
    ASSERT_EQ(call("DELETE", catalogPath(id), {}, admin.access).status, 200);
    EXPECT_EQ(names(a), QStringList({"Dos"}));
    // Bea's list stays empty, so none of the changes to Ana's catalogs reach another user.
    EXPECT_EQ(names(b), QStringList());
}

TEST_F(CatalogsTest, ListsStayCorrectUnderConcurrentWritesAndReads) {
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    // Readers keep listing while a writer adds catalogs; every list must be
    // well-formed, and the final list must hold every catalog.
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // The flag is atomic, so each reader sees the writer's change and stops. Bad answers
            // are only counted here and judged after all threads have finished.
            while (!done) {
                const HttpResult res = server().call("GET", "/api/catalog", {}, a.access);
                if (res.status != 200 || !res.object().value(u"catalogs").isArray()) ++badReads;
            }
        });
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(
            call("POST", "/api/catalog", json::Value(catalogBody(QStringLiteral("c%1").arg(i))), a.access)
                .status,
            201);
    // Must be set before the joins, because the readers loop until they see it and the joins would
    // otherwise wait forever.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(call("GET", "/api/catalog", {}, a.access).object().value(u"catalogs").toArray().size(), 25u);
}
