#include "Validators.h"

#include <QRegularExpression>

namespace Validators {

std::optional<QString> validateEmail(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return QStringLiteral("El email es requerido");
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}\\z"));
    if (!re.match(*value).hasMatch()) return QStringLiteral("Por favor ingresa un email válido");
    return std::nullopt;
}

std::optional<QString> validateUsername(const std::optional<QString>& value) {
    if (!value || value->trimmed().isEmpty()) return QStringLiteral("El nombre de usuario es requerido");
    const qsizetype len = value->toUcs4().size();
    if (len < 3) return QStringLiteral("El nombre de usuario debe tener al menos 3 caracteres");
    if (len > 30) return QStringLiteral("El nombre de usuario debe tener máximo 30 caracteres");
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_-]+\\z"));
    if (!re.match(*value).hasMatch())
        return QStringLiteral(
            "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos");
    return std::nullopt;
}

std::optional<QString> validatePassword(const std::optional<QString>& value, int minLength) {
    if (!value || value->isEmpty()) return QStringLiteral("La contraseña es requerida");
    if (value->toUcs4().size() < minLength)
        return QStringLiteral("La contraseña debe tener al menos %1 caracteres").arg(minLength);
    return std::nullopt;
}

std::optional<QString> validatePasswordMatch(const std::optional<QString>& value, const QString& password) {
    if (!value || value->isEmpty()) return QStringLiteral("Por favor confirma tu contraseña");
    if (*value != password) return QStringLiteral("Las contraseñas no coinciden");
    return std::nullopt;
}

std::optional<QString> validateRequired(const std::optional<QString>& value, const QString& fieldName) {
    if (!value || value->trimmed().isEmpty()) return QStringLiteral("%1 es requerido").arg(fieldName);
    return std::nullopt;
}

} // namespace Validators
