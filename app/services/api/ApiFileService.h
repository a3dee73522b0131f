#pragma once

#include "models/FileType.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <functional>

// The backend's file endpoints: upload through the backend below 20 MiB,
// presigned PUT straight to the store from 20 MiB on (streamed from disk),
// presigned download addresses and downloads through the backend.
class ApiFileService {
public:
    static ApiFileService& instance();
    static void resetForTests();

    // `onProgress` (optional) follows the bytes sent.
    QCoro::Task<QString> uploadFile(QString catalogId, QString fileName, QString filePath, FileType fileType,
                                    std::function<void(qint64, qint64)> onProgress = {});
    QCoro::Task<QString> getPresignedDownloadUrl(QString address);
    QCoro::Task<QByteArray> downloadFileBytes(QString address);

    // The plain HTTP client for presigned transfers (no backend headers).
    QNetworkAccessManager& plainHttp() { return _plain; }

private:
    ApiFileService() = default;
    QCoro::Task<QString> _uploadDirectToS3(QString catalogId, QString fileName, QString filePath,
                                           FileType fileType, std::function<void(qint64, qint64)> onProgress);

    QNetworkAccessManager _plain;
};
