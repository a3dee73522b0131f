#pragma once

#include "DateTime.h"
#include "services/api/HttpCore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// A Google credential set: the bearer access token with its expiry (UTC), the
// refresh token when Google gave one, and the scopes granted.
struct GoogleCredentials {
    QString accessToken;
    DateTime expiry;
    std::optional<QString> refreshToken;
    QStringList scopes;
};

// Google's token server refused a request (an answer outside 200-299): the
// refresh token was revoked or expired ("invalid_grant"), the client is wrong,
// and so on. The text holds Google's "error" and its description, never a token.
class GoogleOAuthError : public AppError {
public:
    GoogleOAuthError(int status, QString error, QString description);
    int status;
    QString error; // Google's "error" code, e.g. invalid_grant
};

// The OAuth client identity and where Google's token endpoint is.
struct GoogleClientIdentity {
    QString clientId;
    QString clientSecret;
    QUrl tokenUrl;
};

// Token life when the token answer gives none.
constexpr int kDefaultTokenLifetimeSeconds = 3600;

// Reads a token answer ({access_token, expires_in?, refresh_token?}) into a
// credential set; `previousRefresh` is kept when the answer has no refresh token.
// Throws AppError when the answer has no access token.
GoogleCredentials credentialsFromTokenAnswer(const json::Value& answer, const QStringList& scopes,
                                             std::optional<QString> previousRefresh);

// An HTTP client authorised with Google credentials: every request carries the
// bearer access token; a token past its expiry is renewed before the request,
// and a 401 answer renews it once for every request waiting at that moment and
// replays the request once. Each renewed credential set is handed to the
// subscriber. A refused renewal throws GoogleOAuthError.
class GoogleOAuthClient : public QObject, private BearerAuth {
public:
    GoogleOAuthClient(GoogleClientIdentity identity, GoogleCredentials credentials);

    const GoogleCredentials& credentials() const { return _credentials; }
    // The subscription to renewed credential sets (one subscriber; empty cancels it).
    void setOnCredentialsChanged(std::function<void(const GoogleCredentials&)> callback);

    // Sends with the bearer token. `req` belongs to the awaiting caller.
    QCoro::Task<ApiResponse> send(HttpRequest* req);
    // Sends without a token, through the same transport.
    QCoro::Task<ApiResponse> sendPlain(const HttpRequest* req);
    // After close() every request fails; used when the connection is dropped.
    void close();
    bool isClosed() const { return _closed; }

    HttpCore& core() { return _core; }

private:
    QCoro::Task<QByteArray> authorization() override;
    QFuture<RefreshResult> refreshOnce() override;
    QCoro::Task<void> onRejected() override;
    QCoro::Task<RefreshResult> _tryRefresh();
    void _throwIfClosed() const;

    GoogleClientIdentity _identity;
    GoogleCredentials _credentials;
    HttpCore _core;
    SharedRun<RefreshResult> _refresh;
    std::exception_ptr _lastRefreshError;
    std::function<void(const GoogleCredentials&)> _onCredentialsChanged;
    bool _closed = false;
};
