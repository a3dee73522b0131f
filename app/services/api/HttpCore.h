#pragma once

#include "Json.h"
#include "utils/AppError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QHttpMultiPart;
class QIODevice;

enum class ResponseType { json, bytes };

// An HTTP answer: the status and the body decoded from JSON (an object, an
// array, or the text itself when the body is not JSON), or the raw bytes; and
// the answer's headers (lower-case names).
struct ApiResponse {
    int status = 0;
    json::Value data;
    QByteArray bytes;
    QHash<QByteArray, QByteArray> headers;
};

// A failed request: either it got an answer outside 200-299 (`response` holds it)
// or it got none, and `kind` says why.
class HttpClientError : public AppError {
public:
    enum class Kind {
        connectionTimeout,
        sendTimeout,
        receiveTimeout,
        badResponse,
        connectionError,
        cancel,
        unknown
    };

    HttpClientError(Kind kind, QString message, std::optional<ApiResponse> response = std::nullopt)
        : AppError(std::move(message))
        , kind(kind)
        , response(std::move(response)) {}

    int status() const { return response ? response->status : 0; }
    // The body's "message" member when it is a string, else empty.
    QString bodyMessage() const;

    Kind kind;
    std::optional<ApiResponse> response;
};

// One HTTP exchange as the core sends it. The body is one of: `body` (when
// `hasBody`), a multipart body or a device, both built again for every send (a
// replay after a token refresh sends the same request a second time).
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray authorization; // the "Authorization" value, empty for none
    bool hasBody = false;
    QByteArray body;
    std::function<QHttpMultiPart*()> multipart;
    // A readable device, opened and positioned where the body starts; the core
    // owns it once given. Streamed, never read whole.
    std::function<QIODevice*()> device;
    ResponseType responseType = ResponseType::json;
    std::optional<int> receiveTimeoutMs; // replaces the default for this request
    std::optional<int> sendTimeoutMs;    // none: no limit while the body goes out
    bool followRedirects = true;
    // Called as the body goes out (bytes sent, bytes in all; -1 when unknown).
    std::function<void(qint64, qint64)> onUploadProgress;
};

// The transport every HTTP client of the application is built on: one network
// access manager, time limits by phase (connecting, sending the body, receiving
// the answer; the send and receive limits count time without progress), and
// the mapping of failures to HttpClientError kinds. Nothing it logs or throws
// carries a header value or a body sent.
class HttpCore {
public:
    HttpCore();

    // Default limits: connection 30 s, receive 60 s. Tests shorten them.
    void setDefaultTimeouts(int connectMs, int receiveMs);

    // One exchange. Answers outside 200-299 and failures without an answer
    // throw HttpClientError. `req` belongs to the awaiting caller.
    QCoro::Task<ApiResponse> send(const HttpRequest* req);

private:
    QNetworkAccessManager _http;
    int _connectTimeoutMs = 30000;
    int _receiveTimeoutMs = 60000;
};

// Outcome of renewing a bearer token.
enum class RefreshResult {
    refreshed, // new tokens held
    rejected,  // the server refused the refresh token, or there is none
    failed     // no answer, or an answer of the wrong shape
};

// One run of a task shared by every caller that asks while it runs: the first
// call starts it, later calls get the same pending result, and the next call
// after it completed starts a new one.
template <typename R> class SharedRun {
public:
    QFuture<R> run(QObject* context, std::function<QCoro::Task<R>()> start) {
        if (_pending) return *_pending;
        auto promise = std::make_shared<QPromise<R>>();
        promise->start();
        QFuture<R> future = promise->future();
        _pending = future;
        QCoro::connect(start(), context, [this, promise](R r) {
            _pending.reset();
            promise->addResult(r);
            promise->finish();
        });
        return future;
    }
    bool running() const { return _pending.has_value(); }

private:
    std::optional<QFuture<R>> _pending;
};

// Bearer-token handling for a client built on HttpCore: what token to send,
// how to renew it (shared among callers), and what a refused renewal does.
class BearerAuth {
public:
    virtual ~BearerAuth() = default;
    // The "Authorization" value to send now (may renew first), or empty.
    virtual QCoro::Task<QByteArray> authorization() = 0;
    // The renewal in progress or a new one; one for every caller at the same time.
    virtual QFuture<RefreshResult> refreshOnce() = 0;
    // After a refused renewal; may throw to replace the first 401 failure.
    virtual QCoro::Task<void> onRejected() = 0;
};

// Sends `req` with the bearer token; an answer 401 (unless `mayRefresh` is
// false) renews the token once for all callers waiting at that moment and
// replays this request once with the new token. When the replay fails too,
// or the renewal fails, the first 401 failure is what the caller gets.
QCoro::Task<ApiResponse> sendWithBearer(HttpCore* core, HttpRequest* req, BearerAuth* auth, bool mayRefresh);

// "k=v&k=v" with every key and value percent-encoded as a URI component.
QByteArray formEncode(const QList<QPair<QString, QString>>& pairs);
