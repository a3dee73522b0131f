/*
 * Builds the server settings from the environment and the command line, and prepares the data
 * folder and the signing key. load() first gathers raw texts in one map keyed by flag name, then
 * converts and checks them one setting after another. The first bad value ends it with a message
 * in *error and no result, so a caller gets a complete Config or none. The S3 endpoint, keys and
 * path style bypass the map and come from the environment alone.
 */
#include "Config.h"

#include "services/Crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits at the last colon because an IPv6 host contains colons itself: "[::1]:8088" gives host
// "::1" and port 8088. A text without a colon or with nothing before it fails. Port 0 is accepted.
// The outputs are written only on success, so the caller's defaults survive a failure.
bool parseListen(const QString& text, QString* host, int* port) {
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    QString h = text.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok);
    if (!ok || p < 0 || p > 65535 || h.isEmpty()) return false;
    *host = h;
    *port = p;
    return true;
}

// Takes a plain whole number from 1 to 315360000 (ten years of 365 days); "15m" or "0" fails and
// leaves *out alone.
bool parseSeconds(const QString& text, qint64* out) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v <= 0 || v > 10LL * 365 * 24 * 3600) return false;
    *out = v;
    return true;
}

// Ignores case. Any word outside these two groups fails, so a typing mistake is reported instead
// of being read as off.
bool parseOnOff(const QString& text, bool* out) {
    const QString t = text.toLower();
    if (t == QLatin1String("on") || t == QLatin1String("true") || t == QLatin1String("1")) {
        *out = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("false") || t == QLatin1String("0")) {
        *out = false;
        return true;
    }
    return false;
}

// With XDG_DATA_HOME set to /srv/x the result is /srv/x/orquel-server; an empty variable counts as
// unset.
QString defaultDataDir() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return xdg + QStringLiteral("/orquel-server");
    return QDir::homePath() + QStringLiteral("/.local/share/orquel-server");
}

} // namespace

// `error` must point to a string, since failures write to it without a check; `extra` may be null.
// Neither a failed parse nor a failed check touches *extra.
std::optional<Config> Config::load(const QStringList& args, const QStringList& allowed, QString* error,
                                   QMap<QString, QString>* extra) {
    // Environment first, then flags over it.
    QMap<QString, QString> values;
    const auto env = QProcessEnvironment::systemEnvironment();
    // The left name is the flag's own name, so a variable and its flag land under the same key and
    // the flag can replace it.
    const QList<QPair<QString, QString>> envNames = {
        {QStringLiteral("listen"), QStringLiteral("ORQUEL_SERVER_LISTEN")},
        {QStringLiteral("data"), QStringLiteral("ORQUEL_SERVER_DATA")},
        {QStringLiteral("database"), QStringLiteral("ORQUEL_SERVER_DATABASE")},
        {QStringLiteral("public-url"), QStringLiteral("ORQUEL_SERVER_PUBLIC_URL")},
        {QStringLiteral("access-ttl"), QStringLiteral("ORQUEL_SERVER_ACCESS_TTL")},
        {QStringLiteral("refresh-ttl"), QStringLiteral("ORQUEL_SERVER_REFRESH_TTL")},
        {QStringLiteral("rate-limits"), QStringLiteral("ORQUEL_SERVER_RATE_LIMITS")},
        {QStringLiteral("history-days"), QStringLiteral("ORQUEL_SERVER_HISTORY_DAYS")},
        {QStringLiteral("smtp-url"), QStringLiteral("ORQUEL_SERVER_SMTP_URL")},
        {QStringLiteral("object-store"), QStringLiteral("ORQUEL_SERVER_OBJECT_STORE")},
        {QStringLiteral("bucket"), QStringLiteral("ORQUEL_SERVER_BUCKET")},
        {QStringLiteral("region"), QStringLiteral("ORQUEL_SERVER_REGION")},
    };
    for (const auto& [flag, name] : envNames) {
        const QString v = env.value(name);
        // Settings a command does not use are not read, so that they cannot
        // make it fail. The mail relay is a setting of serve.
        const bool used =
            allowed.contains(flag) || (flag == QLatin1String("smtp-url") && allowed.contains("listen"));
        // An empty variable counts as unset, which lets the default apply.
        if (!v.isEmpty() && used) values[flag] = v;
    }

    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unexpected argument: %1").arg(a);
            return std::nullopt;
        }
        QString name = a.mid(2);
        QString value;
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        } else {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("missing value for --%1").arg(name);
                return std::nullopt;
            }
            // Steps past the value so that the loop does not read it as the next option. It is
            // taken as it stands, even when it starts with dashes.
            value = args[++i];
        }
        // Runs after the value was taken, so an unknown option that comes last without a value is
        // reported as a missing value.
        if (!allowed.contains(name)) {
            *error = QStringLiteral("unknown option --%1").arg(name);
            return std::nullopt;
        }
        // The last one wins when a flag is repeated. An empty value is stored too: --public-url=
        // clears an address set in the environment.
        values[name] = value;
    }

    Config c;
    // Parsed only when given; otherwise the member initializers of Config stay in force. The
    // settings below follow the same pattern.
    if (values.contains(QStringLiteral("listen")) &&
        !parseListen(values.value(QStringLiteral("listen")), &c.listenHost, &c.listenPort)) {
        *error =
            QStringLiteral("invalid listen address (expected HOST:PORT): %1").arg(values.value("listen"));
        return std::nullopt;
    }
    c.dataDir = values.value(QStringLiteral("data"), defaultDataDir());
    c.dataDir = QDir(c.dataDir).absolutePath();
    c.databaseUrl = values.value(QStringLiteral("database"),
                                 QStringLiteral("sqlite://") + c.dataDir + QStringLiteral("/orquel.db"));
    c.publicUrl = values.value(QStringLiteral("public-url"));
    while (c.publicUrl.endsWith(QLatin1Char('/')))
        c.publicUrl.chop(1);
    if (!c.publicUrl.isEmpty()) {
        const QUrl u(c.publicUrl, QUrl::StrictMode);
        if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
            u.host().isEmpty()) {
            *error = QStringLiteral("invalid public URL: %1").arg(c.publicUrl);
            return std::nullopt;
        }
    }
    if (values.contains(QStringLiteral("history-days"))) {
        bool ok = false;
        // Writing straight into `c` is fine here because `c` is discarded when the check fails.
        c.historyDays = values.value(QStringLiteral("history-days")).toInt(&ok);
        if (!ok || c.historyDays < 1 || c.historyDays > 36500) {
            *error =
                QStringLiteral("invalid history days (1 to 36500): %1").arg(values.value("history-days"));
            return std::nullopt;
        }
    }
    if (values.contains(QStringLiteral("access-ttl")) &&
        !parseSeconds(values.value(QStringLiteral("access-ttl")), &c.accessTtlSeconds)) {
        *error = QStringLiteral("invalid access TTL (seconds): %1").arg(values.value("access-ttl"));
        return std::nullopt;
    }
    if (values.contains(QStringLiteral("refresh-ttl")) &&
        !parseSeconds(values.value(QStringLiteral("refresh-ttl")), &c.refreshTtlSeconds)) {
        *error = QStringLiteral("invalid refresh TTL (seconds): %1").arg(values.value("refresh-ttl"));
        return std::nullopt;
    }
    if (values.contains(QStringLiteral("rate-limits")) &&
        !parseOnOff(values.value(QStringLiteral("rate-limits")), &c.rateLimits)) {
        *error = QStringLiteral("invalid --rate-limits value (on|off): %1").arg(values.value("rate-limits"));
        return std::nullopt;
    }
    c.smtpUrl = values.value(QStringLiteral("smtp-url"));

    // Lower-cased before the comparison, so "S3" is accepted and later code can compare with "s3"
    // directly.
    c.objectStore = values.value(QStringLiteral("object-store"), c.objectStore).toLower();
    if (c.objectStore != QLatin1String("local") && c.objectStore != QLatin1String("s3")) {
        *error = QStringLiteral("invalid --object-store value (local|s3): %1").arg(c.objectStore);
        return std::nullopt;
    }
    // One character at each end plus 1 to 61 between them makes names of 3 to 63 characters; dots
    // and dashes may stand only inside.
    static const QRegularExpression bucketRe(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
    static const QRegularExpression regionRe(QStringLiteral("^[a-z0-9-]{1,40}$"));
    c.bucket = values.value(QStringLiteral("bucket"), c.bucket);
    // Checked for the local driver as well, because lasting file addresses carry the bucket and
    // region whichever driver is in use.
    if (!bucketRe.match(c.bucket).hasMatch()) {
        *error = QStringLiteral("invalid bucket name: %1").arg(c.bucket);
        return std::nullopt;
    }
    c.region = values.value(QStringLiteral("region"), c.region);
    if (!regionRe.match(c.region).hasMatch()) {
        *error = QStringLiteral("invalid region: %1").arg(c.region);
        return std::nullopt;
    }
    // Commands that do not accept object-store skip these variables, so a bad one cannot make them
    // fail. As the values stay out of the map, the keys do not reach `extra` either.
    if (allowed.contains(QStringLiteral("object-store"))) {
        c.s3Endpoint = env.value(QStringLiteral("ORQUEL_SERVER_S3_ENDPOINT"));
        c.s3AccessKey = env.value(QStringLiteral("ORQUEL_SERVER_S3_ACCESS_KEY"));
        c.s3SecretKey = env.value(QStringLiteral("ORQUEL_SERVER_S3_SECRET_KEY")).toUtf8();
        const QString pathStyle = env.value(QStringLiteral("ORQUEL_SERVER_S3_PATH_STYLE"));
        // Unlike the endpoint and the keys, this value is checked even when the driver is local.
        if (!pathStyle.isEmpty() && !parseOnOff(pathStyle, &c.s3PathStyle)) {
            *error = QStringLiteral("invalid ORQUEL_SERVER_S3_PATH_STYLE value (on|off): %1").arg(pathStyle);
            return std::nullopt;
        }
        if (c.objectStore == QLatin1String("s3")) {
            if (c.s3Endpoint.isEmpty())
                c.s3Endpoint = QStringLiteral("https://s3.%1.amazonaws.com").arg(c.region);
            const QUrl u(c.s3Endpoint, QUrl::StrictMode);
            if (!u.isValid() ||
                (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
                u.host().isEmpty()) {
                *error = QStringLiteral("invalid ORQUEL_SERVER_S3_ENDPOINT: %1").arg(c.s3Endpoint);
                return std::nullopt;
            }
            if (c.s3AccessKey.isEmpty() || c.s3SecretKey.isEmpty()) {
                *error = QStringLiteral("the s3 object store needs ORQUEL_SERVER_S3_ACCESS_KEY and "
                                        "ORQUEL_SERVER_S3_SECRET_KEY");
                return std::nullopt;
            }
        }
    }
    // Hands over the texts as they were given, before trimming or lower-casing. Settings left at
    // their defaults are absent, so the caller can tell a given value from a default.
    if (extra) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            extra->insert(it.key(), it.value());
    }
    return c;
}

bool ensureDataDir(const QString& dataDir, QString* error) {
    // An existing folder is accepted with the mode it has; 0700 is set only on a folder made here.
    // A plain file at this path goes on to mkpath, which fails.
    if (QFileInfo(dataDir).isDir()) return true;
    if (!QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create data folder %1").arg(dataDir);
        return false;
    }
    ::chmod(QFile::encodeName(dataDir).constData(), 0700);
    return true;
}

// The variable wins over the key file, and its bytes become the key without decoding or trimming.
std::optional<QByteArray> loadJwtSecret(const QString& dataDir, QString* error) {
    const QByteArray fromEnv = qgetenv("ORQUEL_SERVER_JWT_SECRET");
    if (!fromEnv.isEmpty()) {
        // Counts bytes, not characters. A short value stops with an error instead of falling back
        // to the file, so the server does not sign with a different key than the one configured.
        if (fromEnv.size() < 32) {
            *error = QStringLiteral("ORQUEL_SERVER_JWT_SECRET must be at least 32 bytes long");
            return std::nullopt;
        }
        return fromEnv;
    }

    return crypto::loadOrCreateKeyFile(dataDir + QStringLiteral("/jwt-secret"), error);
}
