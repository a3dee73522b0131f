#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What an access token says: whose it is, the role at issue time, the
// session it belongs to, and its lifetime (seconds since the epoch).
struct AccessClaims {
    QString userId;
    QString role;
    QString sessionId;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
};

// HS256 JSON Web Tokens. Only tokens with exactly our own header are
// accepted, so "alg": "none" or other algorithms never get through.
class Jwt {
public:
    explicit Jwt(QByteArray secret);

    QString sign(const AccessClaims& claims) const;
    // nullopt when malformed, badly signed or expired at nowSeconds.
    std::optional<AccessClaims> verify(QByteArrayView token, qint64 nowSeconds) const;

private:
    QByteArray mac(QByteArrayView data) const;

    QByteArray _secret;
    QByteArray _headerSegment;
    // HMAC state after absorbing the key; copied for each token.
    alignas(64) unsigned char _keyedState[512];
};
