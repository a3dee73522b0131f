// Row figures of orquel-server (SQLite, loopback), side by side in one run:
// - one-row upsert latency (p50/p99) in a 1,000-row and a 1,000,000-row catalog
//   (goal: p50 < 5 ms, the large figure at most 1.5 times the small one);
// - the changes feed after 10 rows changed in the large catalog (goal: under
//   20 KiB and 20 ms);
// - the detail GET of the large catalog: time, and the server's memory
//   growth while it is sent (goal: under 64 MiB);
// - a whole-catalog PUT of 100,000 rows after one cell changed, next to the
//   row operation doing the same.
// The large catalog is created through row batches of 1,000. Every upsert of
// a stored row carries the row's revision as its base, as the application
// sends it, so each is applied as sent (no merge), and the answers are
// checked. The client sets TCP_NODELAY: without it each keep-alive request
// waits for the delayed ACK (about 44 ms here, whatever the server does).
//
// usage: orquel-server-rows-bench [--rows N] [--server PATH] [--data DIR]

#include "Json.h"

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

long long statusField(const QByteArray& status, const char* field) {
    const QByteArray key = QByteArray(field) + ':';
    const qsizetype at = status.indexOf("\n" + key);
    if (at < 0) return -1;
    return status.mid(at + 1 + key.size(), 32).trimmed().split(' ').value(0).toLongLong();
}

// The server's memory from /proc/PID/status, in KiB. RSS counts the pages of
// the database file that SQLite reads through its memory map (mmap_size,
// 256 MiB) as RssFile: page cache, shared with the kernel and dropped under
// pressure, also there (just not counted in RSS) when pages are read with
// read(). What the server itself holds (heap, stacks) is RssAnon.
struct Memory {
    long long rss = 0, anon = 0, file = 0;
    static Memory of(pid_t pid) {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
        return {statusField(status, "VmRSS"), statusField(status, "RssAnon"), statusField(status, "RssFile")};
    }
};

double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::string rowText(long long i, const char* title) {
    return "{\"_id\":\"r" + std::to_string(i) + "\",\"Data\":{\"Título\":\"" + title + " " +
           std::to_string(i) + "\",\"Autor\":\"Autor " + std::to_string(i % 977) + "\",\"Año\":\"" +
           std::to_string(1900 + i % 120) +
           "\"},\"Files\":{\"Images\":[],\"Documents\":[],\"MultimediaFiles\":[],\"FileTitles\":{}},"
           "\"CreatedAt\":\"2024-01-01T00:00:00.000Z\",\"UpdatedAt\":\"2024-01-01T00:00:00.000Z\"}";
}

} // namespace

int main(int argc, char** argv) {
    long long largeRows = 1000000;
    std::string server = ORQUEL_BIN_DIR "/orquel-server";
    QString dataParent;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--rows")
            largeRows = std::max(10000LL, std::atoll(v.c_str()));
        else if (k == "--server")
            server = v;
        else if (k == "--data")
            dataParent = QString::fromStdString(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    QTemporaryDir tmp(dataParent.isEmpty() ? QDir::tempPath() + QStringLiteral("/orquel-rows-bench-XXXXXX")
                                           : dataParent + QStringLiteral("/orquel-rows-bench-XXXXXX"));
    const std::string data = (tmp.path() + QStringLiteral("/data")).toStdString();
    const std::string outPath = (tmp.path() + QStringLiteral("/stdout")).toStdString();
    const std::string errPath = (tmp.path() + QStringLiteral("/stderr")).toStdString();
    std::vector<std::string> args = {server,   "serve", "--listen",      "127.0.0.1:0",
                                     "--data", data,    "--rate-limits", "off"};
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
    if (posix_spawn(&pid, server.c_str(), &fa, nullptr, argvServer.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", server.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    auto stopServer = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
    };
    int port = 0;
    const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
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

    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(600, 0);
    cli.set_write_timeout(600, 0);
    auto fail = [&](const char* what, const httplib::Result& res) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, res ? res->status : 0,
                     res ? res->body.substr(0, 300).c_str() : "");
        stopServer();
        return 1;
    };
    auto reg = cli.Post(
        "/api/auth/register",
        R"({"username":"bench","name":"Bench","email":"bench@example.com","password":"bench-password"})",
        "application/json");
    if (!reg || reg->status != 201) return fail("register", reg);
    const std::string token = json::parse(QByteArray::fromStdString(reg->body))
                                  .toObject()
                                  .value(u"accessToken")
                                  .toString()
                                  .toStdString();
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};

    // A catalog created whole; `revisions` gets each row's revision (rows
    // are named r0, r1, … in order).
    auto createWith = [&](long long rows, const char* name,
                          std::vector<long long>& revisions) -> std::string {
        std::string body =
            std::string(R"({"name":")") + name +
            R"(","description":"Catálogo de prueba","headers":["Título","Autor","Año"],"rows":[)";
        for (long long i = 0; i < rows; ++i)
            body += (i ? "," : "") + rowText(i, "Libro");
        body += "]}";
        auto r = cli.Post("/api/catalog", auth, body, "application/json");
        if (!r || r->status != 201) return {};
        const json::Object data =
            json::parse(QByteArray::fromStdString(r->body)).toObject().value(u"data").toObject();
        revisions.assign(size_t(rows), 0);
        const json::Array back = data.value(u"rows").toArray();
        for (const auto& row : back) {
            const long long i = row.toObject().value(u"_id").toString().mid(1).toLongLong();
            if (i >= 0 && i < rows) revisions[size_t(i)] = row.toObject().value(u"revision").toInt();
        }
        return data.value(u"id").toString().toStdString();
    };
    long long opCounter = 0;
    auto upsertBody = [&](long long row, const char* title, long long base) {
        std::string op = R"({"opId":"b)" + std::to_string(++opCounter) + R"(","op":"upsert",)";
        if (base > 0) op += R"("baseRevision":)" + std::to_string(base) + ",";
        return op + R"("row":)" + rowText(row, title) + "}";
    };
    auto postOps = [&](const std::string& id, const std::string& ops) {
        return cli.Post(("/api/catalog/" + id + "/rows").c_str(), auth, "{\"ops\":[" + ops + "]}",
                        "application/json");
    };
    // Reads a batch's answers: every op must be applied as sent; the rows'
    // new revisions go into `revisions`.
    auto takeAnswers = [&](const httplib::Result& r, std::vector<long long>& revisions) {
        if (!r || r->status != 200) return false;
        const json::Array results =
            json::parse(QByteArray::fromStdString(r->body)).toObject().value(u"results").toArray();
        for (const auto& a : results) {
            const json::Object o = a.toObject();
            if (o.value(u"status").toString() != QLatin1String("applied")) {
                std::fprintf(stderr, "op not applied: %s\n", json::serialize(a).constData());
                return false;
            }
            const long long i = o.value(u"row").toObject().value(u"_id").toString().mid(1).toLongLong();
            if (i >= 0 && size_t(i) < revisions.size()) revisions[size_t(i)] = o.value(u"revision").toInt();
        }
        return !results.empty();
    };
    auto memoryLine = [](const Memory& m) {
        char text[160];
        std::snprintf(text, sizeof text, "RSS %lld MiB (anonymous %lld, file-backed %lld)", m.rss / 1024,
                      m.anon / 1024, m.file / 1024);
        return std::string(text);
    };

    // The small catalog in one request; the large one through row batches.
    std::vector<long long> smallRevisions, largeRevisions(size_t(largeRows), 0), hundredRevisions;
    const std::string small = createWith(1000, "Pequeño", smallRevisions);
    std::vector<long long> none;
    const std::string large = createWith(0, "Grande", none);
    if (small.empty() || large.empty()) {
        std::fprintf(stderr, "creating the catalogs failed\n");
        stopServer();
        return 1;
    }
    auto started = Clock::now();
    for (long long from = 0; from < largeRows; from += 1000) {
        std::string ops;
        for (long long i = from; i < std::min(largeRows, from + 1000); ++i)
            ops += (i > from ? "," : "") + upsertBody(i, "Libro", 0);
        auto r = postOps(large, ops);
        if (!takeAnswers(r, largeRevisions)) return fail("row batch", r);
    }
    std::printf("created a %lld-row catalog through row batches of 1,000: %.1f s\n", largeRows,
                ms(started) / 1000);
    std::printf("server memory after creating it: %s\n", memoryLine(Memory::of(pid)).c_str());

    // One-row upserts, each based on the row's current revision.
    auto upsertLatency = [&](const std::string& id, std::vector<long long>& revisions, const char* label) {
        const long long rows = (long long)revisions.size();
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            const long long row = (i * 7919LL) % rows;
            const std::string body = upsertBody(row, i % 2 ? "Editado" : "Cambiado", revisions[size_t(row)]);
            const auto t = Clock::now();
            auto r = postOps(id, body);
            times.push_back(ms(t));
            if (!takeAnswers(r, revisions)) return fail("upsert", r);
        }
        std::printf("one-row upsert, %s: p50 %.2f ms, p99 %.2f ms\n", label, percentile(times, 0.5),
                    percentile(times, 0.99));
        return 0;
    };
    if (upsertLatency(small, smallRevisions, "1,000 rows")) return 1;
    if (upsertLatency(large, largeRevisions, (std::to_string(largeRows) + " rows").c_str())) return 1;

    // Changes feed after 10 rows changed in the large catalog: the answer
    // must hold those 10 rows (and the catalog, whose revision moved).
    auto cursorAnswer = cli.Get("/api/changes", auth);
    if (!cursorAnswer || cursorAnswer->status != 200) return fail("cursor", cursorAnswer);
    const long long cursor =
        json::parse(QByteArray::fromStdString(cursorAnswer->body)).toObject().value(u"cursor").toInt();
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += (i ? "," : "") + upsertBody(i * 1000 + 1, "Diez", largeRevisions[size_t(i * 1000 + 1)]);
    auto tenAnswer = postOps(large, ten);
    if (!takeAnswers(tenAnswer, largeRevisions)) return fail("ten rows", tenAnswer);
    std::vector<double> feedTimes;
    std::string feedBody;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        auto feed = cli.Get(("/api/changes?since=" + std::to_string(cursor)).c_str(), auth);
        feedTimes.push_back(ms(t));
        if (!feed || feed->status != 200) return fail("feed", feed);
        feedBody = feed->body;
    }
    const size_t feedRows =
        json::parse(QByteArray::fromStdString(feedBody)).toObject().value(u"rows").toArray().size();
    if (feedRows != 10) {
        std::fprintf(stderr, "the feed holds %zu rows, not 10\n", feedRows);
        stopServer();
        return 1;
    }
    std::printf(
        "changes feed after 10 rows changed: %zu rows, %.1f KiB, p50 %.2f ms, slowest of 20 %.2f ms\n",
        feedRows, double(feedBody.size()) / 1024, percentile(feedTimes, 0.5),
        *std::max_element(feedTimes.begin(), feedTimes.end()));

    // Detail GET of the large catalog, with the server's memory sampled meanwhile.
    const Memory before = Memory::of(pid);
    std::atomic<bool> reading{true};
    Memory peak = before;
    std::thread sampler([&] {
        while (reading) {
            const Memory m = Memory::of(pid);
            peak.rss = std::max(peak.rss, m.rss);
            peak.anon = std::max(peak.anon, m.anon);
            peak.file = std::max(peak.file, m.file);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto t = Clock::now();
    size_t received = 0;
    auto detail = cli.Get(("/api/catalog/" + large).c_str(), auth, [&](const char*, size_t n) {
        received += n;
        return true;
    });
    const double detailMs = ms(t);
    reading = false;
    sampler.join();
    if (!detail || detail->status != 200) return fail("detail", detail);
    std::printf("detail GET of %lld rows: %.1f MiB in %.0f ms\n", largeRows, double(received) / 1048576,
                detailMs);
    std::printf("  server memory before: %s\n", memoryLine(before).c_str());
    std::printf(
        "  growth at most: anonymous +%.1f MiB (heap and stacks: what the goal is about), file-backed "
        "+%.1f MiB (database pages SQLite reads through its memory map: page cache, not held by "
        "the server), RSS +%.1f MiB\n",
        double(peak.anon - before.anon) / 1024, double(peak.file - before.file) / 1024,
        double(peak.rss - before.rss) / 1024);

    // Today's whole-catalog PUT of 100,000 rows after one cell changed, next
    // to the row operation doing the same.
    const std::string hundred = createWith(100000, "Cien mil", hundredRevisions);
    if (hundred.empty()) {
        std::fprintf(stderr, "creating the 100,000-row catalog failed\n");
        stopServer();
        return 1;
    }
    std::string body =
        R"({"name":"Cien mil","description":"Catálogo de prueba","headers":["Título","Autor","Año"],"rows":[)";
    for (long long i = 0; i < 100000; ++i)
        body += (i ? "," : "") + rowText(i, i == 5000 ? "Cambiado" : "Libro");
    body += "]}";
    t = Clock::now();
    auto put = cli.Put(("/api/catalog/" + hundred).c_str(), auth, body, "application/json");
    const double putMs = ms(t);
    if (!put || put->status != 200) return fail("put", put);
    const std::string oneOp = upsertBody(5001, "Cambiado", hundredRevisions[5001]);
    t = Clock::now();
    auto op = postOps(hundred, oneOp);
    const double opMs = ms(t);
    if (!takeAnswers(op, hundredRevisions)) return fail("op", op);
    std::printf("one cell of 100,000 rows: whole-catalog PUT %.1f MiB sent, %.0f ms; row operation %zu bytes "
                "sent, %.2f ms\n",
                double(body.size()) / 1048576, putMs, oneOp.size() + 10, opMs);
    stopServer();
    return 0;
}
