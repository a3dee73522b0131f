#pragma once

#include "Json.h"
#include "http/HttpRequest.h"
#include "storage/Records.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The caller behind a valid access token.
struct Caller {
    storage::UserRecord user;
    QString sessionId;
    bool isAdmin() const { return user.isAdmin(); }
};

// One request as handlers see it.
class RequestContext {
public:
    RequestContext(const HttpRequest& raw, QByteArray body)
        : _raw(raw)
        , _body(std::move(body)) {}

    const HttpRequest& raw() const { return _raw; }
    const QByteArray& body() const { return _body; }
    QString param(const char* name) const;
    std::optional<QString> query(const char* name) const;
    QString header(const char* name) const;
    QString clientAddress() const;

    // The body as a JSON object; 400 with a message when it is not one.
    const json::Object& jsonObject();

    std::map<std::string, QString> params; // path parameters
    std::optional<Caller> caller;          // set once authenticated
    // The unread body, for routes that stream it; nullptr otherwise.
    const BodyReader* reader = nullptr;
    bool bodyRead = false; // set by a handler before it reads through `reader`

private:
    const HttpRequest& _raw;
    QByteArray _body;
    std::optional<json::Value> _json;
};

// A body sent as it is read, with its length known up front. `read` writes
// `length` bytes from `offset` through `write`; false aborts the answer.
// A size of -1: the length is not known; `read(0, -1, write)` writes the
// whole body and the answer goes out chunked (no ranges); a write of no
// bytes sends what was written so far at once (event streams).
struct StreamBody {
    qint64 size = 0;
    std::function<bool(qint64 offset, qint64 length, const std::function<bool(const char*, size_t)>& write)>
        read;
};

// An answer: status, body and content type, plus extra headers. With
// `stream`, the body comes from it, and "Range" requests get their part.
struct Reply {
    int status = 200;
    QByteArray body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<StreamBody> stream;

    static Reply json(int status, const json::Value& value);
    static Reply message(int status, const QString& text);
};
