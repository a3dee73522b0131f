// Offscreen widget tests of the "Filtros" panel of a catalog's page: filters
// set from the keyboard narrow the cards, the table and the gallery alike,
// the count of rows found, the sort over several columns, and the names a
// screen reader hears. The catalog lives on the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "AccessibleLabels.h"
#include "ColumnTypes.h"
#include "FakeSystemAppearance.h"
#include "controls/AppPageStack.h"
#include "theme/AppAppearance.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/CatalogFilterPanel.h"
#include "views/catalogs/CatalogGalleryView.h"
#include "views/catalogs/CatalogSummaryBar.h"
#include "views/catalogs/CatalogTableModel.h"
#include "views/catalogs/CatalogTableView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

namespace {

class CatalogFiltersTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        ASSERT_TRUE(testing_support::runTask(ApiBackend::instance().registerUser(
            "filtros@example.com", "Filtros", "secreto-filtros", "filtros")));
    }
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }

    // 40 books: a price, a date, read or not, a state from a list, a rating.
    Catalog library() {
        const QStringList names{"Título", "Autor", "Precio", "Compra", "Leído", "Estado", "Valoración"};
        Catalog c = testing_support::runTask(ApiBackend::instance().createCatalog(names, "", "Biblioteca"));
        auto set = [&](const char* column, columns::ColumnType type, QStringList options = {}) {
            columns::ColumnSetting setting;
            setting.type = type;
            setting.options = std::move(options);
            c.columnSettings.set(QString::fromUtf8(column), setting);
        };
        set("Precio", columns::ColumnType::number);
        set("Compra", columns::ColumnType::date);
        set("Leído", columns::ColumnType::boolean);
        set("Estado", columns::ColumnType::list, {"Nuevo", "Usado", "Prestado"});
        set("Valoración", columns::ColumnType::rating);
        const char* books[][2] = {
            {"Dune", "Frank Herbert"},          {"Rayuela", "Julio Cortázar"},
            {"Ficciones", "Jorge Luis Borges"}, {"Pedro Páramo", "Juan Rulfo"},
            {"El túnel", "Ernesto Sábato"},     {"Sobre héroes y tumbas", "Ernesto Sábato"},
            {"El Aleph", "Jorge Luis Borges"},  {"Los detectives salvajes", "Roberto Bolaño"},
        };
        const char* states[] = {"Nuevo", "Usado", "Prestado"};
        for (int i = 0; i < 40; ++i) {
            CatalogRow r;
            r.id = QString::number(i + 1);
            r.originalId = r.id;
            r.data.insert(names[0],
                          QString::fromUtf8(books[i % 8][0]) + QStringLiteral(" %1").arg(i / 8 + 1));
            r.data.insert(names[1], QString::fromUtf8(books[i % 8][1]));
            r.data.insert(names[2], columns::canonicalNumber(5 + i * 0.75)); // 5 … 34.25
            r.data.insert(names[3], QDate(2025, 1, 1).addDays(i * 15).toString(Qt::ISODate));
            r.data.insert(names[4], i % 2 ? QStringLiteral("true") : QStringLiteral("false"));
            r.data.insert(names[5], QString::fromLatin1(states[i % 3]));
            r.data.insert(names[6], QString::number(i % 6));
            r.createdAt = r.updatedAt = DateTime::now();
            c.rows << r;
        }
        testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(c));
        return testing_support::runTask(ApiBackend::instance().getCatalogById(c.id)).value_or(c);
    }

    CatalogDetailView* open(AppPageStack& stack, const Catalog& catalog, QSize size = {1024, 700}) {
        stack.resize(size);
        stack.show();
        QApplication::setActiveWindow(&stack);
        window = &stack;
        auto* page = new CatalogDetailView(catalog, nullptr);
        stack.push(page);
        settle();
        return page;
    }
    template <typename W> static W* named(QWidget* in, const QString& name) {
        for (W* w : in->findChildren<W*>())
            if (w->accessibleName() == name) return w;
        ADD_FAILURE() << "no control named " << name.toStdString();
        return nullptr;
    }
    // Types into the focused widget one character at a time (keyClicks refuses accents).
    void type(const QString& text) const {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, QString(ch), {});
    }
    // (Offscreen windows are never active: the shortcut is fired directly;
    // the keys themselves reach it in a real session.)
    static void pressFilterKeys(QWidget* page) {
        for (QShortcut* shortcut : page->findChildren<QShortcut*>())
            if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)) {
                emit shortcut->activated();
                return;
            }
        ADD_FAILURE() << "no Ctrl+Shift+F";
    }
    QWidget* focused() const { return window->focusWidget(); }
    static QString countText(CatalogFilterPanel* panel) {
        return panel->findChild<QLabel*>("filterCount")->text();
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    QWidget* window = nullptr;
};

} // namespace

TEST_F(CatalogFiltersTest, FiltersSetFromTheKeyboardNarrowCardsTableAndGallery) {
    Catalog catalog = library();
    catalog.description = QString();
    ASSERT_EQ(catalog.rows.size(), 40);
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    CatalogFilterPanel* panel = page->filterPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isHidden());

    // Ctrl+Shift+F opens the panel with the focus on its first control.
    QListView* cards = page->findChild<QListView*>();
    ASSERT_TRUE(cards);
    cards->setFocus();
    settle();
    pressFilterKeys(page);
    settle();
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(focused(), named<QComboBox>(panel, "Filtro de Título: modo"));

    // Every control of the panel has a Spanish name and is reached with Tab.
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(panel)) continue;
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->accessibleName().toStdString();
        }
    }
    // On Linux a combo box is read by what it shows: what each is for comes
    // from its label, or its description where none stands beside it.
    EXPECT_EQ(testing_support::combosWithoutPurpose(panel), QStringList());
    const struct {
        const char* combo;
        QStringList labels;
    } labelled[] = {
        {"Filtro de Título: modo", {"Título"}},
        {"Filtro de Leído", {"Leído"}},
        {"Filtro de Valoración: valoración mínima", {"Valoración"}},
        {"Ordenar por", {"Ordenar por"}},
        {"Ordenar después (nivel 2) por", {"y luego por"}},
        {"Vista guardada", {"Vista"}},
        {"Ordenar por: sentido", {}},
    };
    for (const auto& c : labelled)
        EXPECT_EQ(testing_support::accessibleLabelsOf(named<QComboBox>(panel, QString::fromUtf8(c.combo))),
                  c.labels)
            << c.combo;
    EXPECT_EQ(testing_support::spokenPurposeOf(named<QComboBox>(panel, "Ordenar por: sentido")),
              "Ordenar por: sentido");

    // Autor contains "sabato" (accents and case ignored): 10 rows.
    named<QLineEdit>(panel, "Filtro de Autor: texto")->setFocus();
    type(QStringLiteral("SABATO"));
    QTest::keyClick(focused(), Qt::Key_Return);
    settle();
    EXPECT_EQ(countText(panel), "10 de 40 filas");

    // Precio from 12,50 (the Spanish way) up: prices are 5 + 0,75·i, so i ≥ 10.
    named<QLineEdit>(panel, "Filtro de Precio: mínimo")->setFocus();
    type(QStringLiteral("12,50"));
    QTest::keyClick(focused(), Qt::Key_Return);
    settle();
    // Sábato is i % 8 in {4, 5}: 12, 13, 20, 21, 28, 29, 36, 37.
    EXPECT_EQ(countText(panel), "8 de 40 filas");

    // Leído: Sí (odd i) — 13, 21, 29, 37; chosen with the keyboard.
    QComboBox* read = named<QComboBox>(panel, "Filtro de Leído");
    read->setFocus();
    QTest::keyClick(read, Qt::Key_Down);
    settle(300);
    EXPECT_EQ(read->currentText(), "Sí");
    EXPECT_EQ(countText(panel), "4 de 40 filas");

    // The state, from the list's values: Usado or Prestado (i % 3 in {1, 2}): 21 drops.
    QToolButton* values = nullptr;
    for (QToolButton* b : panel->findChildren<QToolButton*>())
        if (b->accessibleName().startsWith("Filtro de Estado")) values = b;
    ASSERT_TRUE(values);
    EXPECT_EQ(values->accessibleName(), "Filtro de Estado: valores, Todos los valores");
    for (QAction* a : values->menu()->actions())
        if (a->text() != "Nuevo") a->setChecked(true);
    settle();
    EXPECT_EQ(values->accessibleName(), "Filtro de Estado: valores, Usado, Prestado");
    EXPECT_EQ(countText(panel), "3 de 40 filas");

    // Valoración at least 2 stars (i % 6 ≥ 2): of 13, 29 and 37 only 29 (5) stays.
    QComboBox* rating = named<QComboBox>(panel, "Filtro de Valoración: valoración mínima");
    rating->setCurrentIndex(2);
    settle();
    EXPECT_EQ(countText(panel), "1 de 40 filas");
    rating->setCurrentIndex(0);
    settle();
    EXPECT_EQ(countText(panel), "3 de 40 filas");

    // A bound that does not read is said, and filters nothing.
    QLineEdit* until = named<QLineEdit>(panel, "Filtro de Compra: hasta");
    until->setFocus();
    type(QStringLiteral("ayer"));
    QTest::keyClick(until, Qt::Key_Return);
    settle();
    EXPECT_EQ(panel->findChild<QLabel*>("filterErrors")->text(),
              QStringLiteral("Compra: «ayer» no es una fecha"));
    EXPECT_EQ(countText(panel), "3 de 40 filas");
    until->clear();
    type(QStringLiteral("31/12/2025")); // i·15 days after 1/1/2025 within 2025: i ≤ 24
    QTest::keyClick(until, Qt::Key_Return);
    settle();
    EXPECT_TRUE(panel->findChild<QLabel*>("filterErrors")->isHidden());
    EXPECT_EQ(countText(panel), "1 de 40 filas"); // 13

    // The cards, the table and the gallery show the same rows found (13, 29, 37).
    until->clear();
    QTest::keyClick(until, Qt::Key_Return);
    settle();
    page->setViewMode("table");
    settle();
    CatalogTableModel* model = page->tableView()->model();
    EXPECT_EQ(model->rowCount(), 3);
    // The table's footer sums the number column over the rows found.
    CatalogSummaryBar* summary = page->summaryBar();
    summary->refreshNow();
    EXPECT_TRUE(summary->isVisibleTo(page));
    EXPECT_EQ(summary->lines(), QStringList{QString::fromUtf8(
                                    "<b>Precio</b>: suma 74,25 · media 24,75 · mín. 14,75 · máx. 32,75")});
    EXPECT_EQ(summary->findChild<QLabel*>()->accessibleName(),
              QString::fromUtf8("Precio: suma 74,25; media 24,75; mínimo 14,75; máximo 32,75; de 3 valores"));
    page->setViewMode("gallery");
    settle();
    EXPECT_EQ(page->galleryView()->cards().size(), 3);
    page->setViewMode("table");
    settle();

    // Sorted by Leído, then by Precio descending, from the panel: all three
    // are read, so the price decides.
    named<QComboBox>(panel, "Ordenar por")->setCurrentText(QString::fromUtf8("Leído"));
    named<QComboBox>(panel, "Ordenar después (nivel 2) por")->setCurrentText("Precio");
    named<QComboBox>(panel, "Ordenar después (nivel 2) por: sentido")->setCurrentText("descendente");
    settle();
    QStringList titles;
    for (int r = 0; r < model->rowCount(); ++r)
        titles << model->index(r, 0).data().toString();
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Sobre héroes y tumbas 5"),
                                   QString::fromUtf8("Sobre héroes y tumbas 4"),
                                   QString::fromUtf8("Sobre héroes y tumbas 2")}));

    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        stack.resize(1280, 800);
        settle(200);
        stack.grab().save(folder + "/catalog-filters-table.png");
        page->setViewMode("cards");
        settle(200);
        stack.grab().save(folder + "/catalog-filters.png");
        stack.resize(1024, 700);
        settle(200);
        stack.grab().save(folder + "/catalog-filters-1024.png");
    }

    // "Quitar filtros" brings every row back and keeps the sort.
    named<QAbstractButton>(panel, "Quitar filtros")->click();
    settle();
    EXPECT_EQ(countText(panel), "40 filas");
    EXPECT_EQ(named<QLineEdit>(panel, "Filtro de Autor: texto")->text(), QString());
    EXPECT_EQ(named<QComboBox>(panel, "Ordenar por")->currentText(), QString::fromUtf8("Leído"));
    // The panel closes with the same keys, the focus back on its button.
    pressFilterKeys(page);
    settle();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(focused()->objectName(), "filtersButton");
}

// A view saved from the panel (filters, sort, the table's columns, the mode)
// goes to the server with the catalog; the catalog read again opens on it
// when it is the default, and it can be removed.
TEST_F(CatalogFiltersTest, AViewSavedFromThePanelIsWhatTheCatalogOpensOnNextTime) {
    Catalog catalog = library();
    catalog.description = QString();
    AppPageStack stack(new QWidget);
    CatalogDetailView* page = open(stack, catalog);
    page->toggleFilterPanel();
    CatalogFilterPanel* panel = page->filterPanel();
    named<QLineEdit>(panel, "Filtro de Precio: máximo")->setFocus();
    type(QStringLiteral("10"));
    QTest::keyClick(focused(), Qt::Key_Return);
    named<QComboBox>(panel, "Ordenar por")->setCurrentText("Precio");
    named<QComboBox>(panel, "Ordenar por: sentido")->setCurrentText("descendente");
    settle();
    EXPECT_EQ(countText(panel), "7 de 40 filas"); // 5 + 0,75·i ≤ 10: i ≤ 6
    page->setViewMode("table");
    settle();
    CatalogTableView* table = page->tableView();
    table->setColumnHidden(1, true); // Autor
    settle();

    named<QLineEdit>(panel, "Nombre de la vista")->setFocus();
    type(QStringLiteral("Baratos en tabla"));
    named<QCheckBox>(panel, "Vista predeterminada al abrir el catálogo")->setChecked(true);
    named<QAbstractButton>(panel, "Guardar vista")->click();
    settle();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Catalog> c =
            testing_support::runTask(ApiBackend::instance().getCatalogById(catalog.id));
        return c && !c->views.isEmpty();
    }));
    const Catalog stored = *testing_support::runTask(ApiBackend::instance().getCatalogById(catalog.id));
    ASSERT_EQ(stored.views.size(), 1);
    const views::SavedView& view = stored.views[0];
    EXPECT_EQ(view.name, "Baratos en tabla");
    EXPECT_TRUE(view.isDefault);
    EXPECT_EQ(view.mode, "table");
    QStringList shown;
    for (const views::ViewColumn& c : view.columns)
        shown << c.name;
    EXPECT_EQ(shown, (QStringList{QString::fromUtf8("Título"), "Precio", "Compra", QString::fromUtf8("Leído"),
                                  "Estado", QString::fromUtf8("Valoración")}));
    EXPECT_GT(view.columns[0].width, 0);
    QComboBox* saved = named<QComboBox>(panel, "Vista guardada");
    EXPECT_EQ(saved->currentText(), "Baratos en tabla (predeterminada)");
    stack.pop();
    settle();

    // Read again (as another device would): it opens on its default view.
    CatalogDetailView* again = open(stack, stored);
    EXPECT_EQ(again->viewMode(), "table");
    ASSERT_TRUE(again->tableView());
    EXPECT_TRUE(again->tableView()->isColumnHidden(1));
    EXPECT_EQ(again->tableView()->model()->rowCount(), 7);
    EXPECT_EQ(again->tableView()->model()->index(0, 2).data(Qt::EditRole).toString(),
              "9,5"); // the dearest first
    again->toggleFilterPanel();
    CatalogFilterPanel* panel2 = again->filterPanel();
    EXPECT_EQ(named<QLineEdit>(panel2, "Filtro de Precio: máximo")->text(), "10");
    EXPECT_EQ(named<QComboBox>(panel2, "Vista guardada")->currentText(), "Baratos en tabla (predeterminada)");

    // Removed, it is gone from the server too.
    named<QAbstractButton>(panel2, "Eliminar la vista elegida")->click();
    settle();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Catalog> c =
            testing_support::runTask(ApiBackend::instance().getCatalogById(catalog.id));
        return c && c->views.isEmpty();
    }));
    EXPECT_EQ(named<QComboBox>(panel2, "Vista guardada")->count(), 1);
}
