// Imported rows reach the catalog through the same saves as edits: one
// coalesced save of row operations for the whole import, one step to undo,
// the offline queue without a link; a catalog imported whole is created with its rows, and one
// whose rows cannot be stored is not left behind.
#include "ScriptedHttpServer.h"

#include "../state/StateFixture.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "viewmodels/CatalogViewModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using testing_support::runTask;
using Req = ScriptedHttpServer::Request;
using Resp = ScriptedHttpServer::Response;

namespace {

// Row i holds "i" under A and "n" plus i under Nueva, so importedRows(120) ends with "119" and
// "n119". Both columns are filled in each row, which lets the tests find the last row by its
// value.
QList<OrderedStringMap> importedRows(int n) {
    QList<OrderedStringMap> rows;
    for (int i = 0; i < n; ++i)
        rows << OrderedStringMap{{"A", QString::number(i)}, {"Nueva", QStringLiteral("n%1").arg(i)}};
    return rows;
}

class ImportStateTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        // The branches are tried in order and a request that matches none gets 404. The bodies are
        // kept as raw bytes, so each test parses what was really sent, and putStatus is read on
        // every PUT, so a test can change it after SetUp.
        server = std::make_unique<ScriptedHttpServer>([this](const Req& r) -> Resp {
            if (r.method == "PUT") {
                puts << r.body;
                return {putStatus, "{}", "application/json", 30};
            }
            if (r.method == "POST" && r.path.endsWith("/rows")) {
                // Every op applied, each with the next revision, as the server answers.
                rowPosts << r.body;
                QJsonArray results;
                for (const QJsonValue& op : QJsonDocument::fromJson(r.body).object().value("ops").toArray()) {
                    // The counter starts at 100 and grows by one per operation, not per request.
                    // An import of 122 operations is answered with revisions 101 to 222, and the
                    // next request goes on from 223.
                    QJsonObject result{{"opId", op.toObject().value("opId")},
                                       {"status", "applied"},
                                       {"revision", ++revision}};
                    if (op.toObject().value("op") == "upsert") {
                        QJsonObject row = op.toObject().value("row").toObject();
                        // The echoed row carries its new revision. The undo test relies on this:
                        // its deletes must name a revision above 100, which can only have come
                        // from these answers.
                        row.insert("revision", revision);
                        result.insert("row", row);
                    }
                    results.append(result);
                }
                return {200,
                        QJsonDocument(QJsonObject{{"revision", revision}, {"results", results}}).toJson()};
            }
            if (r.method == "POST" && r.path == "/api/catalog") {
                // Name and headers are echoed but the rows come back empty, so a catalog made here
                // has its rows only after a separate PUT to its own path.
                const QJsonObject body = QJsonDocument::fromJson(r.body).object();
                QJsonObject created{{"_id", "nuevo1"},
                                    {"name", body.value("name")},
                                    {"description", ""},
                                    {"headers", body.value("headers")},
                                    {"rows", QJsonArray()}};
                return {201, QJsonDocument(QJsonObject{{"data", created}}).toJson()};
            }
            if (r.method == "DELETE") {
                deletes << r.path;
                return {200, "{}"};
            }
            if (r.method == "GET" && r.path == "/api/catalog") return {200, R"({"catalogs":[]})"};
            return {404, "{}"};
        });
        // The server has to be running first, because its base URL is what the state is set up
        // with.
        setUpState(server->baseUrl());
        setItem("accessToken", "a");
    }
    void TearDown() override { tearDownState(); }

    std::unique_ptr<ScriptedHttpServer> server;
    // Tests set 413 for a refusal and 503 for a server that cannot answer now; the import treats
    // the two in opposite ways.
    int putStatus = 200;
    int revision = 100;
    QList<QByteArray> puts;
    QList<QByteArray> rowPosts;
    QList<QByteArray> deletes;
};

TEST_F(ImportStateTest, RowsAreAddedInOneStepAndOneSave) {
    Catalog c;
    c.id = "c1";
    c.name = "Cat";
    c.columns = {"A"};
    // Three rows with the ids "0", "1" and "2". The last id matters later: the first imported row
    // must name "2" as the row it follows.
    for (int i = 0; i < 3; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        r.data.insert("A", QStringLiteral("old%1").arg(i));
        c.rows << r;
    }
    QList<CatalogSummary> updated;
    CatalogDetailViewModel vm(c, [&](const CatalogSummary& saved) { updated << saved; });
    vm.importRows({"Nueva"}, importedRows(120));
    EXPECT_EQ(vm.rowCount(), 123);
    EXPECT_EQ(vm.catalog().columns, (QStringList{"A", "Nueva"}));
    // The last page shows where the rows went.
    EXPECT_EQ(vm.currentPage(), 3);
    ASSERT_TRUE(waitUntil([&] { return !vm.isSaving(); }));
    EXPECT_TRUE(puts.isEmpty()) << "the rows already there are not sent again";
    ASSERT_EQ(rowPosts.size(), 1);
    const QJsonArray ops = QJsonDocument::fromJson(rowPosts[0]).object().value("ops").toArray();
    // One addColumn, one setColumnTypes and 120 upserts make 122. The column comes first, so it
    // exists before its settings and before rows that use it.
    ASSERT_EQ(ops.size(), 122);
    EXPECT_EQ(ops[0].toObject().value("op").toString(), "addColumn");
    EXPECT_EQ(ops[0].toObject().value("name").toString(), "Nueva");
    // The rows already there have no value for the new column: it is optional.
    EXPECT_EQ(ops[1].toObject().value("op").toString(), "setColumnTypes");
    // The compact text is compared whole, so an entry for the old column A would fail here too:
    // only the new column's settings are sent.
    EXPECT_EQ(QJsonDocument(ops[1].toObject().value("columnTypes").toObject()).toJson(QJsonDocument::Compact),
              R"({"Nueva":{"required":false}})");
    EXPECT_FALSE(vm.catalog().columnSettings.of("Nueva").required);
    EXPECT_TRUE(vm.catalog().columnSettings.of("A").required);
    QSet<QString> ids;
    QString previous = "2"; // the last row already there
    // The upserts start at index 2, after the two column operations. Each "after" must equal the
    // "_id" of the operation before it, so the chain fixes the order of the rows.
    for (int i = 2; i < ops.size(); ++i) {
        const QJsonObject op = ops[i].toObject();
        EXPECT_EQ(op.value("op").toString(), "upsert");
        EXPECT_EQ(op.value("after").toString(), previous) << "in order, each after the one before";
        previous = op.value("row").toObject().value("_id").toString();
        ids.insert(previous);
    }
    EXPECT_EQ(ids.size(), 120) << "every row has its own id";
    // Index 121 less the two column operations is imported row 119, whose Nueva value is "n119".
    EXPECT_EQ(ops[121].toObject().value("row").toObject().value("Data").toObject().value("Nueva").toString(),
              QStringLiteral("n119"));
    ASSERT_EQ(updated.size(), 1);

    // One undo takes the whole import back out, with one more save: deletes
    // based on the revisions the server gave the rows.
    ASSERT_TRUE(vm.canUndo());
    vm.undo();
    EXPECT_EQ(vm.rowCount(), 3);
    // Both conditions are needed: isSaving() alone could be false before the undo's save has
    // begun, and the check would then run without a second post.
    ASSERT_TRUE(waitUntil([&] { return !vm.isSaving() && rowPosts.size() == 2; }));
    const QJsonArray removals = QJsonDocument::fromJson(rowPosts[1]).object().value("ops").toArray();
    // All 120 operations are row deletes. The undo does not take the column back: the check after
    // the empty import still finds Nueva.
    ASSERT_EQ(removals.size(), 120);
    for (const QJsonValue& op : removals) {
        EXPECT_EQ(op.toObject().value("op").toString(), "delete");
        EXPECT_GT(op.toObject().value("baseRevision").toInt(), 100);
    }

    // Nothing to import changes nothing.
    vm.importRows({"Otra"}, {});
    EXPECT_EQ(vm.catalog().columns, (QStringList{"A", "Nueva"}));
    // A pause in which an unwanted save would have time to arrive; without it the counts below
    // could pass too early.
    settle(100);
    EXPECT_EQ(rowPosts.size(), 2);
    EXPECT_TRUE(puts.isEmpty());
}

TEST_F(ImportStateTest, WithoutALinkTheImportIsQueued) {
    link->setOnline(false);
    Catalog c;
    c.id = "c1";
    c.name = "Cat";
    c.columns = {"A"};
    CatalogDetailViewModel vm(c, {});
    vm.importRows({"Nueva"}, importedRows(5));
    ASSERT_TRUE(waitUntil([&] { return !vm.isSaving(); }));
    EXPECT_TRUE(puts.isEmpty());
    EXPECT_TRUE(rowPosts.isEmpty());
    // Being offline is not reported as a failed save, since the work is kept in the queue.
    EXPECT_FALSE(vm.saveError().has_value());
    const QList<json::Object> queue = runTask(storage().getSyncQueue());
    // The column and the five rows share one queue entry of kind "rows", just as they share one
    // request when there is a link.
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].value(u"operation").textForm(), QStringLiteral("rows"));
}

TEST_F(ImportStateTest, ACatalogIsCreatedWithItsRows) {
    CatalogViewModel vm;
    const bool ok = runTask(vm.importCatalog("Productos", {"A", "Nueva"}, importedRows(4), "u1", false));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(vm.errorMessage().has_value());
    // Creation takes two requests: the POST gives the id nuevo1 and a single PUT to that id brings
    // the name and all four rows.
    ASSERT_EQ(puts.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(puts[0]).object();
    EXPECT_EQ(body.value("name").toString(), QStringLiteral("Productos"));
    EXPECT_EQ(body.value("rows").toArray().size(), 4);
    EXPECT_EQ(server->count("/api/catalog/nuevo1"), 1);
    EXPECT_TRUE(deletes.isEmpty());
}

TEST_F(ImportStateTest, ACatalogWhoseRowsAreRefusedIsRemovedAgain) {
    putStatus = 413;
    CatalogViewModel vm;
    const bool ok = runTask(vm.importCatalog("Productos", {"A", "Nueva"}, importedRows(4), "u1", false));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(vm.errorMessage().has_value());
    EXPECT_TRUE(vm.errorMessage()->startsWith(QStringLiteral("No se pudo importar el catálogo: ")))
        << vm.errorMessage()->toStdString();
    // The catalog already exists on the server when its rows are refused with 413, so the import
    // has to delete it by the id the POST returned.
    EXPECT_EQ(deletes, (QList<QByteArray>{"/api/catalog/nuevo1"}));
    // The cache holds no half-imported catalog.
    EXPECT_TRUE(runTask(storage().loadCatalogsLocally()).isEmpty());
}

TEST_F(ImportStateTest, ACatalogWhoseRowsGetNoAnswerKeepsThemQueued) {
    putStatus = 503;
    CatalogViewModel vm;
    const bool ok = runTask(vm.importCatalog("Productos", {"A", "Nueva"}, importedRows(4), "u1", false));
    // A 503 counts as success for the caller, unlike the 413: the rows may be accepted later, so
    // they wait in the queue as an update and the catalog is kept.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(deletes.isEmpty()); // the catalog stays on the server
    const QList<json::Object> queue = runTask(storage().getSyncQueue());
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].value(u"operation").textForm(), QStringLiteral("update"));
    const QList<Catalog> cached = runTask(storage().loadCatalogsLocally());
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].id, QStringLiteral("nuevo1"));
    EXPECT_EQ(cached[0].rows.size(), 4);
}

TEST_F(ImportStateTest, OfflineACatalogIsQueuedAsCreationAndRows) {
    link->setOnline(false);
    CatalogViewModel vm;
    EXPECT_TRUE(runTask(vm.importCatalog("Sin red", {"A"}, importedRows(2), "u1", false)));
    const QList<json::Object> queue = runTask(storage().getSyncQueue());
    // Two entries, in this order: the creation must be sent before the update that fills the
    // catalog with its rows.
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0].value(u"operation").textForm(), QStringLiteral("create"));
    EXPECT_EQ(queue[1].value(u"operation").textForm(), QStringLiteral("update"));
    const QList<Catalog> cached = runTask(storage().loadCatalogsLocally());
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].rows.size(), 2);
}

} // namespace
