/*
 * Checks how row filters, saved views and column summaries behave, largely through tables of
 * inputs and expected results. A filter is compiled against the settings of its column, whose type
 * decides how its bounds are read, and the result is then matched against a row held as a map from
 * column name to text. Filters and sort levels also go to JSON and back, and a catalog's views
 * carry them in that JSON form. The summary tests pass cells through a callback and compare the
 * finished Spanish text.
 */
#include "models/Catalog.h"
#include "models/ColumnSummary.h"
#include "models/RowFilter.h"

#include <gtest/gtest.h>

namespace {

using columns::ColumnType;
using rowfilter::ColumnFilter;
using rowfilter::CompiledFilter;
using rowfilter::FilterSet;
using rowfilter::Op;

// The column is always "C", the name that cell() and the table's filters also use; a different
// name here would leave the filter without its type.
columns::ColumnSettings settingsOf(ColumnType type, QStringList options = {}) {
    columns::ColumnSettings settings;
    columns::ColumnSetting setting;
    setting.type = type;
    setting.options = std::move(options);
    settings.set("C", setting);
    return settings;
}

// Null and "" give different rows: null leaves the key out, while "" stores the column with an
// empty text. Both are needed, since a missing column and a blank cell are separate inputs to
// matches().
OrderedStringMap cell(const char* value) {
    OrderedStringMap data;
    if (value) data.insert("C", QString::fromUtf8(value));
    return data;
}

// The table fills these members by position, so reordering them changes what its rows mean. For
// atLeast, min carries the number of stars.
struct Case {
    ColumnType type;
    Op op;
    const char* text;
    const char* min;
    const char* max;
    QStringList values;
    const char* value; // nullptr: the row lacks the column
    bool passes;
};

// One filter on column "C" against one stored (canonical) value.
TEST(RowFilterTest, EachTypeMatchesItsValues) {
    const QStringList none;
    // Values are picked so that a wrong reading flips the result. If "1.000" were read as one, 999
    // would pass. If "32/01/2026" rolled over into February, 2020-01-01 would fall before it and
    // fail, whereas the expected result is a pass because the bound is ignored.
    const Case cases[] = {
        // Texto and Enlace: contains / equals, case and accents ignored.
        {ColumnType::text, Op::contains, "sabato", "", "", none, "Ernesto Sábato", true},
        {ColumnType::text, Op::contains, "SÁBATO", "", "", none, "ernesto sabato", true},
        {ColumnType::text, Op::contains, "borges", "", "", none, "Ernesto Sábato", false},
        {ColumnType::text, Op::contains, "x", "", "", none, nullptr, false},
        {ColumnType::text, Op::contains, "  ", "", "", none, "cualquiera", true}, // blank: no filter
        {ColumnType::text, Op::equals, "ernesto sabato", "", "", none, "Ernesto Sábato", true},
        {ColumnType::text, Op::equals, "sabato", "", "", none, "Ernesto Sábato", false},
        {ColumnType::link, Op::contains, "ejemplo.es", "", "", none, "https://ejemplo.es/a", true},
        {ColumnType::link, Op::equals, "https://ejemplo.es/a", "", "", none, "https://ejemplo.es/b", false},
        // Número: a range given the Spanish or the canonical way, either end open.
        {ColumnType::number, Op::range, "", "10", "20", none, "12.5", true},
        {ColumnType::number, Op::range, "", "12,50", "", none, "12.5", true}, // bounds included
        {ColumnType::number, Op::range, "", "", "12,49", none, "12.5", false},
        {ColumnType::number, Op::range, "", "1.000", "", none, "999", false}, // "1.000" typed: a thousand
        {ColumnType::number, Op::range, "", "1.000", "", none, "1234.5", true},
        {ColumnType::number, Op::range, "", "-5", "0", none, "-3", true},
        {ColumnType::number, Op::range, "", "0", "", none, "", false}, // a blank is no number
        {ColumnType::number, Op::range, "", "0", "", none, nullptr, false},
        {ColumnType::number, Op::range, "", "", "", none, "", true},      // open both ways: no filter
        {ColumnType::number, Op::range, "", "abc", "", none, "5", true},  // a bad bound filters nothing
        {ColumnType::text, Op::range, "", "10", "", none, "12,50", true}, // untyped numbers read too
        {ColumnType::text, Op::range, "", "10", "", none, "doce", false},
        // Fecha: a range of dates typed as users write them or ISO.
        {ColumnType::date, Op::range, "", "01/01/2026", "31/12/2026", none, "2026-06-15", true},
        {ColumnType::date, Op::range, "", "2026-01-01", "", none, "2025-12-31", false},
        {ColumnType::date, Op::range, "", "", "31/12/2026", none, "2026-12-31", true},
        {ColumnType::date, Op::range, "", "01/01/2026", "", none, "", false},
        {ColumnType::date, Op::range, "", "32/01/2026", "", none, "2020-01-01", true}, // bad bound
        // Sí/No.
        {ColumnType::boolean, Op::isTrue, "", "", "", none, "true", true},
        {ColumnType::boolean, Op::isTrue, "", "", "", none, "false", false},
        {ColumnType::boolean, Op::isFalse, "", "", "", none, "false", true},
        {ColumnType::boolean, Op::isFalse, "", "", "", none, "", false},
        // Lista: one of a set of values.
        {ColumnType::list, Op::anyOf, "", "", "", {"Nuevo", "Usado"}, "Usado", true},
        {ColumnType::list, Op::anyOf, "", "", "", {"Nuevo"}, "Usado", false},
        {ColumnType::list, Op::anyOf, "", "", "", {"Nuevo"}, "", false},
        {ColumnType::list, Op::anyOf, "", "", "", none, "Usado", true}, // nothing chosen: no filter
        // Valoración: at least N stars.
        {ColumnType::rating, Op::atLeast, "", "3", "", none, "3", true},
        {ColumnType::rating, Op::atLeast, "", "3", "", none, "5", true},
        {ColumnType::rating, Op::atLeast, "", "3", "", none, "2", false},
        {ColumnType::rating, Op::atLeast, "", "1", "", none, "", false},
        {ColumnType::rating, Op::atLeast, "", "", "", none, "0", true},
    };
    for (const Case& c : cases) {
        const ColumnFilter f{
            "C",     c.op, QString::fromUtf8(c.text), QString::fromUtf8(c.min), QString::fromUtf8(c.max),
            c.values};
        // Names the failing table row in the test output, with "(none)" telling a missing column
        // from a blank cell. Passing all the texts to one arg() call replaces the markers in a
        // single pass, so a "%" inside a value is not taken for a marker.
        SCOPED_TRACE(QStringLiteral("%1 %2 [%3|%4|%5] on %6")
                         .arg(columns::typeKey(c.type), rowfilter::opKey(c.op), f.text, f.min, f.max,
                              c.value ? QString::fromUtf8(c.value) : QStringLiteral("(none)"))
                         .toStdString());
        // Every type gets the same two options, though only the list rows choose among them.
        const CompiledFilter compiled = CompiledFilter::compile(f, settingsOf(c.type, {"Nuevo", "Usado"}));
        EXPECT_EQ(compiled.matches(cell(c.value)), c.passes);
    }
}

TEST(RowFilterTest, BadBoundsAreToldInSpanishAndFiltersCombineWithAnd) {
    columns::ColumnSettings settings;
    columns::ColumnSetting number, date;
    number.type = ColumnType::number;
    date.type = ColumnType::date;
    settings.set("Precio", number);
    settings.set("Compra", date);

    // One filter has a bad lower bound and the other a bad upper bound, so both ends are checked
    // for errors. With neither usable, the set ends up inactive.
    const FilterSet bad(
        {{"Precio", Op::range, {}, "doce", {}, {}}, {"Compra", Op::range, {}, {}, "ayer", {}}}, settings);
    EXPECT_FALSE(bad.isActive());
    // Errors come in the order of the filters and quote the text as typed. The extra parentheses
    // keep the macro from splitting the list at its commas.
    EXPECT_EQ(bad.errors(), (QStringList{QStringLiteral("Precio: «doce» no es un número"),
                                         QStringLiteral("Compra: «ayer» no es una fecha")}));

    // "Autor" has no entry in the settings, yet its text filter still has to work.
    const FilterSet both(
        {{"Precio", Op::range, {}, "10", {}, {}}, {"Autor", Op::contains, "sabato", {}, {}, {}}}, settings);
    OrderedStringMap row;
    row.insert("Precio", "12.5");
    row.insert("Autor", QStringLiteral("Sábato"));
    EXPECT_TRUE(both.matches(row));
    // Each of the two failing rows breaks just one filter: here 9 is below 10 while the author
    // still matches. The price is put back before the author changes.
    row.insert("Precio", "9");
    EXPECT_FALSE(both.matches(row));
    row.insert("Precio", "12.5");
    row.insert("Autor", "Borges");
    EXPECT_FALSE(both.matches(row));
}

TEST(RowFilterTest, FiltersAndSortLevelsReadBackFromJson) {
    // Between them these fill a bound, a list of values, a text and nothing beyond the operation,
    // so each kind of content makes the round trip.
    const ColumnFilter filters[] = {
        {"Precio", Op::range, {}, "12,50", {}, {}},
        {"Estado", Op::anyOf, {}, {}, {}, {"Nuevo", "Usado"}},
        {"Autor", Op::equals, QStringLiteral("Sábato"), {}, {}, {}},
        {"Leído", Op::isFalse, {}, {}, {}, {}},
    };
    for (const ColumnFilter& f : filters)
        EXPECT_EQ(ColumnFilter::fromJson(f.toJson()), f);
    // Empty parts are not written, and the bound stays as typed: "12,50", not 12.5.
    EXPECT_EQ(json::serialize(json::Value(filters[0].toJson())),
              R"({"column":"Precio","op":"range","min":"12,50"})");
    // An unknown operation or a missing column yields no filter at all, rather than one with
    // defaults.
    EXPECT_FALSE(ColumnFilter::fromJson(json::Object{{"column", "A"}, {"op", "bogus"}}));
    EXPECT_FALSE(ColumnFilter::fromJson(json::Object{{"op", "contains"}}));
    const rowfilter::SortLevel level{"Precio", true};
    EXPECT_EQ(rowfilter::SortLevel::fromJson(level.toJson()), level);
}

TEST(RowFilterTest, CountOfMatchingRows) {
    // The total is named separately only when some rows are left out; equal counts give the short
    // form.
    EXPECT_EQ(rowfilter::matchCountText(12, 120), "12 de 120 filas");
    EXPECT_EQ(rowfilter::matchCountText(120, 120), "120 filas");
    EXPECT_EQ(rowfilter::matchCountText(1500, 1000000), "1.500 de 1.000.000 filas");
}

} // namespace

namespace {

TEST(SavedViewsTest, ACatalogWritesItsViewsOnlyWhenItHasSomeAndReadsThemBack) {
    Catalog c;
    c.id = "c1";
    c.name = "Libros";
    c.columns = {"Título", "Precio"};
    EXPECT_FALSE(c.toJson().contains(u"views"));

    views::SavedView view;
    view.name = "Baratos";
    view.isDefault = true;
    view.mode = "table";
    view.filters.emplace_back(ColumnFilter{"Precio", Op::range, {}, {}, "10", {}}.toJson());
    view.sorts.emplace_back(rowfilter::SortLevel{"Precio", true}.toJson());
    // Width 0 stands for no width set: it is left out of the JSON, and a column without one reads
    // back as 0.
    view.columns = {{"Precio", 120}, {QStringLiteral("Título"), 0}};
    c.views = {view, views::SavedView{"Todo", false, {}, {}, {}, {}}};
    const json::Object written = c.toJson();
    EXPECT_EQ(
        json::serialize(written.value(u"views")),
        QStringLiteral(R"([{"name":"Baratos","default":true,"mode":"table",)"
                       R"("filters":[{"column":"Precio","op":"range","max":"10"}],)"
                       R"("sorts":[{"column":"Precio","descending":true}],)"
                       R"("columns":[{"name":"Precio","width":120},{"name":"Título"}]},{"name":"Todo"}])")
            .toUtf8());
    EXPECT_EQ(Catalog::fromJson(written).views, c.views);

    // Read tolerantly: views without a name, bad modes and widths are dropped or emptied.
    json::Object odd = written;
    odd.insert(
        "views",
        json::parse(QByteArray(
            R"([{"mode":"table"},{"name":"X","mode":"lista","columns":[{"name":"A","width":"ancho"},{}]}])")));
    const QList<views::SavedView> read = Catalog::fromJson(odd).views;
    // An ASSERT, because read[0] below needs the one view that survives.
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].mode, QString());
    // "ancho" is not a number and becomes 0, while the column without a name is dropped.
    EXPECT_EQ(read[0].columns, (QList<views::ViewColumn>{{"A", 0}}));
}

} // namespace

namespace {

TEST(ColumnSummaryTest, FiguresOfTheNumbersShownTheSpanishWay) {
    // In the first row the sum 1254.25 over 3 is 418.083…, shown as 418,08. In the third, 9.5 is
    // divided by the 2 numbers found, not by the 4 cells, giving 4,75.
    const struct {
        QStringList cells;
        const char* text;
    } cases[] = {
        {{"12.5", "7.25", "1234.5"}, "suma 1.254,25 · media 418,08 · mín. 7,25 · máx. 1.234,5"},
        {{"0.1", "0.2"}, "suma 0,3 · media 0,15 · mín. 0,1 · máx. 0,2"}, // no binary remainder
        {{"12,50", "", "abc", "-3"},
         "suma 9,5 · media 4,75 · mín. -3 · máx. 12,5"}, // blanks and texts left out
        {{"5"}, "suma 5 · media 5 · mín. 5 · máx. 5"},
        {{"", "nada"}, "sin números"},
        {{}, "sin números"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cells.join("|").toStdString());
        // The callback hands out pointers into c.cells, which outlives the call.
        const ColumnSummary s = ColumnSummary::of(int(c.cells.size()), [&](int i) { return &c.cells[i]; });
        EXPECT_EQ(s.text(), QString::fromUtf8(c.text));
    }
    const QStringList two{"1", "2"};
    // The spoken form writes the labels in full and adds how many values were counted.
    EXPECT_EQ(ColumnSummary::of(2, [&](int i) { return &two[i]; }).accessibleText(),
              QString::fromUtf8("suma 3; media 1,5; mínimo 1; máximo 2; de 2 valores"));
    // A row without the column counts for nothing.
    EXPECT_EQ(ColumnSummary::of(3, [&](int i) { return i == 1 ? nullptr : &two[0]; }).count, 2);
}

} // namespace
