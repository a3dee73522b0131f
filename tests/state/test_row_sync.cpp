// Row changes travel as row operations: a save sends only the rows it
// touched, based on the revisions they had, and two devices that changed the
// same catalog meet through the server's merge. Device A is the application
// (its detail screen state, cache and queue); device B is a second client of
// the same user changing the server meanwhile. A is cut off from the server by
// a proxy while it edits, so its changes wait in the queue and replay later.
// Where B needs a queue and a cache of its own (both devices offline, an
// administrator editing the owner's catalog) or must be killed mid-replay, it
// is a second process (sync_device) with its own data folder and proxy.
#include "BackendStateFixture.h"
#include "FaultProxy.h"
#include "services/RowSync.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QFile>
#include <QProcess>
#include <csignal>

using testing_support::runTask;

namespace {

// Both devices use the one ApiBackend, whose address is the proxy's. Reads with onServer() and
// changes with deviceB() therefore have to happen while the proxy lets requests pass.
class RowSyncTest : public BackendStateTest {
protected:
    // The order matters: the base class starts the server whose port the proxy needs, the services
    // are reset before they are given the proxy's address, and the sign-up comes last because it
    // already travels through the proxy.
    void SetUp() override {
        BackendStateTest::SetUp();
        // Short probe delays, 50 to 200 ms, let A notice the server's return well within the 10
        // second waits of the tests.
        SyncService::firstProbeDelayMs = 50;
        SyncService::lastProbeDelayMs = 200;
        proxy = std::make_unique<FaultProxy>(server->port());
        ASSERT_TRUE(proxy->listen());
        ClientFixture::resetServices();
        EnvConfig::globalEnvMap().insert("API_BASE_URL", proxy->baseUrl());
        ApiClient::instance().setDefaultTimeouts(2000, 700);
        ana = signUp("ana");
    }
    // The probe delays are static and outlive the test, so they are put back to 2 and 60 seconds
    // for whatever runs next. The proxy is released after the base teardown because the client's
    // services were pointed at it.
    void TearDown() override {
        SyncService::firstProbeDelayMs = 2000;
        SyncService::lastProbeDelayMs = 60000;
        BackendStateTest::TearDown();
        proxy.reset();
    }

    // A catalog with two rows, stored online; as the cache holds it (with revisions).
    Catalog makeBooks() {
        // The catalog is made first and read back from the cache, since the update below needs the
        // id it was given there.
        EXPECT_TRUE(runTask(sync().createCatalog({"Título", "Autor"}, "libros", "Libros", ana.id)));
        Catalog c = *cached();
        const QList<std::pair<QString, OrderedStringMap>> rows = {
            {"1", OrderedStringMap{{"Título", "Dune"}, {"Autor", "Herbert"}}},
            {"2", OrderedStringMap{{"Título", "Emma"}, {"Autor", "Austen"}}}};
        for (const auto& [id, data] : rows) {
            CatalogRow row;
            row.id = id;
            row.data = data;
            c.rows.append(row);
        }
        // The local catalog still lacks the revisions given to its rows by this save, so the
        // caller gets a fresh read of the cache instead.
        EXPECT_TRUE(runTask(sync().updateCatalog(c)));
        return *cached();
    }
    // Finds the test catalog by name and gives nullopt when it is not cached. Callers that
    // dereference the result at once rely on makeBooks() having run.
    std::optional<Catalog> cached() {
        for (const Catalog& c : runTask(storage().loadCatalogsLocally()))
            if (c.name == "Libros") return c;
        return std::nullopt;
    }
    Catalog onServer(const QString& id) { return runTask(ApiBackend::instance().getCatalogById(id)).value(); }
    // The pointer leads into the catalog passed in, or is null when no row has that id. Keep the
    // catalog in a named variable for as long as the pointer is used; a temporary would leave it
    // dangling.
    static const CatalogRow* rowOf(const Catalog& c, const QString& id) {
        for (const CatalogRow& r : c.rows)
            if (r.id == id) return &r;
        return nullptr;
    }
    // Device B: one op on the server, from the row's current revision.
    void deviceB(const QString& catalogId, json::Object op) {
        // The server is read afresh so that B's op is based on the present revision and B never
        // conflicts by itself. Whatever conflict follows then comes from A's older base.
        const Catalog now = onServer(catalogId);
        const CatalogRow* row = rowOf(now, "1");
        ASSERT_TRUE(row && row->revision);
        // Each op needs an id of its own, so that two ops are not taken for one op sent twice.
        op.insert("opId", rowsync::newOpId());
        // A column belongs to the whole catalog, so a rename is based on the catalog's revision;
        // an edit or a delete is based on the revision of row 1.
        op.insert("baseRevision", op.value(u"op").stringRef() == QLatin1String("renameColumn")
                                      ? json::Value(*now.revision)
                                      : json::Value(*row->revision));
        json::Array ops;
        ops.emplace_back(std::move(op));
        runTask(ApiBackend::instance().sendRowOps(catalogId, ops));
    }
    int queued() { return int(runTask(storage().getSyncQueue()).size()); }
    // Lists the field names in conflict for one row. A row without conflicts yields an empty
    // array, so the result is an empty list that compares equal to the {} in the table.
    QStringList conflictFields(const QString& catalogId, const QString& rowId) {
        QStringList fields;
        for (const json::Value& c : runTask(sync().conflictsOf(catalogId)).value(rowId))
            fields << c.toObject().value(u"field").textForm();
        return fields;
    }

    std::unique_ptr<FaultProxy> proxy;
    User ana;
};

// Another device of a user: the application's state in a process of its own
// (tests/state/sync_device_main.cpp) with its own data folder, reaching the
// server through a proxy of its own that the test can cut. The services are
// single instances, so one process holds one device.
class Device {
public:
    Device(int serverPort, QString login, QString password, bool admin = false)
        : proxy(serverPort)
        , _login(std::move(login))
        , _password(std::move(password))
        , _admin(admin) {
        EXPECT_TRUE(proxy.listen());
    }
    ~Device() {
        if (_process && _process->state() != QProcess::NotRunning) {
            _process->kill();
            _process->waitForFinished(5000);
        }
    }
    // Starts the device on its folder with these steps; it runs while the
    // test's event loop runs (the proxies live here).
    void start(QStringList steps) {
        _process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", _home.path());
        env.insert("XDG_CACHE_HOME", _home.path() + "/cache");
        _process->setProcessEnvironment(env);
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--api", proxy.baseUrl(), "--login", _login, "--password", _password};
        if (_admin) args << "--admin";
        _process->start(SYNC_DEVICE_BIN, args + steps);
        EXPECT_TRUE(_process->waitForStarted(10000));
    }
    bool running() const { return _process && _process->state() != QProcess::NotRunning; }
    qint64 pid() const { return _process ? _process->processId() : 0; }
    // Waits for the device to end; true when it did every step.
    bool finish(int ms = 120000) {
        if (!waitUntil([&] { return !running(); }, ms)) return false;
        _output += _process->readAllStandardOutput();
        return _process->exitStatus() == QProcess::NormalExit && _process->exitCode() == 0;
    }
    // Runs the steps and answers what the device's cache, queue and
    // conflicts hold afterwards.
    json::Object run(QStringList steps) {
        const QString file = _home.path() + "/dump.json";
        QFile::remove(file);
        start(steps << "dump:" + file);
        EXPECT_TRUE(finish()) << "device log:\n" << _output.right(4000).toStdString();
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) return {};
        return json::parse(in.readAll()).toObject();
    }
    // A file in the device's folder, for the steps that wait or write.
    QString file(const QString& name) const { return _home.path() + "/" + name; }
    // Lets a device waiting in "await:" go on.
    void go(const QString& name) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // What a running device wrote in "dump:" once it has written it.
    json::Object awaitDump(const QString& name) {
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(file(name)) || !running(); }, 120000));
        QFile in(file(name));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << "the device ended first";
        return json::parse(in.readAll()).toObject();
    }
    static QList<CatalogRow> rowsOf(const json::Object& dump) {
        QList<CatalogRow> rows;
        for (const json::Value& r : dump.value(u"rows").toArray())
            rows.append(CatalogRow::fromJson(r.toObject()));
        return rows;
    }
    static QStringList conflictsOf(const json::Object& dump, const QString& rowId) {
        QStringList fields;
        for (const json::Value& f : dump.value(u"conflicts").toObject().value(rowId).toArray())
            fields << f.textForm();
        return fields;
    }
    // How many queued row ops touch each row.
    static QHash<QString, int> queuedOpsByRow(const json::Object& dump) {
        QHash<QString, int> out;
        for (const json::Value& record : dump.value(u"queue").toArray())
            for (const json::Value& op :
                 record.toObject().value(u"data").toObject().value(u"ops").toArray()) {
                const json::Object& o = op.toObject();
                const QString rowId = o.value(u"op").stringRef() == QLatin1String("upsert")
                                          ? o.value(u"row").toObject().value(u"_id").textForm()
                                          : o.value(u"rowId").textForm();
                ++out[rowId];
            }
        return out;
    }

    FaultProxy proxy;

private:
    QTemporaryDir _home;
    QString _login;
    QString _password;
    bool _admin;
    std::unique_ptr<QProcess> _process;
    QByteArray _output;
};

// The rows of two holders side by side: ids, values and revisions, in order.
QStringList rowsText(const QList<CatalogRow>& rows) {
    QStringList out;
    for (const CatalogRow& r : rows) {
        QStringList values;
        for (const auto& [column, value] : r.data)
            values << column + "=" + value;
        out << r.id + "@" + QString::number(r.revision.value_or(-1)) + ":" + values.join("|");
    }
    return out;
}

// Builds an edit of row 1 without opId or baseRevision; whoever sends it adds both. The data is
// the full row and not just the changed field, so unchanged values have to be repeated.
json::Object editOp(const OrderedStringMap& data) {
    CatalogRow row;
    row.id = "1";
    row.data = data;
    json::Object op;
    op.insert("op", QStringLiteral("upsert"));
    op.insert("row", json::Value(rowsync::rowJson(row)));
    return op;
}

// What device B does to row 1 while A has the catalog open and is still connected.
enum class Other { nothing, editAuthor, deleteRow, renameAuthor };
// What A does to the same row once it is cut off.
enum class Mine { editTitle, editAuthor, editAuthorTwice, deleteRow };

// One meeting of the two devices: B's change comes first on the server, A's arrives later on an
// older base.
struct Sequence {
    const char* name;
    Other other;
    Mine mine;
    // Row "1" on the server afterwards ("" when gone), as "Título|Autor" or the
    // data's values joined; and the fields A is told are in conflict.
    const char* serverRow;
    QStringList conflicts;
};

class RowSyncTable : public RowSyncTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(RowSyncTable, BothDevicesEndWithTheSameRowsAndConflictsWhereTheyMeet) {
    const Sequence& s = GetParam();
    const Catalog books = makeBooks();
    ASSERT_TRUE(rowOf(books, "1") && rowOf(books, "1")->revision) << "the cache holds the rows' revisions";

    // A opens the catalog; B changes row 1 on the server meanwhile.
    auto screen = std::make_unique<CatalogDetailViewModel>(books, nullptr);
    // B acts while the proxy still passes requests, and after the screen was built. The screen
    // therefore keeps the old revisions, and what A does next is based on them.
    switch (s.other) {
    case Other::nothing:
        break;
    case Other::editAuthor:
        deviceB(books.id, editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "F. Herbert"}}));
        break;
    case Other::deleteRow: {
        json::Object op;
        op.insert("op", QStringLiteral("delete"));
        op.insert("rowId", QStringLiteral("1"));
        deviceB(books.id, op);
        break;
    }
    case Other::renameAuthor: {
        json::Object op;
        op.insert("op", QStringLiteral("renameColumn"));
        op.insert("from", QStringLiteral("Autor"));
        op.insert("to", QStringLiteral("Escritor"));
        deviceB(books.id, op);
        break;
    }
    }

    // A edits without reaching the server: every change is queued.
    proxy->setMode(FaultProxy::Mode::refuse);
    // updateRow() and deleteRow() take a position among the shown rows, so row 1 is looked up by
    // value. That works because the screen was built from these same books and has not seen B's
    // change.
    const int rowOne = screen->rows().indexOf(*rowOf(books, "1"));
    ASSERT_GE(rowOne, 0);
    switch (s.mine) {
    case Mine::editTitle:
        screen->updateRow(rowOne, OrderedStringMap{{"Título", "Duna"}, {"Autor", "Herbert"}}, RowFiles());
        break;
    case Mine::editAuthor:
        screen->updateRow(rowOne, OrderedStringMap{{"Título", "Dune"}, {"Autor", "Frank Herbert"}},
                          RowFiles());
        break;
    case Mine::editAuthorTwice:
        screen->updateRow(rowOne, OrderedStringMap{{"Título", "Dune"}, {"Autor", "Frank"}}, RowFiles());
        // Waiting here settles the first edit before the second is made, so the second meets an
        // edit already in the queue: Herbert, then Frank, then Frank Herbert. Without the wait the
        // two might be saved as one.
        runTask(screen->waitForSaves());
        screen->updateRow(rowOne, OrderedStringMap{{"Título", "Dune"}, {"Autor", "Frank Herbert"}},
                          RowFiles());
        break;
    case Mine::deleteRow:
        screen->deleteRow(rowOne);
        break;
    }
    runTask(screen->waitForSaves());
    // Being cut off is not a save error: a change that is safely queued counts as saved for the
    // user.
    EXPECT_FALSE(screen->saveError().has_value());
    // At least one and not an exact number, because how two edits of one row are held in the queue
    // is left open here.
    EXPECT_GE(queued(), 1);

    // A reaches the server again: the queue goes out by itself.
    proxy->setMode(FaultProxy::Mode::pass);
    // An empty queue alone does not prove the work is done; the sync may still be handling the
    // last answer. Both conditions together mean that cache and screen can be compared.
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));

    const Catalog server = onServer(books.id);
    const CatalogRow* stored = rowOf(server, "1");
    if (QString(s.serverRow).isEmpty()) {
        EXPECT_EQ(stored, nullptr);
    } else {
        ASSERT_NE(stored, nullptr) << "row 1 is on the server";
        QStringList values;
        // The pairs keep the row's own column order, so the comparison also catches a renamed
        // column that moved to another place.
        for (const auto& [column, value] : stored->data)
            values << column + "=" + value;
        EXPECT_EQ(values.join("|"), QString(s.serverRow));
    }
    EXPECT_NE(rowOf(server, "2"), nullptr) << "the row nobody touched stays";
    // The user has to be told where the devices met, and just there: a merge without overlap must
    // leave this list empty.
    EXPECT_EQ(conflictFields(books.id, "1"), s.conflicts);

    // A's cache and screen hold what the server holds, with its revisions.
    const Catalog mine = *cached();
    const CatalogRow* local = rowOf(mine, "1");
    // Row 1 has to be present on both sides or gone from both. After this check a non-null stored
    // row means that local can be dereferenced too.
    ASSERT_EQ(local != nullptr, stored != nullptr);
    if (stored) {
        EXPECT_EQ(local->data, stored->data);
        // A stale revision with the right data would go unseen now and turn A's next edit into a
        // conflict, so the revision is compared as well.
        EXPECT_EQ(local->revision, stored->revision);
        bool shown = false;
        // Data and revision have to match in the same shown row. When the row was deleted this
        // block is skipped and the row counts below do the checking.
        for (const CatalogRow& r : screen->originalRows())
            shown = shown || (r.id == "1" && r.data == stored->data && r.revision == stored->revision);
        EXPECT_TRUE(shown) << "the open screen took the server's answer";
    }
    EXPECT_EQ(server.rows.size(), mine.rows.size());
}

// Row 1 starts as Dune/Herbert. When A sends Duna/Herbert and B stored Dune/F. Herbert, each
// changed a different field, so the result is Duna/F. Herbert. When both change Autor, the
// server's value stays and "Data.Autor" is reported. An edit by A brings back a row B deleted,
// while A's delete yields to B's edit and is reported as "_deleted". An edit made under Autor
// lands in Escritor after B's rename.
const Sequence kSequences[] = {
    {"OnlyHere", Other::nothing, Mine::editTitle, "Título=Duna|Autor=Herbert", {}},
    {"DifferentFieldsMerge", Other::editAuthor, Mine::editTitle, "Título=Duna|Autor=F. Herbert", {}},
    {"SameFieldIsAConflictAndKeepsTheirs",
     Other::editAuthor,
     Mine::editAuthor,
     "Título=Dune|Autor=F. Herbert",
     {"Data.Autor"}},
    {"TwoEditsHereNeverConflictWithEachOther",
     Other::nothing,
     Mine::editAuthorTwice,
     "Título=Dune|Autor=Frank Herbert",
     {}},
    {"AnEditBeatsADeleteThere", Other::deleteRow, Mine::editTitle, "Título=Duna|Autor=Herbert", {}},
    {"ADeleteHereMeetsAnEditThere",
     Other::editAuthor,
     Mine::deleteRow,
     "Título=Dune|Autor=F. Herbert",
     {"_deleted"}},
    {"ADeleteHereAlone", Other::nothing, Mine::deleteRow, "", {}},
    {"AnEditLandsUnderTheRenamedColumn",
     Other::renameAuthor,
     Mine::editAuthor,
     "Título=Dune|Escritor=Frank Herbert",
     {}},
};

// The names become part of the test names, so they have to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, RowSyncTable, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST_F(RowSyncTest, ASaveSendsOnlyTheRowItChangedAndAReplayAfterALostAnswerAppliesItOnce) {
    Catalog books = makeBooks();
    CatalogDetailViewModel screen(books, nullptr);
    // The answer to the row op is lost on its way back: the op stays queued.
    proxy->setMode(FaultProxy::Mode::dropAnswer);
    // The server receives and applies this op, but A never hears of it and has to keep it for
    // another try.
    screen.addRow(OrderedStringMap{{"Título", "Ulises"}, {"Autor", "Joyce"}}, RowFiles());
    runTask(screen.waitForSaves());
    const QList<json::Object> queue = runTask(storage().getSyncQueue());
    ASSERT_EQ(queue.size(), 1);
    // The save is queued as row operations and not as a whole catalog, so the two rows that did
    // not change cannot overwrite newer values elsewhere.
    EXPECT_EQ(queue[0].value(u"operation").textForm(), "rows");
    const json::Array ops = queue[0].value(u"data").toObject().value(u"ops").toArray();
    ASSERT_EQ(ops.size(), 1u) << "only the new row travels";
    EXPECT_EQ(ops[0].toObject().value(u"after").textForm(), "2") << "placed after the last row";

    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    const Catalog server = onServer(books.id);
    // Two rows plus the new one. The op went out twice, and a second application would show up as
    // a duplicate or as a misplaced row.
    ASSERT_EQ(server.rows.size(), 3) << "the replayed op was applied once";
    EXPECT_EQ(server.rows[2].data.value(u"Título"), "Ulises");
    // The replay's answer has to reach the open screen: the undo below needs this revision as the
    // base of its delete.
    EXPECT_EQ(screen.originalRows().value(2).revision, server.rows[2].revision);

    // Undoing the addition deletes the row on the server, from its new revision.
    screen.undo();
    runTask(screen.waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(onServer(books.id).rows.size(), 2);
    // A delete sent from an old revision would be reported as a conflict, so an empty result
    // confirms that the new one was used.
    EXPECT_TRUE(runTask(sync().conflictsOf(books.id)).isEmpty());
}

TEST_F(RowSyncTest, ARowAddedAndRemovedBeforeItWasSentNeverReachesTheServer) {
    Catalog books = makeBooks();
    CatalogDetailViewModel screen(books, nullptr);
    // Refusing requests keeps the addition unsent, so the undo meets it while it is still in the
    // queue.
    proxy->setMode(FaultProxy::Mode::refuse);
    screen.addRow(OrderedStringMap{{"Título", "Borrador"}}, RowFiles());
    runTask(screen.waitForSaves());
    screen.undo();
    runTask(screen.waitForSaves());
    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(onServer(books.id).rows.size(), 2);
    // The cache is checked too: the short-lived row must not linger on the device once the queue
    // has run dry.
    EXPECT_EQ(cached()->rows.size(), 2);
}

TEST_F(RowSyncTest, ALoadPullsOnlyWhatChangedAndTheOpenScreenFollows) {
    const Catalog books = makeBooks();
    // The first load reads the list whole and remembers where the feed stands.
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    // The screen is built from the cache after that load, so it starts from the same point as the
    // feed.
    CatalogDetailViewModel screen(*cached(), nullptr);

    // Another device edits row 1, deletes row 2, adds row 3 and renames a column.
    const Catalog now = onServer(books.id);
    json::Array ops;
    json::Object edit = editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "F. Herbert"}});
    edit.insert("opId", rowsync::newOpId());
    // The ops are sent as one batch, each based on what the server holds now, so that none of them
    // conflicts.
    edit.insert("baseRevision", *rowOf(now, "1")->revision);
    ops.emplace_back(edit);
    ops.emplace_back(rowsync::deleteOp("2", rowOf(now, "2")->revision));
    CatalogRow added;
    added.id = "3";
    added.data = OrderedStringMap{{"Título", "Ulises"}, {"Autor", "Joyce"}};
    // A new row has no revision yet, hence nullopt.
    ops.emplace_back(rowsync::upsertOp(added, std::nullopt));
    json::Object rename;
    // The rename comes last in the batch. The edit and the new row before it still say Título, and
    // the values of both have to end up under Obra.
    rename.insert("opId", rowsync::newOpId());
    rename.insert("op", QStringLiteral("renameColumn"));
    rename.insert("from", QStringLiteral("Título"));
    rename.insert("to", QStringLiteral("Obra"));
    ops.emplace_back(rename);
    runTask(ApiBackend::instance().sendRowOps(books.id, ops));

    // The next load reads the feed from there: the cache and the open screen
    // hold the server's rows, each with its revision.
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    const Catalog server = onServer(books.id);
    const Catalog mine = *cached();
    ASSERT_EQ(mine.rows.size(), server.rows.size());
    // The counts are equal, so finding each server row in the cache also rules out a leftover such
    // as the deleted row 2.
    for (const CatalogRow& row : server.rows) {
        const CatalogRow* local = rowOf(mine, row.id);
        ASSERT_NE(local, nullptr) << row.id.toStdString();
        EXPECT_EQ(local->data, row.data);
        EXPECT_EQ(local->revision, row.revision);
    }
    // Obra takes the place Título had; a rename must not push the column to the end.
    EXPECT_EQ(mine.columns, QStringList({"Obra", "Autor"}));
    EXPECT_EQ(screen.catalog().columns, QStringList({"Obra", "Autor"}));
    QStringList shown;
    for (const CatalogRow& r : screen.originalRows())
        shown << r.id + ":" + r.data.value(u"Obra") + "/" + r.data.value(u"Autor");
    // The test never reloads the screen. Row 2 is gone, row 3 is in and the new column name is in
    // use because the load passed its changes on.
    EXPECT_EQ(shown, QStringList({"1:Dune/F. Herbert", "3:Ulises/Joyce"}));
}

TEST_F(RowSyncTest, AnotherDevicesChangeComesInByItselfWhileFollowingTheServer) {
    const Catalog books = makeBooks();
    // This load fixes the point in the feed from which the later change is read.
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    CatalogDetailViewModel screen(*cached(), nullptr);
    QList<int> notices;
    QObject::connect(&screen, &CatalogDetailViewModel::remoteChange, [&](int rows) { notices << rows; });
    sync().startLive(ana.id, false);
    // The change has to be made with the stream already open; otherwise a read made while
    // connecting could bring it in and the notice would go untested.
    ASSERT_TRUE(waitUntil([&] { return sync().isLiveConnected(); }, 5000));

    const Catalog now = onServer(books.id);
    json::Object edit = editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "Frank Herbert"}});
    edit.insert("opId", rowsync::newOpId());
    edit.insert("baseRevision", *rowOf(now, "1")->revision);
    json::Array ops;
    ops.emplace_back(edit);
    runTask(ApiBackend::instance().sendRowOps(books.id, ops));

    // Nobody asked: the stream said there was something new, the feed brought it.
    ASSERT_TRUE(
        waitUntil([&] { return rowOf(*cached(), "1")->data.value(u"Autor") == "Frank Herbert"; }, 5000));
    // The cache is written before the screen's notice has necessarily been delivered, so the
    // notice gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }, 2000));
    // Exactly one notice, for one changed row: the user is told once per change and with the right
    // number.
    EXPECT_EQ(notices, QList<int>({1}));
    EXPECT_EQ(screen.originalRows().value(0).data.value(u"Autor"), "Frank Herbert");
    sync().stopLive();
    EXPECT_FALSE(sync().isLiveConnected());
}

// A row editor opened before another device's change to the row came in:
// what the user typed meets that change field by field, as two devices meet on
// the server, instead of sending back the values the editor opened with.
struct EditorCase {
    const char* name;
    Other other;
    OrderedStringMap typed; // what the editor holds when the user saves
    const char* serverRow;
    QStringList conflicts;
};

class EditorOpenTable : public RowSyncTest, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(EditorOpenTable, TheEditorsSaveOverwritesNothingThatChangedMeanwhile) {
    const EditorCase& c = GetParam();
    const Catalog books = makeBooks();
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    CatalogDetailViewModel screen(*cached(), nullptr);
    int at = -1;
    for (int i = 0; i < screen.pageRowCount(); ++i)
        if (screen.pageRow(i).id == "1") at = i;
    ASSERT_GE(at, 0);
    const quint64 key = screen.pageRowKey(at);
    const CatalogRow opened = screen.pageRow(at);

    if (c.other == Other::editAuthor) {
        deviceB(books.id, editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "F. Herbert"}}));
    } else {
        json::Object op;
        op.insert("op", QStringLiteral("delete"));
        op.insert("rowId", QStringLiteral("1"));
        deviceB(books.id, op);
    }
    // The change reaches the open screen while the editor is still open.
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    ASSERT_TRUE(waitUntil([&] {
        const QList<CatalogRow> rows = screen.originalRows();
        const auto one =
            std::find_if(rows.begin(), rows.end(), [](const CatalogRow& r) { return r.id == "1"; });
        return c.other == Other::deleteRow ? one == rows.end()
                                           : one != rows.end() && one->data.value(u"Autor") == "F. Herbert";
    }));

    screen.saveEditedRow(key, opened, c.typed, opened.files);
    runTask(screen.waitForSaves());
    EXPECT_FALSE(screen.saveError().has_value());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));

    const Catalog server = onServer(books.id);
    const CatalogRow* stored = rowOf(server, "1");
    ASSERT_NE(stored, nullptr);
    QStringList values;
    for (const auto& [column, value] : stored->data)
        values << column + "=" + value;
    EXPECT_EQ(values.join("|"), QString(c.serverRow));
    EXPECT_TRUE(waitUntil([&] { return conflictFields(books.id, "1") == c.conflicts; }))
        << conflictFields(books.id, "1").join(",").toStdString();
    bool shown = false;
    for (const CatalogRow& r : screen.originalRows())
        shown = shown || (r.id == "1" && r.data == stored->data && r.revision == stored->revision);
    EXPECT_TRUE(shown) << "the open screen holds the server's row";
    // The row is marked on the open screen as the server's conflicts are.
    EXPECT_TRUE(waitUntil([&] { return screen.conflictCount() == (c.conflicts.isEmpty() ? 0 : 1); }));
}

const EditorCase kEditorCases[] = {
    {"UntouchedFieldsTakeTheOtherDevicesChange",
     Other::editAuthor,
     OrderedStringMap{{"Título", "Duna"}, {"Autor", "Herbert"}},
     "Título=Duna|Autor=F. Herbert",
     {}},
    {"AFieldChangedOnBothSidesIsAConflictThatKeepsTheirs",
     Other::editAuthor,
     OrderedStringMap{{"Título", "Dune"}, {"Autor", "Frank Herbert"}},
     "Título=Dune|Autor=F. Herbert",
     {"Data.Autor"}},
    {"ARowDeletedMeanwhileComesBackWithTheEdit",
     Other::deleteRow,
     OrderedStringMap{{"Título", "Duna"}, {"Autor", "Herbert"}},
     "Título=Duna|Autor=Herbert",
     {}},
};

INSTANTIATE_TEST_SUITE_P(EditorOpen, EditorOpenTable, ::testing::ValuesIn(kEditorCases),
                         [](const ::testing::TestParamInfo<EditorCase>& info) { return info.param.name; });

// The catalog's own fields edited while cut off from the server travel alone:
// rows another device added or changed meanwhile stay, and so does a column
// it added; only what this edit changed is changed.
TEST_F(RowSyncTest, FieldsEditedOfflineLeaveWhatAnotherDeviceChangedMeanwhile) {
    const Catalog books = makeBooks();
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    const Catalog before = *cached();
    const QString description = onServer(books.id).description;

    // Another device edits row 1, adds row 3 and a column of its own; this one,
    // cut off from the server, has not seen that when it renames the catalog
    // and adds a column.
    deviceB(books.id, editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "F. Herbert"}}));
    json::Array ops;
    CatalogRow added;
    added.id = "3";
    added.data = OrderedStringMap{{"Título", "Ulises"}, {"Autor", "Joyce"}};
    ops.emplace_back(rowsync::upsertOp(added, std::nullopt));
    ops.emplace_back(rowsync::addColumnOp("Editorial", onServer(books.id).revision));
    runTask(ApiBackend::instance().sendRowOps(books.id, ops));
    proxy->setMode(FaultProxy::Mode::refuse);
    Catalog after = before;
    after.name = "Mis libros";
    after.columns = QStringList{"Título", "Autor", "Año"};
    // A column added to a catalog that has rows is optional, and a number column.
    columns::ColumnSetting year;
    year.type = columns::ColumnType::number;
    year.required = false;
    after.columnSettings.set("Año", year);
    ASSERT_TRUE(runTask(sync().updateCatalogFields(before, after)));
    EXPECT_EQ(runTask(storage().loadCatalogLocally(books.id)).value().columnSettings.of("Año"), year);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(runTask(storage().loadCatalogLocally(books.id)).value().rows.size(), 2)
        << "the cache keeps its rows";

    proxy->setMode(FaultProxy::Mode::pass);
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    const Catalog server = onServer(books.id);
    EXPECT_EQ(server.name, "Mis libros");
    EXPECT_EQ(server.description, description) << "not changed by this edit";
    EXPECT_EQ(server.columns, QStringList({"Título", "Autor", "Editorial", "Año"}));
    EXPECT_EQ(server.columnSettings.of("Año"), year) << "the column's settings travel with the fields";
    EXPECT_EQ(server.columnSettings.of("Editorial"), columns::ColumnSetting{});
    QStringList rows;
    for (const CatalogRow& r : server.rows)
        rows << r.id + ":" + r.data.value(u"Título") + "/" + r.data.value(u"Autor");
    EXPECT_EQ(rows, QStringList({"1:Dune/F. Herbert", "2:Emma/Austen", "3:Ulises/Joyce"}));
}

// A whole catalog waiting in the queue (saved by an earlier version, or with
// rows the server cannot key by) goes out as the row changes it implies
// against what the server holds now: rows added elsewhere stay, a row is
// deleted only when it is still as it was read, a field changed elsewhere is
// merged — instead of replacing the catalog and everything changed since.
struct WholeCase {
    const char* name;
    bool withRevisions; // the queued document carries the revisions it was read at
    QStringList serverRows;
};

class WholeRecordTable : public RowSyncTest, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeRecordTable, AQueuedWholeCatalogOverwritesNothingChangedElsewhere) {
    const WholeCase& c = GetParam();
    const Catalog books = makeBooks();
    // Read here; then row 1's title edited and row 2 deleted, saved whole.
    Catalog saved = onServer(books.id);
    saved.rows[0].data.insert("Título", "Duna");
    saved.rows.removeAt(1);
    if (!c.withRevisions) {
        saved.revision.reset();
        for (CatalogRow& r : saved.rows)
            r.revision.reset();
    }
    json::Object payload;
    payload.append("catalog", json::Value(saved.toJson()));
    runTask(storage().addToSyncQueue("update", payload));

    // Meanwhile: another device changes row 1's author and adds row 3.
    deviceB(books.id, editOp(OrderedStringMap{{"Título", "Dune"}, {"Autor", "F. Herbert"}}));
    CatalogRow added;
    added.id = "3";
    added.data = OrderedStringMap{{"Título", "Ulises"}, {"Autor", "Joyce"}};
    json::Array ops;
    ops.emplace_back(rowsync::upsertOp(added, std::nullopt));
    runTask(ApiBackend::instance().sendRowOps(books.id, ops));

    runTask(sync().syncPendingOperations());
    EXPECT_EQ(queued(), 0);
    QStringList rows;
    for (const CatalogRow& r : onServer(books.id).rows)
        rows << r.id + ":" + r.data.value(u"Título") + "/" + r.data.value(u"Autor");
    EXPECT_EQ(rows, c.serverRows);
    EXPECT_TRUE(conflictFields(books.id, "1").isEmpty());
    // Sent again (its answer lost), the record changes nothing twice.
    runTask(storage().addToSyncQueue("update", payload));
    runTask(sync().syncPendingOperations());
    QStringList again;
    for (const CatalogRow& r : onServer(books.id).rows)
        again << r.id + ":" + r.data.value(u"Título") + "/" + r.data.value(u"Autor");
    EXPECT_EQ(again, c.serverRows);
}

const WholeCase kWholeCases[] = {
    // Read at known revisions: the title merges with the other author, the
    // deleted row goes (unchanged since), the new row stays.
    {"ReadAtKnownRevisions", true, {"1:Duna/F. Herbert", "3:Ulises/Joyce"}},
    // An earlier version's document: no base to merge against, so its row is
    // taken as sent (as the whole replacement did) but nothing else is
    // touched: a row it lacks may have been added elsewhere and stays.
    {"FromAnEarlierVersion", false, {"1:Duna/Herbert", "2:Emma/Austen", "3:Ulises/Joyce"}},
};

INSTANTIATE_TEST_SUITE_P(Whole, WholeRecordTable, ::testing::ValuesIn(kWholeCases),
                         [](const ::testing::TestParamInfo<WholeCase>& info) { return info.param.name; });

TEST_F(RowSyncTest, ALargeSaveGoesUpInRequestsOfAThousandAndSaysHowFarItGot) {
    const Catalog books = makeBooks();
    // A request of a thousand rows may take longer than the short limit the
    // fault tests use (under the sanitizers it does): the application's own.
    ApiClient::instance().setDefaultTimeouts(30000, 60000);
    CatalogDetailViewModel screen(books, nullptr);
    QList<std::pair<int, int>> progress;
    // Status signals also fire for other reasons, so idle states before the start and repeats of
    // the last pair are left out. What remains is the plain course of the progress.
    QObject::connect(&sync(), &SyncService::statusChanged, [&] {
        const std::pair<int, int> now{sync().rowsSent(), sync().rowsToSend()};
        if ((progress.isEmpty() && now.second == 0) || (!progress.isEmpty() && progress.last() == now))
            return;
        progress << now;
    });
    QList<CatalogDetailViewModel::NewRow> rows;
    // 1500 rows need one full request of 1000 and a second one of 500, so both sizes are covered.
    for (int i = 0; i < 1500; ++i)
        rows.append({OrderedStringMap{{"Título", QStringLiteral("Libro %1").arg(i)}}, RowFiles()});
    screen.addRows(rows, "importar filas");
    runTask(screen.waitForSaves());
    EXPECT_FALSE(screen.saveError().has_value());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 60000));
    // The 1500 imported rows plus the two the catalog already had.
    EXPECT_EQ(onServer(books.id).rows.size(), 1502);
    // Progress moves once per finished request, from 0 to 1000 to 1500, and both numbers return to
    // 0 so that the text disappears.
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{0, 1500}, {1000, 1500}, {1500, 1500}, {0, 0}}));
    SyncStatus status = screen.syncStatus();
    EXPECT_TRUE(status.sendingText().isEmpty());
    status.rowsSent = 500;
    // The figures are set on a copy of the status, which allows a large number without sending
    // that many rows: 120000 is grouped with a point, 500 is not.
    status.rowsToSend = 120000;
    EXPECT_EQ(status.sendingText(), "Enviando filas al servidor: 500 de 120.000");
}

// A large import is cancelled while its rows go up: sending stops after the
// request under way, and the import is undone as one step, here and on the
// server (the rows that reached it are deleted, the others never go).
TEST_F(RowSyncTest, AnImportCancelledWhileItGoesUpIsRemovedHereAndOnTheServerAsOneStep) {
    const Catalog books = makeBooks();
    ApiClient::instance().setDefaultTimeouts(30000, 60000);
    CatalogDetailViewModel screen(books, nullptr);
    proxy->setAnswerDelay(400);
    proxy->setMode(FaultProxy::Mode::slowAnswer);
    QList<CatalogDetailViewModel::NewRow> rows;
    for (int i = 0; i < 3500; ++i)
        rows.append({OrderedStringMap{{"Título", QStringLiteral("Libro %1").arg(i)}}, RowFiles()});
    screen.addRows(rows, "importar filas");
    ASSERT_EQ(screen.originalRows().size(), 3502);
    QStringList added;
    for (qsizetype i = 2; i < 3502; ++i)
        added << screen.originalRows()[i].id;

    ASSERT_TRUE(waitUntil([&] { return sync().rowsSent() >= 1000; }, 30000));
    ASSERT_TRUE(screen.canCancelSending());
    EXPECT_TRUE(screen.syncStatus().canCancelSending);
    EXPECT_EQ(screen.syncStatus().sendingText(), "Enviando filas al servidor: 1000 de 3500");
    // The request after these is on its way (answers come late): it is the last.
    const int sentBefore = sync().rowsSent();
    screen.cancelSending();
    EXPECT_FALSE(screen.canCancelSending());
    EXPECT_EQ(screen.originalRows().size(), 2) << "the import is gone here at once";
    EXPECT_FALSE(screen.canUndo());
    EXPECT_EQ(screen.redoText(), "importar filas") << "one step";
    runTask(screen.waitForSaves());
    EXPECT_FALSE(screen.saveError().has_value());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 60000));

    const Catalog server = onServer(books.id);
    EXPECT_EQ(rowsText(server.rows), rowsText(cached()->rows)) << "the cache holds the server's rows";
    EXPECT_EQ(server.rows.size(), 2);
    EXPECT_EQ(screen.originalRows().size(), 2);
    // The first request's rows reached the server and were deleted there; the
    // last rows were never sent (the server knows no such row).
    const auto versions = [&](const QString& rowId) {
        try {
            return int(runTask(sync().rowHistory(books.id, rowId)).size());
        } catch (const HttpClientError& e) {
            return e.status() == 404 ? 0 : -1;
        }
    };
    const int reached = sentBefore + SyncService::kRowOpsPerRequest;
    ASSERT_LT(reached, added.size());
    for (int i : {0, reached - 1})
        EXPECT_EQ(versions(added[i]), 2) << "added and deleted: imported row " << i;
    for (int i : {reached, int(added.size()) - 1})
        EXPECT_EQ(versions(added[i]), 0) << "never sent: imported row " << i;
    EXPECT_TRUE(runTask(sync().conflictsOf(books.id)).isEmpty());
}

// A device killed (SIGKILL) while its queue is going out, some requests
// handled by the server and the answer to one of them still on its way, and
// started again on the same folder: the replay sends the queue again, the
// server applies each op id once, and afterwards the server and the device's
// cache hold the same rows.
TEST_F(RowSyncTest, ADeviceKilledInTheMiddleOfAReplayStartsAgainWithNothingLostOrAppliedTwice) {
    const Catalog books = makeBooks();
    Device a(server->port(), "ana", "secreto-ana");
    ASSERT_EQ(Device::rowsOf(a.run({"pull"})).size(), 2);
    QHash<QString, int> versionsBefore;
    for (const QString id : {"1", "2"})
        versionsBefore[id] = int(runTask(sync().rowHistory(books.id, id)).size());

    // Offline: two edits of one row, an import that goes up in three
    // requests, and an edit of the other row wait in the device's queue.
    a.proxy.setMode(FaultProxy::Mode::refuse);
    const json::Object queued =
        a.run({"edit:1:Autor=Frank", "import:2500", "edit:1:Autor=Frank Herbert", "edit:2:Título=Emma W."});
    const QHash<QString, int> opsByRow = Device::queuedOpsByRow(queued);
    ASSERT_GE(opsByRow.value("1"), 1) << json::serialize(json::Value(queued)).left(3000).toStdString();
    ASSERT_EQ(opsByRow.size(), 2502) << "every row touched has its ops queued";

    // Back online through a slow link: killed once the server has handled a
    // second request whose answer has not reached the device yet.
    a.proxy.setAnswerDelay(1500);
    a.proxy.setMode(FaultProxy::Mode::slowAnswer);
    const QString rowsRoute = "POST /api/catalog/" + books.id + "/rows HTTP/1.1";
    const auto rowRequests = [&] { return int(a.proxy.requestLines().count(rowsRoute)); };
    a.start({"replay"});
    ASSERT_TRUE(waitUntil([&] { return rowRequests() >= 2 || !a.running(); }, 60000));
    // The server has handled it (a request of 1,000 rows takes a while under
    // a sanitizer) while its answer is still held back from the device.
    const int sent = a.proxy.forwarded();
    ASSERT_TRUE(waitUntil([&] { return a.proxy.answersFromServer() >= sent || !a.running(); }, 30000))
        << "the server answered the second request";
    ASSERT_TRUE(a.running()) << "the replay was still under way";
    ::kill(pid_t(a.pid()), SIGKILL);
    EXPECT_FALSE(a.finish(10000)) << "killed, not ended";
    const qsizetype reached = onServer(books.id).rows.size();
    EXPECT_GT(reached, 2) << "part of the queue had reached the server";
    EXPECT_LT(reached, 2502) << "and part had not";

    // Started again on the same folder, with the link back.
    a.proxy.setMode(FaultProxy::Mode::pass);
    const json::Object after = a.run({"replay"});
    EXPECT_TRUE(after.value(u"queue").toArray().empty());
    const Catalog server = onServer(books.id);
    ASSERT_EQ(server.rows.size(), 2502) << "each added row once";
    EXPECT_EQ(rowsText(Device::rowsOf(after)), rowsText(server.rows)) << "the cache holds the server's rows";
    EXPECT_EQ(rowOf(server, "1")->data.value(u"Autor"), "Frank Herbert");
    EXPECT_EQ(rowOf(server, "2")->data.value(u"Título"), "Emma W.");
    EXPECT_TRUE(after.value(u"conflicts").toObject().isEmpty()) << "a device never conflicts with itself";
    // Each op made one version: none was applied twice.
    for (const QString id : {"1", "2"})
        EXPECT_EQ(runTask(sync().rowHistory(books.id, id)).size(), versionsBefore[id] + opsByRow[id])
            << "row " << id.toStdString();
    for (int i : {2, 1001, 1002, 2001, 2002, 2501}) {
        const QString id = server.rows[i].id;
        EXPECT_EQ(runTask(sync().rowHistory(books.id, id)).size(), opsByRow[id])
            << "row " << id.toStdString();
    }
}

// Two devices with caches and queues of their own, both cut off while they
// edit row 1, coming back one after the other: the second to come back meets
// the first one's change. Device A is this process (its detail screen); B is
// a second process, the same user or an administrator.
enum class Back { aFirst, bFirst };
struct TwoDevices {
    const char* name;
    bool bIsAdmin;
    const char* aField;
    const char* aValue;
    const char* bField;
    const char* bValue;
    Back back;
    const char* serverRow;
    QStringList conflictsOfA;
    QStringList conflictsOfB;
};

class TwoDevicesTable : public RowSyncTest, public ::testing::WithParamInterface<TwoDevices> {};

TEST_P(TwoDevicesTable, BothOfflineThenBackEndWithTheSameRows) {
    const TwoDevices& s = GetParam();
    const Catalog books = makeBooks();
    QString login = "ana", password = "secreto-ana";
    if (s.bIsAdmin) {
        login = "jefa";
        password = "clave-de-la-jefa";
        const auto made = server->command(
            {"admin", "create", "--email", "jefa@example.com", "--username", "jefa", "--name", "Jefa"},
            password.toUtf8() + '\n');
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    // B reads the catalog, waits while both are cut off, edits, waits for
    // its turn to come back and replays: one process, so that an
    // administrator keeps the catalog it opened from the list of everyone's.
    Device b(server->port(), login, password, s.bIsAdmin);
    b.start({"pull", "dump:" + b.file("read"), "await:" + b.file("cut"),
             QString("edit:1:%1=%2").arg(s.bField, s.bValue), "dump:" + b.file("edited"),
             "await:" + b.file("back"), "replay", "dump:" + b.file("replayed")});
    ASSERT_EQ(Device::rowsOf(b.awaitDump("read")).size(), 2) << "B holds the catalog";

    auto screen = std::make_unique<CatalogDetailViewModel>(books, nullptr);
    proxy->setMode(FaultProxy::Mode::refuse);
    b.proxy.setMode(FaultProxy::Mode::refuse);
    const int rowOne = screen->rows().indexOf(*rowOf(books, "1"));
    ASSERT_GE(rowOne, 0);
    OrderedStringMap mine = rowOf(books, "1")->data;
    mine.insert(s.aField, s.aValue);
    screen->updateRow(rowOne, mine, RowFiles());
    runTask(screen->waitForSaves());
    EXPECT_GE(queued(), 1);
    b.go("cut");
    EXPECT_FALSE(b.awaitDump("edited").value(u"queue").toArray().empty()) << "B's edit waits in B's queue";

    const auto aBack = [&] {
        proxy->setMode(FaultProxy::Mode::pass);
        ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    };
    const auto bBack = [&] {
        b.proxy.setMode(FaultProxy::Mode::pass);
        b.go("back");
        EXPECT_TRUE(b.finish());
        EXPECT_TRUE(b.awaitDump("replayed").value(u"queue").toArray().empty());
    };
    if (s.back == Back::aFirst) {
        aBack();
        bBack();
    } else {
        bBack();
        aBack();
    }
    // Each reads what the other sent.
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    const json::Object bFinal = b.run({"pull"});

    const Catalog server = onServer(books.id);
    QStringList values;
    for (const auto& [column, value] : rowOf(server, "1")->data)
        values << column + "=" + value;
    EXPECT_EQ(values.join("|"), QString(s.serverRow));
    EXPECT_EQ(rowsText(cached()->rows), rowsText(server.rows)) << "A's cache";
    EXPECT_EQ(rowsText(Device::rowsOf(bFinal)), rowsText(server.rows)) << "what B holds";
    EXPECT_EQ(conflictFields(books.id, "1"), s.conflictsOfA);
    EXPECT_EQ(Device::conflictsOf(bFinal, "1"), s.conflictsOfB);
    EXPECT_TRUE(bFinal.value(u"queue").toArray().empty());
}

const TwoDevices kTwoDevices[] = {
    {"DifferentFieldsAFirst",
     false,
     "Título",
     "Duna",
     "Autor",
     "F. Herbert",
     Back::aFirst,
     "Título=Duna|Autor=F. Herbert",
     {},
     {}},
    {"DifferentFieldsBFirst",
     false,
     "Título",
     "Duna",
     "Autor",
     "F. Herbert",
     Back::bFirst,
     "Título=Duna|Autor=F. Herbert",
     {},
     {}},
    {"SameFieldAFirstBMeetsIt",
     false,
     "Autor",
     "Frank Herbert",
     "Autor",
     "F. Herbert",
     Back::aFirst,
     "Título=Dune|Autor=Frank Herbert",
     {},
     {"Data.Autor"}},
    {"SameFieldBFirstAMeetsIt",
     false,
     "Autor",
     "Frank Herbert",
     "Autor",
     "F. Herbert",
     Back::bFirst,
     "Título=Dune|Autor=F. Herbert",
     {"Data.Autor"},
     {}},
    {"OwnerAndAdministratorDifferentFields",
     true,
     "Título",
     "Duna",
     "Autor",
     "F. Herbert",
     Back::bFirst,
     "Título=Duna|Autor=F. Herbert",
     {},
     {}},
    {"OwnerAndAdministratorSameField",
     true,
     "Autor",
     "Frank Herbert",
     "Autor",
     "F. Herbert",
     Back::aFirst,
     "Título=Dune|Autor=Frank Herbert",
     {},
     {"Data.Autor"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TwoDevicesTable, ::testing::ValuesIn(kTwoDevices),
                         [](const ::testing::TestParamInfo<TwoDevices>& info) { return info.param.name; });

} // namespace

// A view saved on one device reaches another device's cache through the
// server: first read whole with the catalog, then, changed, through the
// changes feed; an edit of the rows on the other device leaves it alone.
TEST_F(RowSyncTest, AViewSavedHereIsFoundInAnotherDevicesCache) {
    const Catalog books = makeBooks();
    Device b(server->port(), "ana", "secreto-ana");
    EXPECT_FALSE(b.run({"pull"}).contains(u"views")) << "a catalog without views";

    CatalogDetailViewModel screen(books, nullptr);
    screen.setFilters({{"Autor", rowfilter::Op::contains, QStringLiteral("herb"), {}, {}, {}}});
    screen.setSortLevels({{"Autor", true}, {"Título", false}});
    views::SavedView view = screen.currentView(QStringLiteral("Herbert primero"));
    view.isDefault = true;
    view.mode = QStringLiteral("table");
    view.columns = {{"Autor", 180}, {"Título", 0}};
    screen.saveView(view);
    runTask(screen.waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_EQ(onServer(books.id).views, QList<views::SavedView>{view});
    EXPECT_EQ(cached()->views, QList<views::SavedView>{view});

    // B already holds the catalog: the view comes through the feed.
    const json::Object first = b.run({"pull"});
    EXPECT_EQ(first.value(u"views"), json::Value(views::toJson({view})));
    EXPECT_EQ(Device::rowsOf(first).size(), 2);

    // B edits a row: the views stay as they are, here and there.
    b.run({"edit:1:Autor=F. Herbert", "replay"});
    ASSERT_EQ(runTask(sync().getCatalogs(false, ana.id)).size(), 1);
    EXPECT_EQ(cached()->views, QList<views::SavedView>{view});

    // Applied on a fresh screen, the view shows what it saved.
    CatalogDetailViewModel other(*cached(), nullptr);
    ASSERT_TRUE(other.defaultView());
    other.applyView(*other.defaultView());
    EXPECT_EQ(other.sortLevels(), (QList<rowfilter::SortLevel>{{"Autor", true}, {"Título", false}}));
    EXPECT_EQ(other.matchCountText(), "1 de 2 filas");

    // Removed here, gone from B's cache after its next pull.
    screen.removeView(view.name);
    runTask(screen.waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return queued() == 0 && !sync().isSyncing(); }, 10000));
    EXPECT_TRUE(onServer(books.id).views.isEmpty());
    EXPECT_FALSE(b.run({"pull"}).contains(u"views"));
}
