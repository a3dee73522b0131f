// Offscreen widget tests of the catalogs screen, the catalog detail screen and
// the row editor, against the real orquel-server where a backend is needed.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "AccessibleLabels.h"
#include "FakeFilePicker.h"
#include "FakeSystemAppearance.h"
#include "FaultProxy.h"
#include "LaunchFiles.h"
#include "ModelTester.h"
#include "controls/AppButton.h"
#include "controls/AppIconButton.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "services/LocalStorageService.h"
#include "theme/AppAppearance.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "viewmodels/CatalogViewModel.h"
#include "views/catalogs/AddEditRowDialog.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/CatalogsView.h"
#include "views/catalogs/EditCatalogDialog.h"
#include "views/catalogs/FileLabels.h"
#include "views/catalogs/ImportPreviewDialog.h"
#include "views/catalogs/ResolveConflictDialog.h"
#include "views/catalogs/RowHistoryDialog.h"
#include "views/catalogs/SyncStatusBar.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Clicks the confirm button of the alert on top of `context`'s window.
bool answerConfirm(QWidget* context, bool yes) {
    // The alert may open a moment after the action that asks for it, so this waits until a sheet
    // exists. When none comes, the helper returns false instead of failing by itself, which is why
    // callers wrap it in ASSERT_TRUE.
    if (!waitUntil([&] { return !AppSheet::openSheets(context).isEmpty(); })) return false;
    // With several sheets open, the last one in the list is taken as the alert on top.
    AppSheet* sheet = AppSheet::openSheets(context).last();
    if (yes) {
        // Looked up by object name, so a sheet without a "confirmButton" gives false here instead
        // of a click on a null widget.
        auto* button = sheet->findChild<AppButton*>(QStringLiteral("confirmButton"));
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        // Closing the sheet without a value stands for the answer "no"; the detail screen test
        // uses it to see that the row is kept.
        sheet->closeWith();
    }
    return true;
}

// Writes `bytes` under `dir` and returns the full path. QFile closes when the function ends, so
// the content is on disk before the caller uses the path. WriteOnly truncates, so a second call
// with the same name replaces the file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Builds a row as if it had just been made: `id` and `originalId` are equal, and the data and
// files are moved in. It carries no server revision; tests that need one read the row back from
// the server.
CatalogRow rowOf(const QString& id, OrderedStringMap data, RowFiles files = {}) {
    CatalogRow r;
    r.id = id;
    r.originalId = id;
    r.data = std::move(data);
    r.files = std::move(files);
    r.createdAt = DateTime::now();
    // Copied from createdAt instead of asking the clock again, so that both times are exactly
    // equal.
    r.updatedAt = r.createdAt;
    return r;
}

// Starts a server for each test and points the client state at it, so tests share no catalogs or
// users. Tests sign in first, put data on the server with createOnServer, drive the widgets, and
// read the result back with fetch, which asks the server and not the screen.
class CatalogScreensTest : public ::testing::Test, public StateFixture {
protected:
    // The order matters: the server has to run before setUpState can be given its address. If it
    // did not start, ASSERT_TRUE leaves SetUp and GoogleTest skips the test body, while TearDown
    // still runs.
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        // Goes into the environment map after the state is set up and before the S3 service is
        // reset, so that what the service reads after the reset already includes it.
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        S3Service::resetForTests();
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The registry gets the same object the fixture holds. Paths a test appends to
        // `picker->answers` are therefore what the dialogs receive, and `picker->requests` shows
        // what they asked for.
        PluginRegistry::instance().registerPlugin<FilePicker>("picker", picker);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        // Widgets released with deleteLater are deleted here, while the state and the server still
        // exist. Without an event loop running, those deletions would otherwise wait until after
        // the services they use are torn down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        // Goes last, because the client state torn down just before was set up against this
        // process.
        server.reset();
    }
    // Registers `name` and signs in through the session state.
    void signIn(AuthViewModel& auth, const QString& name) {
        // The account is derived from `name`: for "gala" the shown name is "Nombre gala" and the
        // password "secreto-gala". The row history test relies on that shown name when it looks
        // for the author of a version.
        testing_support::runTask(ApiBackend::instance().registerUser(name + "@example.com", "Nombre " + name,
                                                                     "secreto-" + name, name));
        // Drops any session the registration left, so that being authenticated afterwards is the
        // work of auth.signIn and not of registerUser.
        testing_support::runTask(ApiBackend::instance().clearSession());
        testing_support::runTask(auth.signIn(name, "secreto-" + name, true));
        // A failure here returns from this helper alone: the calling test is marked as failed but
        // carries on with its next line.
        ASSERT_TRUE(auth.isAuthenticated());
    }
    // Creates the catalog through the API, past the view models, so a screen opened later has to
    // load it. Rows go in with a second request, since createCatalog takes just columns and texts.
    // Without rows the catalog is returned as createCatalog gave it.
    Catalog createOnServer(const QString& name, const QString& description, const QStringList& columns,
                           const QList<CatalogRow>& rows = {}) {
        // The argument order is columns, description, name, while this helper takes name before
        // description. Both are strings, so the compiler would not notice a swap.
        Catalog c =
            testing_support::runTask(ApiBackend::instance().createCatalog(columns, description, name));
        if (!rows.isEmpty()) {
            c.rows = rows;
            // As the application reads it from the server: with its revisions.
            if (const auto stored = testing_support::runTask(ApiBackend::instance().putCatalog(c)))
                c = *stored;
        }
        return c;
    }
    // Reads the catalog from the server. One that is not found becomes an empty Catalog, so a
    // check fails on its values, or a waitUntil polls again, instead of dereferencing an empty
    // optional.
    Catalog fetch(const QString& id) {
        const std::optional<Catalog> c = testing_support::runTask(ApiBackend::instance().getCatalogById(id));
        return c.value_or(Catalog{});
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    // Made with the fixture object, before SetUp registers it. GoogleTest builds a new fixture for
    // each test, so answers left unused do not reach the next one.
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
};

// Walks one catalogs screen through paging, deletion, simple search and advanced filters. The
// steps build on each other: after the deletion 40 catalogs remain, and the later counts depend on
// that.
TEST_F(CatalogScreensTest, ListPagesSearchesAndFilters) {
    // Declared before the stack, and so destroyed after it: the view inside the stack keeps a
    // pointer to this object.
    AuthViewModel auth;
    signIn(auth, "ana");
    // The descriptions are made to give exact counts. "veinte" is in catalogs 2 to 21, which is
    // 20; "veintiuno" is in those and in catalog 22, which is 21. Catalog 22 does not match
    // "veinte", because "veintiuno" does not contain it.
    for (int i = 1; i <= 41; ++i) {
        // Catalog 1 or 41 goes with the deletion below (the list is newest first): the groups avoid both.
        QString description = i >= 2 && i <= 21 ? "veinte veintiuno" : (i == 22 ? "veintiuno" : "otro");
        QList<CatalogRow> rows;
        // The one row with "zafiro" lets a search be answered by a row value alone. Catalog 8 gets
        // four rows with "cuarzo", one more than the three lines a card shows.
        if (i == 7) rows << rowOf("1", {{"Piedra", "zafiro"}});
        if (i == 8)
            for (int r = 0; r < 4; ++r)
                rows << rowOf(QString::number(r + 1), {{"Piedra", "cuarzo"}});
        // The number is padded to two digits, so i = 7 gives "Catálogo 07", the name expected
        // further down.
        createOnServer(QStringLiteral("Catálogo %1").arg(i, 2, 10, QChar('0')), description, {"Piedra"},
                       rows);
    }
    // The constructor needs a page, so it gets an empty widget; setFirstPage then puts the view
    // under test in its place.
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1000, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "list"; }, 10000));
    // The rows are searched in the local cache, which answers a moment later.
    const auto settleSearch = [&] {
        // settle() comes after the search has ended because the tests look labels up with
        // findChildren, which also returns widgets still waiting for their deletion.
        EXPECT_TRUE(waitUntil([&] { return !view->isSearchingRows(); }));
        settle();
    };

    // 41 catalogs: three pages of 20, 20 and 1.
    EXPECT_EQ(view->rangeText(), "1-20 de 41");
    EXPECT_EQ(view->pageText(), "Página 1 de 3");
    EXPECT_EQ(view->pageCatalogs().size(), 20);
    // loadMoreButton() gives null when there is nothing more to load, so it serves as the check
    // for whether the button is offered.
    ASSERT_TRUE(view->loadMoreButton());
    // The page number moves from 1 to 2 at once, while isLoadingMore() stays true for a while.
    // That window is what the second call below runs into: it must not reach page 3.
    view->loadMoreItems();
    EXPECT_EQ(view->currentPage(), 2);
    EXPECT_TRUE(view->isLoadingMore());
    view->loadMoreItems(); // ignored while the last one settles
    EXPECT_EQ(view->currentPage(), 2);
    // The flag has to fall before the paging goes on, so that nextPage starts from a settled page
    // 2.
    ASSERT_TRUE(waitUntil([&] { return !view->isLoadingMore(); }));
    view->nextPage();
    // 41 catalogs less two full pages of 20 leave one, and with no page after this one the button
    // is gone.
    EXPECT_EQ(view->pageCatalogs().size(), 1);
    EXPECT_FALSE(view->loadMoreButton());
    view->previousPage();
    EXPECT_EQ(view->currentPage(), 2);
    // Back to page 3, since the deletion below has to start from the page with a single catalog.
    view->nextPage();

    // Deleting the only catalog of the last page shows the page before it.
    view->deleteCatalog(view->pageCatalogs().first());
    ASSERT_TRUE(answerConfirm(view, true));
    // Both conditions are needed: the count alone could be right while the screen still shows
    // something other than the list.
    ASSERT_TRUE(
        waitUntil([&] { return view->viewModel()->catalogs().size() == 40 && view->bodyState() == "list"; }));
    // With 40 catalogs there are two pages of 20, so page 3 no longer exists and the view has to
    // step back by itself.
    EXPECT_EQ(view->currentPage(), 2);
    EXPECT_EQ(view->pageText(), "Página 2 de 2");

    // Exactly 20 matches: no bar and no "Cargar más"; 21: two pages.
    struct {
        // Each case gives the text typed, the number of catalogs expected, and the range text. An
        // empty range means the page bar is not shown, as when all matches fit on one page.
        // "ZAFÍRO" differs from the stored "zafiro" in case and in an accent.
        const char* query;
        int count;
        const char* range;
    } searches[] = {{"veinte", 20, ""}, {"veintiuno", 21, "1-20 de 21"}, {"ZAFÍRO", 1, ""}};
    for (const auto& s : searches) {
        SCOPED_TRACE(s.query);
        // Set through the controller, which the view follows as it would follow typing. fromUtf8
        // is needed because the queries are plain char arrays with letters outside ASCII.
        view->searchField()->controller()->setText(QString::fromUtf8(s.query));
        settleSearch();
        EXPECT_EQ(view->filteredCatalogs().size(), s.count);
        EXPECT_EQ(view->rangeText(), QString::fromUtf8(s.range));
        // The first search starts from page 2, where the deletion left the view, so this shows
        // that a new query goes back to the first page.
        EXPECT_EQ(view->currentPage(), 1);
        if (s.count == 20) {
            EXPECT_FALSE(view->loadMoreButton());
        }
    }
    // A match only in a row value still lists the catalog (whatever the case
    // and accents), with the rows that matched under it.
    EXPECT_EQ(view->filteredCatalogs().first().catalog.name, "Catálogo 07");
    // Collects the row lines of the whole view, not of one card, so the result is easy to read
    // only while a single catalog matches.
    auto matchingLines = [&] {
        QStringList out;
        for (const AppText* t : view->findChildren<AppText*>("matchingRow"))
            out << t->text();
        return out;
    };
    // The field still holds "ZAFÍRO", the last query of the loop; this check depends on that
    // order.
    EXPECT_EQ(matchingLines(), QStringList{"Fila 1 · Piedra: zafiro"});
    view->searchField()->controller()->setText("cuarzo");
    settleSearch();
    // Four rows match but three lines are shown. The total is not lost: the card's accessible
    // name, checked next, says that 4 rows match.
    EXPECT_EQ(matchingLines(),
              (QStringList{"Fila 1 · Piedra: cuarzo", "Fila 2 · Piedra: cuarzo", "Fila 3 · Piedra: cuarzo"}));
    // findChild returns the first card it meets. "cuarzo" is in catalog 8 alone, so there is just
    // one to meet.
    const QWidget* card = view->findChild<QWidget*>("catalogCard");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->accessibleName().contains("4 filas coinciden: fila 1, Piedra: cuarzo"))
        << card->accessibleName().toStdString();
    // A match in the name or description shows no rows.
    view->searchField()->controller()->setText("veintiuno");
    settleSearch();
    // 21 catalogs are listed here, all through their description, and none has a row containing
    // the word.
    EXPECT_TRUE(matchingLines().isEmpty());

    // Typing in the simple search closes the advanced panel and returns to page 1.
    view->searchField()->controller()->setText({});
    view->toggleAdvancedSearch();
    EXPECT_TRUE(view->showsAdvancedSearch());
    // Checked without waiting: the panel has to close in the same call that changes the text, not
    // when the search answers.
    view->searchField()->controller()->setText("cat");
    EXPECT_FALSE(view->showsAdvancedSearch());
    // Emptied so that the advanced filters below work on the whole list and not on what "cat"
    // leaves.
    view->searchField()->controller()->setText({});

    // Advanced filters: Desde = Hasta (today) keep everything made today; Mín 5 > Máx 3 nothing.
    view->toggleAdvancedSearch();
    // Both ends of the range are the same day. All 40 catalogs stay only if each end is inclusive
    // and "Hasta" covers the whole day instead of stopping at its start.
    view->advancedSearch()->setFromDate(QDate::currentDate());
    view->advancedSearch()->setToDate(QDate::currentDate());
    settleSearch();
    EXPECT_EQ(view->filteredCatalogs().size(), 40);
    // The dates stay set, so the filters add up. Catalog 8 has exactly 4 rows, which also shows
    // that the minimum is inclusive.
    view->advancedSearch()->setMinRows("4");
    settleSearch();
    ASSERT_EQ(view->filteredCatalogs().size(), 1);
    EXPECT_EQ(view->filteredCatalogs().first().catalog.name, "Catálogo 08");
    // A minimum above the maximum is taken as it stands: no count is at least 5 and at most 3, so
    // nothing matches, and the two limits are not swapped.
    view->advancedSearch()->setMinRows("5");
    view->advancedSearch()->setMaxRows("3");
    settleSearch();
    EXPECT_TRUE(view->filteredCatalogs().isEmpty());
    // "empty" is also the state of an account without catalogs; the title tells that here the
    // search found nothing.
    EXPECT_EQ(view->bodyState(), "empty");
    EXPECT_EQ(view->emptyTitle(), "No se encontraron catálogos");

    // The filters hold over the current catalogs, not a snapshot of them.
    view->advancedSearch()->clear();
    // Nothing is called "nuevo" yet. The filter stays in place while the catalog is created, so
    // its appearance below comes from the filter being applied again, without typing.
    view->advancedSearch()->setText("nuevo");
    settleSearch();
    EXPECT_TRUE(view->filteredCatalogs().isEmpty());
    testing_support::runTask(
        view->viewModel()->createCatalog({"A"}, "", "Nuevo catálogo", auth.currentUser()->id));
    settleSearch();
    EXPECT_EQ(view->filteredCatalogs().size(), 1);
}

// The list holds what it shows (row count, first picture), never the rows:
// a catalog opens from the cache, a save in it tells the list the new count,
// and the search finds the row just added (the cache's rows, searched again).
TEST_F(CatalogScreensTest, TheListKeepsSummariesAndOpensCatalogsFromTheCache) {
    AuthViewModel auth;
    signIn(auth, "noa");
    RowFiles picture;
    // Kept aside and given to a row added later, so the catalog starts without a picture and the
    // summary can be seen to gain one.
    picture.images = {"https://orquel-catalogo.s3.eu-central-1.amazonaws.com/users/x/catalogs/y/image/b.png"};
    createOnServer("Herbario", "Plantas", {"Nombre"},
                   {rowOf("1", {{"Nombre", "Helecho"}}), rowOf("2", {{"Nombre", "Musgo"}})});
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1024, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "list"; }, 10000));
    ASSERT_EQ(view->viewModel()->catalogs().size(), 1);
    const CatalogSummary listed = view->viewModel()->catalogs().first();
    // The summary's catalog comes without rows although rowCount says 2. Code that works on a
    // listed catalog must not take its empty rows for an empty catalog.
    EXPECT_TRUE(listed.catalog.rows.isEmpty());
    EXPECT_EQ(listed.rowCount, 2);
    EXPECT_FALSE(listed.displayImageUrl());

    view->openCatalog(listed);
    // The page is pushed some time after openCatalog returns, because the rows are read first;
    // until then currentPage() is still the list.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CatalogDetailView*>(stack.currentPage()) != nullptr; }));
    auto* page = qobject_cast<CatalogDetailView*>(stack.currentPage());
    EXPECT_EQ(page->viewModel()->rowCount(), 2);
    page->viewModel()->addRow({{"Nombre", "Liquen de Islandia"}}, picture);
    // addRow returns before the row is saved. The list's count is looked at only after the save
    // has ended, since the save is what reports the new count.
    ASSERT_TRUE(waitUntil([&] { return !page->viewModel()->isSaving(); }));
    EXPECT_FALSE(page->viewModel()->saveError());
    EXPECT_EQ(view->viewModel()->catalogs().first().rowCount, 3);
    EXPECT_EQ(view->viewModel()->catalogs().first().catalog.name, "Herbario");
    // The card's picture: the first among the rows, as the cache has them now.
    EXPECT_TRUE(waitUntil(
        [&] { return view->viewModel()->catalogs().first().displayImageUrl() == picture.images.first(); }));

    // The search below runs in the list that was under the detail page all along, not in a fresh
    // one, so it shows that the new row is found without reloading.
    stack.pop();
    view->searchField()->controller()->setText("LÍQUEN");
    ASSERT_TRUE(waitUntil([&] { return !view->isSearchingRows(); }));
    settle();
    QStringList lines;
    for (const AppText* t : view->findChildren<AppText*>("matchingRow"))
        lines << t->text();
    // Two rows came from the server and the new one was appended, hence "Fila 3". "LÍQUEN" finds
    // "Liquen" whatever the case and the accent.
    EXPECT_EQ(lines, QStringList{"Fila 3 · Nombre: Liquen de Islandia"});
    // Pictures are saved only when the variable names a folder, so an ordinary run writes none.
    // The other tests with a screenshot follow the same rule.
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/catalogs-row-search.png");
}

// A catalog larger than what opens whole shows its first rows at once and
// takes in the rest while they show.
TEST_F(CatalogScreensTest, ALargeCatalogOpensOnItsFirstRowsAndReadsTheRestFromTheCache) {
    AuthViewModel auth;
    signIn(auth, "leo");
    // Taken from the constant, so the catalog stays 30 rows past the limit if the limit changes.
    // The checks on sorting below do not follow it as freely.
    const int total = CatalogViewModel::kOpenedWhole + 30;
    QList<CatalogRow> rows;
    for (int i = 0; i < total; ++i)
        rows << rowOf(QString::number(i + 1), {{"Nombre", QStringLiteral("Planta %1").arg(i + 1)}});
    createOnServer("Herbario grande", "", {"Nombre"}, rows);
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1024, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "list"; }, 20000));
    view->openCatalog(view->viewModel()->catalogs().first());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CatalogDetailView*>(stack.currentPage()) != nullptr; }));
    auto* page = qobject_cast<CatalogDetailView*>(stack.currentPage());
    CatalogDetailViewModel* vm = page->viewModel();
    // The full count is known as soon as the page opens, before the remaining rows are read;
    // rowCount() is compared with it only once isLoadingRows() is false.
    EXPECT_EQ(vm->storedRowCount(), total);
    ASSERT_TRUE(waitUntil([&] { return !vm->isLoadingRows(); }, 20000));
    EXPECT_EQ(vm->rowCount(), total);
    EXPECT_EQ(vm->rowsRange(), QStringLiteral("1-50 de %1").arg(total));
    vm->toggleSort("Nombre");
    vm->toggleSort("Nombre"); // descending: the last rows read come first
    // Names are compared as text, where "Planta 9999" comes after "Planta 10000" because 9 is
    // greater than 1. The expectation holds while the total is at least 9999 and below 99990; a
    // kOpenedWhole outside that range needs another name here.
    EXPECT_EQ(vm->pageRow(0).data.value(u"Nombre"), QStringLiteral("Planta 9999"));
    // The number of the last row is part of no other name, since no higher number exists that
    // could begin with the same digits. So exactly one row is left, and its id equals the total.
    vm->setSearchQuery(QStringLiteral("planta %1").arg(total));
    ASSERT_EQ(vm->shownRowCount(), 1);
    EXPECT_EQ(vm->pageRow(0).id, QString::number(total));
}

TEST_F(CatalogScreensTest, EditDialogPictureRulesAndFailedUpload) {
    AuthViewModel auth;
    signIn(auth, "bea");
    RowFiles withImage;
    withImage.image = "https://orquel-catalogo.s3.eu-central-1.amazonaws.com/users/x/catalogs/y/image/a.png";
    Catalog catalog =
        createOnServer("Minerales", "Piedras", {"Nombre"}, {rowOf("1", {{"Nombre", "ágata"}}, withImage)});
    // Set on the local copy alone; the server never gets it. That is enough, because the dialog
    // works on the catalog it is handed.
    catalog.miniatura =
        "https://orquel-catalogo.s3.eu-central-1.amazonaws.com/users/x/catalogs/y/image/thumb.png";

    QWidget window;
    window.resize(900, 800);
    window.show();
    int saves = 0;
    EditCatalogDialog* dialog = nullptr;
    // The dialog is made inside the callback, which may run after showAppDialog returns, so
    // `dialog` stays null until the wait below. The callbacks capture locals by reference, so the
    // dialog has to be closed before this function ends.
    auto shown = showAppDialog(&window, [&]() -> QWidget* {
        dialog = new EditCatalogDialog(catalog, auth.currentUser()->id,
                                       [&](const QString&, const QString&, const QStringList&,
                                           const std::optional<QString>&) { ++saves; });
        return dialog;
    });
    ASSERT_TRUE(waitUntil([&] { return dialog != nullptr; }));
    EXPECT_EQ(dialog->nameText()->text(), "Minerales");
    EXPECT_EQ(dialog->columnsText()->text(), "Nombre");

    // Thumbnail first; removed, the first picture of the rows with its note; a pick wins.
    EXPECT_EQ(dialog->preview(), EditCatalogDialog::Preview::thumbnail);
    // Removing is offered for the thumbnail and for a picked file. The first row's picture is
    // merely borrowed for the preview, so there is nothing to remove while it shows.
    EXPECT_TRUE(dialog->offersRemove());
    EXPECT_FALSE(dialog->showsFirstRowNote());
    dialog->removeImage();
    EXPECT_EQ(dialog->preview(), EditCatalogDialog::Preview::firstRowImage);
    EXPECT_TRUE(dialog->showsFirstRowNote());
    EXPECT_FALSE(dialog->offersRemove());
    // The path does not exist on purpose. Picking just notes it, so the preview changes to
    // `picked`; the missing file is noticed when save() tries to upload it.
    picker->answers << QStringList{"/nonexistent/portada.png"};
    testing_support::runTask(dialog->pickImage());
    EXPECT_EQ(dialog->preview(), EditCatalogDialog::Preview::picked);
    EXPECT_TRUE(dialog->offersRemove());

    // The upload fails (no such file): the dialog stays open with what was typed.
    dialog->nameText()->setText("Minerales raros");
    testing_support::runTask(dialog->save());
    // The callback must not run: saving with a failed upload would store a catalog that lacks the
    // picture the user chose.
    EXPECT_EQ(saves, 0);
    ASSERT_FALSE(AppSheet::openSheets(&window).isEmpty());
    EXPECT_EQ(dialog->nameText()->text(), "Minerales raros");
    // The dialog has to be usable again after the failure, so the busy state ends and the save
    // button is enabled for another try.
    EXPECT_FALSE(dialog->isUploading());
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_TRUE(AppSnackBar::current(&window)->options().message.startsWith("Error al subir imagen: "));

    // A catalog without pictures at all shows the picture icon.
    Catalog plain = catalog;
    // Both sources of a preview are taken away: the thumbnail and the rows, whose picture would
    // otherwise step in.
    plain.miniatura.reset();
    plain.rows.clear();
    // Built only to ask for its preview. It is neither shown nor saved, so an empty user id and an
    // empty callback are enough.
    EditCatalogDialog bare(plain, QString(), {});
    EXPECT_EQ(bare.preview(), EditCatalogDialog::Preview::none);
    // Closes the first dialog, still open after its failed save, while `window` and the variables
    // its callbacks refer to are alive.
    AppSheet::closeAll(&window);
}

// Columns carry whether they must be filled and how their values are read:
// an optional column added later lets older rows be saved blank, and typed
// values are edited the Spanish way and stored canonical.
TEST_F(CatalogScreensTest, RowEditorFollowsEachColumnsTypeAndWhetherItIsRequired) {
    // Made by hand, without signing in or storing it: the editor needs just the catalog value and
    // a callback.
    Catalog catalog;
    catalog.name = "Compras";
    // "Título" gets no setting below, so it stands for a column of plain text beside the three
    // typed ones.
    catalog.columns = {"Título", "Precio", "Fecha compra", "Usado"};
    columns::ColumnSetting price;
    price.type = columns::ColumnType::number;
    columns::ColumnSetting bought;
    bought.type = columns::ColumnType::date;
    bought.required = false;
    columns::ColumnSetting used;
    used.type = columns::ColumnType::boolean;
    used.required = false;
    catalog.columnSettings.set("Precio", price);
    catalog.columnSettings.set("Fecha compra", bought);
    catalog.columnSettings.set("Usado", used);
    // "Fecha compra" is missing from the data, as in a row older than the column. The other values
    // are in stored form: a decimal point, and "true" instead of "Sí".
    const CatalogRow row = rowOf("1", {{"Título", "Lámpara"}, {"Precio", "1234.5"}, {"Usado", "true"}}, {});
    QWidget window;
    window.resize(900, 900);
    window.show();
    // Stays empty until the editor hands data over, so it tells a refused save from an accepted
    // one.
    std::optional<OrderedStringMap> saved;
    AddEditRowDialog editor(catalog, row, [&](const OrderedStringMap& d, const RowFiles&) { saved = d; }, {});
    // Stored "1234.5" is shown with a point for thousands and a comma for decimals, "true" becomes
    // "Sí", and the missing date becomes an empty field, not an error.
    EXPECT_EQ(editor.fieldFor("Precio")->text(), "1.234,5");
    EXPECT_EQ(editor.fieldFor("Usado")->text(), "Sí");
    EXPECT_EQ(editor.fieldFor("Fecha compra")->text(), "");

    // Not readable as a number, so handleSave stops before the callback and puts the reason on the
    // field itself.
    editor.fieldFor("Precio")->controller()->setText("doce");
    testing_support::runTask(editor.handleSave());
    EXPECT_FALSE(saved);
    EXPECT_EQ(editor.fieldFor("Precio")->errorText().value_or(""),
              "Precio debe ser un número, por ejemplo 1.234,5");
    EXPECT_EQ(editor.fieldFor("Fecha compra")->errorText(), std::nullopt); // optional: blank is fine

    // Beside the typed fields, their inputs: the values of a Sí/No column, a date
    // picker; plain text and numbers are typed.
    EXPECT_EQ(editor.chooserFor("Precio"), nullptr);
    auto* yesNo = qobject_cast<QComboBox*>(editor.chooserFor("Usado"));
    ASSERT_TRUE(yesNo);
    EXPECT_EQ(yesNo->accessibleName(), "Elegir Usado");
    // Read on Linux by what it shows, it is said to be the column's values by its label.
    EXPECT_EQ(testing_support::accessibleLabelsOf(yesNo), QStringList{"Valores"});
    EXPECT_EQ(testing_support::combosWithoutPurpose(&editor), QStringList());
    QStringList items;
    for (int i = 0; i < yesNo->count(); ++i)
        items << yesNo->itemText(i);
    // The positions count: 0 is the prompt, 1 "Sí", 2 "No" and 3 blanks the field. The test picks
    // entry 2 by its index further down.
    EXPECT_EQ(items, (QStringList{"Elegir…", "Sí", "No", "(vacío)"}));
    EXPECT_EQ(yesNo->currentText(), "Sí"); // the row's value
    ASSERT_TRUE(editor.chooserFor("Fecha compra"));
    EXPECT_EQ(editor.chooserFor("Fecha compra")->accessibleName(), "Elegir fecha de Fecha compra");

    // In Spanish notation the point separates thousands, so this is one hundred thousand. Read the
    // English way it would be stored as 100, and the check for "100000" below would fail.
    editor.fieldFor("Precio")->controller()->setText("100.000");
    editor.fieldFor("Fecha compra")->controller()->setText("31/12/2026");
    yesNo->setCurrentIndex(2);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // signal is sent by hand for the field to follow.
    emit yesNo->activated(2);
    EXPECT_EQ(editor.fieldFor("Usado")->text(), "No");
    testing_support::runTask(editor.handleSave());
    ASSERT_TRUE(saved);
    // The data handed over is canonical whatever was shown: digits without grouping, the date as
    // year-month-day, and "false" for "No".
    EXPECT_EQ(saved->value(u"Precio"), "100000");
    EXPECT_EQ(saved->value(u"Fecha compra"), "2026-12-31");
    EXPECT_EQ(saved->value(u"Usado"), "false");
}

TEST_F(CatalogScreensTest, RowEditorPrefillPickingAndUploads) {
    AuthViewModel auth;
    signIn(auth, "carla");
    Catalog catalog = createOnServer("Fotos", "", {"Título", "Lugar"});
    QTemporaryDir files;

    // Prefill: values by column (a key outside the columns is left out), references and titles.
    RowFiles existing;
    // The single `image` and the list `images` are shown by the editor as one list: one and two
    // give the three references checked below.
    existing.image = "https://h/uno.png";
    existing.images = {"https://h/dos.png", "https://h/tres.png"};
    existing.fileTitles.insert("https://h/dos.png", "Segunda");
    CatalogRow row = rowOf("1", {{"Título", "Puerta"}, {"Lugar", "Toledo"}, {"Viejo", "x"}}, existing);
    QWidget window;
    window.resize(900, 900);
    window.show();
    {
        std::optional<OrderedStringMap> saved;
        AddEditRowDialog editor(catalog, row, [&](const OrderedStringMap& d, const RowFiles&) { saved = d; },
                                {});
        EXPECT_EQ(editor.fieldFor("Título")->text(), "Puerta");
        EXPECT_EQ(editor.references(AddEditRowDialog::images).size(), 3);
        EXPECT_EQ(editor.titleController("https://h/dos.png")->text(), "Segunda");
        // Saving without touching anything must drop "Viejo", which is no longer a column, and
        // keep the rest in column order.
        testing_support::runTask(editor.handleSave());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->keys(), (QStringList{"Título", "Lugar"}));
    }
    {
        // Keyboard: Return goes from field to field and saves from the last;
        // no field carries a permanent "Campo requerido".
        int saves = 0;
        AddEditRowDialog editor(catalog, row, [&](const OrderedStringMap&, const RowFiles&) { ++saves; }, {});
        // The editor lives on the stack but has `window` as its parent. It is destroyed at the end
        // of this block, before the window, and leaves the parent's children then, so it is not
        // deleted twice.
        editor.setParent(&window);
        editor.show();
        // Qt gives keyboard focus only inside the active window; without this hasFocus() could not
        // become true.
        QApplication::setActiveWindow(&window);
        for (const char* name : {"Título", "Lugar"})
            EXPECT_TRUE(editor.fieldFor(name)->options().helperText.isEmpty());
        editor.fieldFor("Título")->lineEdit()->setFocus();
        QTest::keyClick(editor.fieldFor("Título")->lineEdit(), Qt::Key_Return);
        EXPECT_TRUE(editor.fieldFor("Lugar")->lineEdit()->hasFocus());
        EXPECT_EQ(saves, 0);
        QTest::keyClick(editor.fieldFor("Lugar")->lineEdit(), Qt::Key_Return);
        // Saving from the keyboard does not finish within the key event, so the count is waited
        // for. It has to be exactly 1: one Return, one save.
        EXPECT_TRUE(waitUntil([&] { return saves == 1; }));
    }

    // The third editor is shown as a real dialog, since the messages checked below appear in a
    // snack bar on `window`. It has no row, which means a new one is being added.
    AddEditRowDialog* editor = nullptr;
    std::optional<RowFiles> savedFiles;
    int saves = 0;
    auto shown = showAppDialog(&window, [&]() -> QWidget* {
        editor = new AddEditRowDialog(catalog, std::nullopt,
                                      [&](const OrderedStringMap&, const RowFiles& f) {
                                          savedFiles = f;
                                          ++saves;
                                      },
                                      {});
        return editor;
    });
    ASSERT_TRUE(waitUntil([&] { return editor != nullptr; }));

    // A blank column blocks saving.
    testing_support::runTask(editor->handleSave());
    // The fields start blank in a new row, so the refusal needs no typing first.
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(editor->fieldFor("Lugar")->errorText().value_or(""), "Lugar es requerido");
    editor->fieldFor("Título")->controller()->setText("Arco");
    editor->fieldFor("Lugar")->controller()->setText("  Ávila ");

    // Picking: "Más" appends and drops what is not a picture; "Seleccionar archivo" replaces.
    const QString a = writeFile(files, "a.png", QByteArray(2000, 'a'));
    const QString b = files.filePath("b.png"); // made later: its first upload fails
    const QString c = writeFile(files, "c.png", QByteArray(3000, 'c'));
    // Neither file exists on disk, which does not matter for picking. "foto.PNG" shows that the
    // extension is compared whatever its case.
    picker->answers << QStringList{files.filePath("foto.PNG"), files.filePath("nota.txt")};
    testing_support::runTask(editor->selectFile(AddEditRowDialog::images, true));
    ASSERT_EQ(editor->picked(AddEditRowDialog::images).size(), 1);
    EXPECT_EQ(editor->picked(AddEditRowDialog::images).first().name, "foto.PNG");
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_EQ(AppSnackBar::current(&window)->options().message,
              "Se han descartado archivos que no son del tipo elegido: nota.txt");
    picker->answers << QStringList{a, b};
    testing_support::runTask(editor->selectFile(AddEditRowDialog::images, true));
    // "foto.PNG" was there already, and appending `a` and `b` makes three.
    EXPECT_EQ(editor->picked(AddEditRowDialog::images).size(), 3);
    picker->answers << QStringList{c};
    testing_support::runTask(editor->selectFile(AddEditRowDialog::images, false));
    // Without the append flag the earlier three are dropped and `c` is left alone.
    EXPECT_EQ(editor->picked(AddEditRowDialog::images).size(), 1);
    // Replacing still accepts several files at once. The order a, b, c is the upload order, which
    // the failing upload below relies on.
    picker->answers << QStringList{a, b, c};
    testing_support::runTask(editor->selectFile(AddEditRowDialog::images, false));
    ASSERT_EQ(editor->picked(AddEditRowDialog::images).size(), 3);
    // Documents are offered with their extensions only.
    testing_support::runTask(editor->selectFile(AddEditRowDialog::documents, false));
    // No answer was queued for this call; just the request it left is of interest. requests.last()
    // is the one for documents.
    ASSERT_FALSE(picker->requests.last().nameFilters.isEmpty());
    EXPECT_TRUE(picker->requests.last().nameFilters.first().contains("*.pdf"));

    // Two equal addresses: removing one keeps the other and its title.
    editor->addUrl(AddEditRowDialog::documents, "  https://ejemplo.com/guia.pdf ");
    // The spaces typed around the first address are trimmed, so the two entries are the same text
    // and share one title.
    editor->addUrl(AddEditRowDialog::documents, "https://ejemplo.com/guia.pdf");
    editor->titleController("https://ejemplo.com/guia.pdf")->setText("  Guía ");
    EXPECT_EQ(editor->fileTitles().value(u"https://ejemplo.com/guia.pdf"), "Guía");
    // Titles are kept by address and not by position. Removing entry 0 must therefore leave the
    // title alone as long as another entry uses the same address.
    editor->removeFileOrUrl(AddEditRowDialog::documents, 0);
    EXPECT_EQ(editor->references(AddEditRowDialog::documents), QStringList{"https://ejemplo.com/guia.pdf"});
    EXPECT_EQ(editor->fileTitles().value(u"https://ejemplo.com/guia.pdf"), "Guía");

    // A title typed for a picked file follows it to its uploaded reference.
    editor->titleController(c)->setText("Tercera");
    editor->titleController(a)->setText("   ");

    // The second of three uploads fails: the first is stored, the third waits, nothing is handed over.
    testing_support::runTask(editor->handleSave());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(
        editor->uploadError().value_or("").startsWith("Error subiendo imagen: Archivo no encontrado"));
    // File `a` has moved from the picked files to the references, while `b`, which failed, and
    // `c`, not yet tried, are still picked. That split is what keeps a retry from sending `a`
    // twice.
    ASSERT_EQ(editor->references(AddEditRowDialog::images).size(), 1);
    // Remembered to prove after the retry that the same stored file is used and was not uploaded
    // again.
    const QString first = editor->references(AddEditRowDialog::images).first();
    EXPECT_EQ(editor->picked(AddEditRowDialog::images).size(), 2);
    // The editor has to leave its saving state after a failure, or the retry could not be started.
    EXPECT_FALSE(editor->isSaving());

    // The retry uploads only what is still pending.
    writeFile(files, "b.png", QByteArray(1000, 'b'));
    testing_support::runTask(editor->handleSave());
    ASSERT_EQ(saves, 1);
    // Unlike after a failure, the editor is still in its saving state once it has handed the row
    // over.
    EXPECT_TRUE(editor->isSaving());
    ASSERT_TRUE(savedFiles);
    // The references are split again for storage: the first goes to `image` and the other two to
    // `images`. Likewise the only document goes to `document`.
    EXPECT_EQ(savedFiles->image.value_or(""), first);
    ASSERT_EQ(savedFiles->images.size(), 2);
    EXPECT_EQ(savedFiles->document.value_or(""), "https://ejemplo.com/guia.pdf");
    // The last picture is `c`, so its title has moved from the local path to the new reference.
    EXPECT_EQ(savedFiles->fileTitles.value(savedFiles->images.last()), "Tercera");
    EXPECT_EQ(savedFiles->fileTitles.value(u"https://ejemplo.com/guia.pdf"), "Guía");
    EXPECT_FALSE(savedFiles->fileTitles.contains(first)); // a title of spaces is not stored
    for (const QString& ref : QStringList{first} + savedFiles->images)
        EXPECT_TRUE(ref.startsWith("https://orquel-catalogo.s3.")) << ref.toStdString();
    AppSheet::closeAll(&window);
}

TEST(FileLabelsTest, TitleElseNameElseKindAndTheIconOfTheFilesOwnType) {
    RowFiles files;
    // The spaces around the title are there to be trimmed: the expected name is "Guía".
    files.fileTitles.insert("https://h/x/manual.pdf", " Guía ");
    // The cases go down the order of choice: a typed title, then the file's name with %20 decoded,
    // then the kind with its extension when the name is a generated identifier. The two multimedia
    // files share a category but get different icons, so the extension decides there.
    const struct {
        const char* reference;
        int category;
        const char* name;
        AppIconKind icon;
    } cases[] = {
        {"https://h/x/manual.pdf", FileLabels::document, "Guía", AppIconKind::document},
        {"https://h/x/informe%20anual.pdf", FileLabels::document, "informe anual.pdf", AppIconKind::document},
        {"https://b.s3.amazonaws.com/users/u/catalogs/c/multimedia/0f8e4c1a-9b2d-4e6f-8a7b-1c2d3e4f5a6b.mp3",
         FileLabels::multimedia, "Audio MP3", AppIconKind::audio},
        {"https://b.s3.amazonaws.com/users/u/catalogs/c/multimedia/0f8e4c1a-9b2d-4e6f-8a7b-1c2d3e4f5a6b.mp4",
         FileLabels::multimedia, "Video MP4", AppIconKind::videoCamera},
        {"https://www.youtube.com/watch?v=abcdefghijk", FileLabels::multimedia, "Video de YouTube",
         AppIconKind::videoCamera},
        {"https://h/users/u/images/0f8e4c1a-9b2d-4e6f-8a7b-1c2d3e4f5a6b.png", FileLabels::image, "Imagen PNG",
         AppIconKind::image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // `files` has a title for the first reference alone; the other cases have to find their
        // name without one.
        EXPECT_EQ(FileLabels::nameOf(files, c.reference, c.category), QString::fromUtf8(c.name));
        EXPECT_EQ(FileLabels::iconOf(c.reference, c.category), c.icon);
    }
    CatalogRow row;
    // The label passes over the empty "Título" instead of leaving a gap, and it does not go on to
    // "Nota". It is meant to tell rows apart, not to list them.
    row.data = {{"Título", ""}, {"Lugar", "Toledo"}, {"Año", "1492"}, {"Nota", "x"}};
    EXPECT_EQ(FileLabels::rowLabel(row, {"Título", "Lugar", "Año", "Nota"}, 3), "Fila 3: Toledo, 1492");
    // With no values to show, the label is the number alone, without a trailing colon.
    EXPECT_EQ(FileLabels::rowLabel(CatalogRow{}, {"Título"}, 1), "Fila 1");
}

TEST_F(CatalogScreensTest, AnEmptyCatalogOffersItsFirstRowAndTheToolbarStaysPut) {
    AuthViewModel auth;
    signIn(auth, "dora");
    Catalog catalog = createOnServer("Vacío", "", {"Nombre"});
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, [](const CatalogSummary&) {});
    stack.push(page);
    // The page needs no first fetch to be tested: it is given the catalog directly, and "empty"
    // says that it has no rows to show.
    ASSERT_TRUE(waitUntil([&] { return page->mainState() == "empty"; }));
    // Takes the visible icon buttons near the top (y below 60) and gives their x within the page,
    // so that buttons in different containers can be compared.
    auto toolbarPlaces = [&] {
        QList<int> xs;
        for (QWidget* w : page->findChildren<AppIconButton*>())
            if (w->isVisible() && w->y() < 60) xs << w->mapTo(page, QPoint()).x();
        return xs;
    };
    // The first pass looks at reading mode; the second switches to edit mode on the same page and
    // repeats the checks.
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing);
        if (editing) {
            const QList<int> before = toolbarPlaces();
            page->viewModel()->toggleEditing();
            settle(50);
            // Whole lists are compared, so a button that appears or vanishes fails this just as
            // one that shifts does.
            EXPECT_EQ(toolbarPlaces(), before); // nothing moves under the pointer
        }
        // Found by its label among the text buttons. It is the offer in the empty area, apart from
        // the toolbar's own addRowButton() checked below.
        AppButton* add = nullptr;
        for (AppButton* b : page->findChildren<AppButton*>())
            if (b->isVisible() && b->label() == "Añadir fila") add = b;
        ASSERT_TRUE(add) << "the empty catalog shows \"Añadir fila\"";
        EXPECT_TRUE(page->addRowButton()->isVisible());
    }
}

// Takes one page from reading to sorting, editing, deleting, undoing and saving, and then closes
// it in the middle of a save. Row positions carry over from step to step, so a new step that moves
// rows changes the numbers after it.
TEST_F(CatalogScreensTest, DetailScreenRowsSortingEditingAndSaving) {
    AuthViewModel auth;
    signIn(auth, "dora");
    QList<CatalogRow> rows;
    // Names rise with the number, n001 to n120, while prices fall from 999 to 880. Sorting by
    // price therefore turns the order round, and the first card tells which direction is active.
    for (int i = 1; i <= 120; ++i) {
        RowFiles f;
        if (i == 1) {
            f.image = "https://h/a.png";
            f.document = "https://h/b.pdf";
            f.fileTitles.insert("https://h/b.pdf", "Manual");
            // An empty title is stored on purpose, to differ from having no title entry at all;
            // both have to fall back to the file's name.
            f.fileTitles.insert("https://h/a.png", "");
        }
        rows << rowOf(QString::number(i),
                      {{"Nombre", QStringLiteral("n%1").arg(i, 3, 10, QChar('0'))},
                       {"Precio", QString::number(1000 - i)}},
                      f);
    }
    Catalog catalog = createOnServer("Precios", "Lista de precios", {"Nombre", "Precio"}, rows);
    // Declared before the stack because the page's callback writes here, also after the page
    // itself has been closed.
    std::optional<CatalogSummary> updated;
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, [&](const CatalogSummary& c) { updated = c; });
    // Attached before the page is pushed, so the model is checked through all the changes that
    // follow and not just in its first state.
    checkModelForItsLife(page->rowsModel());
    stack.push(page);
    CatalogDetailViewModel* vm = page->viewModel();

    // Headers, page bar, cards and what a screen reader hears.
    EXPECT_EQ(page->columnHeaders().size(), 2);
    EXPECT_EQ(page->pageBarRange(), "1-50 de 120 filas");
    EXPECT_EQ(page->pageBarPage(), "Página 1 de 3");
    // The model holds one page of rows and not the 120 of the catalog, so its indexes are
    // positions on the page.
    EXPECT_EQ(page->rowsModel()->rowCount(), 50);
    EXPECT_EQ(page->rowsModel()->data(page->rowsModel()->index(0), Qt::DisplayRole).toString(),
              "Fila 1: Nombre: n001, Precio: 999. 2 archivos");
    EXPECT_EQ(page->rowsModel()->data(page->rowsModel()->index(0), Qt::AccessibleTextRole),
              page->rowsModel()->data(page->rowsModel()->index(0), Qt::DisplayRole));
    // Chips: an empty title falls back to the file's name.
    const RowCardLayout first = page->cardLayout(0);
    ASSERT_EQ(first.chips.size(), 2);
    EXPECT_EQ(first.chips[0].title, "a.png");
    EXPECT_EQ(first.chips[1].title, "Manual");
    // An empty rectangle means the button is not there; in reading mode a click cannot land on it.
    EXPECT_TRUE(first.editButton.isEmpty());

    // Sorting by a column header: the numbers column ascending puts row 120 first.
    QTest::mouseClick(page->columnHeaders()[1], Qt::LeftButton);
    EXPECT_EQ(vm->sortColumn().value_or(""), "Precio");
    EXPECT_EQ(vm->pageRow(0).data.value(u"Precio"), "880");
    // The same header goes from ascending to descending and then to no sorting. The third click is
    // also needed by the steps below, which count rows in their original order.
    QTest::mouseClick(page->columnHeaders()[1], Qt::LeftButton);
    EXPECT_EQ(vm->pageRow(0).data.value(u"Precio"), "999");
    QTest::mouseClick(page->columnHeaders()[1], Qt::LeftButton);
    EXPECT_FALSE(vm->sortColumn());

    // Edit mode: the card shows its buttons; row 3 of page 2 is edited, and only it changes.
    QTest::mouseClick(page->editToggle(), Qt::LeftButton);
    EXPECT_TRUE(vm->isEditing());
    EXPECT_FALSE(page->cardLayout(0).editButton.isEmpty());
    vm->nextPage();
    // A copy taken before the edit, in stored order, so that the change can be compared row by
    // row.
    const QList<CatalogRow> before = vm->originalRows();
    // Card positions start at 0, so card 2 on page 2 is row 50 + 3 = 53, named "n053" and at index
    // 52 of the whole catalog. The click point comes from the card's layout.
    page->clickCard(2, page->cardLayout(2).editButton.center());
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* editor = AppSheet::openSheets(page).last()->findChild<AddEditRowDialog*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fieldFor("Nombre")->text(), "n053");
    editor->fieldFor("Nombre")->controller()->setText("cambiada");
    testing_support::runTask(editor->handleSave());
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    const QList<CatalogRow> after = vm->originalRows();
    ASSERT_EQ(after.size(), before.size());
    // Goes over all 120 rows, so an edit that landed on the same position of another page would
    // show up at index 2.
    for (int i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].data.value(u"Nombre"),
                  i == 52 ? QString("cambiada") : before[i].data.value(u"Nombre"))
            << i;

    // Deleting asks first; "Cancelar" keeps the row.
    page->confirmDeleteRow(0);
    ASSERT_TRUE(answerConfirm(page, false));
    // Gives a deletion that should not happen the time to happen, since there is no change to wait
    // for.
    settle();
    EXPECT_EQ(vm->rowCount(), 120);
    page->confirmDeleteRow(0);
    ASSERT_TRUE(answerConfirm(page, true));
    ASSERT_TRUE(waitUntil([&] { return vm->rowCount() == 119; }));

    // The deletion can be undone with the keys and done again from the toolbar.
    EXPECT_EQ(page->undoButton()->toolTip(), "Deshacer eliminar fila");
    EXPECT_EQ(page->undoButton()->accessibleName(), "Deshacer eliminar fila");
    EXPECT_FALSE(page->redoButton()->isEnabled());
    // (Offscreen windows are never active: the shortcut bound to Ctrl+Z is
    // fired directly; the end-to-end run presses the real keys.)
    QShortcut* undoKeys = nullptr;
    for (QShortcut* shortcut : page->findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_Z)) undoKeys = shortcut;
    ASSERT_TRUE(undoKeys);
    emit undoKeys->activated();
    // Undo acts at once on the rows in memory, so no wait is needed; the same goes for the redo
    // below.
    EXPECT_EQ(vm->rowCount(), 120);
    EXPECT_EQ(page->redoButton()->toolTip(), "Rehacer eliminar fila");
    QTest::mouseClick(page->redoButton(), Qt::LeftButton);
    EXPECT_EQ(vm->rowCount(), 119);

    // Leaving edit mode saves; the list gets the saved catalog.
    QTest::mouseClick(page->editToggle(), Qt::LeftButton);
    // The count is part of the wait because earlier saves may have reported other numbers.
    // `updated` is tested before it is read, since it is empty until the first report.
    ASSERT_TRUE(waitUntil([&] { return !vm->isSaving() && updated && updated->rowCount == 119; }));
    Catalog stored = fetch(catalog.id);
    EXPECT_EQ(stored.rows.size(), 119);
    // "cambiada" was at index 52; with one row before it gone it is at 51.
    EXPECT_EQ(stored.rows[52 - 1].data.value(u"Nombre"), "cambiada"); // one row before it was deleted

    // Closing the page while a save runs does not drop it.
    vm->addRow({{"Nombre", "última"}, {"Precio", "1"}}, {});
    stack.pop();
    // Forces the deletion of the popped page while its save is still running. From here on neither
    // `page` nor `vm` may be used; the rest is read from the server and from `updated`.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Polls the server, the one place left to see the result. A failed read gives an empty catalog
    // with 0 rows and so just leads to another try.
    ASSERT_TRUE(waitUntil([&] { return fetch(catalog.id).rows.size() == 120; }, 10000));
    EXPECT_EQ(fetch(catalog.id).rows.last().data.value(u"Nombre"), "última");
    // The list hears of it once the queue says it was sent.
    EXPECT_TRUE(waitUntil([&] { return updated->rowCount == 120; }));
}

TEST_F(CatalogScreensTest, FilesAskedToOpenGoToTheImportPreview) {
    // A CSV named on the command line before the catalogs screen exists, and
    // one handed over by a later launch while it is shown.
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so the CSV is complete before its path is handed
    // on.
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    // Registered and filled before the view is made: the first file has to wait in the object
    // until the screen exists to take it.
    auto files = std::make_shared<LaunchFiles>();
    PluginRegistry::instance().registerPlugin<LaunchFiles>("launchFiles", files);
    files->add({write("Libros.csv", "Título\nRayuela\nFicciones\n")});
    AuthViewModel auth;
    signIn(auth, "lia");
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1024, 700);
    stack.show();
    // Returns the preview on top only when it can be used: not busy and with an action on its
    // import button. Clicking earlier would do nothing, and the waits below would then run out.
    auto importShown = [&]() -> ImportPreviewDialog* {
        const auto sheets = AppSheet::openSheets(view);
        auto* d = sheets.isEmpty() ? nullptr : qobject_cast<ImportPreviewDialog*>(sheets.last()->content());
        return d && !d->isBusy() && d->importButton()->hasAction() ? d : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return importShown() != nullptr; }, 10000));
    // Added while the first preview is still open, so the screen has to hold it back instead of
    // stacking a second dialog.
    files->add({write("Discos.csv", "Disco\nKind of Blue\n")});
    QTest::mouseClick(importShown()->importButton(), Qt::LeftButton);
    // The second file opens once the first is imported.
    ASSERT_TRUE(waitUntil([&] { return view->viewModel()->catalogs().size() == 1 && importShown(); }, 10000));
    QTest::mouseClick(importShown()->importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->viewModel()->catalogs().size() == 2; }, 10000));
    QStringList names;
    for (const CatalogSummary& c : view->viewModel()->catalogs())
        names << c.catalog.name;
    // Sorted because the names are what counts here and not the order of the list. Each name is
    // the file's name without its extension.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Discos", "Libros"}));
    EXPECT_FALSE(files->hasPending());
}

TEST_F(CatalogScreensTest, AnImportGoingUpIsCancelledFromTheStatusLine) {
    // Answers come late, so that the import is seen on its way.
    FaultProxy proxy(server->port());
    ASSERT_TRUE(proxy.listen());
    // SetUp had pointed the client at the server itself. The services are reset and given the
    // proxy's address before signing in, so that the whole session goes through the proxy.
    ClientFixture::resetServices();
    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), proxy.baseUrl());
    // Long enough that the answers delayed below count as slow and not as failed.
    ApiClient::instance().setDefaultTimeouts(30000, 60000);
    AuthViewModel auth;
    signIn(auth, "iker");
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1000, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "empty"; }));
    ASSERT_TRUE(testing_support::runTask(
        view->viewModel()->createCatalog({"Libro"}, "Importados", "Biblioteca", auth.currentUser()->id)));
    ASSERT_TRUE(waitUntil([&] { return view->viewModel()->catalogs().size() == 1; }));
    view->openCatalog(view->viewModel()->catalogs().first());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CatalogDetailView*>(stack.currentPage()) != nullptr; }));
    auto* page = qobject_cast<CatalogDetailView*>(stack.currentPage());
    ASSERT_TRUE(page);
    auto* status = page->findChild<SyncStatusBar*>();
    // The button exists from the start and is just hidden, so the test can hold on to `status` and
    // watch its visibility.
    ASSERT_TRUE(status && status->cancelButton());
    EXPECT_FALSE(status->cancelButton()->isVisible());

    // Turned on only now, so that signing in and creating the catalog were answered at normal
    // speed.
    proxy.setAnswerDelay(300);
    proxy.setMode(FaultProxy::Mode::slowAnswer);
    QList<OrderedStringMap> rows;
    // Many rows and answers held back by 300 ms keep the import going long enough for the button
    // to show and be clicked.
    for (int i = 0; i < 2500; ++i)
        rows.append(OrderedStringMap{{"Libro", QStringLiteral("Libro %1").arg(i)}});
    page->viewModel()->importRows({}, rows);
    ASSERT_TRUE(waitUntil([&] { return status->cancelButton()->isVisible(); }, 20000));
    EXPECT_TRUE(status->text().startsWith("Enviando filas al servidor: ")) << status->text().toStdString();
    EXPECT_EQ(status->cancelButton()->accessibleName(), "Cancelar envío");
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/catalog-detail-import-sending.png");
    QTest::mouseClick(status->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(page->viewModel()->rowCount(), 0) << "the import is gone at once";
    // The cancelled import behaves like an undone step: it can be done again from the redo button.
    EXPECT_EQ(page->viewModel()->redoText(), "importar filas");
    testing_support::runTask(page->viewModel()->waitForSaves());
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both are checked because an empty queue could still have a request on its way. The
            // server is read only after that, so nothing can arrive later and change the answer.
            return !testing_support::runTask(LocalStorageService::instance().hasPendingSync()) &&
                   !SyncService::instance().isSyncing();
        },
        30000));
    // Rows that had already reached the server before the click have to be gone too, not just the
    // ones still waiting.
    EXPECT_TRUE(fetch(page->viewModel()->catalog().id).rows.isEmpty());
    EXPECT_FALSE(status->cancelButton()->isVisible());
}

TEST_F(CatalogScreensTest, OfflineCreateAndRowsReachTheServerWhenTheLinkReturns) {
    AuthViewModel auth;
    signIn(auth, "eva");
    AppPageStack stack(new QWidget);
    auto* view = new CatalogsView(&auth);
    stack.setFirstPage(view);
    stack.resize(1000, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "empty"; }));

    link->change(false);
    // The view model hears of the lost link a moment later. Creating the catalog before that could
    // still go to the server.
    ASSERT_TRUE(waitUntil([&] { return view->viewModel()->isOffline(); }));
    ASSERT_TRUE(testing_support::runTask(
        view->viewModel()->createCatalog({"Libro"}, "Sin red", "Biblioteca", auth.currentUser()->id)));
    ASSERT_TRUE(waitUntil([&] { return view->viewModel()->catalogs().size() == 1; }));
    view->openCatalog(view->viewModel()->catalogs().first());
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<CatalogDetailView*>(stack.currentPage()) != nullptr; }));
    auto* page = qobject_cast<CatalogDetailView*>(stack.currentPage());
    ASSERT_TRUE(page);
    checkModelForItsLife(page->rowsModel());
    page->viewModel()->addRow({{"Libro", "Rayuela"}}, {});
    page->viewModel()->addRow({{"Libro", "Ficciones"}}, {});
    // Offline, the end of a save means that it is stored on this machine and queued, which is why
    // saveError() stays empty below.
    ASSERT_TRUE(waitUntil([&] { return !page->viewModel()->isSaving(); }));
    page->viewModel()->updateRow(0, {{"Libro", "Rayuela (1963)"}}, {});
    ASSERT_TRUE(waitUntil([&] { return !page->viewModel()->isSaving(); }));
    EXPECT_FALSE(page->viewModel()->saveError());
    // The screen says why and how much waits, for eyes and for screen readers.
    auto* status = page->findChild<SyncStatusBar*>();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isVisible());
    // The four changes are the created catalog, the two added rows and the edit of the first one;
    // the edit counts by itself and is not merged into its addition.
    EXPECT_EQ(status->text(), "Sin conexión a internet · 4 cambios pendientes de enviar · Guardado en este "
                              "equipo; se enviará cuando el servidor responda");
    EXPECT_EQ(status->accessibleName(), status->text());
    EXPECT_TRUE(status->retryButton()->isVisible());
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/catalog-detail-pending.png");
    stack.pop();
    // The list has a status line of its own, found after the pop, and it has to report the same
    // queue as the detail page did.
    auto* listStatus = view->findChild<SyncStatusBar*>();
    ASSERT_TRUE(listStatus);
    EXPECT_TRUE(listStatus->text().startsWith("Sin conexión a internet · 4 cambios pendientes de enviar"));

    // The link returns: the queue goes out in order and the server holds it all.
    link->change(true);
    // Filled by the wait below and kept for the checks after it, so they look at the very answer
    // that ended the wait.
    QList<Catalog> onServer;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Until the whole queue went out: the last edit is replayed after the additions.
            if (testing_support::runTask(LocalStorageService::instance().hasPendingSync())) return false;
            onServer = testing_support::runTask(ApiBackend::instance().getCatalogs(false, false));
            return onServer.size() == 1 && onServer.first().rows.size() == 2;
        },
        15000));
    EXPECT_EQ(onServer.first().name, "Biblioteca");
    EXPECT_EQ(onServer.first().rows[0].data.value(u"Libro"), "Rayuela (1963)");
    EXPECT_EQ(onServer.first().rows[1].data.value(u"Libro"), "Ficciones");
    EXPECT_FALSE(testing_support::runTask(LocalStorageService::instance().hasPendingSync()));
    // Nothing waits and the link is up: the line goes.
    EXPECT_TRUE(waitUntil([&] { return !listStatus->isVisible(); }));
}

TEST_F(CatalogScreensTest, ARowInConflictSaysSoAndIsResolvedThroughTheDialog) {
    AuthViewModel auth;
    signIn(auth, "flor");
    const Catalog created = createOnServer("Libros", "", {"Título", "Autor"},
                                           {rowOf("1", {{"Título", "Dune"}, {"Autor", "F. Herbert"}}),
                                            rowOf("2", {{"Título", "Emma"}, {"Autor", "Austen"}})});
    const Catalog catalog = fetch(created.id); // with the rows' revisions
    // What the server answered earlier: row 1's author changed here and there.
    const auto conflict = [id = catalog.id](json::Object all) {
        // Builds the stored shape of a conflict: catalog id, then row id, then a list of fields,
        // each with the common starting value and the two versions that differ from it.
        json::Object c;
        c.append("field", QStringLiteral("Data.Autor"));
        c.append("base", QStringLiteral("Herbert"));
        c.append("yours", QStringLiteral("Frank Herbert"));
        c.append("theirs", QStringLiteral("F. Herbert"));
        json::Array list;
        list.emplace_back(c);
        json::Object rows;
        rows.append("1", json::Value(list));
        // Adds the entry for this catalog to what is stored already, so conflicts of other
        // catalogs are kept.
        all.insert(id, json::Value(rows));
        return all;
    };
    // Written to storage before the page is made, so the page has to find the conflict by itself
    // when it opens.
    testing_support::runTask(storage().updateConflicts(conflict));

    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, nullptr);
    checkModelForItsLife(page->rowsModel());
    stack.push(page);
    CatalogDetailViewModel* vm = page->viewModel();
    // The conflicts are read after the page is shown, so the model's text and the badges are
    // checked only once the count has arrived.
    ASSERT_TRUE(waitUntil([&] { return vm->conflictCount() == 1; }));
    const QString heard =
        page->rowsModel()->data(page->rowsModel()->index(0), Qt::AccessibleTextRole).toString();
    EXPECT_EQ(heard, "Fila 1, en conflicto: Título: Dune, Autor: F. Herbert");
    // As with the edit button, an empty rectangle means no badge: row 1 has one, row 2 does not.
    EXPECT_FALSE(page->cardLayout(0).conflictBadge.isEmpty());
    EXPECT_TRUE(page->cardLayout(1).conflictBadge.isEmpty());
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/catalog-detail-conflict.png");

    // The badge opens the dialog: both versions and where they started.
    page->clickCard(0, page->cardLayout(0).conflictBadge.center());
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* dialog = AppSheet::openSheets(page).last()->findChild<ResolveConflictDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->fieldCount(), 1);
    // The conflict is stored under "Data.Autor"; the dialog shows the column's name without that
    // prefix.
    EXPECT_EQ(dialog->fieldName(0), "Autor");
    QStringList options;
    // The radio buttons are recognised by class name and read by their accessible name, so the
    // check covers what a screen reader says for each choice.
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->inherits("QRadioButton")) options << w->accessibleName();
    EXPECT_EQ(options,
              QStringList({"Tu versión: Frank Herbert", "Versión del servidor: F. Herbert", "Otro valor"}));
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/conflict-dialog.png");
    // Neither of the two versions but a third value, the choice that can be told from both when it
    // is read back from the server.
    dialog->choose(0, ResolveConflictDialog::Choice::other, "Frank Herbert (1920)");
    dialog->save();
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));

    // Saved as an ordinary edit of the row: on the server, undoable, conflict gone.
    ASSERT_TRUE(waitUntil([&] { return !vm->isSaving(); }));
    EXPECT_FALSE(vm->saveError());
    EXPECT_EQ(vm->conflictCount(), 0);
    // The count on screen and the stored conflict are separate; if the stored one stayed, the row
    // would be in conflict again the next time the page opened.
    EXPECT_TRUE(testing_support::runTask(sync().conflictsOf(catalog.id)).isEmpty());
    // value(0) gives a default row when the list is empty, so a failed read shows as a wrong
    // author and not as a crash.
    EXPECT_EQ(fetch(catalog.id).rows.value(0).data.value(u"Autor"), "Frank Herbert (1920)");
    EXPECT_TRUE(vm->canUndo());
}

TEST_F(CatalogScreensTest, ARowsHistoryShowsEachVersionAndRestoresOne) {
    AuthViewModel auth;
    signIn(auth, "gala");
    const Catalog created = createOnServer("Discos", "", {"Título", "Año"},
                                           {rowOf("1", {{"Título", "Kind of Blue"}, {"Año", "1958"}})});
    const Catalog catalog = fetch(created.id);
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, nullptr);
    checkModelForItsLife(page->rowsModel());
    stack.push(page);
    CatalogDetailViewModel* vm = page->viewModel();
    vm->updateRow(0, {{"Título", "Kind of Blue"}, {"Año", "1959"}}, {});
    // Each edit is waited for before the next one, so that they reach the server as two saves and
    // give two versions.
    testing_support::runTask(vm->waitForSaves());
    vm->updateRow(0, {{"Título", "Kind of Blue (reedición)"}, {"Año", "1959"}}, {});
    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());

    // From the row editor: "Historial" gives way to the row's versions.
    page->editRow(0);
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* editor = AppSheet::openSheets(page).last()->findChild<AddEditRowDialog*>();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->historyButton());
    QTest::mouseClick(editor->historyButton(), Qt::LeftButton);
    RowHistoryDialog* history = nullptr;
    // One sheet is required as well as the history dialog, since the editor it was opened from has
    // to be gone by then.
    ASSERT_TRUE(waitUntil([&] {
        const auto sheets = AppSheet::openSheets(page);
        history = sheets.isEmpty() ? nullptr : sheets.last()->findChild<RowHistoryDialog*>();
        return history != nullptr && sheets.size() == 1;
    }));
    // The row as it was created and its two edits. Version 0 is the newest: it changed the title,
    // version 1 changed the year from 1958 to 1959, and version 2 is the original.
    ASSERT_EQ(history->versionCount(), 3);
    EXPECT_EQ(history->changedColumns(0), QStringList{"Título"});
    EXPECT_EQ(history->changedColumns(1), QStringList{"Año"});
    EXPECT_TRUE(history->describeVersion(0).contains(", actual. Cambió: Título"))
        << history->describeVersion(0).toStdString();
    EXPECT_TRUE(history->describeVersion(1).contains(" por Nombre gala"))
        << history->describeVersion(1).toStdString();
    // A null button for version 0 is expected, so code that goes over the versions has to allow
    // for it.
    EXPECT_EQ(history->restoreButton(0), nullptr) << "the current version has nothing to restore";
    ASSERT_NE(history->restoreButton(2), nullptr);
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/row-history.png");

    // Restoring the first version is an ordinary edit: saved, and undoable.
    QTest::mouseClick(history->restoreButton(2), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    testing_support::runTask(vm->waitForSaves());
    // Both columns go back, not just the one changed last: the title from the second edit and the
    // year from the first.
    EXPECT_EQ(vm->pageRow(0).data.value(u"Título"), "Kind of Blue");
    EXPECT_EQ(vm->pageRow(0).data.value(u"Año"), "1958");
    EXPECT_EQ(vm->undoText(), "restaurar versión");
    EXPECT_EQ(fetch(catalog.id).rows.value(0).data.value(u"Año"), "1958");
}

} // namespace

// Cards show typed values the Spanish way, as the table does, and read them
// aloud as users hear them; text columns and catalogs without settings as stored.
TEST(RowCards, TypedValuesAreShownAndReadTheSpanishWay) {
    // "Título" is left without a setting, so one card shows typed and plain columns side by side.
    columns::ColumnSettings settings;
    settings.set("Precio", columns::ColumnSetting{columns::ColumnType::number, true, {}});
    settings.set("Leído", columns::ColumnSetting{columns::ColumnType::boolean, true, {}});
    settings.set("Nota", columns::ColumnSetting{columns::ColumnType::rating, true, {}});
    CatalogRow row;
    row.data = OrderedStringMap{{"Título", "Dune"}, {"Precio", "1234.5"}, {"Leído", "true"}, {"Nota", "3"}};
    const QStringList names{"Título", "Precio", "Leído", "Nota"};
    QStringList shown;
    // The settings are passed as a pointer and the layout is computed without a widget, so a width
    // and a font are all it needs here.
    for (const auto& cell : RowCardLayout::of(row, names, false, 900, QFont(), false, &settings).cells)
        shown << cell.value;
    EXPECT_EQ(shown, QStringList({"Dune", "1.234,5", "Sí", "★★★☆☆"}));
    // The rating is the value where seeing and hearing differ: 3 is drawn as three full stars and
    // two empty ones, but read as "3 de 5". The row number is passed in as 4 and not taken from
    // the row.
    EXPECT_EQ(CatalogRowsModel::describeRow(row, names, 4, false, &settings),
              "Fila 4: Título: Dune, Precio: 1.234,5, Leído: Sí, Nota: 3 de 5");
    // The same row without settings: each value comes out as it is stored, "1234.5" and "true"
    // included.
    QStringList stored;
    for (const auto& cell : RowCardLayout::of(row, names, false, 900, QFont()).cells)
        stored << cell.value;
    EXPECT_EQ(stored, QStringList({"Dune", "1234.5", "true", "3"}));
}
