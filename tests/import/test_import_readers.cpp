// Reading CSV files and workbooks written by real writers (Python's csv module,
// openpyxl, libxlsxwriter), the bad inputs that must be refused with a clear
// message, and the round trip through the export.
#include "RunTask.h"
#include "services/CsvImportReader.h"
#include "services/ExportService.h"
#include "services/ImportService.h"
#include "services/XlsxImportReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

using testing_support::runTask;

namespace {

// Feeds generated files and in-memory bytes to the CSV and workbook readers, then checks the
// tables, refusal messages, column mappings, typed conversions and peak memory that come out. A
// Python script fills one directory, held by this pointer, before the first test, and several
// tests add files of their own to it. A path from pathOf goes to a reader; the table comes back as
// plain lists through rowsOf, or the exception as text through errorOf, so that a case is a
// comparison of strings. The pointer is null outside the suite's set-up and tear-down, so the
// helpers must not run at static initialisation.
QTemporaryDir* files = nullptr;

// Builds the path without looking at the disk, which lets a case name a file that does not exist.
QString pathOf(const char* name) {
    return files->filePath(QString::fromUtf8(name));
}

// Walks the table up to its own column count, so a record that was short in the file shows here as
// padded with empty strings, not as a shorter list.
QList<QStringList> rowsOf(const ImportTable& t) {
    QList<QStringList> out;
    for (qsizetype r = 0; r < t.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < t.columnCount(); ++c)
            row << t.cell(r, c);
        out << row;
    }
    return out;
}

// Reads on the calling thread and throws the table away. The sheet index counts from zero.
QString errorOf(const QString& path, int sheet = 0) {
    try {
        ImportService::readFileNow(path, sheet);
    } catch (const ImportError& e) {
        return e.message();
    }
    // A marker in place of an empty string: a file accepted by mistake then fails the comparison
    // with a readable text.
    return QStringLiteral("<sin error>");
}

// Holds no state per test. The files are made once for the whole suite, as that needs a Python
// process, so a test must not change a generated file that another one reads.
class ImportReaders : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        files = new QTemporaryDir;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(ORQUEL_SOURCE_DIR "/tests/import/make_import_files.py"), files->path()});
        // The exit code means something only once the process has ended, hence this order. The
        // wait also returns false when the interpreter could not be started.
        ASSERT_TRUE(p.waitForFinished(120000));
        // The script's error output goes into the failure message, so a Python traceback is seen
        // in the test log.
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite() {
        // Deleting the object removes the directory from disk too, with the generated files and
        // those the tests wrote into it.
        delete files;
        files = nullptr;
    }
};

// The table that all six dialect files must give, whatever their separator, quoting or encoding.
const QStringList kHeader = {QStringLiteral("Nombre"), QStringLiteral("Precio"),
                             QStringLiteral("Descripción")};
// The cells hold what a dialect can break: a comma, doubled quotes, a line break inside a cell,
// empty cells, outer spaces, and the euro sign, which Windows-1252 has and Latin-1 lacks. Numbers
// stay as text, so 3.50 keeps its last zero.
const QList<QStringList> kRows = {
    {QStringLiteral("Café, molido"), QStringLiteral("3.50"), QStringLiteral("Dice \"hola\"")},
    {QStringLiteral("Año nuevo"), QStringLiteral("10"), QStringLiteral("línea 1\nlínea 2")},
    {QStringLiteral("Piña"), QString(), QStringLiteral("€ 5")},
    {QStringLiteral("  espacios  "), QStringLiteral("-0.25"), QString()},
};

TEST_F(ImportReaders, CsvDialectsAndEncodings) {
    struct {
        const char* file;
        char delimiter;
        CsvImportReader::Encoding encoding;
    } cases[] = {
        {"excel_utf8.csv", ',', CsvImportReader::Encoding::utf8},
        {"excel_bom.csv", ',', CsvImportReader::Encoding::utf8Bom},
        {"semicolon_cp1252.csv", ';', CsvImportReader::Encoding::windows1252},
        {"tab_utf16.csv", '\t', CsvImportReader::Encoding::utf16},
        {"unix_all_quoted.csv", ',', CsvImportReader::Encoding::utf8},
        {"semicolon_utf16.csv", ';', CsvImportReader::Encoding::utf16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Just the path is passed: the reader has to find out the separator and the encoding from
        // the bytes, and reports both in its result.
        const CsvImportReader::Result r = CsvImportReader::readFile(pathOf(c.file));
        EXPECT_EQ(r.delimiter, c.delimiter);
        EXPECT_EQ(r.encoding, c.encoding);
        EXPECT_EQ(r.table.header, kHeader);
        EXPECT_EQ(rowsOf(r.table), kRows);
    }
}

TEST_F(ImportReaders, CsvEdgeCases) {
    // In the case "a,,a,", the second column is named after its position, Columna 2, the repeated
    // a becomes a (2), and the fourth column goes because it has neither a name nor a value.
    struct {
        const char* text;
        QStringList header;
        QList<QStringList> rows;
    } cases[] = {
        // No line end after the last record, as the export writes.
        {"a,b\r\n1,2", {"a", "b"}, {{"1", "2"}}},
        // Blank lines and rows of empty cells are left out; short rows are padded.
        {"a,b\n\n1\n,\n3,4\n", {"a", "b"}, {{"1", ""}, {"3", "4"}}},
        // Trailing empty cells beyond the header are no extra cells.
        {"a;b\n1;2;;\n", {"a", "b"}, {{"1", "2"}}},
        // Empty and repeated names are named; an unnamed column without values is dropped.
        {"a,,a,\n1,2,3,\n", {"a", "Columna 2", "a (2)"}, {{"1", "2", "3"}}},
        // A quoted separator does not count when choosing the separator.
        {"\"x,y\";z\n1;2\n", {"x,y", "z"}, {{"1", "2"}}},
        // Old Mac line ends.
        {"a,b\r1,2\r", {"a", "b"}, {{"1", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The view measures the text up to its terminating null, so a case written this way cannot
        // contain a null byte.
        const CsvImportReader::Result r = CsvImportReader::readBytes(QByteArrayView(c.text));
        EXPECT_EQ(r.table.header, c.header);
        EXPECT_EQ(rowsOf(r.table), c.rows);
    }
}

TEST_F(ImportReaders, OpenpyxlWorkbook) {
    const ImportService::Sheet first = ImportService::readFileNow(pathOf("openpyxl.xlsx"), 0);
    EXPECT_EQ(first.format, ImportService::Format::xlsx);
    EXPECT_EQ(first.sheetNames, (QStringList{"Productos", "Otra hoja", "Fusionada"}));
    // The suggested name is the file's name without its extension.
    EXPECT_EQ(first.suggestedName, QStringLiteral("openpyxl"));
    EXPECT_EQ(first.table->header, (QStringList{"Nombre", "Precio", "Fecha", "Activo", "Notas"}));
    // Workbook cells arrive as text: numbers with a decimal point and no grouping, dates day
    // first, with the time added when the cell has one, and booleans as VERDADERO or FALSO. The
    // third row has no name but stays, since other cells of it have values.
    const QList<QStringList> expected = {
        {"Café", "3.5", "15/03/2024", "VERDADERO", ""},
        {"Té", "12", "02/01/2024 13:45", "FALSO", "con notas"},
        {"", "0.1", "", "", "sólo notas"},
        {"Último", "1234567.891", "31/12/1999", "", ""},
    };
    EXPECT_EQ(rowsOf(*first.table), expected);

    // The second argument picks the sheet by its place in sheetNames, counted from zero.
    const ImportService::Sheet second = ImportService::readFileNow(pathOf("openpyxl.xlsx"), 1);
    EXPECT_EQ(second.table->header, (QStringList{"Código", "Cantidad"}));
    EXPECT_EQ(rowsOf(*second.table), (QList<QStringList>{{"A-1", "7"}}));

    // A header cell merged over two columns names both, once.
    const ImportService::Sheet merged = ImportService::readFileNow(pathOf("openpyxl.xlsx"), 2);
    EXPECT_EQ(merged.table->header, (QStringList{"Medidas", "Medidas (2)", "Nombre"}));
    EXPECT_EQ(rowsOf(*merged.table), (QList<QStringList>{{"10", "20", "caja"}, {"1.5", "", "tapa"}}));
}

// libxlsxwriter writes shared strings normally and inline strings in its
// constant-memory mode: both are read alike.
TEST_F(ImportReaders, LibxlsxwriterWorkbooks) {
    for (bool constantMemory : {false, true}) {
        SCOPED_TRACE(constantMemory);
        // The bytes stay in a named variable so that the pointer passed to the library remains
        // valid. The two modes write to different files.
        const QByteArray path = files->filePath(constantMemory ? "inline.xlsx" : "shared.xlsx").toUtf8();
        lxw_workbook_options options = {};
        options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Datos");
        lxw_format* dateFormat = workbook_add_format(wb);
        format_set_num_format(dateFormat, "dd/mm/yyyy");
        lxw_format* timeFormat = workbook_add_format(wb);
        format_set_num_format(timeFormat, "hh:mm");
        const char* header[] = {"Artículo", "Unidades", "Alta", "Hora", "Vendido"};
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), header[c], nullptr);
        lxw_datetime d1 = {2023, 7, 4, 0, 0, 0};
        // With the date part at zero the library stores just the fraction of the day, 9.5 / 24, or
        // about 0.396. The reader must show it as 09:30, with no date.
        lxw_datetime t1 = {0, 0, 0, 9, 30, 0};
        // Cells are written row by row from the top: in constant-memory mode a row is flushed once
        // a later one begins, and can't be added to afterwards.
        worksheet_write_string(ws, 1, 0, "Tornillo <M4> & \"tuerca\"", nullptr);
        worksheet_write_number(ws, 1, 1, 250, nullptr);
        worksheet_write_datetime(ws, 1, 2, &d1, dateFormat);
        worksheet_write_datetime(ws, 1, 3, &t1, timeFormat);
        worksheet_write_boolean(ws, 1, 4, 1, nullptr);
        worksheet_write_string(ws, 2, 0, "Arandela", nullptr);
        worksheet_write_number(ws, 2, 1, -3.75, nullptr);
        // This cell has a date format but no value, and the one to its right is not written at
        // all. Both must read as empty, not as day zero or midnight.
        worksheet_write_blank(ws, 2, 2, dateFormat);
        worksheet_write_boolean(ws, 2, 4, 0, nullptr);
        // Closing is what writes the file and frees the workbook, so it has to come before the
        // reading, and wb must not be used after it.
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

        const ImportService::Sheet s = ImportService::readFileNow(QString::fromUtf8(path), 0);
        EXPECT_EQ(s.table->header, (QStringList{"Artículo", "Unidades", "Alta", "Hora", "Vendido"}));
        EXPECT_EQ(rowsOf(*s.table), (QList<QStringList>{{"Tornillo <M4> & \"tuerca\"", "250", "04/07/2023",
                                                         "09:30", "VERDADERO"},
                                                        {"Arandela", "-3.75", "", "", "FALSO"}}));
    }
}

TEST_F(ImportReaders, BadInputsAreRefusedWithAReason) {
    // Just the start of the message is compared, so its ending may vary. Rows in messages count
    // from 1 with the header as row 1, so the first data row is row 2.
    struct {
        const char* file;
        const char* messageStart;
    } cases[] = {
        {"picture.csv", "El archivo no es un CSV ni un libro de Excel (.xlsx)"},
        {"protected.xlsx", "El libro de Excel está protegido con contraseña"},
        {"damaged.xlsx", "El libro de Excel está dañado"},
        {"truncated.xlsx", "El libro de Excel está dañado"},
        {"bomb.xlsx", "El libro de Excel ocupa demasiado al descomprimirse"},
        {"wide.csv", "La fila 3 tiene 2 celdas más que la cabecera (2 columnas): «sobra», «otra»"},
        {"wide.xlsx", "La fila 3 tiene 1 celda más que la cabecera (2 columnas): «fuera»"},
        {"long_cell.csv",
         "La celda de la fila 2, columna «B», tiene 40000 caracteres; el máximo de una celda es 32767"},
        {"unclosed.csv", "Hay unas comillas sin cerrar en la fila 2"},
        {"missing.csv", "No se pudo abrir el archivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The file is read a second time, to print the message, only when the check fails.
        EXPECT_TRUE(errorOf(pathOf(c.file)).startsWith(QString::fromUtf8(c.messageStart)))
            << errorOf(pathOf(c.file)).toStdString();
    }
    // A sheet that does not exist.
    EXPECT_EQ(errorOf(pathOf("openpyxl.xlsx"), 5), QStringLiteral("El libro no tiene la hoja número 6"));
}

TEST_F(ImportReaders, CancellingStopsTheReading) {
    auto progress = std::make_shared<ImportProgress>();
    // Set before the task starts, so the outcome does not depend on how far the worker gets.
    progress->cancelled = true;
    EXPECT_THROW(runTask(ImportService::readFile(pathOf("openpyxl.xlsx"), 0, progress)), ImportCancelled);
    // A failure comes back through the worker as the same message.
    try {
        runTask(ImportService::readFile(pathOf("wide.csv"), 0, std::make_shared<ImportProgress>()));
        // Reached only if the task returns normally; without it, a file accepted by mistake would
        // pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("La fila 3")));
    }
}

TEST_F(ImportReaders, ColumnMatching) {
    const QStringList catalog = {"Nombre", "Categoría", "Precio"};
    // Names match regardless of case, accents and outer spaces, so " categoria " finds Categoría.
    // A name that matches nothing, such as Stock, is proposed as a new column under its own name.
    const QList<ImportService::ColumnChoice> m =
        ImportService::defaultMapping({"NOMBRE", " categoria ", "Stock", "nombre"}, catalog);
    // An assertion that ends the test, because the lines below index four entries.
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[0].kind, ImportService::ColumnChoice::existing);
    EXPECT_EQ(m[0].target, QStringLiteral("Nombre"));
    EXPECT_EQ(m[1].kind, ImportService::ColumnChoice::existing);
    EXPECT_EQ(m[1].target, QStringLiteral("Categoría"));
    EXPECT_EQ(m[2].kind, ImportService::ColumnChoice::newColumn);
    EXPECT_EQ(m[2].target, QStringLiteral("Stock"));
    // The second file column of the same name does not take the column twice.
    EXPECT_EQ(m[3].kind, ImportService::ColumnChoice::newColumn);
    // A proposed mapping is not always ready to import: here two file columns carry the same name,
    // and the check still reports a problem to be settled.
    EXPECT_FALSE(
        ImportService::mappingProblem(m, {"NOMBRE", " categoria ", "Stock", "nombre"}, catalog).isEmpty());

    using C = ImportService::ColumnChoice;
    // The names run parallel to the choices: the first choice belongs to x, the second to y.
    // Messages use them to say which file column is meant.
    const QStringList file = {"x", "y"};
    EXPECT_EQ(ImportService::mappingProblem({C{C::skip, {}}, C{C::skip, {}}}, file, catalog),
              QStringLiteral("Elige al menos una columna que importar"));
    EXPECT_EQ(
        ImportService::mappingProblem({C{C::existing, "Precio"}, C{C::existing, "Precio"}}, file, catalog),
        QStringLiteral("Las columnas «x» y «y» del archivo van a la misma columna «Precio»"));
    // A name made of just a space counts as no name.
    EXPECT_EQ(ImportService::mappingProblem({C{C::newColumn, " "}, C{C::skip, {}}}, file, catalog),
              QStringLiteral("La nueva columna para «x» necesita un nombre"));
    // An empty string is the answer for a mapping without problems, and skipping some of the
    // columns is not a problem.
    EXPECT_EQ(ImportService::mappingProblem({C{C::existing, "Precio"}, C{C::skip, {}}}, file, catalog),
              QString());
}

TEST_F(ImportReaders, BuildRowsFollowsTheMapping) {
    // Three data records, of which one survives. The last, all empty, is already left out by the
    // reader; the one with just y goes in buildRows, because its column is skipped.
    const CsvImportReader::Result r = CsvImportReader::readBytes("Precio,Otro,Nuevo\n5,x,n1\n,y,\n,,\n");
    using C = ImportService::ColumnChoice;
    const ImportService::Rows rows = ImportService::buildRows(
        r.table, {C{C::existing, "Precio"}, C{C::skip, {}}, C{C::newColumn, "Stock"}}, {"Nombre", "Precio"});
    EXPECT_EQ(rows.newColumns, QStringList{"Stock"});
    // The second row brings nothing once "Otro" is skipped.
    ASSERT_EQ(rows.rows.size(), 1);
    // A built row has every catalog column in catalog order, then the new ones. Nombre is present
    // though the file lacks it, and the new key is the chosen target, Stock, not the file's name
    // Nuevo.
    EXPECT_EQ(rows.rows[0].keys(), (QStringList{"Nombre", "Precio", "Stock"}));
    EXPECT_EQ(rows.rows[0].value(u"Precio"), QStringLiteral("5"));
    EXPECT_EQ(rows.rows[0].value(u"Nombre"), QString());
    EXPECT_EQ(rows.rows[0].value(u"Stock"), QStringLiteral("n1"));
}

// Cells imported into a catalog's typed columns are stored as the row
// editor stores what users type (the column-type change's conversion);
// those that do not convert stay as they are and are counted for the preview.
TEST_F(ImportReaders, CellsIntoTypedColumnsAreStoredTheColumnsWay) {
    using T = columns::ColumnType;
    using F = columns::Form;
    const QStringList states = {"Nuevo", "Usado"};
    // The form decides how a point is read. Entered, 1.234 is a grouped thousand and becomes 1234;
    // stored, it is a decimal and stays 1.234. Entered 1234.5 still keeps its point as a decimal
    // one, since it does not set off a group of three digits.
    struct Case {
        T type;
        F form; // entered: a CSV file; stored: a workbook's cells
        const char* cell;
        const char* stored;
        // When false, the stored text equals the cell: a value that does not convert is kept, not
        // blanked.
        bool converts;
    } cases[] = {
        {T::number, F::entered, "12,50", "12.50", true},
        {T::number, F::entered, "1.234,5", "1234.5", true},
        {T::number, F::entered, "1.234", "1234", true},
        {T::number, F::stored, "1.234", "1.234", true},
        {T::number, F::entered, " -7 ", "-7", true},
        {T::number, F::entered, "1234.5", "1234.5", true},
        {T::number, F::entered, "doce", "doce", false},
        {T::number, F::entered, "12,50 €", "12,50 €", false},
        {T::date, F::entered, "31/12/2026", "2026-12-31", true},
        {T::date, F::entered, "2026-12-31", "2026-12-31", true},
        {T::date, F::entered, "ayer", "ayer", false},
        {T::boolean, F::entered, "Sí", "true", true},
        {T::boolean, F::entered, "no", "false", true},
        {T::boolean, F::entered, "quizá", "quizá", false},
        {T::list, F::entered, "usado", "Usado", true},
        {T::list, F::entered, "Roto", "Roto", false},
        {T::rating, F::entered, "4", "4", true},
        {T::rating, F::entered, "★★★☆☆", "3", true},
        {T::rating, F::entered, "7", "7", false},
        {T::link, F::entered, "www.orquel.es", "https://www.orquel.es", true},
        {T::link, F::entered, "ftp://orquel.es", "ftp://orquel.es", false},
        {T::text, F::entered, "12,50", "12,50", true},
    };
    using C = ImportService::ColumnChoice;
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(columns::typeKey(c.type), QString::fromUtf8(c.cell)).toStdString());
        // Tabs separate the fields, so that a cell such as 12,50 stays whole and the comma is not
        // taken for the separator.
        QByteArray bytes = "Nombre\tValor\nfila\t";
        bytes += c.cell;
        bytes += "\n";
        const CsvImportReader::Result r = CsvImportReader::readBytes(bytes);
        columns::ColumnSettings settings;
        columns::ColumnSetting setting;
        setting.type = c.type;
        // The options give the spelling to store: usado matches Usado and is saved that way, while
        // Roto is not among them and fails.
        if (c.type == T::list) setting.options = states;
        // Settings are looked up by the catalog column's name, so this must be the mapping's
        // target, Valor.
        settings.set("Valor", setting);
        const ImportService::Rows rows =
            ImportService::buildRows(r.table, {C{C::existing, "Nombre"}, C{C::existing, "Valor"}},
                                     {"Nombre", "Valor"}, nullptr, c.form, settings);
        ASSERT_EQ(rows.rows.size(), 1);
        EXPECT_EQ(rows.rows[0].value(u"Valor"), QString::fromUtf8(c.stored));
        // Both columns exist already, so the import brings no settings of its own.
        EXPECT_TRUE(rows.newColumnSettings.isEmpty());
        // The preview's check has to agree with what buildRows stores: same column, setting and
        // form. Its examples show the cell as the file has it.
        const ImportService::ColumnCheck check = ImportService::checkColumn(r.table, 1, setting, c.form);
        EXPECT_EQ(check.failed, c.converts ? 0 : 1);
        EXPECT_EQ(check.examples, c.converts ? QStringList() : QStringList{QString::fromUtf8(c.cell)});
    }

    // The check reads every row: blanks pass, each value that does not convert
    // counts, and the first distinct ones are given as examples.
    QByteArray many = "Precio\n";
    // Puts doce at indexes 999 and 1999 and n/d at 2999, so three cells fail but two texts differ.
    // They lie far from the start, so a check that sampled just the first rows would miss them.
    for (int i = 0; i < 3000; ++i)
        many += i % 1000 == 999 ? (i < 2000 ? "doce\n" : "n/d\n") : (i % 2 ? "\n" : "2\n");
    const CsvImportReader::Result big = CsvImportReader::readBytes(many);
    columns::ColumnSetting number;
    number.type = T::number;
    const ImportService::ColumnCheck check = ImportService::checkColumn(big.table, 0, number, F::entered);
    EXPECT_EQ(check.failed, 3);
    EXPECT_EQ(check.examples, QStringList({"doce", "n/d"}));
    // A skipped column has no setting at all, while a new one carries the setting held in its
    // choice.
    EXPECT_EQ(ImportService::settingFor(C{C::skip, {}}, {}), std::nullopt);
    EXPECT_EQ(ImportService::settingFor(C{C::newColumn, "Nueva", number}, {}), number);
}

// What the export writes, the import gives back: every column, every value.
TEST_F(ImportReaders, ExportRoundTrip) {
    Catalog c;
    c.id = QStringLiteral("c1");
    c.name = QStringLiteral("Ida y vuelta");
    c.columns = {"Nombre", "Notas", "Precio"};
    // 0012, 1e5 and 3.50 look like numbers but must come back character for character. The other
    // cells try separators, quotes, a line break, outer spaces and empty values, one of them in
    // the first column.
    const QList<QStringList> values = {
        {"Café, molido", "Dice \"hola\"\r\ny adiós", "3.50"},
        {"  con espacios ", "", "0012"},
        {"ñandú €", "a;b\tc", "1e5"},
        {"", "sólo notas", ""},
    };
    for (int i = 0; i < values.size(); ++i) {
        CatalogRow row;
        row.id = QString::number(i);
        for (int k = 0; k < 3; ++k)
            row.data.append(c.columns[k], values[i][k]);
        c.rows << row;
    }
    const QString csvPath = files->filePath("roundtrip.csv");
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write(ExportService::_buildCatalogCsv(c).toUtf8());
    // Closing flushes what is still buffered; the reader opens the same path later and would
    // otherwise see a shorter file.
    csv.close();
    const QString xlsxPath = files->filePath("roundtrip.xlsx");
    QFile xlsx(xlsxPath);
    ASSERT_TRUE(xlsx.open(QIODevice::WriteOnly));
    xlsx.write(ExportService::_buildCatalogExcel(c));
    xlsx.close();
    for (const QString& path : {csvPath, xlsxPath}) {
        SCOPED_TRACE(path.toStdString());
        const ImportService::Sheet s = ImportService::readFileNow(path, 0);
        EXPECT_EQ(s.table->header, c.columns);
        // The header equals the catalog's columns, so the default mapping sends each one to its
        // namesake and creates nothing.
        const ImportService::Rows rows = ImportService::buildRows(
            *s.table, ImportService::defaultMapping(s.table->header, c.columns), c.columns);
        EXPECT_TRUE(rows.newColumns.isEmpty());
        // Checked first, as the loop indexes both lists by the same number.
        ASSERT_EQ(rows.rows.size(), c.rows.size());
        for (int i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(rows.rows[i], c.rows[i].data) << i;
    }
}

// The preview proposes a type per column from the file's cells; the rows
// then hold canonical values, and an export writes numbers, dates and yes/no
// as such again: import and export keep them.
TEST_F(ImportReaders, ProposedTypesKeepNumbersAndDatesThroughImportAndExport) {
    const ImportService::Sheet book = ImportService::readFileNow(pathOf("openpyxl.xlsx"), 0);
    const QList<ImportService::ColumnProposal> proposed = ImportService::proposeColumns(*book.table);
    ASSERT_EQ(proposed.size(), 5);
    using T = columns::ColumnType;
    // Nombre, Precio, Fecha (one value has a time: text, nothing dropped), Activo, Notas.
    const T types[] = {T::text, T::number, T::text, T::boolean, T::text};
    // Precio is the one column with a value in all four rows, and the one expected to be complete.
    const bool complete[] = {false, true, false, false, false};
    for (int c = 0; c < 5; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(proposed[c].type, types[c]);
        EXPECT_EQ(proposed[c].complete, complete[c]);
    }

    // Semicolons separate the fields, which leaves the decimal comma of 1.234,50 inside its cell.
    const CsvImportReader::Result csv =
        CsvImportReader::readBytes("Fecha;Importe;Código\n31/12/2026;1.234,50;08001\n1/2/2025;-7;28080\n");
    const QList<ImportService::ColumnProposal> fromCsv = ImportService::proposeColumns(csv.table);
    ASSERT_EQ(fromCsv.size(), 3);
    EXPECT_EQ(fromCsv[0].type, T::date);
    EXPECT_EQ(fromCsv[1].type, T::number);
    EXPECT_EQ(fromCsv[2].type, T::text); // postal codes keep their zeros

    using C = ImportService::ColumnChoice;
    auto typed = [](T t) {
        columns::ColumnSetting s;
        s.type = t;
        return s;
    };
    // The catalog is empty, so all three columns are new and take their type from the choice. The
    // form comes from the file's format: for a CSV file, 1.234,50 is read as a person would enter
    // it.
    const ImportService::Rows rows = ImportService::buildRows(
        csv.table,
        {C{C::newColumn, "Fecha", typed(T::date)}, C{C::newColumn, "Importe", typed(T::number)},
         C{C::newColumn, "Código", typed(T::text)}},
        {}, nullptr, ImportService::formOf(ImportService::Format::csv));
    ASSERT_EQ(rows.rows.size(), 2);
    EXPECT_EQ(rows.rows[0].value(u"Fecha"), QStringLiteral("2026-12-31"));
    // The grouping point goes and the decimal comma becomes a point, but the last zero stays, as
    // the value is still text.
    EXPECT_EQ(rows.rows[0].value(u"Importe"), QStringLiteral("1234.50"));
    // The day comes first: 1/2/2025 is the first of February.
    EXPECT_EQ(rows.rows[1].value(u"Fecha"), QStringLiteral("2025-02-01"));
    EXPECT_EQ(rows.rows[1].value(u"Código"), QStringLiteral("28080"));
    EXPECT_EQ(rows.newColumnSettings.typeOf(QStringLiteral("Importe")), T::number);

    Catalog c;
    c.name = QStringLiteral("Vuelta");
    c.columns = rows.newColumns;
    // The settings must go along with the new columns: they tell the export which cells are
    // numbers and dates and not text.
    c.columnSettings = rows.newColumnSettings;
    for (const OrderedStringMap& data : rows.rows) {
        CatalogRow row;
        row.data = data;
        c.rows << row;
    }
    const QString out = files->filePath(QStringLiteral("vuelta.xlsx"));
    ExportService::writeCatalogExcel(c, out);
    QProcess p;
    // An outside script reads the workbook back with the kind of each cell. The import reader
    // could not show this, since it turns every cell into text.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ORQUEL_SOURCE_DIR "/tests/export/read_xlsx.py"), QStringLiteral("full"), out});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const json::Array back = json::parse(p.readAllStandardOutput()).toObject().value(u"rows").toArray();
    // Three rows are the header and the two records, so index 1 below is the first record.
    ASSERT_EQ(back.size(), 3u);
    const json::Object date = back[1].toArray()[0].toObject();
    const json::Object amount = back[1].toArray()[1].toObject();
    const json::Object code = back[1].toArray()[2].toObject();
    EXPECT_EQ(date.value(u"t").toString(), QStringLiteral("d"));
    EXPECT_EQ(date.value(u"v").toString(), QStringLiteral("2026-12-31T00:00:00"));
    EXPECT_EQ(amount.value(u"t").toString(), QStringLiteral("n"));
    // In the workbook the amount is a true number, so 1234.50 is now 1234.5; the code, written as
    // a string, keeps its leading zero.
    EXPECT_EQ(amount.value(u"v").toDouble(), 1234.5);
    EXPECT_EQ(code.value(u"t").toString(), QStringLiteral("s"));
    EXPECT_EQ(code.value(u"v").toString(), QStringLiteral("08001"));
}

TEST_F(ImportReaders, DateFormats) {
    using F = XlsxImportReader::ValueFormat;
    // The letters mm mean months beside days or years, and minutes beside hours or seconds. Text
    // in quotes and colour names in brackets do not count, though both contain a d here, but a
    // bracketed h does, as it stands for elapsed hours.
    struct {
        const char* code;
        F format;
    } cases[] = {{"General", F::number},   {"0.00", F::number},
                 {"dd/mm/yyyy", F::date},  {"yyyy-mm-dd h:mm:ss", F::dateTime},
                 {"[h]:mm", F::time},      {"mm:ss", F::time},
                 {"\"day\" 0", F::number}, {"[Red]0.0", F::number},
                 {"mmm-yy", F::date}};
    for (const auto& c : cases)
        EXPECT_EQ(XlsxImportReader::formatOfCode(QString::fromUtf8(c.code)), c.format) << c.code;
    // The last argument selects the 1904 date system, where day 0 is 1 January 1904; in the other,
    // day 1 is 1 January 1900. The fraction is the time of day: 0.75 of 24 hours is 18:00.
    EXPECT_EQ(XlsxImportReader::serialToText(45366, F::date, false), QStringLiteral("15/03/2024"));
    EXPECT_EQ(XlsxImportReader::serialToText(1, F::date, false), QStringLiteral("01/01/1900"));
    EXPECT_EQ(XlsxImportReader::serialToText(0, F::date, true), QStringLiteral("01/01/1904"));
    EXPECT_EQ(XlsxImportReader::serialToText(0.75, F::time, false), QStringLiteral("18:00"));
}

// Files shaped like the faults a probe found: a value at column XFD in every
// row (each row was held 16,384 cells wide: these 20,000 rows took 1.3 GB),
// 200,000 merged ranges over the whole header row (each walked column by
// column: minutes), 16,384 equal names (renamed by trying every number from
// 2 on: a minute). Each is read in little memory or refused with a reason,
// and each stops when cancelled.
TEST_F(ImportReaders, FilesShapedToExhaustTheReadersAreReadCheaplyOrRefused) {
    const QString tooWide =
        QStringLiteral("El archivo tiene 16384 columnas; se pueden importar como mucho 1000");
    // An empty error means that the file must be read. The last row's texts end in 20001 because
    // the header takes row 1 of the sheet.
    struct {
        const char* file;
        QStringList header;
        qsizetype rows;
        QStringList lastRow;
        QString error;
    } cases[] = {
        {"probe_xfd.xlsx", {"Nombre", "Última"}, 20000, {"a20001", "z20001"}, {}},
        {"probe_merges.xlsx", {"Título"}, 1, {"uno"}, {}},
        {"probe_names.xlsx", {}, 0, {}, tooWide},
        {"probe_names.csv", {}, 0, {}, tooWide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(errorOf(pathOf(c.file)), c.error);
        } else {
            const ImportService::Sheet s = ImportService::readFileNow(pathOf(c.file), 0);
            EXPECT_EQ(s.table->header, c.header);
            // Must hold before the last row is read by its index.
            ASSERT_EQ(s.table->rowCount(), c.rows);
            QStringList last;
            for (int col = 0; col < s.table->columnCount(); ++col)
                last << s.table->cell(c.rows - 1, col);
            EXPECT_EQ(last, c.lastRow);
            // Held out to column XFD, 20,000 rows would be some 328 million cells, far beyond this
            // bound.
            EXPECT_LT(s.table->memoryUse(), 16 * 1024 * 1024);
        }
        // Tried on the refused files too: cancelling has to be noticed before the reader gets as
        // far as its refusal.
        ImportProgress cancelled;
        cancelled.cancelled = true;
        EXPECT_THROW(ImportService::readFileNow(pathOf(c.file), 0, &cancelled), ImportCancelled);
    }
    // As many equal names as may be imported: numbered in order.
    const ImportService::Sheet s = ImportService::readFileNow(pathOf("probe_names_1000.csv"), 0);
    ASSERT_EQ(s.table->columnCount(), 1000);
    EXPECT_EQ(s.table->header[1], QStringLiteral("a (2)"));
    EXPECT_EQ(s.table->header[999], QStringLiteral("a (1000)"));
}

// The peak resident memory of this process, in KiB, since the last reset.
qint64 peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The line looks like "VmHWM:   12345 kB": six characters of label are cut off, then the first
    // word of the rest is the number. A result of -1 means that it could not be read.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writing 5 here makes Linux lower the recorded peak to the present resident size. Otherwise an
// earlier, higher peak would hide the growth that a test wants to measure.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A file of one endless line (a 2 GB one held 8.2 GB before "too long": the
// field whole in the text store, then again as UTF-16 to measure it). The
// field is measured as it is read and dropped once past the longest cell.
TEST_F(ImportReaders, AnEndlessFieldIsMeasuredWithoutBeingHeld) {
    const qsizetype size = 64 * 1024 * 1024;
    for (const char* form : {"plain", "quoted"}) {
        SCOPED_TRACE(form);
        // Filled before the peak is reset, so that the input's own 64 MB belong to the starting
        // figure and not to the growth.
        QByteArray text(size, 'x');
        if (QByteArrayView(form) == "quoted") text[0] = '"', text[size - 1] = '"';
        resetPeak();
        const qint64 before = peakKiB();
        ASSERT_GT(before, 0);
        QString error;
        try {
            CsvImportReader::readBytes(QByteArrayView(text));
        } catch (const ImportError& e) {
            error = e.message();
        }
        // The two quotes replace the first and last x and are not part of the cell: 67108864 - 2 =
        // 67108862. The message needs the exact length, so counting goes on to the end after the
        // text itself has been dropped.
        const qsizetype length = QByteArrayView(form) == "quoted" ? size - 2 : size;
        EXPECT_EQ(error, QStringLiteral("La celda de la fila 1, columna 1, tiene %1 caracteres; el máximo de "
                                        "una celda es 32767")
                             .arg(length));
        // The bound is in KiB: 32 MB, half the field. Holding the field even once would exceed it.
        EXPECT_LT(peakKiB() - before, 32 * 1024) << "peak grew from " << before << " KiB";
    }
}

// The CSV reader's bounds, each with its own message: the file's size (a
// sparse file, so that nothing is written), the cells kept, the cells of one
// record. A line of endless separators is refused while it is read: a 64 MB
// header of them held over 1.5 GB when each of its fields became a name.
TEST_F(ImportReaders, CsvBoundsAreRefusedWithTheirReason) {
    // A directory of its own, so the huge file goes away when this test ends and not with the
    // suite.
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.csv");
    {
        // The inner block closes the file before the reader opens it.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a,b\n");
        // One byte past 2 GB, the smallest size over the bound. The shift is done in 64 bits
        // because the result does not fit in an int.
        ASSERT_TRUE(f.resize((qint64(2) << 30) + 1));
    }
    // Both inputs are built before the loop, so their memory is already in the starting figure of
    // the cases.
    const QByteArray wideHeader = "a" + QByteArray(64 * 1024 * 1024, ',') + "\n1\n";
    const QByteArray wideRow = "a,b\n1,2" + QByteArray(20000, ',') + "\n";
    CsvImportReader::Limits fewCells;
    // The header's cells are not counted: with two columns the total goes 2, 4, 6 and passes 5 at
    // the third record, which is row 4 of the file.
    fewCells.maxCells = 5;
    struct Case {
        const char* name;
        // The lambdas refer to the locals above, which outlive the loop that calls them.
        std::function<void()> read;
        QString error;
    } cases[] = {
        {"a file past 2 GB", [&] { CsvImportReader::readFile(huge); },
         "El archivo CSV ocupa 2048,0 MB; se pueden importar como mucho 2048 MB"},
        {"more cells than the bound",
         [&] { CsvImportReader::readBytes("a,b\n1,2\n3,4\n5,6\n", nullptr, fewCells); },
         "El archivo tiene más de 5 celdas (filas por columnas) al llegar a la fila 4; se pueden importar "
         "como mucho 5"},
        {"a header of endless separators", [&] { CsvImportReader::readBytes(wideHeader); },
         "La fila 1 tiene más de 16.384 celdas; una fila puede tener como mucho 16.384, las columnas de una "
         "hoja de cálculo"},
        {"a row of endless separators", [&] { CsvImportReader::readBytes(wideRow); },
         "La fila 2 tiene más de 16.384 celdas; una fila puede tener como mucho 16.384, las columnas de una "
         "hoja de cálculo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that one case's peak does not raise the starting point of the
        // next.
        resetPeak();
        const qint64 before = peakKiB();
        QString error;
        try {
            c.read();
        } catch (const ImportError& e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_LT(peakKiB() - before, 32 * 1024) << "peak grew from " << before << " KiB";
    }
}

} // namespace
