#pragma once

#include "InputRules.h"
#include "Json.h"

#include <QString>
#include <optional>

// The input rules shared with the application's forms (common/InputRules),
// with the same messages, and the reading of request members.
namespace validation {

using rules::email;
using rules::Lines;
using rules::password;
using rules::required;
using rules::username;

// Reading members of a request body. A member of the wrong JSON type is a
// 400 answer; an absent or null member reads as the empty text. Text that
// could not be stored and read back as sent (NUL and other control
// characters, unpaired surrogates) is a 400 answer too; with Lines::Several
// tab and line breaks are allowed.
QString text(const json::Object& o, const char* key, Lines lines = Lines::One);
// Absent → nullopt; null → optional holding nullopt; text → the text.
std::optional<std::optional<QString>> nullableText(const json::Object& o, const char* key,
                                                   Lines lines = Lines::One);
// Read as sent, for passwords and tokens (never stored as given) and for
// values that a stricter rule (user name, e-mail) checks next.
QString verbatim(const json::Object& o, const char* key);

// 400 with "El campo "{name}" contiene caracteres no permitidos." unless storable.
void checkStorable(const QString& value, const char* name, Lines lines = Lines::One);

// Throws a 400 ApiError with the message when it is set.
void check(const std::optional<QString>& message);

} // namespace validation
