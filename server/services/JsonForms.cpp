/*
 * Turns stored user, contact message and catalog records into the JSON sent to clients. Users and
 * messages are built as json::Object values, while catalogs are appended straight to a byte
 * buffer, so that their stored headers, settings and rows go in as raw text. A whole catalog is
 * head, rows and tail in that order, and a caller that writes the rows itself must keep to it.
 * Dates on both routes pass through appendIsoDate, so they have one form.
 */
#include "services/JsonForms.h"

#include "DateTime.h"

namespace forms {

namespace {
// A missing text gives a default json::Value instead of dropping the member, so user() has the
// same keys for each account.
json::Value optionalText(const std::optional<QString>& v) {
    return v ? json::Value(*v) : json::Value();
}
json::Value optionalDate(const std::optional<qint64>& v) {
    return v ? json::Value(isoDate(*v)) : json::Value();
}
} // namespace

void appendIsoDate(QByteArray& out, qint64 micros) {
    // Same text as DateTime::toIso8601 for UTC values, computed directly:
    // list answers format two dates per catalog.
    qint64 secs = micros / 1000000;
    qint64 us = micros % 1000000;
    // Division truncates toward zero, so a negative remainder is moved up and one second is
    // borrowed. For micros = -1, us becomes 999999 and secs -1; the day split below then gives
    // days -1 and rem 86399, which prints 1969-12-31T23:59:59.999999Z.
    if (us < 0) {
        us += 1000000;
        --secs;
    }
    qint64 days = secs / 86400;
    qint64 rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // The lower bound is 0000-03-01, where z below is 0. Past this check z is not negative and the
    // year fits the four digits written for it.
    if (days < -719468 || days > 2932896) { // outside years 0..9999
        out.append(DateTime::fromMicrosecondsSinceEpoch(micros, true).toIso8601().toLatin1());
        return;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const qint64 z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last. Day 0 gives z 719468, era 4,
    // doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));

    char buf[32];
    // Fills the field from its last digit back, so short values are padded with zeros.
    auto put = [&buf](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            buf[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    buf[4] = '-';
    put(5, month, 2);
    buf[7] = '-';
    put(8, day, 2);
    buf[10] = 'T';
    put(11, int(rem / 3600), 2);
    buf[13] = ':';
    put(14, int(rem / 60 % 60), 2);
    buf[16] = ':';
    put(17, int(rem % 60), 2);
    buf[19] = '.';
    put(20, int(us / 1000), 3);
    int n = 23;
    // Milliseconds are printed even when zero, microseconds only when they are not: us = 120000
    // ends in .120Z and us = 120005 in .120005Z.
    if (us % 1000) {
        put(23, int(us % 1000), 3);
        n = 26;
    }
    buf[n++] = 'Z';
    out.append(buf, n);
}

QString isoDate(qint64 micros) {
    QByteArray out;
    appendIsoDate(out, micros);
    return QString::fromLatin1(out);
}

json::Object user(const storage::UserRecord& u) {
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

json::Object contactMessage(const storage::ContactMessageRecord& m) {
    return json::Object{
        {QStringLiteral("id"), m.id},           {QStringLiteral("createdAt"), isoDate(m.createdAt)},
        {QStringLiteral("name"), m.name},       {QStringLiteral("email"), m.email},
        {QStringLiteral("subject"), m.subject}, {QStringLiteral("message"), m.message},
        {QStringLiteral("isRead"), m.isRead}};
}

void appendCatalogHead(QByteArray& out, const storage::CatalogRecord& c) {
    out.append("{\"id\":");
    json::serializeTo(out, c.id);
    out.append(",\"name\":");
    json::serializeTo(out, c.name);
    out.append(",\"description\":");
    json::serializeTo(out, c.description);
    out.append(",\"userId\":");
    json::serializeTo(out, c.userId);
    // There is no empty check here, so headersJson must hold valid JSON text. For the two settings
    // below, empty means that the member is left out.
    out.append(",\"headers\":").append(c.headersJson);
    if (!c.columnTypesJson.isEmpty()) out.append(",\"columnTypes\":").append(c.columnTypesJson);
    if (!c.viewsJson.isEmpty()) out.append(",\"views\":").append(c.viewsJson);
    out.append(",\"rows\":");
}

void appendCatalogTail(QByteArray& out, const storage::CatalogRecord& c) {
    out.append(",\"miniatura\":");
    if (c.miniatura)
        json::serializeTo(out, *c.miniatura);
    else
        out.append("null");
    // The quotes are written by hand because a date holds no character that needs escaping.
    out.append(",\"createdAt\":\"");
    appendIsoDate(out, c.createdAt);
    out.append("\",\"updatedAt\":\"");
    appendIsoDate(out, c.updatedAt);
    out.append("\",\"revision\":");
    out.append(QByteArray::number(c.revision));
    out.append('}');
}

void appendCatalog(QByteArray& out, const storage::CatalogRecord& c) {
    appendCatalogHead(out, c);
    out.append(c.rowsJson);
    appendCatalogTail(out, c);
}

// Repeats the members of head and tail in the same order, so a member added to those belongs here
// too.
void appendCatalogMeta(QByteArray& out, const storage::CatalogRecord& c, bool summary) {
    out.append("{\"id\":");
    json::serializeTo(out, c.id);
    out.append(",\"name\":");
    json::serializeTo(out, c.name);
    out.append(",\"description\":");
    json::serializeTo(out, c.description);
    out.append(",\"userId\":");
    json::serializeTo(out, c.userId);
    out.append(",\"headers\":").append(c.headersJson);
    if (!c.columnTypesJson.isEmpty()) out.append(",\"columnTypes\":").append(c.columnTypesJson);
    if (!c.viewsJson.isEmpty()) out.append(",\"views\":").append(c.viewsJson);
    out.append(",\"miniatura\":");
    if (c.miniatura)
        json::serializeTo(out, *c.miniatura);
    else
        out.append("null");
    out.append(",\"createdAt\":\"");
    appendIsoDate(out, c.createdAt);
    out.append("\",\"updatedAt\":\"");
    appendIsoDate(out, c.updatedAt);
    out.append("\",\"revision\":");
    out.append(QByteArray::number(c.revision));
    if (summary) {
        out.append(",\"rowCount\":").append(QByteArray::number(c.rowCount));
        out.append(",\"displayImage\":");
        const std::optional<QString> image = c.miniatura ? c.miniatura : c.firstRowImage;
        if (image)
            json::serializeTo(out, *image);
        else
            out.append("null");
    }
    out.append('}');
}

QByteArray catalog(const storage::CatalogRecord& c) {
    QByteArray out;
    out.reserve(256 + c.rowsJson.size() + c.headersJson.size());
    appendCatalog(out, c);
    return out;
}

} // namespace forms
