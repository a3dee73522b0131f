// The project backup against real temporary trees: what the walk leaves out,
// the ZIP read back by real clients (unzip -t and Python's zipfile), progress,
// symbolic links, unreadable folders and files, cancel, and the local copy.
#include "DateTime.h"
#include "RunTask.h"
#include "services/ProjectBackupService.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::runTask;

namespace {

// Creates missing parent folders first, so a test can name a deep path directly. The bytes are
// flushed when f closes at the end. A failed open ends just this helper, because ASSERT returns
// from the function it stands in: the test is marked failed, but its next lines still run.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The seed is fixed, so two calls with the same n give the same bytes and a failure can be
// repeated. The loop writes four bytes at a time, so n must be a multiple of 4, as 300000 and 2
// MiB are: with n = 10, bytes 8 and 9 would stay uninitialised.
QByteArray randomBytes(qsizetype n) {
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (qsizetype i = 0; i + 4 <= n; i += 4) {
        const quint32 v = rng.generate();
        memcpy(out.data() + i, &v, 4);
    }
    return out;
}

// Lowercase hex, the form Python's hexdigest() prints, so both sides can be compared as plain
// strings.
QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One archive entry as readWithPython reports it. The mode holds permission bits without the file
// type, so it compares directly with an octal literal such as 0755.
struct ZipEntry {
    QString md5;
    int mode = 0;
};

// The archive as Python's zipfile reads it: name → contents' MD5 and Unix mode.
// Fails the test when zipfile finds a bad entry.
QMap<QString, ZipEntry> readWithPython(const QString& zipPath) {
    // testzip() returns None when it finds no bad CRC, which reaches the JSON as null. The upper
    // 16 bits of external_attr hold the Unix mode; the mask drops the file type, so 0o100755
    // becomes 0o755. With -c, sys.argv[1] is the first argument after the script text.
    const QString script =
        QStringLiteral("import hashlib, json, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "bad = z.testzip()\n"
                       "out = {'bad': bad, 'entries': [[i.filename, hashlib.md5(z.read(i)).hexdigest(), "
                       "(i.external_attr >> 16) & 0o7777] for i in z.infolist()]}\n"
                       "print(json.dumps(out))\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, zipPath});
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the function goes on with whatever output there is, down to an empty map.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // A missing key gives an undefined value, for which isNull() is false. Output that is not the
    // expected JSON therefore fails here too, instead of passing as an archive without bad
    // entries.
    EXPECT_TRUE(doc.value(QStringLiteral("bad")).isNull()) << "zipfile found a bad entry";
    // Keyed by name, so the entries come out sorted and can be compared with the keys of another
    // QMap. Two entries of the same name would collapse into one, the later replacing the earlier.
    QMap<QString, ZipEntry> out;
    for (const QJsonValue& v : doc.value(QStringLiteral("entries")).toArray()) {
        const QJsonArray e = v.toArray();
        out.insert(e.at(0).toString(), ZipEntry{e.at(1).toString(), e.at(2).toInt()});
    }
    return out;
}

// `unzip -t`: every entry's CRC checked by Info-ZIP.
void expectUnzipAccepts(const QString& zipPath) {
    QProcess p;
    // unzip is looked up in PATH, unlike Python above. If it cannot be started, waitForFinished
    // returns false and the assertion stops the helper before the exit code is read.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString()
                               << p.readAllStandardError().toStdString();
}

// Turns a failure into its text, so that a test can compare it with EXPECT_EQ. An exception of
// another type than AppError passes through and fails the test. Cases that expect success compare
// with the placeholder returned at the end.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const AppError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Permission checks do not apply to root: while this guard lives the process
// (every thread) runs with the effective user "nobody", so a folder with mode
// 000 really cannot be listed.
class NotRoot {
public:
    NotRoot() {
        // _wasRoot becomes true just when the switch worked, so the destructor undoes nothing that
        // was not done. A process that was not root to begin with stays as it is, and effective()
        // is already true.
        if (::geteuid() == 0) _wasRoot = ::seteuid(65534) == 0;
    }
    // Going back is possible because seteuid leaves the real user ID at 0. A failure is reported,
    // since the tests that follow would otherwise run as "nobody".
    ~NotRoot() {
        if (_wasRoot) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    // Ask this before relying on permissions: false means the process is still root, and a mode of
    // 000 stops nothing.
    bool effective() const { return ::geteuid() != 0; }

private:
    bool _wasRoot = false;
};

// Gives a test its own project, backup store and temporary folder below one QTemporaryDir, and
// points the service at them through the environment. Environment and service belong to the whole
// process, so they are set up before a test and cleared after it.
class ProjectBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_tmp.isValid());
        // Readable by "nobody" for the permission cases.
        ::chmod(QFile::encodeName(_tmp.path()).constData(), 0755);
        // The project sits below folders named like excluded entries: only
        // paths inside the project count.
        root = _tmp.filePath(QStringLiteral("build-tools/backups/proyecto"));
        store = _tmp.filePath(QStringLiteral("store"));
        temp = _tmp.filePath(QStringLiteral("tmp"));
        QDir().mkpath(root);
        // The folder must exist before a run needs it. It is opened to other users below because
        // the permission test builds its ZIP as "nobody".
        QDir().mkpath(temp);
        ::chmod(QFile::encodeName(temp).constData(), 0777);
        qputenv("ORQUEL_BACKUP_DIR", store.toUtf8());
        // This variable can also set the base path. Removing it keeps a value from the surrounding
        // shell out of the tests.
        qunsetenv("ORQUEL_BACKUPS_DIR");
        // QDir::tempPath() follows TMPDIR on Unix, so temporary files made through Qt land in a
        // folder that holds nothing else. The isEmpty() checks on temp depend on this.
        qputenv("TMPDIR", temp.toUtf8());
        // Comes after the variables: the service keeps its base path once it has read it, and a
        // changed variable takes effect after a reset.
        ProjectBackupService::resetForTests();
    }
    void TearDown() override {
        ProjectBackupService::resetForTests();
        qunsetenv("ORQUEL_BACKUP_DIR");
        qunsetenv("TMPDIR");
    }

    ProjectBackupService& service() { return ProjectBackupService::instance(); }

    // A small project: what must be kept, and what must be left out.
    QMap<QString, QByteArray> makeProject() {
        // Keys are paths relative to the root, exactly as they must appear in the archive. Several
        // sit close to an excluded name: build-tools to build, .github to .git, app/notes.LOG to
        // *.log, while app/build is a file where a folder would be left out. empty.txt covers an
        // entry of zero bytes.
        const QMap<QString, QByteArray> kept = {
            {QStringLiteral("CMakePresets.json"), "{}"},
            {QStringLiteral(".gitignore"), "/build/\n"},
            {QStringLiteral(".github/workflows/ci.yml"), "on: push\n"},
            {QStringLiteral("build-tools/gen.py"), "print(1)\n"},
            {QStringLiteral("app/main.cpp"), "int main() {}\n"},
            {QStringLiteral("app/notes.LOG"), "kept: patterns are case-sensitive"},
            {QStringLiteral("app/build"), "a file named build is not the build folder"},
            {QStringLiteral("docs/ñandú café.md"), "# UTF-8 names\n"},
            {QStringLiteral("empty.txt"), ""},
            {QStringLiteral("data/random.bin"), randomBytes(300000)},
        };
        for (auto it = kept.begin(); it != kept.end(); ++it)
            writeFile(QDir(root).filePath(it.key()), it.value());
        // None of these paths is in the returned map, so one that slips through shows up as an
        // extra archive entry and a wrong file count.
        for (const char* left :
             {"build/dev/App.o", ".git/HEAD", ".cache/clangd/index", "node_modules/x/index.js",
              "lib/build/out.o", "backups/old.zip", "app/debug.log", ".DS_Store", "app/x.swp",
              "compile_commands.json", "android/app/build/a.apk", "CMakeFiles/cache.txt"})
            writeFile(QDir(root).filePath(QString::fromUtf8(left)), "left out");
        ::chmod(QFile::encodeName(QDir(root).filePath(QStringLiteral("build-tools/gen.py"))).constData(),
                0755);
        return kept;
    }

    void expectZipHolds(const QString& zipPath, const QMap<QString, QByteArray>& files) {
        expectUnzipAccepts(zipPath);
        const QMap<QString, ZipEntry> entries = readWithPython(zipPath);
        // Both key lists are sorted, so this one comparison finds missing entries as well as
        // entries that should have been left out. The loop below has just the contents to compare.
        EXPECT_EQ(entries.keys(), files.keys());
        for (auto it = files.begin(); it != files.end(); ++it)
            EXPECT_EQ(entries.value(it.key()).md5, md5(it.value())) << it.key().toStdString();
    }

    // Owns everything the test puts on disk: the tree is removed when the fixture is destroyed,
    // after TearDown. A folder left at mode 000 could hinder that, so the permission test restores
    // the modes itself.
    QTemporaryDir _tmp;
    QString root;
    // Backup base path handed to the service. SetUp creates no folder here; a test that needs one
    // beforehand makes it.
    QString store;
    QString temp;
};

// One row per path: whether the walk leaves it out.
TEST(ProjectBackupExclusions, WholeComponentsOfTheRelativePath) {
    // isDirectory describes the last component alone. Those before it are folders by position:
    // "src/build/x.o" is a file yet excluded, because "build" stands there as a folder, while
    // "build" with isDirectory false is kept.
    struct Row {
        const char* path;
        bool isDirectory;
        bool excluded;
    };
    // Near pairs show where a rule stops. "Pods" is excluded below ios but kept at the root, and
    // .qt is excluded below macos, linux and windows but kept at the root. File patterns respect
    // case and look at the ending: notes.log goes, notes.LOG and log.txt stay.
    const Row rows[] = {
        {"build", true, true},
        {"src/build", true, true},
        {"src/build/x.o", false, true},
        {"build", false, false}, // a script named build
        {"build-tools", true, false},
        {"prebuild", true, false},
        {".git", true, true},
        {".github", true, false},
        {".github/workflows/ci.yml", false, false},
        {".gitignore", false, false},
        {"sub/.git/HEAD", false, true},
        {".cache", true, true},
        {"CMakeFiles", true, true},
        {"node_modules/x/index.js", false, true},
        {"coverage", true, true},
        {".idea", true, true},
        {".vscode/settings.json", false, true},
        {"ios/Pods", true, true},
        {"Pods", true, false},
        {"android/.gradle", true, true},
        {"android/app/build/out.apk", false, true},
        {"android/app/src/Main.kt", false, false},
        {"macos/.qt", true, true},
        {".qt", true, false},
        {"linux/.qt", true, true},
        {"windows/.qt/x", false, true},
        {"macos/OrquelUpdater.framework", true, true},
        {"backups", true, true},
        {"mybackups", true, false},
        {"backups.md", false, false},
        {"compile_commands.json", false, true},
        {"docs/compile_commands.json", false, true},
        {"CMakeLists.txt.user", false, true},
        {"CMakeLists.txt", false, false},
        {"notes.log", false, true},
        {"notes.LOG", false, false},
        {"log.txt", false, false},
        {"a/.DS_Store", false, true},
        {"x.swp", false, true},
        {"x.swo", false, true},
        {"t.tmp", false, true},
        {"f.bak", false, true},
        {"Main.class", false, true},
        {"logs", true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ProjectBackupService::isExcluded(QString::fromUtf8(r.path), r.isDirectory), r.excluded)
            << r.path << (r.isDirectory ? " (folder)" : " (file)");

    // The fixed order begins and ends as documented.
    const auto& entries = ProjectBackupService::excludedEntries();
    // An assertion, because front() and at(6) below need a filled table.
    ASSERT_GE(entries.size(), 18u);
    EXPECT_EQ(entries.front().path, QStringLiteral("build"));
    EXPECT_EQ(entries.at(6).path, QStringLiteral(".git"));
}

TEST_F(ProjectBackupTest, ZipHoldsTheIncludedFilesReadableByRealClients) {
    const QMap<QString, QByteArray> kept = makeProject();
    // Sum of the uncompressed contents: 300000 random bytes and 131 bytes of text, so 300131.
    qint64 bytes = 0;
    for (const QByteArray& b : kept)
        bytes += b.size();

    Log::Capture log;
    // Copied out of the inner block because the result object dies with it, and the path is needed
    // afterwards to see that the file is gone.
    QString zipPath;
    {
        ProjectZipResult zip = runTask(service().createProjectZipInMemory(root));
        zipPath = zip.zipPath;
        // The last three digits are optional because the stamp carries microseconds just when they
        // are not zero.
        EXPECT_TRUE(
            QRegularExpression(
                QStringLiteral(R"(^project_backup_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}(\d{3})?\.zip$)"))
                .match(zip.fileName)
                .hasMatch())
            << zip.fileName.toStdString();
        EXPECT_EQ(QFileInfo(zip.zipPath).fileName(), zip.fileName);
        EXPECT_EQ(zip.filesCount, kept.size());
        EXPECT_EQ(zip.sizeBytes, bytes);
        // Two different sizes: sizeBytes counts the contents before compression, zipBytes is the
        // length of the ZIP on disk.
        EXPECT_EQ(zip.zipBytes, QFileInfo(zip.zipPath).size());
        expectZipHolds(zip.zipPath, kept);
        // makeProject gave this file mode 0755, so it must come out of the archive still
        // executable.
        EXPECT_EQ(readWithPython(zip.zipPath).value(QStringLiteral("build-tools/gen.py")).mode, 0755);
    }
    // The temporary ZIP goes away with the last copy of the result.
    EXPECT_FALSE(QFileInfo::exists(zipPath));
    EXPECT_TRUE(QDir(temp).isEmpty());

    // The texts say "en memoria", although the result is a file on disk at zipPath. They are
    // compared literally, so rewording a log line in the service breaks these checks.
    EXPECT_TRUE(log.contains(QStringLiteral("📦 Creando ZIP del proyecto en memoria...")));
    EXPECT_TRUE(log.contains(QStringLiteral("   Origen: %1").arg(root)));
    EXPECT_TRUE(log.contains(QStringLiteral("   ✅ Archivos añadidos al ZIP: %1").arg(kept.size())));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ ZIP creado en memoria: project_backup_")));
}

TEST_F(ProjectBackupTest, ProgressLinesEveryHundredFilesAndProgressValues) {
    // This manifest and i from 1 to 249 make 250 files, together 2 + 249 * 1000 = 249002 bytes.
    writeFile(QDir(root).filePath(QStringLiteral("CMakePresets.json")), "{}");
    for (int i = 1; i < 250; ++i)
        writeFile(QDir(root).filePath(QStringLiteral("src/f%1.txt").arg(i)),
                  QByteArray(1000, char('a' + i % 26)));

    Log::Capture log;
    std::vector<ProjectBackupProgress> seen;
    ProjectZipResult zip = runTask(service().createProjectZipInMemory(
        root, [&seen](const ProjectBackupProgress& p) { seen.push_back(p); }));
    EXPECT_EQ(zip.filesCount, 250);
    // 250 files pass a full hundred twice, at 100 and at 200. The last 50 give no line of their
    // own.
    EXPECT_EQ(log.count(QStringLiteral("   📄 Archivos añadidos: ")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("   📄 Archivos añadidos: 100...")));
    EXPECT_TRUE(log.contains(QStringLiteral("   📄 Archivos añadidos: 200...")));

    // Scanning first (total unknown), then compressing up to done == total.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().stage, ProjectBackupProgress::Stage::scanning);
    EXPECT_EQ(seen.front().total, 0);
    const ProjectBackupProgress& last = seen.back();
    EXPECT_EQ(last.stage, ProjectBackupProgress::Stage::compressing);
    // Compression progress counts uncompressed bytes, so its total equals sizeBytes and not the
    // size of the ZIP.
    EXPECT_EQ(last.total, zip.sizeBytes);
    EXPECT_EQ(last.done, last.total);
    EXPECT_EQ(last.filesCount, 250);
    // done may repeat but must not fall. Scanning reports are passed over, because their values
    // belong to another stage.
    qint64 previous = 0;
    for (const ProjectBackupProgress& p : seen) {
        if (p.stage != ProjectBackupProgress::Stage::compressing) continue;
        EXPECT_GE(p.done, previous);
        previous = p.done;
    }
}

TEST_F(ProjectBackupTest, LinksToFoldersAreNotFollowed) {
    writeFile(QDir(root).filePath(QStringLiteral("CMakePresets.json")), "{}");
    writeFile(QDir(root).filePath(QStringLiteral("src/a.txt")), "a");
    writeFile(_tmp.filePath(QStringLiteral("outside.txt")), "outside");
    // symlink() does not need its target to exist, which allows the dangling link below. The
    // assertion returns from the lambda alone, not from the test.
    const auto link = [this](const QString& target, const char* name) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(QDir(root).filePath(QString::fromUtf8(name))).constData()),
                  0);
    };
    link(root, "src/loop");                                           // a cycle back to the root
    link(QStringLiteral("/"), "everything");                          // the whole file system
    link(_tmp.filePath(QStringLiteral("outside.txt")), "linked.txt"); // a file: its contents are kept
    link(_tmp.filePath(QStringLiteral("missing")), "dangling");

    Log::Capture log;
    ProjectZipResult zip = runTask(service().createProjectZipInMemory(root));
    // A link to a folder must not appear even as an empty entry, since expectZipHolds compares the
    // complete list of names. The link to a file appears under its own name, linked.txt, with the
    // contents of its target.
    const QMap<QString, QByteArray> expected = {
        {QStringLiteral("CMakePresets.json"), "{}"},
        {QStringLiteral("src/a.txt"), "a"},
        {QStringLiteral("linked.txt"), "outside"},
    };
    expectZipHolds(zip.zipPath, expected);
    // The broken link is reported with its full path and the run still succeeds: one bad entry
    // does not cost the whole backup.
    EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️  Error añadiendo %1")
                                 .arg(QDir(root).filePath(QStringLiteral("dangling")))));
}

TEST_F(ProjectBackupTest, UnreadableRootFailsUnreadableFoldersAndFilesBelowAreReported) {
    writeFile(QDir(root).filePath(QStringLiteral("CMakePresets.json")), "{}");
    writeFile(QDir(root).filePath(QStringLiteral("ok/a.txt")), "a");
    writeFile(QDir(root).filePath(QStringLiteral("closed/secret.txt")), "s");
    writeFile(QDir(root).filePath(QStringLiteral("ok/secret.txt")), "s");
    // The backup base must exist and be writable for others before the user changes, because
    // createProjectBackup runs below as "nobody".
    QDir().mkpath(store);
    ::chmod(QFile::encodeName(store).constData(), 0777);
    const QByteArray closed = QFile::encodeName(QDir(root).filePath(QStringLiteral("closed")));
    const QByteArray secret = QFile::encodeName(QDir(root).filePath(QStringLiteral("ok/secret.txt")));
    ::chmod(closed.constData(), 0);
    ::chmod(secret.constData(), 0);

    {
        // The inner block limits how long the process runs as "nobody". log and zip are declared
        // after guard and so are destroyed before it, and root rights are back when the modes are
        // restored after the block.
        NotRoot guard;
        if (!guard.effective()) {
            ::chmod(closed.constData(), 0755);
            GTEST_SKIP() << "cannot drop root privileges here, so permissions are not enforced";
        }
        Log::Capture log;
        ProjectZipResult zip = runTask(service().createProjectZipInMemory(root));
        EXPECT_EQ(zip.filesCount, 2); // CMakePresets.json, ok/a.txt
        EXPECT_TRUE(log.contains(
            QStringLiteral("   ⚠️  No se puede acceder al directorio %1: Permission denied (omitido)")
                .arg(QString::fromUtf8(closed))));
        EXPECT_TRUE(log.contains(QStringLiteral("   ⚠️  Error añadiendo %1: Permission denied")
                                     .arg(QString::fromUtf8(secret))));
        expectUnzipAccepts(zip.zipPath);

        // The same closed folder is judged by its role: below the root it was skipped with a
        // warning, but as the root itself it makes the run fail, with the same text in both ways
        // of making a backup.
        const QString rootFailure = QStringLiteral(
            "No se puede acceder al directorio del proyecto por falta de permisos.\n"
            "Por favor, selecciona el directorio del proyecto para otorgar permisos de lectura.\n"
            "Error: Permission denied");
        const QString closedRoot = QString::fromUtf8(closed);
        EXPECT_EQ(failureOf([&] { runTask(service().createProjectZipInMemory(closedRoot)); }), rootFailure);
        EXPECT_EQ(failureOf([&] { runTask(service().createProjectBackup(closedRoot)); }), rootFailure);
        EXPECT_TRUE(QDir(service().projectBackupsPath()).isEmpty()); // no folder made for it
    }
    ::chmod(closed.constData(), 0755);
    ::chmod(secret.constData(), 0644);
}

// More entries than the classic ZIP format can count (65,535): the archive
// switches to ZIP64 and real clients still read every entry.
TEST_F(ProjectBackupTest, ManyFilesNeedZip64) {
    // 465 more than the limit. The files are spread a thousand to a folder: i = 65999 goes to d65,
    // which makes 66 folders.
    const int files = 66000;
    for (int i = 0; i < files; ++i) {
        const QString dir = QStringLiteral("%1/d%2").arg(root).arg(i / 1000);
        if (i % 1000 == 0) QDir().mkpath(dir);
        // Opened directly instead of through writeFile, which would call mkpath for each of the
        // 66000 files; above, it runs once per thousand.
        QFile f(QStringLiteral("%1/%2").arg(dir).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ProjectZipResult zip = runTask(service().createProjectZipInMemory(root));
    EXPECT_EQ(zip.filesCount, files);
    expectUnzipAccepts(zip.zipPath);
    // The map holds one item per name, so the size matches just when 66000 different names were
    // read.
    EXPECT_EQ(readWithPython(zip.zipPath).size(), files);
    // The ZIP64 end of central directory record sits near the end.
    QFile f(zip.zipPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Without an archive comment the ZIP64 end record (56 bytes), its locator (20) and the classic
    // end record (22) take the last 98 bytes, so 200 are enough to find the signature.
    ASSERT_TRUE(f.seek(f.size() - 200));
    EXPECT_TRUE(f.read(200).contains(QByteArray("PK\x06\x06", 4)));
}

TEST_F(ProjectBackupTest, FailuresCarryTheirTexts) {
    // A path that is a file, not a folder.
    const QString file = _tmp.filePath(QStringLiteral("file.txt"));
    writeFile(file, "x");
    // The two ways of making a backup word this failure differently, so a shared text would not
    // do.
    EXPECT_EQ(failureOf([&] { runTask(service().createProjectZipInMemory(file)); }),
              QStringLiteral("El directorio no existe: %1").arg(file));
    EXPECT_EQ(failureOf([&] { runTask(service().createProjectBackup(file)); }),
              QStringLiteral("El directorio del proyecto no existe: %1").arg(file));

    // Nothing but excluded content.
    writeFile(QDir(root).filePath(QStringLiteral("build/x.o")), "x");
    writeFile(QDir(root).filePath(QStringLiteral("debug.log")), "x");
    Log::Capture log;
    EXPECT_EQ(failureOf([&] { runTask(service().createProjectZipInMemory(root)); }),
              QStringLiteral("No se encontraron archivos para respaldar"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("❌ Error creando ZIP en memoria: No se encontraron archivos para respaldar")));
    EXPECT_TRUE(QDir(temp).isEmpty());
}

TEST_F(ProjectBackupTest, CancelLeavesNothingAndLaterRunsWork) {
    writeFile(QDir(root).filePath(QStringLiteral("CMakePresets.json")), "{}");
    // Random bytes hardly compress, and 24 files of 2 MiB give 48 MiB of work, which leaves a run
    // time to notice the cancel before it is finished.
    const QByteArray chunk = randomBytes(2 * 1024 * 1024);
    for (int i = 0; i < 24; ++i)
        writeFile(QDir(root).filePath(QStringLiteral("data/blob%1.bin").arg(i)), chunk);

    using Stage = ProjectBackupProgress::Stage;
    for (Stage stopAt : {Stage::scanning, Stage::compressing}) {
        // Limits the run to one cancel, sent from inside the progress callback. The check after
        // the run uses it to show that the wanted stage was really reached.
        bool cancelled = false;
        auto onProgress = [&](const ProjectBackupProgress& p) {
            if (p.stage == stopAt && !cancelled) {
                cancelled = true;
                service().cancel();
            }
        };
        EXPECT_THROW(runTask(service().createProjectZipInMemory(root, onProgress)), ProjectBackupCancelled);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(QDir(temp).isEmpty()) << "stage " << int(stopAt);
    }

    // The local way: cancelled while copying, then while compressing.
    for (Stage stopAt : {Stage::copying, Stage::compressing}) {
        bool cancelled = false;
        auto onProgress = [&](const ProjectBackupProgress& p) {
            if (p.stage == stopAt && !cancelled) {
                cancelled = true;
                service().cancel();
            }
        };
        EXPECT_THROW(runTask(service().createProjectBackup(root, onProgress)), ProjectBackupCancelled);
        EXPECT_TRUE(cancelled);
        // Two things have to go in the local way, the copied folder and the ZIP beside it. Both
        // would be found here.
        EXPECT_TRUE(QDir(service().projectBackupsPath()).isEmpty()) << "stage " << int(stopAt);
    }

    // A cancel touches only the runs of its time.
    ProjectZipResult zip = runTask(service().createProjectZipInMemory(root));
    // The 24 blobs and the manifest.
    EXPECT_EQ(zip.filesCount, 25);
}

TEST_F(ProjectBackupTest, LocalBackupCopiesTheIncludedFilesAndZipsTheCopy) {
    const QMap<QString, QByteArray> kept = makeProject();
    qint64 bytes = 0;
    for (const QByteArray& b : kept)
        bytes += b.size();
    // The backups folder inside the project, under a name the table does not
    // know: the walk still leaves it (and its earlier backups) out.
    qputenv("ORQUEL_BACKUP_DIR", QDir(root).filePath(QStringLiteral("keep")).toUtf8());
    ProjectBackupService::resetForTests();
    // Stands for a backup made earlier. If the walk entered this folder, the file would appear as
    // an extra entry below, and new backups would swallow the older ones.
    writeFile(QDir(root).filePath(QStringLiteral("keep/project_backups/old/a.txt")), "old");

    Log::Capture log;
    const ProjectBackupInfo info = runTask(service().createProjectBackup(root));
    EXPECT_EQ(QFileInfo(info.backupPath).absolutePath(), service().projectBackupsPath());
    EXPECT_TRUE(QFileInfo(info.backupPath).fileName().startsWith(QStringLiteral("project_backup_")));
    EXPECT_EQ(info.zipPath, info.backupPath + QStringLiteral(".zip"));
    EXPECT_EQ(info.filesCount, kept.size());
    EXPECT_EQ(info.totalSize, bytes);
    // Entry names are relative to the copied folder: the archive holds app/main.cpp, without the
    // stamped folder name in front.
    expectZipHolds(info.zipPath, kept);

    // The copy mirrors the kept files and stays beside the ZIP.
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        QFile f(QDir(info.backupPath).filePath(it.key()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(f.readAll(), it.value());
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(info.backupPath).filePath(QStringLiteral("keep"))));

    for (const char* line :
         {"📦 Iniciando backup del proyecto...", "   ⏭️  Omitiendo directorio: node_modules",
          "   ⏭️  Omitiendo directorio: build", "   ⏭️  Omitiendo archivo: .DS_Store",
          "   ⏭️  Omitiendo directorio de backups: keep", "✅ Backup del proyecto completado",
          "📦 Comprimiendo backup en ZIP..."})
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    // A search text may be just the start of a log line, so the check for "directorio: build"
    // above would also be met by a line about build-tools. This one rules that out.
    EXPECT_FALSE(log.contains(QStringLiteral("Omitiendo directorio: build-tools")));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ ZIP creado: %1").arg(info.zipPath)));
    // With the 300131 bytes of makeProject this is 300131 / 1024, so the text is "293.10 KB".
    EXPECT_EQ(info.sizeFormatted(), QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 2));
}

TEST_F(ProjectBackupTest, ProjectRootAndLocations) {
    // Chosen paths are never refused; found ones must look like a project root.
    const QString plain = _tmp.filePath(QStringLiteral("plain"));
    const QString withManifest = _tmp.filePath(QStringLiteral("withManifest"));
    const QString withGit = _tmp.filePath(QStringLiteral("withGit"));
    // Gets a manifest like withManifest, so its refusal below can come just from where it lies.
    const QString sandboxed = _tmp.filePath(QStringLiteral("Library/Containers/app"));
    QDir().mkpath(plain);
    writeFile(QDir(withManifest).filePath(QStringLiteral("CMakePresets.json")), "{}");
    writeFile(QDir(withGit).filePath(QStringLiteral(".git/HEAD")), "ref: refs/heads/main\n");
    writeFile(QDir(sandboxed).filePath(QStringLiteral("CMakePresets.json")), "{}");
    const auto refused = [](const QString& path) {
        return QStringLiteral("No se puede acceder a una carpeta de proyecto válida para el backup (%1). "
                              "Selecciona manualmente la carpeta raíz del proyecto.")
            .arg(path);
    };
    const auto check = [](const QString& path, bool chosen) {
        return failureOf([&] { ProjectBackupService::_assertBackupableProjectRoot(path, chosen); });
    };
    EXPECT_EQ(check(plain, true), QStringLiteral("<no failure>"));
    EXPECT_EQ(check(sandboxed, true), QStringLiteral("<no failure>"));
    EXPECT_EQ(check(withManifest, false), QStringLiteral("<no failure>"));
    EXPECT_EQ(check(withGit, false), QStringLiteral("<no failure>"));
    EXPECT_EQ(check(plain, false), refused(plain));
    EXPECT_EQ(check(sandboxed, false), refused(sandboxed));

    // The default path is the working directory: "/" is refused.
    const QString cwd = QDir::currentPath();
    // The working directory belongs to the whole process. It is set back right after the two
    // checks, or later tests would start in "/".
    QDir::setCurrent(QStringLiteral("/"));
    EXPECT_EQ(ProjectBackupService::_resolveDefaultProjectPath(), QStringLiteral("/"));
    EXPECT_EQ(failureOf([&] { runTask(service().createProjectZipInMemory()); }),
              refused(QStringLiteral("/")));
    QDir::setCurrent(cwd);

    // Blank overrides are passed over; the base path is normalised and kept.
    qputenv("ORQUEL_BACKUP_DIR", "   ");
    // The trailing space and the "x/.." part both have to disappear, which leaves bk directly
    // below the temporary folder. x does not exist, so the path is cleaned as text.
    qputenv("ORQUEL_BACKUPS_DIR", (_tmp.path() + QStringLiteral("/x/../bk ")).toUtf8());
    ProjectBackupService::resetForTests();
    EXPECT_EQ(service().backupBasePath(), _tmp.filePath(QStringLiteral("bk")));
    qputenv("ORQUEL_BACKUPS_DIR", "/elsewhere");
    EXPECT_EQ(service().backupBasePath(), _tmp.filePath(QStringLiteral("bk")));
    EXPECT_EQ(service().projectBackupsPath(), _tmp.filePath(QStringLiteral("bk/project_backups")));
    qunsetenv("ORQUEL_BACKUP_DIR");
    qunsetenv("ORQUEL_BACKUPS_DIR");
    ProjectBackupService::resetForTests();
    EXPECT_EQ(service().backupBasePath(),
              QDir::cleanPath(qEnvironmentVariable("HOME") + "/OrquelZovororeBackups"));

    // The stamp: milliseconds always, microseconds when not zero, ":" as "-".
    const DateTime withMicros = *DateTime::parse(u"2025-03-05T09:07:01.123456");
    const DateTime withMillis = *DateTime::parse(u"2025-03-05T09:07:01.120");
    // .120 keeps its final zero and gets no microseconds, while .123456 keeps its six digits. The
    // pattern checked for the ZIP name accepts both lengths.
    EXPECT_EQ(ProjectBackupService::stampFor(withMicros), QStringLiteral("2025-03-05T09-07-01.123456"));
    EXPECT_EQ(ProjectBackupService::stampFor(withMillis), QStringLiteral("2025-03-05T09-07-01.120"));
}

} // namespace
