// Load figures of orquel-server on loopback, measured with wrk:
//   - authenticated GET /api/catalog answering 20 catalogs,
//   - the bare GET /api/health of the same server in the same run,
//   - sign-in latency (sequential POST /api/auth/login).
// Goals: the catalog list reaches at least half the bare route's throughput
// (SQLite) with a p99 under 50 ms and no errors, the server's memory stays
// flat across the run, and a sign-in takes under 100 ms.
//
// usage: orquel-server-bench [--duration SECONDS] [--connections N] [--threads N]
//                            [--rows N] [--logins N] [--server PATH] [--database URL]

#include "Json.h"

#include <httplib.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a server on a temporary folder, fills it through its own HTTP API and puts it under load
// with the external wrk program. main seeds one user and 20 catalogs, times sign-ins one after
// another, then runs wrk once on the bare route and twice on the catalog list with the same
// Options. Each run comes back as a WrkResult parsed from wrk's text, and the server's memory is
// read between runs. The verdicts are printed after the server has stopped, from figures collected
// while it was alive.
extern char** environ;

namespace {

// Values for both the seeding and the load. The duration applies to each wrk run, so the default
// 10 seconds means about 30 seconds of load over the three runs. An empty database leaves the
// --database argument out of the server's command line.
struct Options {
    int duration = 10;
    int connections = 32;
    int threads = 2;
    int logins = 30;
    int rows = 10; // rows per catalog
    std::string server = ORQUEL_BIN_DIR "/orquel-server";
    std::string database;
};

// Figures taken from one wrk run. The percentiles stay as wrk's own text with its unit, ready for
// the table, and toMs converts them where a number is needed. A run that could not be started
// leaves the defaults, with ok false.
struct WrkResult {
    double requestsPerSecond = 0;
    QString p99;
    QString p50;
    long long errors = 0; // non-2xx answers and socket errors
    bool ok = false;
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A "VmRSS"/"VmHWM"-style line of the process's status, in MiB.
double memoryMiB(pid_t pid, const char* field) {
    // The field has to include its colon, because what follows the prefix is trimmed and cut at
    // the first space. For "VmRSS:", a line "VmRSS:   20480 kB" leaves "20480", which gives 20.0
    // MiB. A missing field or an unreadable status gives -1.
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ')[0].toDouble() / 1024.0;
    return -1;
}

// wrk prints latencies as "812.00us", "3.20ms" or "1.60s".
double toMs(const QString& text) {
    const double v = text.toDouble();
    // "us" and "ms" are tested before the plain "s", which both of them also end with. So
    // "812.00us" becomes 0.812, "3.20ms" becomes 3.2 and "1.60s" becomes 1600.
    if (text.endsWith(QLatin1String("us"))) return QStringView(text).chopped(2).toDouble() / 1000.0;
    if (text.endsWith(QLatin1String("ms"))) return QStringView(text).chopped(2).toDouble();
    if (text.endsWith(QLatin1Char('s'))) return QStringView(text).chopped(1).toDouble() * 1000.0;
    return v;
}

// Builds a shell command, runs it to its end and picks the figures out of its output. The address
// and the token are placed between single quotes, so neither may contain one. wrk refuses to run
// with fewer connections than threads, which comes back as ok false.
WrkResult runWrk(const Options& o, const std::string& url, const std::string& token) {
    std::string cmd = "wrk --latency -t" + std::to_string(o.threads) + " -c" + std::to_string(o.connections) +
                      " -d" + std::to_string(o.duration) + "s --timeout 10s";
    if (!token.empty()) cmd += " -H 'Authorization: Bearer " + token + "'";
    // Joining stderr to the pipe puts wrk's own error messages, or the shell's when wrk is not
    // installed, into the text printed below.
    cmd += " '" + url + "' 2>&1";
    WrkResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    QByteArray out;
    char buf[4096];
    size_t n;
    // The pipe is read to its end before pclose, so wrk is never left blocked on a full pipe.
    // pclose then gives the exit status, which must be 0.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, qsizetype(n));
    r.ok = ::pclose(p) == 0;
    const QString text = QString::fromUtf8(out);
    // A pattern that does not match captures an empty string, which converts to 0. That suits the
    // non-2xx line, which wrk prints only when there were such answers.
    auto grab = [&](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)
            .match(text)
            .captured(1);
    };
    r.requestsPerSecond = grab("^Requests/sec:\\s+([0-9.]+)").toDouble();
    // These lines come from the distribution that --latency adds, such as "    99%    3.20ms".
    r.p50 = grab("^\\s+50%\\s+(\\S+)");
    r.p99 = grab("^\\s+99%\\s+(\\S+)");
    r.errors = grab("Non-2xx or 3xx responses:\\s+(\\d+)").toLongLong();
    const auto sock =
        QRegularExpression(
            QStringLiteral("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)"))
            .match(text);
    // wrk leaves this line out when no socket failed. "connect 0, read 3, write 0, timeout 2" adds
    // 5 to the errors already counted.
    if (sock.hasMatch())
        for (int i = 1; i <= 4; ++i)
            r.errors += sock.captured(i).toLongLong();
    // Without a rate there is nothing to compare, so the raw output is shown and the run counts as
    // failed even if wrk exited with 0.
    if (r.requestsPerSecond <= 0) {
        std::fprintf(stderr, "wrk output:\n%s\n", out.constData());
        r.ok = false;
    }
    return r;
}

// Sends one JSON request and returns the parsed answer. No answer, or a status of 300 or more,
// ends the program, so callers use the result without checking it. An empty token sends no
// Authorization header, as registering and signing in need.
json::Object post(httplib::Client& cli, const std::string& path, const json::Value& body,
                  const std::string& token = {}) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto res = cli.Post(path, h, json::serialize(body).toStdString(), "application/json");
    if (!res || res->status >= 300) {
        std::fprintf(stderr, "POST %s failed: %d %s\n", path.c_str(), res ? res->status : 0,
                     res ? res->body.c_str() : "");
        std::exit(1);
    }
    return json::parse(QByteArray::fromStdString(res->body)).toObject();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // Options are read as pairs of name and value. The numbers are clamped, so text that is not a
    // number reads as 0 and becomes the lowest value allowed: 1, or 0 for --rows.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--duration")
            o.duration = std::max(1, std::min(120, std::atoi(v.c_str())));
        else if (k == "--connections")
            o.connections = std::max(1, std::atoi(v.c_str()));
        else if (k == "--threads")
            o.threads = std::max(1, std::atoi(v.c_str()));
        else if (k == "--rows")
            o.rows = std::max(0, std::min(1000, std::atoi(v.c_str())));
        else if (k == "--logins")
            o.logins = std::max(1, std::atoi(v.c_str()));
        else if (k == "--server")
            o.server = v;
        else if (k == "--database")
            o.database = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }

    QTemporaryDir tmp;
    const std::string data = (tmp.path() + QStringLiteral("/data")).toStdString();
    const std::string outPath = (tmp.path() + QStringLiteral("/stdout")).toStdString();
    const std::string errPath = (tmp.path() + QStringLiteral("/stderr")).toStdString();
    // Rate limits are switched off so that the repeated sign-ins and the load from one address are
    // not turned away by them.
    std::vector<std::string> args = {o.server, "serve", "--listen",      "127.0.0.1:0",
                                     "--data", data,    "--rate-limits", "off"};
    if (!o.database.empty()) {
        args.push_back("--database");
        args.push_back(o.database);
    }
    // Filled only once args is complete: adding the database arguments can move the strings, and
    // pointers taken earlier would then dangle.
    std::vector<char*> argvServer;
    for (auto& a : args)
        argvServer.push_back(a.data());
    argvServer.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, o.server.c_str(), &fa, nullptr, argvServer.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", o.server.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // The wait makes sure the server has ended before tmp removes the folder holding its data and
    // logs.
    auto stopServer = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
    };

    int port = 0;
    const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // The port is known only once the server has written its address to the redirected stdout.
    // With 2000 tries 10 ms apart, it has about 20 seconds.
    for (int i = 0; i < 2000 && port == 0; ++i) {
        const auto m = line.match(QString::fromUtf8(readFile(QString::fromStdString(outPath))));
        if (m.hasMatch())
            port = m.captured(1).toInt();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port == 0) {
        std::fprintf(stderr, "server did not start:\n%s\n",
                     readFile(QString::fromStdString(errPath)).constData());
        stopServer();
        return 1;
    }

    // One user with 20 catalogs of --rows rows over 4 columns each.
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(30, 0);
    const json::Object reg = post(cli, "/api/auth/register",
                                  json::Object{{"username", "bench"},
                                               {"name", "Bench"},
                                               {"email", "bench@example.com"},
                                               {"password", "bench-password"}});
    const std::string token = reg.value(u"accessToken").toString().toStdString();
    // The list route needs stored catalogs to answer. With the default of 10 rows each, this
    // stores 200 rows in all, and --rows 0 stores the catalogs empty.
    for (int c = 0; c < 20; ++c) {
        json::Array rows;
        for (int r = 0; r < o.rows; ++r)
            rows.push_back(
                json::Object{{"_id", QStringLiteral("row-%1").arg(r)},
                             {"Data", json::Object{{"Título", QStringLiteral("Elemento %1").arg(r)},
                                                   {"Autor", "Autora de prueba"},
                                                   {"Año", "2024"},
                                                   {"Notas", "Texto de ejemplo para la fila"}}},
                             {"Files", json::Object{{"Images", json::Array{}},
                                                    {"Documents", json::Array{}},
                                                    {"MultimediaFiles", json::Array{}},
                                                    {"FileTitles", json::Object{}}}},
                             {"CreatedAt", "2024-01-01T00:00:00.000Z"},
                             {"UpdatedAt", "2024-01-01T00:00:00.000Z"}});
        post(cli, "/api/catalog",
             json::Object{{"name", QStringLiteral("Catálogo %1").arg(c)},
                          {"description", "Catálogo de prueba de carga"},
                          {"headers", json::Array{"Título", "Autor", "Año", "Notas"}},
                          {"rows", rows}},
             token);
    }
    {
        // Prints what the measured route really answers, so a reader can tell whether the load
        // runs fetch the 20 catalogs. No answer prints as 0 catalogs and 0 bytes.
        httplib::Headers h{{"Authorization", "Bearer " + token}};
        auto res = cli.Get("/api/catalog", h);
        const auto n = res ? json::parse(QByteArray::fromStdString(res->body))
                                 .toObject()
                                 .value(u"catalogs")
                                 .toArray()
                                 .size()
                           : 0;
        std::printf("GET /api/catalog answers %zu catalogs, %zu bytes\n", n,
                    res ? res->body.size() : size_t(0));
    }

    // Sign-in latency, one at a time.
    std::vector<double> ms;
    // Each time covers the whole call, including building and parsing the JSON. A failed sign-in
    // ends the program inside post, so ms holds exactly o.logins values, at least one.
    for (int i = 0; i < o.logins; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        post(cli, "/api/auth/login",
             json::Object{{"emailOrUsername", "bench"}, {"password", "bench-password"}});
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // Picks the nearest rank and relies on ms being sorted and not empty. With 30 sign-ins, 0.5
    // gives index 15 and 0.99 gives 29, the slowest one, so there p99 equals the maximum.
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::printf("wrk: %d threads, %d connections, %d s per route\n", o.threads, o.connections, o.duration);
    // Shows the heading before the long wait, even when stdout is buffered into a file or a pipe.
    std::fflush(stdout);
    const double rssStart = memoryMiB(pid, "VmRSS:");
    // The bare route runs first, so the memory read after it separates what plain requests cost
    // from what the catalog list adds.
    const WrkResult bare = runWrk(o, base + "/api/health", {});
    const double rssBare = memoryMiB(pid, "VmRSS:");
    const WrkResult list = runWrk(o, base + "/api/catalog", token);
    const double rssList = memoryMiB(pid, "VmRSS:");
    const WrkResult again = runWrk(o, base + "/api/catalog", token);
    // Compared with rssList for the flat verdict, which allows 10% plus 4 MiB: from 50 MiB the
    // server may reach 59.
    const double rssAgain = memoryMiB(pid, "VmRSS:");
    // Has to be read before stopServer, since the /proc entry goes away with the process.
    const double peak = memoryMiB(pid, "VmHWM:");
    stopServer();

    std::printf("\n%-36s %14s %10s %10s %8s\n", "route", "requests/s", "p50", "p99", "errors");
    std::printf("%-36s %14.0f %10s %10s %8lld\n", "GET /api/health (bare)", bare.requestsPerSecond,
                qPrintable(bare.p50), qPrintable(bare.p99), bare.errors);
    std::printf("%-36s %14.0f %10s %10s %8lld\n", "GET /api/catalog (20 catalogs, auth)",
                list.requestsPerSecond, qPrintable(list.p50), qPrintable(list.p99), list.errors);
    std::printf("%-36s %14.0f %10s %10s %8lld\n", "GET /api/catalog (second run)", again.requestsPerSecond,
                qPrintable(again.p50), qPrintable(again.p99), again.errors);
    // Uses the first catalog run only, and a bare rate of 0 gives 0 instead of a division by zero.
    const double ratio = bare.requestsPerSecond > 0 ? list.requestsPerSecond / bare.requestsPerSecond : 0;
    // The slower of the two catalog runs decides the latency goal.
    const double p99 = std::max(toMs(list.p99), toMs(again.p99));
    const long long errors = bare.errors + list.errors + again.errors;
    std::printf("catalog list p99: %.2f ms (goal < 50 ms) %s; errors: %lld (goal 0) %s\n", p99,
                p99 < 50 ? "met" : "NOT met", errors, errors == 0 ? "met" : "NOT met");
    // Flat: the second catalog run leaves the server no larger than the first did.
    std::printf("server resident memory: %.1f MiB after seeding, %.1f after the bare route, %.1f after the "
                "list, %.1f after the list again (peak %.1f) %s\n",
                rssStart, rssBare, rssList, rssAgain, peak,
                rssAgain <= rssList * 1.10 + 4 ? "flat" : "NOT flat");
    std::printf("catalog list / bare route: %.2f (goal >= 0.50) %s\n", ratio,
                ratio >= 0.5 ? "met" : "NOT met");
    std::printf(
        "sign-in latency over %d sign-ins: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal < 100 ms) %s\n",
        o.logins, pct(0.5), pct(0.99), ms.back(), pct(0.99) < 100 ? "met" : "NOT met");
    // The exit code follows the bare run and the first catalog run having worked. Missed goals are
    // only printed.
    return (bare.ok && list.ok) ? 0 : 1;
}
