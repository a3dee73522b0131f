/*
 * Runs one HTTP exchange as a coroutine and puts bearer-token handling on top of it.
 * HttpCore::send builds the Qt request, picks the form of the body, watches the exchange with a
 * single timer, and returns a 2xx answer or throws HttpClientError. sendWithBearer fills in the
 * authorization, calls send, and on a 401 has BearerAuth renew the token before one replay. Both
 * take the request by pointer, so it must stay alive until the awaited task ends.
 */
#include "HttpCore.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace {

// A body that is not JSON does not fail the request: plain text comes back as a text value, and an
// empty body as an empty text value.
json::Value decodeBody(const QByteArray& bytes) {
    if (bytes.isEmpty()) return json::Value(QString());
    try {
        return json::parse(bytes);
    } catch (const json::ParseError&) {
        return json::Value(QString::fromUtf8(bytes));
    }
}

// Consulted only when no HTTP status arrived; an answer such as 404 is reported as badResponse
// instead.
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

// Phase of one exchange, for telling which time limit ran out.
struct Exchange {
    // Only moves forward: a late uploadProgress signal cannot turn receiving back into sending. An
    // exchange without a body can skip sending.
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

QByteArray formEncode(const QList<QPair<QString, QString>>& pairs) {
    QByteArray out;
    for (const auto& [k, v] : pairs) {
        // Each pair adds at least '=', so a non-empty `out` means a pair came before. The pairs
        // ("a b", "1") and ("c", "x&y") give a%20b=1&c=x%26y.
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

HttpCore::HttpCore() {
    _http.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void HttpCore::setDefaultTimeouts(int connectMs, int receiveMs) {
    _connectTimeoutMs = connectMs;
    _receiveTimeoutMs = receiveMs;
}

QCoro::Task<ApiResponse> HttpCore::send(const HttpRequest* request) {
    const HttpRequest& req = *request;
    QNetworkRequest nr(req.url);
    for (const auto& [name, value] : req.headers)
        nr.setRawHeader(name, value);
    if (!req.authorization.isEmpty()) nr.setRawHeader("Authorization", req.authorization);
    if (req.followRedirects) {
        nr.setMaximumRedirectsAllowed(5);
    } else {
        // A 3xx then arrives as the answer itself and is thrown as badResponse with its headers,
        // which is how DriveClient reads a 308 during an upload.
        nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkReply* reply = nullptr;
    if (req.multipart) {
        QHttpMultiPart* body = req.multipart();
        reply = _http.sendCustomRequest(nr, req.method, body);
        // The reply reads from the body while sending, so the body is parented to it and is
        // deleted with it, not before.
        body->setParent(reply);
    } else if (req.device) {
        // Streamed from the device as it goes out, not gathered in memory first.
        nr.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        QIODevice* body = req.device();
        reply = _http.sendCustomRequest(nr, req.method, body);
        body->setParent(reply);
    } else if (req.hasBody) {
        reply = _http.sendCustomRequest(nr, req.method, req.body);
    } else if (req.method == "GET" || req.method == "DELETE") {
        reply = _http.sendCustomRequest(nr, req.method);
    } else {
        // A POST or PUT without data still says "Content-Length: 0", so the
        // server does not wait for a body until the connection closes.
        reply = _http.sendCustomRequest(nr, req.method, QByteArray(""));
    }
    // Covers every exit, including the throws below. Deletion is deferred because the coroutine
    // may be resuming from one of the reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> guard(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Shared with the signal handlers, which stay connected until the reply is really deleted,
    // when this frame may already be gone.
    auto ex = std::make_shared<Exchange>();
    const int connectMs = _connectTimeoutMs;
    const int receiveMs = req.receiveTimeoutMs.value_or(_receiveTimeoutMs);
    const std::optional<int> sendMs = req.sendTimeoutMs;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // One timer serves all the limits, and the phase at expiry picks the error kind. The abort
    // finishes the reply, which resumes the co_await below.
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
        // Each step forward restarts the send limit. Without one the timer must stop, or the
        // connection limit would still be running and cut off a long upload.
        if (sendMs)
            timer->start(*sendMs);
        else
            timer->stop();
    });
    if (req.onUploadProgress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, timer, req.onUploadProgress);
    // Either signal starts the receive limit, and a later one gives it the full time again.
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
    // Checked before the status: an abort in the middle of the body can leave a 200 with only part
    // of the data, which must not pass as an answer.
    if (ex->timedOut) throw HttpClientError(ex->timeoutKind, QStringLiteral("Tiempo de espera agotado"));
    if (status == 0) throw HttpClientError(kindOf(reply->error()), reply->errorString());

    ApiResponse resp;
    resp.status = status;
    for (const auto& [name, value] : reply->rawHeaderPairs())
        resp.headers.insert(name.toLower(), value);
    const bool ok = status >= 200 && status <= 299;
    // Only a successful body stays raw. An error body is decoded even for a bytes request, so a
    // 404 on a download still yields its JSON message.
    if (ok && req.responseType == ResponseType::bytes) {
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

QCoro::Task<ApiResponse> sendWithBearer(HttpCore* core, HttpRequest* req, BearerAuth* auth, bool mayRefresh) {
    req->authorization = co_await auth->authorization();

    // The exchange gets a pointer to this frame's request: GCC 12 mis-copies
    // class-type arguments of a coroutine awaited inside a try block.
    std::optional<ApiResponse> answer;
    std::optional<HttpClientError> first;
    // co_await is not allowed inside a catch handler, so the failure is copied out and the renewal
    // happens after the block.
    try {
        answer = co_await core->send(req);
    } catch (const HttpClientError& e) {
        first = e;
    }
    if (answer) co_return std::move(*answer);
    // A new token helps only against a 401, so other statuses and failures without an answer go
    // straight to the caller.
    if (!mayRefresh || !first->response || first->response->status != 401) throw *first;

    QFuture<RefreshResult> refresh = auth->refreshOnce();
    const RefreshResult result = co_await refresh;
    if (result == RefreshResult::refreshed) {
        // One replay with the new token; its own failure is dropped for the first one.
        req->authorization = co_await auth->authorization();
        try {
            answer = co_await core->send(req);
        } catch (const HttpClientError&) {
        }
        if (answer) co_return std::move(*answer);
    } else if (result == RefreshResult::rejected) {
        // May throw its own error in place of the 401. If it returns, the 401 is thrown below, as
        // it is when the renewal got no verdict.
        co_await auth->onRejected();
    }
    throw *first;
}
