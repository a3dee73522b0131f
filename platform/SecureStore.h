#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Outcome of one operation on the secure credential store. Failures are
// reported here, never thrown.
struct SecureStoreResult {
    bool ok = false;              // the store answered
    std::optional<QString> value; // for reads: the item, or nothing when it does not exist
    QString error;                // when !ok

    static SecureStoreResult success(std::optional<QString> v = std::nullopt) {
        return {true, std::move(v), {}};
    }
    static SecureStoreResult failure(QString e) { return {false, std::nullopt, std::move(e)}; }
};

// The platform's secure credential store (the keychain), addressed by item name.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<SecureStoreResult> read(QString name) = 0;
    virtual QCoro::Task<SecureStoreResult> write(QString name, QString value) = 0;
    // Deleting an item that does not exist succeeds.
    virtual QCoro::Task<SecureStoreResult> remove(QString name) = 0;
};
