#pragma once

#include "HttpCore.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class QHttpMultiPart;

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
    // Further request headers (name, value).
    QList<QPair<QByteArray, QByteArray>> headers{};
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
    using RefreshResult = ::RefreshResult;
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
    QCoro::Task<ApiResponse> put(QString path, std::optional<json::Value> data = std::nullopt,
                                 RequestOptions options = {});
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
    };
    // The session's tokens from TokenStorage, renewed at POST /api/auth/refresh.
    class SessionAuth : public BearerAuth {
    public:
        explicit SessionAuth(ApiClient* client)
            : _client(client) {}
        QCoro::Task<QByteArray> authorization() override;
        QFuture<RefreshResult> refreshOnce() override { return _client->_refreshOnce(); }
        QCoro::Task<void> onRejected() override;

    private:
        ApiClient* _client;
    };

    ApiClient();
    QCoro::Task<ApiResponse> _request(Request req);
    HttpRequest _toHttp(const Request& req) const;
    QCoro::Task<RefreshResult> _tryRefresh();

    HttpCore _core;
    SessionAuth _auth{this};
    QString _baseUrl;
    QString _constructionError;
    std::function<void()> _onSessionExpired;
    const void* _onSessionExpiredOwner = nullptr;
    SharedRun<RefreshResult> _refresh;
};
