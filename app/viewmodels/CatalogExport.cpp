#include "CatalogExport.h"

#include "services/ExportService.h"
#include "utils/AppError.h"

namespace CatalogExport {

QCoro::Task<Result> run(Catalog catalog, QString format, Progress onProgress) {
    ExportService& exports = ExportService::instance();
    // The task is made first and awaited after (GCC 12 may mis-copy arguments
    // of a coroutine both made and awaited in one expression of a try block).
    std::optional<QCoro::Task<std::optional<QString>>> task;
    if (format == QLatin1String("csv"))
        task.emplace(exports.exportAndSaveCsv(std::move(catalog), std::move(onProgress)));
    else if (format == QLatin1String("csv-es"))
        task.emplace(exports.exportAndSaveCsv(std::move(catalog), std::move(onProgress),
                                              ExportService::CsvForm::spanishExcel));
    else if (format == QLatin1String("excel"))
        task.emplace(exports.exportAndSaveExcel(std::move(catalog), std::move(onProgress)));
    if (!task) throw AppError(QStringLiteral("Formato de exportación no soportado: %1").arg(format));
    Result result;
    result.path = co_await std::move(*task);
    if (result.path) result.note = exports.lastExportNote();
    co_return result;
}

} // namespace CatalogExport
