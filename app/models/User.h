#pragma once

#include "DateTime.h"
#include "Json.h"

#include <QString>
#include <optional>

// An account as the application sees it. Immutable value with value equality.
class User {
public:
    QString id;
    QString email;
    QString username;
    QString name;
    bool isAdmin = false;
    std::optional<QString> fullName;
    std::optional<QString> phone;
    std::optional<QString> company;
    std::optional<QString> address;
    std::optional<QString> occupation;
    std::optional<QString> profileImageUrl;
    bool isActive = true;
    std::optional<DateTime> createdAt;
    std::optional<DateTime> lastLoginAt;
    std::optional<DateTime> deletionScheduledAt;

    // Reads backend answers and older stored documents (capitalised or camel-case
    // keys, extended-JSON ids and dates). Throws AppError when "isActive" is not a boolean.
    static User fromJson(const json::Object& map);
    json::Object toJson() const;
    static std::optional<DateTime> _parseDateTime(const json::Value& value);

    bool operator==(const User&) const = default;
};
