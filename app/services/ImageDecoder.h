#pragma once

#include <QByteArray>
#include <QCache>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QPromise>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

// Where an image control stands: no address (or one it may not fetch is
// shown as failed), waiting for its picture, showing it, or showing its
// fallback after a failed load.
enum class PictureState { empty, loading, loaded, failed };

// Stored pictures as the image controls show them: the bytes come from the
// shared byte cache, are decoded in a worker thread at the size they are
// drawn (in device pixels, cropped to cover the box), and the decoded
// pictures are kept in a cache bounded by their size in bytes, keyed by
// address and size.
class ImageDecoder {
public:
    static constexpr qint64 kDefaultCapacityBytes = 48ll * 1024 * 1024;

    static ImageDecoder& instance();

    // Whether the controls may fetch `address` at all: http and https
    // addresses with a host, and object-store addresses (which are turned into
    // presigned https addresses or read through the backend). Anything else
    // (file:, data:, qrc:, a bare path) is never read: a row or thumbnail
    // written by another user must not make the application open local files.
    static bool isFetchable(const QString& address);

    // Whether `bytes` may go to Qt's image readers: any raster format; SVG
    // only when it refers to nothing outside itself (Qt SVG reads the local
    // files and devices an <image> or <use> names), with pictures inside it
    // only as raster data: addresses. Compressed SVG (svgz) is refused.
    static bool isSelfContained(const QByteArray& bytes);
    // `bytes` decoded at their own size, when isSelfContained; else null.
    static QImage decode(const QByteArray& bytes);

    // `bytes` decoded, scaled (smoothly) to cover `size` and cropped to it,
    // centred. A null picture when the bytes are no picture Qt can read or
    // `size` is empty, or when they are not isSelfContained. Safe on any thread.
    static QImage decodeToCover(const QByteArray& bytes, QSize size);

    // The picture of `address` at `size` device pixels: from the decoded
    // cache, else its bytes through loadS3FileBytes and a decode in a worker.
    // Concurrent requests for one address and size share one load. Nothing
    // (never an exception) when the address is not fetchable, the download
    // fails or the bytes are no picture; a failed download leaves no trace in
    // the caches, so a later request tries again.
    QCoro::Task<std::optional<QImage>> load(QString address, QSize size);

    // The decoded picture when it is already cached (refreshed as most
    // recently used), without waiting.
    std::optional<QImage> cached(const QString& address, QSize size);
    // Puts a decoded picture in the cache (pictures prepared elsewhere).
    void insert(const QString& address, QSize size, const QImage& image);

    qint64 capacityBytes() const { return _cache.maxCost(); }
    void setCapacityBytes(qint64 bytes) { _cache.setMaxCost(bytes); }
    qint64 cachedBytes() const { return _cache.totalCost(); }
    int cachedCount() const { return int(_cache.count()); }
    // How many decodes ran (not answered from the cache); for tests.
    int decodeCount() const { return _decodes; }
    void clear();

private:
    ImageDecoder();
    static QString key(const QString& address, QSize size);
    using Promise = QPromise<std::optional<QImage>>;
    static QCoro::Task<void> run(QString address, QSize size, QString key, std::shared_ptr<Promise> promise);

    QCache<QString, QImage> _cache;
    QHash<QString, QFuture<std::optional<QImage>>> _pending;
    int _decodes = 0;
};
