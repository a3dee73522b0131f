#pragma once

#include "models/FileType.h"
#include "utils/PickedFile.h"

#include <QCoroTask>
#include <QString>
#include <functional>

// Sending the files a catalog's forms pick (a row's pictures, documents and
// media, the catalog's own picture) to the file store.
namespace CatalogFileUpload {

// Bytes sent so far and in all.
using Progress = std::function<void(qint64 sent, qint64 total)>;

// Uploads `file` among `catalogId`'s files as `owner`'s (the signed-in user's
// when empty) and answers the reference the row or the catalog stores.
// Throws the store's failure (a file not found, one over the size limit…).
QCoro::Task<QString> send(QString catalogId, PickedFile file, FileType type, QString owner = {},
                          Progress onProgress = {});

} // namespace CatalogFileUpload
