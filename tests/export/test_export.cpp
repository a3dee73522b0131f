// The catalog export: file and sheet names, CSV bytes, workbooks read back by
// a real spreadsheet client (openpyxl), and the whole export with a scripted
// folder chooser.
#include "FakeFileSelector.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "services/ExportService.h"
#include "utils/AppError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

// Every catalog gets the id c1 and its rows r1, r2 and so on in list order. Row maps are stored as
// given, so a test can leave a column out, add a key that no column has, or shuffle the keys.
// Column settings keep their defaults; a test that needs typed columns sets them on the returned
// catalog.
Catalog makeCatalog(const QString& name, const QStringList& columns, const QList<OrderedStringMap>& rows) {
    Catalog c;
    c.id = QStringLiteral("c1");
    c.name = name;
    c.columns = columns;
    int n = 0;
    for (const OrderedStringMap& data : rows) {
        CatalogRow r;
        r.id = QStringLiteral("r%1").arg(++n);
        r.data = data;
        c.rows.append(r);
    }
    return c;
}

// A file that cannot be opened gives a marker text instead of empty bytes, because an empty file
// is a valid result here: a catalog without columns or rows is expected to export as "". With an
// empty fallback, a missing file would pass that case.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

// Hidden files are listed too, so a leftover temporary file whose name begins with a dot would
// make the comparison fail. The list holds bare names without the folder and is sorted by name.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// What openpyxl reads from workbooks (see read_xlsx.py).
QJsonValue readBack(const QString& mode, const QStringList& files) {
    // The script path is glued together at compile time from string literals, so it is found
    // whatever folder the tests run in. All the files go to one Python process, which saves
    // starting the interpreter once per workbook.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(ORQUEL_SOURCE_DIR "/tests/export/read_xlsx.py"), mode} + files);
    // The wait also returns false when Python could not be started. The failure is recorded
    // without stopping the test, and the null value returned becomes an empty object or array in
    // the callers' toObject() and toArray().
    if (!p.waitForFinished(150000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read the workbook: " << p.readAllStandardError().toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    // The callers read an array from the mode "names" and an object from "full" and "count", so
    // both kinds of document pass through. Output that is not JSON has already failed the check
    // above and comes back as an empty object.
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// This text is 39 characters long; the tests append a Z to reach 40. Its first 31 characters end
// exactly after "tienda", so a sheet name cut from it is "Inventario_general_de_la_tienda".
const QString k40 = QStringLiteral("Inventario general de la tienda 2024 AB");
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units

} // namespace

// ---------------------------------------------------------------- names

TEST(ExportNames, FileNames) {
    ASSERT_EQ(k40.size() + 1, 40); // the table below names a 40-character catalog
    // Forty characters fit in a file name, which is cut at 50, but not in a sheet name, which is
    // cut at 31. The same catalog name therefore stays whole here and is shortened in the sheet
    // tests.
    const QString forty = k40 + u'Z';
    // Forbidden characters are replaced one for one, so nine of them give nine underscores, and
    // dots stay while path separators go. The limit counts UTF-16 units: 49 letters plus the emoji
    // need 51, so the whole emoji is dropped, while 48 letters plus the emoji are exactly 50 and
    // stay.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Ventas 2024/Q1"), QStringLiteral("Ventas_2024_Q1")},
        {QStringLiteral("[Inventario]"), QStringLiteral("[Inventario]")}, // brackets are fine in file names
        {forty, QString(forty).replace(u' ', u'_')},
        {QString(), QStringLiteral("catalog")},
        {QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QString(60, u'a'), QString(50, u'a')},
        // A cut never keeps half of a surrogate pair.
        {QString(49, u'a') + kEmoji + u'b', QString(49, u'a')},
        {QString(48, u'a') + kEmoji + u'b', QString(48, u'a') + kEmoji},
        // Control characters would make names no file manager can show.
        {QStringLiteral("a\nb\tc") + QChar(0) + u'd', QStringLiteral("a_b_c_d")},
        {QString::fromUtf8("Año ñandú"), QString::fromUtf8("Año_ñandú")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportService::_sanitizeFileName(c.name), c.expected) << c.name.toStdString();
    // The number passed in goes between the cleaned name and the extension. The name is cleaned
    // first, so its slash cannot turn into a folder in the result.
    EXPECT_EQ(
        ExportService::fileNameFor(QStringLiteral("Ventas 2024/Q1"), QStringLiteral("xlsx"), 1734000000123),
        QStringLiteral("Ventas_2024_Q1_1734000000123.xlsx"));
    // An empty name falls back to "catalog" before the number is added, so the file name never
    // begins with the underscore.
    EXPECT_EQ(ExportService::fileNameFor(QString(), QStringLiteral("csv"), 7),
              QStringLiteral("catalog_7.csv"));
}

TEST(ExportNames, SheetNames) {
    const QString forty = k40 + u'Z';
    // Sheet names follow stricter rules than file names: brackets are replaced as well, the limit
    // is 31 UTF-16 units, and an empty name becomes "Sheet1". The end has to be checked after the
    // cut: 30 letters, an apostrophe and a "b" are 32 units, and only the cut at 31 brings the
    // apostrophe to the end, where it becomes an underscore.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Ventas 2024/Q1"), QStringLiteral("Ventas_2024_Q1")},
        {QStringLiteral("[Inventario]"), QStringLiteral("_Inventario_")},
        {forty, QString(forty).replace(u' ', u'_').left(31)},
        {QString(), QStringLiteral("Sheet1")},
        {QStringLiteral("<>:\"/\\|?*[]"), QStringLiteral("___________")},
        // Excel refuses apostrophes at either end and keeps "History" for itself.
        {QStringLiteral("'Q1'"), QStringLiteral("_Q1_")},
        {QStringLiteral("'"), QStringLiteral("_")},
        {QStringLiteral("Juan's"), QStringLiteral("Juan's")},
        {QStringLiteral("History"), QStringLiteral("History_")},
        {QStringLiteral("HISTORY"), QStringLiteral("HISTORY_")},
        {QStringLiteral("History 2"), QStringLiteral("History_2")},
        // The cut at 31 may leave an apostrophe at the end.
        {QString(30, u'a') + QStringLiteral("'b"), QString(30, u'a') + u'_'},
        {QString(30, u'a') + kEmoji, QString(30, u'a')},
        {QString(29, u'a') + kEmoji + u'b', QString(29, u'a') + kEmoji},
        {QStringLiteral("a\tb"), QStringLiteral("a_b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportService::_sanitizeSheetName(c.name), c.expected) << c.name.toStdString();
}

// ---------------------------------------------------------------- CSV

TEST(ExportCsv, BytesExactly) {
    const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
    // Expected values are raw bytes, so separators, quotes and encoding are all fixed. A separator
    // stands between records and none follows the last: without columns, the empty header and
    // three empty rows are four records, hence three CR LF pairs. A value made of two quotes
    // becomes six: each one doubled, plus the enclosing pair.
    const struct {
        const char* what;
        Catalog catalog;
        QByteArray expected;
    } cases[] = {
        {"plain values, CR LF between records, none after the last",
         makeCatalog(QStringLiteral("x"), ab, {{{"A", "1"}, {"B", "2"}}, {{"A", "tres"}, {"B", "cuatro"}}}),
         "A,B\r\n1,2\r\ntres,cuatro"},
        {"quoting: comma, quote doubled, CR, LF; a leading space stays unquoted",
         makeCatalog(QStringLiteral("x"), ab,
                     {{{"A", "a,b"}, {"B", "di \"hola\""}},
                      {{"A", "l1\nl2"}, {"B", "a\rb"}},
                      {{"A", " x"}, {"B", "\"\""}},
                      {{"A", "fin \""}, {"B", "\r\n"}}}),
         "A,B\r\n\"a,b\",\"di \"\"hola\"\"\"\r\n\"l1\nl2\",\"a\rb\"\r\n x,\"\"\"\"\"\"\r\n\"fin "
         "\"\"\",\"'\r\n\""}, // a value that begins with CR is neutralised (see below)
        {"missing values are empty fields; keys outside the columns are not exported; key order is free",
         makeCatalog(QStringLiteral("x"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                     {{{"C", "c"}, {"Z", "fuera"}, {"A", "a"}}, {}, {{"B", ""}}}),
         "A,B,C\r\na,,c\r\n,,\r\n,,"},
        {"header only", makeCatalog(QStringLiteral("x"), ab, {}), "A,B"},
        {"header names are quoted like values",
         makeCatalog(QStringLiteral("x"), {QStringLiteral("Precio, €"), QStringLiteral("Nota")}, {}),
         "\"Precio, \xE2\x82\xAC\",Nota"},
        {"no columns: only the separators between records",
         makeCatalog(QStringLiteral("x"), {}, {{{"A", "1"}}, {}, {}}), "\r\n\r\n\r\n"},
        {"no columns, no rows", makeCatalog(QStringLiteral("x"), {}, {}), ""},
        {"control characters other than CR and LF are written as they are",
         makeCatalog(QStringLiteral("x"), ab, {{{"A", "a\tb"}, {"B", QString(QChar(1)) + u'z'}}}),
         "A,B\r\na\tb,\x01z"},
        {"UTF-8 without byte-order mark",
         makeCatalog(QStringLiteral("x"), {QString::fromUtf8("Año")}, {{{QString::fromUtf8("Año"), kEmoji}}}),
         "A\xC3\xB1o\r\n\xF0\x9F\x98\x80"},
    };
    // The folder is shared by all the cases and each writes to the same path, so from the second
    // case on the writer also has to replace an existing file.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text builder and the file writer are held to the same bytes, so a change to the
        // quoting or separators of one has to be made in the other as well.
        EXPECT_EQ(ExportService::_buildCatalogCsv(c.catalog).toUtf8(), c.expected);
        const QString path = dir.filePath(QStringLiteral("out.csv"));
        ExportService::writeCatalogCsv(c.catalog, path);
        EXPECT_EQ(readFile(path), c.expected);
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("out.csv")}); // nothing else left behind
}

TEST(ExportCsv, LargeCatalogStreamsInPieces) {
    // More than one buffer's worth, with values in and out of column order.
    Catalog c = makeCatalog(QStringLiteral("x"), {QStringLiteral("A"), QStringLiteral("B")}, {});
    QByteArray expected = "A,B";
    // Odd rows store B before A and hold a comma, even rows are in column order and need no
    // quotes. Row 1 must come out as 1,"b,1" and row 2 as 2,valor 2, so a writer that followed the
    // order of the map instead of the columns would fail on every odd row.
    for (int i = 0; i < 40000; ++i) {
        CatalogRow r;
        if (i % 2)
            r.data = {{QStringLiteral("B"), QStringLiteral("b,%1").arg(i)},
                      {QStringLiteral("A"), QString::number(i)}};
        else
            r.data = {{QStringLiteral("A"), QString::number(i)},
                      {QStringLiteral("B"), QStringLiteral("valor %1").arg(i)}};
        c.rows.append(r);
        // The separator is put before each row and not after it, which leaves the last record
        // without a line end, as in the small cases.
        expected += "\r\n" + QByteArray::number(i) + ',' +
                    (i % 2 ? "\"b," + QByteArray::number(i) + '"' : "valor " + QByteArray::number(i));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QList<qint64> progress;
    ExportService::writeCatalogCsv(c, path, [&progress](qint64 done, qint64 total) {
        // The total counts data rows only; the header is not part of it.
        EXPECT_EQ(total, 40000);
        progress << done;
    });
    EXPECT_EQ(readFile(path), expected);
    // Stops the test here when nothing was reported, since last() needs a list that is not empty.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 40000);
    // The counts may repeat but must not go back. How often progress is reported is left open;
    // only the final value is fixed, at the full row count.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(ExportCsv, ReplacesAnExistingFileAndFailsInAMissingFolder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("same.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is longer than the new one on purpose: if the writer wrote over the file
    // without shortening it, the tail of the old text would remain after the "A".
    old.write("antiguo contenido más largo que el nuevo");
    old.close();
    ExportService::writeCatalogCsv(makeCatalog(QStringLiteral("x"), {QStringLiteral("A")}, {}), path);
    EXPECT_EQ(readFile(path), "A");
    // The folder "no" does not exist, and the writer must report that as an AppError, the type the
    // callers handle, and not create the folder.
    EXPECT_THROW(ExportService::writeCatalogCsv(makeCatalog(QStringLiteral("x"), {QStringLiteral("A")}, {}),
                                                dir.filePath(QStringLiteral("no/existe.csv"))),
                 AppError);
}

// Values a spreadsheet would run as formulas when it opens the file (formula
// injection: "=HYPERLINK(…)", "@SUM(…)", "-2+3"…) get a leading apostrophe,
// which makes them text; numbers with a sign stay numbers.
TEST(ExportCsv, ValuesASpreadsheetWouldRunAsFormulasAreNeutralised) {
    // The test is whether the whole value reads as a number, not just its first character. "-0.25"
    // and "+1e5" do and stay as they are, while "-2+3", a lone "-" and a phone number with spaces
    // do not. "-3,50" also counts as a number and is quoted only because of its comma. A leading
    // space keeps the "=" from being first, so " =1" is left alone.
    const struct {
        QString value;
        QByteArray written;
        bool neutralised;
    } cases[] = {
        {QStringLiteral("=1+1"), "'=1+1", true},
        {QStringLiteral("=HYPERLINK(\"http://x.test\",\"ver\")"),
         "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"ver\"\")\"", true},
        {QStringLiteral("+34 600 000 000"), "'+34 600 000 000", true},
        {QStringLiteral("-2+3"), "'-2+3", true},
        {QStringLiteral("@SUM(A1:A9)"), "'@SUM(A1:A9)", true},
        {QStringLiteral("\tcmd"), "'\tcmd", true},
        {QStringLiteral("\r=1"), "\"'\r=1\"", true},
        {QStringLiteral("=año"), "'=a\xC3\xB1o", true},
        {QStringLiteral("-"), "'-", true},
        {QStringLiteral("-0.25"), "-0.25", false},
        {QStringLiteral("+1e5"), "+1e5", false},
        {QStringLiteral("-3,50"), "\"-3,50\"", false},
        {QStringLiteral("a=b"), "a=b", false},
        {QStringLiteral(" =1"), " =1", false},
        {QString(), "", false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const Catalog catalog = makeCatalog(QStringLiteral("x"), {QStringLiteral("A")}, {{{"A", c.value}}});
        // The apostrophe is added before quoting, so it ends up inside the quotes: a CR followed
        // by =1 becomes a quote, the apostrophe, the value and the closing quote. Added
        // afterwards, it would stand before the opening quote and break the field.
        EXPECT_EQ(ExportService::_buildCatalogCsv(catalog).toUtf8(), "A\r\n" + c.written);
        const QString path = dir.filePath(QStringLiteral("f.csv"));
        // The writer returns how many values it neutralised. Each catalog here has one cell and a
        // harmless column name, so the count is 1 or 0.
        EXPECT_EQ(ExportService::writeCatalogCsv(catalog, path), c.neutralised ? 1 : 0);
        EXPECT_EQ(readFile(path), "A\r\n" + c.written);
    }
    // Column names too.
    EXPECT_EQ(ExportService::_buildCatalogCsv(makeCatalog(QStringLiteral("x"), {QStringLiteral("=A")}, {}))
                  .toUtf8(),
              "'=A");
}

// ---------------------------------------------------------------- XLSX

TEST(ExportXlsx, LayoutAsASpreadsheetReadsIt) {
    // The rows cover what the layout must cope with: keys in another order than the columns, a key
    // without a column ("Fuera"), a missing price in the second row and a missing year in the
    // third. "007" and "=1+1" would change if they were written as a number or a formula.
    const Catalog c =
        makeCatalog(QStringLiteral("Ventas 2024/Q1"),
                    {QStringLiteral("Nombre"), QStringLiteral("Precio"), QString::fromUtf8("Año")},
                    {{{"Nombre", "Ana"}, {"Precio", "007"}, {QString::fromUtf8("Año"), "2024"}},
                     {{"Nombre", "=1+1"},
                      {"Fuera", "no"},
                      {QString::fromUtf8("Año"), QString::fromUtf8("ñandú ") + kEmoji}},
                     {{"Precio", "1.5"}, {"Nombre", "a\nb"}}});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("layout.xlsx"));
    ExportService::writeCatalogExcel(c, path);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("layout.xlsx")});

    const QJsonObject book = readBack(QStringLiteral("full"), {path}).toObject();
    EXPECT_EQ(book[u"sheets"].toArray(), QJsonArray{QStringLiteral("Ventas_2024_Q1")});
    // One header row and three data rows make four. The width stays at three because the key
    // "Fuera" must not open a column of its own.
    EXPECT_EQ(book[u"maxRow"].toInt(), 4);
    EXPECT_EQ(book[u"maxColumn"].toInt(), 3);
    // Every written cell is text, numbers and formulas included ("t": "s").
    const char* expected[4][3] = {{"Nombre", "Precio", "Año"},
                                  {"Ana", "007", "2024"},
                                  {"=1+1", nullptr, "ñandú \xF0\x9F\x98\x80"},
                                  {"a\nb", "1.5", nullptr}};
    const QJsonArray rows = book[u"rows"].toArray();
    ASSERT_EQ(rows.size(), 4);
    for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << j);
            const QJsonObject cell = rows[r].toArray()[j].toObject();
            if (expected[r][j]) {
                EXPECT_EQ(cell[u"v"].toString(), QString::fromUtf8(expected[r][j]));
                EXPECT_EQ(cell[u"t"].toString(), QStringLiteral("s"));
            } else {
                // The script has to report an empty cell as an explicit JSON null. A key left out
                // would read as undefined, for which isNull() is false, and the same goes for the
                // other null checks in this test.
                EXPECT_TRUE(cell[u"v"].isNull());
            }
        }
    }
    for (const QJsonValue& s : book[u"headerStyles"].toArray()) {
        const QJsonObject style = s.toObject();
        EXPECT_TRUE(style[u"bold"].toBool());
        // openpyxl gives colours as ARGB, so the leading FF is the alpha part and the three equal
        // E8 bytes make a light grey.
        EXPECT_EQ(style[u"fill"].toString(), QStringLiteral("FFE8E8E8"));
        EXPECT_EQ(style[u"pattern"].toString(), QStringLiteral("solid"));
        EXPECT_EQ(style[u"align"].toString(), QStringLiteral("center"));
    }
    // Body cells must carry none of the header's look, so a style that leaks from the first row
    // into the data is caught here.
    for (const QJsonValue& s : book[u"bodyStyles"].toArray()) {
        const QJsonObject style = s.toObject();
        EXPECT_FALSE(style[u"bold"].toBool());
        EXPECT_TRUE(style[u"fill"].isNull());
        EXPECT_TRUE(style[u"align"].isNull());
    }
    // Width 20 characters; the file keeps it with the padding spreadsheets add
    // for the cell margins (20.71...).
    const QJsonObject widths = book[u"widths"].toObject();
    for (const char* letter : {"A", "B", "C"}) {
        // A width missing from the answer reads as 0 and fails the lower bound.
        const double w = widths[QLatin1String(letter)].toDouble();
        EXPECT_GE(w, 20.0) << letter;
        EXPECT_LT(w, 21.0) << letter;
    }
    EXPECT_TRUE(widths[u"D"].isNull());
    EXPECT_TRUE(book[u"freeze"].isNull());
    EXPECT_TRUE(book[u"filter"].isNull());
    EXPECT_EQ(book[u"merged"].toInt(), 0);
}

// Typed columns reach the spreadsheet as what they are: numbers (sums work),
// dates, yes/no and links, each with its format; a value that does not read
// as its type, and untyped columns, stay text. A last column lists the files.
TEST(ExportXlsx, TypedColumnsAreNumbersDatesAndBooleansWithTheirFormats) {
    Catalog c = makeCatalog(QStringLiteral("Compras"),
                            {QStringLiteral("Título"), QStringLiteral("Precio"), QStringLiteral("Fecha"),
                             QStringLiteral("Usado"), QStringLiteral("Web"), QStringLiteral("Nota"),
                             QStringLiteral("Código"), QStringLiteral("Coste")},
                            {{{"Título", "Lámpara"},
                              {"Precio", "1234.5"},
                              {"Fecha", "2026-12-31"},
                              {"Usado", "true"},
                              {"Web", "https://ejemplo.es/l"},
                              {"Nota", "4"},
                              {"Código", "08001"},
                              {"Coste", "12.50"}},
                             {{"Título", "Mesa"},
                              {"Precio", "90"},
                              {"Fecha", "mañana"},
                              {"Usado", "false"},
                              {"Web", "no"},
                              {"Coste", "1e3"}}});
    // Sets the type of one column and leaves its other settings at their defaults. "Título" and
    // "Código" are never passed to it and so serve as the untyped columns. The setting is stored
    // under the column's name, so the name must match the header exactly.
    auto type = [&](const char* column, columns::ColumnType t) {
        columns::ColumnSetting setting;
        setting.type = t;
        c.columnSettings.set(QString::fromUtf8(column), setting);
    };
    type("Precio", columns::ColumnType::number);
    type("Fecha", columns::ColumnType::date);
    type("Usado", columns::ColumnType::boolean);
    type("Web", columns::ColumnType::link);
    type("Nota", columns::ColumnType::rating);
    type("Coste", columns::ColumnType::number);
    // Only the first row gets files, so the second one shows what the files column holds for a row
    // without them. The title is kept in a map keyed by the document's address, apart from the
    // list of documents.
    c.rows[0].files.image = QStringLiteral("https://b.s3.eu-central-1.amazonaws.com/users/u/1.jpg");
    c.rows[0].files.documents = {QStringLiteral("https://b.s3.eu-central-1.amazonaws.com/users/u/2.pdf")};
    c.rows[0].files.fileTitles.insert(QStringLiteral("https://b.s3.eu-central-1.amazonaws.com/users/u/2.pdf"),
                                      QStringLiteral("Factura"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("typed.xlsx"));
    ExportService::writeCatalogExcel(c, path);
    const QJsonArray rows = readBack(QStringLiteral("full"), {path}).toObject()[u"rows"].toArray();
    ASSERT_EQ(rows.size(), 3);
    // Row 0 is the header and both indexes start at 0, so cell(0, 8) is the heading after the
    // eight declared columns: the added files column.
    auto cell = [&](int r, int j) { return rows[r].toArray()[j].toObject(); };
    EXPECT_EQ(cell(0, 8)[u"v"].toString(), QStringLiteral("Archivos"));
    // A number's format follows the text that was stored: "12.50" asks for two fixed decimals
    // although its value is 12.5, "1234.5" for one, and "90" and "1e3" for none. A value that does
    // not fit its type, such as "mañana" in the date column, falls back to text with the General
    // format.
    const struct {
        int row, column;
        QJsonValue value;
        const char* type; // openpyxl: n number, d date, b boolean, s text
        const char* format;
    } cases[] = {
        {1, 0, QStringLiteral("Lámpara"), "s", "General"},
        {1, 1, 1234.5, "n", "#,##0.0##############"},
        {2, 1, 90, "n", "#,##0"},
        {1, 2, QStringLiteral("2026-12-31T00:00:00"), "d", "dd/mm/yyyy"},
        {2, 2, QStringLiteral("mañana"), "s", "General"},
        {1, 3, true, "b", "General"},
        {2, 3, false, "b", "General"},
        {1, 4, QStringLiteral("https://ejemplo.es/l"), "s", "General"},
        {2, 4, QStringLiteral("no"), "s", "General"},
        {1, 5, 4, "n", "0"},
        {1, 6, QStringLiteral("08001"), "s", "General"}, // untyped: text, zeros kept
        {1, 7, 12.5, "n", "#,##0.00#############"},      // at least the decimals stored
        {2, 7, 1000, "n", "#,##0"},
        {1, 8,
         QStringLiteral("https://b.s3.eu-central-1.amazonaws.com/users/u/1.jpg\n"
                        "Factura: https://b.s3.eu-central-1.amazonaws.com/users/u/2.pdf"),
         "s", "General"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "row " << k.row << " column " << k.column);
        const QJsonObject got = cell(k.row, k.column);
        EXPECT_EQ(got[u"v"], k.value);
        EXPECT_EQ(got[u"t"].toString(), QString::fromLatin1(k.type));
        EXPECT_EQ(got[u"f"].toString(), QString::fromLatin1(k.format));
    }
    // A link cell shows its address as ordinary text and carries the hyperlink besides. "no"
    // stands in the same link column but is not an address, so it must get no hyperlink.
    EXPECT_EQ(cell(1, 4)[u"link"].toString(), QStringLiteral("https://ejemplo.es/l"));
    EXPECT_TRUE(cell(2, 4)[u"link"].isNull());
    EXPECT_TRUE(cell(2, 8)[u"v"].isNull()); // no files, empty cell
}

TEST(ExportCsv, TheSpanishExcelFormHasAByteOrderMarkSemicolonsAndDecimalCommas) {
    // Each title holds one of the two separators, and the second row has a date and a yes/no value
    // that do not read as their types. "Título" gets no setting below and stays untyped.
    Catalog c = makeCatalog(
        QStringLiteral("Compras"),
        {QStringLiteral("Título"), QStringLiteral("Precio"), QStringLiteral("Fecha"),
         QStringLiteral("Usado")},
        {{{"Título", "Lámpara; grande"}, {"Precio", "1234.5"}, {"Fecha", "2026-12-31"}, {"Usado", "true"}},
         {{"Título", "Mesa, roble"}, {"Precio", "-3"}, {"Fecha", "mañana"}, {"Usado", "x"}}});
    columns::ColumnSetting number;
    number.type = columns::ColumnType::number;
    columns::ColumnSetting date;
    date.type = columns::ColumnType::date;
    columns::ColumnSetting yes;
    yes.type = columns::ColumnType::boolean;
    c.columnSettings.set(QStringLiteral("Precio"), number);
    c.columnSettings.set(QStringLiteral("Fecha"), date);
    c.columnSettings.set(QStringLiteral("Usado"), yes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("es.csv"));
    // The empty braces stand for no progress callback, which the writer has to accept. They are
    // needed only to reach the form, which comes after it in the parameter list.
    ExportService::writeCatalogCsv(c, path, {}, ExportService::CsvForm::spanishExcel);
    // Quoting follows the separator in use: here "Lámpara; grande" needs quotes and "Mesa, roble"
    // does not, and in the plain form it is the other way round. For the same reason 1234,5 stands
    // unquoted here. Values that do not read as their column's type, "mañana" and "x", are written
    // unchanged.
    EXPECT_EQ(readFile(path), QByteArray("\xEF\xBB\xBF"
                                         "Título;Precio;Fecha;Usado\r\n"
                                         "\"Lámpara; grande\";1234,5;31/12/2026;Sí\r\n"
                                         "Mesa, roble;-3;mañana;x"));
    // The plain form keeps the canonical values and the comma.
    EXPECT_EQ(ExportService::_buildCatalogCsv(c),
              QString::fromUtf8("Título,Precio,Fecha,Usado\r\n"
                                "Lámpara; grande,1234.5,2026-12-31,true\r\n"
                                "\"Mesa, roble\",-3,mañana,x"));
}

TEST(ExportXlsx, SheetNamesSpreadsheetsAccept) {
    const QString forty = k40 + u'Z';
    // These names repeat part of the table for the name function, but here they go through a
    // complete workbook, which shows that the writer applies the function and that openpyxl reads
    // back the same name.
    const struct {
        QString name;
        QString sheet;
    } cases[] = {
        {QStringLiteral("Ventas 2024/Q1"), QStringLiteral("Ventas_2024_Q1")},
        {QStringLiteral("[Inventario]"), QStringLiteral("_Inventario_")},
        {forty, QString(forty).replace(u' ', u'_').left(31)},
        {QString(), QStringLiteral("Sheet1")},
        {QStringLiteral("'Q1'"), QStringLiteral("_Q1_")},
        {QStringLiteral("History"), QStringLiteral("History_")},
        {QString(30, u'a') + kEmoji, QString(30, u'a')},
    };
    QTemporaryDir dir;
    QStringList files;
    QJsonArray expected;
    int n = 0;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("s%1.xlsx").arg(++n));
        ExportService::writeCatalogExcel(makeCatalog(c.name, {QStringLiteral("A")}, {{{"A", "1"}}}), path);
        files << path;
        // Each workbook must answer with a list of exactly one sheet. The lists are compared in
        // the order of the files, so both are filled in the same loop.
        expected.append(QJsonArray{c.sheet});
    }
    EXPECT_EQ(readBack(QStringLiteral("names"), files).toArray(), expected);
}

TEST(ExportXlsx, HeaderOnlyAndNoColumns) {
    QTemporaryDir dir;
    const QString headerOnly = dir.filePath(QStringLiteral("h.xlsx"));
    ExportService::writeCatalogExcel(
        makeCatalog(QStringLiteral("x"), {QStringLiteral("A"), QStringLiteral("B")}, {}), headerOnly);
    const QJsonObject book = readBack(QStringLiteral("full"), {headerOnly}).toObject();
    EXPECT_EQ(book[u"maxRow"].toInt(), 1);
    EXPECT_EQ(book[u"rows"].toArray()[0].toArray()[1].toObject()[u"v"].toString(), QStringLiteral("B"));

    const QString empty = dir.filePath(QStringLiteral("e.xlsx"));
    // Two rows without any column still have to give a workbook that opens. It has no cells, so
    // the reader finds no cell types to list.
    ExportService::writeCatalogExcel(makeCatalog(QStringLiteral("x"), {}, {{}, {}}), empty);
    const QJsonObject none = readBack(QStringLiteral("count"), {empty}).toObject();
    EXPECT_TRUE(none[u"types"].toArray().isEmpty());
}

TEST(ExportXlsx, HundredThousandRows) {
    const QStringList columns{QStringLiteral("Código"), QStringLiteral("Nombre"), QStringLiteral("Cantidad")};
    Catalog c = makeCatalog(QStringLiteral("Grande"), columns, {});
    // Space for all the rows is taken once, so the list does not have to grow and move its
    // contents while it is filled.
    c.rows.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        CatalogRow r;
        r.data = {{columns[0], QStringLiteral("C%1").arg(i)},
                  {columns[1], QStringLiteral("Artículo %1").arg(i)},
                  {columns[2], QString::number(i % 97)}};
        c.rows.append(r);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xlsx"));
    qint64 lastDone = 0;
    ExportService::writeCatalogExcel(c, path, [&lastDone](qint64 done, qint64) { lastDone = done; });
    // Progress counts the data rows, while the reader below also counts the header, hence 100000
    // here and 100001 there.
    EXPECT_EQ(lastDone, 100000);
    const QJsonObject book = readBack(QStringLiteral("count"), {path}).toObject();
    EXPECT_EQ(book[u"rows"].toInt(), 100001);
    EXPECT_EQ(book[u"width"].toInt(), 3);
    // "s" must be the only type found: the quantities look like numbers, but their column has no
    // type, so they stay text. In the last row the quantity is 99999 % 97 = 89.
    EXPECT_EQ(book[u"types"].toArray(), QJsonArray{QStringLiteral("s")});
    EXPECT_EQ(book[u"firstBody"].toArray(),
              (QJsonArray{QStringLiteral("C0"), QString::fromUtf8("Artículo 0"), QStringLiteral("0")}));
    EXPECT_EQ(
        book[u"last"].toArray(),
        (QJsonArray{QStringLiteral("C99999"), QString::fromUtf8("Artículo 99999"), QStringLiteral("89")}));
}

TEST(ExportXlsx, TooLongCellFailsAndLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("same.xlsx"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is not a workbook, so the "PK" found after the first export proves that it was
    // replaced.
    old.write("anterior");
    old.close();
    // 32,767 characters is the most a cell holds.
    ExportService::writeCatalogExcel(
        makeCatalog(QStringLiteral("x"), {QStringLiteral("A")}, {{{"A", QString(32767, u'x')}}}), path);
    // The bytes of the longest cell that fits are kept, to be compared with the file after the
    // export that fails.
    const QByteArray fits = readFile(path);
    EXPECT_TRUE(fits.startsWith("PK"));
    // The value is one character too long and sits in the second data row. With the header in row
    // 1 and "a" in A2, its cell is A3, the one the message has to name along with the limit.
    try {
        ExportService::writeCatalogExcel(makeCatalog(QStringLiteral("x"), {QStringLiteral("A")},
                                                     {{{"A", "a"}}, {{"A", QString(32768, u'x')}}}),
                                         path);
        ADD_FAILURE() << "a cell of 32,768 characters was written";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("32,767"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("A3"))) << e.message().toStdString();
    }
    // A failed export must leave the earlier workbook byte for byte as it was, and no half-written
    // file beside it, hidden ones included.
    EXPECT_EQ(readFile(path), fits);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("same.xlsx")});
}

TEST(ExportXlsx, BuildGivesTheWorkbookBytes) {
    const QByteArray bytes = ExportService::_buildCatalogExcel(
        makeCatalog(QStringLiteral("x"), {QStringLiteral("A")}, {{{"A", "1"}}}));
    // A workbook is a ZIP archive, and these four bytes are the signature that begins its first
    // entry. The size below is only a lower bound, since the exact length depends on compression.
    EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
    EXPECT_GT(bytes.size(), 1000);
}

// ---------------------------------------------------------------- the whole export

class ExportFlow : public ::testing::Test {
protected:
    // The registry and the export service are shared by the whole process, so what one test leaves
    // there would reach the next. Each test begins with an emptied registry, a new fake chooser
    // registered as "FileSelector" and a reset service.
    void SetUp() override {
        PluginRegistry::instance().clear();
        // The fixture keeps its own pointer to the chooser it registers, so a test can set the
        // answers beforehand and read the recorded requests afterwards.
        selector = std::make_shared<FakeFileSelector>();
        PluginRegistry::instance().registerPlugin<FileSelector>(QStringLiteral("FileSelector"), selector);
        ExportService::resetForTests();
    }
    void TearDown() override { PluginRegistry::instance().clear(); }

    // Lets a test loop over both formats with one call. The catalog is taken by reference, and the
    // callers run the task to its end while that catalog is still alive.
    QCoro::Task<std::optional<QString>> run(bool excel, const Catalog& c) {
        return excel ? ExportService::instance().exportAndSaveExcel(c)
                     : ExportService::instance().exportAndSaveCsv(c);
    }

    std::shared_ptr<FakeFileSelector> selector;
    // The slash and the space in the name show up in the file name the panel proposes, and "a,b"
    // needs quotes in CSV but none in a workbook. The single data row makes 1 the final progress
    // value.
    const Catalog catalog =
        makeCatalog(QStringLiteral("Ventas 2024/Q1"), {QStringLiteral("A"), QStringLiteral("B")},
                    {{{"A", "a,b"}, {"B", "2"}}});
};

TEST_F(ExportFlow, CancelledFolderChoiceWritesNothing) {
    QTemporaryDir dir;
    for (bool excel : {false, true}) {
        // No answer has been set, which the fake chooser treats as a cancelled panel. Cancelling
        // is a normal result without a path, not an error.
        EXPECT_FALSE(runTask(run(excel, catalog)).has_value());
        EXPECT_TRUE(filesIn(dir.path()).isEmpty());
    }
    // One request per format shows that both exports did reach the panel.
    EXPECT_EQ(selector->saveRequests, 2);
}

TEST_F(ExportFlow, WritesTheFileNamedInTheSavePanel) {
    for (bool excel : {false, true}) {
        SCOPED_TRACE(excel ? "excel" : "csv");
        QTemporaryDir dir;
        // The two names cover both sides of the extension rule: "Ventas.XLSX" already has it in
        // capitals and is kept as typed, while "ventas" becomes "ventas.csv".
        selector->saveAnswers << dir.filePath(excel ? QStringLiteral("Ventas.XLSX")
                                                    : QStringLiteral("ventas"));
        QList<qint64> progress;
        // The callbacks write into the list by reference, so it is declared before the task and
        // outlives it.
        auto task = excel ? ExportService::instance().exportAndSaveExcel(
                                catalog, [&progress](qint64 done, qint64) { progress << done; })
                          : ExportService::instance().exportAndSaveCsv(
                                catalog, [&progress](qint64 done, qint64) { progress << done; });
        const std::optional<QString> path = runTask(std::move(task));
        ASSERT_TRUE(path.has_value());
        // The panel proposed the catalog's name; a name without the extension gets it.
        EXPECT_EQ(selector->suggestedNames.last(),
                  excel ? QStringLiteral("Ventas_2024_Q1.xlsx") : QStringLiteral("Ventas_2024_Q1.csv"));
        EXPECT_EQ(selector->titles.last(), QStringLiteral("Exportar catálogo"));
        const QString name = excel ? QStringLiteral("Ventas.XLSX") : QStringLiteral("ventas.csv");
        EXPECT_EQ(*path, dir.filePath(name));
        EXPECT_EQ(filesIn(dir.path()), QStringList{name});
        if (excel) {
            const QJsonObject book = readBack(QStringLiteral("full"), {*path}).toObject();
            EXPECT_EQ(book[u"rows"].toArray()[1].toArray()[0].toObject()[u"v"].toString(),
                      QStringLiteral("a,b"));
        } else {
            EXPECT_EQ(readFile(*path), QByteArray("A,B\r\n\"a,b\",2"));
        }
        // Progress arrives on this thread, ending with every row.
        QCoreApplication::processEvents();
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 1);
    }
}

// The result says how many values were neutralised (CSV only: a workbook
// holds every value as text).
TEST_F(ExportFlow, TheResultNotesNeutralisedFormulas) {
    // Of the four values, "=1+1", "@x" and "+x" are neutralised, while "-1" is a number and is
    // not, which gives the 3 in the note.
    const Catalog risky = makeCatalog(QStringLiteral("x"), {QStringLiteral("A"), QStringLiteral("B")},
                                      {{{"A", "=1+1"}, {"B", "@x"}}, {{"A", "-1"}, {"B", "+x"}}});
    struct {
        bool excel;
        Catalog catalog;
        QString note;
    } cases[] = {
        {false, risky,
         QStringLiteral("3 celdas empiezan por =, +, -, @, tabulador o retorno de carro: llevan un apóstrofo "
                        "delante para que la hoja de cálculo no las tome por fórmulas")},
        {false, catalog, QString()},
        {true, risky, QString()},
    };
    // The order of the cases matters: the first leaves a note behind, and the next two expect an
    // empty one, so every export has to replace the note of the one before.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        selector->saveAnswers << dir.filePath(QStringLiteral("x"));
        ASSERT_TRUE(runTask(run(c.excel, c.catalog)).has_value());
        EXPECT_EQ(ExportService::instance().lastExportNote(), c.note);
    }
    // For a single cell the noun, both verbs and the pronoun all change to the singular, so the
    // note needs two separate texts and not just another number.
    EXPECT_EQ(
        ExportService::csvFormulaNote(1),
        QStringLiteral("1 celda empieza por =, +, -, @, tabulador o retorno de carro: lleva un apóstrofo "
                       "delante para que la hoja de cálculo no la tome por una fórmula"));
}

TEST_F(ExportFlow, FailuresCarryTheFormat) {
    QTemporaryDir dir;
    // Failures come from two places: the chooser itself, or the writer when the chosen folder does
    // not exist. Both must reach the caller with the same beginning, which names the format.
    const struct {
        bool excel;
        bool chooserFails;
        const char* prefix;
    } cases[] = {
        {false, false, "Error al exportar CSV: "},
        {true, false, "Error al exportar Excel: "},
        {false, true, "Error al exportar CSV: selector unavailable"},
        {true, true, "Error al exportar Excel: selector unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        selector->fail = c.chooserFails;
        // The list is replaced, not added to, so an answer left unused when the chooser fails
        // cannot be picked up by the next case.
        selector->saveAnswers = {dir.filePath(QStringLiteral("no-existe/x"))};
        try {
            runTask(run(c.excel, catalog));
            ADD_FAILURE() << "no failure";
        } catch (const AppError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.prefix))) << e.message().toStdString();
            // When the chooser fails, the expected text is already the complete message, so equal
            // length is enough, which the -1 allows. When the writer fails, some reason must
            // follow the prefix.
            EXPECT_GT(e.message().size(), QString::fromUtf8(c.prefix).size() + (c.chooserFails ? -1 : 0));
        }
    }
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST_F(ExportFlow, NoFolderChooserIsAFailure) {
    // Undoes the registration made in SetUp. A missing chooser must raise an error and not look
    // like a cancelled panel, which would give an empty result.
    PluginRegistry::instance().clear();
    EXPECT_THROW(runTask(run(false, catalog)), AppError);
}
