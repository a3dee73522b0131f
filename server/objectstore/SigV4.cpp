/*
 * Builds a signed address by writing the request in a canonical text form, hashing it, and signing
 * that hash with a key derived from the secret. presign does this in one pass without shared
 * state, so equal inputs give equal addresses. The store repeats the same computation on the
 * request it receives, so the encoded path and query placed in the address must match byte for
 * byte those that were signed.
 */
#include "objectstore/SigV4.h"

#include <QDateTime>
#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sigv4 {

namespace {

// Returns the raw digest, not hex, because each result serves as the key of the next step.
QByteArray hmac(const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out, &len);
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray sha256Hex(const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex();
}

} // namespace

// Works on UTF-8 bytes, not characters: "a b/é" becomes "a%20b/%C3%A9" with keepSlash and
// "a%20b%2F%C3%A9" without.
QByteArray uriEncode(const QByteArray& text, bool keepSlash) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // char may be signed, and a byte such as 0xC3 would then give a negative index into `hex`.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString presign(const PresignRequest& r) {
    // Both stamps come from one UTC instant, so the day in the scope cannot differ from the one in
    // X-Amz-Date around midnight.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(r.timeSeconds, Qt::UTC);
    const QByteArray date = t.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QByteArray amzDate = t.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray scope = date + '/' + r.region.toUtf8() + '/' + r.service.toUtf8() + "/aws4_request";

    std::vector<std::pair<QByteArray, QByteArray>> query = {
        {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
        {"X-Amz-Credential", r.accessKey.toUtf8() + '/' + scope},
        {"X-Amz-Date", amzDate},
        {"X-Amz-Expires", QByteArray::number(r.expiresSeconds)},
        {"X-Amz-SignedHeaders", "host"},
    };
    if (r.contentSha256InQuery) query.emplace_back("X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD");
    for (const auto& kv : r.extraQuery)
        query.push_back(kv);
    // Encoding comes before sorting, since the canonical order is that of the encoded names.
    for (auto& [k, v] : query) {
        k = uriEncode(k, false);
        v = uriEncode(v, false);
    }
    // Takes its list by value, so sorting leaves `query` untouched for the second call.
    auto join = [](std::vector<std::pair<QByteArray, QByteArray>> params) {
        std::sort(params.begin(), params.end());
        QByteArray out;
        for (const auto& [k, v] : params) {
            if (!out.isEmpty()) out += '&';
            out += k + '=' + v;
        }
        return out;
    };
    const QByteArray canonicalQuery = join(query);

    const QByteArray path = uriEncode(r.path.toUtf8(), true);
    // The blank line closes the header block; after it come the list of signed headers and the
    // payload marker.
    const QByteArray canonicalRequest = r.method.toLatin1() + '\n' + path + '\n' + canonicalQuery + '\n' +
                                        "host:" + r.host.toUtf8().trimmed() + "\n\nhost\nUNSIGNED-PAYLOAD";
    const QByteArray stringToSign =
        "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scope + '\n' + sha256Hex(canonicalRequest);

    // The order day, region, service, terminator is fixed by the scheme and mirrors `scope`; a key
    // derived this way is good only for that day, region and service.
    QByteArray key = hmac("AWS4" + r.secretKey, date);
    key = hmac(key, r.region.toUtf8());
    key = hmac(key, r.service.toUtf8());
    key = hmac(key, "aws4_request");
    const QByteArray signature = hmac(key, stringToSign).toHex();

    // Added only now because the signature cannot cover itself. It is hex and needs no encoding.
    query.emplace_back("X-Amz-Signature", signature);
    return QString::fromUtf8(r.scheme.toLatin1() + "://" + r.host.toUtf8() + path + '?' + join(query));
}

} // namespace sigv4
