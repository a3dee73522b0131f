/*
 * Sends and checks test files whose bytes are computed from their position and a seed, so a large
 * file is never held in memory. The two senders feed the request body piece by piece through
 * writePattern(), and getChecked() recomputes the same bytes as a reply arrives. A check can
 * therefore succeed only with the seed used for sending. Calls that take a full URL split it into
 * a client for the host and a request path.
 */
#include "FileHelpers.h"

#include <httplib.h>

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace srvtest {

namespace {

std::unique_ptr<httplib::Client> clientFor(const QUrl& u) {
    auto c = std::make_unique<httplib::Client>(
        (u.scheme() + QStringLiteral("://") + u.host() + QLatin1Char(':') + QString::number(u.port(80)))
            .toStdString());
    c->set_connection_timeout(10, 0);
    c->set_read_timeout(120, 0);
    c->set_write_timeout(120, 0);
    return c;
}

std::string pathOf(const QUrl& u) {
    return u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
}

HttpResult toResult(const httplib::Result& res) {
    HttpResult r;
    // No reply at all leaves a default HttpResult, which callers must tell apart from a server's
    // status.
    if (!res) return r;
    r.status = res->status;
    r.body = QByteArray::fromStdString(res->body);
    for (const auto& [k, v] : res->headers)
        r.headers.emplace(k, v);
    r.contentType = res->get_header_value("Content-Type");
    return r;
}

bool writePattern(httplib::DataSink& sink, int64_t offset, int64_t length, int seed) {
    char buffer[64 * 1024];
    // Writes at most 64 KiB per call; httplib asks again from the new offset until the length is
    // reached. 100000 bytes go out as 65536 and then 34464.
    const int64_t n = std::min<int64_t>(length, int64_t(sizeof buffer));
    for (int64_t i = 0; i < n; ++i)
        buffer[i] = patternByte(offset + i, seed);
    return sink.write(buffer, size_t(n));
}

} // namespace

HttpResult uploadGenerated(int port, const QString& token, const QString& catalogId, const QString& fileType,
                           const QString& fileName, int64_t size, int seed, const std::string& partType) {
    const std::string boundary = "----orquel-test-boundary-7MA4YWxkTrZu0gW";
    const std::string head =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"catalogId\"\r\n\r\n" +
        catalogId.toStdString() + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"fileType\"\r\n\r\n" + fileType.toStdString() + "\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toStdString() +
        "\"\r\nContent-Type: " + partType + "\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // Sent as the content length, so it must equal exactly what the provider below delivers.
    const int64_t total = int64_t(head.size()) + size + int64_t(tail.size());

    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    httplib::Headers headers;
    if (!token.isEmpty()) headers.emplace("Authorization", "Bearer " + token.toStdString());
    const auto res = c.Post(
        "/api/files/upload", headers, size_t(total),
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
            const int64_t off = int64_t(offset);
            // One call serves one region, chosen by offset. With a head of 400 bytes and a size of
            // 1000, offsets 0 to 399 are head, 400 to 1399 file bytes 0 to 999, and 1400 onwards
            // tail.
            if (off < int64_t(head.size())) return sink.write(head.data() + off, head.size() - size_t(off));
            if (off < int64_t(head.size()) + size)
                return writePattern(sink, off - int64_t(head.size()),
                                    std::min<int64_t>(int64_t(length), int64_t(head.size()) + size - off),
                                    seed);
            const size_t t = size_t(off - int64_t(head.size()) - size);
            return sink.write(tail.data() + t, tail.size() - t);
        },
        "multipart/form-data; boundary=" + boundary);
    return toResult(res);
}

HttpResult putGenerated(const QString& url, int64_t size, int seed, const std::string& contentType) {
    const QUrl u(url);
    auto c = clientFor(u);
    const auto res = c->Put(
        pathOf(u), size_t(size),
        [seed](size_t offset, size_t length, httplib::DataSink& sink) {
            return writePattern(sink, int64_t(offset), int64_t(length), seed);
        },
        contentType);
    return toResult(res);
}

// fromOffset is the file position of the first byte received. A range starting at byte 100 needs
// 100 here, or the comparison fails.
Download getChecked(const QString& url, int seed, const QString& token, const std::string& range,
                    int64_t fromOffset) {
    const QUrl u(url);
    auto c = clientFor(u);
    httplib::Headers headers;
    if (!token.isEmpty()) headers.emplace("Authorization", "Bearer " + token.toStdString());
    if (!range.empty()) headers.emplace("Range", range);
    Download d;
    d.matches = true;
    const auto res = c->Get(pathOf(u), headers, [&](const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (data[i] != patternByte(fromOffset + d.bytes + int64_t(i), seed)) d.matches = false;
        // Keeps no more than the first 4096 bytes, enough to read an error text.
        if (d.body.size() < 4096) d.body.append(data, std::min(n, 4096 - d.body.size()));
        d.bytes += int64_t(n);
        return true;
    });
    if (!res) {
        d.matches = false;
        return d;
    }
    d.status = res->status;
    d.contentType = res->get_header_value("Content-Type");
    d.contentRange = res->get_header_value("Content-Range");
    // Without this, an error reply with an empty body would count as a match.
    if (d.status >= 300) d.matches = false;
    return d;
}

std::string filesPath(const char* what, const QString& storedUrl) {
    QUrlQuery q;
    // Encoded beforehand so that an "&" inside the stored address becomes %26 and does not start a
    // new parameter.
    q.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(storedUrl)));
    return std::string("/api/files/") + what + "?" + q.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace srvtest
