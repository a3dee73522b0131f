#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// Where the bytes of stored files live: a folder on local disk or an
// S3-compatible store. Objects are addressed by key
// ("users/{userId}/catalogs/{catalogId}/{kind}/{uuid}{ext}").
class ObjectStore {
public:
    // Receives consecutive pieces of an object; false stops the transfer.
    using Sink = std::function<bool(const char* data, size_t length)>;

    virtual ~ObjectStore() = default;

    // Stores the finished file at `path` (on the data folder's file system)
    // under the key; the file is consumed. False on failure.
    virtual bool putFile(const QString& key, const QString& path, qint64 size,
                         const QString& contentType) = 0;
    // The object's size, or nullopt when it does not exist (or cannot be reached).
    virtual std::optional<qint64> size(const QString& key) = 0;
    // Streams `length` bytes from `offset` into the sink. False on failure.
    virtual bool read(const QString& key, qint64 offset, qint64 length, const Sink& sink) = 0;
    // Removes the object; true also when it did not exist.
    virtual bool remove(const QString& key) = 0;
    // Short-lived addresses for one direct GET, or one PUT of at most maxBytes.
    virtual QString presignGet(const QString& key, std::chrono::seconds validFor) = 0;
    virtual QString presignPut(const QString& key, const QString& contentType, qint64 maxBytes,
                               std::chrono::seconds validFor) = 0;
};
