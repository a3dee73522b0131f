#pragma once

#include "SecureStore.h"

#include <QString>

// The secure credential store on the system keychain (Keychain on macOS, the
// Secret Service on Linux) through QtKeychain, with its insecure plain-file
// fallback switched off. Each operation waits at most `timeoutMs`: a keychain
// that never answers (a hidden unlock prompt) counts as a failure.
class KeychainStorePlugin : public SecureStore {
public:
    explicit KeychainStorePlugin(QString service = QStringLiteral("OrquelCatalogo"), int timeoutMs = 15000);

    QCoro::Task<SecureStoreResult> read(QString name) override;
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override;
    QCoro::Task<SecureStoreResult> remove(QString name) override;

private:
    QString _service;
    int _timeoutMs;
};
