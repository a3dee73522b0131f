#include "Validators.h"

#include "InputRules.h"

// The rules themselves live in common/ (InputRules), where the backend
// applies the same ones; these wrappers read an absent value as empty.
namespace Validators {

std::optional<QString> validateEmail(const std::optional<QString>& value) {
    return rules::email(value.value_or(QString()));
}

std::optional<QString> validateUsername(const std::optional<QString>& value) {
    return rules::username(value.value_or(QString()));
}

std::optional<QString> validatePassword(const std::optional<QString>& value, int minLength) {
    return rules::password(value.value_or(QString()), minLength);
}

std::optional<QString> validatePasswordMatch(const std::optional<QString>& value, const QString& password) {
    if (!value || value->isEmpty()) return QStringLiteral("Por favor confirma tu contraseña");
    if (*value != password) return QStringLiteral("Las contraseñas no coinciden");
    return std::nullopt;
}

std::optional<QString> validateRequired(const std::optional<QString>& value, const QString& fieldName) {
    return rules::required(value.value_or(QString()), fieldName);
}

} // namespace Validators
