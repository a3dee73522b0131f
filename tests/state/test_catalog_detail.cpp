#include "ScriptedHttpServer.h"

#include "StateFixture.h"
#include "services/LocalStorageService.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include <QSet>

using testing_support::runTask;
using Req = ScriptedHttpServer::Request;
using Resp = ScriptedHttpServer::Response;

namespace {

// Column B is declared but left unset, so a row lacks it unless `fill` adds it. `fill` runs after
// the defaults, which lets it overwrite a cell or reset the original id.
Catalog catalogWith(int rows, const std::function<void(CatalogRow&, int)>& fill = {}) {
    Catalog c;
    c.id = "c1";
    c.name = "Cat";
    c.columns = {"A", "B"};
    for (int i = 0; i < rows; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        r.data.insert("A", QString::number(i));
        if (fill) fill(r, i);
        c.rows << r;
    }
    return c;
}

// Keeps the order of the rows given, so a test can compare a sorted column as one list. A row
// without the column yields an empty string.
QStringList column(const QList<CatalogRow>& rows, const char* col) {
    QStringList out;
    for (const auto& r : rows)
        out << r.data.value(QString::fromLatin1(col));
    return out;
}

class CatalogDetailTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<ScriptedHttpServer>([this](const Req& r) -> Resp {
            // Row operations are told apart by method and path ending; a PUT counts as a save of
            // the whole catalog.
            const bool rowOps = r.method == "POST" && r.path.endsWith("/rows");
            if (r.method == "PUT" || rowOps) {
                ++inFlight;
                // The peak is kept because the running count falls back to zero before a test can
                // look at it.
                maxInFlight = std::max(maxInFlight, inFlight);
                (rowOps ? rowPosts : puts) << r.body;
                // The answer leaves after the delay; count it as done then.
                QTimer::singleShot(saveDelayMs, [this] { --inFlight; });
                // PUTs get an empty object whatever the status, and so do row operations when a
                // failure is scripted. The revision moves on just for row operations that succeed.
                if (!rowOps || saveStatus != 200) return {saveStatus, "{}", "application/json", saveDelayMs};
                // Every op applied, each with the next revision, as the server answers.
                json::Array results;
                const json::Array ops = json::parse(r.body).toObject().value(u"ops").toArray();
                for (const json::Value& op : ops) {
                    json::Object result;
                    // The id is echoed so that each result can be matched to the operation that
                    // asked for it.
                    result.append("opId", op.toObject().value(u"opId"));
                    result.append("status", QStringLiteral("applied"));
                    result.append("revision", ++revision);
                    // An upsert gets its row back stamped with the new revision; other operations
                    // get the status and revision alone.
                    if (op.toObject().value(u"op").stringRef() == QLatin1String("upsert")) {
                        json::Object row = op.toObject().value(u"row").toObject();
                        row.append("revision", revision);
                        result.append("row", json::Value(row));
                    }
                    results.emplace_back(result);
                }
                json::Object answer;
                // This equals the revision of the last operation. Three operations in the first
                // batch get 101, 102 and 103, and the answer carries 103.
                answer.append("revision", revision);
                answer.append("results", json::Value(results));
                return {200, json::serialize(json::Value(answer)), "application/json", saveDelayMs};
            }
            return {404, "{}"};
        });
        // The server has to exist by now, since its base URL is what the state is set up with.
        setUpState(server->baseUrl());
        setItem("accessToken", "a");
    }
    // The server is a member, so it outlives this call and goes with the fixture.
    void TearDown() override { tearDownState(); }

    std::unique_ptr<CatalogDetailViewModel> make(Catalog c) {
        return std::make_unique<CatalogDetailViewModel>(
            std::move(c), [this](const CatalogSummary& saved) { updated << saved; });
    }

    std::unique_ptr<ScriptedHttpServer> server;
    int saveStatus = 200;
    int saveDelayMs = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    int revision = 100;
    QList<QByteArray> puts;
    QList<QByteArray> rowPosts; // saves of row operations
    QList<CatalogSummary> updated;
};

TEST_F(CatalogDetailTest, Paging) {
    struct {
        int rows, pages;
        const char* firstRange;
        const char* lastRange;
        int lastPageRows;
    } cases[] = {{0, 0, "0 resultados", "0 resultados", 0},
                 {50, 1, "1-50 de 50", "1-50 de 50", 50},
                 {51, 2, "1-50 de 51", "51-51 de 51", 1},
                 {101, 3, "1-50 de 101", "101-101 de 101", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        auto vm = make(catalogWith(c.rows));
        EXPECT_EQ(vm->totalPages(), c.pages);
        EXPECT_EQ(vm->rowsRange(), c.firstRange);
        // Five steps are more than the largest case needs: 101 rows have three pages, reached
        // after two.
        for (int i = 0; i < 5; ++i)
            vm->nextPage(); // stops at the last page
        // An empty catalog has zero pages, yet the current page is still 1.
        EXPECT_EQ(vm->currentPage(), std::max(1, c.pages));
        EXPECT_EQ(vm->rowsRange(), c.lastRange);
        EXPECT_EQ(vm->rows().size(), c.lastPageRows);
        vm->previousPage();
        EXPECT_EQ(vm->currentPage(), std::max(1, c.pages - 1));
    }
}

TEST_F(CatalogDetailTest, SortingRules) {
    auto vm = make(catalogWith(5, [](CatalogRow& r, int i) {
        const char* b[] = {"10", "9", "abc", "", "Abd"};
        if (i != 3) r.data.insert("B", b[i]); // row 3 lacks the column
    }));
    vm->toggleSort("B");
    EXPECT_EQ(vm->sortDirection(), SortDirection::ascending);
    // The missing value (empty text) comes first; numbers against text compare as text.
    EXPECT_EQ(column(vm->rows(), "B").first(), "");
    EXPECT_LT(column(vm->rows(), "B").indexOf("9"), column(vm->rows(), "B").indexOf("abc"));
    vm->toggleSort("B");
    EXPECT_EQ(vm->sortDirection(), SortDirection::descending);
    EXPECT_EQ(column(vm->rows(), "B").last(), "");
    vm->toggleSort("B");
    EXPECT_EQ(vm->sortDirection(), SortDirection::none);
    EXPECT_FALSE(vm->sortColumn().has_value());
    EXPECT_EQ(column(vm->rows(), "A"), (QStringList{"0", "1", "2", "3", "4"})); // catalog order again

    // A sort keeps the current page.
    auto big = make(catalogWith(120));
    big->nextPage();
    big->toggleSort("A");
    EXPECT_EQ(big->currentPage(), 2);
    EXPECT_EQ(big->rows().first().data.value(u"A"), "50");
}

TEST_F(CatalogDetailTest, CellsCompareAsSpanishOrCanonicalNumbersElseAsTextWithoutCaseAndAccents) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"9", "10", -1},
        {"12,50", "11.25", 1},
        {"12,50", "7.25", 1},
        {"1.234,5", "1234.5", 0},
        {"1.234,5", "999", 1},
        {" -1.5e1 ", "+2", -1},
        {"-3,5", "-3.4", -1},
        {"9", "10a", 1}, // text: "9" > "1…"
        {"ABC", "abc", 0},
        {"Álvaro", "alvaro", 0},
        {"é", "z", -1},
        {"Ñandú", "nandu", 0},
        {"inf", "5", 1},                 // words are text
        {"2026-01-05", "2025-12-31", 1}, // dates are stored as ISO-8601 texts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int got = CatalogDetailViewModel::compareCells(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
    }
    // A column of prices written the Spanish way sorts by value.
    auto vm = make(catalogWith(5, [](CatalogRow& r, int i) {
        const char* price[] = {"12,50", "11.25", "7.25", "1.234,5", "100"};
        r.data.insert("B", price[i]);
    }));
    vm->toggleSort("B");
    EXPECT_EQ(column(vm->rows(), "B"), (QStringList{"7.25", "11.25", "12,50", "100", "1.234,5"}));
}

TEST_F(CatalogDetailTest, SearchIgnoresCaseAndAccentsAndFindsTypedValuesAsShown) {
    const Catalog authors = catalogWith(120, [](CatalogRow& r, int i) {
        r.data.insert("B", i % 40 == 0 ? QStringLiteral("Ernesto Sábato") : QStringLiteral("Otro autor"));
        if (i == 7) r.data.insert("B", QStringLiteral("2026-12-31"));
    });
    auto vm = make(authors);
    vm->nextPage();
    vm->setSearchQuery(QStringLiteral("SABATO"));
    EXPECT_EQ(vm->currentPage(), 1);
    EXPECT_EQ(vm->shownRowCount(), 3);
    EXPECT_EQ(vm->totalPages(), 1);
    EXPECT_EQ(vm->rowsRange(), "1-3 de 3");
    EXPECT_EQ(column(vm->rows(), "A"), (QStringList{"0", "40", "80"}));
    vm->toggleSort("A");
    vm->toggleSort("A"); // descending, still only the rows found
    EXPECT_EQ(column(vm->rows(), "A"), (QStringList{"80", "40", "0"}));

    // A date column is found by the date as users see it.
    vm->setSearchQuery(QStringLiteral("31/12/2026"));
    EXPECT_EQ(vm->shownRowCount(), 0);
    Catalog typed = authors;
    columns::ColumnSetting date;
    date.type = columns::ColumnType::date;
    typed.columnSettings.set("B", date);
    auto typedVm = make(typed);
    typedVm->setSearchQuery(QStringLiteral("31/12/2026"));
    EXPECT_EQ(column(typedVm->rows(), "A"), QStringList{"7"});

    vm->setSearchQuery(QString());
    EXPECT_EQ(vm->shownRowCount(), 120);
    EXPECT_EQ(vm->totalPages(), 3);
}

TEST_F(CatalogDetailTest, FiltersCombineWithSearchAndEverySortLevelDecidesInTurn) {
    // 120 rows: B a price, C a yes/no, D one of three authors.
    Catalog c = catalogWith(120, [](CatalogRow& r, int i) {
        r.data.insert("B", QString::number(i % 10) + QStringLiteral(".5"));
        r.data.insert("C", i % 2 ? QStringLiteral("true") : QStringLiteral("false"));
        const char* authors[] = {"Sábato", "Borges", "Cortázar"};
        r.data.insert("D", QString::fromUtf8(authors[i % 3]));
    });
    c.columns = {"A", "B", "C", "D"};
    columns::ColumnSetting number, boolean;
    number.type = columns::ColumnType::number;
    boolean.type = columns::ColumnType::boolean;
    c.columnSettings.set("B", number);
    c.columnSettings.set("C", boolean);
    auto vm = make(c);
    vm->nextPage();
    using rowfilter::Op;
    // B between 2,5 and 5.5 (i % 10 in 2..5: 48 rows), C "Sí" (odd i: 24 of them).
    vm->setFilters({{"B", Op::range, {}, "2,5", "5.5", {}}, {"C", Op::isTrue, {}, {}, {}, {}}});
    EXPECT_EQ(vm->currentPage(), 1);
    EXPECT_EQ(vm->shownRowCount(), 24);
    EXPECT_EQ(vm->matchCountText(), "24 de 120 filas");
    EXPECT_EQ(vm->rowsRange(), "1-24 de 24");
    EXPECT_EQ(vm->orderedRowCount(), 24);
    for (const CatalogRow& r : vm->rows()) {
        const int i = r.data.value(u"A").toInt();
        EXPECT_TRUE((i % 10 == 3 || i % 10 == 5) && i % 2 == 1) << i;
    }
    // The search narrows further (AND): Sábato where i % 3 == 0 (3, 15, 33, 45 …).
    vm->setSearchQuery("sabato");
    EXPECT_EQ(vm->matchCountText(), "8 de 120 filas");
    vm->setSearchQuery({});

    // D ascending, then B descending, then A ascending as numbers.
    vm->setSortLevels({{"D", false}, {"B", true}, {"A", false}});
    EXPECT_EQ(vm->sortColumn(), std::optional<QString>("D"));
    const QList<CatalogRow> sorted = vm->rows();
    for (qsizetype k = 1; k < sorted.size(); ++k) {
        const auto& p = sorted[k - 1].data;
        const auto& q = sorted[k].data;
        const int d = CatalogDetailViewModel::compareCells(p.value(u"D"), q.value(u"D"));
        const int b = CatalogDetailViewModel::compareCells(p.value(u"B"), q.value(u"B"));
        const int a = CatalogDetailViewModel::compareCells(p.value(u"A"), q.value(u"A"));
        EXPECT_TRUE(d < 0 || (d == 0 && (b > 0 || (b == 0 && a < 0)))) << k;
    }
    EXPECT_EQ(sorted.first().data.value(u"D"), "Borges");
    EXPECT_EQ(sorted.first().data.value(u"B"), "5.5");
    EXPECT_EQ(column(sorted, "A").mid(0, 4), (QStringList{"25", "55", "85", "115"}));
    EXPECT_EQ(vm->sortLevels().size(), 3);
    // Texts that differ only in case or accents tie, and the next level decides.
    auto mixed = make(catalogWith(4, [](CatalogRow& r, int i) {
        const char* b[] = {"b", "Á", "a", "B"};
        r.data.insert("B", QString::fromUtf8(b[i]));
    }));
    mixed->setSortLevels({{"B", false}, {"A", true}});
    EXPECT_EQ(column(mixed->rows(), "A"), (QStringList{"2", "1", "3", "0"}));

    // The header's sort replaces the levels with its one column.
    vm->toggleSort("A");
    EXPECT_EQ(vm->sortLevels(), (QList<rowfilter::SortLevel>{{"A", false}}));

    // A bound that does not read filters nothing and says why.
    vm->setFilters({{"B", Op::range, {}, "mucho", {}, {}}});
    EXPECT_EQ(vm->shownRowCount(), 120);
    EXPECT_EQ(vm->filterErrors(), QStringList{QStringLiteral("B: «mucho» no es un número")});
    vm->setFilters({});
    EXPECT_EQ(vm->matchCountText(), "120 filas");
}

// Changing a column's type: the values that convert take the new form, those
// that do not are listed first and stay as they are; one undo puts settings
// and values back; the settings and the changed rows go out in one save.
TEST_F(CatalogDetailTest, ChangingAColumnsTypeConvertsItsValuesAsOneUndoableStep) {
    auto vm = make(catalogWith(4, [](CatalogRow& r, int i) {
        const char* price[] = {"12,50", "1.234,5", "gratis", ""};
        r.data.insert("B", price[i]);
        r.revision = 7; // read from the server: changes go as row operations
    }));
    columns::ColumnSetting number;
    number.type = columns::ColumnType::number;
    const columns::Conversion preview = vm->previewColumnSetting("B", number);
    ASSERT_EQ(preview.failed.size(), 1);
    EXPECT_EQ(preview.failed[0].row, 2);
    EXPECT_EQ(preview.failed[0].value, "gratis");

    vm->setColumnSetting("B", number);
    EXPECT_EQ(vm->catalog().columnSettings.typeOf("B"), columns::ColumnType::number);
    EXPECT_EQ(column(vm->originalRows(), "B"), (QStringList{"12.50", "1234.5", "gratis", ""}));
    EXPECT_EQ(vm->undoText(), QStringLiteral("cambiar el tipo de «B»"));
    ASSERT_TRUE(waitUntil([&] { return !vm->isSaving() && !rowPosts.isEmpty(); }));
    const json::Array ops = json::parse(rowPosts.last()).toObject().value(u"ops").toArray();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].toObject().value(u"op").toString(), "setColumnTypes");
    EXPECT_EQ(json::serialize(ops[0].toObject().value(u"columnTypes")),
              QByteArray(R"({"B":{"type":"number"}})"));
    EXPECT_EQ(ops[1].toObject().value(u"op").toString(), "upsert");

    // Shown as text again: the values as they were seen.
    vm->setColumnSetting("B", columns::ColumnSetting{});
    EXPECT_EQ(column(vm->originalRows(), "B"), (QStringList{"12,50", "1.234,5", "gratis", ""}));
    vm->undo();
    EXPECT_EQ(column(vm->originalRows(), "B"), (QStringList{"12.50", "1234.5", "gratis", ""}));
    vm->undo();
    EXPECT_EQ(vm->catalog().columnSettings.typeOf("B"), columns::ColumnType::text);
    EXPECT_EQ(column(vm->originalRows(), "B"), (QStringList{"12,50", "1.234,5", "gratis", ""}));
    // Only the rule: no value changes.
    columns::ColumnSetting optional;
    optional.required = false;
    vm->setColumnSetting("B", optional);
    EXPECT_FALSE(vm->catalog().columnSettings.of("B").required);
    EXPECT_EQ(column(vm->originalRows(), "B"), (QStringList{"12,50", "1.234,5", "gratis", ""}));
}

TEST_F(CatalogDetailTest, RowChangesFindExactlyTheChosenRow) {
    // Rows without an original id, and two sharing one.
    auto vm = make(catalogWith(4, [](CatalogRow& r, int i) {
        // Rows 0 and 1 have no original id while 2 and 3 share one, so a lookup by that id alone
        // could not tell either pair apart.
        if (i < 2)
            r.originalId.reset();
        else
            r.originalId = "same";
    }));
    vm->updateRow(1, OrderedStringMap{{"A", "uno cambiado"}}, RowFiles());
    vm->updateRow(3, OrderedStringMap{{"A", "tres cambiado"}}, RowFiles());
    EXPECT_EQ(column(vm->originalRows(), "A"), (QStringList{"0", "uno cambiado", "2", "tres cambiado"}));
    vm->deleteRow(2);
    EXPECT_EQ(column(vm->originalRows(), "A"), (QStringList{"0", "uno cambiado", "tres cambiado"}));
    // Out-of-range indexes change nothing and save nothing.
    runTask(vm->waitForSaves());
    const qsizetype saves = puts.size();
    vm->updateRow(-1, {}, RowFiles());
    // Three rows are left after the deletion, so 3 is the first index past the end.
    vm->updateRow(3, {}, RowFiles());
    vm->deleteRow(-1);
    vm->deleteRow(3);
    runTask(vm->waitForSaves());
    EXPECT_EQ(puts.size(), saves);
    EXPECT_EQ(vm->originalRows().size(), 3);
}

TEST_F(CatalogDetailTest, AddRowAndDeleteMovePages) {
    auto vm = make(catalogWith(50));
    vm->addRow(OrderedStringMap{{"A", "nueva"}}, RowFiles());
    // The 51st row opens a second page, and the view moves there to show it.
    EXPECT_EQ(vm->currentPage(), 2);
    ASSERT_EQ(vm->rows().size(), 1);
    EXPECT_EQ(vm->rows().first().data.value(u"A"), "nueva");
    EXPECT_EQ(vm->rows().first().id, vm->rows().first().originalId.value_or(""));
    // Deleting the only row of the last page shows the page before it.
    vm->deleteRow(0);
    EXPECT_EQ(vm->currentPage(), 1);
    EXPECT_EQ(vm->rows().size(), 50);
}

TEST_F(CatalogDetailTest, LegacyRowsBecomeRows) {
    Catalog c = catalogWith(0);
    // The number 2 must arrive as the text "2", and an entry that is not an object still becomes a
    // row, with no data.
    c.legacyRows = json::parse(R"({"x": {"A": "uno", "B": 2}, "y": "not a map"})").toObject();
    auto vm = make(c);
    ASSERT_EQ(vm->originalRows().size(), 2);
    EXPECT_EQ(vm->originalRows()[0].data.value(u"B"), "2");
    // Converted in the same millisecond, yet distinct: saving and reading back keeps both.
    EXPECT_NE(vm->originalRows()[0].id, vm->originalRows()[1].id);
    EXPECT_TRUE(vm->originalRows()[1].data.isEmpty());
    EXPECT_FALSE(vm->originalRows()[0].files.hasAnyFiles());
    // Both carry the same original id; an edit still changes only the one chosen.
    vm->updateRow(1, OrderedStringMap{{"A", "segunda"}}, RowFiles());
    EXPECT_EQ(vm->originalRows()[0].data.value(u"A"), "uno");
    EXPECT_EQ(vm->originalRows()[1].data.value(u"A"), "segunda");
}

TEST_F(CatalogDetailTest, ARefusedSaveIsShownAndAFailingServerKeepsTheChange) {
    struct Case {
        int status;
        bool refused; // shown to the user and not queued; otherwise kept in the queue
    } cases[] = {{400, true}, {413, true}, {500, false}, {503, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The cases share one fixture, so the queue, the sync service and the reported catalogs
        // are reset; otherwise one case's leftovers would count in the next.
        runTask(storage().clearSyncQueue());
        SyncService::resetForTests();
        updated.clear();
        saveStatus = c.status;
        auto vm = make(catalogWith(2));
        vm->addRow(OrderedStringMap{{"A", "x"}}, RowFiles());
        runTask(vm->waitForSaves());
        // The added row stays in view whether the save was refused or queued: two rows plus one.
        EXPECT_EQ(vm->originalRows().size(), 3);
        const qsizetype queued = runTask(storage().getSyncQueue()).size();
        if (c.refused) {
            EXPECT_TRUE(vm->saveError().has_value());
            EXPECT_TRUE(updated.isEmpty());
            EXPECT_EQ(queued, 0);
            vm->clearSaveError();
            EXPECT_FALSE(vm->saveError().has_value());
        } else {
            EXPECT_FALSE(vm->saveError().has_value());
            // A queued change is reported to the callback as well, although the server has not
            // accepted it.
            EXPECT_EQ(updated.size(), 1);
            EXPECT_EQ(queued, 1);
            EXPECT_EQ(vm->syncStatus().pending, 1);
            // A 5xx answer counts as a silent server, even though a response did arrive.
            EXPECT_EQ(vm->syncStatus().reach, SyncStatus::Reach::serverSilent);
        }
    }
}

TEST_F(CatalogDetailTest, QuickEditsRunOneSaveAtATimeAndEndWithTheLatestState) {
    saveDelayMs = 150;
    auto vm = make(catalogWith(1));
    for (int i = 0; i < 5; ++i)
        vm->addRow(OrderedStringMap{{"A", QString("r%1").arg(i)}}, RowFiles());
    runTask(vm->waitForSaves());
    EXPECT_EQ(maxInFlight, 1);
    // The first save, then one save of everything added meanwhile; only the new rows travel.
    ASSERT_GE(rowPosts.size(), 1);
    EXPECT_LE(rowPosts.size(), 2);
    EXPECT_TRUE(puts.isEmpty());
    size_t sent = 0;
    for (const QByteArray& body : std::as_const(rowPosts))
        sent += json::parse(body).toObject().value(u"ops").toArray().size();
    EXPECT_EQ(sent, 5u);
    ASSERT_FALSE(updated.isEmpty());
    // The list is told the count, not handed the rows.
    EXPECT_EQ(updated.last().rowCount, 6);
    EXPECT_TRUE(updated.last().catalog.rows.isEmpty());
    QSet<QString> ids;
    for (const auto& r : vm->originalRows())
        ids.insert(r.id);
    EXPECT_EQ(ids.size(), 6); // rows added within one millisecond keep distinct ids
    // The cache holds the saved catalog.
    const auto cached = runTask(storage().loadCatalogsLocally());
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].rows.size(), 6);
}

} // namespace

TEST_F(CatalogDetailTest, ALargeCatalogShowsItsFirstRowsAndTakesInTheRestKeepingWhatChangedMeanwhile) {
    Catalog stored = catalogWith(300, [](CatalogRow& r, int i) {
        r.data.insert("B", QStringLiteral("%1,5").arg(i));
        r.revision = i + 1;
    });
    runTask(LocalStorageService::instance().saveCatalogsLocally({stored}));
    const auto head = runTask(LocalStorageService::instance().loadCatalogHeadLocally("c1", 50));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->rowCount, 300);
    ASSERT_EQ(head->catalog.rows.size(), 50);
    auto vm = make(head->catalog);
    vm->loadRemainingRows(head->rowCount);
    // The rest is read on the store's thread: until the event loop runs, only the first rows are here.
    ASSERT_TRUE(vm->isLoadingRows());
    EXPECT_EQ(vm->rowCount(), 50);
    EXPECT_EQ(vm->storedRowCount(), 300);

    // Meanwhile: a row added, a first row edited, another taken out, a column
    // made a number, and another device's change to a row not read yet. The
    // edit and the delete are saved at once; the addition and the type change
    // wait for the rest of the rows, and the catalog counts as saving meanwhile.
    const quint64 first = vm->pageRowKey(0), second = vm->pageRowKey(1);
    vm->addRow(OrderedStringMap{{"A", "nueva"}, {"B", "7"}}, {});
    vm->changeCells({{first, "A", "cambiado"}}, {}, "editar celdas");
    vm->deleteRows({second}, "eliminar filas");
    vm->setColumnSetting("B", columns::ColumnSetting{columns::ColumnType::number, true, {}});
    EXPECT_TRUE(vm->isSaving());
    CatalogRow remote = stored.rows[200];
    remote.data.insert("A", "remoto");
    remote.revision = 900;
    emit SyncService::instance().rowsSettled(
        "c1", {SyncService::RowSettled{"200", "pulled", std::nullopt, remote, false}}, 900);

    ASSERT_TRUE(waitUntil([&] { return !vm->isLoadingRows(); }));
    runTask(vm->waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return !vm->isSaving(); }));

    QStringList expected{"cambiado"};
    for (int i = 2; i < 300; ++i)
        expected << (i == 200 ? QStringLiteral("remoto") : QString::number(i));
    expected << "nueva";
    EXPECT_EQ(column(vm->originalRows(), "A"), expected);
    const QList<CatalogRow> rows = vm->originalRows();
    EXPECT_EQ(rows[1].data.value(u"B"), "2.5");     // a first row
    EXPECT_EQ(rows[298].data.value(u"B"), "299.5"); // read afterwards: the type change waited for it
    // The cache holds the same rows in the same order: the added row went last
    // there too, not after the last of the first rows.
    const auto cached = runTask(LocalStorageService::instance().loadCatalogLocally("c1"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(column(cached->rows, "A"), column(vm->originalRows(), "A"));
    EXPECT_EQ(column(cached->rows, "B"), column(vm->originalRows(), "B"));

    // The addition undone and done again goes back last, where it was put.
    vm->undo(); // the type change
    vm->undo(); // the addition
    vm->undo(); // the delete
    vm->undo(); // the edit
    EXPECT_EQ(vm->rowCount(), 300);
    vm->redo();
    vm->redo();
    vm->redo();
    EXPECT_EQ(vm->rowCount(), 300);
    EXPECT_EQ(vm->originalRows().last().data.value(u"A"), "nueva");
}

// Row ids are taken from the clock; rows not read yet may already hold the
// id a new row would get, so an addition waits for them (and counts as a save
// in progress, which keeps the screen's state alive when it is closed).
TEST_F(CatalogDetailTest, ARowAddedWhileTheRestLoadsGetsAnIdNoStoredRowHas) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Catalog stored = catalogWith(6000, [now](CatalogRow& r, int i) {
        r.revision = i + 1;
        if (i >= 50) {
            r.id = QString::number(now + (i - 50));
            r.originalId = r.id;
        }
    });
    runTask(LocalStorageService::instance().saveCatalogsLocally({stored}));
    const auto head = runTask(LocalStorageService::instance().loadCatalogHeadLocally("c1", 50));
    ASSERT_TRUE(head);
    auto vm = make(head->catalog);
    vm->loadRemainingRows(head->rowCount);
    ASSERT_TRUE(vm->isLoadingRows());
    vm->addRow(OrderedStringMap{{"A", "nueva"}}, {});
    EXPECT_TRUE(vm->isSaving());

    ASSERT_TRUE(waitUntil([&] { return !vm->isLoadingRows(); }));
    runTask(vm->waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return !vm->isSaving(); }));
    const auto cached = runTask(LocalStorageService::instance().loadCatalogLocally("c1"));
    ASSERT_TRUE(cached);
    for (const QList<CatalogRow>& rows : {vm->originalRows(), cached->rows}) {
        QSet<QString> ids;
        for (const CatalogRow& r : rows)
            ids.insert(r.id);
        EXPECT_EQ(rows.size(), 6001);
        EXPECT_EQ(ids.size(), 6001);
        EXPECT_EQ(rows.last().data.value(u"A"), "nueva");
    }
}

TEST_F(CatalogDetailTest, RowsKeptAsStoredSortSearchFilterAndSumAsRowsReadWholeDo) {
    Catalog stored = catalogWith(6000, [](CatalogRow& r, int i) {
        r.data.insert("B", QString::number((i * 7919) % 6007));
        r.revision = i + 1;
    });
    stored.rows[7].data.insert("A", "Sábato \"el escritor\""); // read whole: an escape
    runTask(LocalStorageService::instance().saveCatalogsLocally({stored}));
    const auto head = runTask(LocalStorageService::instance().loadCatalogHeadLocally("c1", 50));
    ASSERT_TRUE(head);
    auto lazy = make(head->catalog);
    lazy->loadRemainingRows(head->rowCount);
    ASSERT_TRUE(waitUntil([&] { return !lazy->isLoadingRows(); }));
    auto whole = make(stored); // the same catalog with every row read

    const auto shown = [](const CatalogDetailViewModel& vm) {
        QStringList out;
        for (int i = 0; i < vm.orderedRowCount(); ++i)
            out << vm.orderedRow(i).data.value(u"A") + u'|' + vm.orderedRow(i).data.value(u"B");
        return out;
    };
    using Step = std::function<void(CatalogDetailViewModel&)>;
    const std::pair<const char*, Step> steps[] = {
        {"sort by B", [](CatalogDetailViewModel& vm) { vm.toggleSort("B"); }},
        {"sort by B descending", [](CatalogDetailViewModel& vm) { vm.toggleSort("B"); }},
        {"two levels",
         [](CatalogDetailViewModel& vm) {
             vm.setSortLevels({{"B", true}, {"A", false}});
         }},
        {"search", [](CatalogDetailViewModel& vm) { vm.setSearchQuery("sabato"); }},
        {"search digits", [](CatalogDetailViewModel& vm) { vm.setSearchQuery("59"); }},
        {"filter",
         [](CatalogDetailViewModel& vm) {
             vm.setSearchQuery("");
             rowfilter::ColumnFilter f;
             f.column = "B";
             f.op = rowfilter::Op::contains;
             f.text = "12";
             vm.setFilters({f});
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(*lazy);
        step(*whole);
        const QStringList expected = shown(*whole);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(shown(*lazy), expected);
        EXPECT_EQ(lazy->orderedColumnValues("B"), whole->orderedColumnValues("B"));
        // More rows were read than are kept; once dropped they read the same again.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(*lazy), expected);
    }
}
