// The project ZIP against Info-ZIP's `zip -r` on the same tree: wall time and
// peak memory (resident high-water mark) of each, for a small and a large tree
// of mostly incompressible files, so that the memory figures show whether the
// archive's size reaches memory. Prints its figures; takes about a minute.
//
//   bench_project_zip [files] [megabytes]     default 10000 files, 500 MB
#include "services/ProjectBackupService.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Peak resident memory of this process in KiB since the last reset.
long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

long currentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Resets the high-water mark to the current resident size.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A tree of `files` files in folders of 100, `bytes` in all, sizes spread
// from 10% to 190% of the mean. Nine files in ten are random bytes, one in ten
// is repetitive text, as in a source tree with assets.
void makeTree(const QString& root, int files, qint64 bytes) {
    const qint64 mean = bytes / files;
    std::vector<char> buffer(size_t(mean * 2));
    quint64 state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/src/m%2").arg(root).arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0) QDir().mkpath(dir);
        const qint64 size = mean / 10 + qint64(next() % quint64(mean * 18 / 10));
        if (i % 10 == 0) {
            for (qint64 k = 0; k < size; ++k)
                buffer[size_t(k)] = "int value = compute(input); // keeps the state\n"[k % 48];
        } else {
            for (qint64 k = 0; k + 8 <= size; k += 8) {
                const quint64 v = next();
                std::memcpy(buffer.data() + k, &v, 8);
            }
        }
        QFile f(QStringLiteral("%1/f%2.dat").arg(dir).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(buffer.data(), size) != size) {
            std::fprintf(stderr, "cannot write the tree: %s\n", qPrintable(f.errorString()));
            std::exit(1);
        }
    }
    QFile manifest(root + QStringLiteral("/CMakePresets.json"));
    if (manifest.open(QIODevice::WriteOnly)) manifest.write("{}");
}

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
    long growthKiB = 0; // peak above the resident size before the run
    qint64 zipBytes = 0;
};

// `zip -r -q` of the tree, run from inside it. Its peak memory is read by GNU
// time: the resident high-water mark of a process started from this one would
// include this process's own memory (it survives the exec).
Figures infoZip(const QString& root, const QString& zipPath, const QString& memoryFile) {
    const std::string dir = QFile::encodeName(root).toStdString();
    const std::string out = QFile::encodeName(zipPath).toStdString();
    const std::string mem = QFile::encodeName(memoryFile).toStdString();
    const std::string script =
        "cd '" + dir + "' && exec /usr/bin/time -f %M -o '" + mem + "' zip -r -q '" + out + "' .";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot start zip\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Figures f;
    f.seconds = double(timer.nsecsElapsed()) / 1e9;
    f.zipBytes = QFileInfo(zipPath).size();
    QFile m(memoryFile);
    if (m.open(QIODevice::ReadOnly)) f.peakKiB = m.readAll().trimmed().toLong();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "zip failed\n");
        std::exit(1);
    }
    return f;
}

[[noreturn]] void failed(const std::exception& e) {
    std::fprintf(stderr, "backup failed: %s\n", e.what());
    std::exit(1);
}

QCoro::Task<void> runZip(QString root, Figures* f, int* files) {
    try {
        ProjectZipResult zip = co_await ProjectBackupService::instance().createProjectZipInMemory(root);
        f->zipBytes = zip.zipBytes;
        *files = zip.filesCount;
    } catch (const std::exception& e) {
        failed(e);
    }
}

QCoro::Task<void> runLocal(QString root, Figures* f) {
    try {
        ProjectBackupInfo info = co_await ProjectBackupService::instance().createProjectBackup(root);
        f->zipBytes = QFileInfo(info.zipPath).size();
    } catch (const std::exception& e) {
        failed(e);
    }
}

template <typename Run> Figures measure(Run run) {
    resetPeak();
    const long before = currentKiB();
    QElapsedTimer timer;
    timer.start();
    Figures f;
    run(&f);
    f.seconds = double(timer.nsecsElapsed()) / 1e9;
    f.peakKiB = peakKiB();
    f.growthKiB = f.peakKiB - before;
    return f;
}

void compare(const QString& scratch, int files, qint64 bytes, bool withLocal) {
    const QString root = scratch + QStringLiteral("/tree");
    std::printf("\n== %d files, %.0f MB ==\n", files, double(bytes) / 1048576.0);
    QElapsedTimer made;
    made.start();
    makeTree(root, files, bytes);
    std::printf("tree written in %.1f s\n", double(made.nsecsElapsed()) / 1e9);

    const Figures reference =
        infoZip(root, scratch + QStringLiteral("/info.zip"), scratch + QStringLiteral("/zip-memory.txt"));
    QFile::remove(scratch + QStringLiteral("/info.zip"));

    int added = 0;
    const Figures ours = measure([&](Figures* f) { QCoro::waitFor(runZip(root, f, &added)); });
    if (added != files + 1) std::printf("!! files added: %d\n", added);

    std::printf("%-34s %8s %12s %14s %10s\n", "", "time s", "peak RSS MB", "peak growth MB", "ZIP MB");
    std::printf("%-34s %8.2f %12.1f %14s %10.1f\n", "zip -r (Info-ZIP)", reference.seconds,
                double(reference.peakKiB) / 1024.0, "-", double(reference.zipBytes) / 1048576.0);
    std::printf("%-34s %8.2f %12.1f %14.1f %10.1f\n", "createProjectZipInMemory (libzip)", ours.seconds,
                double(ours.peakKiB) / 1024.0, double(ours.growthKiB) / 1024.0,
                double(ours.zipBytes) / 1048576.0);
    std::printf("time ratio ours / zip -r: %.2f\n", ours.seconds / reference.seconds);
    if (withLocal) {
        const Figures local = measure([&](Figures* f) { QCoro::waitFor(runLocal(root, f)); });
        std::printf("%-34s %8.2f %12.1f %14.1f %10.1f\n", "createProjectBackup (copy + ZIP)", local.seconds,
                    double(local.peakKiB) / 1024.0, double(local.growthKiB) / 1024.0,
                    double(local.zipBytes) / 1048576.0);
    }
    QDir(root).removeRecursively();
    QDir(scratch + QStringLiteral("/store")).removeRecursively();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const qint64 megabytes = argc > 2 ? std::atoll(argv[2]) : 500;

    // Everything (tree, temporary ZIP, local backups) stays in one scratch folder.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench-project-zip-XXXXXX"));
    if (!scratch.isValid()) return 1;
    qputenv("TMPDIR", scratch.path().toUtf8());
    qputenv("ORQUEL_BACKUP_DIR", (scratch.path() + QStringLiteral("/store")).toUtf8());
    std::printf("resident memory at start: %.1f MB\n", double(currentKiB()) / 1024.0);

    // A fifth of the tree first: the peak memory should not grow with the tree.
    compare(scratch.path(), files / 5, megabytes * 1048576 / 5, false);
    compare(scratch.path(), files, megabytes * 1048576, true);
    return 0;
}
