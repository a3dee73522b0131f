/*
 * Hashes and checks passwords with libsodium, whose hash strings carry their own salt and limits,
 * so older ones still verify after the constants change. Gate is a counting semaphore: hash() and
 * verify() hold a slot just around the costly call.
 */
#include "services/PasswordHasher.h"

#include <condition_variable>
#include <mutex>
#include <sodium.h>
#include <stdexcept>

namespace {
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = 32u * 1024u * 1024u;
} // namespace

struct PasswordHasher::Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int free = 1;

    void acquire() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return free > 0; });
        --free;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            ++free;
        }
        cv.notify_one();
    }
};

PasswordHasher::PasswordHasher(int maxConcurrent)
    : _gate(std::make_unique<Gate>()) {
    // At least one slot: with 0, the hash on the next line would wait forever.
    _gate->free = maxConcurrent < 1 ? 1 : maxConcurrent;
    // Made with the same limits as real hashes, so verifyDummy() costs as much as checking one.
    _dummyHash = hash(QStringLiteral("not a real password"));
}

PasswordHasher::~PasswordHasher() = default;

QString PasswordHasher::hash(const QString& password) {
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    int rc;
    {
        _gate->acquire();
        rc = crypto_pwhash_str(out, pw.constData(), size_t(pw.size()), kOpsLimit, kMemLimit);
        _gate->release();
    }
    // Thrown after the release, so a failure does not keep a slot.
    if (rc != 0) throw std::runtime_error("password hashing failed (out of memory)");
    return QString::fromLatin1(out);
}

bool PasswordHasher::verify(const QString& hash, const QString& password) {
    const QByteArray h = hash.toLatin1();
    const QByteArray pw = password.toUtf8();
    _gate->acquire();
    const int rc = crypto_pwhash_str_verify(h.constData(), pw.constData(), size_t(pw.size()));
    _gate->release();
    return rc == 0;
}

void PasswordHasher::verifyDummy(const QString& password) {
    verify(_dummyHash, password);
}
