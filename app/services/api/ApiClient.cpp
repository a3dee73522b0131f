#include "ApiClient.h"

#include "services/KeychainService.h"
#include "utils/EnvConfig.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

std::unique_ptr<ApiClient>& holder() {
    static std::unique_ptr<ApiClient> p;
    return p;
}

json::Value decodeBody(const QByteArray& bytes) {
    if (bytes.isEmpty()) return json::Value(QString());
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return json::Value(QString::fromUtf8(bytes));
    }
}

HttpClientError::Kind kindOf(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
        return HttpClientError::Kind::connectionError;
    case QNetworkReply::TimeoutError:
        return HttpClientError::Kind::connectionTimeout;
    case QNetworkReply::OperationCanceledError:
        return HttpClientError::Kind::cancel;
    default:
        return HttpClientError::Kind::unknown;
    }
}

QString encodeQuery(const ApiClient::Query& query) {
    QByteArray out;
    for (const auto& [k, v] : query) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return QString::fromLatin1(out);
}

// Phase of one exchange, for telling which time limit ran out.
struct Exchange {
    enum Phase { connecting, sending, receiving } phase = connecting;
    bool timedOut = false;
    HttpClientError::Kind timeoutKind = HttpClientError::Kind::connectionTimeout;
};

} // namespace

QString HttpClientError::bodyMessage() const {
    if (!response || !response->data.isObject()) return {};
    const json::Value* m = response->data.toObject().find(u"message");
    return m && m->isString() ? m->stringRef() : QString();
}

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
        const QUrl url(base);
        if (!url.isValid() || url.host().isEmpty())
            _constructionError = QStringLiteral("API_BASE_URL no es una dirección válida: %1").arg(base);
    }
    _http.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void ApiClient::setDefaultTimeouts(int connectMs, int receiveMs) {
    _connectTimeoutMs = connectMs;
    _receiveTimeoutMs = receiveMs;
}

void ApiClient::setOnSessionExpired(std::function<void()> callback, const void* owner) {
    _onSessionExpired = std::move(callback);
    _onSessionExpiredOwner = owner;
}

void ApiClient::clearOnSessionExpired(const void* owner) {
    if (_onSessionExpiredOwner == owner) {
        _onSessionExpired = nullptr;
        _onSessionExpiredOwner = nullptr;
    }
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, Query query, RequestOptions options) {
    Request req{"GET", std::move(path), std::move(query), std::nullopt, {}, options, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, std::optional<json::Value> data,
                                         RequestOptions options) {
    Request req{"POST", std::move(path), {}, std::move(data), {}, options, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::postMultipart(QString path, MultipartFactory body,
                                                  RequestOptions options) {
    Request req{"POST", std::move(path), {}, std::nullopt, std::move(body), options, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, std::optional<json::Value> data) {
    Request req{"PUT", std::move(path), {}, std::move(data), {}, {}, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<ApiResponse> ApiClient::del(QString path) {
    Request req{"DELETE", std::move(path), {}, std::nullopt, {}, {}, {}};
    co_return co_await _request(std::move(req));
}

QCoro::Task<void> ApiClient::_applyAuth(Request* req) {
    req->authorization.clear();
    if (req->options.skipAuth) co_return;
    const std::optional<QString> token = co_await TokenStorage::instance().getAccessToken();
    if (token && !token->isEmpty()) req->authorization = "Bearer " + token->toUtf8();
}

QCoro::Task<ApiResponse> ApiClient::_request(Request req) {
    if (!_constructionError.isEmpty()) throw AppError(_constructionError);
    co_await _applyAuth(&req);

    // The exchange gets a pointer to this frame's request: GCC 12 mis-copies
    // class-type arguments of a coroutine awaited inside a try block.
    std::optional<ApiResponse> answer;
    std::optional<HttpClientError> first;
    try {
        answer = co_await _send(&req);
    } catch (const HttpClientError& e) {
        first = e;
    }
    if (answer) co_return std::move(*answer);
    const bool mayRefresh = first->response && first->response->status == 401 && !req.options.skipRefresh &&
                            !req.options.skipAuth;
    if (!mayRefresh) throw *first;

    QFuture<RefreshResult> refresh = _refreshOnce();
    const RefreshResult result = co_await refresh;
    if (result == RefreshResult::refreshed) {
        // One replay with the new token; its own failure is dropped for the first one.
        co_await _applyAuth(&req);
        try {
            answer = co_await _send(&req);
        } catch (const HttpClientError&) {
        }
        if (answer) co_return std::move(*answer);
    } else if (result == RefreshResult::rejected) {
        co_await TokenStorage::instance().clearTokens();
        if (_onSessionExpired) {
            auto callback = _onSessionExpired; // the callback may clear itself
            callback();
        }
    }
    throw *first;
}

QCoro::Task<ApiResponse> ApiClient::_send(const Request* request) {
    const Request& req = *request;
    QUrl url(_baseUrl + req.path);
    if (!req.query.isEmpty()) url.setQuery(encodeQuery(req.query), QUrl::StrictMode);

    QNetworkRequest nr(url);
    nr.setRawHeader("Accept", "application/json");
    if (!req.multipart)
        nr.setRawHeader("Content-Type", req.options.contentType.isEmpty() ? QByteArray("application/json")
                                                                          : req.options.contentType.toUtf8());
    if (!req.authorization.isEmpty()) nr.setRawHeader("Authorization", req.authorization);
    nr.setMaximumRedirectsAllowed(5);

    QNetworkReply* reply = nullptr;
    if (req.multipart) {
        QHttpMultiPart* body = req.multipart();
        reply = _http.sendCustomRequest(nr, req.method, body);
        body->setParent(reply);
    } else if (req.json) {
        reply = _http.sendCustomRequest(nr, req.method, json::serialize(*req.json));
    } else if (req.method == "GET" || req.method == "DELETE") {
        reply = _http.sendCustomRequest(nr, req.method);
    } else {
        // A POST or PUT without data still says "Content-Length: 0", so the
        // server does not wait for a body until the connection closes.
        reply = _http.sendCustomRequest(nr, req.method, QByteArray(""));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Time limits by phase: connecting, sending the body, receiving the answer.
    // The send and receive limits count time without progress.
    auto ex = std::make_shared<Exchange>();
    const int connectMs = _connectTimeoutMs;
    const int receiveMs = req.options.receiveTimeoutMs.value_or(_receiveTimeoutMs);
    const std::optional<int> sendMs = req.options.sendTimeoutMs;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [ex, reply]() {
        ex->timedOut = true;
        ex->timeoutKind = ex->phase == Exchange::connecting ? HttpClientError::Kind::connectionTimeout
                          : ex->phase == Exchange::sending  ? HttpClientError::Kind::sendTimeout
                                                            : HttpClientError::Kind::receiveTimeout;
        reply->abort();
    });
    auto startReceiving = [ex, timer, receiveMs]() {
        ex->phase = Exchange::receiving;
        timer->start(receiveMs);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [ex, timer, sendMs](qint64 sent, qint64) {
        if (ex->phase == Exchange::receiving || sent <= 0) return;
        ex->phase = Exchange::sending;
        if (sendMs)
            timer->start(*sendMs);
        else
            timer->stop();
    });
    if (req.options.onUploadProgress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, timer, req.options.onUploadProgress);
    QObject::connect(reply, &QNetworkReply::requestSent, timer, startReceiving);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, startReceiving);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, [ex, timer, receiveMs](qint64, qint64) {
        if (ex->phase == Exchange::receiving) timer->start(receiveMs);
    });
    timer->start(connectMs);

    co_await reply;
    timer->stop();

    const QByteArray bytes = reply->readAll();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    if (ex->timedOut) throw HttpClientError(ex->timeoutKind, QStringLiteral("Tiempo de espera agotado"));
    if (status == 0) throw HttpClientError(kindOf(reply->error()), reply->errorString());

    ApiResponse resp;
    resp.status = status;
    const bool ok = status >= 200 && status <= 299;
    if (ok && req.options.responseType == ResponseType::bytes) {
        resp.bytes = bytes;
    } else {
        resp.data = decodeBody(bytes);
    }
    if (!ok)
        throw HttpClientError(HttpClientError::Kind::badResponse,
                              QStringLiteral("La solicitud falló con el estado %1").arg(status),
                              std::move(resp));
    co_return resp;
}

QFuture<ApiClient::RefreshResult> ApiClient::_refreshOnce() {
    if (_refreshFuture) return *_refreshFuture;
    auto promise = std::make_shared<QPromise<RefreshResult>>();
    promise->start();
    QFuture<RefreshResult> future = promise->future();
    _refreshFuture = future;
    QCoro::connect(_tryRefresh(), this, [this, promise](RefreshResult r) {
        _refreshFuture.reset();
        promise->addResult(r);
        promise->finish();
    });
    return future;
}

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
            const Request req{"POST", QStringLiteral("/api/auth/refresh"), {}, json::Value(body), {}, options,
                              {}};
            resp = co_await _send(&req);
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
        const QString refreshToken = next && !next->isNull() ? next->textForm() : *refresh;
        co_await TokenStorage::instance().saveTokens(accessToken, refreshToken);
        co_return RefreshResult::refreshed;
    } catch (...) {
        co_return RefreshResult::failed;
    }
}
