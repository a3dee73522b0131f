#pragma once

#include "models/Catalog.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Writes one catalog (its columns and the rows' text values, nothing else) to
// an Excel workbook or a CSV file in a folder the user chooses. The file is
// written off the UI thread into a temporary file beside its final place and
// renamed into place only when complete: a failed export leaves nothing.
class ExportService {
public:
    // Rows written so far and rows in all; called on the UI thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    static ExportService& instance();
    static void resetForTests();

    // The written file's path, or nothing when the user cancelled the folder
    // choice. Any later failure is thrown as an AppError "Error al exportar
    // Excel: {e}" / "Error al exportar CSV: {e}".
    QCoro::Task<std::optional<QString>> exportAndSaveExcel(Catalog catalog, Progress onProgress = {});
    QCoro::Task<std::optional<QString>> exportAndSaveCsv(Catalog catalog, Progress onProgress = {});

    // "{sanitised name}_{ms since the epoch}.xlsx" / ".csv".
    static QString fileNameFor(const QString& catalogName, const QString& extension, qint64 msSinceEpoch);

    // The workbook's bytes (written through a scratch file: the XLSX writer
    // only writes files).
    static QByteArray _buildCatalogExcel(const Catalog& catalog);
    // The CSV text.
    static QString _buildCatalogCsv(const Catalog& catalog);
    static QString _sanitizeFileName(const QString& name);
    static QString _sanitizeSheetName(const QString& name);

    // Writes the workbook / the CSV file (UTF-8, no byte-order mark) to
    // `path`, replacing a file of that name only once the new one is complete.
    // Blocking; throws AppError with the bare reason. `onProgress` is called on
    // the calling thread.
    static void writeCatalogExcel(const Catalog& catalog, const QString& path,
                                  const Progress& onProgress = {});
    // Gives how many values were written with a leading apostrophe because a
    // spreadsheet would take them as formulas (see csvFormulaNote).
    static qsizetype writeCatalogCsv(const Catalog& catalog, const QString& path,
                                     const Progress& onProgress = {});

    // What the user should know about the file the last export wrote, for
    // its result message: empty, or (CSV) how many values were neutralised
    // as formulas. Set when an export succeeds.
    QString lastExportNote() const { return _lastNote; }
    static QString csvFormulaNote(qsizetype neutralised);

private:
    ExportService() = default;
    QCoro::Task<std::optional<QString>> _export(Catalog catalog, bool excel, Progress onProgress);
    QString _lastNote;
};
