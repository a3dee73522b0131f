/*
 * Turns each storage operation into one HTTP request to an address signed just before it is sent.
 * The member presign picks host and path for the bucket and leaves the signing to sigv4::presign;
 * split then cuts the result into the two parts httplib wants, and client opens a connection for
 * that call alone. The settings, scheme and host are fixed in the constructor, so calls share no
 * changing state. presignGet and presignPut return the address without contacting the store.
 */
#include "objectstore/S3ObjectStore.h"

#include "objectstore/SigV4.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lifetime of the addresses the server signs for its own requests, which are used at once.
constexpr std::chrono::seconds kInternalValidity{300};

struct Target {
    std::string origin; // scheme://host[:port]
    std::string pathAndQuery;
};

Target split(const QString& url) {
    const int schemeEnd = url.indexOf(QStringLiteral("://"));
    const int pathStart = url.indexOf(QLatin1Char('/'), schemeEnd + 3);
    return {url.left(pathStart).toStdString(), url.mid(pathStart).toStdString()};
}

std::unique_ptr<httplib::Client> client(const std::string& origin) {
    auto c = std::make_unique<httplib::Client>(origin);
    c->set_connection_timeout(10, 0);
    c->set_read_timeout(60, 0);
    c->set_write_timeout(60, 0);
    return c;
}

} // namespace

S3ObjectStore::S3ObjectStore(Settings settings)
    : _s(std::move(settings)) {
    const QUrl u(_s.endpoint);
    _scheme = u.scheme().isEmpty() ? QStringLiteral("https") : u.scheme();
    _host = u.host();
    const int defaultPort = _scheme == QLatin1String("https") ? 443 : 80;
    // The host is part of what gets signed and must equal the Host header sent, where a default
    // port is left out. Port 9000 is appended; 443 with https is not, nor is a missing port, which
    // QUrl reports as -1.
    if (u.port() > 0 && u.port() != defaultPort) _host += QLatin1Char(':') + QString::number(u.port());
}

QString S3ObjectStore::presign(const QString& method, const QString& key,
                               std::chrono::seconds validFor) const {
    sigv4::PresignRequest r;
    r.method = method;
    r.scheme = _scheme;
    // For bucket b and host h, path style gives h with /b/key, the other form b.h with /key. Both
    // values enter the signature, so they cannot be altered in the finished address.
    if (_s.pathStyle) {
        r.host = _host;
        r.path = QLatin1Char('/') + _s.bucket + QLatin1Char('/') + key;
    } else {
        r.host = _s.bucket + QLatin1Char('.') + _host;
        r.path = QLatin1Char('/') + key;
    }
    r.region = _s.region;
    r.accessKey = _s.accessKey;
    r.secretKey = _s.secretKey;
    r.timeSeconds = QDateTime::currentSecsSinceEpoch();
    r.expiresSeconds = validFor.count();
    return sigv4::presign(r);
}

QString S3ObjectStore::presignGet(const QString& key, std::chrono::seconds validFor) {
    return presign(QStringLiteral("GET"), key, validFor);
}

QString S3ObjectStore::presignPut(const QString& key, const QString&, qint64, std::chrono::seconds validFor) {
    // A query-signed PUT cannot bound the body's size; the store's own
    // limits apply.
    return presign(QStringLiteral("PUT"), key, validFor);
}

// Once the file has been opened, it is deleted whether or not the upload succeeds, so a caller
// cannot retry with the same path.
bool S3ObjectStore::putFile(const QString& key, const QString& path, qint64 size,
                            const QString& contentType) {
    const Target t = split(presign(QStringLiteral("PUT"), key, kInternalValidity));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto c = client(t.origin);
    const auto res = c->Put(
        t.pathAndQuery, size_t(size),
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            // httplib calls this repeatedly with the offset reached and the bytes still due, so
            // each call sends at most 64 KiB. A file of 200000 bytes goes as three full buffers
            // and a last one of 3392.
            const ssize_t n = ::pread(fd, buffer, std::min(length, sizeof buffer), off_t(offset));
            // A read error or a file shorter than `size` cancels the request, since the announced
            // length could not be met.
            if (n <= 0) return false;
            return sink.write(buffer, size_t(n));
        },
        contentType.toStdString());
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    if (!res || res->status < 200 || res->status > 299) {
        std::fprintf(stderr, "object store: PUT %s failed (%d)\n", qPrintable(key), res ? res->status : -1);
        return false;
    }
    return true;
}

std::optional<qint64> S3ObjectStore::size(const QString& key) {
    // The method is signed too, so a HEAD needs its own address; one made for GET would be
    // refused.
    const Target t = split(presign(QStringLiteral("HEAD"), key, kInternalValidity));
    auto c = client(t.origin);
    const auto res = c->Head(t.pathAndQuery);
    if (!res || res->status != 200 || !res->has_header("Content-Length")) return std::nullopt;
    return qint64(res->get_header_value<uint64_t>("Content-Length"));
}

bool S3ObjectStore::read(const QString& key, qint64 offset, qint64 length, const Sink& sink) {
    // An empty range cannot be written in the header: offset 10 with length 0 would become
    // "bytes=10-9". Both ends are inclusive, so offset 100 with length 50 asks for 100-149.
    if (length <= 0) return true;
    const Target t = split(presign(QStringLiteral("GET"), key, kInternalValidity));
    auto c = client(t.origin);
    const httplib::Headers headers = {
        {"Range", "bytes=" + std::to_string(offset) + '-' + std::to_string(offset + length - 1)}};
    qint64 received = 0;
    int status = 0;
    const auto res = c->Get(
        t.pathAndQuery, headers,
        [&status](const httplib::Response& r) {
            status = r.status;
            return r.status == 206 || r.status == 200;
        },
        [&](const char* data, size_t n) {
            // A store that ignores Range answers 200 with the whole object.
            if (status == 200 && offset > 0) return false;
            // Caps a 200 answer that runs past the requested length. With length 100 and a first
            // piece of 250 bytes, the sink gets 100; later pieces give 0 and are dropped while the
            // transfer finishes normally.
            const size_t take = size_t(std::min<qint64>(qint64(n), length - received));
            received += qint64(take);
            return take == 0 || sink(data, take);
        });
    // An object that ends early leaves `received` short and counts as failure, as does a sink that
    // stopped the transfer.
    return res && received == length;
}

bool S3ObjectStore::remove(const QString& key) {
    const Target t = split(presign(QStringLiteral("DELETE"), key, kInternalValidity));
    auto c = client(t.origin);
    const auto res = c->Delete(t.pathAndQuery);
    // A 404 counts as success because the object is gone either way.
    return res && (res->status == 204 || res->status == 200 || res->status == 404);
}
