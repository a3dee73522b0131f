#include "ImageDecoder.h"

#include "services/S3Service.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPromise>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <memory>

ImageDecoder& ImageDecoder::instance() {
    static ImageDecoder decoder;
    return decoder;
}

ImageDecoder::ImageDecoder()
    : _cache(kDefaultCapacityBytes) {}

bool ImageDecoder::isFetchable(const QString& address) {
    if (address.trimmed().isEmpty()) return false;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !url.host().isEmpty())
        return true;
    // A store address written some other way (an s3:// key, say) is resolved
    // into an https store address or read through the backend, never opened
    // as given. Other schemes are refused even when they name the store.
    if (!scheme.isEmpty() && scheme != QLatin1String("s3")) return false;
    return S3Service::instance().isS3Url(address);
}

namespace {

// The format Qt's readers take `bytes` for (by their content), lower case.
QByteArray formatOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer).toLower();
}

bool isSvgFormat(const QByteArray& format) {
    return format == "svg" || format == "svgz";
}

// A data: address with a raster picture in base64: SVG inside SVG is refused,
// so the check never needs to go deeper.
bool isRasterDataAddress(QStringView href) {
    if (!href.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    const qsizetype comma = href.indexOf(u',');
    if (comma < 0 || !href.first(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) return false;
    const QByteArray payload =
        QByteArray::fromBase64(QByteArray::fromPercentEncoding(href.sliced(comma + 1).toLatin1()));
    const QByteArray format = formatOf(payload);
    return !format.isEmpty() && !isSvgFormat(format);
}

// Every reference of the SVG document stays inside it: the only addresses
// are "#fragment"s and raster data: addresses.
bool svgRefersOnlyToItself(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            if (a.name() != QLatin1String("href")) continue;
            const QStringView href = QStringView(a.value()).trimmed();
            if (!href.startsWith(u'#') && !isRasterDataAddress(href)) return false;
        }
    }
    return !xml.hasError();
}

} // namespace

bool ImageDecoder::isSelfContained(const QByteArray& bytes) {
    const QByteArray format = formatOf(bytes);
    if (format == "svgz") return false;
    if (format == "svg") return svgRefersOnlyToItself(bytes);
    return true;
}

QImage ImageDecoder::decode(const QByteArray& bytes) {
    if (bytes.isEmpty() || !isSelfContained(bytes)) return {};
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QImage ImageDecoder::decodeToCover(const QByteArray& bytes, QSize size) {
    if (bytes.isEmpty() || size.isEmpty() || !isSelfContained(bytes)) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize source = reader.size();
    if (source.isValid() && !source.isEmpty() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Decoders that can scale while decoding (JPEG) never build the full
        // picture; the size they are asked for is before the EXIF turn.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize shown = turned ? source.transposed() : source;
        const double factor =
            std::max(double(size.width()) / shown.width(), double(size.height()) / shown.height());
        if (factor < 1.0) {
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(source.width() * factor))),
                                       std::max(1, int(std::ceil(source.height() * factor)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.size() != size) {
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRect crop((image.width() - size.width()) / 2, (image.height() - size.height()) / 2,
                         size.width(), size.height());
        image = image.copy(crop);
    }
    // The format painting onto widgets is fastest with.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QString ImageDecoder::key(const QString& address, QSize size) {
    return QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(address);
}

std::optional<QImage> ImageDecoder::cached(const QString& address, QSize size) {
    if (QImage* image = _cache.object(key(address, size))) return *image;
    return std::nullopt;
}

void ImageDecoder::insert(const QString& address, QSize size, const QImage& image) {
    if (image.isNull()) return;
    _cache.insert(key(address, size), new QImage(image), std::max<qint64>(1, image.sizeInBytes()));
}

void ImageDecoder::clear() {
    _cache.clear();
    _decodes = 0;
}

QCoro::Task<void> ImageDecoder::run(QString address, QSize size, QString key,
                                    std::shared_ptr<Promise> promise) {
    std::optional<QImage> result;
    try {
        const QByteArray bytes = co_await loadS3FileBytes(address);
        ++instance()._decodes;
        QImage image = co_await QtConcurrent::run(&ImageDecoder::decodeToCover, bytes, size);
        if (!image.isNull()) {
            instance().insert(address, size, image);
            result = std::move(image);
        }
    } catch (...) {
        // A failed download: the byte cache has let go of it already, so the
        // next request for the address downloads again.
    }
    instance()._pending.remove(key);
    promise->addResult(std::move(result));
    promise->finish();
}

QCoro::Task<std::optional<QImage>> ImageDecoder::load(QString address, QSize size) {
    if (!isFetchable(address) || size.isEmpty()) co_return std::nullopt;
    if (std::optional<QImage> hit = cached(address, size)) co_return hit;
    const QString k = key(address, size);
    auto it = _pending.constFind(k);
    QFuture<std::optional<QImage>> pending;
    if (it != _pending.constEnd()) {
        pending = *it;
    } else {
        auto promise = std::make_shared<Promise>();
        promise->start();
        pending = promise->future();
        _pending.insert(k, pending);
        run(address, size, k, promise); // runs on by itself and always settles the promise
    }
    const std::optional<QImage> result = co_await pending;
    co_return result;
}
