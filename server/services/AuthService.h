#pragma once

#include "Json.h"
#include "http/RequestContext.h"
#include "services/Jwt.h"
#include "services/RateLimiter.h"
#include "storage/Storage.h"

#include <QString>

class Mailer;
class PasswordHasher;

// Accounts and sessions: sign-in, registration, token refresh with rotation
// and reuse detection, password change and reset, own-account deletion, and
// checking the access token of every request.
class AuthService {
public:
    struct Settings {
        qint64 accessTtlSeconds = 900;
        qint64 refreshTtlSeconds = 30LL * 24 * 3600;
        QString publicUrl;
    };

    static constexpr qint64 kDeletionGraceDays = 15;
    static constexpr qint64 kResetTokenSeconds = 3600;

    AuthService(storage::Storage& storage, PasswordHasher& hasher, const Jwt& jwt, RateLimiter& limiter,
                Mailer& mailer, Settings settings);

    void setPublicUrl(const QString& url) { _settings.publicUrl = url; }

    // The caller behind the request's bearer token; 401 otherwise.
    Caller authenticate(const RequestContext& ctx) const;

    json::Object login(const QString& emailOrUsername, const QString& password, const QString& clientAddress);
    // Validates and creates an account. Used by sign-up and by administrators.
    storage::UserRecord createAccount(const json::Object& body, const QString& role);
    json::Object openSession(const storage::UserRecord& user);
    json::Object refresh(const QString& refreshToken);
    void logout(const Caller& caller, const QString& refreshToken);
    void forgotPassword(const QString& email, const QString& clientAddress);
    void resetPassword(const QString& token, const QString& newPassword);
    json::Object changePassword(const Caller& caller, const QString& currentPassword,
                                const QString& newPassword);
    void deleteAccount(const Caller& caller, const QString& password);

private:
    void checkPasswordAttempts(const Caller& caller) const;

    storage::Storage& _storage;
    PasswordHasher& _hasher;
    const Jwt& _jwt;
    RateLimiter& _limiter;
    Mailer& _mailer;
    Settings _settings;
};
