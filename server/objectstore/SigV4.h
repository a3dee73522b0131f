#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// AWS Signature Version 4 in the query string ("presigned" addresses) for
// S3-compatible stores: only the host header is signed and the payload is
// left unsigned (UNSIGNED-PAYLOAD).
namespace sigv4 {

struct PresignRequest {
    QString method; // GET, PUT, HEAD
    QString scheme; // http or https
    QString host;   // with ":port" when not the scheme's default
    QString path;   // "/bucket/key" or "/key", not yet encoded
    QString region;
    QString service = QStringLiteral("s3");
    QString accessKey;
    QByteArray secretKey;
    qint64 timeSeconds = 0; // signing instant, seconds since the epoch, UTC
    qint64 expiresSeconds = 900;
    // Adds X-Amz-Content-Sha256=UNSIGNED-PAYLOAD to the query, as current SDKs do.
    bool contentSha256InQuery = true;
    // Further query parameters, signed with the rest.
    std::vector<std::pair<QByteArray, QByteArray>> extraQuery;
};

// The signed address; its query parameters, the signature among them, are
// in canonical (sorted) order.
QString presign(const PresignRequest& request);

// RFC 3986 encoding as SigV4 wants it; '/' kept when `keepSlash`.
QByteArray uriEncode(const QByteArray& text, bool keepSlash);

} // namespace sigv4
