/*
 * Keeps a set of Google credentials usable and sends requests with them. send goes through
 * sendWithBearer, which calls back into authorization, refreshOnce and onRejected here; sendPlain
 * skips the token altogether. Renewals run through one shared run, so requests that need a token
 * at the same time wait for the same answer. A renewal reports only its outcome, while the error
 * behind it stays in _lastRefreshError for whoever has to throw it.
 */
#include "GoogleOAuthClient.h"

#include <QCoroFuture>

namespace {

// Renew a little before the expiry, so a token does not run out in flight.
constexpr qint64 kExpiryMarginUs = 30LL * 1000 * 1000;

QString describe(const QString& error, const QString& description) {
    if (description.isEmpty()) return error;
    return error + QStringLiteral(": ") + description;
}

// Built outside the coroutine (GCC 12 and string literals in braced lists).
QByteArray refreshForm(const QString& refreshToken, const GoogleClientIdentity& identity) {
    return formEncode({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("client_id"), identity.clientId},
                       {QStringLiteral("client_secret"), identity.clientSecret}});
}

} // namespace

// The base is built first, while the parameter `error` is still intact; only the member after it
// takes the text by move. With an empty error and status 400 the message starts with "error 400".
GoogleOAuthError::GoogleOAuthError(int status, QString error, QString description)
    : AppError(describe(error.isEmpty() ? QStringLiteral("error %1").arg(status) : error, description))
    , status(status)
    , error(std::move(error)) {}

GoogleCredentials credentialsFromTokenAnswer(const json::Value& answer, const QStringList& scopes,
                                             std::optional<QString> previousRefresh) {
    const json::Object& o = answer.toObject();
    const QString access = o.value(u"access_token").toString();
    if (access.isEmpty()) throw AppError(QStringLiteral("La respuesta de Google no trae access_token"));
    const json::Value expiresIn = o.value(u"expires_in");
    // The lifetime is accepted as a number or as text such as "3599". A missing, unreadable, zero
    // or negative value falls back to the default lifetime.
    const qint64 seconds = expiresIn.isNumber()   ? expiresIn.toInt()
                           : expiresIn.isString() ? expiresIn.stringRef().toLongLong()
                                                  : 0;
    GoogleCredentials c;
    c.accessToken = access;
    c.expiry = DateTime::nowUtc().addMicroseconds((seconds > 0 ? seconds : kDefaultTokenLifetimeSeconds) *
                                                  1000000LL);
    const QString refresh = o.value(u"refresh_token").toString();
    // An answer to a renewal may omit the refresh token; the previous one must then be kept, or
    // the next renewal would have nothing to send.
    c.refreshToken = refresh.isEmpty() ? previousRefresh : std::optional<QString>(refresh);
    c.scopes = scopes;
    return c;
}

GoogleOAuthClient::GoogleOAuthClient(GoogleClientIdentity identity, GoogleCredentials credentials)
    : _identity(std::move(identity))
    , _credentials(std::move(credentials)) {}

void GoogleOAuthClient::setOnCredentialsChanged(std::function<void(const GoogleCredentials&)> callback) {
    _onCredentialsChanged = std::move(callback);
}

// Stops new requests and drops the subscriber. A renewal already under way still finishes, but no
// longer notifies anyone, and authorization throws after it.
void GoogleOAuthClient::close() {
    _closed = true;
    _onCredentialsChanged = nullptr;
}

void GoogleOAuthClient::_throwIfClosed() const {
    if (_closed) throw AppError(QStringLiteral("El cliente de Google Drive está cerrado"));
}

QCoro::Task<ApiResponse> GoogleOAuthClient::send(HttpRequest* req) {
    _throwIfClosed();
    co_return co_await sendWithBearer(&_core, req, this, true);
}

QCoro::Task<ApiResponse> GoogleOAuthClient::sendPlain(const HttpRequest* req) {
    _throwIfClosed();
    co_return co_await _core.send(req);
}

QCoro::Task<QByteArray> GoogleOAuthClient::authorization() {
    const DateTime deadline = DateTime::nowUtc().addMicroseconds(kExpiryMarginUs);
    // With 12:00:00 now, the deadline is 12:00:30, so a token that expires at 12:00:20 is renewed
    // first and one that expires at 12:05 is used as it is.
    if (!_credentials.expiry.isAfter(deadline)) {
        // Known to be expired (a placeholder after a restart, or simply old):
        // renew first instead of spending a request on a 401.
        QFuture<RefreshResult> refresh = refreshOnce();
        const RefreshResult result = co_await refresh;
        // Throws the cause of the failed renewal, for example a GoogleOAuthError, so the request
        // is not sent with a token known to be old.
        if (result != RefreshResult::refreshed && _lastRefreshError)
            std::rethrow_exception(_lastRefreshError);
    }
    // Checked again because close() may have been called while the renewal was awaited.
    _throwIfClosed();
    co_return "Bearer " + _credentials.accessToken.toUtf8();
}

QFuture<RefreshResult> GoogleOAuthClient::refreshOnce() {
    return _refresh.run(this, [this]() { return _tryRefresh(); });
}

QCoro::Task<void> GoogleOAuthClient::onRejected() {
    // Thrown from inside sendWithBearer, this replaces the plain 401 with the reason the renewal
    // was refused.
    if (_lastRefreshError) std::rethrow_exception(_lastRefreshError);
    co_return;
}

QCoro::Task<RefreshResult> GoogleOAuthClient::_tryRefresh() {
    // Cleared first, so an error found after this run belongs to this run and not to an earlier
    // one.
    _lastRefreshError = nullptr;
    if (!_credentials.refreshToken || _credentials.refreshToken->isEmpty()) {
        _lastRefreshError = std::make_exception_ptr(
            GoogleOAuthError(0, QStringLiteral("invalid_grant"), QStringLiteral("no hay refresh token")));
        co_return RefreshResult::rejected;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = _identity.tokenUrl;
    req.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    req.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    req.hasBody = true;
    req.body = refreshForm(*_credentials.refreshToken, _identity);
    std::optional<ApiResponse> answer;
    try {
        // Uses the core directly: send() would ask authorization() for a token, which could wait
        // for the very renewal running here.
        answer = co_await _core.send(&req);
    } catch (const HttpClientError& e) {
        // Any answer outside 200-299 counts as rejected, whatever its status; only a failure
        // without an answer counts as failed.
        if (e.response) {
            const json::Object& body = e.response->data.toObject();
            _lastRefreshError =
                std::make_exception_ptr(GoogleOAuthError(e.response->status, body.value(u"error").toString(),
                                                         body.value(u"error_description").toString()));
            co_return RefreshResult::rejected;
        }
        _lastRefreshError = std::current_exception();
        co_return RefreshResult::failed;
    }
    try {
        // The assignment happens only after the answer has been read in full, so an answer without
        // access_token leaves the old credentials, including the refresh token, in place.
        _credentials =
            credentialsFromTokenAnswer(answer->data, _credentials.scopes, _credentials.refreshToken);
    } catch (const AppError&) {
        _lastRefreshError = std::current_exception();
        co_return RefreshResult::failed;
    }
    // Runs before the result is returned, so the subscriber has the new credentials before the
    // waiting requests go on.
    if (_onCredentialsChanged) {
        auto callback = _onCredentialsChanged; // the subscriber may cancel itself
        callback(_credentials);
    }
    co_return RefreshResult::refreshed;
}
