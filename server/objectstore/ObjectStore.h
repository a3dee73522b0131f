#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QIODevice;

// Where the bytes of stored files live: a folder on local disk or an
// S3-compatible store. Objects are addressed by key
// ("users/{userId}/catalogs/{catalogId}/{kind}/{uuid}{ext}").
class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    // Stores the object, replacing one with the same key. False on failure.
    virtual bool put(const QString& key, QIODevice& data, qint64 size, const QString& contentType) = 0;
    // Opens the object for reading; nullptr when it does not exist.
    virtual std::unique_ptr<QIODevice> open(const QString& key) = 0;
    // Removes the object; true also when it did not exist.
    virtual bool remove(const QString& key) = 0;
    // Short-lived addresses for a direct GET or PUT by the client.
    virtual QString presignGet(const QString& key, std::chrono::seconds validFor) = 0;
    virtual QString presignPut(const QString& key, const QString& contentType, std::chrono::seconds validFor) = 0;
};
