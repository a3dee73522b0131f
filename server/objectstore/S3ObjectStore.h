#pragma once

#include "objectstore/ObjectStore.h"

#include <QByteArray>
#include <QString>

// Any S3-compatible store, reached only through presigned addresses
// (Signature Version 4 in the query): the server streams files up with a
// presigned PUT and down with a presigned GET, and hands presigned
// addresses to clients.
class S3ObjectStore : public ObjectStore {
public:
    struct Settings {
        QString endpoint; // "https://s3.eu-central-1.amazonaws.com", "http://127.0.0.1:9000", ...
        QString region;
        QString bucket;
        QString accessKey;
        QByteArray secretKey;
        bool pathStyle = false; // "endpoint/bucket/key" instead of "bucket.endpoint/key"
    };

    explicit S3ObjectStore(Settings settings);

    bool putFile(const QString& key, const QString& path, qint64 size, const QString& contentType) override;
    std::optional<qint64> size(const QString& key) override;
    bool read(const QString& key, qint64 offset, qint64 length, const Sink& sink) override;
    bool remove(const QString& key) override;
    QString presignGet(const QString& key, std::chrono::seconds validFor) override;
    QString presignPut(const QString& key, const QString& contentType, qint64 maxBytes,
                       std::chrono::seconds validFor) override;

    // A presigned address for any method.
    QString presign(const QString& method, const QString& key, std::chrono::seconds validFor) const;

private:
    Settings _s;
    QString _scheme;
    QString _host; // with the port when not the default
};
