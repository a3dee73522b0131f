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

// Shows the exported file `path` in the desktop's file manager (its folder
// opened) through the share sheet: file: addresses never go through the URL
// opener, which opens only outside addresses.
bool showInFileManager(const QString& path);

} // namespace CatalogExportFlow
