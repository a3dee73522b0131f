#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class SecureStore;
class PreferencesStore;

// The few values that make a session survive a restart, kept in the secure
// credential store under "OrquelZovororeMultiplatform.<key>". When the secure
// store fails once, the rest of the run keeps values in memory only (the
// preferences store is then read and cleaned, never written). Never throws.
class KeychainService {
public:
    static KeychainService& instance();
    static void resetForTests();

    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<bool> set(QString key, QString value);
    QCoro::Task<bool> remove(QString key);

    QCoro::Task<bool> saveToken(QString token);
    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<bool> deleteToken();
    QCoro::Task<bool> saveUserId(QString id);
    QCoro::Task<bool> saveEmail(QString email);
    QCoro::Task<void> clearAuthData();

    bool isUsingFallback() const { return _useFallback; }
    static QString fullName(const QString& key) {
        return QStringLiteral("OrquelZovororeMultiplatform.") + key;
    }

private:
    KeychainService();
    void switchToFallback();
    std::optional<QString> readFallback(const QString& name);
    bool removeFallback(const QString& name);

    std::shared_ptr<SecureStore> _store;
    std::shared_ptr<PreferencesStore> _prefs;
    bool _useFallback = false;
    QHash<QString, QString> _memoryStore;
};

// Names the two token items of the backend session.
class TokenStorage {
public:
    static TokenStorage& instance();

    QCoro::Task<std::optional<QString>> getAccessToken();
    QCoro::Task<std::optional<QString>> getRefreshToken();
    QCoro::Task<void> saveTokens(QString access, QString refresh);
    QCoro::Task<void> clearTokens();
};
