/*
 * Wraps libsodium, OpenSSL and Qt for random values, hashes, constant-time comparison and a key
 * kept on disk. Identifiers, tokens and the key file share one text form, unpadded URL-safe
 * base64, so they can be used in file names and URLs without escaping.
 */
#include "services/Crypto.h"

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <sodium.h>

namespace crypto {

bool init() {
    // sodium_init() returns 1 when the library is already initialised, so a repeated call also
    // succeeds.
    return sodium_init() >= 0;
}

QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(n));
    return out;
}

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(QByteArrayView text, bool* ok) {
    auto r = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::Base64UrlEncoding |
                                                                    QByteArray::OmitTrailingEquals |
                                                                    QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(r);
    return r.decoded;
}

QString sha256Hex(const QString& text) {
    const QByteArray data = text.toUtf8();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &len, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

bool equalConstantTime(QByteArrayView a, QByteArrayView b) {
    // sodium_memcmp() takes a single length for both buffers, so differing sizes must be turned
    // away first; this early return reveals the length but not the content.
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

QString newId() {
    // 16 bytes become 22 characters; the 32 bytes of newToken() become 43.
    return base64Url(randomBytes(16));
}

QString idFor(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return base64Url(digest.left(16));
}

QString newToken() {
    return base64Url(randomBytes(32));
}

std::optional<QByteArray> loadOrCreateKeyFile(const QString& filePath, QString* error) {
    const QByteArray path = QFile::encodeName(filePath);
    if (::access(path.constData(), F_OK) != 0) {
        const QByteArray tmp = path + ".tmp-" + newId().toLatin1();
        // O_EXCL refuses an existing file, and mode 0600 applies from creation, so the key is
        // never readable by others.
        const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot create %1: %2")
                         .arg(QString::fromLocal8Bit(tmp), QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        const QByteArray text = base64Url(randomBytes(32)).toLatin1() + '\n';
        // The key is complete and synced before it gets its final name, so another process cannot
        // read half of it there.
        const bool written =
            ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        // link() does not replace an existing file. EEXIST means another process was first; its
        // key stays and is the one read below.
        const bool linked = written && (::link(tmp.constData(), path.constData()) == 0 || errno == EEXIST);
        ::unlink(tmp.constData());
        if (!linked) {
            *error = QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(path));
            return std::nullopt;
        }
    }
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(f.fileName());
        return std::nullopt;
    }
    bool ok = false;
    // The key is read back even when just created, so competing processes return the same one. The
    // newline must be trimmed, as the decoder stops at foreign characters. Keys longer than 32
    // bytes are accepted whole.
    const QByteArray key = fromBase64Url(f.readAll().trimmed(), &ok);
    if (!ok || key.size() < 32) {
        *error = QStringLiteral("%1 is damaged; remove it to generate a new key").arg(f.fileName());
        return std::nullopt;
    }
    return key;
}

} // namespace crypto
