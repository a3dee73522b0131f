// orquel-server: the REST backend of Orquel Catálogo.
//
//   orquel-server serve [--listen HOST:PORT] [--data DIR] [--database URL] [--public-url URL]
//                       [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--rate-limits on|off]
//   orquel-server admin create --email E --username U --name N [--data DIR] [--database URL]
//   orquel-server purge [--as-of ISO-8601] [--data DIR] [--database URL]

#include "Config.h"
#include "DateTime.h"
#include "handlers/Handlers.h"
#include "http/HttpServer.h"
#include "objectstore/LocalObjectStore.h"
#include "objectstore/S3ObjectStore.h"
#include "services/AuthService.h"
#include "services/CatalogListCache.h"
#include "services/ChangeNotifier.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/Mailer.h"
#include "services/PasswordHasher.h"
#include "services/PurgeService.h"
#include "services/RateLimiter.h"
#include "storage/SqlStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <thread>

namespace {

// Names starting with an underscore continue the ORQUEL_SERVER prefix, so _DATA is
// ORQUEL_SERVER_DATA. Keep this text in step with the flag lists passed to Config::load and the
// names read in transportOptions().
const char kUsage[] =
    "usage:\n"
    "  orquel-server --version\n"
    "  orquel-server serve [--listen HOST:PORT] [--data DIR] [--database URL] [--public-url URL]\n"
    "                      [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--rate-limits on|off]\n"
    "                      [--object-store local|s3] [--bucket NAME] [--region REGION]\n"
    "                      [--history-days DAYS]\n"
    "  orquel-server admin create --email E --username U --name N [--data DIR] [--database URL]\n"
    "      (reads the password from standard input)\n"
    "  orquel-server purge [--as-of ISO-8601] [--data DIR] [--database URL]\n"
    "                      [--object-store local|s3] [--bucket NAME] [--region REGION]\n"
    "                      [--history-days DAYS]\n"
    "environment: ORQUEL_SERVER_LISTEN, _DATA, _DATABASE, _PUBLIC_URL, _JWT_SECRET, _ACCESS_TTL,\n"
    "             _REFRESH_TTL, _RATE_LIMITS, _HISTORY_DAYS, _SMTP_URL, _OBJECT_STORE, _BUCKET, _REGION,\n"
    "             _S3_ENDPOINT, _S3_ACCESS_KEY, _S3_SECRET_KEY, _S3_PATH_STYLE (flags win)\n"
    "transport:   _IO_THREADS, _WORKERS, _TRANSFER_THREADS, _HEAD_LIMIT, _HEADER_FIELDS,\n"
    "             _REQUEST_LINE_LIMIT, _HEAD_TIMEOUT, _BODY_TIMEOUT, _IDLE_TIMEOUT, _WRITE_TIMEOUT,\n"
    "             _CONNECTIONS_PER_ADDRESS, _MAX_CONNECTIONS, _MAX_RANGES, _BODY_BUDGET\n";

// Exit code 2 and the usage text mark a wrong command line; fail() below returns 1 for a correct
// command that could not be carried out.
int usageError(const QString& message) {
    std::fprintf(stderr, "orquel-server: %s\n%s", qPrintable(message), kUsage);
    return 2;
}

int fail(const QString& message) {
    std::fprintf(stderr, "orquel-server: %s\n", qPrintable(message));
    return 1;
}

// The transport's limits, each from ORQUEL_SERVER_<NAME> when set: counts
// and sizes as positive integers, times in seconds (fractions allowed).
std::optional<HttpServer::Options> transportOptions(QString* error) {
    HttpServer::Options o;
    bool ok = true;
    // Generic over the target because the options mix int and size_t. An unset or empty variable
    // leaves the default in place.
    auto count = [&](const char* name, auto& target) {
        const QByteArray raw = qgetenv(name);
        if (raw.isEmpty()) return;
        bool valid = false;
        const qulonglong v = raw.trimmed().toULongLong(&valid);
        // Zero is refused along with text that is no number, since a limit of zero would leave no
        // room for work. The upper bound is 2 to the power of 40.
        if (!valid || v == 0 || v > (1ull << 40)) {
            *error = QStringLiteral("%1 must be a positive whole number").arg(QLatin1String(name));
            ok = false;
            return;
        }
        target = static_cast<std::remove_reference_t<decltype(target)>>(v);
    };
    auto seconds = [&](const char* name, std::chrono::milliseconds& target) {
        const QByteArray raw = qgetenv(name);
        if (raw.isEmpty()) return;
        bool valid = false;
        const double v = raw.trimmed().toDouble(&valid);
        // Written as !(v > 0) so that NaN, which fails every comparison, is refused too. The upper
        // bound is one day.
        if (!valid || !(v > 0) || v > 86400) {
            *error = QStringLiteral("%1 must be a number of seconds").arg(QLatin1String(name));
            ok = false;
            return;
        }
        // Adding 0.5 before the cast rounds to the nearest millisecond: 2.5 becomes 2500.5 and is
        // cut to 2500, while 0.0126 becomes 13.1 and is cut to 13.
        target = std::chrono::milliseconds(qint64(v * 1000 + 0.5));
    };
    count("ORQUEL_SERVER_IO_THREADS", o.ioThreads);
    count("ORQUEL_SERVER_WORKERS", o.workers);
    count("ORQUEL_SERVER_TRANSFER_THREADS", o.transferThreads);
    count("ORQUEL_SERVER_HEAD_LIMIT", o.maxHeadBytes);
    count("ORQUEL_SERVER_HEADER_FIELDS", o.maxHeaderFields);
    count("ORQUEL_SERVER_REQUEST_LINE_LIMIT", o.maxRequestLineBytes);
    seconds("ORQUEL_SERVER_HEAD_TIMEOUT", o.headTimeout);
    seconds("ORQUEL_SERVER_BODY_TIMEOUT", o.bodyTimeout);
    seconds("ORQUEL_SERVER_IDLE_TIMEOUT", o.idleTimeout);
    seconds("ORQUEL_SERVER_WRITE_TIMEOUT", o.writeTimeout);
    count("ORQUEL_SERVER_CONNECTIONS_PER_ADDRESS", o.maxConnectionsPerAddress);
    count("ORQUEL_SERVER_MAX_CONNECTIONS", o.maxConnections);
    count("ORQUEL_SERVER_MAX_RANGES", o.maxRanges);
    count("ORQUEL_SERVER_BODY_BUDGET", o.bodyBudgetBytes);
    // A bad variable does not stop the remaining reads, and each one overwrites *error, so the
    // last bad variable is the one reported.
    if (!ok) return std::nullopt;
    return o;
}

// hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 1. A
// machine with 16 threads gets 4.
int hashConcurrency() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

// Returns nullptr with *error filled both for a URL that does not parse and for a database that
// does not open. Exceptions other than StorageError pass through to the caller.
std::unique_ptr<storage::SqlStorage> openStorage(const Config& config, QString* error) {
    const auto url = storage::DatabaseUrl::parse(config.databaseUrl, error);
    if (!url) return nullptr;
    try {
        return storage::SqlStorage::open(*url);
    } catch (const storage::StorageError& e) {
        *error = QString::fromUtf8(e.what());
        return nullptr;
    }
}

// The configured object store; for the local driver also returned in *local.
std::unique_ptr<ObjectStore> openObjectStore(const Config& config, LocalObjectStore** local, QString* error) {
    if (config.objectStore == QLatin1String("s3")) {
        *local = nullptr;
        return std::make_unique<S3ObjectStore>(
            S3ObjectStore::Settings{config.s3Endpoint, config.region, config.bucket, config.s3AccessKey,
                                    config.s3SecretKey, config.s3PathStyle});
    }
    // The local driver needs a signing key tied to the data folder, so that folder has to exist
    // before this call; both commands run ensureDataDir() first.
    const auto key = LocalObjectStore::loadSigningKey(config.dataDir, error);
    if (!key) return nullptr;
    auto store = std::make_unique<LocalObjectStore>(config.dataDir + QStringLiteral("/objects"), *key);
    *local = store.get();
    // Ownership moves to the caller while the object stays at its address, so *local remains valid
    // for as long as the caller keeps the returned pointer.
    return store;
}

// An IPv6 address needs brackets before a port can follow it: "::1" becomes "[::1]", while a host
// name or IPv4 address is returned unchanged.
QString hostForUrl(const QString& host) {
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// Builds the services, binds, then blocks until a stop signal. Later locals hold references or
// pointers to earlier ones, and C++ destroys them in reverse, so the declaration order is also the
// lifetime order: moving one up or down can leave a dangling reference.
int serve(const QStringList& args) {
    QString error;
    const auto config = Config::load(args,
                                     {"listen", "data", "database", "public-url", "access-ttl", "refresh-ttl",
                                      "rate-limits", "object-store", "bucket", "region", "history-days"},
                                     &error);
    if (!config) return usageError(error);
    // Comes before the secret, the storage and the object store, which may all live in this
    // folder.
    if (!ensureDataDir(config->dataDir, &error)) return fail(error);
    const auto secret = loadJwtSecret(config->dataDir, &error);
    if (!secret) return fail(error);
    auto storage = openStorage(*config, &error);
    if (!storage) return fail(error);

    PasswordHasher hasher(hashConcurrency());
    const Jwt jwt(*secret);
    // Servers sharing a PostgreSQL database share their counters there; a
    // server alone on its SQLite file counts in memory.
    const bool sharedDatabase = !config->databaseUrl.startsWith(QLatin1String("sqlite://"));
    std::unique_ptr<RateLimiter> limiterStore =
        sharedDatabase ? std::make_unique<SharedRateLimiter>(config->rateLimits, *storage)
                       : std::make_unique<RateLimiter>(config->rateLimits);
    RateLimiter& limiter = *limiterStore;
    const QString outbox = config->dataDir + QStringLiteral("/outbox");
    // A missing public URL, or one without a host part, falls back to localhost so that the sender
    // address is still complete.
    QString mailHost = config->publicUrl.isEmpty() ? QString() : QUrl(config->publicUrl).host();
    if (mailHost.isEmpty()) mailHost = QStringLiteral("localhost");
    std::optional<Mailer::Relay> relay;
    if (!config->smtpUrl.isEmpty()) {
        // A relay that is set but malformed stops the start instead of silently falling back to
        // the outbox folder.
        relay = Mailer::parseRelay(config->smtpUrl, &error);
        if (!relay) return fail(error);
    }
    Mailer mailer(outbox, QStringLiteral("no-reply@") + mailHost, relay);
    // The public URL may still be empty here; it is filled in after bind(), once the port is
    // known.
    AuthService auth(*storage, hasher, jwt, limiter, mailer,
                     {config->accessTtlSeconds, config->refreshTtlSeconds, config->publicUrl});
    // Only this process writes catalogs to a SQLite file; a PostgreSQL
    // database may be shared, so lists are not kept between requests there.
    std::unique_ptr<CatalogListCache> catalogLists;
    if (config->databaseUrl.startsWith(QLatin1String("sqlite://")))
        catalogLists = std::make_unique<CatalogListCache>(64 * 1024 * 1024);
    LocalObjectStore* localObjects = nullptr;
    auto objects = openObjectStore(*config, &localObjects, &error);
    if (!objects) return fail(error);
    const QString incoming = config->dataDir + QStringLiteral("/incoming");
    QDir().mkpath(incoming);
    // Bodies cut short by an earlier stop (killed during an upload).
    const int leftovers =
        localObjects ? localObjects->removeLeftovers() : LocalObjectStore::removeFilesIn(incoming);
    // The sweep runs before the server listens, so no upload accepted by this process can be among
    // the removed files.
    if (leftovers > 0) std::fprintf(stderr, "removed %d unfinished upload(s)\n", leftovers);
    // Live change streams: at most 4 per user and 16 in all (each holds a
    // transfer thread while it is open).
    ChangeNotifier changes(4, 16);
    // Other servers may write to a shared database, so this one also listens there for changes.
    // With SQLite the notifier works within this process alone.
    if (sharedDatabase) {
        const auto url = storage::DatabaseUrl::parse(config->databaseUrl, &error);
        if (url)
            changes.listenTo(url->host, url->port, url->user, url->password, url->database, url->options);
    }
    // Two members can be null: the list cache on a shared database and localObjects with the s3
    // driver. Handlers have to treat both as optional.
    Services services{*storage,
                      auth,
                      limiter,
                      catalogLists.get(),
                      &changes,
                      objects.get(),
                      {config->bucket, config->region, localObjects,
                       localObjects ? localObjects->root() + QStringLiteral("/.tmp") : incoming}};

    // The first matching route wins, so the order of these calls decides between overlapping
    // patterns. The table is complete before HttpServer receives it by reference.
    Router router;
    addAuthRoutes(router, services);
    addUserRoutes(router, services);
    addCatalogRoutes(router, services);
    addRowRoutes(router, services);
    addContactRoutes(router, services);
    addResetPasswordPage(router);
    addFileRoutes(router, services);
    // Liveness for load balancers and scripts: no session, no database.
    router.add("GET", "/api/health", [](RequestContext&) {
        return Reply::json(200, json::Object{{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    // Checked late in the start, and a bad value ends with exit code 1 through fail(), unlike a
    // bad flag, which ends with 2.
    const auto transport = transportOptions(&error);
    if (!transport) return fail(error);
    HttpServer server(router, *transport);
    const int port = server.bind(config->listenHost.toStdString(), config->listenPort);
    if (port < 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(config->listenHost).arg(config->listenPort));
    // Uses the port returned by bind(), not the configured one: with port 0 configured and 40001
    // picked, the base URL has to say 40001.
    const QString base = QStringLiteral("http://%1:%2").arg(hostForUrl(config->listenHost)).arg(port);
    // Needs the bound port, so it cannot move above bind(); it also has to come before run(), so
    // that no request is handled while the base is unset.
    if (localObjects) localObjects->setPublicBase(config->publicUrl.isEmpty() ? base : config->publicUrl);
    if (config->publicUrl.isEmpty()) {
        auth.setPublicUrl(base);
        // A wildcard address is good for listening but is no usable host in a link opened on
        // another machine.
        if (config->listenHost == QLatin1String("0.0.0.0") || config->listenHost == QLatin1String("::"))
            std::fprintf(stderr,
                         "listening on all interfaces without --public-url: reset links will point to %s\n",
                         qPrintable(base));
    }

    if (relay)
        std::fprintf(stderr, "mail goes to the SMTP relay %s:%d\n", qPrintable(relay->host), relay->port);
    else
        std::fprintf(stderr, "mail is written to %s\n", qPrintable(outbox));
    // The parse result is dereferenced unchecked because openStorage() already parsed the same
    // URL; a failure would have ended serve() there.
    std::fprintf(stderr, "data folder %s, database %s, rate limits %s\n", qPrintable(config->dataDir),
                 qPrintable(storage::DatabaseUrl::parse(config->databaseUrl, &error)->redacted()),
                 config->rateLimits ? "on" : "off");
    if (localObjects)
        std::fprintf(stderr, "files are stored in %s\n", qPrintable(localObjects->root()));
    else
        std::fprintf(stderr, "files are stored in bucket %s at %s (%s)\n", qPrintable(config->bucket),
                     qPrintable(config->s3Endpoint), config->s3PathStyle ? "path-style" : "virtual-hosted");

    PurgeService purge(*storage, objects.get());
    // Retention is in microseconds. One day is already 86,400,000,000, beyond a 32-bit int, so the
    // cast to qint64 has to come before the multiplications.
    purge.setHistoryRetention(qint64(config->historyDays) * 24 * 3600 * 1000000);
    purge.startPeriodic(std::chrono::hours(1));

    // SIGINT/SIGTERM are blocked in every thread (see main) and taken here.
    std::thread signalWaiter([&server, &changes] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        int sig = 0;
        // sigwait() takes a pending signal in an ordinary thread, so the stop calls below may lock
        // and allocate, which a signal handler must not do. Were the signals not blocked, their
        // default action would end the process instead.
        sigwait(&set, &sig);
        changes.stop(); // open change streams end, so that the server can stop
        server.stop();
    });

    std::printf("orquel-server listening on %s\n", qPrintable(base));
    // Standard output is fully buffered when piped; without the flush, a script waiting for this
    // line would not see it while the server runs. The port is already bound, so the script can
    // connect at once.
    std::fflush(stdout);

    // Blocks for as long as the server runs; its result becomes the exit code.
    const bool ok = server.run();
    // run() also returns when listening failed; wake the waiter in that case.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    // The waiter refers to server and changes, so it must end before they are destroyed.
    // Destroying a thread that is still joinable would also call std::terminate.
    signalWaiter.join();
    // Ends the periodic purge while the storage and the object store it works on still exist.
    purge.stop();
    std::fprintf(stderr, "orquel-server stopped\n");
    return ok ? 0 : 1;
}

QString readPasswordFromStdin() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return QString();
    // Reads at most 4096 bytes, so a longer input is cut there.
    QByteArray data = in.read(4096);
    // Strips one line ending, the newline first so that the carriage return is then last:
    // "abc\r\n" gives "abc". Spaces and further line breaks stay part of the password.
    if (data.endsWith('\n')) data.chop(1);
    if (data.endsWith('\r')) data.chop(1);
    return QString::fromUtf8(data);
}

// Creates the account through the same AuthService as the server, built here from throwaway parts,
// so no running server is needed, just the database.
int adminCreate(const QStringList& args) {
    QString error;
    QMap<QString, QString> values;
    const auto config =
        Config::load(args, {"email", "username", "name", "data", "database"}, &error, &values);
    if (!config) return usageError(error);
    // Config::load gets these as allowed flags, not required ones, so their presence is checked
    // here, before the data folder or database is touched.
    for (const char* required : {"email", "username", "name"})
        if (!values.contains(QString::fromLatin1(required)))
            return usageError(QStringLiteral("missing --%1").arg(QLatin1String(required)));
    if (!ensureDataDir(config->dataDir, &error)) return fail(error);
    auto storage = openStorage(*config, &error);
    if (!storage) return fail(error);

    // Read after the database has opened, so a wrong database setting is reported without waiting
    // for input.
    const QString password = readPasswordFromStdin();
    PasswordHasher hasher(1);
    // AuthService needs a Jwt, but this command hands out no token, so a random key that dies with
    // the process is enough and the server's secret is not loaded.
    const Jwt jwt(crypto::randomBytes(32));
    RateLimiter limiter(false);
    Mailer mailer(config->dataDir + QStringLiteral("/outbox"), QStringLiteral("no-reply@localhost"));
    AuthService auth(*storage, hasher, jwt, limiter, mailer, {});
    try {
        const auto user =
            auth.createAccount(json::Object{{QStringLiteral("username"), values.value("username")},
                                            {QStringLiteral("name"), values.value("name")},
                                            {QStringLiteral("email"), values.value("email")},
                                            {QStringLiteral("password"), password}},
                               storage::kRoleAdmin);
        std::printf("created administrator %s (%s)\n", qPrintable(user.username), qPrintable(user.id));
        return 0;
    } catch (const ApiError& e) {
        // ApiError carries its text as a QString, so it is caught apart from the standard
        // exceptions, whose what() is converted from UTF-8.
        return fail(e.message);
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

// Runs a single purge in the calling thread and exits, with no periodic timer. The retention is
// computed exactly as in serve(), so both commands keep history for the same time.
int purgeCommand(const QStringList& args) {
    QString error;
    QMap<QString, QString> values;
    const auto config =
        Config::load(args, {"as-of", "data", "database", "object-store", "bucket", "region", "history-days"},
                     &error, &values);
    if (!config) return usageError(error);
    // The cut-off is the current time unless --as-of gives another. A date that does not parse is
    // a usage error, found before the database is opened.
    qint64 asOf = nowMicros();
    if (values.contains(QStringLiteral("as-of"))) {
        const auto t = DateTime::parse(values.value(QStringLiteral("as-of")));
        if (!t) return usageError(QStringLiteral("invalid --as-of date: %1").arg(values.value("as-of")));
        asOf = t->microsecondsSinceEpoch();
    }
    if (!ensureDataDir(config->dataDir, &error)) return fail(error);
    auto storage = openStorage(*config, &error);
    if (!storage) return fail(error);
    // Not used further here, but openObjectStore() writes through the pointer without checking it,
    // so it needs a real variable.
    LocalObjectStore* localObjects = nullptr;
    auto objects = openObjectStore(*config, &localObjects, &error);
    if (!objects) return fail(error);
    try {
        PurgeService purge(*storage, objects.get());
        purge.setHistoryRetention(qint64(config->historyDays) * 24 * 3600 * 1000000);
        const int n = purge.runOnce(asOf);
        std::printf("purged %d account(s)\n", n);
        return 0;
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Block the stop signals before any thread starts, so that all threads
    // inherit the mask and only the waiter in serve() receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a socket closed by the other side would otherwise raise SIGPIPE and end the whole
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Answers of tens of kilobytes are built and freed on every request by
    // many worker threads; without this glibc hands the memory back to the
    // kernel each time (madvise, page faults, TLB shootdowns), which costs
    // more than building the answer.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Blocks below 32 MiB now come from the heap rather than their own mapping, and up to 256 MiB
    // of free memory at its top is kept. The cost is a resident size that stays high after a peak.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    // Has to succeed before a command runs, since hashing and random keys depend on it.
    if (!crypto::init()) return fail(QStringLiteral("libsodium failed to initialise"));

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
        // Help that was asked for goes to standard output with exit code 0; a call without
        // arguments is a mistake, so it goes to standard error with 2.
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == QLatin1String("--version")) {
        std::printf("orquel-server %s\n", ORQUEL_SERVER_VERSION);
        return 0;
    }
    // Removes the command word, so the functions below receive just what follows it.
    const QString command = args.takeFirst();
    if (command == QLatin1String("serve")) return serve(args);
    if (command == QLatin1String("admin")) {
        // The isEmpty() test must come first, because args[0] on an empty list is invalid. For
        // "admin create --name N" the list passed on starts at --name.
        if (args.isEmpty() || args[0] != QLatin1String("create"))
            return usageError(QStringLiteral("unknown admin command"));
        return adminCreate(args.mid(1));
    }
    if (command == QLatin1String("purge")) return purgeCommand(args);
    return usageError(QStringLiteral("unknown command: %1").arg(command));
}
