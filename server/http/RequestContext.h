#pragma once

#include "Json.h"
#include "storage/Records.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

// The caller behind a valid access token.
struct Caller {
    storage::UserRecord user;
    QString sessionId;
    bool isAdmin() const { return user.isAdmin(); }
};

// One request as handlers see it.
class RequestContext {
public:
    RequestContext(const httplib::Request& raw, QByteArray body) : _raw(raw), _body(std::move(body)) {}

    const httplib::Request& raw() const { return _raw; }
    const QByteArray& body() const { return _body; }
    QString param(const char* name) const;
    std::optional<QString> query(const char* name) const;
    QString header(const char* name) const;
    QString clientAddress() const;

    // The body as a JSON object; 400 with a message when it is not one.
    const json::Object& jsonObject();

    std::map<std::string, QString> params; // path parameters
    std::optional<Caller> caller;          // set once authenticated

private:
    const httplib::Request& _raw;
    QByteArray _body;
    std::optional<json::Value> _json;
};

// An answer: status, body and content type, plus extra headers.
struct Reply {
    int status = 200;
    QByteArray body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply json(int status, const json::Value& value);
    static Reply message(int status, const QString& text);
};
