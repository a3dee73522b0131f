#pragma once

#include "models/Catalog.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QMenu;

// Exporting a catalog from its detail page: the toolbar's menu, the progress
// dialog while the folder is chosen and the file written, and the bar that
// tells the outcome.
namespace CatalogExportFlow {

// "Exportar a CSV" (value "csv") and "Exportar a Excel" (value "excel").
QMenu* buildMenu(QWidget* parent, std::function<void(const QString& value)> onChoose);

// Runs one export of `catalog` as `value` ("csv" or "excel") for `page`. When
// the page has gone by the time the export ends, no bar is shown.
QCoro::Task<void> run(QPointer<QWidget> page, Catalog catalog, QString value);

// Opens `folder` in the desktop's file manager through the URL opener with a
// file: address (a local folder the user just chose, not an outside address).
bool openFolder(const QString& folder);

} // namespace CatalogExportFlow
