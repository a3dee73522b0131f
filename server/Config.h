#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Settings of the serve, admin and purge commands: flags win over the
// ORQUEL_SERVER_* environment, which wins over the defaults.
struct Config {
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8088;
    QString dataDir;
    QString databaseUrl;
    QString publicUrl; // empty: http://HOST:PORT of the bound socket
    qint64 accessTtlSeconds = 900;
    qint64 refreshTtlSeconds = 30LL * 24 * 3600;
    bool rateLimits = true;
    QString smtpUrl;

    // Parses "--name value" / "--name=value" flags. `allowed` lists the flag
    // names the command accepts. On failure returns nullopt and sets *error.
    static std::optional<Config> load(const QStringList& args, const QStringList& allowed, QString* error,
                                      QMap<QString, QString>* extra = nullptr);
};

// The key that signs access tokens: ORQUEL_SERVER_JWT_SECRET when set,
// otherwise a random key generated once and kept in <data>/jwt-secret (0600).
std::optional<QByteArray> loadJwtSecret(const QString& dataDir, QString* error);

// Creates the data folder (0700) when missing.
bool ensureDataDir(const QString& dataDir, QString* error);
