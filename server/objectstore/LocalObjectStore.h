#pragma once

#include "objectstore/ObjectStore.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

// Objects as files under <data>/objects/<key>. Presigned addresses point at
// this server's own /objects/<key> route and carry an HMAC-SHA256 over the
// method, the key, the expiry and the size limit.
class LocalObjectStore : public ObjectStore {
public:
    // `root` is created when missing; `signingKey` signs presigned addresses.
    LocalObjectStore(QString root, QByteArray signingKey);

    // Where presigned addresses point (the server's public address).
    void setPublicBase(const QString& base);

    bool putFile(const QString& key, const QString& path, qint64 size, const QString& contentType) override;
    std::optional<qint64> size(const QString& key) override;
    bool read(const QString& key, qint64 offset, qint64 length, const Sink& sink) override;
    bool remove(const QString& key) override;
    QString presignGet(const QString& key, std::chrono::seconds validFor) override;
    QString presignPut(const QString& key, const QString& contentType, qint64 maxBytes,
                       std::chrono::seconds validFor) override;

    enum class Check { Valid, Expired, Invalid };
    // Checks a presigned address's parameters (constant-time comparison).
    Check verify(const QString& method, const QString& key, const QString& expires, const QString& maxBytes,
                 const QString& signature, qint64 nowSeconds) const;

    // Removes what bodies being received left in the temporary folder when
    // a server stopped without finishing them (killed during a PUT). Only
    // for a server starting up: the folder is in use while one serves.
    // Returns the number of files removed.
    int removeLeftovers() const { return removeFilesIn(_root + QStringLiteral("/.tmp")); }
    static int removeFilesIn(const QString& folder);

    // A new, empty temporary file on the objects' file system.
    QString newTempPath() const;
    // Moves a finished temporary file into place unless the object already
    // exists (a presigned PUT is good for one object only). False otherwise.
    bool publishOnce(const QString& key, const QString& tempPath);

    QString root() const { return _root; }

    // The signing key kept in <data>/objects-key (0600), created on first use.
    static std::optional<QByteArray> loadSigningKey(const QString& dataDir, QString* error);

private:
    QString pathFor(const QString& key) const;
    QString sign(const QString& method, const QString& key, qint64 expires, qint64 maxBytes) const;
    QString presign(const QString& method, const QString& key, qint64 maxBytes,
                    std::chrono::seconds validFor);

    QString _root;
    QByteArray _key;
    mutable std::mutex _baseMutex;
    QString _base;
};
