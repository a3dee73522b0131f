/*
 * Keeps each object as one file under the root folder and issues and checks signed addresses for
 * it. Incoming data is first written to a path from newTempPath, then moved to its final name by
 * putFile, which replaces what is there, or by publishOnce, which refuses. Issuing and checking
 * meet in sign: presign puts its result in the address, and verify computes it again from the
 * received parameters. The root and signing key stay fixed after construction, while the public
 * base can change at run time and is guarded by a mutex.
 */
#include "objectstore/LocalObjectStore.h"

#include "services/Clock.h"
#include "services/Crypto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encode(const QString& path) {
    return QFile::encodeName(path);
}

// Flushes the directory itself, because a rename or link changes the directory's entries and the
// new name could otherwise be lost in a crash. It is best effort: callers get no word of a failure
// here.
void syncDirectory(const QString& dir) {
    const int fd = ::open(encode(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

LocalObjectStore::LocalObjectStore(QString root, QByteArray signingKey)
    : _root(std::move(root))
    , _key(std::move(signingKey)) {
    // mkpath creates missing parents too, so this one call also makes the root.
    QDir().mkpath(_root + QStringLiteral("/.tmp"));
}

int LocalObjectStore::removeFilesIn(const QString& folder) {
    int removed = 0;
    const QDir dir(folder);
    // Without the Hidden flag, names starting with a dot would be skipped. Subfolders are not
    // listed and stay.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (QFile::remove(dir.filePath(name))) ++removed;
    return removed;
}

void LocalObjectStore::setPublicBase(const QString& base) {
    std::lock_guard lock(_baseMutex);
    _base = base;
}

QString LocalObjectStore::pathFor(const QString& key) const {
    return _root + QLatin1Char('/') + key;
}

QString LocalObjectStore::newTempPath() const {
    return _root + QStringLiteral("/.tmp/") + crypto::newId();
}

bool LocalObjectStore::putFile(const QString& key, const QString& path, qint64, const QString&) {
    const QString target = pathFor(key);
    const QString dir = QFileInfo(target).path();
    if (!QDir().mkpath(dir)) return false;
    // rename swaps the name in one step, so readers see the old object or the new one. It works
    // only within one file system, which is why temporary files live under the root.
    if (::rename(encode(path).constData(), encode(target).constData()) != 0) return false;
    syncDirectory(dir);
    return true;
}

bool LocalObjectStore::publishOnce(const QString& key, const QString& tempPath) {
    const QString target = pathFor(key);
    const QString dir = QFileInfo(target).path();
    if (!QDir().mkpath(dir)) return false;
    // link() fails when the name exists, so of two uploads only one lands.
    const bool linked = ::link(encode(tempPath).constData(), encode(target).constData()) == 0;
    ::unlink(encode(tempPath).constData());
    if (linked) syncDirectory(dir);
    return linked;
}

std::optional<qint64> LocalObjectStore::size(const QString& key) {
    struct stat st {};
    // A key that names a folder, such as a prefix of other keys, counts as no object.
    if (::stat(encode(pathFor(key)).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return qint64(st.st_size);
}

bool LocalObjectStore::read(const QString& key, qint64 offset, qint64 length, const Sink& sink) {
    const int fd = ::open(encode(pathFor(key)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::posix_fadvise(fd, offset, length, POSIX_FADV_SEQUENTIAL);
    constexpr size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool ok = true;
    // A read may return less than asked, so offset and length advance by what really arrived. A
    // length of 600000 takes at least three rounds: 262144, 262144 and 75712 bytes.
    while (length > 0 && ok) {
        const ssize_t n = ::pread(fd, buffer.get(), size_t(std::min<qint64>(length, kChunk)), offset);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `length` bytes were delivered. The sink may already
        // have received earlier pieces by then.
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = sink(buffer.get(), size_t(n));
        offset += n;
        length -= n;
    }
    ::close(fd);
    return ok;
}

bool LocalObjectStore::remove(const QString& key) {
    return ::unlink(encode(pathFor(key)).constData()) == 0 || errno == ENOENT;
}

QString LocalObjectStore::sign(const QString& method, const QString& key, qint64 expires,
                               qint64 maxBytes) const {
    // Changing the order or the separators invalidates addresses already handed out. A GET for key
    // a/b expiring at 5000 signs "GET\na/b\n5000\n0".
    const QByteArray message = method.toUtf8() + '\n' + key.toUtf8() + '\n' + QByteArray::number(expires) +
                               '\n' + QByteArray::number(maxBytes);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), _key.constData(), int(_key.size()),
         reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()), out, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex());
}

QString LocalObjectStore::presign(const QString& method, const QString& key, qint64 maxBytes,
                                  std::chrono::seconds validFor) {
    const qint64 expires = nowSeconds() + validFor.count();
    QString base;
    {
        // Copied under the lock so the address can be built without holding it.
        std::lock_guard lock(_baseMutex);
        base = _base;
    }
    QString url =
        base + QStringLiteral("/objects/") + key + QStringLiteral("?expires=") + QString::number(expires);
    // A GET carries no max parameter but is signed with 0, the value verify assumes when the text
    // is empty.
    if (method == QLatin1String("PUT")) url += QStringLiteral("&max=") + QString::number(maxBytes);
    return url + QStringLiteral("&signature=") + sign(method, key, expires, maxBytes);
}

QString LocalObjectStore::presignGet(const QString& key, std::chrono::seconds validFor) {
    return presign(QStringLiteral("GET"), key, 0, validFor);
}

QString LocalObjectStore::presignPut(const QString& key, const QString&, qint64 maxBytes,
                                     std::chrono::seconds validFor) {
    return presign(QStringLiteral("PUT"), key, maxBytes, validFor);
}

LocalObjectStore::Check LocalObjectStore::verify(const QString& method, const QString& key,
                                                 const QString& expiresText, const QString& maxText,
                                                 const QString& signature, qint64 nowSeconds) const {
    bool expiresOk = false;
    bool maxOk = true;
    const qint64 expires = expiresText.toLongLong(&expiresOk);
    const qint64 maxBytes = maxText.isEmpty() ? 0 : maxText.toLongLong(&maxOk);
    if (!expiresOk || !maxOk || maxBytes < 0) return Check::Invalid;
    const QByteArray expected = sign(method, key, expires, maxBytes).toLatin1();
    const QByteArray given = signature.toLatin1();
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // buffers.
    if (given.size() != expected.size() ||
        CRYPTO_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return Check::Invalid;
    // Tested after the signature, so Expired is reported only for parameters that were really
    // signed. With expires 1000, second 1000 is still valid and 1001 is not.
    if (expires < nowSeconds) return Check::Expired;
    return Check::Valid;
}

std::optional<QByteArray> LocalObjectStore::loadSigningKey(const QString& dataDir, QString* error) {
    return crypto::loadOrCreateKeyFile(dataDir + QStringLiteral("/objects-key"), error);
}
