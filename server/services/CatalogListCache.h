#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

// The answer text of each user's own catalog list, kept between requests:
// the list is what the application asks for most. Every catalog write in
// this process invalidates the owner's entry. Only safe while this process
// is the only writer of catalogs, so it is used with SQLite only (the
// PostgreSQL database may be shared by several servers).
class CatalogListCache {
public:
    explicit CatalogListCache(qsizetype maxBytes)
        : _maxBytes(maxBytes) {}

    // The cached text, or nullopt together with the generation to pass to put().
    std::optional<QByteArray> get(const QString& ownerId, quint64* generation);
    // Stores a text read while the owner's generation was `generation`;
    // ignored when a write happened since (the text may predate it).
    void put(const QString& ownerId, quint64 generation, const QByteArray& text);
    void invalidate(const QString& ownerId);

private:
    struct Entry {
        quint64 generation = 0;
        std::optional<QByteArray> text;
    };
    std::mutex _mutex;
    QHash<QString, Entry> _entries;
    qsizetype _bytes = 0;
    qsizetype _maxBytes;
};
