#pragma once

#include "models/FileType.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>

// Object-store settings, store addresses and keys, presigned download
// addresses, and the upload entry point every screen that attaches a file uses.
class S3Service {
public:
    static constexpr const char* kAwsDomain = "amazonaws.com";

    static S3Service& instance();
    static void resetForTests();

    bool isS3Url(const QString& address) const;
    QString extractS3Key(const QString& address) const;
    QCoro::Task<QUrl> getPresignedUrl(QString address);
    // `onProgress` (optional) follows the bytes sent.
    QCoro::Task<QString> uploadFile(QString catalogId, QString fileName, QString filePath, FileType fileType,
                                    QString userId, std::function<void(qint64, qint64)> onProgress = {});

    QString bucket() const { return _bucket; }
    QString region() const { return _region; }
    bool enabled() const { return _enabled; }
    // "https://{bucket}.s3.{region}.amazonaws.com/{key}"
    QString storeAddress(const QString& key) const;

private:
    S3Service();
    QString _normalizeKey(const QString& key) const;

    QString _region;
    QString _bucket;
    bool _enabled = false;
};

// One way for screens to display or read a stored file.
QCoro::Task<QString> resolveS3Url(QString address);
QCoro::Task<QByteArray> _downloadS3FileBytes(QString address);
// A file's bytes, and whether they are the copy kept on disk (no network).
struct LoadedFile {
    QByteArray bytes;
    bool fromCache = false;
};
// Through the shared byte cache (150 entries, least recently used out first;
// concurrent requests for one address share one download). Each file fetched
// is also kept on disk for the signed-in user (FileCacheService); when there is
// no link, or the fetch fails for lack of network, that copy answers, with
// `fromCache` set (and FileCacheService::isCachedCopy true for the address).
QCoro::Task<LoadedFile> loadS3File(QString address);
// loadS3File without telling where the bytes came from.
QCoro::Task<QByteArray> loadS3FileBytes(QString address);
// True for a failure that had no answer at all (no link, server down, time-out).
bool isNetworkFailure(const std::exception_ptr& failure);
// Empties the byte cache; for tests.
void clearS3BytesCacheForTests();
int s3BytesCacheSize();
bool s3BytesCacheContains(const QString& address);
