#pragma once

#include <QString>
#include <memory>

// Argon2id password hashing (libsodium). Each hash takes ~35 ms and 32 MiB,
// so only a few run at once; the rest wait their turn.
class PasswordHasher {
public:
    explicit PasswordHasher(int maxConcurrent);
    ~PasswordHasher();

    QString hash(const QString& password);
    bool verify(const QString& hash, const QString& password);
    // Spends the same work as a real verification, for unknown accounts, so
    // response times do not tell whether an account exists.
    void verifyDummy(const QString& password);

private:
    struct Gate;
    std::unique_ptr<Gate> _gate;
    QString _dummyHash;
};
