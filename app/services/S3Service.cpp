/*
 * Turns S3 addresses into object keys and usable links, checks and forwards uploads, and loads
 * file contents through a shared in-memory cache. Uploads and signed links go through
 * ApiFileService when API_BASE_URL is set. A load enters at loadS3File, which asks BytesCache for
 * a future; a miss starts runDownload, which picks between the network and the signed-in user's
 * disk copies and then settles the promise that every waiter shares. Failures and disk copies
 * leave the cache again, so later requests retry. The cache takes no locks, so its calls must come
 * from one thread.
 */
#include "S3Service.h"

#include "FileCacheService.h"
#include "api/ApiClient.h"
#include "api/ApiFileService.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QNetworkReply>
#include <QPromise>
#include <memory>

namespace {

// Held by pointer rather than as a plain static object so that resetForTests can destroy the
// service; the next instance() call then builds a new one from the current settings.
std::unique_ptr<S3Service>& holder() {
    static std::unique_ptr<S3Service> p;
    return p;
}

// A plain download gives up after this long without finishing.
constexpr int kDownloadTimeoutMs = 300000;

// Looked up on every call, whereas _enabled, _bucket and _region stay as they were when the
// service was constructed.
bool apiMode() {
    return !EnvConfig::getEnvVariable(QStringLiteral("API_BASE_URL")).isEmpty();
}

} // namespace

S3Service& S3Service::instance() {
    auto& p = holder();
    if (!p) p.reset(new S3Service());
    return *p;
}

// References obtained earlier from instance() dangle after this.
void S3Service::resetForTests() {
    holder().reset();
}

// USE_S3 counts as on only when its text is "true" in any letter case; "1" or "yes" leaves it off.
S3Service::S3Service()
    : _region(EnvConfig::getEnvVariable(QStringLiteral("AWS_REGION"), QStringLiteral("eu-central-1")))
    , _bucket(EnvConfig::bucketName())
    , _enabled(EnvConfig::getEnvVariable(QStringLiteral("USE_S3")).toLower() == QLatin1String("true")) {
    Log::line(QStringLiteral("🔧 S3Service inicializado:"));
    Log::line(QStringLiteral("  - Bucket: %1").arg(_bucket));
    Log::line(QStringLiteral("  - Region: %1").arg(_region));
    Log::line(
        QStringLiteral("  - USE_S3: %1").arg(_enabled ? QStringLiteral("true") : QStringLiteral("false")));
}

// A substring test on the address: both parts must occur, and neither bucket nor region is
// compared with the configured ones.
bool S3Service::isS3Url(const QString& address) const {
    return address.contains(QLatin1String(".s3.")) && address.contains(QLatin1String(kAwsDomain));
}

// The four values are filled in by one arg() call, so a "%1" inside a key is not taken for a
// placeholder. The key goes in as given, without percent-encoding.
QString S3Service::storeAddress(const QString& key) const {
    return QStringLiteral("https://%1.s3.%2.%3/%4").arg(_bucket, _region, QLatin1String(kAwsDomain), key);
}

QString S3Service::_normalizeKey(const QString& key) const {
    QString k = key;
    const QString scheme = QStringLiteral("s3://%1/").arg(_bucket);
    if (const qsizetype i = k.indexOf(scheme); i >= 0) k.remove(i, scheme.size());
    const QString slashed = QStringLiteral("/%1/").arg(_bucket);
    if (const qsizetype i = k.indexOf(slashed); i >= 0) k.remove(i, slashed.size());
    return k;
}

QString S3Service::extractS3Key(const QString& address) const {
    if (address.startsWith(QLatin1String("http://")) || address.startsWith(QLatin1String("https://"))) {
        QString path = QUrl(address).path(QUrl::FullyEncoded);
        if (path.startsWith(u'/')) path.remove(0, 1);
        return path;
    }
    return _normalizeKey(address);
}

QCoro::Task<QUrl> S3Service::getPresignedUrl(QString address) {
    const QString key = extractS3Key(address);
    Log::line(QStringLiteral("🔗 Generando URL pre-firmada: %1").arg(key));
    if (_enabled && apiMode()) {
        // The API receives the address as passed in; the extracted key serves only the log and the
        // unsigned fallback below.
        const QString url = co_await ApiFileService::instance().getPresignedDownloadUrl(address);
        co_return QUrl(url);
    }
    Log::line(QStringLiteral("⚠️ USE_S3=false o sin API — URL directa (no firmada)"));
    co_return QUrl(storeAddress(key));
}

// The existence and size checks come before the choice of mode, so a simulated upload rejects the
// same files as a real one. The parameters are taken by value because the coroutine may outlive
// the caller's arguments.
QCoro::Task<QString> S3Service::uploadFile(QString catalogId, QString fileName, QString filePath,
                                           FileType fileType, QString userId,
                                           std::function<void(qint64, qint64)> onProgress) {
    const QString cleaned = FileTypes::_cleanUserId(userId);
    if (cleaned != userId)
        Log::line(QStringLiteral("⚠️ UserId limpiado: \"%1\" -> \"%2\"").arg(userId, cleaned));
    const QString kind = FileTypes::name(fileType);
    Log::line(QStringLiteral("📤 Iniciando subida de archivo:"));
    Log::line(QStringLiteral("  - Archivo: %1").arg(fileName));
    Log::line(QStringLiteral("  - Tipo: %1").arg(kind));
    Log::line(QStringLiteral("  - Usuario: %1").arg(cleaned));
    Log::line(QStringLiteral("  - Catálogo: %1").arg(catalogId));
    Log::line(QStringLiteral("  - Bucket: %1").arg(_bucket));
    Log::line(QStringLiteral("  - Region: %1").arg(_region));
    Log::line(
        QStringLiteral("  - USE_S3: %1").arg(_enabled ? QStringLiteral("true") : QStringLiteral("false")));

    const QFileInfo info(filePath);
    if (!info.exists()) throw AppError(QStringLiteral("Archivo no encontrado: %1").arg(filePath));
    const qint64 size = info.size();
    Log::line(QStringLiteral("  - Tamaño: %1").arg(FileTypes::_formatBytes(size)));
    const qint64 limit = FileTypes::sizeLimit(fileType);
    // A file of exactly the limit is accepted.
    if (size > limit)
        throw AppError(QStringLiteral("El archivo excede el tamaño máximo permitido: %1")
                           .arg(FileTypes::_formatBytes(limit)));

    // Nothing is sent and onProgress is not called; the caller gets the address built from the
    // cleaned user id, catalog, type and name.
    if (!_enabled) {
        Log::line(QStringLiteral("⚠️ USE_S3=false - Simulando subida"));
        const QString address =
            storeAddress(FileTypes::buildObjectKey(cleaned, catalogId, fileType, fileName));
        Log::line(QStringLiteral("⚠️ Simulación: URL sería %1").arg(address));
        co_return address;
    }
    if (apiMode())
        co_return co_await ApiFileService::instance().uploadFile(catalogId, fileName, filePath, fileType,
                                                                 onProgress);
    throw AppError(
        QStringLiteral("Subida a S3 requiere API_BASE_URL configurado (el cliente ya no sube directo a S3 "
                       "con credenciales locales)."));
}

// ---------------------------------------------------------------- displayable addresses and bytes

QCoro::Task<QString> resolveS3Url(QString address) {
    S3Service& s3 = S3Service::instance();
    if (!s3.isS3Url(address)) co_return address;
    // Tested without looking at USE_S3, so with an API configured the link is signed even where
    // getPresignedUrl would return the direct address. The call below is therefore reached only
    // without an API and yields an unsigned link.
    if (apiMode()) co_return co_await ApiFileService::instance().getPresignedDownloadUrl(address);
    const QUrl url = co_await s3.getPresignedUrl(address);
    co_return url.toString();
}

QCoro::Task<QByteArray> _downloadS3FileBytes(QString address) {
    if (apiMode() && S3Service::instance().isS3Url(address))
        co_return co_await ApiFileService::instance().downloadFileBytes(address);
    const QString resolved = co_await resolveS3Url(address);
    QNetworkRequest request{QUrl(resolved)};
    request.setTransferTimeout(kDownloadTimeoutMs);
    QNetworkReply* reply = ApiFileService::instance().plainHttp().get(request);
    // Releases the reply on every way out, throws included. It uses deleteLater because the
    // coroutine may be resumed from one of the reply's own signals, where deleting it at once is
    // not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply;
    // Without an HTTP answer the attribute is missing and toInt() gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // No answer at all (no link, nobody listening, time-out): a network failure.
    if (status == 0)
        throw HttpClientError(HttpClientError::Kind::connectionError, QStringLiteral("HTTP %1").arg(status));
    // Thrown as a plain AppError, so isNetworkFailure says no and runDownload does not hide the
    // server's refusal behind a disk copy.
    if (status != 200) throw AppError(QStringLiteral("HTTP %1").arg(status));
    co_return reply->readAll();
}

namespace {

// Downloads keyed by address, least recently used first. Entries are the
// downloads themselves (futures), so concurrent requests share one.
class BytesCache {
public:
    // Bounds the number of entries, not their bytes.
    static constexpr int kMaxEntries = 150;

    static BytesCache& instance() {
        static BytesCache c;
        return c;
    }

    // A hit moves the address to the end of _order, the most recently used place. A miss registers
    // the entry before run(), because the download starts at once and may already need dropIfSame
    // to find it.
    QFuture<LoadedFile> get(const QString& address) {
        auto it = _entries.find(address);
        if (it != _entries.end()) {
            _order.removeOne(address);
            _order.append(address);
            return it->future;
        }
        auto promise = std::make_shared<QPromise<LoadedFile>>();
        promise->start();
        const quint64 id = ++_nextId;
        _entries.insert(address, Entry{promise->future(), id});
        _order.append(address);
        // One removal is enough, since each miss adds one entry: the 151st pushes out the first.
        // An evicted download still runs to its end and answers those already holding its future.
        if (_order.size() > kMaxEntries) _entries.remove(_order.takeFirst());
        QFuture<LoadedFile> future = promise->future();
        run(address, promise, id);
        return future;
    }

    // Running downloads are not stopped. _nextId is kept, so an old download can never match an
    // entry made after the clearing.
    void clear() {
        _entries.clear();
        _order.clear();
    }
    int size() const { return int(_entries.size()); }
    bool contains(const QString& a) const { return _entries.contains(a); }

private:
    struct Entry {
        QFuture<LoadedFile> future;
        quint64 id;
    };

    // The id guards a newer entry for the same address: if download 7 was evicted and the address
    // requested again as 8, a late failure of 7 leaves 8 in place.
    void dropIfSame(const QString& address, quint64 id) {
        auto it = _entries.find(address);
        if (it != _entries.end() && it->id == id) {
            _entries.erase(it);
            _order.removeOne(address);
        }
    }

    // Offline, the disk copy is tried first and the network only if there is none; otherwise the
    // network goes first and the disk steps in on a network failure.
    static QCoro::Task<void> runDownload(QString address, std::shared_ptr<QPromise<LoadedFile>> promise,
                                         quint64 id) {
        // The failure is carried out of the catch block because co_await is not allowed inside a
        // handler, and the disk fallback has to await.
        std::exception_ptr failure;
        LoadedFile result;
        bool loaded = false;
        // The disk copies are kept for the signed-in user only.
        const bool disk = !FileCacheService::instance().user().isEmpty();
        bool diskTried = false;
        bool offline = false;
        if (disk) offline = co_await FileCacheService::isOffline();
        if (offline) {
            diskTried = true;
            std::optional<QByteArray> copy = co_await FileCacheService::instance().read(address);
            if (copy) {
                result.bytes = *copy;
                result.fromCache = true;
                loaded = true;
            }
        }
        if (!loaded) {
            QCoro::Task<QByteArray> download = _downloadS3FileBytes(address);
            try {
                result.bytes = co_await std::move(download);
                loaded = true;
            } catch (...) {
                failure = std::current_exception();
            }
            // Detached, so waiters get their bytes without waiting for the disk write.
            if (loaded && disk)
                startDetached(FileCacheService::instance().store(address, result.bytes),
                              QStringLiteral("copia sin conexión"));
        }
        // diskTried avoids a second read after an offline miss.
        if (failure && disk && !diskTried && isNetworkFailure(failure)) {
            std::optional<QByteArray> copy = co_await FileCacheService::instance().read(address);
            if (copy) {
                result.bytes = *copy;
                result.fromCache = true;
                loaded = true;
                // Without this the failure branch below would run although a copy was found.
                failure = nullptr;
            }
        }
        if (loaded) FileCacheService::instance().noteLoad(address, result.fromCache);
        if (failure) {
            // Only this download's own entry goes, so that the next request tries again.
            instance().dropIfSame(address, id);
            promise->setException(failure);
        } else {
            // A disk copy answers this time only: the next request tries the network.
            if (result.fromCache) instance().dropIfSame(address, id);
            promise->addResult(result);
        }
        // Comes after the entry has been dropped, so a waiter that retries on waking starts a new
        // download instead of receiving this settled one.
        promise->finish();
    }

    void run(const QString& address, std::shared_ptr<QPromise<LoadedFile>> promise, quint64 id) {
        runDownload(address, std::move(promise), id); // runs on; frees itself when done
    }

    QHash<QString, Entry> _entries;
    QStringList _order;
    quint64 _nextId = 0;
};

} // namespace

// A failed download rethrows its exception here, in each caller that shares the future. The
// address text is the cache key, so two signed links to one file are loaded separately.
QCoro::Task<LoadedFile> loadS3File(QString address) {
    QFuture<LoadedFile> download = BytesCache::instance().get(address);
    co_return co_await download;
}

QCoro::Task<QByteArray> loadS3FileBytes(QString address) {
    const LoadedFile file = co_await loadS3File(address);
    co_return file.bytes;
}

// An exception_ptr can only be examined by rethrowing it. True only for an HttpClientError that
// carries no response and is neither a cancellation nor a bad response; null and other exception
// types give false.
bool isNetworkFailure(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        return !e.response && e.kind != HttpClientError::Kind::cancel &&
               e.kind != HttpClientError::Kind::badResponse;
    } catch (...) {
    }
    return false;
}

void clearS3BytesCacheForTests() {
    BytesCache::instance().clear();
}
// Counts downloads still in progress as well as finished ones.
int s3BytesCacheSize() {
    return BytesCache::instance().size();
}
// Leaves the order of use untouched, unlike a load.
bool s3BytesCacheContains(const QString& address) {
    return BytesCache::instance().contains(address);
}
