// Offscreen widget tests of a catalog's rows as a table and as a gallery:
// keyboard editing and undo, ranges copied and pasted as tab-separated text,
// what a screen reader hears of cells and cards, and the way of showing a
// catalog remembered for it. Saves go to the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "AccessibleLabels.h"
#include "ColumnTypes.h"
#include "FakeSystemAppearance.h"
#include "ModelTester.h"
#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppDialog.h"
#include "controls/AppPageStack.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppTextField.h"
#include "controls/images/PresignedCachedImage.h"
#include "services/ImageDecoder.h"
#include "theme/AppAppearance.h"
#include "utils/Async.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "views/catalogs/AddEditRowDialog.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/CatalogGalleryView.h"
#include "views/catalogs/CatalogTableModel.h"
#include "views/catalogs/CatalogTableView.h"
#include "views/catalogs/ColumnSettingsDialog.h"
#include "views/catalogs/ResolveConflictDialog.h"
#include "views/catalogs/RowHistoryDialog.h"
#include "views/catalogs/TabSeparatedText.h"
#include "views/viewer/FileViewerView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

namespace {

// Gives a row whose id and originalId are equal and whose two timestamps are the same moment, as
// for a row not yet edited. Ids are chosen by the tests, so a later lookup such as priceOfRow("2")
// finds the row wherever a sort has put it.
CatalogRow rowOf(const QString& id, OrderedStringMap data, RowFiles files = {}) {
    CatalogRow r;
    r.id = id;
    r.originalId = id;
    r.data = std::move(data);
    r.files = std::move(files);
    r.createdAt = DateTime::now();
    r.updatedAt = r.createdAt;
    return r;
}

// The grid as text, row by row, over the catalog's columns.
QList<QStringList> gridOf(CatalogDetailViewModel* vm) {
    // Rows are taken in the view model's current order, so with a sort in effect the result
    // follows the sort. Columns come from the catalog and not from the table, so a column hidden
    // in the table still appears here.
    QList<QStringList> out;
    for (int i = 0; i < vm->orderedRowCount(); ++i) {
        QStringList cells;
        for (const QString& c : vm->catalog().columns)
            cells << vm->orderedRow(i).data.value(c);
        out << cells;
    }
    return out;
}

// Turns both sides of a comparison into one text, so a failure prints a readable grid. A cell that
// holds a line end spreads over two lines, which does no harm because the expected grid goes
// through the same function.
QString show(const QList<QStringList>& grid) {
    QStringList lines;
    for (const QStringList& row : grid)
        lines << row.join(" | ");
    return lines.join("\n");
}

// A picture with a colour and a word, as a file to upload.
QByteArray picture(const QColor& colour, const QString& word) {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(90);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, word);
    // The painter is ended before the image is encoded, since it must have finished drawing on the
    // image by then. QBuffer then writes straight into `bytes`, so there is nothing left to flush
    // when the array is returned.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs `open`, which shows a menu and waits for it, and gives the menu's
// entries ("Columnas/Tipo de «Precio»…" for one of a submenu); the entry
// `choose` is triggered once the menu is closed.
QStringList menuEntries(const std::function<void()>& open, const QString& choose = {}) {
    // A menu that waits runs its own event loop inside open(), so code after open() cannot reach
    // it while it is shown. The timer set up here fires within that inner loop, reads the menu,
    // closes it and so lets open() return. If no menu appears, the list comes back empty.
    QStringList entries;
    QTimer timer;
    // With an interval of zero the timer fires on each pass of the event loop. It finds no popup
    // at first and simply tries again, so the menu needs no known delay before it shows.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // Stopped before anything else is done, because triggering an entry may run further
        // events, and a second firing would walk and close whatever popup was active then.
        timer.stop();
        QAction* chosen = nullptr;
        // A std::function because it calls itself for submenus. The prefix grows by one name and a
        // slash at each level: inside "Columnas" it is "Columnas/", so the entry "Tipo de
        // «Precio»…" is listed as "Columnas/Tipo de «Precio»…". The submenu's own title is not
        // listed as an entry, and separators are skipped.
        std::function<void(QMenu*, const QString&)> collect = [&](QMenu* m, const QString& prefix) {
            for (QAction* a : m->actions()) {
                if (a->isSeparator()) continue;
                const QString name = prefix + a->text();
                if (a->menu()) {
                    collect(a->menu(), name + "/");
                    continue;
                }
                entries << name;
                // Compared with the full path, so an entry in a submenu must be asked for with its
                // prefix. An entry that is not found leaves `chosen` null: nothing is triggered,
                // and the test notices through the returned list or a dialog that does not open.
                if (name == choose) chosen = a;
            }
        };
        collect(menu, {});
        menu->close();
        // The action is used after close(), so the menu that owns it has to live until open()
        // returns. Triggering it here, still inside the menu's loop, means that a dialog it opens
        // may appear only later; callers wait for it with openDialog().
        if (chosen) chosen->trigger();
    });
    timer.start();
    open();
    return entries;
}

// Shift+F10 on a widget (the keyboard's way to its menu).
void menuKey(QWidget* w) {
    QTest::keyClick(w, Qt::Key_F10, Qt::ShiftModifier);
}

// Looks in the sheet opened last, the topmost one, and polls because sheets are opened by tasks
// that finish later. `found` is set afresh on each try, so it cannot keep a widget of a sheet
// closed in between. When the wait runs out it is null, which is why callers assert on it before
// use.
template <typename T> T* openDialog(QWidget* page) {
    T* found = nullptr;
    waitUntil([&] {
        const auto sheets = AppSheet::openSheets(page);
        found = sheets.isEmpty() ? nullptr : sheets.last()->findChild<T*>();
        return found != nullptr;
    });
    return found;
}

// Matches the whole label as shown, accents included, and gives the first match or null. A button
// is looked up by its text so that the test presses what a user would read.
AppButton* buttonIn(QWidget* sheet, const QString& label) {
    for (AppButton* b : sheet->findChildren<AppButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

// Gives each test its own server process, a fresh application state pointed at it and one
// registered user. Tests build a catalog with createOnServer(), show it with open(), act through
// the widgets and then read the result back with fetch(), so a check covers the way to the server
// and not just the view model.
class CatalogTableTest : public ::testing::Test, public StateFixture {
protected:
    // The order matters: the server must be running before setUpState() is given its address, and
    // the state must exist before the user can be registered through ApiBackend. A failed ASSERT
    // here ends SetUp, and GoogleTest then skips the test's body but still runs TearDown().
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        // Set before S3Service is reset, so that the service used by upload() starts over with
        // this setting in place and not with what an earlier test left behind.
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        S3Service::resetForTests();
        // The fake is registered before AppAppearance is reset and installed, so the appearance
        // starts from the fake and not from the desktop the tests happen to run on.
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        const std::optional<User> user = testing_support::runTask(
            ApiBackend::instance().registerUser("tabla@example.com", "Tabla", "secreto-tabla", "tabla"));
        ASSERT_TRUE(user);
        userId = user->id;
    }
    void TearDown() override {
        // Widgets left with deleteLater() are destroyed now, while the state they may refer to
        // still exists. The server goes last, after the state that was set up with its address.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }
    // Columns in `optional` take blanks; `types` gives some columns a type.
    Catalog createOnServer(const QString& name, const QStringList& columns, const QList<CatalogRow>& rows,
                           const QStringList& optional = {},
                           const QHash<QString, columns::ColumnType>& types = {}) {
        // The catalog is made in two requests: the first takes just the columns and the name, the
        // second writes the rows and column settings into it. Its id therefore exists before any
        // row does, which the tests with uploaded pictures depend on.
        Catalog c = testing_support::runTask(ApiBackend::instance().createCatalog(columns, "", name));
        for (const QString& column : columns) {
            columns::ColumnSetting setting;
            setting.type = types.value(column, columns::ColumnType::text);
            setting.required = !optional.contains(column);
            // Just the settings that differ from the default, a required text column, are
            // recorded. With "Notas" in `optional` its setting has required = false and is stored,
            // while "Nombre" and "Precio" leave no entry. That is what lets a test later check
            // isDefault() on a column nobody has changed.
            if (!setting.isDefault()) c.columnSettings.set(column, setting);
        }
        // With no rows and no special settings there is nothing to add, and the second request is
        // skipped.
        if (!rows.isEmpty() || !c.columnSettings.isEmpty()) {
            c.rows = rows;
            testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(c));
        }
        // Read back so that tests start from the catalog as the server holds it, not as it was
        // sent. If the read gives nothing, the local object is returned in its place.
        const std::optional<Catalog> fresh =
            testing_support::runTask(ApiBackend::instance().getCatalogById(c.id));
        return fresh.value_or(c);
    }
    // Asks the server anew on each call, so it can be used inside waitUntil(). A catalog that
    // cannot be had comes back empty, with no rows, so code that indexes rows with [] has to check
    // the size first; rows.value(i) gives a default row instead.
    Catalog fetch(const QString& id) {
        const std::optional<Catalog> c = testing_support::runTask(ApiBackend::instance().getCatalogById(id));
        return c.value_or(Catalog{});
    }
    // The service uploads from a path, so the bytes are first written to the scratch folder under
    // the given name; two uploads of one name in a test overwrite the same local file. The result
    // is the address to put in a row's files, and callers treat an empty one as a failure.
    QString upload(const QString& catalogId, const QString& name, const QByteArray& bytes) {
        const QString path = scratch.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Closed before the upload, so that the whole content is on disk when the service reads
        // the path.
        f.close();
        return testing_support::runTask(
            S3Service::instance().uploadFile(catalogId, name, path, FileType::image, userId));
    }
    // The page in a shown, active window (keys go where the focus is).
    CatalogDetailView* open(AppPageStack& stack, const Catalog& catalog, QSize size = {1024, 700}) {
        // Sized before it is shown, so the page is laid out at the wanted size from the start.
        // What the tests say about visible cells and cards per line depends on this size.
        stack.resize(size);
        stack.show();
        QApplication::setActiveWindow(&stack);
        // The page is made without a parent and handed to the stack. Tests that open a catalog a
        // second time pop the page and send the DeferredDelete events first, so that the old page
        // is gone before the new one reads the preferences.
        auto* page = new CatalogDetailView(catalog, nullptr);
        stack.push(page);
        return page;
    }
    // Asks the window for its focus widget and not the application, because Qt keeps the former
    // even while the window is not active. It is called again after nearly each key: editors
    // appear and vanish, and focus moves between the table's two grids, so a stored pointer would
    // soon be the wrong widget.
    static QWidget* focused(QWidget* window) { return window->window()->focusWidget(); }

    std::unique_ptr<srvtest::ServerProcess> server;
    // Holds the files written by upload(); the folder is removed when the fixture is destroyed,
    // after each test.
    QTemporaryDir scratch;
    QString userId;
};

} // namespace

// The rule behind the quote cases: a quote opens a quoted cell just when it is the cell's first
// character and its closing quote is followed by a tab, a line end or the end of the text.
// Otherwise the characters stay as they are: in "ab"c the closing quote is followed by c, so the
// cell keeps both quotes. Within a quoted cell two quotes stand for one, and tabs and line ends
// are content.
TEST(TabSeparatedText, ReadsWhatSpreadsheetsPutOnTheClipboard) {
    struct Case {
        const char* name;
        QString text;
        QList<QStringList> rows;
    } cases[] = {
        {"empty", "", {}},
        {"one cell", "x", {{"x"}}},
        {"a final line end starts no row", "a\tb\n", {{"a", "b"}}},
        {"CRLF and CR", "a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
        {"ragged rows kept as they are", "1\t2\t3\n4\n\t6\n", {{"1", "2", "3"}, {"4"}, {"", "6"}}},
        {"empty line in the middle", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"trailing tab: an empty last cell", "a\t", {{"a", ""}}},
        {"quoted tab and line end", "\"uno\tdos\"\t\"l1\nl2\"\n", {{"uno\tdos", "l1\nl2"}}},
        {"doubled quotes", "\"di \"\"hola\"\"\"\tz", {{"di \"hola\"", "z"}}},
        {"a quote inside a cell is literal", "5\" pulgadas\tx", {{"5\" pulgadas", "x"}}},
        {"an unclosed quote stays literal", "\"abc\tx", {{"\"abc", "x"}}},
        {"a quote closed too early stays literal", "\"ab\"c\td", {{"\"ab\"c", "d"}}},
        {"accents and ñ",
         QString::fromUtf8("Año\tSí\n"),
         {{QString::fromUtf8("Año"), QString::fromUtf8("Sí")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TabSeparatedText::read(c.text), c.rows);
    }
}

// A cell is quoted if it holds a tab or a line end or begins with a quote, and then its inner
// quotes are doubled: "hola" dijo becomes """hola"" dijo". A quote further in, as in 5" pulgadas,
// needs nothing, since the reader takes it literally there. Each row ends with a line end, the
// last one too.
TEST(TabSeparatedText, WritesCellsSoThatTheyReadBackTheSame) {
    struct Case {
        const char* name;
        QList<QStringList> rows;
        QString text;
    } cases[] = {
        {"plain", {{"a", "b"}, {"c", "d"}}, "a\tb\nc\td\n"},
        {"tab quoted", {{"uno\tdos"}}, "\"uno\tdos\"\n"},
        {"line end quoted", {{"l1\nl2", "x"}}, "\"l1\nl2\"\tx\n"},
        {"leading quote quoted, quotes doubled", {{"\"hola\" dijo"}}, "\"\"\"hola\"\" dijo\"\n"},
        {"inner quote left alone", {{"5\" pulgadas"}}, "5\" pulgadas\n"},
        {"empty cells", {{"", ""}}, "\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TabSeparatedText::write(c.rows), c.text);
        // The round trip is the property that copy and paste depend on. Two empty cells are the
        // narrow case: they are written as a tab and a line end, and must come back as one row of
        // two cells, not as an empty row.
        EXPECT_EQ(TabSeparatedText::read(TabSeparatedText::write(c.rows)), c.rows);
    }
}

// One long session on the same table, so each part starts from what the one before left: the
// current cell, the focus and the undo steps. Moving or removing a part changes what the undo
// checks near the end find.
TEST_F(CatalogTableTest, CellsAreEditedFromTheKeyboardSavedAndUndone) {
    QList<CatalogRow> rows;
    // Names are padded to two digits (n01 to n15) and prices are ten times the number, so a value
    // tells its row. Two rows stand out: row 12 costs "9,50", to test a decimal comma in the sort,
    // and row 1 has blank notes, to test how an empty cell is read aloud.
    for (int i = 1; i <= 15; ++i)
        rows << rowOf(QString::number(i),
                      {{"Nombre", QStringLiteral("n%1").arg(i, 2, 10, QChar('0'))},
                       {"Precio", i == 12 ? QStringLiteral("9,50") : QString::number(i * 10)},
                       {"Notas", i == 1 ? QString() : QStringLiteral("nota %1").arg(i)}});
    const Catalog catalog = createOnServer("Precios", {"Nombre", "Precio", "Notas"}, rows, {"Notas"});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    // The table view is made when its mode is first shown: before that tableView() gives null, so
    // the mode has to be set before the table is asked for.
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    ASSERT_TRUE(table);
    CatalogTableModel* model = table->model();
    checkModelForItsLife(model);
    ASSERT_EQ(model->rowCount(), 15);
    // One more than the catalog's three columns: the model adds a last column, here number 3, for
    // the row's files.
    ASSERT_EQ(model->columnCount(), 4);

    // What a screen reader hears: cells, the headers, the row numbers.
    EXPECT_EQ(model->index(11, 1).data(Qt::AccessibleTextRole).toString(), "Precio, fila 12: 9,50");
    EXPECT_EQ(model->index(0, 2).data(Qt::AccessibleTextRole).toString(),
              QString::fromUtf8("Notas, fila 1: vacía"));
    EXPECT_EQ(model->index(0, 3).data(Qt::AccessibleTextRole).toString(), "Archivos, fila 1: sin archivos");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
              "Precio, columna 2, sin ordenar");
    // Model sections count from 0 and spoken rows from 1, so section 11 is "Fila 12".
    EXPECT_EQ(model->headerData(11, Qt::Vertical, Qt::AccessibleTextRole).toString(), "Fila 12");
    // …and through the accessibility interface the grid gives the cell.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(table->scrollingPart());
    ASSERT_TRUE(grid && grid->tableInterface());
    bool heard = false;
    for (int c = 0; c < grid->tableInterface()->columnCount() && !heard; ++c)
        if (QAccessibleInterface* cell = grid->tableInterface()->cellAt(11, c))
            heard = cell->text(QAccessible::Name) == "Precio, fila 12: 9,50";
    EXPECT_TRUE(heard);

    // The first column is frozen at the left; the others scroll.
    EXPECT_FALSE(table->frozenPart()->isColumnHidden(0));
    // Both grids show the same model, so column 0 has to be hidden in the scrolling one or it
    // would appear twice. visibleColumns() speaks for the table as a whole and still lists it.
    EXPECT_TRUE(table->scrollingPart()->isColumnHidden(0));
    EXPECT_EQ(table->visibleColumns(), QList<int>({0, 1, 2, 3}));

    // F2 edits the current cell; Enter saves it and goes down.
    table->frozenPart()->setFocus();
    // Focus is set first and then the cell, so that the key goes to the grid that holds the
    // current cell. Column 0 belongs to the frozen part.
    table->setCurrentCell(0, 0);
    QTest::keyClick(focused(page), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "n01");
    // F2 opens the editor with the old value in it; the text is selected so that typing replaces
    // "n01" and does not add to it.
    editor->selectAll();
    QTest::keyClicks(editor, "Primera");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(vm->orderedRow(0).data.value(u"Nombre"), "Primera");
    EXPECT_EQ(table->currentIndex(), model->index(1, 0));
    EXPECT_EQ(vm->undoText(), "editar celda");

    // Tab goes on into the scrolling grid; typing starts an edit there;
    // Escape gives the cell back untouched.
    QTest::keyClick(focused(page), Qt::Key_Tab);
    EXPECT_EQ(table->currentIndex(), model->index(1, 1));
    EXPECT_EQ(focused(page), table->scrollingPart());
    QTest::keyClick(focused(page), Qt::Key_7);
    editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    // Unlike F2, typing starts from the key alone: the editor holds "7", not "207". Escape then
    // has to leave the stored "20" (row 2, ten times its number) as it was.
    EXPECT_EQ(editor->text(), "7");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(vm->orderedRow(1).data.value(u"Precio"), "20");
    EXPECT_EQ(focused(page), table->scrollingPart());

    // Enter edits; Tab saves and moves right; Shift+Tab moves back, and from
    // the first scrolling column into the frozen one.
    QTest::keyClick(focused(page), Qt::Key_Return);
    editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "25");
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(vm->orderedRow(1).data.value(u"Precio"), "25");
    EXPECT_EQ(table->currentIndex(), model->index(1, 2));
    // Two steps back from (1, 2): the first goes to (1, 1), still in the scrolling grid, the
    // second to (1, 0), where the focus has to change to the frozen grid.
    QTest::keyClick(focused(page), Qt::Key_Backtab);
    QTest::keyClick(focused(page), Qt::Key_Backtab);
    EXPECT_EQ(table->currentIndex(), model->index(1, 0));
    EXPECT_EQ(focused(page), table->frozenPart());
    // Shift+Tab at a row's first cell goes to the end of the row before.
    QTest::keyClick(focused(page), Qt::Key_Backtab);
    // Column 3 is the files column, so a row's last stop is that one and not the last column with
    // text.
    EXPECT_EQ(table->currentIndex(), model->index(0, 3));
    // Ctrl+Tab leaves the table (Tab alone stays in its cells).
    QTest::keyClick(focused(page), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(focused(page));
    EXPECT_FALSE(table->isAncestorOf(focused(page)));
    EXPECT_EQ(table->currentIndex(), model->index(0, 3));

    // Shift and the arrows stretch a range across both grids.
    table->setCurrentCell(2, 0);
    QTest::keyClick(focused(page), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(focused(page), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(table->selectionText(), "n03\t30\nn04\t40\n");
    // Delete empties a range in one step, which one undo brings back; the
    // required column keeps its values, as in the row editor, and says so.
    table->setCurrentCell(2, 1);
    QTest::keyClick(focused(page), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(focused(page), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(focused(page), Qt::Key_Delete);
    EXPECT_EQ(vm->orderedRow(2).data.value(u"Notas"), "");
    EXPECT_EQ(vm->orderedRow(3).data.value(u"Notas"), "");
    EXPECT_EQ(vm->orderedRow(3).data.value(u"Precio"), "40");
    EXPECT_EQ(table->lastRefusal(), "No se cambiaron 2 celdas: Precio es requerido");
    EXPECT_EQ(vm->undoText(), "vaciar celdas");
    vm->undo();
    EXPECT_EQ(vm->orderedRow(2).data.value(u"Notas"), "nota 3");
    EXPECT_EQ(vm->orderedRow(3).data.value(u"Notas"), "nota 4");

    // Sorted by a column, a cell edited there takes its row elsewhere; the
    // current cell goes with the row.
    QTest::mouseClick(
        table->scrollingPart()->horizontalHeader()->viewport(), Qt::LeftButton, {},
        QPoint(table->scrollingPart()->horizontalHeader()->sectionViewportPosition(1) + 20, 10));
    ASSERT_EQ(vm->sortColumn().value_or(""), "Precio");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
              "Precio, columna 2, orden ascendente");
    // "9,50" is a number too: the cheapest row comes first.
    EXPECT_EQ(vm->orderedRow(0).data.value(u"Precio"), "9,50");
    EXPECT_EQ(vm->orderedRow(1).data.value(u"Precio"), "10");
    // A row's key stays with the row while its index changes. It belongs here to row 12, the one
    // priced "9,50", and is used below to show that the same row has moved from index 0 to index
    // 14.
    const quint64 key = model->rowKey(0);
    table->scrollingPart()->setFocus();
    table->setCurrentCell(0, 1);
    QTest::keyClick(focused(page), Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "1000");
    QTest::keyClick(editor, Qt::Key_Escape); // cancelled first: nothing moves
    EXPECT_EQ(model->rowKey(0), key);
    QTest::keyClick(focused(page), Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "1000");
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Tab);
    // 1000 is above the highest other price, 150, so the row goes to the last of the 15 places.
    // The order is worked out again when the edit is saved, not while it is being typed, as the
    // cancelled edit before shows.
    EXPECT_EQ(vm->orderedRow(14).data.value(u"Precio"), "1000");
    EXPECT_EQ(model->rowKey(14), key);
    EXPECT_EQ(table->currentIndex().row(), 14);

    // A further level of the sort from the cell's menu (the header takes no
    // focus): the name column after the price, as the header says.
    table->sortByColumn(0, true);
    ASSERT_EQ(vm->sortLevels().size(), 2);
    EXPECT_EQ(vm->sortLevels()[1].column, "Nombre");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::AccessibleTextRole).toString(),
              "Nombre, columna 1, orden ascendente, nivel 2 de 2");
    table->sortByColumn(0, true);
    EXPECT_TRUE(vm->sortLevels()[1].descending);
    table->sortByColumn(0, true);
    EXPECT_EQ(vm->sortLevels().size(), 1);

    // Undo goes back one edit at a time, through the page's own undo.
    auto priceOfRow = [&](const QString& id) {
        // Looks the row up by id, because with the sort in effect its index changes with its
        // price.
        for (int i = 0; i < vm->orderedRowCount(); ++i)
            if (vm->orderedRow(i).id == id) return vm->orderedRow(i).data.value(u"Precio");
        return QString("(no row)");
    };
    // Three steps are on the stack here: "Primera", "25" and "1000". The cancelled edits and the
    // sorting added none, and the emptying of cells had been undone and was dropped when "1000"
    // was entered. So the first undo brings back "9,50", which returns to the top, and the second
    // turns "25" into "20" again.
    vm->undo();
    EXPECT_EQ(vm->orderedRow(0).data.value(u"Precio"), "9,50");
    vm->undo();
    EXPECT_EQ(priceOfRow("2"), "20");
    vm->redo();
    EXPECT_EQ(priceOfRow("2"), "25");

    // What was kept reaches the server: the first edit and the "25".
    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());
    // The size is checked before the rows are indexed, as fetch() gives a catalog without rows
    // when the read fails. Stored rows keep their own order whatever the sort on screen: rows[0]
    // is "Primera" although the cheapest row is shown first.
    ASSERT_TRUE(waitUntil([&] {
        const Catalog stored = fetch(catalog.id);
        return stored.rows.size() == 15 && stored.rows[0].data.value(u"Nombre") == "Primera" &&
               stored.rows[1].data.value(u"Precio") == "25";
    }));
    EXPECT_EQ(fetch(catalog.id).rows[0].data.value(u"Precio"), "10");
    // The "1000" was undone, so what is stored in the end for row 12 must be its first price.
    EXPECT_EQ(fetch(catalog.id).rows[11].data.value(u"Precio"), "9,50");
}

// Each cell's text names its column and row (b2 is column B, row 2), so a value that lands in the
// wrong place shows at once. C is optional so that the cut further on can empty it; A and B are
// required.
TEST_F(CatalogTableTest, RangesArePastedAsOneStepAndCopiedAsSpreadsheetsDo) {
    QList<CatalogRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows << rowOf(QString::number(i), {{"A", QStringLiteral("a%1").arg(i)},
                                           {"B", QStringLiteral("b%1").arg(i)},
                                           {"C", QStringLiteral("c%1").arg(i)}});
    const Catalog catalog = createOnServer("Rejilla", {"A", "B", "C"}, rows, {"C"});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    checkModelForItsLife(table->model());
    // Kept before the first paste, as the state each case must return to after its undo.
    const QList<QStringList> original = gridOf(vm);

    struct Case {
        const char* name;
        // Counted from 0 in the model. A case's `expected` is the whole grid after the paste and
        // not just the cells pasted into, so a change anywhere else fails too.
        int row, column;    // where the paste starts
        int selectRows = 1; // a selection of this many rows from there (for a fill)
        QString text;
        QList<QStringList> expected;
    } cases[] = {
        {"one cell", 0, 1, 1, "x", {{"a1", "x", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}},
        {"a range of two by two",
         1,
         0,
         1,
         "p\tq\nr\ts\n",
         {{"a1", "b1", "c1"}, {"p", "q", "c2"}, {"r", "s", "c3"}}},
        {"quoted tab and line end",
         0,
         0,
         1,
         "\"uno\tdos\"\t\"l1\nl2\"\n",
         {{"uno\tdos", "l1\nl2", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}},
        {"doubled quotes",
         0,
         2,
         1,
         "\"di \"\"hola\"\"\"",
         {{"a1", "b1", "di \"hola\""}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}},
        {"ragged rows paste only their cells",
         0,
         0,
         1,
         "1\t2\t3\n4\n5\t6\n",
         {{"1", "2", "3"}, {"4", "b2", "c2"}, {"5", "6", "c3"}}},
        {"CRLF line ends", 0, 0, 1, "x\r\ny\r\n", {{"x", "b1", "c1"}, {"y", "b2", "c2"}, {"a3", "b3", "c3"}}},
        {"past the last row: rows are added",
         2,
         1,
         1,
         "x\ny\nz",
         {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "x", "c3"}, {"", "y", ""}, {"", "z", ""}}},
        {"past the last column: left out",
         0,
         2,
         1,
         "x\ty\tz",
         {{"a1", "b1", "x"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}},
        {"one value fills the selection",
         0,
         1,
         3,
         "v",
         {{"a1", "v", "c1"}, {"a2", "v", "c2"}, {"a3", "v", "c3"}}},
        {"a cell that holds its value already changes nothing else",
         0,
         0,
         1,
         "a1\tB",
         {{"a1", "B", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}},
    };
    // A paste starts at the current cell and takes the text's shape. In the ragged case the second
    // line has just "4", so b2 and c2 stay. Starting at column C, "x\ty\tz" has room for x alone:
    // the next column is for files and takes no text. Starting in the last row, three lines fill
    // that row and add two, whose other cells are blank.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table->setCurrentCell(c.row, c.column);
        // A single value is repeated over a selection larger than one cell. The selection starts
        // at the current cell and goes down, here over three rows of column B, and the one "v"
        // fills them.
        if (c.selectRows > 1)
            table->selectionModel()->select(
                QItemSelection(table->model()->index(c.row, c.column),
                               table->model()->index(c.row + c.selectRows - 1, c.column)),
                QItemSelectionModel::ClearAndSelect);
        // The step count is compared before and after, because a paste that changed many cells or
        // added rows could otherwise leave several steps, and one Ctrl+Z would then undo just a
        // part of it.
        const int steps = vm->undoStack()->index();
        table->pasteText(c.text);
        EXPECT_EQ(show(gridOf(vm)), show(c.expected));
        // One paste, one step; undoing it gives every cell and row back.
        EXPECT_EQ(vm->undoStack()->index(), steps + 1);
        EXPECT_EQ(vm->undoText(), "pegar");
        // The undo also makes the cases independent: each one starts from the original grid, and
        // its paste drops the step undone before it.
        vm->undo();
        EXPECT_EQ(show(gridOf(vm)), show(original));
    }

    // Copy: the selected range as spreadsheets read it, through the clipboard.
    vm->changeCells({{table->model()->rowKey(0), "B", "con\ttab"}}, {}, "editar celda");
    table->setCurrentCell(0, 0);
    table->selectionModel()->select(QItemSelection(table->model()->index(0, 0), table->model()->index(1, 1)),
                                    QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(table->selectionText(), "a1\t\"con\ttab\"\na2\tb2\n");
    table->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "a1\t\"con\ttab\"\na2\tb2\n");
    // …and pasted back elsewhere from the clipboard, with the keys.
    table->setCurrentCell(1, 1);
    table->scrollingPart()->setFocus();
    QTest::keyClick(focused(page), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(show(gridOf(vm)),
              show({{"a1", "con\ttab", "c1"}, {"a2", "a1", "con\ttab"}, {"a3", "a2", "b2"}}));
    EXPECT_EQ(vm->undoText(), "pegar");
    // Ctrl+X takes the range out (one step) and keeps it on the clipboard.
    table->setCurrentCell(2, 2);
    QTest::keyClick(focused(page), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "b2\n");
    EXPECT_EQ(vm->orderedRow(2).data.value(u"C"), "");
    EXPECT_EQ(vm->undoText(), "vaciar celdas");

    // Hidden columns are left out of copies and pastes; the choice is kept for the catalog.
    table->setColumnHidden(1, true);
    EXPECT_EQ(table->visibleColumns(), QList<int>({0, 2, 3}));
    // The selected range runs from column 0 to column 2 and so includes the hidden one, but the
    // text joins a1 and c1 directly. Otherwise a user would copy values they cannot see.
    table->setCurrentCell(0, 0);
    table->selectionModel()->select(QItemSelection(table->model()->index(0, 0), table->model()->index(0, 2)),
                                    QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(table->selectionText(), "a1\tc1\n");
    // Waited for, since the preference is written a little after the column is hidden. The key
    // ends with the catalog's id, so each catalog has its own choice of columns.
    ASSERT_TRUE(waitUntil([&] { return prefs->values.contains("catalog_table_columns/" + catalog.id); }));

    // Everything kept reached the server.
    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());
    // Waits for the cut, the last change of a value, to arrive. The number of rows is asserted
    // before indexing because fetch() gives no rows when the read fails.
    ASSERT_TRUE(waitUntil([&] { return fetch(catalog.id).rows.value(2).data.value(u"C").isEmpty(); }));
    const Catalog stored = fetch(catalog.id);
    ASSERT_EQ(stored.rows.size(), 3);
    EXPECT_EQ(stored.rows[1].data.value(u"C"), "con\ttab");

    // A page made anew shows the columns as they were left.
    stack.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CatalogDetailView* again = open(stack, fetch(catalog.id));
    // The mode was remembered along with the columns, so the table is there without asking for it.
    // That also makes tableView() usable in the next check.
    ASSERT_EQ(again->viewMode(), "table");
    EXPECT_TRUE(again->tableView()->isColumnHidden(1));
}

// A column's type and whether it is required are changed from the screen:
// values that would not convert are listed and the user asked first; the
// change is one step to undo and reaches the server. A required column added
// to rows that have no value for it is made optional this way.
TEST_F(CatalogTableTest, AColumnsTypeAndRequiredChangeAfterListingWhatWouldNotConvert) {
    using columns::ColumnType;
    // One date that can be read, one word that cannot and one blank: the three cases a conversion
    // has to deal with. No type or optional column is given, so both start as required text and
    // the last row is blank in a column that is required.
    const Catalog catalog =
        createOnServer("Compras", {"Artículo", "Fecha compra"},
                       {rowOf("1", {{"Artículo", "Lápiz"}, {"Fecha compra", "05/01/2026"}}),
                        rowOf("2", {{"Artículo", "Goma"}, {"Fecha compra", "ayer"}}),
                        rowOf("3", {{"Artículo", "Regla"}, {"Fecha compra", ""}})});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();

    // The form reads its controls; options only for a list, without blanks or repeats.
    ColumnSettingsForm form("Fecha compra", vm->catalog().columnSettings.of("Fecha compra"));
    EXPECT_EQ(form.typeBox()->accessibleName(), "Tipo de Fecha compra");
    EXPECT_EQ(testing_support::accessibleLabelsOf(form.typeBox()), QStringList{"Tipo"});
    EXPECT_TRUE(form.requiredBox()->value());
    // The type is kept in each entry's data as an int, so it is found by value and not by its
    // place or its Spanish label.
    form.typeBox()->setCurrentIndex(form.typeBox()->findData(int(ColumnType::list)));
    form.optionsField()->setText("Nuevo, Usado, , Nuevo");
    // The text is cut at the commas and trimmed: the blank between two commas and the second
    // "Nuevo" are dropped, while the order typed is kept.
    EXPECT_EQ(form.setting().options, QStringList({"Nuevo", "Usado"}));
    form.typeBox()->setCurrentIndex(form.typeBox()->findData(int(ColumnType::date)));
    // The box starts checked, because a column is required by default, so one click makes it
    // optional.
    QTest::mouseClick(form.requiredBox(), Qt::LeftButton);
    const columns::ColumnSetting date = form.setting();
    EXPECT_EQ(date.type, ColumnType::date);
    EXPECT_FALSE(date.required);
    // The text typed for the list type does not follow into a setting of another type. `date` is
    // used below both as the change to apply and as the value expected back from the server.
    EXPECT_TRUE(date.options.isEmpty());

    // "ayer" is no date: asked first; "Cancelar" changes nothing.
    auto apply = [&] {
        // runTask() returns when the change has been applied or given up, so the checks can follow
        // directly. The QPointers become null if the page or the view model is deleted while the
        // task is waiting.
        testing_support::runTask(applyColumnSettings(
            QPointer<QWidget>(page), QPointer<CatalogDetailViewModel>(vm), "Fecha compra", date));
    };
    // Given before apply(), which does not return until the question has been answered. It holds
    // for the next question alone, so the second run sets its own answer.
    AppDialog::answerNextConfirmForTests(false);
    apply();
    EXPECT_EQ(vm->catalog().columnSettings.typeOf("Fecha compra"), ColumnType::text);
    // Refusing must leave no step behind either, or the user would have an undo that does nothing.
    EXPECT_FALSE(vm->canUndo());
    AppDialog::answerNextConfirmForTests(true);
    apply();
    EXPECT_EQ(vm->catalog().columnSettings.typeOf("Fecha compra"), ColumnType::date);
    EXPECT_FALSE(vm->catalog().columnSettings.of("Fecha compra").required);
    QStringList values;
    for (const CatalogRow& r : vm->originalRows())
        values << r.data.value(u"Fecha compra");
    // "05/01/2026" is read with the day first and becomes 2026-01-05. "ayer" stays as text in what
    // is now a date column, so accepting the change loses no data, and the blank stays blank.
    EXPECT_EQ(values, QStringList({"2026-01-05", "ayer", ""})) << "converted where it reads, kept where not";
    testing_support::runTask(vm->waitForSaves());
    EXPECT_EQ(fetch(catalog.id).columnSettings.of("Fecha compra"), date);

    // The dialog opens on the column's settings now; closing it changes nothing.
    startDetached(
        editColumnSettings(QPointer<QWidget>(page), QPointer<CatalogDetailViewModel>(vm), "Fecha compra"),
        "ajustes de columna");
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* shown = AppSheet::openSheets(page).last()->findChild<ColumnSettingsForm*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->setting(), date);
    // Pictures are saved just when ORQUEL_SCREENSHOT_DIR names a folder; in a normal run nothing
    // is written.
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty())
        stack.grab().save(folder + "/column-settings.png");
    AppDialog::closeSheetOf(shown);
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    EXPECT_EQ(vm->undoText(), "cambiar el tipo de «Fecha compra»") << "still the one step";

    // One step to undo, on the server too.
    ASSERT_TRUE(vm->canUndo());
    // The single step covers both the setting and the converted values. It puts the old text back,
    // "05/01/2026" as it was typed, and does not convert the date back, which could not be sure to
    // give the same spelling.
    vm->undo();
    EXPECT_EQ(vm->catalog().columnSettings.typeOf("Fecha compra"), ColumnType::text);
    testing_support::runTask(vm->waitForSaves());
    EXPECT_TRUE(fetch(catalog.id).columnSettings.of("Fecha compra").isDefault());
    EXPECT_EQ(fetch(catalog.id).rows.value(0).data.value(u"Fecha compra"), "05/01/2026");
}

// Follows values through their two forms: the one stored, such as 1234.5, 2026-12-31 or true, and
// the one shown, typed, copied and read aloud. The second row starts with blanks in its typed
// columns and later takes the paste.
TEST_F(CatalogTableTest, TypedCellsAreShownTheSpanishWayAndStoredCanonical) {
    using columns::ColumnType;
    const QStringList names = {"Título", "Precio", "Fecha", "Leído", "Nota"};
    const Catalog catalog = createOnServer(
        "Tipos", names,
        {rowOf("1", {{"Título", "Dune"},
                     {"Precio", "1234.5"},
                     {"Fecha", "2026-12-31"},
                     {"Leído", "true"},
                     {"Nota", "3"}}),
         rowOf("2", {{"Título", "Ubik"}, {"Precio", ""}, {"Fecha", ""}, {"Leído", ""}, {"Nota", ""}})},
        {"Precio", "Fecha", "Leído", "Nota"},
        {{"Precio", ColumnType::number},
         {"Fecha", ColumnType::date},
         {"Leído", ColumnType::boolean},
         {"Nota", ColumnType::rating}});
    ASSERT_EQ(catalog.columnSettings.typeOf("Precio"), ColumnType::number);
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    CatalogTableModel* model = table->model();
    checkModelForItsLife(model);
    // Reads the raw value from the view model, past the table's display. The name is decoded as
    // UTF-8 because columns such as "Leído" are passed as plain character strings.
    auto stored = [&](int row, const char* column) {
        return vm->orderedRow(row).data.value(QString::fromUtf8(column));
    };

    // Shown and read aloud the Spanish way.
    struct {
        int column;
        const char* shown;
        const char* heard;
    } cells[] = {{1, "1.234,5", "Precio, fila 1: 1.234,5"},
                 {2, "31/12/2026", "Fecha, fila 1: 31/12/2026"},
                 {3, "Sí", "Leído, fila 1: Sí"},
                 {4, "★★★☆☆", "Nota, fila 1: 3 de 5"}};
    // Shown and spoken forms differ for the rating: three of five stars on screen, but "3 de 5"
    // for a screen reader, to which a row of star characters would say little.
    for (const auto& c : cells) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(model->index(0, c.column).data(Qt::DisplayRole).toString(), QString::fromUtf8(c.shown));
        EXPECT_EQ(model->index(0, c.column).data(Qt::AccessibleTextRole).toString(),
                  QString::fromUtf8(c.heard));
    }

    // The editor shows the Spanish form; what is typed is stored canonical.
    table->scrollingPart()->setFocus();
    table->setCurrentCell(0, 1);
    QTest::keyClick(focused(page), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->text(), "1.234,5");
    editor->selectAll();
    QTest::keyClicks(editor, "12,50");
    QTest::keyClick(editor, Qt::Key_Return);
    // The decimal comma becomes a point, and the final zero is kept: the text is rewritten, not
    // turned into a number and back, which would give 12.5.
    EXPECT_EQ(stored(0, "Precio"), "12.50");
    // A value the column cannot take leaves the cell and says why.
    table->setCurrentCell(0, 1);
    QTest::keyClick(focused(page), Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(focused(page));
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, "doce");
    QTest::keyClick(editor, Qt::Key_Return);
    // The refused text is thrown away and the value from the edit before stays. The message names
    // the column, the reason and an example in the form a user should type.
    EXPECT_EQ(stored(0, "Precio"), "12.50");
    EXPECT_EQ(table->lastRefusal(),
              QString::fromUtf8("No se cambió 1 celda: Precio debe ser un número, por ejemplo 1.234,5"));

    // Sí/No and ratings are chosen from their values.
    table->setCurrentCell(0, 3);
    QTest::keyClick(focused(page), Qt::Key_F2);
    auto* choice = qobject_cast<QComboBox*>(focused(page));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->accessibleName(), QString::fromUtf8("Leído"));
    // Read on Linux by what it shows; its column is said by its description.
    EXPECT_EQ(testing_support::spokenPurposeOf(choice), QString::fromUtf8("Leído"));
    EXPECT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->currentText(), QString::fromUtf8("Sí"));
    // From "Sí" one step down is "No", stored as false. Return ends the choice and saves it, just
    // as in a text editor.
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(choice, Qt::Key_Return);
    EXPECT_EQ(stored(0, "Leído"), "false");
    table->setCurrentCell(0, 4);
    QTest::keyClick(focused(page), Qt::Key_F2);
    choice = qobject_cast<QComboBox*>(focused(page));
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->currentText(), QString::fromUtf8("★★★☆☆"));
    // The last entry is the highest rating, stored as the plain number 5 although it is shown as
    // stars. Leaving with Tab saves it too.
    choice->setCurrentIndex(choice->count() - 1);
    QTest::keyClick(choice, Qt::Key_Tab);
    EXPECT_EQ(stored(0, "Nota"), "5");

    // Pasted values the Spanish way are stored canonical; copies give them back as shown.
    table->setCurrentCell(1, 1);
    // Four values from column 1 on, each read by its own column's type: 7,25 becomes 7.25,
    // 01/02/2027 is the first of February and becomes 2027-02-01, "No" becomes false and 5 stays
    // 5.
    table->pasteText("7,25\t01/02/2027\tNo\t5\n");
    EXPECT_EQ(stored(1, "Precio"), "7.25");
    EXPECT_EQ(stored(1, "Fecha"), "2027-02-01");
    EXPECT_EQ(stored(1, "Leído"), "false");
    EXPECT_EQ(stored(1, "Nota"), "5");
    table->selectionModel()->select(QItemSelection(model->index(1, 1), model->index(1, 3)),
                                    QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(table->selectionText(), "7,25\t01/02/2027\tNo\n");
    // A paste whose every value is refused changes nothing and adds no step.
    const int steps = vm->undoStack()->index();
    table->setCurrentCell(0, 1);
    table->pasteText("doce\t31/13/2026\n");
    EXPECT_EQ(vm->undoStack()->index(), steps);
    EXPECT_EQ(stored(0, "Fecha"), "2026-12-31");
    EXPECT_EQ(table->lastRefusal(),
              QString::fromUtf8("No se cambiaron 2 celdas: Precio debe ser un número, por ejemplo 1.234,5"));

    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());
    ASSERT_TRUE(
        waitUntil([&] { return fetch(catalog.id).rows.value(1).data.value(u"Fecha") == "2027-02-01"; }));
    const Catalog back = fetch(catalog.id);
    EXPECT_EQ(back.rows[0].data.value(u"Precio"), "12.50");
    EXPECT_EQ(back.rows[1].data.value(QString::fromUtf8("Leído")), "false");
}

// A row's whole life from the table: opened in its editor, deleted together with another, brought
// back, deleted again and brought back once more, with the server checked after the last two.
TEST_F(CatalogTableTest, RowsAreEditedWholeAndDeletedFromTheTable) {
    QList<CatalogRow> rows;
    for (int i = 1; i <= 5; ++i)
        rows << rowOf(QString::number(i), {{"Nombre", QStringLiteral("n%1").arg(i)}});
    const Catalog catalog = createOnServer("Filas", {"Nombre"}, rows);
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    checkModelForItsLife(table->model());

    // Ctrl+Enter opens the whole row in the row editor (its files too).
    table->frozenPart()->setFocus();
    table->setCurrentCell(1, 0);
    // Ctrl+Enter, as Enter alone edits just the current cell.
    QTest::keyClick(focused(page), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* editor = AppSheet::openSheets(page).last()->findChild<AddEditRowDialog*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fieldFor("Nombre")->text(), "n2");
    // Closed without saving. The grids compared below still show "n2", so opening the editor has
    // changed nothing.
    AppSheet::openSheets(page).last()->closeWith();
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));

    // The selected rows go after asking, as one step; one undo brings them back in their places.
    table->selectionModel()->select(QItemSelection(table->model()->index(1, 0), table->model()->index(2, 1)),
                                    QItemSelectionModel::ClearAndSelect);
    // The selection covers two rows by two columns, the name and the files, so four cells; the
    // keys are counted per row and must be two, or a row would be deleted twice.
    EXPECT_EQ(table->selectedRowKeys().size(), 2);
    AppDialog::answerNextConfirmForTests(true);
    table->confirmDeleteSelectedRows();
    // Waited for, since the rows go after the question has been answered, in a task that the call
    // above started.
    ASSERT_TRUE(waitUntil([&] { return vm->rowCount() == 3; }));
    EXPECT_EQ(vm->undoText(), "eliminar filas");
    EXPECT_EQ(show(gridOf(vm)), show({{"n1"}, {"n4"}, {"n5"}}));
    vm->undo();
    EXPECT_EQ(show(gridOf(vm)), show({{"n1"}, {"n2"}, {"n3"}, {"n4"}, {"n5"}}));
    // Deleting again and waiting for the save makes the server really lose the two rows. The undo
    // after it then has to create them there anew, not just show them again on screen.
    vm->redo();
    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());
    ASSERT_TRUE(waitUntil([&] { return fetch(catalog.id).rows.size() == 3; }));
    vm->undo();
    testing_support::runTask(vm->waitForSaves());
    ASSERT_TRUE(waitUntil([&] { return fetch(catalog.id).rows.size() == 5; }));
    QStringList names;
    for (const CatalogRow& r : fetch(catalog.id).rows)
        names << r.data.value(u"Nombre");
    // The order is checked on the server as well: n2 and n3 must be back between n1 and n4, not at
    // the end.
    EXPECT_EQ(names, QStringList({"n1", "n2", "n3", "n4", "n5"}));
}

// Sixty rows make one full page of 50 and a second one of 10, the least that shows both a full
// page and a partial one. The table has no pages, so its model has to hold the 60 rows.
TEST_F(CatalogTableTest, TheGalleryGoesPageByPageAndTheTableShowsEveryRow) {
    QList<CatalogRow> rows;
    for (int i = 1; i <= 60; ++i)
        rows << rowOf(QString::number(i), {{"Título", QStringLiteral("Libro %1").arg(i)}});
    const Catalog catalog = createOnServer("Muchos", {"Título"}, rows);
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();

    // The gallery follows the cards' pages, with their bar.
    page->setViewMode("gallery");
    ASSERT_EQ(page->galleryView()->cards().size(), 50);
    EXPECT_EQ(page->pageBarRange(), "1-50 de 60 filas");
    vm->nextPage();
    ASSERT_EQ(page->galleryView()->cards().size(), 10);
    // The card gives the row's number in the whole catalog, 51, and not its place on the page. The
    // cards are asked for again after each step, as turning the page changes which ones there are.
    EXPECT_EQ(page->galleryView()->cards()[0]->accessibleName(), "Fila 51: Libro 51, sin imagen");
    // A row changed in place changes its card.
    vm->changeCells({{vm->pageRowKey(0), QString::fromUtf8("Título"), "Cambiado"}}, {}, "editar celda");
    EXPECT_EQ(page->galleryView()->cards()[0]->title(), "Cambiado");

    // The table shows every row at once, without the bar.
    page->setViewMode("table");
    EXPECT_EQ(page->tableView()->model()->rowCount(), 60);
    EXPECT_TRUE(page->pageBarRange().isEmpty());
    page->setViewMode("cards");
    // The page turned to in the gallery is still the current one after a visit to the table: cards
    // and gallery share one position in the view model.
    EXPECT_EQ(page->pageBarRange(), "51-60 de 60 filas");
}

// Two catalogs with the same single column, so nothing but their ids can tell their remembered
// modes apart.
TEST_F(CatalogTableTest, TheWayOfShowingACatalogIsRememberedForIt) {
    const Catalog first = createOnServer("Uno", {"Título"}, {rowOf("1", {{"Título", "x"}})});
    const Catalog second = createOnServer("Dos", {"Título"}, {rowOf("1", {{"Título", "y"}})});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, first);
    EXPECT_EQ(page->viewMode(), "cards");
    AppSegmentedControl* modes = page->viewModeControl();
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->accessibleName(), "Vista de las filas");
    QStringList labels;
    for (int i = 0; i < 3; ++i)
        labels << modes->tab(i)->text();
    EXPECT_EQ(labels, QStringList({"Tarjetas", "Tabla", QString::fromUtf8("Galería")}));
    // Reached with Tab like any other control.
    EXPECT_NE(modes->tab(1)->focusPolicy() & Qt::TabFocus, 0);
    QTest::mouseClick(modes->tab(1), Qt::LeftButton);
    EXPECT_EQ(page->viewMode(), "table");
    EXPECT_TRUE(page->tableView() && page->tableView()->isVisible());
    EXPECT_FALSE(page->listView()->isVisible());
    // The key is made from the catalog's id, which is what keeps the second catalog on its cards
    // below.
    EXPECT_EQ(prefs->values.value(CatalogDetailView::viewModeKey(first.id)), "table");

    // Opened again: the table; another catalog keeps the cards.
    stack.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page = open(stack, first);
    EXPECT_EQ(page->viewMode(), "table");
    EXPECT_EQ(page->viewModeControl()->selectedIndex(), 1);
    EXPECT_TRUE(page->tableView()->isVisible());
    stack.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page = open(stack, second);
    EXPECT_EQ(page->viewMode(), "cards");
    // No table was ever shown on this page, so none has been made and tableView() is null.
    EXPECT_FALSE(page->tableView());

    // A preferences store that fails leaves the cards and says nothing to the user.
    prefs->fail = true;
    stack.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page = open(stack, first);
    EXPECT_EQ(page->viewMode(), "cards");
    page->setViewMode("gallery");
    EXPECT_EQ(page->viewMode(), "gallery");
}

TEST_F(CatalogTableTest, TheGalleryShowsFirstPicturesAndIsUsedFromTheKeyboard) {
    // Created without rows, because an upload needs the catalog's id and the rows need the
    // addresses that the uploads give. The rows are added afterwards in one update.
    const Catalog created = createOnServer("Portadas", {"Título", "Autor"}, {});
    ASSERT_FALSE(created.id.isEmpty());
    QList<CatalogRow> rows;
    const char* titles[] = {"Dune", "Rayuela", "Ficciones", "Sin portada", "Pedro Páramo", "Ubik"};
    const QColor colours[] = {QColor(0xC0, 0x5A, 0x2B), QColor(0x2B, 0x6C, 0xC0),
                              QColor(0x3C, 0x8D, 0x4A), QColor(),
                              QColor(0x8E, 0x44, 0xAD), QColor(0x1F, 0x7A, 0x8C)};
    for (int i = 0; i < 6; ++i) {
        RowFiles files;
        // The colour made without values is not valid and marks the fourth book as the one without
        // a cover.
        if (colours[i].isValid()) {
            const QString address = upload(created.id, QStringLiteral("portada%1.png").arg(i),
                                           picture(colours[i], QString::fromUtf8(titles[i]).left(4)));
            ASSERT_FALSE(address.isEmpty());
            // The second row has its picture in the list, not as the single one.
            if (i == 1)
                files.images = {address};
            else
                files.image = address;
            // Titles are kept per address, apart from the image and the list, so both kinds of row
            // get theirs in the same way.
            files.fileTitles.insert(address,
                                    QStringLiteral("Portada de %1").arg(QString::fromUtf8(titles[i])));
        }
        rows << rowOf(QString::number(i + 1), {{"Título", QString::fromUtf8(titles[i])}, {"Autor", "—"}},
                      files);
    }
    Catalog catalog = created;
    catalog.rows = rows;
    testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(catalog));
    catalog = fetch(created.id);
    // Set on the local copy after the fetch, so the page shows a description that the server does
    // not have.
    catalog.description = QString::fromUtf8("Novelas y cuentos, con su portada");
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog, {1280, 800});
    page->setViewMode("gallery");
    CatalogGalleryView* gallery = page->galleryView();
    ASSERT_TRUE(gallery);
    const QList<CatalogGalleryCard*> cards = gallery->cards();
    ASSERT_EQ(cards.size(), 6);
    EXPECT_EQ(cards[0]->accessibleName(), "Fila 1: Dune");
    EXPECT_EQ(cards[3]->accessibleName(), "Fila 4: Sin portada, sin imagen");
    EXPECT_EQ(cards[1]->picture(), catalog.rows[1].files.images.value(0));
    EXPECT_TRUE(cards[3]->picture().isEmpty());
    // Pictures arrive one by one through the real service, so the wait is given more time than
    // usual. The card without a cover is passed over, since it has nothing to load and would keep
    // the wait from ending.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (CatalogGalleryCard* card : cards)
                if (!card->picture().isEmpty() && card->image()->state() != PictureState::loaded)
                    return false;
            return true;
        },
        10000));
    ASSERT_GE(gallery->cardsPerLine(), 3);

    // The gallery is one stop of Tab; arrows move between the cards, Down by a line of them.
    cards[0]->setFocus();
    // Just the current card accepts Tab; the others accept a click. When an arrow moves the focus,
    // the two policies are exchanged, so Tab leaves the gallery in one step and comes back to the
    // card last used.
    EXPECT_EQ(cards[0]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(cards[1]->focusPolicy(), Qt::ClickFocus);
    QTest::keyClick(focused(page), Qt::Key_Right);
    EXPECT_EQ(focused(page), cards[1]);
    EXPECT_EQ(cards[1]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(cards[0]->focusPolicy(), Qt::ClickFocus);
    QTest::keyClick(focused(page), Qt::Key_End);
    EXPECT_EQ(focused(page), cards[5]);
    QTest::keyClick(focused(page), Qt::Key_Home);
    QTest::keyClick(focused(page), Qt::Key_Down);
    // Down from the first card goes one line ahead: card 3 with three cards to a line. The minimum
    // covers a wide window, where six or more fit on one line and the focus should end on the last
    // card, number 5.
    EXPECT_EQ(focused(page), cards[std::min(5, gallery->cardsPerLine())]);
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        cards[1]->setFocus();
        settle();
        stack.grab().save(folder + "/catalog-gallery.png");
    }

    // Enter opens the row's editor, as on the cards.
    cards[2]->setFocus();
    QTest::keyClick(focused(page), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(page).isEmpty(); }));
    auto* editor = AppSheet::openSheets(page).last()->findChild<AddEditRowDialog*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fieldFor(QString::fromUtf8("Título"))->text(), "Ficciones");
    AppSheet::openSheets(page).last()->closeWith();
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));

    // Space opens the card's picture in the viewer, with its title.
    cards[1]->setFocus();
    // The second card has its picture in the list of images, so the viewer must find it there as
    // well. The viewer is expected on top of the stack at once, without waiting.
    QTest::keyClick(focused(page), Qt::Key_Space);
    auto* viewer = qobject_cast<FileViewerView*>(stack.currentPage());
    ASSERT_TRUE(viewer);
    stack.pop();
}

TEST_F(CatalogTableTest, TheTableAtBothSizesWithFileChips) {
    // Created first and filled later, as in the gallery's test: the cover can be uploaded only
    // when the catalog has an id.
    const Catalog created = createOnServer("Biblioteca", {"Título", "Autor", "Año", "Precio", "Estado"}, {});
    const QString cover = upload(created.id, "portada.png", picture(QColor(0xC0, 0x5A, 0x2B), "Dune"));
    QList<CatalogRow> rows;
    const char* data[][5] = {
        {"Dune", "Frank Herbert", "1965", "9,50", "Leído"},
        {"Rayuela", "Julio Cortázar", "1963", "12,00", "Pendiente"},
        {"Ficciones", "Jorge Luis Borges", "1944", "8,75", "Leído"},
        {"Pedro Páramo", "Juan Rulfo", "1955", "7,20", "Prestado"},
        {"Cien años de soledad", "Gabriel García Márquez", "1967", "14,90", "Leído"},
        {"La invención de Morel", "Adolfo Bioy Casares", "1940", "6,30", "Pendiente"},
        {"El túnel", "Ernesto Sábato", "1948", "5,80", "Leído"},
        {"Los detectives salvajes", "Roberto Bolaño", "1998", "16,40", "Pendiente"},
    };
    // Eight books are repeated to make 40 rows, more than fit in the window, so the table has to
    // scroll. Just the first row gets files: an uploaded image and a document known by its
    // address, two kinds of chip in one cell.
    for (int i = 0; i < 40; ++i) {
        const auto& d = data[i % 8];
        RowFiles files;
        if (i == 0) {
            files.image = cover;
            files.fileTitles.insert(cover, "Portada");
            files.document = "https://example.com/resena.pdf";
            files.fileTitles.insert("https://example.com/resena.pdf", "Reseña");
        }
        rows << rowOf(QString::number(i + 1),
                      {{"Título", QString::fromUtf8(d[0])},
                       {"Autor", QString::fromUtf8(d[1])},
                       {"Año", d[2]},
                       {"Precio", d[3]},
                       {"Estado", QString::fromUtf8(d[4])}},
                      files);
    }
    Catalog catalog = created;
    catalog.rows = rows;
    testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(catalog));
    catalog = fetch(created.id);
    catalog.description = QString();
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog, {1024, 700});
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    CatalogTableModel* model = table->model();

    // The files cell: its chips, read aloud by title; Enter with two files offers both.
    EXPECT_EQ(model->index(0, 5).data(Qt::AccessibleTextRole).toString(),
              "Archivos, fila 1: Portada, Reseña");
    EXPECT_EQ(model->index(0, 5).data(CatalogTableModel::FileChipsRole).toList().size(), 2);
    EXPECT_FALSE(model->flags(model->index(0, 5)) & Qt::ItemIsEditable);

    // At 1024 × 700 the frozen column and the scrolling grid share the width
    // and the last row can be reached.
    settle();
    EXPECT_GT(table->scrollingPart()->width(), table->frozenPart()->width());
    EXPECT_LE(table->frozenPart()->width(), 1024 / 2);
    table->scrollingPart()->setFocus();
    table->setCurrentCell(0, 1);
    QTest::keyClick(focused(page), Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End goes to the last cell of the last row, the files of row 40. Its rectangle has to
    // meet the viewport, since a current cell that was not scrolled into view would leave the
    // keyboard user lost.
    EXPECT_EQ(table->currentIndex(), model->index(39, 5));
    const QRect last = table->scrollingPart()->visualRect(table->currentIndex());
    EXPECT_TRUE(table->scrollingPart()->viewport()->rect().intersects(last));
    // Both grids show the same rows side by side.
    EXPECT_EQ(table->frozenPart()->rowAt(10), table->scrollingPart()->rowAt(10));
    EXPECT_EQ(table->frozenPart()->verticalScrollBar()->value(),
              table->scrollingPart()->verticalScrollBar()->value());

    // A click on a chip opens the viewer with the file and its title.
    QTest::keyClick(focused(page), Qt::Key_Home, Qt::ControlModifier);
    table->scrollingPart()->scrollTo(model->index(0, 5));
    settle();
    const QRect cell = table->scrollingPart()->visualRect(model->index(0, 5));
    // Twenty pixels from the left edge at half the height, which falls on the first chip, the
    // cover.
    QTest::mouseClick(table->scrollingPart()->viewport(), Qt::LeftButton, {},
                      cell.topLeft() + QPoint(20, cell.height() / 2));
    auto* viewer = qobject_cast<FileViewerView*>(stack.currentPage());
    ASSERT_TRUE(viewer);
    stack.pop();

    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        stack.resize(1280, 800);
        table->scrollingPart()->horizontalScrollBar()->setValue(0);
        table->frozenPart()->setFocus();
        table->setCurrentCell(1, 0);
        table->selectionModel()->select(QItemSelection(model->index(1, 3), model->index(3, 4)),
                                        QItemSelectionModel::ClearAndSelect);
        // select() marks a range but does not move the current cell; NoUpdate then moves it
        // without clearing that range, so the picture shows both.
        table->selectionModel()->setCurrentIndex(model->index(1, 3), QItemSelectionModel::NoUpdate);
        settle();
        stack.grab().save(folder + "/catalog-table.png");
        stack.resize(1024, 700);
        settle();
        stack.grab().save(folder + "/catalog-table-1024.png");
    }
}

// A row far down the table (past the cards' first page) is in conflict: its
// number and every cell say so, the cells' menu resolves it through the same
// dialog as the cards, and "Historial" (and Ctrl+H) give its versions.
TEST_F(CatalogTableTest, ARowsConflictAndHistoryAreReachedFromTheTable) {
    // Sixty rows put row 55 on the second page of cards, while the table shows it directly at
    // index 54.
    QList<CatalogRow> rows;
    for (int i = 1; i <= 60; ++i)
        rows << rowOf(QString::number(i), {{"Nombre", QStringLiteral("n%1").arg(i)}, {"Nota", "-"}});
    const Catalog catalog = createOnServer("Lejos", {"Nombre", "Nota"}, rows);
    ASSERT_EQ(catalog.rows.size(), 60);
    // What the server answered earlier: row 55's name changed here and there.
    testing_support::runTask(storage().updateConflicts([id = catalog.id](json::Object all) {
        json::Object c;
        c.append("field", QStringLiteral("Data.Nombre"));
        c.append("base", QStringLiteral("n55"));
        c.append("yours", QStringLiteral("cincuenta y cinco"));
        c.append("theirs", QStringLiteral("n55"));
        json::Array list;
        list.emplace_back(c);
        json::Object byRow;
        byRow.append("55", json::Value(list));
        all.insert(id, json::Value(byRow));
        return all;
    }));
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    // The page reads the stored conflicts in a task of its own, so the labels are checked once the
    // view model knows of the one.
    ASSERT_TRUE(waitUntil([&] { return vm->conflictCount() == 1; }));
    CatalogTableModel* model = table->model();
    EXPECT_EQ(model->headerData(54, Qt::Vertical, Qt::AccessibleTextRole).toString(),
              "Fila 55, en conflicto");
    EXPECT_EQ(model->headerData(53, Qt::Vertical, Qt::AccessibleTextRole).toString(), "Fila 54");
    // The conflict is in "Nombre", yet the cell of "Nota" announces it as well: the mark belongs
    // to the row. A user moving along any column thus hears of it, and the row above shows that it
    // goes no further.
    EXPECT_EQ(model->index(54, 1).data(Qt::AccessibleTextRole).toString(), "Nota, fila 55, en conflicto: -");
    EXPECT_EQ(model->index(53, 0).data(Qt::AccessibleTextRole).toString(), "Nombre, fila 54: n54");
    // So does its card in the gallery (on the second page).
    page->setViewMode("gallery");
    vm->nextPage();
    ASSERT_EQ(page->galleryView()->cards().size(), 10);
    // The second page starts with row 51, so row 55 is its fifth card, index 4.
    EXPECT_EQ(page->galleryView()->cards()[4]->accessibleName(), "Fila 55, en conflicto: n55, sin imagen");
    EXPECT_EQ(page->galleryView()->cards()[3]->accessibleName(), "Fila 54: n54, sin imagen");
    page->setViewMode("table");

    // The cells' menu of row 55 resolves it with the cards' dialog.
    // Shift+F10 on the current cell, as from the keyboard.
    auto cellMenu = [&](int row, const QString& choose = {}) {
        // Column 1 is used because the key is sent to the scrolling grid, and column 0 lives in
        // the frozen one. Without `choose` the call just lists the entries and starts nothing.
        table->setCurrentCell(row, 1);
        return menuEntries([&] { menuKey(table->scrollingPart()); }, choose);
    };
    const QStringList entries = cellMenu(54, "Resolver conflicto");
    EXPECT_TRUE(entries.contains("Resolver conflicto")) << entries.join(" | ").toStdString();
    EXPECT_TRUE(entries.contains("Historial"));
    auto* dialog = openDialog<ResolveConflictDialog>(page);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->fieldCount(), 1);
    // Stored as "Data.Nombre", the field is shown to the user by its column's name alone.
    EXPECT_EQ(dialog->fieldName(0), "Nombre");
    dialog->choose(0, ResolveConflictDialog::Choice::yours);
    dialog->save();
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    EXPECT_EQ(vm->conflictCount(), 0);
    EXPECT_EQ(vm->orderedRow(54).data.value(u"Nombre"), "cincuenta y cinco");
    EXPECT_EQ(model->headerData(54, Qt::Vertical, Qt::AccessibleTextRole).toString(), "Fila 55");
    testing_support::runTask(vm->waitForSaves());
    ASSERT_FALSE(vm->saveError());
    EXPECT_EQ(fetch(catalog.id).rows.value(54).data.value(u"Nombre"), "cincuenta y cinco");
    // Gone from the local storage too, not just from the view model; otherwise the conflict would
    // come back the next time the catalog is opened.
    EXPECT_TRUE(testing_support::runTask(sync().conflictsOf(catalog.id)).isEmpty());
    EXPECT_FALSE(cellMenu(54).contains("Resolver conflicto")) << "settled";
    EXPECT_FALSE(cellMenu(53).contains("Resolver conflicto"));

    // Ctrl+H on the row: its two versions; the first one put back as an edit to undo.
    table->setCurrentCell(54, 0);
    QApplication::setActiveWindow(&stack); // the menus and sheets left none offscreen
    QTest::keyClick(focused(page), Qt::Key_H, Qt::ControlModifier);
    auto* history = openDialog<RowHistoryDialog>(page);
    ASSERT_TRUE(history);
    // The newest version comes first: 0 is the settled conflict, which changed "Nombre", and 1 is
    // the row as it was created, the one restored here.
    ASSERT_EQ(history->versionCount(), 2);
    EXPECT_EQ(history->changedColumns(0), QStringList{"Nombre"});
    ASSERT_TRUE(history->restoreButton(1));
    QTest::mouseClick(history->restoreButton(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    // Restoring is a new edit with its own undo text, and it goes to the server like any other;
    // the later version is not erased by it.
    EXPECT_EQ(vm->orderedRow(54).data.value(u"Nombre"), "n55");
    EXPECT_EQ(vm->undoText(), "restaurar versión");
    testing_support::runTask(vm->waitForSaves());
    EXPECT_EQ(fetch(catalog.id).rows.value(54).data.value(u"Nombre"), "n55");
}

// "Tipo de «Columna»…" is in the cards' column headers (their menu), in the
// cards' and the gallery's row menu, and opens the table's dialog.
TEST_F(CatalogTableTest, AColumnsSettingsAreReachedFromTheCardsAndTheGallery) {
    // Both prices can be read as numbers, so saving the new type asks no question and the test
    // prepares no answer. "1.234,50" has a thousands point as well as a decimal comma.
    const Catalog catalog = createOnServer("Precios", {"Artículo", "Precio"},
                                           {rowOf("1", {{"Artículo", "Pan"}, {"Precio", "1,20"}}),
                                            rowOf("2", {{"Artículo", "Aceite"}, {"Precio", "1.234,50"}})});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogDetailViewModel* vm = page->viewModel();
    ASSERT_TRUE(waitUntil([&] { return page->columnHeaders().size() == 2; }));

    // The header's menu (the menu key on it): sorting and the column's type.
    QWidget* header = page->columnHeaders().value(1);
    const QStringList headerEntries = menuEntries([&] { menuKey(header); }, "Tipo de «Precio»…");
    // The whole list is compared, so an entry added to the header's menu has to be added here too.
    EXPECT_EQ(headerEntries, QStringList({"Ordenar por «Precio»", "Tipo de «Precio»…"}));
    auto* form = openDialog<ColumnSettingsForm>(page);
    ASSERT_TRUE(form);
    form->typeBox()->setCurrentIndex(form->typeBox()->findData(int(columns::ColumnType::number)));
    AppButton* save = buttonIn(AppSheet::openSheets(page).last(), "Guardar");
    ASSERT_TRUE(save);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return vm->catalog().columnSettings.typeOf("Precio") == columns::ColumnType::number; }));
    // The point for thousands is dropped and the comma becomes the decimal point, so "1.234,50" is
    // stored as 1234.50. With no sort in effect the second row is also the second on the page.
    EXPECT_EQ(vm->pageRow(1).data.value(u"Precio"), "1234.50");
    EXPECT_EQ(vm->undoText(), "cambiar el tipo de «Precio»");
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));

    // A card's menu (a right click here): the row's steps and every column's settings.
    const QStringList cardEntries = menuEntries(
        [&] {
            QListView* list = page->listView();
            list->setCurrentIndex(page->rowsModel()->index(0));
            // The list's signal is sent directly with the middle of the current row, as a right
            // click would do through Qt. The position has to lie on a row, since it is what the
            // menu is opened for.
            emit list->customContextMenuRequested(list->visualRect(list->currentIndex()).center());
        },
        QString::fromUtf8("Columnas/Tipo de «Artículo»…"));
    EXPECT_TRUE(cardEntries.contains("Historial")) << cardEntries.join(" | ").toStdString();
    EXPECT_TRUE(cardEntries.contains(QString::fromUtf8("Columnas/Tipo de «Precio»…")));
    form = openDialog<ColumnSettingsForm>(page);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->typeBox()->accessibleName(), QString::fromUtf8("Tipo de Artículo"));
    AppDialog::closeSheetOf(form);
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));

    // The gallery's card (the menu key on it) has the same menu.
    page->setViewMode("gallery");
    ASSERT_TRUE(page->galleryView());
    ASSERT_EQ(page->galleryView()->cards().size(), 2);
    CatalogGalleryCard* card = page->galleryView()->cards().value(1);
    const QStringList galleryEntries =
        menuEntries([&] { menuKey(card); }, QString::fromUtf8("Columnas/Tipo de «Precio»…"));
    // Compared as whole lists, so the two menus must have the same entries in the same order,
    // although one is opened from a list and the other from a card.
    EXPECT_EQ(galleryEntries, cardEntries);
    form = openDialog<ColumnSettingsForm>(page);
    ASSERT_TRUE(form);
    // The type saved earlier from the cards' header is what the form shows here: the three ways in
    // lead to the same settings.
    EXPECT_EQ(form->setting().type, columns::ColumnType::number);
    AppDialog::closeSheetOf(form);
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(page).isEmpty(); }));
    EXPECT_EQ(vm->undoText(), "cambiar el tipo de «Precio»") << "closing changed nothing";
}

// The header's arrow shows the sort in effect, and none before there is one
// (a table opened unsorted showed an ascending arrow on its first column).
TEST_F(CatalogTableTest, TheHeadersArrowShowsTheSortInEffect) {
    // Prices of 2 and 10 in a plain text column tell the two kinds of order apart: as text "10"
    // would come before "2", as numbers it comes after.
    const Catalog catalog = createOnServer(
        "Orden", {"Nombre", "Precio"},
        {rowOf("1", {{"Nombre", "b"}, {"Precio", "2"}}), rowOf("2", {{"Nombre", "a"}, {"Precio", "10"}})});
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    page->setViewMode("table");
    CatalogTableView* table = page->tableView();
    // The frozen and the scrolling grid each have a header of their own, so an arrow could be left
    // behind in either; both are checked before the sort and after it is taken away.
    QHeaderView* frozen = table->frozenPart()->horizontalHeader();
    QHeaderView* scrolling = table->scrollingPart()->horizontalHeader();
    EXPECT_FALSE(frozen->isSortIndicatorShown());
    EXPECT_FALSE(scrolling->isSortIndicatorShown());
    table->sortByColumn(1, false);
    ASSERT_TRUE(scrolling->isSortIndicatorShown());
    EXPECT_EQ(scrolling->sortIndicatorSection(), 1);
    EXPECT_EQ(scrolling->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(page->viewModel()->orderedRow(0).data.value(u"Precio"), "2");
    // An empty list of levels means no sort. It is set on the view model and not through the
    // table, so the headers have to follow the view model's state and not just their own clicks.
    page->viewModel()->setSortLevels({});
    EXPECT_FALSE(scrolling->isSortIndicatorShown());
    EXPECT_FALSE(frozen->isSortIndicatorShown());
}
