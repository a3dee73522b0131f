/*
 * Keeps copies of downloaded files on disk for each user, within a byte limit, so that they can be
 * opened without a connection. An address becomes a key, the key's hash names the file, and a JSON
 * index records size, SHA-256 and last use. The entries in memory belong to `_loadedUser`, which
 * may lag behind `_user` until `_ensureLoaded` runs, so public calls go through it before they
 * touch the entries. File writes and removals are queued on a one-thread pool, and the coroutines
 * check after each wait that the service and the user are still the same. On top of this, a
 * catalog's files can be fetched one after another to keep them offline.
 */
#include "FileCacheService.h"

#include "Connectivity.h"
#include "PluginRegistry.h"
#include "S3Service.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Log.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr int kConnectivityTimeoutMs = 2000;
const QString kIndexFile = QStringLiteral("index.json");

std::unique_ptr<FileCacheService>& holder() {
    static std::unique_ptr<FileCacheService> p;
    return p;
}

// The digest is 64 lowercase hex characters. It serves both as a file name and as the content
// check, and `_loadIndex` rejects an index entry whose digest has another length.
QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The copies and the index tell which files a user opened and hold them:
// only that user may read them (folders 0700, files 0600). Folders made
// with wider permissions before are narrowed.
bool makePrivateDirectory(const QString& dir) {
    // A folder outside the cache root is refused, because the chmod below would otherwise change
    // permissions on a directory that is not the cache's. An empty `dir` is refused by the same
    // test.
    const QString root = FileCacheService::rootDirectory();
    if (root.isEmpty() || !dir.startsWith(root + QLatin1Char('/'))) return false;
    // The parents of the root get ordinary permissions; just the root and the user's folder are
    // made private. The root comes first in the loop because mkdir creates a single level.
    QDir().mkpath(QFileInfo(root).path());
    for (const QString& d : {root, dir}) {
        const QByteArray name = QFile::encodeName(d);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
        // mkdir does nothing to a folder that exists, and its mode passes through the umask, so
        // the mode is set again explicitly.
        if (::chmod(name.constData(), 0700) != 0) return false;
    }
    return true;
}

// On failure the previous file at `path` stays as it was: QSaveFile writes to a temporary file and
// puts it in place on commit.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Before a byte is written: the new file replaces the old one whole.
    if (::fchmod(f.handle(), 0600) != 0) {
        f.cancelWriting();
        return false;
    }
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Query parameters that sign an address for a while (object-store presigning
// and the backend's own presigned object addresses): they change every time
// and are no part of what the address names.
bool isSigningParameter(const QString& name) {
    // Lower case first, so that `X-Amz-Date` and `x-amz-date` match the same prefix.
    const QString n = name.toLower();
    return n.startsWith(QLatin1String("x-amz-")) || n == QLatin1String("signature") ||
           n == QLatin1String("expires") || n == QLatin1String("awsaccesskeyid") ||
           n == QLatin1String("x-id") || n == QLatin1String("max");
}

bool isHttp(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

FileCacheService& FileCacheService::instance() {
    auto& p = holder();
    if (!p) p.reset(new FileCacheService());
    return *p;
}

void FileCacheService::resetForTests() {
    holder().reset();
}

FileCacheService::FileCacheService() {
    // With one thread, jobs run in the order they were queued. The rest of the class relies on
    // this: an index is written after the copies queued before it, and a folder removal also takes
    // the files of earlier writes.
    _pool.setMaxThreadCount(1);
}

FileCacheService::~FileCacheService() {
    // The zero-delay timer cannot fire once this object is gone, so a pending index save is queued
    // here and then waited for. Pool jobs hold copies of their data and not `this`.
    if (_saveScheduled) _saveIndexNow();
    _pool.waitForDone();
}

void FileCacheService::waitForFileWork() {
    _pool.waitForDone();
}

// ---------------------------------------------------------------- keys and folders

QString FileCacheService::cacheKey(const QString& address) {
    const QString a = address.trimmed();
    S3Service& s3 = S3Service::instance();
    // Store addresses, and anything that is not http, share the "object:" namespace, so different
    // spellings that `extractS3Key` reduces to one key share one copy.
    if (s3.isS3Url(a) || !isHttp(a)) return QStringLiteral("object:") + s3.extractS3Key(a);
    QUrl url(a);
    QUrlQuery query(url);
    // Item names are compared with case, hence the separate spellings. Signing parameters are
    // removed just when a signature is present, so an unsigned address that has its own `max` or
    // `expires` keeps it as part of its identity.
    const bool signedAddress = query.hasQueryItem(QStringLiteral("signature")) ||
                               query.hasQueryItem(QStringLiteral("X-Amz-Signature")) ||
                               query.hasQueryItem(QStringLiteral("Signature"));
    if (signedAddress) {
        // The backend's presigned object addresses name the object by its key.
        const QString path = url.path(QUrl::FullyEncoded);
        // "/objects/" has 9 characters, so the size test demands a non-empty key after it:
        // "/objects/a/b.pdf" gives "object:a/b.pdf". The host and the query are left out of the
        // key.
        if (path.startsWith(QLatin1String("/objects/")) && path.size() > 9)
            return QStringLiteral("object:") + path.mid(9);
        const auto items = query.queryItems(QUrl::FullyEncoded);
        QUrlQuery kept;
        // For example, the query `v=2&X-Amz-Signature=abc` is reduced to `v=2`, so the next signed
        // address of the same file finds the same copy.
        for (const auto& [name, value] : items)
            if (!isSigningParameter(name)) kept.addQueryItem(name, value);
        url.setQuery(kept);
    }
    // A fragment is not sent to the server, so addresses that differ just in it name the same
    // file.
    url.setFragment(QString());
    return QStringLiteral("url:") + url.toString(QUrl::FullyEncoded);
}

// The same key gives the same file name, so storing new content for an address replaces its old
// copy instead of adding a second one.
QString FileCacheService::_fileNameFor(const QString& key) {
    return QString::fromLatin1(sha256Hex(key.toUtf8()));
}

QString FileCacheService::rootDirectory() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/files");
}

QString FileCacheService::userDirectory(const QString& userId) {
    const QString root = rootDirectory();
    if (root.isEmpty() || userId.isEmpty()) return {};
    // The id is outside text: its hash names the folder.
    return root + QLatin1Char('/') + QString::fromLatin1(sha256Hex(userId.toUtf8()).left(40));
}

// ---------------------------------------------------------------- the index

void FileCacheService::setUser(const QString& userId) {
    if (userId == _user) return;
    // The entries still belong to the previous user, and `_saveIndexNow` writes to the folder of
    // `_loadedUser`, not `_user`. The new user's index is read later, by the first call that needs
    // it.
    if (_saveScheduled) _saveIndexNow();
    _user = userId;
    _cachedCopies.clear();
}

void FileCacheService::setLimitBytes(qint64 bytes) {
    // A negative limit counts as 0. With no user signed in the limit is merely remembered, and
    // `_loadIndex` applies it when a folder is read.
    _limit = std::max<qint64>(0, bytes);
    if (_user.isEmpty()) return;
    _ensureLoaded();
    const qint64 before = _total();
    _evict(QString());
    if (_total() != before) {
        _scheduleIndexSave();
        emit sizeChanged(_total());
    }
}

void FileCacheService::_ensureLoaded() {
    if (_loadedUser == _user) return;
    // This must come before `_entries` and `_loadedUser` change, since the save reads both.
    if (_saveScheduled) _saveIndexNow();
    // Writes for the previous user land before this user's folder is read.
    _pool.waitForDone();
    _entries.clear();
    _loadedUser = _user;
    if (!_user.isEmpty()) _loadIndex();
}

void FileCacheService::_loadIndex() {
    const QString dir = userDirectory(_loadedUser);
    if (dir.isEmpty()) return;
    QFile f(dir + QLatin1Char('/') + kIndexFile);
    if (f.open(QIODevice::ReadOnly)) {
        // A missing or unreadable index yields an empty list. No copy is then named, and the
        // cleanup below empties the folder.
        const QJsonArray list = QJsonDocument::fromJson(f.readAll()).object().value(u"entries").toArray();
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            const QString key = o.value(u"key").toString();
            Entry e;
            e.file = o.value(u"file").toString();
            // A missing size reads as -1, which the check below rejects.
            e.size = qint64(o.value(u"size").toDouble(-1));
            e.sha256 = o.value(u"sha256").toString().toLatin1();
            e.used = qint64(o.value(u"used").toDouble(0));
            // An index naming any other file than the key's hash is not trusted.
            if (key.isEmpty() || e.file != _fileNameFor(key) || e.size < 0 || e.sha256.size() != 64) continue;
            const QFileInfo info(dir + QLatin1Char('/') + e.file);
            // Only the size is compared here, which avoids reading every copy at start; `read`
            // verifies the hash when the content is used.
            if (!info.isFile() || info.size() != e.size) continue;
            _entries.insert(key, e);
            // The counter is raised to the highest mark among the accepted entries, so the order
            // of use carries over from the saved index.
            _useCounter = std::max(_useCounter, e.used);
        }
    }
    // Files no entry names (a write the index never heard of, a damaged entry
    // left out above) go.
    QSet<QString> named;
    for (const Entry& e : std::as_const(_entries))
        named.insert(e.file);
    const QStringList present = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : present)
        if (name != kIndexFile && !named.contains(name)) QFile::remove(dir + QLatin1Char('/') + name);
    // The limit may have been lowered since this index was saved. No save is scheduled for what is
    // dropped here: an entry whose file is gone is skipped at the next load.
    _evict(QString());
}

void FileCacheService::_scheduleIndexSave() {
    if (_saveScheduled) return;
    _saveScheduled = true;
    // Several changes in one turn of the event loop lead to one write. The flag is tested again
    // when the timer fires, because a direct save or `clear` may have reset it in the meantime.
    QTimer::singleShot(0, this, [this] {
        if (_saveScheduled) _saveIndexNow();
    });
}

void FileCacheService::_saveIndexNow() {
    _saveScheduled = false;
    const QString dir = userDirectory(_loadedUser);
    if (dir.isEmpty()) return;
    QJsonArray list;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        QJsonObject o;
        o.insert(QStringLiteral("key"), it.key());
        o.insert(QStringLiteral("file"), it->file);
        // Numbers go through double, as `_loadIndex` reads them back; whole numbers up to 2^53
        // stay exact.
        o.insert(QStringLiteral("size"), double(it->size));
        o.insert(QStringLiteral("sha256"), QString::fromLatin1(it->sha256));
        o.insert(QStringLiteral("used"), double(it->used));
        list.append(o);
    }
    QJsonObject doc;
    doc.insert(QStringLiteral("version"), 1);
    doc.insert(QStringLiteral("entries"), list);
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    // The index is serialised on the calling thread and the job gets its own bytes, so later
    // changes to `_entries` cannot mix into this write.
    _pool.start([dir, bytes] {
        makePrivateDirectory(dir);
        if (!writeAtomically(dir + QLatin1Char('/') + kIndexFile, bytes))
            Log::line(QStringLiteral("⚠️ No se pudo guardar el índice de archivos sin conexión"));
    });
}

qint64 FileCacheService::_total() const {
    qint64 total = 0;
    for (const Entry& e : _entries)
        total += e.size;
    return total;
}

void FileCacheService::_dropEntry(const QString& key) {
    const auto it = _entries.constFind(key);
    if (it == _entries.constEnd()) return;
    // The path is built before the erase, which invalidates `it`. The entry disappears at once and
    // the file later, on the pool; saving the index and emitting `sizeChanged` are left to the
    // caller.
    const QString path = userDirectory(_loadedUser) + QLatin1Char('/') + it->file;
    _entries.erase(it);
    _pool.start([path] { QFile::remove(path); });
}

// Drops the least recently used copies until the total fits. With a limit of 100 and sizes 60, 30
// and 50 in order of use, the total of 140 falls to 80 after the first drop and the loop ends.
// `keep` spares the copy just stored; a null key spares none.
void FileCacheService::_evict(const QString& keep) {
    qint64 total = _total();
    while (total > _limit) {
        QString oldest;
        qint64 oldestUse = 0;
        for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
            if (it.key() == keep) continue;
            if (oldest.isNull() || it->used < oldestUse) {
                oldest = it.key();
                oldestUse = it->used;
            }
        }
        // Nothing is left but the kept copy, so the loop must end here even if the total is still
        // above the limit.
        if (oldest.isNull()) break;
        total -= _entries.value(oldest).size;
        _dropEntry(oldest);
    }
}

bool FileCacheService::contains(const QString& address) {
    if (_user.isEmpty()) return false;
    _ensureLoaded();
    // Answered from the index alone: the file is not looked at and the copy's last use does not
    // change.
    return _entries.contains(cacheKey(address));
}

std::optional<QString> FileCacheService::copyPath(const QString& address) {
    if (_user.isEmpty()) return std::nullopt;
    _ensureLoaded();
    const QString key = cacheKey(address);
    const auto it = _entries.find(key);
    if (it == _entries.end()) return std::nullopt;
    const QString path = userDirectory(_user) + QLatin1Char('/') + it->file;
    // QFileInfo gives size 0 for a missing file, so a non-empty copy that has vanished is dropped
    // here too. The content is not hashed; a caller that needs that check uses `read`.
    if (QFileInfo(path).size() != it->size) {
        _dropEntry(key);
        _scheduleIndexSave();
        emit sizeChanged(_total());
        return std::nullopt;
    }
    it->used = _nextUse();
    _scheduleIndexSave();
    return path;
}

qint64 FileCacheService::sizeBytes() {
    if (_user.isEmpty()) return 0;
    _ensureLoaded();
    return _total();
}

int FileCacheService::entryCount() {
    if (_user.isEmpty()) return 0;
    _ensureLoaded();
    return int(_entries.size());
}

// ---------------------------------------------------------------- reading and writing

QCoro::Task<std::optional<QByteArray>> FileCacheService::read(QString address) {
    if (_user.isEmpty()) co_return std::nullopt;
    _ensureLoaded();
    const QString key = cacheKey(address);
    const auto it = _entries.constFind(key);
    if (it == _entries.constEnd()) co_return std::nullopt;
    // Copied by value, because the iterator may be invalid by the time the coroutine resumes:
    // other calls can change `_entries` during the wait.
    const Entry entry = *it;
    const QString user = _user;
    const QString path = userDirectory(user) + QLatin1Char('/') + entry.file;
    QPointer<FileCacheService> self(this);
    QFuture<std::optional<QByteArray>> work =
        QtConcurrent::run(&_pool, [path, entry]() -> std::optional<QByteArray> {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly) || f.size() != entry.size) return std::nullopt;
            QByteArray bytes = f.readAll();
            if (qint64(bytes.size()) != entry.size || sha256Hex(bytes) != entry.sha256) return std::nullopt;
            return bytes;
        });
    std::optional<QByteArray> bytes = co_await work;
    // If the user changed during the wait, the bytes still answer the request, but the entries now
    // in memory, or about to be loaded, are not the ones this read began with, so they are left
    // alone.
    if (!self || self->_loadedUser != user || self->_user != user) co_return bytes;
    const auto now = self->_entries.find(key);
    // A `store` may have replaced the copy during the wait. A failed read of the old content says
    // nothing about the new one, which must not be dropped for it.
    if (now == self->_entries.end() || now->sha256 != entry.sha256) co_return bytes;
    if (!bytes) {
        // Damaged or gone: dropped, so that the next load fetches it again.
        Log::line(QStringLiteral("⚠️ Copia sin conexión dañada, se descarta: %1").arg(key));
        self->_dropEntry(key);
        self->_scheduleIndexSave();
        emit self->sizeChanged(self->_total());
        co_return bytes;
    }
    now->used = self->_nextUse();
    self->_scheduleIndexSave();
    co_return bytes;
}

QCoro::Task<void> FileCacheService::store(QString address, QByteArray bytes) {
    if (_user.isEmpty() || rootDirectory().isEmpty()) co_return;
    // A file larger than the whole limit could not fit even after evicting everything else, so it
    // is skipped and the other copies stay.
    if (qint64(bytes.size()) > _limit) co_return;
    _ensureLoaded();
    const QString key = cacheKey(address);
    const QString user = _user;
    const QString dir = userDirectory(user);
    const QString file = _fileNameFor(key);
    // An unknown key gives an empty hash here, which cannot equal a real digest, so a first copy
    // is written.
    const QByteArray known = _entries.value(key).sha256;
    QPointer<FileCacheService> self(this);
    QFuture<QByteArray> work = QtConcurrent::run(&_pool, [dir, file, bytes, known]() -> QByteArray {
        const QByteArray hash = sha256Hex(bytes);
        const QString path = dir + QLatin1Char('/') + file;
        // The same bytes again: nothing to write.
        if (hash == known && QFileInfo(path).size() == qint64(bytes.size())) return hash;
        makePrivateDirectory(dir);
        if (!writeAtomically(path, bytes)) return {};
        return hash;
    });
    const QByteArray hash = co_await work;
    // Signed out (or the account removed) meanwhile: the copy is not indexed,
    // and goes as a stray file the next time the folder is read.
    if (!self || self->_loadedUser != user || self->_user != user) co_return;
    // The job returns an empty hash when the write failed. No entry is then added or changed.
    if (hash.isEmpty()) {
        Log::line(QStringLiteral("⚠️ No se pudo guardar la copia sin conexión: %1").arg(key));
        co_return;
    }
    Entry entry;
    entry.file = file;
    entry.size = bytes.size();
    entry.sha256 = hash;
    entry.used = self->_nextUse();
    self->_entries.insert(key, entry);
    // The new copy is protected by its key, so room is made from the older ones.
    self->_evict(key);
    self->_scheduleIndexSave();
    emit self->sizeChanged(self->_total());
}

QCoro::Task<void> FileCacheService::clear() {
    if (_user.isEmpty()) co_return;
    _ensureLoaded();
    const QString dir = userDirectory(_user);
    // Memory is emptied before the wait, so calls made while the folder is being removed no longer
    // find the old copies.
    _entries.clear();
    // This disarms a timer that is already set. Its save would otherwise run after the removal and
    // create the folder again with an empty index.
    _saveScheduled = false;
    _cachedCopies.clear();
    QPointer<FileCacheService> self(this);
    QFuture<void> work = QtConcurrent::run(&_pool, [dir] {
        if (!dir.isEmpty()) QDir(dir).removeRecursively();
    });
    co_await work;
    Log::line(QStringLiteral("✅ Archivos sin conexión vaciados"));
    if (self) emit self->sizeChanged(0);
}

QCoro::Task<void> FileCacheService::removeUser(QString userId) {
    const QString dir = userDirectory(userId);
    if (dir.isEmpty()) co_return;
    // Compared with `_loadedUser` because that is whose entries are in memory. For another user
    // just the folder is removed, and neither the entries nor the reported size change.
    const bool current = userId == _loadedUser;
    if (current) {
        _entries.clear();
        _saveScheduled = false;
        _cachedCopies.clear();
    }
    QPointer<FileCacheService> self(this);
    QFuture<void> work = QtConcurrent::run(&_pool, [dir] { QDir(dir).removeRecursively(); });
    co_await work;
    Log::line(QStringLiteral("✅ Archivos sin conexión del usuario eliminados"));
    if (self && current) emit self->sizeChanged(0);
}

// ---------------------------------------------------------------- loads from the cache

bool FileCacheService::isCachedCopy(const QString& address) const {
    return _cachedCopies.contains(cacheKey(address));
}

// Remembers how the latest load of an address ended: a load from the cache marks its key, and a
// later one from elsewhere clears the mark. `isCachedCopy` reads these marks, which are not saved
// to disk.
void FileCacheService::noteLoad(const QString& address, bool fromCache) {
    const QString key = cacheKey(address);
    if (fromCache) {
        _cachedCopies.insert(key);
        Log::line(QStringLiteral("📴 Sin conexión: usando la copia guardada de %1").arg(key));
        emit cachedCopyUsed(address);
    } else {
        _cachedCopies.remove(key);
    }
}

// Gives true only when the check answers and reports no usable link. A missing monitor, a check
// without an answer within the time limit and an exception all give false.
QCoro::Task<bool> FileCacheService::isOffline() {
    std::shared_ptr<Connectivity> monitor = PluginRegistry::instance().get<Connectivity>();
    if (!monitor) co_return false;
    try {
        std::optional<QList<LinkKind>> kinds =
            co_await awaitWithTimeout(monitor->checkConnectivity(), kConnectivityTimeoutMs);
        if (!kinds) co_return false;
        co_return !hasUsableLink(*kinds);
    } catch (...) {
    }
    co_return false;
}

// ---------------------------------------------------------------- keeping a catalog offline

QStringList FileCacheService::offlineAddresses(const Catalog& catalog) {
    S3Service& s3 = S3Service::instance();
    QStringList out;
    QSet<QString> seen;
    // Pictures and documents may be any web file; multimedia outside the
    // store are links to video pages, which no copy would serve.
    auto add = [&](const QString& address, bool webFilesToo) {
        const QString a = address.trimmed();
        if (a.isEmpty()) return;
        if (!s3.isS3Url(a) && !(webFilesToo && isHttp(a))) return;
        // Duplicates are found by key, not by text, so two signed addresses of one object yield a
        // single download. The first spelling met is the one returned.
        const QString key = cacheKey(a);
        if (seen.contains(key)) return;
        seen.insert(key);
        out << a;
    };
    if (catalog.miniatura) add(*catalog.miniatura, true);
    for (const CatalogRow& row : catalog.rows) {
        const RowFiles& f = row.files;
        if (f.image) add(*f.image, true);
        for (const QString& a : f.images)
            add(a, true);
        if (f.document) add(*f.document, true);
        for (const QString& a : f.documents)
            add(a, true);
        if (f.multimedia) add(*f.multimedia, false);
        for (const QString& a : f.multimediaFiles)
            add(a, false);
    }
    return out;
}

// Addresses are handled one at a time. A file already in the cache counts as saved without a
// download, and a failure is counted without stopping the rest: with one cached, one fetched and
// one failing, the result is 2 saved and 1 failed of 3.
QCoro::Task<FileCacheService::KeepOfflineResult>
FileCacheService::keepOffline(QStringList addresses, std::function<void(int, int)> onProgress) {
    KeepOfflineResult result;
    result.total = int(addresses.size());
    QPointer<FileCacheService> self(this);
    int done = 0;
    if (onProgress) onProgress(0, result.total);
    for (const QString& item : addresses) {
        const QString address = item;
        bool kept = self->contains(address);
        if (!kept) {
            QCoro::Task<QByteArray> download = _downloadS3FileBytes(address);
            QByteArray bytes;
            bool fetched = false;
            try {
                bytes = co_await std::move(download);
                fetched = true;
            } catch (const std::exception& e) {
                Log::line(QStringLiteral("⚠️ No se pudo guardar sin conexión %1: %2")
                              .arg(cacheKey(address), errorText(e)));
            } catch (...) {
            }
            // The service may have been destroyed during the download; the counts reached so far
            // are returned and no member is touched.
            if (!self) co_return result;
            if (fetched) {
                co_await self->store(address, bytes);
                if (!self) co_return result;
                // `store` reports no outcome, so the index is asked. A file that was too large or
                // could not be written is not there and counts as failed.
                kept = self->contains(address);
            }
        }
        ++done;
        if (kept)
            ++result.saved;
        else
            ++result.failed;
        if (onProgress) onProgress(done, result.total);
    }
    co_return result;
}

namespace {

// A free coroutine holding a QPointer, since it runs detached and may outlive the service. If the
// service goes away, the run ends without reporting a finish.
QCoro::Task<void> runKeepOffline(QPointer<FileCacheService> service, QString catalogId,
                                 QStringList addresses) {
    if (!service) co_return;
    Log::line(QStringLiteral("🔄 Guardando archivos sin conexión: %1").arg(addresses.size()));
    std::function<void(int, int)> progress = [service, catalogId](int done, int total) {
        if (service) service->reportKeepOfflineProgress(catalogId, done, total);
    };
    const FileCacheService::KeepOfflineResult result =
        co_await service->keepOffline(std::move(addresses), std::move(progress));
    if (!service) co_return;
    Log::line(
        QStringLiteral("✅ Archivos disponibles sin conexión: %1 de %2").arg(result.saved).arg(result.total));
    service->finishKeepOffline(catalogId, result);
}

} // namespace

void FileCacheService::reportKeepOfflineProgress(const QString& catalogId, int done, int total) {
    // An entry in `_keeping` means that a run for this catalog is in progress, and it holds the
    // latest counts.
    _keeping.insert(catalogId, {done, total});
    emit keepOfflineProgressed(catalogId, done, total);
}

void FileCacheService::finishKeepOffline(const QString& catalogId, const KeepOfflineResult& result) {
    // Removed before the signal, so a slot connected directly to it can start the same catalog
    // again.
    _keeping.remove(catalogId);
    emit keepOfflineFinished(catalogId, result.saved, result.failed, result.total);
}

bool FileCacheService::startKeepOffline(const Catalog& catalog) {
    // A second request for a catalog whose run is still in progress starts nothing and returns
    // false; different catalogs can run at the same time.
    if (_keeping.contains(catalog.id)) return false;
    const QStringList addresses = offlineAddresses(catalog);
    // The entry must exist before the coroutine starts. A QCoro task begins running at once and,
    // with no addresses, can finish within this call; inserting afterwards would leave an entry
    // that nothing removes and block later runs.
    _keeping.insert(catalog.id, {0, int(addresses.size())});
    startDetached(runKeepOffline(QPointer<FileCacheService>(this), catalog.id, addresses),
                  QStringLiteral("mantener sin conexión"));
    return true;
}
