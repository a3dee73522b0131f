// The import preview: columns matched by name, the choices a user makes, a
// mapping that cannot be imported, files that cannot be read, the sheet
// chooser, and the whole flow from the detail page's button to the rows.
#include "AccessibleLabels.h"
#include "FakeFilePicker.h"
#include "PluginRegistry.h"
#include "controls/AppButton.h"
#include "controls/AppSheet.h"
#include "controls/AppText.h"
#include "views/catalogs/ImportPreviewDialog.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

namespace {

using C = ImportService::ColumnChoice;

// Writes the bytes exactly as given and returns the full path. The QFile closes as it goes out of
// scope, so the content is on disk before the caller hands the path to a dialog.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

// An open dialog together with what it reported. Tests keep it alive for as long as they use the
// dialog or a reference into the outcome.
struct Shown {
    std::unique_ptr<ImportPreviewDialog> dialog;
    // Two levels of optional tell three states apart: outer empty, the dialog has not finished;
    // outer set with inner empty, it was cancelled; both set, it was accepted with an outcome. The
    // callback shares ownership, so it never writes through a dangling pointer.
    std::shared_ptr<std::optional<std::optional<ImportPreviewDialog::Outcome>>> finished;
};

// Opens the dialog directly, without a file picker or a sheet around it, and returns once reading
// the file is over, whether that succeeded or ended in an error. Checking values against typed
// columns may still be running then; tests that need its result wait on isCheckingValues().
Shown show(const QString& path, const QStringList& columns,
           ImportPreviewDialog::Mode mode = ImportPreviewDialog::Mode::intoCatalog,
           const columns::ColumnSettings& settings = {}) {
    Shown s;
    s.finished = std::make_shared<std::optional<std::optional<ImportPreviewDialog::Outcome>>>();
    // A separate copy for the lambda to capture by value. Capturing the local s by reference would
    // dangle once this function has returned.
    auto finished = s.finished;
    s.dialog = std::make_unique<ImportPreviewDialog>(
        path, columns, settings, mode,
        [finished](std::optional<ImportPreviewDialog::Outcome> o) { *finished = std::move(o); });
    s.dialog->resize(780, 640);
    // The tests check isVisible() on child widgets, which is false for all of them while the
    // window itself is not shown.
    s.dialog->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.dialog->isBusy(); }, 10000));
    return s;
}

// Selects by the visible text, exact and case-sensitive. A text that is not in the box gives index
// -1 and so clears the selection instead of failing here; the expectations that follow have to
// notice it.
void choose(QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text));
}

// Four file columns meet a catalog of two: "nombre" and "PRECIO" match despite their case, while
// Stock and Nota become new columns. Stock holds "10" and an empty cell and is still proposed as a
// number, so a blank does not count against the type.
TEST(ImportPreviewDialog, MatchesColumnsAndFollowsTheChoices) {
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, "datos.csv", "nombre;PRECIO;Stock;Nota\nPan;1.5;10;x\nLeche;0.9;;y\n");
    Shown s = show(path, {"Nombre", "Precio"});
    ImportPreviewDialog& d = *s.dialog;
    ASSERT_TRUE(d.sheet());
    EXPECT_FALSE(d.errorText().has_value());
    EXPECT_EQ(d.previewTable()->rowCount(), 2);
    EXPECT_EQ(d.previewTable()->item(1, 0)->text(), QStringLiteral("Leche"));
    EXPECT_EQ(d.countText(), QStringLiteral("2 filas para importar"));
    EXPECT_EQ(d.importButton()->label(), QStringLiteral("Importar 2 filas"));
    EXPECT_EQ(d.targetBox(0)->currentText(), QStringLiteral("Nombre"));
    EXPECT_EQ(d.targetBox(1)->currentText(), QStringLiteral("Precio"));
    EXPECT_EQ(d.targetBox(2)->currentText(), QStringLiteral("Nueva columna"));
    EXPECT_TRUE(d.nameField(2)->isEnabled());
    EXPECT_EQ(d.targetBox(1)->accessibleName(), QStringLiteral("Destino de «PRECIO»"));
    // A new column's type is proposed from its cells.
    EXPECT_EQ(d.typeBox(2)->currentText(), QStringLiteral("Número"));
    EXPECT_EQ(d.typeBox(3)->currentText(), QStringLiteral("Texto"));
    EXPECT_EQ(d.typeBox(2)->accessibleName(), QStringLiteral("Tipo de la nueva columna para «Stock»"));
    // Read on Linux by what they show: a target by its file column's label, a
    // type by its description.
    EXPECT_EQ(testing_support::accessibleLabelsOf(d.targetBox(1)), QStringList{"PRECIO"});
    EXPECT_EQ(testing_support::spokenPurposeOf(d.typeBox(2)),
              QStringLiteral("Tipo de la nueva columna para «Stock»"));
    EXPECT_EQ(testing_support::combosWithoutPurpose(&d), QStringList());

    // Skipping a column disables its name and type; two columns to one target block the import.
    choose(d.targetBox(3), QStringLiteral("Omitir"));
    EXPECT_FALSE(d.nameField(3)->isEnabled());
    EXPECT_FALSE(d.typeBox(3)->isEnabled());
    // Column 0 already goes to "Nombre", so this makes the duplicate target. An error shows both
    // as errorText() and as an import button without an action; undoing the choice clears both.
    choose(d.targetBox(1), QStringLiteral("Nombre"));
    EXPECT_EQ(d.errorText().value_or(QString()),
              QStringLiteral("Las columnas «nombre» y «PRECIO» del archivo van a la misma columna «Nombre»"));
    EXPECT_FALSE(d.importButton()->hasAction());
    choose(d.targetBox(1), QStringLiteral("Precio"));
    EXPECT_FALSE(d.errorText().has_value());
    // The new name, not the file's "Stock", has to turn up as the key in the imported rows and in
    // the new column's settings.
    d.nameField(2)->setText(QStringLiteral("Existencias"));
    ASSERT_TRUE(d.importButton()->hasAction());

    QTest::mouseClick(d.importButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.finished->has_value(); }, 10000));
    ASSERT_TRUE(s.finished->value().has_value());
    // Read from left to right: the shared pointer, the outer optional, the inner one, then the
    // outcome. The reference points into s.finished, so s must outlive it.
    const ImportService::Rows& rows = (*s.finished)->value().rows;
    EXPECT_EQ(rows.newColumns, QStringList{"Existencias"});
    ASSERT_EQ(rows.rows.size(), 2);
    // Nota was skipped, so its key is absent from the row rather than present with an empty value.
    EXPECT_EQ(rows.rows[0], (OrderedStringMap{{"Nombre", "Pan"}, {"Precio", "1.5"}, {"Existencias", "10"}}));
    EXPECT_EQ(rows.rows[1].value(u"Existencias"), QString());
    // Added to a catalog that has rows: typed, and optional.
    EXPECT_EQ(rows.newColumnSettings.typeOf(QStringLiteral("Existencias")), columns::ColumnType::number);
    EXPECT_FALSE(rows.newColumnSettings.of(QStringLiteral("Existencias")).required);
}

// Each file fails for a different reason: a picture named .csv, a row wider than its header, a
// workbook with a broken body and a file of zero bytes. In ancha.csv the header counts as row 1,
// so "1,2,3" is row 2, and three cells against two columns leave one extra, «3».
TEST(ImportPreviewDialog, AFileThatCannotBeReadImportsNothing) {
    QTemporaryDir dir;
    struct {
        const char* name;
        // A byte array with its own length, because the picture's bytes include zeros, where a
        // plain C string would end.
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"foto.csv", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "No se puede importar foto.csv: El archivo no es un CSV ni un libro de Excel (.xlsx)"},
        {"ancha.csv", "A,B\n1,2,3\n",
         "No se puede importar ancha.csv: La fila 2 tiene 1 celda más que la cabecera (2 columnas): «3»"},
        {"roto.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(200, 'x'),
         "No se puede importar roto.xlsx: El libro de Excel está dañado y no se puede leer"},
        {"vacio.csv", "", "No se puede importar vacio.csv: El archivo está vacío"},
    };
    for (const auto& c : cases) {
        // The same expectations run for every file, so a failure has to name the one it came from.
        SCOPED_TRACE(c.name);
        Shown s = show(writeFile(dir, QString::fromUtf8(c.name), c.bytes), {"A", "B"});
        EXPECT_EQ(s.dialog->errorText().value_or(QString()), QString::fromUtf8(c.message));
        EXPECT_FALSE(s.dialog->importButton()->hasAction());
        EXPECT_FALSE(s.dialog->previewTable()->isVisible());
        // "Cancelar" (or Escape) closes with nothing to import.
        if (c.bytes.isEmpty()) {
            // The empty file is the case that takes the Escape route; the window is made active
            // before the key is sent.
            s.dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(s.dialog.get()));
            QTest::keyClick(s.dialog.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(s.dialog->cancelButton(), Qt::LeftButton);
        }
        // Checked without waiting: cancelling has to report by the time the click or key press
        // returns, whereas the import tests wait for their outcome.
        ASSERT_TRUE(s.finished->has_value());
        EXPECT_FALSE(s.finished->value().has_value());
    }
}

// The second sheet has 30 data rows, more than the 20 the preview shows, so the counts can tell
// what is displayed from what is imported.
TEST(ImportPreviewDialog, WorkbookSheetsAndANewCatalog) {
    QTemporaryDir dir;
    // The base name matters: the dialog proposes it, without the extension, as the new catalog's
    // name.
    const QByteArray path = dir.filePath("Inventario 2024.xlsx").toUtf8();
    lxw_workbook* wb = workbook_new(path.constData());
    lxw_worksheet* first = workbook_add_worksheet(wb, "Resumen");
    worksheet_write_string(first, 0, 0, "Total", nullptr);
    worksheet_write_number(first, 1, 0, 3, nullptr);
    lxw_worksheet* second = workbook_add_worksheet(wb, "Detalle");
    worksheet_write_string(second, 0, 0, "Artículo", nullptr);
    worksheet_write_string(second, 0, 1, "Unidades", nullptr);
    for (int r = 1; r <= 30; ++r) {
        // Rows count from 0 and row 0 is the header, so r = 1 writes "item 1" just below it. The
        // temporary byte array lives until the call ends, which keeps constData() valid for it.
        worksheet_write_string(second, lxw_row_t(r), 0, QByteArray::number(r).prepend("item ").constData(),
                               nullptr);
        worksheet_write_number(second, lxw_row_t(r), 1, r * 2, nullptr);
    }
    // Closing is what writes the file, so it must come before the dialog opens it. It also frees
    // the workbook, after which wb, first and second must not be used.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    Shown s = show(QString::fromUtf8(path), {}, ImportPreviewDialog::Mode::newCatalog);
    ImportPreviewDialog& d = *s.dialog;
    EXPECT_EQ(d.catalogNameField()->text(), QStringLiteral("Inventario 2024"));
    EXPECT_TRUE(d.sheetBox()->isVisible());
    EXPECT_EQ(d.sheetBox()->count(), 2);
    EXPECT_EQ(testing_support::accessibleLabelsOf(d.sheetBox()), QStringList{"Hoja"});
    EXPECT_EQ(d.sheet()->table->header, QStringList{"Total"});
    // Choosing the other sheet reads it.
    d.sheetBox()->setCurrentIndex(1);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex(), so the
    // test emits it to stand for a real pick.
    emit d.sheetBox()->activated(1);
    // Waiting on isBusy() alone could pass with the first sheet still in place; the index check
    // makes sure the new one has arrived.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !d.isBusy() && d.sheet() && d.sheet()->sheetIndex == 1; }, 10000));
    EXPECT_EQ(d.sheet()->table->header, (QStringList{"Artículo", "Unidades"}));
    EXPECT_EQ(d.previewTable()->rowCount(), ImportPreviewDialog::kPreviewRows);
    EXPECT_EQ(d.countText(), QStringLiteral("30 filas para importar · vista previa de las primeras 20"));
    EXPECT_EQ(d.targetBox(0)->count(), 2) << "a new catalog: new column or skip";
    // A name is needed.
    d.catalogNameField()->clear();
    EXPECT_EQ(d.errorText().value_or(QString()), QStringLiteral("El nombre es obligatorio"));
    EXPECT_FALSE(d.importButton()->hasAction());
    d.catalogNameField()->setText(QStringLiteral("Detalle"));
    QTest::mouseClick(d.importButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.finished->has_value(); }, 10000));
    ASSERT_TRUE(s.finished->value().has_value());
    EXPECT_EQ((*s.finished)->value().catalogName, QStringLiteral("Detalle"));
    EXPECT_EQ((*s.finished)->value().rows.newColumns, (QStringList{"Artículo", "Unidades"}));
    EXPECT_EQ((*s.finished)->value().rows.rows.size(), 30);
    // A new catalog's columns: required where every row has a value, numbers as numbers.
    const columns::ColumnSettings& settings = (*s.finished)->value().rows.newColumnSettings;
    EXPECT_EQ(settings.typeOf(QStringLiteral("Unidades")), columns::ColumnType::number);
    EXPECT_TRUE(settings.of(QStringLiteral("Unidades")).required);
    EXPECT_TRUE(settings.of(QStringLiteral("Artículo")).required);
}

// Into a catalog's typed columns: each file column going to one shows the
// column's type, the values that would not convert are listed (over every
// row) before importing without stopping it, and the rows hold the others
// in the columns' form.
TEST(ImportPreviewDialog, ValuesIntoTypedColumnsAreConvertedAndThoseThatDoNotAreListed) {
    QTemporaryDir dir;
    // Semicolons separate the cells, which leaves the comma free as decimal sign in "1,20".
    QByteArray csv = "Artículo;Precio;Fecha;Estado\n"
                     "Pan;1,20;05/01/2026;usado\n"
                     "Leche;doce;ayer;Nuevo\n"
                     "Huevos;n/d;;nuevo\n";
    // Three rows above, 40 here and one below make 44, which puts the last at index 43, well past
    // the preview.
    for (int i = 0; i < 40; ++i)
        csv += "Sal;0,5;1/2/2026;Usado\n";
    csv += "Azúcar;doce;2026-03-04;Roto\n"; // past the rows shown
    const QString path = writeFile(dir, "compras.csv", csv);
    columns::ColumnSettings settings;
    // "Artículo" gets no setting on purpose: it is then shown as Texto and none of its values are
    // listed.
    settings.set("Precio", columns::ColumnSetting{columns::ColumnType::number, false, {}});
    settings.set("Fecha", columns::ColumnSetting{columns::ColumnType::date, false, {}});
    settings.set("Estado", columns::ColumnSetting{columns::ColumnType::list, false, {"Nuevo", "Usado"}});
    Shown s = show(path, {"Artículo", "Precio", "Fecha", "Estado"}, ImportPreviewDialog::Mode::intoCatalog,
                   settings);
    ImportPreviewDialog& d = *s.dialog;
    ASSERT_TRUE(d.sheet());
    // Values are checked apart from reading the file, so the dialog can be no longer busy while
    // the conversion note is still incomplete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isCheckingValues(); }, 10000));
    EXPECT_EQ(d.targetTypeText(1)->text(), QStringLiteral("Número"));
    EXPECT_EQ(d.targetTypeText(1)->accessibleName(), QStringLiteral("Tipo de «Precio»: Número"));
    EXPECT_TRUE(d.targetTypeText(1)->isVisible());
    EXPECT_FALSE(d.typeBox(1)->isVisible());
    EXPECT_EQ(d.targetTypeText(0)->text(), QStringLiteral("Texto"));
    // The count covers every failing cell, the examples each distinct value once: Precio fails on
    // "doce", "n/d" and "doce" again, so 3 values but two examples. The empty Fecha of Huevos is
    // not counted, and "usado" and "nuevo" match the list despite their case.
    EXPECT_EQ(
        d.conversionText().value_or(QString()),
        QStringLiteral("3 valores de «Precio» no se pueden leer como Número y se importarán tal cual: "
                       "«doce», «n/d».\n"
                       "1 valor de «Fecha» no se puede leer como Fecha y se importará tal cual: «ayer».\n"
                       "1 valor de «Estado» no se puede leer como Lista y se importará tal cual: «Roto».\n"
                       "Puedes importar igualmente."));
    EXPECT_FALSE(d.errorText().has_value());
    ASSERT_TRUE(d.importButton()->hasAction()) << "listed, not blocking";
    // Runs only when the variable names a folder; otherwise the test neither waits here nor writes
    // a picture.
    if (const QString folder = qEnvironmentVariable("ORQUEL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QTest::qWait(600); // the note slides in
        d.grab().save(folder + "/import-typed-columns.png");
    }

    // A column skipped or sent to a new text column is no longer listed.
    choose(d.targetBox(2), QStringLiteral("Omitir"));
    choose(d.targetBox(3), QStringLiteral("Nueva columna"));
    d.nameField(3)->setText(QStringLiteral("Estado original"));
    choose(d.typeBox(3), QStringLiteral("Texto"));
    EXPECT_TRUE(d.typeBox(3)->isVisible());
    EXPECT_FALSE(d.targetTypeText(3)->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isCheckingValues(); }, 10000));
    EXPECT_EQ(d.conversionText().value_or(QString()),
              QStringLiteral("3 valores de «Precio» no se pueden leer como Número y se importarán tal cual: "
                             "«doce», «n/d».\nPuedes importar igualmente."));
    // Back to the catalog's list column: checked again (from the results kept).
    choose(d.targetBox(2), QStringLiteral("Fecha"));
    // Both columns are back on their catalog targets before the import, which is why newColumns is
    // expected to be empty further down.
    choose(d.targetBox(3), QStringLiteral("Estado"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isCheckingValues(); }, 10000));
    EXPECT_TRUE(d.conversionText().value_or(QString()).contains(QStringLiteral("«Roto»")));

    QTest::mouseClick(d.importButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.finished->has_value(); }, 10000));
    ASSERT_TRUE(s.finished->value().has_value());
    const ImportService::Rows& rows = (*s.finished)->value().rows;
    EXPECT_TRUE(rows.newColumns.isEmpty());
    ASSERT_EQ(rows.rows.size(), 44);
    auto row = [&](int i) {
        const OrderedStringMap& r = rows.rows[i];
        return QStringList{r.value(u"Precio"), r.value(u"Fecha"), r.value(u"Estado")};
    };
    // "1,20" keeps its final zero as "1.20", "05/01/2026" is read day first, and "usado" takes the
    // spelling of the list's own value.
    EXPECT_EQ(row(0), QStringList({"1.20", "2026-01-05", "Usado"}));
    // Conversion is per cell: "doce" and "ayer" stay as they were while Estado is accepted in the
    // same row.
    EXPECT_EQ(row(1), QStringList({"doce", "ayer", "Nuevo"}));
    EXPECT_EQ(row(2), QStringList({"n/d", "", "Nuevo"}));
    // "1/2/2026" is 1 February: day first again, and padded to two digits.
    EXPECT_EQ(row(3), QStringList({"0.5", "2026-02-01", "Usado"}));
    EXPECT_EQ(row(43), QStringList({"doce", "2026-03-04", "Roto"}));
}

TEST(ImportPreviewDialog, TheFlowFromAPickedFile) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "filas.csv", "A\n1\n2\n");
    // The test keeps its own pointer to the picker to queue answers and to read the requests it
    // received.
    auto picker = std::make_shared<FakeFilePicker>();
    PluginRegistry::instance().registerPlugin<FilePicker>(QStringLiteral("filePicker"), picker);
    QWidget window;
    window.resize(1024, 700);
    window.show();
    std::optional<std::optional<ImportPreviewDialog::Outcome>> result;
    // A coroutine lambda must not rely on captures, which live in the lambda object and not in the
    // coroutine's frame. Everything comes in as parameters, which the frame copies; result has to
    // outlive the coroutine because out points to it.
    auto capture = [](QPointer<QWidget> page,
                      std::optional<std::optional<ImportPreviewDialog::Outcome>>* out) -> QCoro::Task<void> {
        const QStringList columns{QStringLiteral("A")};
        const ImportPreviewDialog::Mode mode = ImportPreviewDialog::Mode::intoCatalog;
        *out = co_await ImportPreviewDialog::run(page, columns, mode);
    };
    // Cancelling the picker shows nothing.
    capture(&window, &result);
    // The task returned by capture() is dropped, but QCoro starts the coroutine at once and lets
    // it continue from the event loop that this wait runs. No answer was queued, which the fake
    // picker treats as a cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(AppSheet::openSheets(&window).isEmpty());
    ASSERT_EQ(picker->requests.size(), 1);
    EXPECT_EQ(picker->requests[0].nameFilters.value(0),
              QStringLiteral("Hojas de cálculo (*.csv *.xlsx *.txt *.tsv)"));

    // Without the reset, the wait after the import click would pass at once on the cancelled run's
    // result.
    result.reset();
    picker->answers << QStringList{path};
    capture(&window, &result);
    ImportPreviewDialog* d = nullptr;
    // run() does not hand out its dialog, so it is looked up as the content of the last open
    // sheet. Each poll sets d anew, null until the sheet exists, and the wait ends only when the
    // file is read and can be imported.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto sheets = AppSheet::openSheets(&window);
            d = sheets.isEmpty() ? nullptr : qobject_cast<ImportPreviewDialog*>(sheets.last()->content());
            return d && !d->isBusy() && d->importButton()->hasAction();
        },
        10000));
    QTest::mouseClick(d->importButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->rows.rows.size(), 2);
    // The registry is shared by the whole process, so the fake picker has to be removed before
    // other tests use it.
    PluginRegistry::instance().clear();
}

} // namespace
