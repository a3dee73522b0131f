/*
 * Carries the application's calls to the backend. The verb methods pack their arguments into a
 * Request, _request turns it into an HttpRequest with _toHttp, and the send goes either straight
 * through _core or through sendWithBearer, which asks SessionAuth for the token. Tokens live in
 * TokenStorage, where a refresh leaves them for later requests. The base address is read when the
 * client is built, so API_BASE_URL has to be set before the first instance().
 */
#include "ApiClient.h"

#include "services/KeychainService.h"
#include "utils/EnvConfig.h"

#include <QCoroFuture>
#include <QUrl>
#include <memory>

namespace {

std::unique_ptr<ApiClient>& holder() {
    static std::unique_ptr<ApiClient> p;
    return p;
}

QString encodeQuery(const ApiClient::Query& query) {
    return QString::fromLatin1(formEncode(query));
}

} // namespace

// The backend's own text wins, even over the text for a 429. A 429 with a blank message passes the
// switch and gets the rate-limit text, while a 500 with a blank message ends at the fallback.
QString describeApiError(const std::exception& error, const QString& fallback) {
    const auto* e = dynamic_cast<const HttpClientError*>(&error);
    if (!e) return fallback;
    const QString message = e->bodyMessage().trimmed();
    if (!message.isEmpty()) return message;
    switch (e->kind) {
    case HttpClientError::Kind::connectionTimeout:
    case HttpClientError::Kind::connectionError:
        return QStringLiteral("No se puede conectar con el servidor. Comprueba que la API está en marcha y "
                              "la conexión de red.");
    case HttpClientError::Kind::sendTimeout:
    case HttpClientError::Kind::receiveTimeout:
        return QStringLiteral("El servidor tarda demasiado en responder. Inténtalo de nuevo.");
    default:
        break;
    }
    if (e->response && e->response->status == 429)
        return QStringLiteral("Demasiados intentos. Espera un minuto y vuelve a probar.");
    return fallback;
}

// An exception_ptr can only be inspected by rethrowing it. A null pointer, or a thrown value that
// is not a std::exception, ends at the fallback.
QString describeApiError(std::exception_ptr error, const QString& fallback) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeApiError(e, fallback);
    } catch (...) {
    }
    return fallback;
}

ApiClient& ApiClient::instance() {
    auto& p = holder();
    if (!p) p.reset(new ApiClient());
    return *p;
}

void ApiClient::resetForTests() {
    holder().reset();
}

ApiClient::ApiClient() {
    QString base = EnvConfig::getEnvVariable(QStringLiteral("API_BASE_URL"));
    if (base.endsWith(u'/')) base.chop(1);
    _baseUrl = base;
    if (!base.isEmpty()) {
        // A bad address is stored, not thrown, so instance() still returns a client and _request
        // reports the problem. "localhost:3000" fails the host test: QUrl takes localhost for the
        // scheme and finds no host.
        const QUrl url(base);
        if (!url.isValid() || url.host().isEmpty())
            _constructionError = QStringLiteral("API_BASE_URL no es una dirección válida: %1").arg(base);
    }
}

void ApiClient::setDefaultTimeouts(int connectMs, int receiveMs) {
    _core.setDefaultTimeouts(connectMs, receiveMs);
}

void ApiClient::setOnSessionExpired(std::function<void()> callback, const void* owner) {
    _onSessionExpired = std::move(callback);
    _onSessionExpiredOwner = owner;
}

// An owner that goes away late cannot remove the callback of the one that replaced it.
void ApiClient::clearOnSessionExpired(const void* owner) {
    if (_onSessionExpiredOwner == owner) {
        _onSessionExpired = nullptr;
        _onSessionExpiredOwner = nullptr;
    }
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, Query query, RequestOptions options) {
    Request req{"GET", std::move(path), std::move(query), std::nullopt, {}, options};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, std::optional<json::Value> data,
                                         RequestOptions options) {
    Request req{"POST", std::move(path), {}, std::move(data), {}, options};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::postMultipart(QString path, MultipartFactory body,
                                                  RequestOptions options) {
    Request req{"POST", std::move(path), {}, std::nullopt, std::move(body), options};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, std::optional<json::Value> data,
                                        RequestOptions options) {
    Request req{"PUT", std::move(path), {}, std::move(data), {}, options};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::del(QString path) {
    Request req{"DELETE", std::move(path), {}, std::nullopt, {}, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<QByteArray> ApiClient::SessionAuth::authorization() {
    const std::optional<QString> token = co_await TokenStorage::instance().getAccessToken();
    if (token && !token->isEmpty()) co_return "Bearer " + token->toUtf8();
    co_return QByteArray();
}

QCoro::Task<void> ApiClient::SessionAuth::onRejected() {
    co_await TokenStorage::instance().clearTokens();
    if (_client->_onSessionExpired) {
        auto callback = _client->_onSessionExpired; // the callback may clear itself
        callback();
    }
}

HttpRequest ApiClient::_toHttp(const Request& req) const {
    HttpRequest hr;
    hr.method = req.method;
    hr.url = QUrl(_baseUrl + req.path);
    // formEncode has already percent-encoded the pairs; strict mode takes them as they are instead
    // of trying to mend them.
    if (!req.query.isEmpty()) hr.url.setQuery(encodeQuery(req.query), QUrl::StrictMode);
    hr.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    // A multipart body gets its Content-Type from Qt, because the header must name the boundary Qt
    // puts between the parts.
    if (!req.multipart)
        hr.headers.append(qMakePair(QByteArray("Content-Type"), req.options.contentType.isEmpty()
                                                                    ? QByteArray("application/json")
                                                                    : req.options.contentType.toUtf8()));
    hr.multipart = req.multipart;
    if (req.json) {
        hr.hasBody = true;
        hr.body = json::serialize(*req.json);
    }
    hr.headers.append(req.options.headers);
    hr.responseType = req.options.responseType;
    hr.receiveTimeoutMs = req.options.receiveTimeoutMs;
    hr.sendTimeoutMs = req.options.sendTimeoutMs;
    hr.onUploadProgress = req.options.onUploadProgress;
    return hr;
}

QCoro::Task<ApiResponse> ApiClient::_request(Request req) {
    if (!_constructionError.isEmpty()) throw AppError(_constructionError);
    // hr stays in this coroutine's frame until the send is over, which the pointers handed on
    // below rely on.
    HttpRequest hr = _toHttp(req);
    if (req.options.skipAuth) co_return co_await _core.send(&hr);
    co_return co_await sendWithBearer(&_core, &hr, &_auth, !req.options.skipRefresh);
}

// If three requests meet a 401 together, the first starts _tryRefresh and the other two get the
// same future, so the refresh token is sent once.
QFuture<ApiClient::RefreshResult> ApiClient::_refreshOnce() {
    return _refresh.run(this, [this]() { return _tryRefresh(); });
}

// Gives rejected only when there is no refresh token or the server answers 401; a timeout, a 500
// or a malformed answer gives failed. Exceptions become failed too, because SharedRun clears its
// pending run only when a result arrives.
QCoro::Task<ApiClient::RefreshResult> ApiClient::_tryRefresh() {
    try {
        const std::optional<QString> refresh = co_await TokenStorage::instance().getRefreshToken();
        if (!refresh || refresh->isEmpty()) co_return RefreshResult::rejected;

        RequestOptions options;
        options.skipAuth = true;
        options.skipRefresh = true;
        json::Object body;
        body.append(QStringLiteral("refreshToken"), *refresh);
        ApiResponse resp;
        bool rejected = false;
        bool failed = false;
        try {
            const Request req{"POST", QStringLiteral("/api/auth/refresh"), {}, json::Value(body), {},
                              options};
            const HttpRequest hr = _toHttp(req);
            // Goes straight to _core: through sendWithBearer, a 401 here could ask for the refresh
            // already running, which is this one.
            resp = co_await _core.send(&hr);
        } catch (const HttpClientError& e) {
            (e.response && e.response->status == 401 ? rejected : failed) = true;
        }
        if (rejected) co_return RefreshResult::rejected;
        if (failed || !resp.data.isObject()) co_return RefreshResult::failed;

        const json::Object& answer = resp.data.toObject();
        const json::Value* access = answer.find(u"accessToken");
        const QString accessToken = access && !access->isNull() ? access->textForm() : QString();
        if (accessToken.isEmpty()) co_return RefreshResult::failed;
        const json::Value* next = answer.find(u"refreshToken");
        // The server may leave the refresh token out of its answer; the one just used is then
        // saved again beside the new access token.
        const QString refreshToken = next && !next->isNull() ? next->textForm() : *refresh;
        // Awaited before the result is given, so that requests waiting on the refresh find the new
        // token in the store.
        co_await TokenStorage::instance().saveTokens(accessToken, refreshToken);
        co_return RefreshResult::refreshed;
    } catch (...) {
        co_return RefreshResult::failed;
    }
}
