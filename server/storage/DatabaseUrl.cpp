#include "storage/DatabaseUrl.h"

#include <QUrl>
#include <QUrlQuery>

namespace storage {

std::optional<DatabaseUrl> DatabaseUrl::parse(const QString& text, QString* error) {
    DatabaseUrl result;
    if (text.startsWith(QLatin1String("sqlite://"))) {
        result.kind = Kind::Sqlite;
        result.sqlitePath = text.mid(int(qstrlen("sqlite://")));
        if (result.sqlitePath.isEmpty()) {
            *error = QStringLiteral("sqlite URL without a file path");
            return std::nullopt;
        }
        return result;
    }
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            *error = QStringLiteral("malformed PostgreSQL URL");
            return std::nullopt;
        }
        result.kind = Kind::Postgres;
        result.host = url.host();
        result.port = url.port(5432);
        result.user = url.userName(QUrl::FullyDecoded);
        result.password = url.password(QUrl::FullyDecoded);
        result.database = url.path(QUrl::FullyDecoded).mid(1);
        if (result.database.isEmpty())
            result.database = result.user.isEmpty() ? QStringLiteral("postgres") : result.user;
        const QUrlQuery query(url);
        QStringList opts;
        for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
            // Only plain libpq keywords are passed through.
            static const QStringList allowed = {QStringLiteral("sslmode"), QStringLiteral("connect_timeout"),
                                                QStringLiteral("application_name"),
                                                QStringLiteral("sslrootcert")};
            if (!allowed.contains(item.first)) {
                *error = QStringLiteral("unsupported PostgreSQL URL option: %1").arg(item.first);
                return std::nullopt;
            }
            if (item.second.contains(QLatin1Char(';'))) {
                *error = QStringLiteral("invalid value for PostgreSQL URL option %1").arg(item.first);
                return std::nullopt;
            }
            opts << item.first + QLatin1Char('=') + item.second;
        }
        result.options = opts.join(QLatin1Char(';'));
        return result;
    }
    *error = QStringLiteral("unsupported database URL (use sqlite://PATH or postgresql://...)");
    return std::nullopt;
}

QString DatabaseUrl::redacted() const {
    if (kind == Kind::Sqlite) return QStringLiteral("sqlite://") + sqlitePath;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

} // namespace storage
