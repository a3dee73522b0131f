/*
 * Builds a User from a JSON object and writes one out again. Reading tries two spellings of the
 * keys it names and sends dates, which come in several JSON forms, through one parser. Writing
 * uses one fixed spelling per key and leaves out optional members that hold nothing.
 */
#include "User.h"

#include "JsonRead.h"
#include "utils/AppError.h"

using jsonread::firstOf;
using jsonread::optionalTextOf;
using jsonread::textOf;

// Takes a date as a native value, as text, or as an object whose "$date" holds text or whole
// milliseconds since the epoch: {"$date": 1000} is one second after it. Null and the remaining
// types give nullopt, so an unusable value reads the same as no date.
std::optional<DateTime> User::_parseDateTime(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::Null:
        return std::nullopt;
    case json::Value::Type::DateTime:
        return value.toDateTime();
    case json::Value::Type::String:
        return DateTime::parse(value.stringRef());
    case json::Value::Type::Object: {
        const json::Value* d = value.toObject().find(u"$date");
        if (!d || d->isNull()) return std::nullopt;
        if (d->isInt()) return DateTime::fromMillisecondsSinceEpoch(d->toInt(), false);
        if (d->isString()) return DateTime::parse(d->stringRef());
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

namespace {
// The second key is tried whenever the first yields no date, which covers a value of the wrong
// type as well as a missing key.
std::optional<DateTime> dateOf(const json::Object& map, const char16_t* first, const char16_t* second) {
    if (auto d = User::_parseDateTime(map.value(QStringView(first)))) return d;
    return User::_parseDateTime(map.value(QStringView(second)));
}
} // namespace

User User::fromJson(const json::Object& map) {
    User u;
    u.id = jsonread::identifier(map);
    const json::Value* role = firstOf(map, {u"Role", u"role"});
    // Compared in lower case, so "Admin" and "ADMIN" both count; without a role the account is not
    // an administrator.
    u.isAdmin = role && role->textForm().toLower() == QLatin1String("admin");
    u.email = textOf(map, {u"Email", u"email"});
    u.username = textOf(map, {u"Username", u"username"});
    u.name = textOf(map, {u"Name", u"name"});
    u.fullName = optionalTextOf(map, {u"FullName", u"fullName"});
    u.phone = optionalTextOf(map, {u"Phone", u"phone"});
    u.company = optionalTextOf(map, {u"Company", u"company"});
    u.address = optionalTextOf(map, {u"Address", u"address"});
    u.occupation = optionalTextOf(map, {u"Occupation", u"occupation"});
    u.profileImageUrl = optionalTextOf(map, {u"ProfileImageUrl", u"profileImageUrl"});
    // Without the key the member's default stands and the account is active.
    if (const json::Value* active = firstOf(map, {u"IsActive", u"isActive"})) {
        if (!active->isBool())
            throw AppError(
                QStringLiteral("type '%1' is not a subtype of type 'bool?'").arg(active->typeName()));
        u.isActive = active->toBool();
    }
    u.createdAt = dateOf(map, u"CreatedAt", u"createdAt");
    u.lastLoginAt = dateOf(map, u"LastLoginAt", u"lastLoginAt");
    u.deletionScheduledAt = dateOf(map, u"DeletionScheduledAt", u"deletionScheduledAt");
    return u;
}

json::Object User::toJson() const {
    json::Object o;
    o.append(QStringLiteral("_id"), id);
    o.append(QStringLiteral("email"), email);
    o.append(QStringLiteral("username"), username);
    o.append(QStringLiteral("name"), name);
    o.append(QStringLiteral("isAdmin"), isAdmin);
    // An absent value writes no key at all, while a present but empty text is written, so the two
    // stay distinct.
    auto opt = [&](const char* key, const std::optional<QString>& v) {
        if (v) o.append(QString::fromLatin1(key), *v);
    };
    opt("fullName", fullName);
    opt("phone", phone);
    opt("company", company);
    opt("address", address);
    opt("occupation", occupation);
    opt("profileImageUrl", profileImageUrl);
    o.append(QStringLiteral("isActive"), isActive);
    // Dates go out as ISO-8601 text, which _parseDateTime reads through its String case.
    auto date = [&](const char* key, const std::optional<DateTime>& v) {
        if (v) o.append(QString::fromLatin1(key), v->toIso8601());
    };
    date("createdAt", createdAt);
    date("lastLoginAt", lastLoginAt);
    date("deletionScheduledAt", deletionScheduledAt);
    return o;
}
