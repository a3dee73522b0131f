#pragma once

#include "models/Catalog.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Writes one catalog (its columns, the rows' values and a column listing each
// row's files) to an Excel workbook or a CSV file the user names in the save
// panel (which starts in the folder last used). Typed columns go to a workbook
// as numbers, dates and yes/no cells with their formats. The file is written
// off the UI thread into a temporary file beside its final place and renamed
// into place only when complete: a failed export leaves nothing.
class ExportService {
public:
    // Rows written so far and rows in all; called on the UI thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // The plain CSV (UTF-8, "," between fields, values in their canonical
    // form) or the one a Spanish Excel opens as it is: a byte-order mark,
    // ";" between fields, numbers with a decimal comma, dates dd/mm/yyyy.
    enum class CsvForm { canonical, spanishExcel };

    static ExportService& instance();
    static void resetForTests();

    // The written file's path, or nothing when the user cancelled the save
    // panel. Any later failure is thrown as an AppError "Error al exportar
    // Excel: {e}" / "Error al exportar CSV: {e}".
    QCoro::Task<std::optional<QString>> exportAndSaveExcel(Catalog catalog, Progress onProgress = {});
    QCoro::Task<std::optional<QString>> exportAndSaveCsv(Catalog catalog, Progress onProgress = {},
                                                         CsvForm form = CsvForm::canonical);

    // "{sanitised name}_{ms since the epoch}.xlsx" / ".csv".
    static QString fileNameFor(const QString& catalogName, const QString& extension, qint64 msSinceEpoch);
    // The name the save panel proposes: "{sanitised name}.xlsx".
    static QString suggestedFileName(const QString& catalogName, const QString& extension);

    // The workbook's bytes (written through a scratch file: the XLSX writer
    // only writes files).
    static QByteArray _buildCatalogExcel(const Catalog& catalog);
    // The CSV text.
    static QString _buildCatalogCsv(const Catalog& catalog, CsvForm form = CsvForm::canonical);
    static QString _sanitizeFileName(const QString& name);
    static QString _sanitizeSheetName(const QString& name);

    // Writes the workbook / the CSV file (UTF-8; a byte-order mark only in the Spanish form) to
    // `path`, replacing a file of that name only once the new one is complete.
    // Blocking; throws AppError with the bare reason. `onProgress` is called on
    // the calling thread.
    static void writeCatalogExcel(const Catalog& catalog, const QString& path,
                                  const Progress& onProgress = {});
    // Gives how many values were written with a leading apostrophe because a
    // spreadsheet would take them as formulas (see csvFormulaNote).
    static qsizetype writeCatalogCsv(const Catalog& catalog, const QString& path,
                                     const Progress& onProgress = {}, CsvForm form = CsvForm::canonical);

    // What the user should know about the file the last export wrote, for
    // its result message: empty, or (CSV) how many values were neutralised
    // as formulas. Set when an export succeeds.
    QString lastExportNote() const { return _lastNote; }
    static QString csvFormulaNote(qsizetype neutralised);

private:
    ExportService() = default;
    QCoro::Task<std::optional<QString>> _export(Catalog catalog, bool excel, Progress onProgress,
                                                CsvForm form);
    QString _lastNote;
};
