#pragma once

#include <QString>
#include <optional>

namespace storage {

// Where the data lives: "sqlite://<path>" or "postgresql://user:pass@host:port/db".
struct DatabaseUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString options; // extra libpq connect options ("sslmode=require;...")

    // nullopt with an explanation in *error when the text is not a usable URL.
    static std::optional<DatabaseUrl> parse(const QString& text, QString* error);
    // The URL without its password, fit for log lines.
    QString redacted() const;
};

} // namespace storage
