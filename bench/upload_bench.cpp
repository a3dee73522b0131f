// The application's memory and throughput while it uploads a 1 GiB file by
// presigned PUT to a local orquel-server (local object store).
//
//   build/release/bin/bench_upload build/release/bin/orquel-server [MiB]
#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "SecureStore.h"
#include "services/KeychainService.h"
#include "services/S3Service.h"
#include "services/api/ApiBackend.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Keeps its entries in a hash for the life of the process, so the run never touches the user's
// real keychain. The methods are coroutines to fit the interface, but none of them waits for
// anything.
class MemoryStore : public SecureStore {
public:
    QHash<QString, QString> items;
    QCoro::Task<SecureStoreResult> read(QString n) override {
        auto it = items.constFind(n);
        // A name that is not there is a success with no value, not a failure.
        co_return SecureStoreResult::success(it == items.constEnd() ? std::nullopt
                                                                    : std::optional<QString>(*it));
    }
    QCoro::Task<SecureStoreResult> write(QString n, QString v) override {
        items.insert(n, v);
        co_return SecureStoreResult::success();
    }
    QCoro::Task<SecureStoreResult> remove(QString n) override {
        items.remove(n);
        co_return SecureStoreResult::success();
    }
};

// Picks one number out of /proc/self/status, so it works on Linux only. From "VmRSS:   5120 kB" it
// cuts the field name, trims, and takes the first word, 5120. The field is passed with its colon
// to match the whole name; -1 means the file or the field could not be found.
long statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Takes its arguments by value, because a coroutine can outlive the caller's variables. The
// directory is declared before the process, so the process is destroyed first.
QCoro::Task<int> run(QString serverBin, qint64 mib) {
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args;
    args << QStringLiteral("serve") << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0")
         << QStringLiteral("--data") << dir.filePath(QStringLiteral("data"))
         << QStringLiteral("--rate-limits") << QStringLiteral("off");
    server.start(serverBin, args);
    QString base;
    // Blocks for about ten seconds at most, 100 rounds of 100 ms.
    for (int i = 0; i < 100 && base.isEmpty(); ++i) {
        server.waitForReadyRead(100);
        const QString out = QString::fromUtf8(server.readAll());
        const qsizetype at = out.indexOf(QStringLiteral("listening on "));
        // 13 is the length of "listening on "; the rest of that line becomes the base URL.
        if (at >= 0) base = out.mid(at + 13).section(u'\n', 0, 0).trimmed();
    }
    if (base.isEmpty()) {
        std::printf("error: orquel-server did not start\n");
        co_return 1;
    }
    // These settings must be in place before registerUser sends the first request.
    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), base);
    EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
    EnvConfig::globalEnvMap().insert(QStringLiteral("S3_BUCKET_NAME"), QStringLiteral("orquel-catalogo"));
    const auto user = co_await ApiBackend::instance().registerUser(
        QStringLiteral("bench@example.com"), QStringLiteral("Bench"), QStringLiteral("bench-secreto"),
        QStringLiteral("bench"));
    QStringList columns;
    columns << QStringLiteral("A");
    const Catalog cat = co_await ApiBackend::instance().createCatalog(
        columns, QStringLiteral("catálogo de prueba"), QStringLiteral("Bench"));
    // A sparse file: its pages are never in this process's memory unless the upload reads them in.
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    {
        // The inner block closes the file before the upload opens it by path.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.resize(mib * 1048576);
    }
    // Resident memory just before the upload, the base that the growth is counted from.
    const long baseKb = statusKb("VmRSS:");
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs resets the kernel's peak (VmHWM) to the current resident size.
    // Without it the peak could come from the setup above; if the file cannot be opened, that is
    // what the figure covers.
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
    refs.close();
    QElapsedTimer t;
    t.start();
    const QString address = co_await S3Service::instance().uploadFile(cat.id, QStringLiteral("big.mp4"), path,
                                                                      FileType::multimedia, user->id);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    const long peakKb = statusKb("VmHWM:");
    // The size is in MiB but the speed in decimal megabytes: 1024 MiB in 2 s prints 537 MB/s.
    std::printf("uploaded %lld MiB by presigned PUT in %.2f s: %.0f MB/s\n", mib, seconds,
                double(mib) * 1048576.0 / 1e6 / seconds);
    std::printf("application memory: %.1f MiB before, peak %.1f MiB during the upload: grew %.1f MiB (goal < "
                "32 MiB)\n",
                baseKb / 1024.0, peakKb / 1024.0, (peakKb - baseKb) / 1024.0);
    std::printf("stored as %s\n", qPrintable(address));
    server.terminate();
    // Asks first and kills only after five seconds, so the server can close its data before the
    // directory goes.
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(2000);
    }
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::printf("usage: bench_upload ORQUEL_SERVER [MiB]\n");
        return 2;
    }
    Log::setEcho(false);
    PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                           std::make_shared<MemoryStore>());
    const QString serverBin = QString::fromLocal8Bit(argv[1]);
    const qint64 mib = argc > 2 ? atoll(argv[2]) : 1024;
    // Stays 1 unless run() delivers its own result, so leaving the event loop any other way
    // reports failure.
    int rc = 1;
    // The callback holds rc by reference, which is valid because main() stays in app.exec() until
    // quit() is called.
    QCoro::connect(run(serverBin, mib), &app, [&](int r) {
        rc = r;
        app.quit();
    });
    app.exec();
    return rc;
}
