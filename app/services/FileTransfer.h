#pragma once

#include "utils/Attempt.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// Reading the files rows name and saving a file from the web to disk.
namespace FileTransfer {

// The bytes of a file a row names. Rows come from other users: only
// addresses ImageDecoder::isFetchable allows are read (http(s) and the object
// store), never a local path or another kind of address.
QCoro::Task<Outcome<QByteArray>> fetchRowFile(QString address);

// Streams `source` (http or https only) into `target` through a QSaveFile:
// the file appears only complete, after the transfer ended with status 200
// and the data was committed; on any failure nothing is left behind and the
// task throws an AppError with the reason in Spanish.
QCoro::Task<void> saveUrlToFile(QString source, QString target);

} // namespace FileTransfer
