#include "services/Validation.h"

#include "http/ApiError.h"

#include <QRegularExpression>

namespace validation {

std::optional<QString> email(const QString& value) {
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    if (value.isEmpty()) return QStringLiteral("El email es requerido");
    if (value.size() > 254 || !re.match(value).hasMatch())
        return QStringLiteral("Por favor ingresa un email válido");
    return std::nullopt;
}

std::optional<QString> username(const QString& value) {
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    if (value.trimmed().isEmpty()) return QStringLiteral("El nombre de usuario es requerido");
    if (value.size() < 3) return QStringLiteral("El nombre de usuario debe tener al menos 3 caracteres");
    if (value.size() > 30) return QStringLiteral("El nombre de usuario debe tener máximo 30 caracteres");
    if (!re.match(value).hasMatch())
        return QStringLiteral(
            "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos");
    return std::nullopt;
}

std::optional<QString> password(const QString& value) {
    if (value.isEmpty()) return QStringLiteral("La contraseña es requerida");
    if (value.size() < 6) return QStringLiteral("La contraseña debe tener al menos 6 caracteres");
    if (value.toUtf8().size() > 1024) return QStringLiteral("La contraseña no puede superar los 1024 bytes");
    return std::nullopt;
}

std::optional<QString> required(const QString& value, const QString& fieldName) {
    if (value.trimmed().isEmpty()) return QStringLiteral("%1 es requerido").arg(fieldName);
    return std::nullopt;
}

QString text(const json::Object& o, const char* key) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (!v || v->isNull()) return QString();
    if (!v->isString())
        throw ApiError(400, QStringLiteral("El campo \"%1\" debe ser un texto.").arg(QLatin1String(key)));
    return v->toString();
}

std::optional<std::optional<QString>> nullableText(const json::Object& o, const char* key) {
    const json::Value* v = o.find(QString::fromLatin1(key));
    if (!v) return std::nullopt;
    if (v->isNull()) return std::optional<QString>();
    if (!v->isString())
        throw ApiError(400,
                       QStringLiteral("El campo \"%1\" debe ser un texto o null.").arg(QLatin1String(key)));
    return std::optional<QString>(v->toString());
}

void check(const std::optional<QString>& message) {
    if (message) throw ApiError(400, *message);
}

} // namespace validation
