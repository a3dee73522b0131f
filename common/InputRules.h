#pragma once

#include <QString>
#include <optional>

// Input rules shared by the application's forms and the backend. Each rule
// gives the Spanish error text, or nothing when the value is valid. Patterns
// are anchored at both ends of the text: a trailing line break never passes.
namespace rules {

// Longest e-mail address accepted (RFC 5321 path limit).
constexpr int kEmailMaxLength = 254;
constexpr int kUsernameMinLength = 3;
constexpr int kUsernameMaxLength = 30;
constexpr int kPasswordMinLength = 6;
constexpr int kPasswordMaxBytes = 1024;
// Record identifiers and catalog ids in object keys: letters, digits, "_" and "-".
constexpr int kIdMaxLength = 100;

// Catalog fields. Generous: far above any real catalog, but bounded so one
// request cannot store megabytes of name or a hundred thousand columns.
constexpr int kCatalogNameMaxLength = 500;
constexpr int kCatalogDescriptionMaxLength = 50000;
constexpr int kCatalogColumnNameMaxLength = 500;
constexpr int kCatalogMaxColumns = 1000;

std::optional<QString> email(const QString& value);
std::optional<QString> username(const QString& value);
// Length in characters (code points) from minLength, at most 1,024 bytes of UTF-8.
std::optional<QString> password(const QString& value, int minLength = kPasswordMinLength);
// Not empty after trimming, and storable on one line (see storable()).
std::optional<QString> required(const QString& value, const QString& fieldName);

bool isId(const QString& value);

enum class Lines { One, Several };

// Whether the text can be stored and read back exactly as given: no NUL or
// other control characters (tab, line feed and carriage return are allowed
// with Lines::Several) and no unpaired UTF-16 surrogates.
bool isStorable(const QString& value, Lines lines);
// The rule form of isStorable: "{fieldName} contiene caracteres no permitidos".
std::optional<QString> storable(const QString& value, const QString& fieldName, Lines lines = Lines::One);

} // namespace rules
