#pragma once

#include "Json.h"

#include <QString>
#include <optional>

// Input rules shared with the application's forms, with the same messages.
namespace validation {

std::optional<QString> email(const QString& value);
std::optional<QString> username(const QString& value);
std::optional<QString> password(const QString& value);
std::optional<QString> required(const QString& value, const QString& fieldName);

// Reading members of a request body. A member of the wrong JSON type is a
// 400 answer; an absent or null member reads as the empty text.
QString text(const json::Object& o, const char* key);
// Absent → nullopt; null → optional holding nullopt; text → the text.
std::optional<std::optional<QString>> nullableText(const json::Object& o, const char* key);

// Throws a 400 ApiError with the message when it is set.
void check(const std::optional<QString>& message);

} // namespace validation
