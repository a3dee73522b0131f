#pragma once

#include "models/Catalog.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <optional>

// Copies of stored files on disk, so that files the user opened or saw as
// thumbnails can still be shown without a network link.
//
// One folder per user under the platform's cache location; a small index
// ("index.json") names each entry's lasting key, size, SHA-256 and last use.
// Entries are keyed by the lasting address of a file (its object key), never
// by a presigned address, whose query changes every time. File names are the
// SHA-256 of the key, so no outside text ever becomes part of a path. The
// folder is bounded (1 GiB by default); the least recently used entries go
// first. Every file is replaced atomically; an entry whose size or hash no
// longer matches the index is dropped, so the file is fetched again.
//
// The index lives on the UI thread; reading, hashing and writing files run on
// one background thread, in the order they were asked for.
class FileCacheService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultLimitBytes = 1024ll * 1024 * 1024;

    static FileCacheService& instance();
    // Drops the single instance (waiting for its file work); for tests.
    static void resetForTests();
    ~FileCacheService() override;

    // The lasting key of a file address: "object:{key}" for object-store
    // addresses and for presigned addresses of stored objects; else the
    // address without its signing parameters and fragment.
    static QString cacheKey(const QString& address);

    // Whose copies are used: the signed-in user's id (empty: none, nothing is
    // read or written).
    void setUser(const QString& userId);
    QString user() const { return _user; }

    qint64 limitBytes() const { return _limit; }
    // Evicts at once when the entries already take more.
    void setLimitBytes(qint64 bytes);

    // The folder of all users' copies, and that of one user.
    static QString rootDirectory();
    static QString userDirectory(const QString& userId);

    // The verified copy of `address`, refreshed as most recently used;
    // nothing when there is none or it was damaged (then it is dropped).
    QCoro::Task<std::optional<QByteArray>> read(QString address);
    // Keeps `bytes` as the copy of `address` (nothing without a user, or when
    // the file alone is larger than the bound).
    QCoro::Task<void> store(QString address, QByteArray bytes);
    bool contains(const QString& address);
    // The kept copy of `address` as a file, for viewers that read a file
    // rather than bytes (a long video): its size is checked, its hash is not
    // (read() does both). Refreshed as most recently used.
    std::optional<QString> copyPath(const QString& address);
    // Bytes and entries of the current user's copies.
    qint64 sizeBytes();
    int entryCount();
    // Empties the current user's copies.
    QCoro::Task<void> clear();
    // Removes every copy of `userId` (account deletion).
    QCoro::Task<void> removeUser(QString userId);

    // Whether the newest load of `address` was answered from the disk copy
    // because the network could not be reached. A later load from the network
    // clears it.
    bool isCachedCopy(const QString& address) const;
    // Called by the loader after each load of `address`.
    void noteLoad(const QString& address, bool fromCache);

    // True when the connectivity monitor says there is no link (answered
    // within 2 seconds). Without a monitor, or when it fails, false: the
    // network is tried.
    static QCoro::Task<bool> isOffline();

    // "Mantener sin conexión": the files of a catalog worth keeping (its
    // picture and its rows' files; not links to video pages), without repeats.
    static QStringList offlineAddresses(const Catalog& catalog);
    struct KeepOfflineResult {
        int total = 0;
        int saved = 0; // already kept or fetched now
        int failed = 0;
    };
    // Fetches, one after another, every address not kept yet and keeps it.
    // `onProgress(done, total)` follows.
    QCoro::Task<KeepOfflineResult> keepOffline(QStringList addresses,
                                               std::function<void(int, int)> onProgress = {});
    // Starts keepOffline for a catalog in the background, reported through
    // the signals below; false when one runs for it already.
    bool startKeepOffline(const Catalog& catalog);
    bool isKeepingOffline(const QString& catalogId) const { return _keeping.contains(catalogId); }
    // (done, total) of the running keepOffline of a catalog.
    std::pair<int, int> keepOfflineProgress(const QString& catalogId) const {
        return _keeping.value(catalogId, {0, 0});
    }

    // Waits until the background file work asked for so far is done.
    void waitForFileWork();

    // Steps of a background keepOffline (startKeepOffline), told to listeners.
    void reportKeepOfflineProgress(const QString& catalogId, int done, int total);
    void finishKeepOffline(const QString& catalogId, const KeepOfflineResult& result);

signals:
    // A load was answered from the disk copy (no network).
    void cachedCopyUsed(const QString& address);
    void sizeChanged(qint64 bytes);
    void keepOfflineProgressed(const QString& catalogId, int done, int total);
    void keepOfflineFinished(const QString& catalogId, int saved, int failed, int total);

private:
    FileCacheService();

    struct Entry {
        QString file; // name inside the user folder
        qint64 size = 0;
        QByteArray sha256; // hex
        qint64 used = 0;   // larger: used more recently
    };

    void _ensureLoaded();
    void _loadIndex();
    void _scheduleIndexSave();
    void _saveIndexNow();
    void _evict(const QString& keep);
    void _dropEntry(const QString& key);
    qint64 _total() const;
    qint64 _nextUse() { return ++_useCounter; }
    static QString _fileNameFor(const QString& key);

    QThreadPool _pool;
    QString _user;
    QString _loadedUser; // whose index `_entries` holds
    QHash<QString, Entry> _entries;
    qint64 _useCounter = 0;
    qint64 _limit = kDefaultLimitBytes;
    bool _saveScheduled = false;
    QSet<QString> _cachedCopies; // keys whose newest load came from disk
    QHash<QString, std::pair<int, int>> _keeping;
};
