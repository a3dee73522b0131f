// Large-file figures of orquel-server (local object store, loopback): a
// file goes up by presigned PUT and comes back through GET /api/files/download,
// and the server's peak resident memory is read from /proc at the end.
// Goals: peak memory under 64 MiB and at least 200 MB/s each way.
//
// usage: orquel-server-files-bench [--size MIB] [--server PATH] [--data DIR]
//   --size  file size in MiB (default 1024)
//   --data  where the server keeps its data (default: a temporary folder)

#include "Json.h"

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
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

// Runs one server process and one HTTP client against it, and times a single large upload and
// download. main starts the server on an empty temporary folder, reads the port it chose from its
// redirected stdout, registers a user and asks for a presigned address. A sampler thread then
// reads the server's resident memory from /proc while the file goes up and comes back. The peak
// has to be read while the server is still alive, because its /proc entry disappears once it has
// been stopped and reaped.
extern char** environ;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the polling and
// parsing below simply find no match. Files in /proc report size 0, yet readAll still reads them
// to their end.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), or -1.
long long procStatusKiB(pid_t pid, const char* field) {
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    // Multiline mode lets ^ match at the start of each status line. A line "VmHWM:   51200 kB"
    // asked for as "VmHWM" gives 51200.
    const auto m = QRegularExpression(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                      QRegularExpression::MultilineOption)
                       .match(QString::fromLatin1(status));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// The steady clock is not moved by changes to the wall clock, so a long transfer cannot get a
// wrong or negative duration.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    long long sizeMiB = 1024;
    std::string server = ORQUEL_BIN_DIR "/orquel-server";
    QString dataParent;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        // The size is held between 1 and 1024 MiB. Text that is not a number reads as 0 and
        // becomes 1.
        if (k == "--size")
            sizeMiB = std::max(1LL, std::min(1024LL, std::atoll(v.c_str())));
        else if (k == "--server")
            server = v;
        else if (k == "--data")
            dataParent = QString::fromStdString(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    const long long size = sizeMiB * 1024 * 1024;

    QTemporaryDir tmp(dataParent.isEmpty() ? QDir::tempPath() + QStringLiteral("/orquel-files-bench-XXXXXX")
                                           : dataParent + QStringLiteral("/orquel-files-bench-XXXXXX"));
    const std::string data = (tmp.path() + QStringLiteral("/data")).toStdString();
    const std::string outPath = (tmp.path() + QStringLiteral("/stdout")).toStdString();
    const std::string errPath = (tmp.path() + QStringLiteral("/stderr")).toStdString();
    // Port 0 lets the kernel pick a free port, which is then learned from the server's output.
    std::vector<std::string> args = {server,   "serve", "--listen",      "127.0.0.1:0",
                                     "--data", data,    "--rate-limits", "off"};
    // These pointers refer to the strings inside args, so args must stay unchanged until the
    // spawn. The list has to end with a null pointer.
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
    // posix_spawn does not search PATH, so the server must be given as a file path. It returns an
    // error number, with 0 for success.
    if (posix_spawn(&pid, server.c_str(), &fa, nullptr, argvServer.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", server.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // Waits for the process to end as well as signalling it, so the server no longer uses the
    // temporary folder when tmp deletes it on return from main.
    auto stopServer = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
    };

    int port = 0;
    const QRegularExpression line(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // Polls up to 2000 times with 10 ms between tries, so the server has about 20 seconds to print
    // its address.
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
    cli.set_read_timeout(300, 0);
    cli.set_write_timeout(300, 0);
    // A result without any answer prints as status 0 with an empty body. The returned 1 lets main
    // write "return fail(...)".
    auto fail = [&](const char* what, const httplib::Result& res) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, res ? res->status : 0, res ? res->body.c_str() : "");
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
    auto pre = cli.Post(
        "/api/files/presign-upload", auth,
        R"({"catalogId":"profile","fileName":"video.mp4","contentType":"video/mp4","fileType":"multimedia"})",
        "application/json");
    if (!pre || pre->status != 200) return fail("presign-upload", pre);
    const json::Object answer = json::parse(QByteArray::fromStdString(pre->body)).toObject();
    const QUrl putUrl(answer.value(u"url").toString());
    const QString address = answer.value(u"publicUrl").toString();
    // Taken after the two small requests and before any file data moves, as the baseline for the
    // transfer figures.
    const long long idleKiB = procStatusKiB(pid, "VmRSS");

    // Resident memory sampled while the transfers run.
    std::atomic<bool> sampling{true};
    std::atomic<long long> maxSampledKiB{0};
    // This thread is the only writer of maxSampledKiB, so the separate load and store lose no
    // update. A failed reading of -1 never beats the starting 0.
    std::thread sampler([&] {
        while (sampling) {
            maxSampledKiB = std::max(maxSampledKiB.load(), procStatusKiB(pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::vector<char> pattern(1024 * 1024);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = char((i * 131) & 0xff);
    // The client is already bound to host and port, so only the path and the query are kept, still
    // percent-encoded.
    const std::string putPath =
        putUrl.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
    auto t0 = std::chrono::steady_clock::now();
    auto put = cli.Put(
        putPath, size_t(size),
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
            // The provider is called again with a higher offset until the whole size is sent, so a
            // call may write less than length. At offset 1500000, at is 451424 and at most 597152
            // bytes go out, up to the end of the pattern.
            const size_t at = offset % pattern.size();
            return sink.write(pattern.data() + at, std::min(length, pattern.size() - at));
        },
        "video/mp4");
    const double upSeconds = seconds(t0);
    if (!put || put->status != 200) {
        // The sampler must be joined before main returns, since destroying a running std::thread
        // terminates the program.
        sampling = false;
        sampler.join();
        return fail("presigned PUT", put);
    }

    QUrlQuery q;
    // The address is encoded first so that a & or = inside it is not taken as a separator of this
    // query.
    q.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(address)));
    long long received = 0;
    t0 = std::chrono::steady_clock::now();
    auto get = cli.Get("/api/files/download?" + q.toString(QUrl::FullyEncoded).toStdString(), auth,
                       [&](const char*, size_t n) {
                           // Counting the chunks instead of storing them keeps the client from
                           // holding the whole file. Returning true continues the download.
                           received += (long long)n;
                           return true;
                       });
    const double downSeconds = seconds(t0);
    sampling = false;
    sampler.join();
    const long long peakKiB = procStatusKiB(pid, "VmHWM");
    stopServer();
    if (!get || get->status != 200 || received != size) return fail("download", get);

    // Rates use decimal megabytes: 1024 MiB is 1073.7 MB, so meeting 200 MB/s takes at most about
    // 5.4 seconds.
    const double mb = double(size) / 1e6;
    std::printf("file: %lld MiB (%.0f MB), local object store, loopback\n", sizeMiB, mb);
    std::printf("presigned PUT:       %6.2f s  %7.1f MB/s (goal >= 200) %s\n", upSeconds, mb / upSeconds,
                mb / upSeconds >= 200 ? "met" : "NOT met");
    std::printf("GET /api/files/download: %6.2f s  %7.1f MB/s (goal >= 200) %s\n", downSeconds,
                mb / downSeconds, mb / downSeconds >= 200 ? "met" : "NOT met");
    std::printf("server resident memory: idle %.1f MiB, highest sampled %.1f MiB, peak (VmHWM) %.1f MiB "
                "(goal < 64) %s\n",
                double(idleKiB) / 1024, double(maxSampledKiB.load()) / 1024, double(peakKiB) / 1024,
                peakKiB >= 0 && peakKiB < 64 * 1024 ? "met" : "NOT met");
    // A missed goal is only printed. The exit code tells whether the run itself completed.
    return 0;
}
