#pragma once

#include "Json.h"
#include "utils/AppError.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class QHttpMultiPart;

enum class ResponseType { json, bytes };

// Per-request options of the backend client.
struct RequestOptions {
    ResponseType responseType = ResponseType::json;
    std::optional<int> receiveTimeoutMs; // replaces the default for this request
    std::optional<int> sendTimeoutMs;
    QString contentType;      // empty: application/json
    bool skipAuth = false;    // no Authorization header, and a 401 starts no refresh
    bool skipRefresh = false; // a 401 starts no refresh
    // Called as the body goes out (bytes sent, bytes in all; -1 when unknown).
    std::function<void(qint64, qint64)> onUploadProgress{};
};

// A backend answer: the status and the body decoded from JSON (an object, an
// array, or the text itself when the body is not JSON), or the raw bytes.
struct ApiResponse {
    int status = 0;
    json::Value data;
    QByteArray bytes;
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

// The one Spanish text for a failed backend call: the backend's own non-blank
// "message", else a text by failure kind, else `fallback`.
QString describeApiError(const std::exception& error, const QString& fallback);
QString describeApiError(std::exception_ptr error, const QString& fallback);

// The HTTP client every backend call goes through: base address from
// API_BASE_URL, JSON headers, time limits, the bearer token on every request,
// and one shared token refresh when the backend answers 401 (each request made
// by a caller is replayed at most once after a refresh).
class ApiClient : public QObject {
    Q_OBJECT
public:
    enum class RefreshResult { refreshed, rejected, failed };
    using Query = QList<QPair<QString, QString>>;
    // Builds the multipart body again for each send (first try and replay).
    using MultipartFactory = std::function<QHttpMultiPart*()>;

    static ApiClient& instance();
    // Drops the single instance; the next use reads API_BASE_URL again. For tests.
    static void resetForTests();

    QCoro::Task<ApiResponse> get(QString path, Query query = {}, RequestOptions options = {});
    QCoro::Task<ApiResponse> post(QString path, std::optional<json::Value> data = std::nullopt,
                                  RequestOptions options = {});
    QCoro::Task<ApiResponse> postMultipart(QString path, MultipartFactory body, RequestOptions options = {});
    QCoro::Task<ApiResponse> put(QString path, std::optional<json::Value> data = std::nullopt);
    QCoro::Task<ApiResponse> del(QString path);

    // Called when the backend rejects the refresh token. `owner` identifies who set it,
    // so that only that owner's callback is cleared.
    void setOnSessionExpired(std::function<void()> callback, const void* owner);
    void clearOnSessionExpired(const void* owner);
    bool hasOnSessionExpired() const { return bool(_onSessionExpired); }

    QString baseUrl() const { return _baseUrl; }
    // Default limits: connection 30 s, receive 60 s, no send limit. Tests shorten them.
    void setDefaultTimeouts(int connectMs, int receiveMs);

    QFuture<RefreshResult> _refreshOnce();

private:
    struct Request {
        QByteArray method;
        QString path;
        Query query;
        std::optional<json::Value> json;
        MultipartFactory multipart;
        RequestOptions options;
        QByteArray authorization;
    };

    ApiClient();
    QCoro::Task<ApiResponse> _request(Request req);
    QCoro::Task<void> _applyAuth(Request* req);
    // `req` belongs to the awaiting caller and outlives the exchange.
    QCoro::Task<ApiResponse> _send(const Request* req);
    QCoro::Task<RefreshResult> _tryRefresh();

    QNetworkAccessManager _http;
    QString _baseUrl;
    QString _constructionError;
    int _connectTimeoutMs = 30000;
    int _receiveTimeoutMs = 60000;
    std::function<void()> _onSessionExpired;
    const void* _onSessionExpiredOwner = nullptr;
    std::optional<QFuture<RefreshResult>> _refreshFuture;
};
