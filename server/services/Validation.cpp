#include "services/Validation.h"

#include "http/ApiError.h"

namespace validation {

namespace {

const json::Value* member(const json::Object& o, const char* key) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (v && !v->isNull() && !v->isString())
        throw ApiError(400, QStringLiteral("El campo \"%1\" debe ser un texto.").arg(QLatin1String(key)));
    return v;
}

} // namespace

void checkStorable(const QString& value, const char* name, Lines lines) {
    if (!rules::isStorable(value, lines))
        throw ApiError(
            400,
            QStringLiteral("El campo \"%1\" contiene caracteres no permitidos.").arg(QLatin1String(name)));
}

QString text(const json::Object& o, const char* key, Lines lines) {
    const json::Value* v = member(o, key);
    if (!v || v->isNull()) return QString();
    QString value = v->toString();
    checkStorable(value, key, lines);
    return value;
}

std::optional<std::optional<QString>> nullableText(const json::Object& o, const char* key, Lines lines) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (!v) return std::nullopt;
    if (v->isNull()) return std::optional<QString>();
    if (!v->isString())
        throw ApiError(400,
                       QStringLiteral("El campo \"%1\" debe ser un texto o null.").arg(QLatin1String(key)));
    QString value = v->toString();
    checkStorable(value, key, lines);
    return std::optional<QString>(std::move(value));
}

QString verbatim(const json::Object& o, const char* key) {
    const json::Value* v = member(o, key);
    return v && !v->isNull() ? v->toString() : QString();
}

void check(const std::optional<QString>& message) {
    if (message) throw ApiError(400, *message);
}

} // namespace validation
