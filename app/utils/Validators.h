#pragma once

#include <QString>
#include <optional>

// The shared input rules (common/InputRules) for the forms. Each gives the Spanish error text, or nothing
// when the value is valid.
namespace Validators {

std::optional<QString> validateEmail(const std::optional<QString>& value);
std::optional<QString> validateUsername(const std::optional<QString>& value);
std::optional<QString> validatePassword(const std::optional<QString>& value, int minLength = 6);
std::optional<QString> validatePasswordMatch(const std::optional<QString>& value, const QString& password);
std::optional<QString> validateRequired(const std::optional<QString>& value, const QString& fieldName);

} // namespace Validators
