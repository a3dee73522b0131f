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
    // How long replaced row states, deleted rows and op answers are kept
    // (row history, merges against older bases, the changes feed).
    int historyDays = 90;
    QString smtpUrl;

    // Stored files: the driver ("local" or "s3"), and the bucket and region
    // that lasting file addresses name (and the s3 driver uses).
    QString objectStore = QStringLiteral("local");
    QString bucket = QStringLiteral("orquel-catalogo");
    QString region = QStringLiteral("eu-central-1");
    // s3 driver, from ORQUEL_SERVER_S3_ENDPOINT, _S3_ACCESS_KEY, _S3_SECRET_KEY, _S3_PATH_STYLE.
    QString s3Endpoint;
    QString s3AccessKey;
    QByteArray s3SecretKey;
    bool s3PathStyle = false;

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
