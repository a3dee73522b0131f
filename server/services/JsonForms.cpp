#include "services/JsonForms.h"

#include "DateTime.h"

namespace forms {

namespace {
json::Value optionalText(const std::optional<QString>& v)
{
    return v ? json::Value(*v) : json::Value();
}
json::Value optionalDate(const std::optional<qint64>& v)
{
    return v ? json::Value(isoDate(*v)) : json::Value();
}
void appendMember(QByteArray& out, const char* key, const json::Value& v, bool first = false)
{
    if (!first)
        out.append(',');
    out.append('"').append(key).append("\":");
    json::serializeTo(out, v);
}
} // namespace

QString isoDate(qint64 micros)
{
    return DateTime::fromMicrosecondsSinceEpoch(micros, true).toIso8601();
}

json::Object user(const storage::UserRecord& u)
{
    json::Object o;
    o.reserve(15);
    o.append(QStringLiteral("id"), u.id);
    o.append(QStringLiteral("email"), u.email);
    o.append(QStringLiteral("username"), u.username);
    o.append(QStringLiteral("name"), u.name);
    o.append(QStringLiteral("role"), u.role);
    o.append(QStringLiteral("fullName"), optionalText(u.fullName));
    o.append(QStringLiteral("phone"), optionalText(u.phone));
    o.append(QStringLiteral("company"), optionalText(u.company));
    o.append(QStringLiteral("address"), optionalText(u.address));
    o.append(QStringLiteral("occupation"), optionalText(u.occupation));
    o.append(QStringLiteral("profileImageUrl"), optionalText(u.profileImageUrl));
    o.append(QStringLiteral("isActive"), u.isActive);
    o.append(QStringLiteral("createdAt"), isoDate(u.createdAt));
    o.append(QStringLiteral("lastLoginAt"), optionalDate(u.lastLoginAt));
    o.append(QStringLiteral("deletionScheduledAt"), optionalDate(u.deletionScheduledAt));
    return o;
}

json::Object contactMessage(const storage::ContactMessageRecord& m)
{
    return json::Object{{QStringLiteral("id"), m.id},           {QStringLiteral("createdAt"), isoDate(m.createdAt)},
                        {QStringLiteral("name"), m.name},       {QStringLiteral("email"), m.email},
                        {QStringLiteral("subject"), m.subject}, {QStringLiteral("message"), m.message},
                        {QStringLiteral("isRead"), m.isRead}};
}

void appendCatalog(QByteArray& out, const storage::CatalogRecord& c)
{
    out.append('{');
    appendMember(out, "id", c.id, true);
    appendMember(out, "name", c.name);
    appendMember(out, "description", c.description);
    appendMember(out, "userId", c.userId);
    out.append(",\"headers\":").append(c.headersJson);
    out.append(",\"rows\":").append(c.rowsJson);
    appendMember(out, "miniatura", optionalText(c.miniatura));
    appendMember(out, "createdAt", isoDate(c.createdAt));
    appendMember(out, "updatedAt", isoDate(c.updatedAt));
    out.append('}');
}

QByteArray catalog(const storage::CatalogRecord& c)
{
    QByteArray out;
    out.reserve(256 + c.rowsJson.size() + c.headersJson.size());
    appendCatalog(out, c);
    return out;
}

} // namespace forms
