/*
 * Wraps the raw request in Qt types for handlers and builds their JSON answers. Lookups convert on
 * each call, while the body is parsed at the first jsonObject() call and the result kept. An
 * unusable body leaves as an ApiError 400, so handlers receive an object or nothing.
 */
#include "http/RequestContext.h"

#include "http/ApiError.h"

QString RequestContext::param(const char* name) const {
    auto it = params.find(name);
    return it == params.end() ? QString() : it->second;
}

std::optional<QString> RequestContext::query(const char* name) const {
    if (!_raw.has_param(name)) return std::nullopt;
    return QString::fromStdString(_raw.get_param_value(name));
}

QString RequestContext::header(const char* name) const {
    return QString::fromStdString(_raw.get_header_value(name));
}

QString RequestContext::clientAddress() const {
    return QString::fromStdString(_raw.remote_addr);
}

const json::Object& RequestContext::jsonObject() {
    if (!_json) {
        // A body of only whitespace gets the "must be an object" message instead of the parser's
        // error.
        if (_body.trimmed().isEmpty())
            throw ApiError(400, QStringLiteral("El cuerpo de la petición debe ser un objeto JSON."));
        try {
            _json = json::parse(_body);
        } catch (const json::ParseError&) {
            throw ApiError(400, QStringLiteral("El cuerpo de la petición no es un JSON válido."));
        }
    }
    // A valid non-object such as [1] stays cached, so a repeated call is refused here again
    // without parsing.
    if (!_json->isObject())
        throw ApiError(400, QStringLiteral("El cuerpo de la petición debe ser un objeto JSON."));
    return _json->toObject();
}

Reply Reply::json(int status, const json::Value& value) {
    Reply r;
    r.status = status;
    r.body = json::serialize(value);
    return r;
}

Reply Reply::message(int status, const QString& text) {
    return json(status, json::Object{{QStringLiteral("message"), text}});
}
