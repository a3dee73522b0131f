/*
 * Builds and checks HS256 tokens of the form header.payload.signature, with base64url parts. The
 * constructor encodes the fixed header and keys an HMAC state once; mac() finishes a copy of that
 * state for sign() and verify() alike. verify() compares header and signature before it parses the
 * payload, so JSON from a token with a bad signature is not read. The members stay as the
 * constructor left them, so calls do not affect one another.
 */
#include "services/Jwt.h"

#include "services/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <sodium.h>

namespace {
QByteArray b64(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

Jwt::Jwt(QByteArray secret)
    : _secret(std::move(secret)) {
    _headerSegment = b64(QByteArrayLiteral("{\"alg\":\"HS256\",\"typ\":\"JWT\"}"));
    // _keyedState is a plain buffer of 512 bytes; the build fails here if libsodium's state would
    // not fit, rather than init writing past its end.
    static_assert(sizeof(crypto_auth_hmacsha256_state) <= sizeof(_keyedState));
    crypto_auth_hmacsha256_init(reinterpret_cast<crypto_auth_hmacsha256_state*>(_keyedState),
                                reinterpret_cast<const unsigned char*>(_secret.constData()),
                                size_t(_secret.size()));
}

QByteArray Jwt::mac(QByteArrayView data) const {
    crypto_auth_hmacsha256_state state;
    // Update and final change the state, so they work on a copy; the keyed original serves the
    // next token.
    std::memcpy(&state, _keyedState, sizeof state);
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<unsigned long long>(data.size()));
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
    sodium_memzero(&state, sizeof state);
    return out;
}

QString Jwt::sign(const AccessClaims& c) const {
    QJsonObject payload{{QStringLiteral("sub"), c.userId},
                        {QStringLiteral("role"), c.role},
                        {QStringLiteral("sid"), c.sessionId},
                        {QStringLiteral("iat"), c.issuedAt},
                        {QStringLiteral("exp"), c.expiresAt}};
    QByteArray signingInput =
        _headerSegment + '.' + b64(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray sig = b64(mac(signingInput));
    return QString::fromLatin1(signingInput + '.' + sig);
}

std::optional<AccessClaims> Jwt::verify(QByteArrayView token, qint64 nowSeconds) const {
    if (token.size() > 4096) return std::nullopt;
    const qsizetype dot1 = token.indexOf('.');
    if (dot1 < 0) return std::nullopt;
    const qsizetype dot2 = token.indexOf('.', dot1 + 1);
    // Exactly two dots: "a.b" and "a.b.c.d" both end here.
    if (dot2 < 0 || token.indexOf('.', dot2 + 1) >= 0) return std::nullopt;
    if (token.first(dot1) != QByteArrayView(_headerSegment)) return std::nullopt;

    const QByteArrayView signingInput = token.first(dot2);
    bool ok = false;
    const QByteArray sig = crypto::fromBase64Url(token.sliced(dot2 + 1), &ok);
    if (!ok || !crypto::equalConstantTime(sig, mac(signingInput))) return std::nullopt;

    const QByteArray payloadBytes = crypto::fromBase64Url(token.sliced(dot1 + 1, dot2 - dot1 - 1), &ok);
    if (!ok) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(payloadBytes);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    AccessClaims c;
    c.userId = o.value(QStringLiteral("sub")).toString();
    c.role = o.value(QStringLiteral("role")).toString();
    c.sessionId = o.value(QStringLiteral("sid")).toString();
    c.issuedAt = o.value(QStringLiteral("iat")).toInteger();
    c.expiresAt = o.value(QStringLiteral("exp")).toInteger();
    // A token ends at exp itself: with exp 1000 it passes at 999 and fails at 1000. A missing sub
    // or sid reads as empty and a missing exp as 0, so those tokens fail here too.
    if (c.userId.isEmpty() || c.sessionId.isEmpty() || c.expiresAt <= nowSeconds) return std::nullopt;
    return c;
}
