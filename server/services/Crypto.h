#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace crypto {

// Initialises libsodium; call once before any other function here.
bool init();

QByteArray randomBytes(int n);
// URL-safe base64 without padding.
QString base64Url(const QByteArray& bytes);
QByteArray fromBase64Url(QByteArrayView text, bool* ok);
// Lower-case hex SHA-256 of the text's UTF-8 bytes.
QString sha256Hex(const QString& text);
// Constant-time comparison of equal-length buffers (false when lengths differ).
bool equalConstantTime(QByteArrayView a, QByteArrayView b);

// A fresh URL-safe identifier (128 random bits).
QString newId();
// An identifier of the same form derived from `text` (its SHA-256, cut to 128 bits).
QString idFor(const QString& text);
// A fresh secret token of 256 random bits, URL-safe.
QString newToken();

// A 256-bit key kept in `path` (base64url text, owner-only permissions). The
// first caller creates it under a temporary name and links it into place, so
// two processes starting together end up with the same key. Nothing on error,
// with `error` set.
std::optional<QByteArray> loadOrCreateKeyFile(const QString& path, QString* error);

} // namespace crypto
