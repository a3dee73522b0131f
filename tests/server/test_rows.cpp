// Rows as records: revisions and entity tags on the catalog routes, the
// whole-catalog replacement applied as row changes, the move of documents
// written before rows were records, and row operations with their merge.

#include "ServerHarness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <unistd.h>

using namespace srvtest;

namespace {

// The id goes into the path without URL escaping, so callers must pass ids made of characters that
// are valid there.
std::string catalogPath(const QString& id) {
    return "/api/catalog/" + id.toStdString();
}
std::string rowsPath(const QString& id) {
    return "/api/catalog/" + id.toStdString() + "/rows";
}

// Leaves "Files" out when there are none, instead of sending an empty object. Comparisons of exact
// members rely on that difference.
json::Object row(const QString& id, const json::Object& data, const json::Object& files = {}) {
    json::Object r{{"_id", id}, {"Data", data}};
    if (!files.isEmpty()) r.insert("Files", files);
    return r;
}

// baseRevision names the revision an edit started from, and the server's merge depends on it. It
// is sent only when given; tests that insert new rows leave it out.
json::Object upsert(const QString& opId, const json::Object& r, std::optional<qint64> base = {}) {
    json::Object op{{"opId", opId}, {"op", "upsert"}, {"row", r}};
    if (base) op.insert("baseRevision", *base);
    return op;
}

json::Object obj(const char* text) {
    return json::parse(QByteArray(text)).toObject();
}

json::Object ops(json::Array list) {
    return json::Object{{"ops", std::move(list)}};
}

// The "rows" of a catalog by id, each row's object.
std::map<QString, json::Object> rowsById(const json::Object& catalog) {
    // The map sorts by id and keeps the last of repeated ids, so it loses the catalog's order.
    // Tests about order walk the array themselves.
    std::map<QString, json::Object> out;
    // The loop runs over its own copy of the array, so it does not depend on how long the
    // intermediate values live.
    for (const auto& r : json::Array(catalog.value(u"rows").toArray()))
        out[r.toObject().value(u"_id").toString()] = r.toObject();
    return out;
}

} // namespace

class RowsTest : public ServerTest {
protected:
    // The base class has to prepare the server before accounts can be created. GoogleTest does not
    // leave this function when the base skips or fails fatally, so without the check the
    // registrations would run against a server that may not be there.
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        admin = createAdmin(QStringLiteral("jefa"));
        a = registerUser(QStringLiteral("ana"));
        b = registerUser(QStringLiteral("bea"));
    }

    // Returns the new catalog's id. A failed creation is recorded with EXPECT, because ASSERT
    // cannot be used in a function that returns a value, so the test goes on and later calls with
    // that id fail too.
    QString createCatalog(const Account& owner, const json::Array& rows = {},
                          const json::Array& headers = json::Array{"Título", "Autor"}) {
        const json::Object body{{"name", "Libros"},
                                {"description", "Descripción suficiente"},
                                {"headers", headers},
                                {"rows", rows}};
        const HttpResult r = call("POST", "/api/catalog", json::Value(body), owner.access);
        EXPECT_EQ(r.status, 201) << r.body.toStdString();
        return r.object().value(u"data").toObject().value(u"id").toString();
    }

    // Reads the stored state through the public route. Tests take base revisions from here before
    // an edit and check the outcome here afterwards.
    json::Object read(const QString& id, const Account& who) {
        const HttpResult r = call("GET", catalogPath(id), {}, who.access);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.object().value(u"data").toObject();
    }

    // Posts a batch; returns the answer object.
    json::Object post(const QString& id, const json::Array& list, const Account& who, int status = 200) {
        // The HTTP status covers the batch as a whole. A batch with a conflicting or unknown row
        // still answers 200, and the outcome of each operation is in "results"; 400 means the
        // batch was refused entirely.
        const HttpResult r = call("POST", rowsPath(id), json::Value(ops(list)), who.access);
        EXPECT_EQ(r.status, status) << r.body.toStdString();
        return r.object();
    }

    // Results come in the order of the operations sent, so index i belongs to the i-th operation
    // of the batch.
    json::Object result(const json::Object& answer, int i = 0) {
        return answer.value(u"results").toArray().at(size_t(i)).toObject();
    }

    // Filled again for each test. Most tests use a as the owner, b as a user without access to a's
    // catalogs, and admin for the routes that reach other people's catalogs.
    Account admin, a, b;
};

TEST_F(RowsTest, DetailCarriesRevisionAndETagAndStalePutsAreRefused) {
    const QString id = createCatalog(a, json::Array{row("1", {{"Título", "Uno"}})});
    const HttpResult first = call("GET", catalogPath(id), {}, a.access);
    ASSERT_EQ(first.status, 200);
    const qint64 revision = first.object().value(u"data").toObject().value(u"revision").toInt();
    // The tag is the catalog's revision in double quotes: revision 12 gives "12", quotes included.
    // A client can therefore send back either the header or a tag built from the body.
    EXPECT_EQ(first.header("ETag"), "\"" + std::to_string(revision) + "\"");

    // Drops the "Autor" column as well as changing the row, so the PUT alters headers and rows
    // together.
    json::Object replacement{{"name", "Libros"},
                             {"description", "Descripción suficiente"},
                             {"headers", json::Array{"Título"}},
                             {"rows", json::Array{row("1", {{"Título", "Uno bis"}})}}};
    // The tag read: accepted; the catalog moves on to a new revision.
    HttpResult put = server().call("PUT", catalogPath(id), json::Value(replacement), a.access,
                                   {{"If-Match", first.header("ETag")}});
    ASSERT_EQ(put.status, 200) << put.body.toStdString();
    const qint64 next = put.object().value(u"data").toObject().value(u"revision").toInt();
    // Only growth is required, not an increase of exactly one, so a single PUT may use up several
    // revision numbers.
    EXPECT_GT(next, revision);
    EXPECT_EQ(put.header("ETag"), "\"" + std::to_string(next) + "\"");

    // The old tag again: 412 with the catalog as stored now, nothing written.
    replacement.insert("rows", json::Array{row("1", {{"Título", "Pisado"}})});
    // Sends a text that appears nowhere else, so an overwrite by the stale request would be
    // visible in the reads below.
    put = server().call("PUT", catalogPath(id), json::Value(replacement), a.access,
                        {{"If-Match", first.header("ETag")}});
    EXPECT_EQ(put.status, 412);
    EXPECT_FALSE(put.message().isEmpty());
    const json::Object current = put.object().value(u"data").toObject();
    // The refusal carries the second revision, not the one the client held, so the client gets a
    // current base along with the error.
    EXPECT_EQ(current.value(u"revision").toInt(), next);
    EXPECT_EQ(rowsById(current)["1"].value(u"Data").toObject().value(u"Título").toString(), "Uno bis");
    // The answer alone could be right while the database had been overwritten, so the stored
    // catalog is read separately.
    EXPECT_EQ(rowsById(read(id, a))["1"].value(u"Data").toObject().value(u"Título").toString(), "Uno bis");
    // Without If-Match (or with "*"), a PUT replaces as it always did.
    put = server().call("PUT", catalogPath(id), json::Value(replacement), a.access, {{"If-Match", "*"}});
    EXPECT_EQ(put.status, 200);
    put = call("PUT", catalogPath(id), json::Value(replacement), a.access);
    EXPECT_EQ(put.status, 200);
    // The body refused under the stale tag is now stored, which shows that the tag was the reason
    // for the refusal and not the content.
    EXPECT_EQ(rowsById(read(id, a))["1"].value(u"Data").toObject().value(u"Título").toString(), "Pisado");
}

TEST_F(RowsTest, AWholeCatalogPutChangesOnlyTheRowsThatDiffer) {
    json::Array rows;
    for (int i = 1; i <= 6; ++i)
        rows.push_back(row(QString::number(i), {{"Título", QStringLiteral("Fila %1").arg(i)}}));
    const QString id = createCatalog(a, rows);
    // Revisions before the PUT, the baseline for telling rewritten rows from untouched ones.
    const auto before = rowsById(read(id, a));

    // Row 3 edited, row 5 removed, a new row 9 between 1 and 2, row 6 moved first.
    json::Array next;
    // Indexes are one below the ids: rows[5] is row 6. Row 5 is rows[4], which is not added to the
    // new list, and its absence is what deletes it.
    next.push_back(rows[5]);
    next.push_back(rows[0]);
    next.push_back(row("9", {{"Título", "Nueva"}}));
    next.push_back(rows[1]);
    next.push_back(row("3", {{"Título", "Fila 3 cambiada"}}));
    next.push_back(rows[3]);
    const json::Object body{{"name", "Libros"},
                            {"description", "Descripción suficiente"},
                            {"headers", json::Array{"Título", "Autor"}},
                            {"rows", next}};
    ASSERT_EQ(call("PUT", catalogPath(id), json::Value(body), a.access).status, 200);
    const json::Object after = read(id, a);
    QStringList order;
    for (const auto& r : json::Array(after.value(u"rows").toArray()))
        order << r.toObject().value(u"_id").toString();
    EXPECT_EQ(order, QStringList({"6", "1", "9", "2", "3", "4"}));
    auto rev = [](const json::Object& r) { return r.value(u"revision").toInt(); };
    const auto now = rowsById(after);
    // These rows shift in the list, row 1 from first to second and row 4 from fourth to sixth, but
    // keep their revisions. Being pushed along by neighbours must not count as a change, or
    // clients following revisions would fetch rows that are the same.
    for (const char* same : {"1", "2", "4"})
        EXPECT_EQ(rev(now.at(same)), rev(before.at(same))) << same;
    // Row 6 has the same data as before. Its explicit move is enough to give it a new revision.
    for (const char* changed : {"3", "6"})
        EXPECT_GT(rev(now.at(changed)), rev(before.at(changed))) << changed;
    // The catalog's own revision is among the values compared, so the equality holds exactly when
    // none of the three changed rows has a revision above the catalog's.
    EXPECT_EQ(
        after.value(u"revision").toInt(),
        std::max({rev(now.at("3")), rev(now.at("6")), rev(now.at("9")), after.value(u"revision").toInt()}));
}

TEST_F(RowsTest, RowsWithoutUsableIdsAndRepeatedIdsAreKeptAsSent) {
    // Covers a repeated id, a missing id, entries that are not objects, an id that is an object,
    // and an empty row. It is kept as text because the check below compares bytes.
    const QByteArray rows =
        R"([{"_id":"x","A":1},{"_id":"x","A":2},{"A":3},7,"texto",{"_id":{"$oid":"abc"}},{}])";
    // Sends the bytes as written. Passing them through the JSON classes first would test those
    // classes' output instead of the client's text.
    const HttpResult created = server().rawBody(
        "POST", "/api/catalog",
        R"({"name":"Raras","description":"Filas raras aquí","headers":["A"],"rows":)" + rows + "}",
        "application/json", a.access);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString id = created.object().value(u"data").toObject().value(u"id").toString();
    const HttpResult back = call("GET", catalogPath(id), {}, a.access);
    // The revisions the server adds are taken out first; what remains must contain the rows in the
    // same order and spelling, repeats included.
    EXPECT_TRUE(withoutRevisions(back.body).contains("\"rows\":" + rows)) << back.body.toStdString();
    // The same document again: the same rows, nothing lost or doubled.
    const HttpResult put = server().rawBody(
        "PUT", catalogPath(id),
        R"({"name":"Raras","description":"Filas raras aquí","headers":["A"],"rows":)" + rows + "}",
        "application/json", a.access);
    ASSERT_EQ(put.status, 200);
    // Two rows share the id "x" and others have none, so the replacement cannot pair old and new
    // rows by id alone. It still has to end with the same seven entries.
    EXPECT_TRUE(withoutRevisions(put.body).contains("\"rows\":" + rows)) << put.body.toStdString();
}

// Documents written before rows were records: the database of the previous
// layout (its migrations only), filled the way that release stored catalogs,
// then opened by this server. Every catalog reads back with the same text.
TEST_F(RowsTest, CatalogsOfThePreviousLayoutReadBackByteForByte) {
    const QString dir = QStringLiteral(ORQUEL_MIGRATIONS_DIR) +
                        (wantsPostgres() ? QStringLiteral("/postgres/") : QStringLiteral("/sqlite/"));
    // A fresh server's database, emptied and rebuilt at version 2.
    const QString url = server().databaseUrl();
    // The server must exit before its database is emptied. On POSIX systems a running process
    // would keep writing to the deleted SQLite file, and on PostgreSQL its open connections could
    // hold locks against dropping the schema.
    ASSERT_EQ(server().stop(), 0);
    QSqlDatabase db;
    const QString name = QStringLiteral("old-layout");
    if (wantsPostgres()) {
        const QUrl u(url);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // The connection is assembled from the server's URL. Its path starts with a slash, so
        // mid(1) leaves the database name: "/prueba" gives "prueba". A URL without a port uses
        // 5432.
        db.setHostName(u.host());
        db.setPort(u.port(5432));
        db.setUserName(u.userName());
        db.setDatabaseName(u.path().mid(1));
    } else {
        // The write-ahead log and shared-memory files belong to the database beside them and must
        // go with it; a log left behind would not match the new file of the same name.
        QFile::remove(server().dataDir() + QStringLiteral("/orquel.db"));
        QFile::remove(server().dataDir() + QStringLiteral("/orquel.db-wal"));
        QFile::remove(server().dataDir() + QStringLiteral("/orquel.db-shm"));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(server().dataDir() + QStringLiteral("/orquel.db"));
    }
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    // The query object lives only for one statement, so none is still attached to the connection
    // when it is removed below. Failures print just the start of the SQL, since statements can be
    // long.
    auto exec = [&](const QString& sql) {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << "\n" << sql.left(200).toStdString();
    };
    if (wantsPostgres()) exec(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
    // The version table is created by hand because the migrations below are executed here, not by
    // the server.
    exec(QStringLiteral(
        "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)"));
    // Just these two scripts run, which gives version 2. Later migrations are left for the server
    // to apply when it restarts.
    for (const char* file : {"0001_initial.sql", "0002_rate_limits.sql"}) {
        QFile f(dir + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // Comment lines go before the split, since a semicolon inside one would cut a statement in
        // two. The split knows no SQL quoting, so the scripts must not contain semicolons inside
        // literals or bodies.
        lines.removeIf([](const QString& l) { return l.trimmed().startsWith(QLatin1String("--")); });
        for (const QString& statement : lines.join(QLatin1Char('\n')).split(QLatin1Char(';')))
            if (!statement.trimmed().isEmpty()) exec(statement);
    }
    // Records both scripts as applied, so the restarted server continues after them instead of
    // creating the same tables again.
    exec(QStringLiteral("INSERT INTO schema_migrations VALUES (1, 0), (2, 0)"));
    // An owner for the catalogs. Nobody signs in as this user; the catalogs are read later by an
    // administrator.
    exec(QStringLiteral(
        "INSERT INTO users (id, email, email_lower, username, username_lower, name, password_hash, "
        "role, is_active, created_at) VALUES ('u1', 'o@x.es', 'o@x.es', 'old', 'old', 'Old', 'x', "
        "'User', 1, 0)"));
    // The documents as that release kept them: rows_json exactly as received.
    const std::vector<QByteArray> documents = {
        "[]",
        R"([{"_id":"r2","originalId":"o-2","Data":{"Título":"Zeta","aaa":"1"},"Files":{"Images":["k/1.jpg"],"FileTitles":{"k/1.jpg":"Portada"}},"CreatedAt":"2024-01-02T03:04:05.123456Z","UpdatedAt":"2024-01-02T03:04:05.123Z"},{"_id":"r1","Data":{"Título":"Alfa \"con\" comillas\n y salto","Autor":"\u00e1"},"Files":{},"extra":[1,2.5,-3e-7,true,null,{"z":0,"a":1}]}])",
        R"([{"_id":"d","A":1},{"_id":"d","A":2},{"A":3},7,{ "_id" : "sp" , "Data" : { "b" : "2" , "a" : "1" } }])",
    };
    // A larger one, to move in more than one batch.
    QByteArray large = "[";
    // The comma goes before each row except the first, and both %1 markers take the same number,
    // giving {"_id":"0","Data":{"N":"0"}},{"_id":"1", and so on.
    for (int i = 0; i < 25000; ++i)
        large += (i ? "," : "") + QStringLiteral(R"({"_id":"%1","Data":{"N":"%1"}})").arg(i).toUtf8();
    large += "]";
    std::vector<QByteArray> all = documents;
    all.push_back(large);
    for (size_t i = 0; i < all.size(); ++i) {
        QSqlQuery q(db);
        // The documents are bound as values, so their quotes, backslashes and line breaks reach
        // the column without SQL escaping. The catalogs get the ids c0 to c3.
        q.prepare(
            QStringLiteral("INSERT INTO catalogs (id, user_id, name, description, headers_json, rows_json, "
                           "miniatura, created_at, updated_at) VALUES (?, 'u1', ?, 'Descripción larga', "
                           "'[\"Título\"]', ?, NULL, ?, ?)"));
        q.addBindValue(QStringLiteral("c%1").arg(i));
        q.addBindValue(QStringLiteral("Catálogo %1").arg(i));
        // The two drivers need different types for the same content: PostgreSQL takes text, while
        // SQLite gets a byte array, which Qt binds as a blob holding the exact UTF-8 bytes.
        if (wantsPostgres())
            q.addBindValue(QString::fromUtf8(all[i]));
        else
            q.addBindValue(all[i]);
        // Times are microseconds since 1970. The base is 2023-11-14T22:13:20Z and each catalog
        // adds 1000, one millisecond, so c2 must later read as 20.002Z.
        q.addBindValue(qint64(1700000000000000) + qint64(i) * 1000);
        q.addBindValue(qint64(1700000000000000) + qint64(i) * 1000);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    // The order matters to Qt: close the connection, drop the last handle to it, then remove it by
    // name. Removing it while db still refers to it would warn that the connection is in use. All
    // of this comes before the server opens the same database.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);

    ASSERT_TRUE(server().restart({})) << server().log().toStdString();
    // Four catalogs: the three short documents and the large one. The log line shows that the move
    // ran at start and finished, before any catalog is read.
    EXPECT_TRUE(server().log().contains("moved rows: 4/4 catalog(s)")) << server().log().toStdString();
    // The accounts made in SetUp disappeared with the emptied database, so their tokens are
    // useless here. A new administrator is needed to read catalogs owned by u1.
    const Account admin2 = createAdmin(QStringLiteral("jefa2"));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const HttpResult r = call("GET", catalogPath(QStringLiteral("c%1").arg(i)), {}, admin2.access);
        ASSERT_EQ(r.status, 200);
        // The previous release's answer: the same members, rows as stored.
        const QByteArray expected =
            QStringLiteral(
                R"({"data":{"id":"c%1","name":"Catálogo %1","description":"Descripción larga","userId":"u1","headers":["Título"],"rows":)")
                .arg(i)
                .toUtf8() +
            all[i] +
            QStringLiteral(
                R"(,"miniatura":null,"createdAt":"2023-11-14T22:13:20.%1Z","updatedAt":"2023-11-14T22:13:20.%1Z"}})")
                .arg(i, 3, 10, QLatin1Char('0'))
                .toUtf8();
        // The whole body is compared as bytes, so a changed space, escape or member order inside a
        // row fails. The expected text joins the stored document between two formatted parts,
        // which keeps arg() from touching its content. The milliseconds are padded to three
        // digits, so 2 becomes 002.
        EXPECT_EQ(withoutRevisions(r.body), expected) << r.body.left(600).toStdString();
    }
}

// ---- row operations

TEST_F(RowsTest, RowOperationsApplyInOrderAndAnswerEachOnItsOwn) {
    const QString id =
        createCatalog(a, json::Array{row("1", {{"Título", "Uno"}}), row("2", {{"Título", "Dos"}})});
    const auto revs = rowsById(read(id, a));
    // "after" and "at" are added to the operation beside the row, because the position is not part
    // of the row's own data.
    json::Object after1 = upsert("op-1", row("5", {{"Título", "Cinco"}}));
    after1.insert("after", "1");
    json::Object first = upsert("op-2", row("0", {{"Título", "Cero"}}));
    first.insert("at", "start");
    // Traced from 1,2: inserting 5 after 1 gives 1,5,2; inserting 0 at the start gives 0,1,5,2;
    // moving 2 before 0 gives 2,0,1,5; deleting 1 leaves 2,0,5. The move refers to row 0, created
    // one operation earlier, so the batch works only in the order sent.
    const json::Object answer = post(
        id,
        json::Array{after1, first,
                    json::Object{{"opId", "op-3"}, {"op", "move"}, {"rowId", "2"}, {"before", "0"}},
                    json::Object{{"opId", "op-4"},
                                 {"op", "delete"},
                                 {"rowId", "1"},
                                 {"baseRevision", revs.at("1").value(u"revision")}},
                    json::Object{{"opId", "op-5"}, {"op", "delete"}, {"rowId", "nada"}, {"baseRevision", 1}}},
        a);
    QStringList statuses;
    for (const auto& r : json::Array(answer.value(u"results").toArray()))
        statuses << r.toObject().value(u"status").toString();
    // The last operation names a row that does not exist. It gets its own answer and does not undo
    // the four before it.
    EXPECT_EQ(statuses, QStringList({"applied", "applied", "applied", "applied", "notFound"}));
    EXPECT_EQ(
        result(answer, 0).value(u"row").toObject().value(u"Data").toObject().value(u"Título").toString(),
        "Cinco");
    const json::Object stored = read(id, a);
    QStringList order;
    for (const auto& r : json::Array(stored.value(u"rows").toArray()))
        order << r.toObject().value(u"_id").toString();
    EXPECT_EQ(order, QStringList({"2", "0", "5"}));
    // The batch reports the revision the catalog ends with, so a client can continue from it
    // without reading the catalog again.
    EXPECT_EQ(stored.value(u"revision").toInt(), answer.value(u"revision").toInt());
    // Each result carries the revision of its own row, which is the base for the next edit of that
    // row.
    EXPECT_EQ(result(answer, 0).value(u"revision").toInt(), rowsById(stored)["5"].value(u"revision").toInt());
}

TEST_F(RowsTest, ManyRowsInsertedAtOnePlaceKeepTheirOrder) {
    const QString id = createCatalog(a, json::Array{row("a", {}), row("z", {})});
    // Each new row right after "a": positions run out between neighbours
    // and the rows after are spread out again.
    json::Array list;
    // All sixty go in one batch with the same anchor, so each insert has to fit between "a" and
    // the row inserted just before it.
    for (int i = 0; i < 60; ++i) {
        json::Object op = upsert(QStringLiteral("ins-%1").arg(i), row(QStringLiteral("n%1").arg(i), {}));
        op.insert("after", "a");
        list.push_back(op);
    }
    post(id, list, a);
    QStringList order;
    for (const auto& r : json::Array(read(id, a).value(u"rows").toArray()))
        order << r.toObject().value(u"_id").toString();
    QStringList expected = {"a"};
    // The last one inserted sits next to "a", so the new rows read backwards: a, n59, n58, down to
    // n0, then z. Spreading the positions out must not disturb that order.
    for (int i = 59; i >= 0; --i)
        expected << QStringLiteral("n%1").arg(i);
    expected << "z";
    EXPECT_EQ(order, expected);
}

// The merge, as one table: a row at base; "theirs" is stored by another
// client from the same base; then "yours" arrives based on the base.
TEST_F(RowsTest, ThreeWayMergeTable) {
    // One line of the table. The first three objects are whole versions of the row, without an id.
    // "stored" is the full expected result, so a field lost in the merge fails the case just like
    // a wrong value.
    struct Case {
        const char* label;
        json::Object base, theirs, yours;
        json::Object stored;   // the row afterwards, without _id and revision
        const char* status;    // of yours
        QStringList conflicts; // fields reported
    };
    // Builds the "Files" object with both members present, even when there are no titles, so every
    // version in a case has the same shape.
    auto files = [](json::Array images, json::Object titles = {}) {
        return json::Object{{"Images", images}, {"FileTitles", titles}};
    };
    // Fields are merged one by one. In the file case the base is {a, b}; theirs adds c, yours
    // removes a and adds d, giving {b, c, d}. A conflict keeps the stored value of that field
    // only: with A at 2 against 3, A stays 2 while B still becomes 4. In the last case yours has
    // no A, which counts as removing it and collides with their new value; B is added, and
    // UpdatedAt simply takes the incoming one.
    const std::vector<Case> cases = {
        {"different fields merge",
         {{"Data", json::Object{{"A", "1"}, {"B", "1"}}}},
         {{"Data", json::Object{{"A", "2"}, {"B", "1"}}}},
         {{"Data", json::Object{{"A", "1"}, {"B", "3"}}}},
         {{"Data", json::Object{{"A", "2"}, {"B", "3"}}}},
         "merged",
         {}},
        {"same change on both sides",
         {{"Data", json::Object{{"A", "1"}}}},
         {{"Data", json::Object{{"A", "2"}}}},
         {{"Data", json::Object{{"A", "2"}}}},
         {{"Data", json::Object{{"A", "2"}}}},
         "merged",
         {}},
        {"both changed one field: stored value stays",
         {{"Data", json::Object{{"A", "1"}, {"B", "1"}}}},
         {{"Data", json::Object{{"A", "2"}, {"B", "1"}}}},
         {{"Data", json::Object{{"A", "3"}, {"B", "4"}}}},
         {{"Data", json::Object{{"A", "2"}, {"B", "4"}}}},
         "conflict",
         {"Data.A"}},
        {"a column value added on one side",
         {{"Data", json::Object{{"A", "1"}}}},
         {{"Data", json::Object{{"A", "1"}, {"C", "x"}}}},
         {{"Data", json::Object{{"A", "5"}}}},
         {{"Data", json::Object{{"A", "5"}, {"C", "x"}}}},
         "merged",
         {}},
        {"file lists merge as sets",
         {{"Files", files({"a.jpg", "b.jpg"})}},
         {{"Files", files({"a.jpg", "b.jpg", "c.jpg"})}},
         {{"Files", files({"b.jpg", "d.jpg"})}},
         {{"Files", files({"b.jpg", "c.jpg", "d.jpg"})}},
         "merged",
         {}},
        {"titles merge per file",
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Uno"}})}},
         {{"Files", files({"a.jpg", "b.jpg"}, {{"a.jpg", "Uno"}, {"b.jpg", "Dos"}})}},
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Primero"}})}},
         {{"Files", files({"a.jpg", "b.jpg"}, {{"a.jpg", "Primero"}, {"b.jpg", "Dos"}})}},
         "merged",
         {}},
        {"titles changed on both sides",
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Uno"}})}},
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Dos"}})}},
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Tres"}})}},
         {{"Files", files({"a.jpg"}, {{"a.jpg", "Dos"}})}},
         "conflict",
         {"Files.FileTitles.a.jpg"}},
        {"UpdatedAt never conflicts",
         {{"Data", json::Object{{"A", "1"}}}, {"UpdatedAt", "2024-01-01"}},
         {{"Data", json::Object{{"A", "2"}}}, {"UpdatedAt", "2024-01-02"}},
         {{"Data", json::Object{{"B", "9"}}}, {"UpdatedAt", "2024-01-03"}},
         {{"Data", json::Object{{"A", "2"}, {"B", "9"}}}, {"UpdatedAt", "2024-01-03"}},
         "conflict",
         {"Data.A"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString rowId = QStringLiteral("m%1").arg(n++);
        // Puts the id first and then the members in the table's order, because the final
        // comparison is sensitive to order.
        auto withId = [&](json::Object o) {
            json::Object r{{"_id", rowId}};
            for (const auto& [k, v] : o)
                r.append(k, v);
            return r;
        };
        // A new catalog for each case, so no case depends on what an earlier one stored.
        const QString id = createCatalog(a, json::Array{withId(c.base)});
        const qint64 base = rowsById(read(id, a))[rowId].value(u"revision").toInt();
        // Theirs arrives first and finds the row still at its base, so it is applied without a
        // merge. The "t-" and "y-" prefixes keep the two operation ids apart; a shared id would be
        // answered as a replay.
        ASSERT_EQ(result(post(id, {upsert("t-" + rowId, withId(c.theirs), base)}, b.access.isEmpty() ? a : a))
                      .value(u"status")
                      .toString(),
                  "applied");
        // Sends the same base as the edit before, although the row has moved on since. That stale
        // base is what makes the server compare three versions.
        const json::Object answer = result(post(id, {upsert("y-" + rowId, withId(c.yours), base)}, a));
        EXPECT_EQ(answer.value(u"status").toString(), QString::fromLatin1(c.status));
        QStringList fields;
        for (const auto& f : json::Array(answer.value(u"conflicts").toArray()))
            fields << f.toObject().value(u"field").toString();
        EXPECT_EQ(fields, c.conflicts);
        json::Object stored = rowsById(read(id, a))[rowId];
        // The table lists neither id nor revision, and the revision is not known in advance, so
        // both are removed before comparing.
        stored.remove(u"_id");
        stored.remove(u"revision");
        // Compared as text, so the order of members counts as well as their values.
        EXPECT_EQ(json::serialize(json::Value(stored)), json::serialize(json::Value(c.stored)));
        json::Object answered = answer.value(u"row").toObject();
        answered.remove(u"_id");
        answered.remove(u"revision");
        // The answer must hold the merged row exactly as stored, so the client can put it in place
        // of its own copy without another read.
        EXPECT_EQ(answered, stored);
    }
}

TEST_F(RowsTest, AConflictCarriesBaseYoursAndTheirs) {
    const QString id = createCatalog(a, json::Array{row("1", {{"A", "base"}})});
    const qint64 base = rowsById(read(id, a))["1"].value(u"revision").toInt();
    // The first edit finds its base unchanged and is stored. The second starts from the same
    // revision and sets the same field, so it becomes "yours" and the stored value "theirs".
    post(id, {upsert("x1", row("1", {{"A", "de ellos"}}), base)}, a);
    const json::Object answer = result(post(id, {upsert("x2", row("1", {{"A", "mío"}}), base)}, a));
    // The conflict names the field by its path and gives all three values, enough for a client to
    // show the choice without keeping the base itself.
    EXPECT_EQ(answer.value(u"conflicts"),
              json::Value(json::Array{json::Object{
                  {"field", "Data.A"}, {"base", "base"}, {"yours", "mío"}, {"theirs", "de ellos"}}}));
}

TEST_F(RowsTest, AReplayedOpIsAnsweredAsTheFirstTimeAndAppliedOnce) {
    const QString id = createCatalog(a);
    // The same batch is posted twice below. Its opId is what lets the server recognise the second
    // request as a repetition.
    json::Array batch{upsert("nueva-1", row("n1", {{"Título", "Nueva"}}))};
    const HttpResult first = call("POST", rowsPath(id), json::Value(ops(batch)), a.access);
    ASSERT_EQ(first.status, 200);
    // The answer was lost; meanwhile another change happened; the client replays.
    post(id, {upsert("otra", row("n2", {{"Título", "Otra"}}))}, a);
    const HttpResult replay = call("POST", rowsPath(id), json::Value(ops(batch)), a.access);
    ASSERT_EQ(replay.status, 200);
    // Only the results are compared, because the rest of the answer may reflect the change made in
    // between. The row's revision in them must still be the one given the first time.
    EXPECT_EQ(replay.object().value(u"results"), first.object().value(u"results"));
    const json::Object stored = read(id, a);
    EXPECT_EQ(stored.value(u"rows").toArray().size(), 2u);
    // The same op id twice in one batch: applied once as well.
    const json::Object twice = post(id, {upsert("doble", row("n3", {})), upsert("doble", row("n3", {}))}, a);
    // Equal results include equal revisions, so the second copy is answered from the first instead
    // of being treated as a new edit.
    EXPECT_EQ(result(twice, 0), result(twice, 1));
    EXPECT_EQ(read(id, a).value(u"rows").toArray().size(), 3u);
}

TEST_F(RowsTest, AnEditBeatsAConcurrentDelete) {
    const QString id = createCatalog(a, json::Array{row("1", {{"A", "x"}}), row("2", {{"A", "y"}})});
    const auto revs = rowsById(read(id, a));
    // Both bases are taken before any change, so each of them is out of date by the time the
    // second device's operation arrives.
    const qint64 base1 = revs.at("1").value(u"revision").toInt();
    const qint64 base2 = revs.at("2").value(u"revision").toInt();

    // Deleted here, edited elsewhere from the same base: the row comes back.
    EXPECT_EQ(
        result(post(id,
                    {json::Object{{"opId", "d1"}, {"op", "delete"}, {"rowId", "1"}, {"baseRevision", base1}}},
                    a))
            .value(u"status")
            .toString(),
        "applied");
    // Confirms that the row is really gone, so that its return below is due to the edit.
    EXPECT_EQ(rowsById(read(id, a)).count("1"), 0u);
    // Carries the revision from before the delete. The server can thus tell an edit that had not
    // seen the deletion from the creation of a new row.
    const json::Object edit = result(post(id, {upsert("e1", row("1", {{"A", "editada"}}), base1)}, a));
    // The status is "merged" rather than "applied", and "restored" tells the client that the row
    // had been deleted meanwhile.
    EXPECT_EQ(edit.value(u"status").toString(), "merged");
    EXPECT_TRUE(edit.value(u"restored").toBool());
    EXPECT_EQ(rowsById(read(id, a))["1"].value(u"Data").toObject().value(u"A").toString(), "editada");

    // Edited here, deleted elsewhere from the older base: the row stays.
    post(id, {upsert("e2", row("2", {{"A", "cambiada"}}), base2)}, a);
    // The delete is based on the version before the edit, so carrying it out would discard a
    // change its sender has not seen. It is refused with a reason the client can act on.
    const json::Object del = result(post(
        id, {json::Object{{"opId", "d2"}, {"op", "delete"}, {"rowId", "2"}, {"baseRevision", base2}}}, a));
    EXPECT_EQ(del.value(u"status").toString(), "conflict");
    EXPECT_EQ(del.value(u"reason").toString(), "changedSinceBase");
    EXPECT_EQ(rowsById(read(id, a))["2"].value(u"Data").toObject().value(u"A").toString(), "cambiada");
}

TEST_F(RowsTest, AColumnRenamedWhileARowIsEditedKeepsTheValueUnderTheNewName) {
    const QString id = createCatalog(a, json::Array{row("1", {{"Título", "T"}, {"Autor", "Ana"}})});
    const json::Object before = read(id, a);
    // The row's revision from before the rename, at which its data still uses the old column name.
    const qint64 base = rowsById(before)["1"].value(u"revision").toInt();
    // The base of a column operation is the catalog's revision, not a row's, because the columns
    // belong to the catalog.
    const json::Object renamed = result(post(id,
                                             {json::Object{{"opId", "ren"},
                                                           {"op", "renameColumn"},
                                                           {"from", "Autor"},
                                                           {"to", "Autora"},
                                                           {"baseRevision", before.value(u"revision")}}},
                                             a));
    EXPECT_EQ(renamed.value(u"status").toString(), "applied");
    // The answer returns the full column list. The renamed column keeps its place as the second
    // one.
    EXPECT_EQ(renamed.value(u"columns"), json::Value(json::Array{"Título", "Autora"}));
    // Another device, still on the old name, edits the author.
    const json::Object edit =
        result(post(id, {upsert("ed", row("1", {{"Título", "T"}, {"Autor", "Bea"}}), base)}, a));
    // The old name has to be translated before the merge. Base and stored both have "Ana" for the
    // column and the edit has "Bea", so only one side changed and there is no conflict.
    EXPECT_EQ(edit.value(u"status").toString(), "merged");
    const json::Object stored = read(id, a);
    EXPECT_EQ(stored.value(u"headers"), json::Value(json::Array{"Título", "Autora"}));
    // The exact comparison also rules out a leftover "Autor" member beside "Autora".
    EXPECT_EQ(rowsById(stored)["1"].value(u"Data"),
              json::Value(json::Object{{"Título", "T"}, {"Autora", "Bea"}}));
}

TEST_F(RowsTest, ColumnOperations) {
    const QString id = createCatalog(a, {}, json::Array{"A", "B", "C"});
    const qint64 rev = read(id, a).value(u"revision").toInt();
    // Gives all six operations the revision of the untouched catalog, as if they had been prepared
    // without seeing each other's effects.
    auto col = [&](json::Object op) {
        op.insert("baseRevision", rev);
        return op;
    };
    // Traced from A,B,C: adding D after A gives A,D,B,C; adding D again changes nothing; removing
    // B leaves A,D,C; Z is not there; renaming C to A is refused because A exists; the order C,A
    // does not mention D, which is kept at the end, giving C,A,D. That last one is "merged"
    // because the list sent was not complete.
    const json::Object answer =
        post(id,
             {col({{"opId", "c1"}, {"op", "addColumn"}, {"name", "D"}, {"after", "A"}}),
              col({{"opId", "c2"}, {"op", "addColumn"}, {"name", "D"}}),
              col({{"opId", "c3"}, {"op", "removeColumn"}, {"name", "B"}}),
              col({{"opId", "c4"}, {"op", "removeColumn"}, {"name", "Z"}}),
              col({{"opId", "c5"}, {"op", "renameColumn"}, {"from", "C"}, {"to", "A"}}),
              col({{"opId", "c6"}, {"op", "reorderColumns"}, {"columns", json::Array{"C", "A"}}})},
             a);
    QStringList statuses;
    for (const auto& r : json::Array(answer.value(u"results").toArray()))
        statuses << r.toObject().value(u"status").toString();
    EXPECT_EQ(statuses, QStringList({"applied", "merged", "applied", "notFound", "conflict", "merged"}));
    EXPECT_EQ(read(id, a).value(u"headers"), json::Value(json::Array{"C", "A", "D"}));
}

TEST_F(RowsTest, OperationsAreCheckedBeforeAnythingIsWritten) {
    const QString id = createCatalog(a);
    // The body is a plain JSON value, since some cases must be free to leave out what the helpers
    // would add.
    struct Case {
        const char* label;
        json::Value body;
    };
    // Each batch breaks one rule: values in "Data" must be text without control characters, and a
    // delete must say which revision it saw. In the last case the first operation is valid and
    // only the second is wrong.
    const std::vector<Case> cases = {
        {"no ops", json::Object{}},
        {"empty ops", ops({})},
        {"op without id", ops({json::Object{{"op", "upsert"}, {"row", row("1", {})}}})},
        {"unknown op", ops({json::Object{{"opId", "1"}, {"op", "borrar"}}})},
        {"row without id", ops({json::Object{{"opId", "1"}, {"op", "upsert"}, {"row", json::Object{}}}})},
        {"value not text", ops({upsert("1", json::Object{{"_id", "1"}, {"Data", json::Object{{"A", 5}}}})})},
        {"control character", ops({upsert("1", row("1", {{"A", QString(QChar(7))}}))})},
        {"delete without base", ops({json::Object{{"opId", "1"}, {"op", "delete"}, {"rowId", "1"}}})},
        {"bad base",
         ops({upsert("1", row("1", {}), {}),
              json::Object{{"opId", "2"}, {"op", "delete"}, {"rowId", "1"}, {"baseRevision", "x"}}})},
    };
    // These are faults in the request itself, so the whole batch gets 400 instead of a status for
    // each operation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HttpResult r = call("POST", rowsPath(id), c.body, a.access);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.message().isEmpty());
    }
    // The catalog is still empty, even after the batch whose first operation could have been
    // stored. Checking therefore covers the full list before the first write.
    EXPECT_EQ(read(id, a).value(u"rows").toArray().size(), 0u);
}

TEST_F(RowsTest, AuthorisationMatrixOfTheRowRoutes) {
    const Account d = registerUser(QStringLiteral("dani"));
    const QString aCatalog = createCatalog(a, json::Array{row("1", {})});
    const QString dCatalog = createCatalog(d, json::Array{row("1", {})});
    // Comes after d has created a catalog, because a deactivated account can no longer do so. The
    // route toggles the state, so calling it a second time would activate the account again.
    ASSERT_EQ(call("PUT", "/api/user/" + d.id.toStdString() + "/toggle-status", {}, admin.access).status,
              200);
    // One request with the status expected for each kind of caller, so a new route needs only one
    // more line in the table.
    struct Route {
        std::string method;
        std::string path;
        int anonymous, owner, other, deactivated, administrator;
    };
    int n = 0;
    // The counter gives each request a new operation id. With a fixed id, later calls could be
    // answered as replays instead of being processed.
    auto batch = [&n] {
        return json::Value(ops({upsert(QStringLiteral("auth-%1").arg(n++), row("1", {}))}));
    };
    auto history = [](const QString& id, const char* rowId) {
        return "/api/catalog/" + id.toStdString() + "/rows/" + rowId + "/history";
    };
    // Others get 404, not 403: they must not learn the catalog exists.
    const std::vector<Route> routes = {
        {"POST", rowsPath(aCatalog), 401, 200, 404, 401, 200},
        {"POST", rowsPath(dCatalog), 401, 404, 404, 401, 200},
        {"POST", rowsPath(QStringLiteral("missing")), 401, 404, 404, 401, 404},
        {"GET", history(aCatalog, "1"), 401, 200, 404, 401, 200},
        {"GET", history(dCatalog, "1"), 401, 404, 404, 401, 200},
        {"GET", history(aCatalog, "nada"), 401, 404, 404, 401, 404},
        {"GET", "/api/changes?since=0", 401, 200, 200, 401, 200},
        {"GET", "/api/changes?since=0&scope=all", 401, 403, 403, 401, 200},
        {"GET", "/api/catalog?fields=summary", 401, 200, 200, 401, 200},
    };
    for (const Route& r : routes) {
        // "owner" is always a. For d's catalog a is just another user, which is why that column
        // holds 404 there. The deactivated user sends the token obtained before the deactivation,
        // and an empty token stands for no sign-in.
        const std::vector<std::pair<const char*, std::pair<QString, int>>> actors = {
            {"anonymous", {QString(), r.anonymous}},
            {"other user", {b.access, r.other}},
            {"deactivated", {d.access, r.deactivated}},
            {"owner", {a.access, r.owner}},
            {"administrator", {admin.access, r.administrator}},
        };
        for (const auto& [who, tokenAndStatus] : actors) {
            SCOPED_TRACE(r.method + " " + r.path + " as " + who);
            // Only POST has a body, and it is built anew for each caller so that operation ids do
            // not repeat.
            const std::optional<json::Value> body =
                r.method == "POST" ? std::optional(batch()) : std::nullopt;
            const HttpResult res = call(r.method, r.path, body, tokenAndStatus.first);
            EXPECT_EQ(res.status, tokenAndStatus.second) << res.body.toStdString();
            // On the history route a 404 can also mean that the row is missing, which has its own
            // message, so the catalog's message is required only on the other routes.
            if (res.status == 404 && r.path.find("/history") == std::string::npos) {
                EXPECT_EQ(res.message(), QStringLiteral("Catálogo no encontrado"));
            }
            if (res.status >= 400) {
                EXPECT_FALSE(res.message().isEmpty());
            }
        }
    }
}

// ---- changes feed, summaries, history

TEST_F(RowsTest, TheChangesFeedPagesThroughWhatTheCallerMaySeeAndAnswers410PastItsHistory) {
    // Each call checks its expected status and returns the answer, so one helper serves the pages,
    // the 400s and the 410s.
    auto feed = [&](const std::string& query, const Account& who, int status = 200) {
        const HttpResult r = call("GET", "/api/changes" + query, {}, who.access);
        EXPECT_EQ(r.status, status) << r.body.toStdString();
        return r.object();
    };
    // Without "since" the feed gives the current cursor, the starting point for a client that has
    // just loaded everything.
    const qint64 start = feed("", a).value(u"cursor").toInt();
    const QString id = createCatalog(a, json::Array{row("1", {{"A", "x"}}), row("2", {{"A", "y"}})});
    const auto revs = rowsById(read(id, a));
    // Twelve changes to different rows: one edit, one deletion and ten insertions. The first two
    // replace the creation of their rows, which also lies after the starting cursor.
    json::Array list{upsert("f1", row("1", {{"A", "cambiada"}}), revs.at("1").value(u"revision").toInt()),
                     json::Object{{"opId", "f2"},
                                  {"op", "delete"},
                                  {"rowId", "2"},
                                  {"baseRevision", revs.at("2").value(u"revision")}}};
    for (int i = 0; i < 10; ++i)
        list.push_back(upsert(QStringLiteral("n%1").arg(i), row(QStringLiteral("n%1").arg(i), {})));
    post(id, list, a);
    const QString other = createCatalog(b, json::Array{row("b1", {})});

    // Pages of at most about four changes, until there are no more.
    qint64 cursor = start;
    // Keyed by row id, so a row handed out on more than one page is counted once and the later
    // entry wins.
    std::map<QString, json::Object> rows;
    QStringList catalogs;
    int pages = 0;
    for (bool more = true; more; ++pages) {
        const json::Object page = feed("?since=" + std::to_string(cursor) + "&limit=4", a);
        // Changes are still pending at each request in this loop, so a cursor that stood still
        // would mean a page that never ends.
        EXPECT_GT(page.value(u"cursor").toInt(), cursor);
        cursor = page.value(u"cursor").toInt();
        more = page.value(u"more").toBool();
        for (const auto& c : json::Array(page.value(u"catalogs").toArray())) {
            // Catalog entries describe the catalog only; its rows travel in the separate "rows"
            // list, each with its catalogId.
            EXPECT_FALSE(c.toObject().contains(u"rows"));
            catalogs << c.toObject().value(u"id").toString();
        }
        for (const auto& r : json::Array(page.value(u"rows").toArray())) {
            EXPECT_EQ(r.toObject().value(u"catalogId").toString(), id);
            rows[r.toObject().value(u"rowId").toString()] = r.toObject();
        }
        // Stops a feed that keeps announcing more. ASSERT leaves the test, where EXPECT would loop
        // on.
        ASSERT_LT(pages, 20);
    }
    // Twelve row changes at about four to a page need at least three pages, which shows that the
    // limit was respected.
    EXPECT_GE(pages, 3);
    EXPECT_TRUE(catalogs.contains(id));
    EXPECT_FALSE(catalogs.contains(other));
    EXPECT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows["1"].value(u"row").toObject().value(u"Data"),
              json::Value(json::Object{{"A", "cambiada"}}));
    EXPECT_TRUE(rows["2"].value(u"deleted").toBool());
    // A deletion is reported as a marker without content, so a client knows which row to drop from
    // its copy.
    EXPECT_FALSE(rows["2"].contains(u"row"));
    // Nothing new since: an empty page with the same cursor (or later).
    const json::Object empty = feed("?since=" + std::to_string(cursor), a);
    EXPECT_EQ(empty.value(u"rows").toArray().size(), 0u);
    EXPECT_FALSE(empty.value(u"more").toBool());

    // Administrators see every catalog with scope=all.
    const json::Object everything = feed("?since=" + std::to_string(start) + "&scope=all", admin);
    QStringList all;
    for (const auto& c : json::Array(everything.value(u"catalogs").toArray()))
        all << c.toObject().value(u"id").toString();
    EXPECT_TRUE(all.contains(id) && all.contains(other));

    // A deleted catalog is reported as such.
    ASSERT_EQ(call("DELETE", catalogPath(id), {}, a.access).status, 200);
    // The cursor dates from before the deletion, so the catalog must now appear in a list of its
    // own, as there is nothing left to describe it by.
    const json::Object deleted = feed("?since=" + std::to_string(cursor), a);
    ASSERT_EQ(deleted.value(u"deletedCatalogs").toArray().size(), 1u);
    EXPECT_EQ(deleted.value(u"deletedCatalogs").toArray().at(0).toObject().value(u"id").toString(), id);

    // Cursors that are not this database's, and cursors older than the kept history.
    EXPECT_EQ(
        feed("?since=99999999", a, 410).value(u"message").toString(),
        QStringLiteral("El historial de cambios ya no llega a ese punto; vuelve a cargar los catálogos."));
    // A malformed request gets 400. A well-formed cursor that the server cannot serve gets 410,
    // which tells the client to load everything again instead of correcting the request.
    feed("?since=-1", a, 400);
    feed("?since=0&limit=0", a, 400);
    // The jump makes the changes above old enough to leave the history, but they go only when the
    // purge command runs.
    server().advanceClock(91.0 * 24 * 3600);
    ASSERT_EQ(server().command({QStringLiteral("purge")}).exitCode, 0);
    // Signs in again after the jump instead of relying on a token issued 91 days earlier.
    const Account again = login(a.username, a.password);
    feed("?since=" + std::to_string(start), again, 410);
    // The way back after a 410: ask for a current cursor and continue from there.
    const qint64 now = feed("", again).value(u"cursor").toInt();
    EXPECT_EQ(feed("?since=" + std::to_string(now), again).value(u"rows").toArray().size(), 0u);
}

// The feed reads each of the caller's catalogs on its own and merges them:
// with changes interleaved across catalogs, pages of any size must hand out
// every change in its latest state, each within its page's bounds, and a
// cursor must never pass a change that was not sent.
TEST_F(RowsTest, TheChangesFeedPagesThroughSeveralCatalogsOfTheCaller) {
    // Taken before the catalogs exist, so everything created below lies after it.
    const qint64 start = call("GET", "/api/changes", {}, a.access).object().value(u"cursor").toInt();
    const QStringList own = {createCatalog(a), createCatalog(a), createCatalog(a)};
    const QString others = createCatalog(b);
    for (int round = 0; round < 4; ++round) {
        // Goes through the catalogs inside each round, so consecutive revisions belong to
        // different catalogs. Writing one catalog completely before the next would not exercise
        // the merging.
        for (int k = 0; k < own.size(); ++k) {
            const QString rowId = QStringLiteral("c%1-%2").arg(k).arg(round);
            post(own[k], {upsert("m" + rowId, row(rowId, {{"Título", rowId}}))}, a);
        }
        post(others, {upsert(QStringLiteral("o%1").arg(round), row(QStringLiteral("o%1").arg(round), {}))},
             b);
    }
    // A row changed again comes once, in its latest state.
    const qint64 firstRev = rowsById(read(own[0], a))["c0-0"].value(u"revision").toInt();
    // Row c0-0 moves from the oldest of the inserted changes to the newest. The feed must report
    // it at its new place and in time for the last page.
    post(own[0], {upsert("again", row("c0-0", {{"Título", "otra vez"}}), firstRev)}, a);

    // The expected result comes from the catalog details, not from the feed: twelve rows, each
    // with its current revision.
    std::map<std::pair<QString, QString>, qint64> expected;
    for (const QString& id : own)
        for (const auto& [rowId, r] : rowsById(read(id, a)))
            expected[{id, rowId}] = r.value(u"revision").toInt();

    // A limit of 1 puts a page border after nearly every change, 2 and 5 put borders in the middle
    // of the rounds, and 1000 has room for everything at once.
    for (const int limit : {1, 2, 5, 1000}) {
        SCOPED_TRACE(limit);
        std::map<std::pair<QString, QString>, qint64> seen;
        qint64 cursor = start;
        for (bool more = true; more;) {
            const HttpResult r = call(
                "GET", "/api/changes?since=" + std::to_string(cursor) + "&limit=" + std::to_string(limit), {},
                a.access);
            ASSERT_EQ(r.status, 200) << r.body.toStdString();
            const json::Object page = r.object();
            const qint64 next = page.value(u"cursor").toInt();
            for (const auto& v : json::Array(page.value(u"rows").toArray())) {
                const json::Object change = v.toObject();
                const qint64 rev = change.value(u"revision").toInt();
                // A change must lie after the cursor sent and no later than the one returned. One
                // beyond the new cursor would be sent again on the next page.
                EXPECT_GT(rev, cursor);
                EXPECT_LE(rev, next);
                const std::pair<QString, QString> key{change.value(u"catalogId").toString(),
                                                      change.value(u"rowId").toString()};
                EXPECT_TRUE(own.contains(key.first)) << key.first.toStdString();
                seen[key] = rev;
            }
            more = page.value(u"more").toBool();
            // While more is announced the cursor has to advance, or the same page would be asked
            // for without end.
            ASSERT_TRUE(!more || next > cursor);
            cursor = next;
        }
        // Equality in both directions: a row skipped at a page border is missing from the map, and
        // an outdated one has the wrong revision.
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(RowsTest, SummariesCarryCountsRevisionsAndTheDisplayImage) {
    const QString plain = createCatalog(a, json::Array{row("1", {}), row("2", {})});
    // Three ways to hold an image: an empty list with a blank "Image", a list whose first entry is
    // blank, and a single "Image". Blanks are passed over, so the first usable one in row order is
    // b/2.jpg, ahead of c/3.jpg.
    const QString pictures =
        createCatalog(a, json::Array{row("1", {}, json::Object{{"Images", json::Array{}}, {"Image", "  "}}),
                                     row("2", {}, json::Object{{"Images", json::Array{" ", "b/2.jpg"}}}),
                                     row("3", {}, json::Object{{"Image", "c/3.jpg"}})});
    // Has both a thumbnail of its own and a row with an image, to show that the thumbnail comes
    // first.
    json::Object withThumb{{"name", "Con miniatura"},
                           {"description", "Descripción suficiente"},
                           {"headers", json::Array{}},
                           {"rows", json::Array{row("1", {}, json::Object{{"Image", "x.jpg"}})}},
                           {"miniatura", "thumb.jpg"}};
    const QString thumb = call("POST", "/api/catalog", json::Value(withThumb), a.access)
                              .object()
                              .value(u"data")
                              .toObject()
                              .value(u"id")
                              .toString();
    // Deletes one of the two rows, so a count that still included deleted rows would give 2
    // instead of 1.
    post(plain,
         {json::Object{{"opId", "s1"},
                       {"op", "delete"},
                       {"rowId", "2"},
                       {"baseRevision", rowsById(read(plain, a))["2"].value(u"revision")}}},
         a);
    const HttpResult r = call("GET", "/api/catalog?fields=summary", {}, a.access);
    ASSERT_EQ(r.status, 200);
    std::map<QString, json::Object> byId;
    for (const auto& c : json::Array(r.object().value(u"catalogs").toArray()))
        byId[c.toObject().value(u"id").toString()] = c.toObject();
    ASSERT_EQ(byId.size(), 3u);
    // The full list of members is compared, so the rows must be absent: a summary is meant to stay
    // small however large the catalog is.
    EXPECT_EQ(byId[plain].keys(),
              QStringList({"id", "name", "description", "userId", "headers", "miniatura", "createdAt",
                           "updatedAt", "revision", "rowCount", "displayImage"}));
    EXPECT_EQ(byId[plain].value(u"rowCount").toInt(), 1);
    EXPECT_TRUE(byId[plain].value(u"displayImage").isNull());
    // The summary shows the same revision as the detail, so a client can compare it with its copy
    // to decide whether to load the catalog.
    EXPECT_EQ(byId[plain].value(u"revision").toInt(), read(plain, a).value(u"revision").toInt());
    EXPECT_EQ(byId[pictures].value(u"rowCount").toInt(), 3);
    EXPECT_EQ(byId[pictures].value(u"displayImage").toString(), "b/2.jpg");
    EXPECT_EQ(byId[thumb].value(u"displayImage").toString(), "thumb.jpg");
    // An unknown value is refused instead of being ignored, which would have returned full
    // catalogs to a client asking for less.
    EXPECT_EQ(call("GET", "/api/catalog?fields=rows", {}, a.access).status, 400);
}

TEST_F(RowsTest, RowHistoryListsEveryVersionAndARestoreIsAnUpsert) {
    const QString id = createCatalog(a, json::Array{row("1", {{"A", "primera"}})});
    // Each edit below is based on the revision returned by the one before, so they are applied in
    // turn and no merge blurs the versions.
    qint64 rev = rowsById(read(id, a))["1"].value(u"revision").toInt();
    rev = result(post(id, {upsert("h1", row("1", {{"A", "segunda"}}), rev)}, a)).value(u"revision").toInt();
    // Made by the administrator on a's catalog, so the history has two different authors to tell
    // apart.
    rev =
        result(post(id, {upsert("h2", row("1", {{"A", "tercera"}}), rev)}, admin)).value(u"revision").toInt();
    const HttpResult h = call("GET", "/api/catalog/" + id.toStdString() + "/rows/1/history", {}, a.access);
    ASSERT_EQ(h.status, 200) << h.body.toStdString();
    const json::Array versions = h.object().value(u"versions").toArray();
    // The creation counts as the first version, followed by the two edits.
    ASSERT_EQ(versions.size(), 3u);
    QStringList values, authors, names;
    for (const auto& v : versions) {
        values << v.toObject().value(u"row").toObject().value(u"Data").toObject().value(u"A").toString();
        authors << v.toObject().value(u"updatedBy").toString();
        names << v.toObject().value(u"updatedByName").toString();
    }
    // Newest first, so index 0 is the row as it stands now and index 2 the one it was created
    // with.
    EXPECT_EQ(values, QStringList({"tercera", "segunda", "primera"}));
    EXPECT_EQ(authors, QStringList({admin.id, a.id, a.id}));
    EXPECT_EQ(names, QStringList({admin.name, a.name, a.name}));
    EXPECT_EQ(versions[0].toObject().value(u"revision").toInt(), rev);
    // Restoring the first version: an ordinary upsert of its row.
    json::Object old = versions[2].toObject().value(u"row").toObject();
    // The base is the current revision, not that of the old version. With the old one the server
    // would see a change against later edits and merge instead of replacing.
    const json::Object restored = result(post(id, {upsert("h3", old, rev)}, a));
    EXPECT_EQ(restored.value(u"status").toString(), "applied");
    EXPECT_EQ(rowsById(read(id, a))["1"].value(u"Data"), json::Value(json::Object{{"A", "primera"}}));
    // Restoring adds a fourth version at the front of the history; the versions in between remain
    // available.
    EXPECT_EQ(call("GET", "/api/catalog/" + id.toStdString() + "/rows/1/history", {}, a.access)
                  .object()
                  .value(u"versions")
                  .toArray()
                  .size(),
              4u);
    const HttpResult missing =
        call("GET", "/api/catalog/" + id.toStdString() + "/rows/2/history", {}, a.access);
    // The catalog exists and belongs to the caller, so the message names the row and not the
    // catalog.
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.message(), QStringLiteral("Fila no encontrada"));
}

// The detail is written while its rows are read, a page at a time: chunked
// for HTTP/1.1, up to the end of the connection for HTTP/1.0, the same text.
TEST_F(RowsTest, TheDetailOfALargeCatalogIsSentWhileItIsRead) {
    json::Array rows;
    for (int i = 0; i < 3500; ++i)
        rows.push_back(row(QStringLiteral("r%1").arg(i), {{"Título", QStringLiteral("Fila %1").arg(i)}}));
    const QString id = createCatalog(a, rows);
    const HttpResult got = call("GET", catalogPath(id), {}, a.access);
    ASSERT_EQ(got.status, 200);
    // Chunked transfer lets the server begin the answer before it knows the total length.
    EXPECT_EQ(got.header("Transfer-Encoding"), "chunked");
    // The tag has to be sent ahead of the rows, so the revision is settled before they are written
    // out.
    EXPECT_FALSE(got.header("ETag").empty());
    const json::Array back = got.object().value(u"data").toObject().value(u"rows").toArray();
    ASSERT_EQ(back.size(), rows.size());
    // Samples eight rows, r0, r499 and so on up to r3493, spread over the list so that a page
    // lost, repeated or out of order shifts the ids after it.
    for (size_t i = 0; i < back.size(); i += 499)
        EXPECT_EQ(back[i].toObject().value(u"_id").toString(), QStringLiteral("r%1").arg(i));

    // A raw socket, because the request must say HTTP/1.0 and the answer has to be seen with its
    // headers and body exactly as sent.
    const int fd = connectTo(server().port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET " + QByteArray::fromStdString(catalogPath(id)) +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.access.toUtf8() +
                                "\r\n\r\n"));
    // Reads until the server closes the connection. Without chunks, that close is what marks the
    // end of the body.
    const QByteArray all = receiveAll(fd);
    ::close(fd);
    // The first empty line separates headers from body; adding 4 later skips its two line ends.
    const qsizetype split = all.indexOf("\r\n\r\n");
    ASSERT_GT(split, 0);
    EXPECT_FALSE(all.left(split).toLower().contains("transfer-encoding"));
    // Byte for byte the same as the decoded chunked answer, so the way of sending has no effect on
    // the content.
    EXPECT_EQ(all.mid(split + 4), got.body);

    // HEAD goes through the same route but must not start sending rows.
    const HttpResult head = server().request("HEAD", catalogPath(id), std::nullopt, "", a.access);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
}

// Column settings ("columnTypes") are catalog metadata: kept as sent, carried
// by every route that carries the catalog's fields, following renames and
// removals of columns; catalogs without them read as before.
TEST_F(RowsTest, ColumnSettingsAreKeptAndCarriedNextToTheColumns) {
    const json::Object types =
        obj(R"({"Precio":{"type":"number"},"Fecha":{"type":"date","required":false}})");
    json::Object body{{"name", "Compras"},
                      {"description", "Descripción suficiente"},
                      {"headers", json::Array{"Título", "Precio", "Fecha"}},
                      {"columnTypes", types},
                      {"rows", json::Array{row("1", {{"Título", "Uno"}, {"Precio", "9.5"}})}}};
    const HttpResult created = call("POST", "/api/catalog", json::Value(body), a.access);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const json::Object c = created.object().value(u"data").toObject();
    const QString id = c.value(u"id").toString();
    EXPECT_EQ(c.keys(), QStringList({"id", "name", "description", "userId", "headers", "columnTypes", "rows",
                                     "miniatura", "createdAt", "updatedAt", "revision"}));
    EXPECT_EQ(c.value(u"columnTypes"), json::Value(types));

    // A catalog without settings answers exactly as before.
    const QString plain = createCatalog(a);
    EXPECT_FALSE(read(plain, a).contains(u"columnTypes"));

    // Detail, list, summaries and the changes feed carry them.
    EXPECT_EQ(read(id, a).value(u"columnTypes"), json::Value(types));
    auto findIn = [&](const json::Array& list) {
        for (const auto& v : list)
            if (v.toObject().value(u"id").toString() == id) return v.toObject();
        return json::Object{};
    };
    const HttpResult list = call("GET", "/api/catalog", {}, a.access);
    EXPECT_EQ(findIn(list.object().value(u"catalogs").toArray()).value(u"columnTypes"), json::Value(types));
    const HttpResult summary = call("GET", "/api/catalog?fields=summary", {}, a.access);
    EXPECT_EQ(findIn(summary.object().value(u"catalogs").toArray()).value(u"columnTypes"),
              json::Value(types));
    const HttpResult feed = call("GET", "/api/changes?since=0", {}, a.access);
    EXPECT_EQ(findIn(feed.object().value(u"catalogs").toArray()).value(u"columnTypes"), json::Value(types));

    // A replacement that does not mention them (an older client) keeps them.
    body.remove(u"columnTypes");
    HttpResult put = call("PUT", catalogPath(id), json::Value(body), a.access);
    ASSERT_EQ(put.status, 200) << put.body.toStdString();
    EXPECT_EQ(put.object().value(u"data").toObject().value(u"columnTypes"), json::Value(types));

    // Column operations carry them along: a rename, a removal, a new set.
    const qint64 rev = read(id, a).value(u"revision").toInt();
    post(id,
         json::Array{json::Object{{"opId", "ct-1"},
                                  {"op", "renameColumn"},
                                  {"from", "Precio"},
                                  {"to", "PVP"},
                                  {"baseRevision", rev}},
                     json::Object{
                         {"opId", "ct-2"}, {"op", "removeColumn"}, {"name", "Fecha"}, {"baseRevision", rev}}},
         a);
    EXPECT_EQ(read(id, a).value(u"columnTypes"), json::Value(obj(R"({"PVP":{"type":"number"}})")));
    const json::Object rating = obj(R"({"PVP":{"type":"rating"},"Título":{"required":false}})");
    post(id, json::Array{json::Object{{"opId", "ct-3"}, {"op", "setColumnTypes"}, {"columnTypes", rating}}},
         a);
    EXPECT_EQ(read(id, a).value(u"columnTypes"), json::Value(rating));

    // null clears them; bad shapes are refused before anything is written.
    body.insert("columnTypes", json::Value());
    put = call("PUT", catalogPath(id), json::Value(body), a.access);
    ASSERT_EQ(put.status, 200) << put.body.toStdString();
    EXPECT_FALSE(read(id, a).contains(u"columnTypes"));
    for (const char* bad :
         {R"([1])", R"({"A":"number"})", R"({"A":{"required":1}})", R"({"A":{"options":[3]}})"}) {
        SCOPED_TRACE(bad);
        body.insert("columnTypes", json::parse(QByteArray(bad)));
        EXPECT_EQ(call("PUT", catalogPath(id), json::Value(body), a.access).status, 400);
        post(id,
             json::Array{json::Object{
                 {"opId", "bad"}, {"op", "setColumnTypes"}, {"columnTypes", json::parse(QByteArray(bad))}}},
             a, 400);
    }
    post(id, json::Array{json::Object{{"opId", "bad"}, {"op", "setColumnTypes"}}}, a, 400);
    EXPECT_FALSE(read(id, a).contains(u"columnTypes"));
}

// Saved views ("views") are catalog metadata like the column settings: kept
// as sent, carried by every route that carries the catalog's fields, kept by
// a replacement that does not mention them, set whole by a setViews op, and
// absent from catalogs without any.
TEST_F(RowsTest, SavedViewsAreKeptAndCarriedWithTheCatalog) {
    const json::Array saved =
        json::parse(
            QByteArray(
                R"([{"name":"Baratos","default":true,"mode":"table","filters":[{"column":"Precio","op":"range","max":"10"}],)"
                R"("sorts":[{"column":"Precio","descending":true},{"column":"Título"}],"columns":[{"name":"Título","width":240},{"name":"Precio"}]}])"))
            .toArray();
    json::Object body{{"name", "Compras"},
                      {"description", "Descripción suficiente"},
                      {"headers", json::Array{"Título", "Precio"}},
                      {"views", json::Value(saved)},
                      {"rows", json::Array{row("1", {{"Título", "Uno"}, {"Precio", "9.5"}})}}};
    const HttpResult created = call("POST", "/api/catalog", json::Value(body), a.access);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString id = created.object().value(u"data").toObject().value(u"id").toString();
    EXPECT_EQ(read(id, a).value(u"views"), json::Value(saved));
    EXPECT_FALSE(read(createCatalog(a), a).contains(u"views"));

    auto findIn = [&](const json::Array& list) {
        for (const auto& v : list)
            if (v.toObject().value(u"id").toString() == id) return v.toObject();
        return json::Object{};
    };
    EXPECT_EQ(findIn(call("GET", "/api/catalog", {}, a.access).object().value(u"catalogs").toArray())
                  .value(u"views"),
              json::Value(saved));
    EXPECT_EQ(findIn(call("GET", "/api/changes?since=0", {}, a.access).object().value(u"catalogs").toArray())
                  .value(u"views"),
              json::Value(saved));

    // A replacement that does not mention them keeps them.
    body.remove(u"views");
    ASSERT_EQ(call("PUT", catalogPath(id), json::Value(body), a.access).status, 200);
    EXPECT_EQ(read(id, a).value(u"views"), json::Value(saved));

    // setViews replaces them all, at the catalog's revision; the feed tells.
    const qint64 rev = read(id, a).value(u"revision").toInt();
    const json::Array two =
        json::parse(QByteArray(R"([{"name":"Todo"},{"name":"Galería","mode":"gallery"}])")).toArray();
    post(id,
         json::Array{json::Object{
             {"opId", "v-1"}, {"op", "setViews"}, {"views", json::Value(two)}, {"baseRevision", rev}}},
         a);
    EXPECT_EQ(read(id, a).value(u"views"), json::Value(two));
    EXPECT_GT(read(id, a).value(u"revision").toInt(), rev);
    EXPECT_EQ(findIn(call("GET", "/api/changes?since=" + std::to_string(rev), {}, a.access)
                         .object()
                         .value(u"catalogs")
                         .toArray())
                  .value(u"views"),
              json::Value(two));

    // Bad shapes are refused before anything is written; [] clears them.
    for (const char* bad :
         {R"({"name":"x"})", R"([1])", R"([{"mode":"table"}])", R"([{"name":"a"},{"name":"a"}])",
          R"([{"name":"a","default":true},{"name":"b","default":true}])", R"([{"name":"a","mode":"lista"}])",
          R"([{"name":"a","filters":[3]}])", R"([{"name":"a","columns":[{"name":"A","width":-1}]}])"}) {
        SCOPED_TRACE(bad);
        body.insert("views", json::parse(QByteArray(bad)));
        EXPECT_EQ(call("PUT", catalogPath(id), json::Value(body), a.access).status, 400);
        post(id,
             json::Array{
                 json::Object{{"opId", "bad"}, {"op", "setViews"}, {"views", json::parse(QByteArray(bad))}}},
             a, 400);
    }
    post(id, json::Array{json::Object{{"opId", "bad"}, {"op", "setViews"}}}, a, 400);
    EXPECT_EQ(read(id, a).value(u"views"), json::Value(two));
    post(id, json::Array{json::Object{{"opId", "v-2"}, {"op", "setViews"}, {"views", json::Array{}}}}, a);
    EXPECT_FALSE(read(id, a).contains(u"views"));
}
