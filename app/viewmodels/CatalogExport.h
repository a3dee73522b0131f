#pragma once

#include "models/Catalog.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Exporting a catalog to a file the user picks, as the export flow asks for it.
namespace CatalogExport {

// Rows written so far and in all, while the file is written.
using Progress = std::function<void(qint64 done, qint64 total)>;

struct Result {
    // The file written; nothing when the user cancelled the save panel.
    std::optional<QString> path;
    // What the user should know about the file written (cells cut short…), or empty.
    QString note;
};

// Exports `catalog` as `format` ("csv", "csv-es" for a Spanish Excel, or
// "excel") through the save panel.
// Throws the failure, an AppError for another format.
QCoro::Task<Result> run(Catalog catalog, QString format, Progress onProgress);

} // namespace CatalogExport
