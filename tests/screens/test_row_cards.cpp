// Offscreen tests of a catalog's row cards: how values with line breaks and
// columns are laid out, and the cards' buttons and file chips as a screen
// reader and the keyboard reach them (the accessibility interface Qt hands to
// AT-SPI, and key presses on the list).
#include "../state/StateFixture.h"
#include "FakeSystemAppearance.h"
#include "PluginRegistry.h"
#include "controls/AppButton.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "controls/AppTextField.h"
#include "theme/AppAppearance.h"
#include "views/catalogs/AddEditRowDialog.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/viewer/FileViewerView.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QListView>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

CatalogRow rowWith(OrderedStringMap data, RowFiles files = {}) {
    CatalogRow r;
    static int next = 0;
    r.id = QString::number(++next);
    r.data = std::move(data);
    r.files = std::move(files);
    return r;
}

const QStringList kColumns{"Planta", "Notas"};

QStringList linesOf(const QString& value, int width = 900) {
    const CatalogRow row = rowWith({{"Planta", "Romero"}, {"Notas", value}});
    return RowCardLayout::of(row, kColumns, false, width, QFont()).cells.value(1).lines;
}

} // namespace

// A value's line breaks are kept: the card grows by the lines it shows, up to
// a bound past which the last line ends in "…" and the whole value is kept
// for the tooltip and the accessible name.
TEST(RowCardLayoutTest, ValuesWithLineBreaksGrowTheCardUpToABound) {
    const QString ell(QChar(0x2026));
    struct Case {
        QString value;
        QStringList lines;
        bool elided;
    };
    const QList<Case> cases = {
        {"una línea", {"una línea"}, false},
        {"", {""}, false},
        {"primera\nsegunda", {"primera", "segunda"}, false},
        {"con\r\nretorno\rde carro", {"con", "retorno", "de carro"}, false},
        {"hueco\n\nentre líneas", {"hueco", "", "entre líneas"}, false},
        {"al final\n\n", {"al final"}, false},
        {"1\n2\n3\n4", {"1", "2", "3", "4"}, false},
        {"1\n2\n3\n4\n5\n6", {"1", "2", "3", "4" + ell}, true},
    };
    for (const Case& c : cases) {
        const CatalogRow row = rowWith({{"Planta", "Romero"}, {"Notas", c.value}});
        const RowCardLayout l = RowCardLayout::of(row, kColumns, false, 900, QFont());
        ASSERT_EQ(l.cells.size(), 2);
        EXPECT_EQ(l.cells[1].lines, c.lines) << c.value.toStdString();
        EXPECT_EQ(l.cells[1].elided, c.elided) << c.value.toStdString();
        EXPECT_EQ(l.cells[1].value, c.value) << "the whole value is kept";
    }
    // Each shown line makes the card taller by the same step; past the bound it stops growing.
    const auto height = [](const QString& value) {
        return RowCardLayout::of(rowWith({{"Planta", "Romero"}, {"Notas", value}}), kColumns, false, 900,
                                 QFont())
            .height;
    };
    const int step = height("1\n2") - height("1");
    EXPECT_GT(step, 10);
    EXPECT_EQ(height("1\n2\n3") - height("1"), 2 * step);
    EXPECT_EQ(height("1\n2\n3\n4\n5\n6\n7"), height("1\n2\n3\n4"));
    // Both cells of a line are as tall as the taller value.
    const RowCardLayout l = RowCardLayout::of(rowWith({{"Planta", "Romero"}, {"Notas", "a\nb\nc"}}), kColumns,
                                              false, 900, QFont());
    EXPECT_EQ(l.cells[0].rect.height(), l.cells[1].rect.height());
    // A long value without breaks wraps in its cell, bounded the same way.
    const QStringList wrapped = linesOf(QString("palabra ").repeated(200), 400);
    EXPECT_EQ(wrapped.size(), RowCardLayout::maxValueLines);
    EXPECT_TRUE(wrapped.last().endsWith(ell));
    QFont valueFont;
    valueFont.setPointSizeF(10.5);
    for (const QString& line : wrapped)
        EXPECT_LE(QFontMetrics(valueFont).horizontalAdvance(line), 400);
}

// A column sits at the same x, with the same width, in every card of a
// catalog whatever the values; the widths come from the column names, bounded.
TEST(RowCardLayoutTest, ColumnsSitAtTheSameXInEveryCard) {
    const QStringList columns{"Año",   "Título de la obra completa tal como figura en la portada",
                              "Autor", "Editorial",
                              "Lugar", "Notas"};
    const QList<CatalogRow> rows = {
        rowWith({{"Año", "1967"}, {"Autor", "G. García Márquez"}, {"Editorial", "Sudamericana"}}),
        rowWith({{"Año", "2001"},
                 {"Título de la obra completa tal como figura en la portada", "Una obra"},
                 {"Autor", "X"},
                 {"Notas", "Un texto bastante más largo que el nombre de su columna\ncon dos líneas"}}),
        rowWith({}),
    };
    const QList<int> widths = RowCardLayout::columnWidths(columns, QFont());
    ASSERT_EQ(widths.size(), columns.size());
    for (int w : widths) {
        EXPECT_GE(w, 120);
        EXPECT_LE(w, 260);
    }
    EXPECT_GT(widths[1], widths[0]) << "a longer name gets a wider cell";
    for (const int width : {1900, 980, 600, 300}) {
        for (const bool editing : {false, true}) {
            const RowCardLayout first = RowCardLayout::of(rows[0], columns, editing, width, QFont());
            ASSERT_EQ(first.cells.size(), columns.size());
            for (const CatalogRow& row : rows) {
                const RowCardLayout l = RowCardLayout::of(row, columns, editing, width, QFont());
                ASSERT_EQ(l.cells.size(), columns.size());
                for (qsizetype c = 0; c < columns.size(); ++c) {
                    EXPECT_EQ(l.cells[c].rect.x(), first.cells[c].rect.x()) << width << " " << c;
                    EXPECT_EQ(l.cells[c].rect.width(), first.cells[c].rect.width()) << width << " " << c;
                    EXPECT_LE(l.cells[c].rect.right(), width - 12) << "inside the card at " << width;
                }
            }
        }
    }
    // A narrow card puts the cells on more lines than a wide one.
    const auto linesAt = [&](int width) {
        QSet<int> ys;
        for (const auto& cell : RowCardLayout::of(rows[0], columns, false, width, QFont()).cells)
            ys << cell.rect.y();
        return ys.size();
    };
    EXPECT_EQ(linesAt(1900), 1);
    EXPECT_GT(linesAt(600), 1);
}

// The parts of a card a user can press, in reading order, with the names a
// screen reader reads.
TEST(RowCardLayoutTest, PartsInReadingOrder) {
    RowFiles files;
    files.image = "http://127.0.0.1:9/a.png";
    files.document = "http://127.0.0.1:9/ficha.pdf";
    files.documents = {"http://127.0.0.1:9/ficha.pdf"};
    files.fileTitles.insert("http://127.0.0.1:9/ficha.pdf", "Ficha de la lavanda");
    const CatalogRow row = rowWith({{"Planta", "Lavanda"}}, files);
    QStringList names;
    QSet<QString> keys;
    const RowCardLayout l = RowCardLayout::of(row, kColumns, true, 900, QFont(), true);
    for (const RowCardLayout::Part& part : l.parts()) {
        names << part.name;
        keys << part.key;
        EXPECT_EQ(l.partAt(part.rect.center()), names.size() - 1) << part.name.toStdString();
    }
    EXPECT_EQ(names, QStringList({"Resolver conflicto", "Editar fila", "Eliminar fila", "a.png",
                                  "Ficha de la lavanda", "Ficha de la lavanda"}));
    EXPECT_EQ(keys.size(), names.size()) << "each part is told apart, a file listed twice too";
    EXPECT_EQ(l.partAt(l.cells[0].rect.center()), -1);
    QStringList outside;
    for (const auto& part : RowCardLayout::of(row, kColumns, false, 900, QFont()).parts())
        outside << part.name;
    EXPECT_EQ(outside, QStringList({"a.png", "Ficha de la lavanda", "Ficha de la lavanda"}));
}

namespace {

// The page with the real state and cache in a private folder; the server's
// address answers nothing, so that saves stay queued.
class RowCardsPageTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        setUpState(QStringLiteral("http://127.0.0.1:9"));
        PluginRegistry::instance().registerPlugin<SystemAppearance>(QStringLiteral("appearance"),
                                                                    std::make_shared<FakeSystemAppearance>());
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        Catalog c;
        c.id = QStringLiteral("c1");
        c.name = QStringLiteral("Herbario");
        c.columns = kColumns;
        RowFiles files;
        files.document = QStringLiteral("http://127.0.0.1:9/ficha.pdf");
        files.fileTitles.insert(*files.document, QStringLiteral("Ficha de la lavanda"));
        files.image = QStringLiteral("http://127.0.0.1:9/flor.png");
        c.rows << rowWith({{"Planta", "Lavanda"}, {"Notas", "Florece en verano\nriego escaso"}}, files)
               << rowWith({{"Planta", "Romero"}, {"Notas", "Monte"}});
        stack = std::make_unique<AppPageStack>(new QWidget);
        stack->resize(1024, 700);
        stack->show();
        page = new CatalogDetailView(c, [](const CatalogSummary&) {});
        stack->push(page);
        ASSERT_TRUE(waitUntil([this] { return page->viewModel()->pageRowCount() == 2; }));
        list = page->cardList();
        ASSERT_TRUE(list);
        iface = QAccessible::queryAccessibleInterface(list);
        ASSERT_TRUE(iface);
    }
    void TearDown() override {
        stack.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
    }
    QStringList childNames(QAccessibleInterface* card) const {
        QStringList names;
        for (int i = 0; i < card->childCount(); ++i)
            names << card->child(i)->text(QAccessible::Name);
        return names;
    }
    QAccessibleInterface* partNamed(int row, const QString& name) const {
        QAccessibleInterface* card = iface->child(row);
        for (int i = 0; card && i < card->childCount(); ++i)
            if (card->child(i)->text(QAccessible::Name) == name) return card->child(i);
        return nullptr;
    }
    static void press(QAccessibleInterface* part) {
        ASSERT_TRUE(part);
        ASSERT_TRUE(part->actionInterface());
        ASSERT_EQ(part->actionInterface()->actionNames(),
                  QStringList{QAccessibleActionInterface::pressAction()});
        part->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    AppSheet* topSheet() const {
        const QList<AppSheet*> sheets = AppSheet::openSheets(page);
        return sheets.isEmpty() ? nullptr : sheets.last();
    }
    bool closeSheets() {
        while (AppSheet* sheet = topSheet())
            sheet->closeWith();
        return waitUntil([this] { return !topSheet(); });
    }

    std::unique_ptr<AppPageStack> stack;
    QPointer<CatalogDetailView> page;
    RowCardList* list = nullptr;
    QAccessibleInterface* iface = nullptr;
};

} // namespace

// Each card is a list item read as its row, and its file chips (and, in edit
// mode, "Editar fila" and "Eliminar fila") are its children: buttons with
// their names, on the card, whose press does what a click does.
TEST_F(RowCardsPageTest, ChipsAndButtonsAreChildrenOfTheirCard) {
    EXPECT_EQ(iface->role(), QAccessible::List);
    ASSERT_EQ(iface->childCount(), 2);
    QAccessibleInterface* card = iface->child(0);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name),
              page->rowsModel()->data(page->rowsModel()->index(0), Qt::AccessibleTextRole).toString());
    EXPECT_TRUE(card->text(QAccessible::Name).contains("Florece en verano\nriego escaso"));
    EXPECT_EQ(card->parent(), iface);
    EXPECT_EQ(iface->indexOfChild(card), 0);
    EXPECT_EQ(iface->child(0), card) << "the same interface when asked again";
    EXPECT_EQ(childNames(card), QStringList({"flor.png", "Ficha de la lavanda"}));
    EXPECT_EQ(iface->child(1)->childCount(), 0);
    for (int i = 0; i < card->childCount(); ++i) {
        QAccessibleInterface* chip = card->child(i);
        EXPECT_EQ(chip->role(), QAccessible::Button);
        EXPECT_EQ(chip->parent(), card);
        EXPECT_EQ(card->indexOfChild(chip), i);
        EXPECT_TRUE(card->rect().contains(chip->rect())) << i;
        EXPECT_EQ(iface->childAt(chip->rect().center().x(), chip->rect().center().y()), card);
        EXPECT_EQ(card->childAt(chip->rect().center().x(), chip->rect().center().y()), chip);
    }

    // A chip's press opens the file in the viewer, with its title.
    press(partNamed(0, "Ficha de la lavanda"));
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<FileViewerView*>(stack->currentPage()); }));
    stack->pop();
    ASSERT_TRUE(waitUntil([this] { return stack->currentPage() == page; }));

    // Edit mode adds the card's buttons, first in reading order.
    page->viewModel()->toggleEditing();
    EXPECT_EQ(childNames(iface->child(0)),
              QStringList({"Editar fila", "Eliminar fila", "flor.png", "Ficha de la lavanda"}));
    EXPECT_EQ(childNames(iface->child(1)), QStringList({"Editar fila", "Eliminar fila"}));
    press(partNamed(1, "Editar fila"));
    ASSERT_TRUE(waitUntil([this] { return topSheet() && topSheet()->findChild<AddEditRowDialog*>(); }));
    EXPECT_EQ(topSheet()->findChild<AddEditRowDialog*>()->fieldFor("Planta")->text(), "Romero");
    ASSERT_TRUE(closeSheets());
    press(partNamed(1, "Eliminar fila"));
    ASSERT_TRUE(waitUntil(
        [this] { return topSheet() && topSheet()->findChild<AppButton*>(QStringLiteral("confirmButton")); }));
    QTest::mouseClick(topSheet()->findChild<AppButton*>(QStringLiteral("confirmButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return page->viewModel()->pageRowCount() == 1; }));
    // The list's children follow the rows.
    EXPECT_EQ(iface->childCount(), 1);
    EXPECT_EQ(iface->child(1), nullptr);
    EXPECT_TRUE(iface->child(0)->text(QAccessible::Name).contains("Lavanda"));
}

// Within the current card Left and Right move between its buttons and chips
// (drawn with a ring), Return presses the one chosen; on the card itself
// Return still opens the row's editor.
TEST_F(RowCardsPageTest, KeysMoveThroughTheCurrentCardsParts) {
    page->viewModel()->toggleEditing();
    list->setCurrentIndex(page->rowsModel()->index(0));
    EXPECT_EQ(list->focusedPart(), -1);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->focusedPart(), -1) << "the card itself comes before its parts";
    const QStringList names{"Editar fila", "Eliminar fila", "flor.png", "Ficha de la lavanda"};
    for (int i = 0; i < names.size(); ++i) {
        QTest::keyClick(list, Qt::Key_Right);
        ASSERT_EQ(list->focusedPart(), i);
        EXPECT_EQ(list->cardLayout(0).parts()[i].name, names[i]);
    }
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_EQ(list->focusedPart(), 3) << "the last part stays chosen";
    // Return on "Eliminar fila" asks; the row stays when the question is turned down.
    QTest::keyClick(list, Qt::Key_Left);
    QTest::keyClick(list, Qt::Key_Left);
    ASSERT_EQ(list->focusedPart(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [this] { return topSheet() && topSheet()->findChild<AppButton*>(QStringLiteral("confirmButton")); }));
    ASSERT_TRUE(closeSheets());
    EXPECT_EQ(page->viewModel()->pageRowCount(), 2);
    // Space on a chip opens its file.
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([this] { return qobject_cast<FileViewerView*>(stack->currentPage()); }));
    stack->pop();
    ASSERT_TRUE(waitUntil([this] { return stack->currentPage() == page; }));
    // Another card starts on the card itself, where Return opens the editor.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(list->focusedPart(), -1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return topSheet() && topSheet()->findChild<AddEditRowDialog*>(); }));
    EXPECT_EQ(topSheet()->findChild<AddEditRowDialog*>()->fieldFor("Planta")->text(), "Romero");
    ASSERT_TRUE(closeSheets());
    // Leaving edit mode takes the buttons away: the chosen part follows.
    QTest::keyClick(list, Qt::Key_Up);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(list, Qt::Key_Right);
    ASSERT_EQ(list->focusedPart(), 3);
    page->viewModel()->toggleEditing();
    EXPECT_EQ(list->cardLayout(0).parts().size(), 2);
    EXPECT_EQ(list->focusedPart(), 1);
}

// The cards of a catalog whose values hold line breaks, at the two sizes the
// window must hold up at (ORQUEL_SCREENSHOT_DIR=folder writes them there):
// columns line up from card to card and no value is cut off mid-line.
TEST_F(RowCardsPageTest, ScreenshotsOfCardsWithLineBreaks) {
    Catalog c;
    c.id = QStringLiteral("c2");
    c.name = QStringLiteral("Herbario del monte");
    c.description = QStringLiteral("Plantas recogidas en la sierra, con sus fichas");
    c.columns = {"Planta", "Nombre científico", "Lugar", "Floración", "Notas"};
    RowFiles lavanda;
    lavanda.document = QStringLiteral("http://127.0.0.1:9/ficha-lavanda.pdf");
    lavanda.fileTitles.insert(*lavanda.document, QStringLiteral("Ficha de la lavanda"));
    lavanda.image = QStringLiteral("http://127.0.0.1:9/lavanda.jpg");
    RowFiles jara;
    jara.multimedia = QStringLiteral("http://127.0.0.1:9/canto-del-monte.mp3");
    c.rows << rowWith({{"Planta", "Lavanda"},
                       {"Nombre científico", "Lavandula angustifolia"},
                       {"Lugar", "Ribera"},
                       {"Floración", "Junio a agosto"},
                       {"Notas", "Florece en verano\nRiego escaso\nPoda después de florecer"}},
                      lavanda)
           << rowWith({{"Planta", "Romero"},
                       {"Nombre científico", "Salvia rosmarinus"},
                       {"Lugar", "Ladera soleada"},
                       {"Floración", "Casi todo el año"},
                       {"Notas", "Aguanta la sequía"}})
           << rowWith({{"Planta", "Jara pringosa"},
                       {"Nombre científico", "Cistus ladanifer"},
                       {"Lugar", "Monte bajo"},
                       {"Floración", "Abril y mayo"},
                       {"Notas", "1. Hoja pegajosa\n2. Flor blanca con mancha\n3. Suelos ácidos\n"
                                 "4. Rebrota tras el fuego\n5. Olor a resina"}},
                      jara)
           << rowWith({{"Planta", "Tomillo"},
                       {"Nombre científico", "Thymus vulgaris"},
                       {"Lugar", "Cumbre"},
                       {"Floración", "Primavera"},
                       {"Notas", ""}});
    auto* cards = new CatalogDetailView(c, [](const CatalogSummary&) {});
    stack->push(cards);
    ASSERT_TRUE(waitUntil([cards] { return cards->viewModel()->pageRowCount() == 4; }));
    const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR");
    for (const QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
        stack->resize(size);
        QTest::qWait(50);
        // Every column at one x in every card, and the five notes on four lines.
        QList<int> xs;
        for (const auto& cell : cards->cardLayout(0).cells)
            xs << cell.rect.x();
        for (int row = 1; row < 4; ++row) {
            QList<int> other;
            for (const auto& cell : cards->cardLayout(row).cells)
                other << cell.rect.x();
            EXPECT_EQ(other, xs) << row;
        }
        EXPECT_EQ(cards->cardLayout(2).cells[4].lines.size(), RowCardLayout::maxValueLines);
        EXPECT_TRUE(cards->cardLayout(2).cells[4].elided);
        // Under the pointer the value cut short shows whole.
        QListView* view = cards->listView();
        const QPoint at = view->visualRect(cards->rowsModel()->index(2)).topLeft() +
                          cards->cardLayout(2).cells[4].rect.center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), "Notas:\n" + c.rows[2].data.value(u"Notas"));
        QToolTip::hideText();
        if (!folder.isEmpty())
            stack->grab().save(QStringLiteral("%1/catalog-cards-%2x%3.png")
                                   .arg(folder)
                                   .arg(size.width())
                                   .arg(size.height()));
    }
}
