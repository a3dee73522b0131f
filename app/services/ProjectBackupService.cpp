#include "ProjectBackupService.h"

#include "DateTime.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

std::unique_ptr<ProjectBackupService>& holder() {
    static std::unique_ptr<ProjectBackupService> p;
    return p;
}

// What the walk leaves out, in this fixed order. Each entry is a sequence of
// whole path components matched against the path relative to the project root,
// anywhere in it: "build" leaves out every folder named build at any depth (and
// so everything inside it) but not "build-tools" or a file named "build";
// ".git" does not touch ".github" or ".gitignore". Folder entries apply to
// folders, file entries to files.
const std::vector<ProjectExclusion>& exclusionTable() {
    static const std::vector<ProjectExclusion> table = {
        {QStringLiteral("build"), false},                // our CMake presets build into build/<preset>
        {QStringLiteral(".cache"), false},               // clangd's index and other tool caches
        {QStringLiteral("compile_commands.json"), true}, // generated compilation database
        {QStringLiteral("CMakeLists.txt.user"), true},   // Qt Creator's per-user project settings
        {QStringLiteral(".idea"), false},
        {QStringLiteral(".vscode"), false},
        {QStringLiteral(".git"), false},
        {QStringLiteral("node_modules"), false}, // the server's test tools (s3rver) install here
        {QStringLiteral("coverage"), false},
        {QStringLiteral("ios/Pods"), false},
        {QStringLiteral("android/.gradle"), false},
        {QStringLiteral("android/app/build"), false},
        // Copies of built frameworks and Qt's generated deployment folder that a
        // platform build may leave in the per-platform folders.
        {QStringLiteral("macos/OrquelUpdater.framework"), false},
        {QStringLiteral("macos/OrquelPlatform.framework"), false},
        {QStringLiteral("macos/.qt"), false},
        {QStringLiteral("windows/.qt"), false},
        {QStringLiteral("linux/.qt"), false},
        {QStringLiteral("backups"), false},
        // CMake's own output of a configure run made inside the source tree.
        {QStringLiteral("CMakeFiles"), false},
    };
    return table;
}

// Split once: the walk checks every entry against every exclusion.
struct SplitExclusion {
    QStringList components;
    bool isFile;
};

const std::vector<SplitExclusion>& splitExclusions() {
    static const std::vector<SplitExclusion> split = [] {
        std::vector<SplitExclusion> out;
        for (const ProjectExclusion& e : exclusionTable())
            out.push_back({e.path.split(u'/'), e.isFile});
        return out;
    }();
    return split;
}

// Whether `sequence` occurs as consecutive items of `components[0, end)`.
bool containsSequence(const QStringList& components, qsizetype end, const QStringList& sequence) {
    const qsizetype k = sequence.size();
    for (qsizetype start = 0; start + k <= end; ++start) {
        bool same = true;
        for (qsizetype i = 0; i < k && same; ++i)
            same = components[start + i] == sequence[i];
        if (same) return true;
    }
    return false;
}

// Whether `components` ends with `sequence`.
bool endsWithSequence(const QStringList& components, const QStringList& sequence) {
    const qsizetype k = sequence.size();
    const qsizetype n = components.size();
    if (k > n) return false;
    for (qsizetype i = 0; i < k; ++i)
        if (components[n - k + i] != sequence[i]) return false;
    return true;
}

// Files left out by name wherever they are: Finder's folder settings, logs,
// temporary and backup copies, editor swap files, compiled Java classes.
// Case-sensitive: notes.LOG is kept.
bool isExcludedFileName(const QString& name) {
    static const char* const suffixes[] = {".log", ".tmp", ".bak", ".swp", ".swo", ".class"};
    if (name == QLatin1String(".DS_Store")) return true;
    for (const char* s : suffixes)
        if (name.endsWith(QLatin1String(s))) return true;
    return false;
}

QString errnoText(int code) {
    return QString::fromStdString(std::error_code(code, std::generic_category()).message());
}

bool isPermissionErrno(int code) {
    return code == EACCES || code == EPERM;
}

QString mb(qint64 bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

QString fromNative(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string toNative(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString normalised(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const QString kRootPermissionText = QString::fromUtf8(
    "No se puede acceder al directorio del proyecto por falta de permisos.\n"
    "Por favor, selecciona el directorio del proyecto para otorgar permisos de lectura.\nError: %1");

struct Cancelled {};

// `failure` when it is one of the service's own failure types (kept as they are
// so that callers can tell them apart), else nothing.
std::exception_ptr typedFailureOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ProjectFolderAccessError&) {
        return failure;
    } catch (const BackupFolderPermissionError&) {
        return failure;
    } catch (...) {
    }
    return nullptr;
}

// Progress from a worker thread, delivered as queued calls on the UI thread and
// thinned out so that a large tree does not flood the event queue.
class ProgressRelay {
public:
    ProgressRelay(ProjectBackupService::Progress onProgress, std::shared_ptr<std::atomic<bool>> cancelFlag)
        : _onProgress(std::move(onProgress))
        , _cancel(std::move(cancelFlag))
        , _app(QCoreApplication::instance()) {}

    void report(ProjectBackupProgress::Stage stage, qint64 done, qint64 total, int filesCount) {
        if (!_onProgress || !_app) return;
        const auto now = std::chrono::steady_clock::now();
        const bool final = total > 0 && done >= total;
        if (stage == _lastStage && !final && now - _lastSent < std::chrono::milliseconds(40)) return;
        _lastStage = stage;
        _lastSent = now;
        ProjectBackupProgress p;
        p.stage = stage;
        p.done = done;
        p.total = total;
        p.filesCount = filesCount;
        QMetaObject::invokeMethod(
            _app, [cb = _onProgress, p] { cb(p); }, Qt::QueuedConnection);
    }

    bool cancelled() const { return _cancel->load(); }
    void throwIfCancelled() const {
        if (cancelled()) throw Cancelled();
    }

private:
    ProjectBackupService::Progress _onProgress;
    std::shared_ptr<std::atomic<bool>> _cancel;
    QPointer<QCoreApplication> _app;
    std::optional<ProjectBackupProgress::Stage> _lastStage;
    std::chrono::steady_clock::time_point _lastSent;
};

struct FoundFile {
    std::string path;     // native absolute path
    QString relativePath; // relative to the walked root, "/" separated
    qint64 size = 0;
    mode_t mode = 0;
};

struct WalkOptions {
    bool applyExclusions = true;
    bool logTopLevelSkips = false;                    // the local way names what it leaves out at the top
    QString addedLine;                                // progress line after every 100th file ("" = none)
    QString fileErrorLine;                            // "   ⚠️  Error añadiendo %1: %2"
    std::vector<std::pair<dev_t, ino_t>> skipFolders; // the backups folders
};

// Walks a tree and lists the files to back up. Symbolic links to files count as
// the files they point to; links to folders are not followed, so a link cycle
// or a link to "/" cannot make the walk endless. Folders and files that cannot
// be read are logged and left out; only the root must be readable.
class TreeWalk {
public:
    TreeWalk(const QString& root, WalkOptions options, ProgressRelay& relay)
        : _rootText(root)
        , _options(std::move(options))
        , _relay(relay) {}

    void run() {
        walk(toNative(_rootText), QString(), true);
        // The last count when it was not a round hundred.
        _relay.report(ProjectBackupProgress::Stage::scanning, qint64(_files.size()), 0, int(_files.size()));
    }

    std::vector<FoundFile>& files() { return _files; }
    qint64 totalBytes() const { return _totalBytes; }

private:
    void walk(const std::string& dir, const QString& relative, bool isRoot) {
        DIR* handle = ::opendir(dir.c_str());
        if (!handle) {
            const int code = errno;
            if (isRoot) {
                if (isPermissionErrno(code))
                    throw ProjectFolderAccessError(kRootPermissionText.arg(errnoText(code)));
                throw AppError(errnoText(code));
            }
            Log::line(QString::fromUtf8("   ⚠️  No se puede acceder al directorio %1: %2 (omitido)")
                          .arg(fromNative(dir), errnoText(code)));
            return;
        }
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(handle);
            if (!e) {
                const int code = errno;
                if (code != 0)
                    Log::line(QString::fromUtf8("   ⚠️  No se puede acceder a %1: %2 (continuando...)")
                                  .arg(fromNative(dir), errnoText(code)));
                break;
            }
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(handle);
        // A stable order: the same tree gives the same archive.
        std::sort(names.begin(), names.end());

        for (const std::string& name : names) {
            _relay.throwIfCancelled();
            const std::string path = dir + '/' + name;
            const QString nameText = fromNative(name);
            const QString rel = relative.isEmpty() ? nameText : relative + u'/' + nameText;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) {
                fileError(path, errno);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                struct stat target;
                if (::stat(path.c_str(), &target) != 0) {
                    fileError(path, errno); // a dangling link
                    continue;
                }
                if (S_ISDIR(target.st_mode)) {
                    Log::line(QString::fromUtf8("   ⏭️  Omitiendo enlace a directorio: %1").arg(rel));
                    continue;
                }
                st = target;
            }
            if (S_ISDIR(st.st_mode)) {
                if (_options.applyExclusions && ProjectBackupService::isExcluded(rel, true)) {
                    if (isRoot && _options.logTopLevelSkips)
                        Log::line(QString::fromUtf8("   ⏭️  Omitiendo directorio: %1").arg(nameText));
                    continue;
                }
                if (isSkippedFolder(st)) {
                    if (isRoot && _options.logTopLevelSkips)
                        Log::line(QString::fromUtf8("   ⏭️  Omitiendo directorio de backups: %1")
                                      .arg(nameText));
                    continue;
                }
                walk(path, rel, false);
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue; // sockets, pipes, devices
            if (_options.applyExclusions && ProjectBackupService::isExcluded(rel, false)) {
                if (isRoot && _options.logTopLevelSkips)
                    Log::line(QString::fromUtf8("   ⏭️  Omitiendo archivo: %1").arg(nameText));
                continue;
            }
            // Opened once here so that an unreadable file is reported and left
            // out now, rather than failing the archive while it is written.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) {
                fileError(path, errno);
                continue;
            }
            ::close(fd);
            _files.push_back({path, rel, qint64(st.st_size), st.st_mode});
            _totalBytes += qint64(st.st_size);
            const int count = int(_files.size());
            if (!_options.addedLine.isEmpty() && count % 100 == 0) Log::line(_options.addedLine.arg(count));
            _relay.report(ProjectBackupProgress::Stage::scanning, count, 0, count);
        }
    }

    bool isSkippedFolder(const struct stat& st) const {
        for (const auto& [dev, ino] : _options.skipFolders)
            if (st.st_dev == dev && st.st_ino == ino) return true;
        return false;
    }

    void fileError(const std::string& path, int code) {
        if (!_options.fileErrorLine.isEmpty())
            Log::line(_options.fileErrorLine.arg(fromNative(path), errnoText(code)));
    }

    QString _rootText;
    WalkOptions _options;
    ProgressRelay& _relay;
    std::vector<FoundFile> _files;
    qint64 _totalBytes = 0;
};

// Folders the walk must never enter: the backups folders, identified by device
// and inode so that another spelling of the same path cannot slip through.
std::vector<std::pair<dev_t, ino_t>> identities(const QStringList& folders) {
    std::vector<std::pair<dev_t, ino_t>> out;
    for (const QString& f : folders) {
        struct stat st;
        if (::stat(toNative(f).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            out.emplace_back(st.st_dev, st.st_ino);
    }
    return out;
}

// libzip callbacks: progress during writing, and the cancel check.
struct ZipCallbacks {
    ProgressRelay* relay;
    qint64 totalBytes;
    int filesCount;
};

void zipProgress(zip_t*, double fraction, void* state) {
    auto* s = static_cast<ZipCallbacks*>(state);
    s->relay->report(ProjectBackupProgress::Stage::compressing, qint64(fraction * double(s->totalBytes)),
                     s->totalBytes, s->filesCount);
}

int zipCancel(zip_t*, void* state) {
    return static_cast<ZipCallbacks*>(state)->relay->cancelled() ? 1 : 0;
}

QString zipErrorText(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

[[noreturn]] void discardAndThrow(zip_t* archive, const QString& text) {
    zip_discard(archive);
    throw AppError(text);
}

// Writes `files` as a ZIP at `zipPath`, streaming every entry from its file
// (deflate, UTF-8 names, ZIP64 where sizes or counts need it). libzip writes to
// a temporary file beside `zipPath` and renames it into place only when the
// archive is complete, so a failure or a cancel leaves no partial file.
void writeZip(const QString& zipPath, const std::vector<FoundFile>& files, qint64 totalBytes,
              ProgressRelay& relay) {
    int openError = 0;
    zip_t* archive = zip_open(toNative(zipPath).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw AppError(text);
    }
    auto fail = [archive](const QString& text) { discardAndThrow(archive, text); };
    for (const FoundFile& f : files) {
        // The source reads the file only while the archive is written.
        zip_source_t* source = zip_source_file(archive, f.path.c_str(), 0, 0);
        if (!source) fail(zipErrorText(archive));
        const QByteArray name = f.relativePath.toUtf8();
        const zip_int64_t index =
            zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            fail(zipErrorText(archive));
        }
        const auto i = zip_uint64_t(index);
        if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0) fail(zipErrorText(archive));
        // Unix permissions travel with the entry: scripts stay executable.
        const zip_uint32_t attributes = zip_uint32_t(f.mode & 07777) | zip_uint32_t(S_IFREG);
        if (zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, attributes << 16) != 0)
            fail(zipErrorText(archive));
    }
    ZipCallbacks callbacks{&relay, totalBytes, int(files.size())};
    zip_register_progress_callback_with_state(archive, 0.001, zipProgress, nullptr, &callbacks);
    zip_register_cancel_callback_with_state(archive, zipCancel, nullptr, &callbacks);
    if (zip_close(archive) != 0) {
        const bool cancelled =
            zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_CANCELLED || relay.cancelled();
        const QString text = zipErrorText(archive);
        zip_discard(archive);
        if (cancelled) throw Cancelled();
        throw AppError(text);
    }
    relay.report(ProjectBackupProgress::Stage::compressing, totalBytes, totalBytes, int(files.size()));
}

// What a worker hands back: a value, a failure text, or a cancel. It is filled
// in place rather than returned through the future, whose result store would
// keep a copy (and with it the temporary ZIP) alive after the caller is done.
template <typename T> struct WorkerOutcome {
    std::optional<T> value;
    QString failure;
    std::exception_ptr typedFailure; // a failure of one of the service's own types, rethrown as it is
    bool cancelled = false;

    // Rethrows the failure with its type when it has one of its own.
    [[noreturn]] void rethrow() const {
        if (typedFailure) std::rethrow_exception(typedFailure);
        throw AppError(failure);
    }
};

template <typename T> void capture(const std::function<T()>& work, WorkerOutcome<T>& out) {
    try {
        out.value = work();
    } catch (const Cancelled&) {
        out.cancelled = true;
    } catch (const std::exception& e) {
        out.failure = errorText(e);
        out.typedFailure = typedFailureOf(std::current_exception());
        if (out.failure.isEmpty()) out.failure = QStringLiteral("error desconocido");
    } catch (...) {
        out.failure = QStringLiteral("error desconocido");
    }
}

QString stampNow() {
    return ProjectBackupService::stampFor(DateTime::now());
}

// Creates `path` and its parents; whether it was missing.
bool makeFolders(const QString& path) {
    std::error_code ec;
    const bool created = fs::create_directories(fs::path(toNative(path)), ec);
    if (ec) throw AppError(QString::fromStdString(ec.message()));
    return created;
}

// The in-memory way's work on a worker thread.
ProjectZipResult buildZip(const QString& root, const QStringList& skipFolders, ProgressRelay& relay) {
    WalkOptions options;
    options.addedLine = QString::fromUtf8("   📄 Archivos añadidos: %1...");
    options.fileErrorLine = QString::fromUtf8("   ⚠️  Error añadiendo %1: %2");
    options.skipFolders = identities(skipFolders);
    TreeWalk walk(root, options, relay);
    walk.run();
    if (walk.files().empty()) throw AppError(QString::fromUtf8("No se encontraron archivos para respaldar"));
    Log::line(QString::fromUtf8("   ✅ Archivos añadidos al ZIP: %1").arg(walk.files().size()));
    Log::line(QString::fromUtf8("   Tamaño total: %1 MB").arg(mb(walk.totalBytes())));

    auto folder = std::make_shared<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("orquel-project-zip-XXXXXX")));
    if (!folder->isValid()) throw AppError(folder->errorString());
    ProjectZipResult result;
    result.fileName = QStringLiteral("project_backup_%1.zip").arg(stampNow());
    result.zipPath = folder->filePath(result.fileName);
    result.filesCount = int(walk.files().size());
    result.sizeBytes = walk.totalBytes();
    writeZip(result.zipPath, walk.files(), walk.totalBytes(), relay);
    result.zipBytes = QFileInfo(result.zipPath).size();
    if (result.zipBytes <= 0) throw AppError(QString::fromUtf8("Error al crear el archivo ZIP"));
    result._temporaryFolder = folder;
    Log::line(QString::fromUtf8("✅ ZIP creado en memoria: %1").arg(result.fileName));
    Log::line(QString::fromUtf8("   Tamaño del ZIP: %1 MB").arg(mb(result.zipBytes)));
    return result;
}

// The ZIP of a finished local backup folder, written beside it.
QString createZipArchive(const QString& folder, ProgressRelay& relay) {
    try {
        if (!QFileInfo(folder).isDir())
            throw AppError(QString::fromUtf8("El directorio de backup no existe: %1").arg(folder));
        WalkOptions options;
        options.applyExclusions = false; // the copy holds only what was meant to be kept
        options.fileErrorLine = QString::fromUtf8("   ⚠️  Error añadiendo %1: %2");
        TreeWalk walk(folder, options, relay);
        walk.run();
        const QString zipPath = folder + QStringLiteral(".zip");
        writeZip(zipPath, walk.files(), walk.totalBytes(), relay);
        if (QFileInfo(zipPath).size() <= 0)
            throw AppError(QString::fromUtf8("Error al crear el archivo ZIP"));
        return zipPath;
    } catch (const AppError& e) {
        Log::line(QString::fromUtf8("⚠️ Error creando ZIP: %1").arg(e.message()));
        throw;
    }
}

// The local way's work on a worker thread.
ProjectBackupInfo buildLocalBackup(const QString& root, const QString& base, const QString& backupsFolder,
                                   ProgressRelay& relay) {
    // The backups folders must exist.
    try {
        const bool baseCreated = makeFolders(base);
        if (baseCreated) Log::line(QString::fromUtf8("📁 Directorio de backups creado: %1").arg(base));
        makeFolders(backupsFolder);
    } catch (const AppError& e) {
        Log::line(QString::fromUtf8("❌ Error creando directorio de backups: %1").arg(e.message()));
        throw BackupFolderPermissionError(
            QString::fromUtf8("No se puede crear el directorio de backup por falta de permisos.\n"
                              "Por favor, selecciona un directorio donde guardar el backup.\nError: %1")
                .arg(e.message()));
    }

    // The project root must be readable before anything is created for it.
    if (DIR* probe = ::opendir(toNative(root).c_str())) {
        ::closedir(probe);
    } else {
        const int code = errno;
        if (isPermissionErrno(code)) throw ProjectFolderAccessError(kRootPermissionText.arg(errnoText(code)));
        throw AppError(errnoText(code));
    }

    const QString folder = QDir(backupsFolder).filePath(QStringLiteral("project_backup_%1").arg(stampNow()));
    if (QFileInfo::exists(folder))
        throw AppError(QString::fromUtf8("El directorio de backup ya existe: %1").arg(folder));
    {
        std::error_code ec;
        fs::create_directory(fs::path(toNative(folder)), ec);
        if (ec) throw AppError(QString::fromStdString(ec.message()));
    }
    Log::line(QString::fromUtf8("📦 Iniciando backup del proyecto..."));
    Log::line(QString::fromUtf8("   Origen: %1").arg(root));
    Log::line(QString::fromUtf8("   Destino: %1").arg(folder));

    // A cancel removes the folder made for this run, and its ZIP.
    struct RemoveOnCancel {
        QString folder;
        bool armed = true;
        ~RemoveOnCancel() {
            if (!armed) return;
            std::error_code ec;
            fs::remove_all(fs::path(toNative(folder)), ec);
            fs::remove(fs::path(toNative(folder + QStringLiteral(".zip"))), ec);
        }
    } cleanup{folder};
    try {
        WalkOptions options;
        options.logTopLevelSkips = true;
        options.fileErrorLine = QString::fromUtf8("   ⚠️  Error copiando %1: %2");
        options.skipFolders = identities({base, backupsFolder, folder});
        TreeWalk walk(root, options, relay);
        walk.run();

        // Copy what the walk found; count only what was copied.
        const std::string target = toNative(folder);
        qint64 copiedBytes = 0;
        qint64 handledBytes = 0;
        int copied = 0;
        for (const FoundFile& f : walk.files()) {
            relay.throwIfCancelled();
            const fs::path to = fs::path(target) / fs::path(toNative(f.relativePath));
            std::error_code ec;
            fs::create_directories(to.parent_path(), ec);
            if (!ec) fs::copy_file(fs::path(f.path), to, fs::copy_options::overwrite_existing, ec);
            if (!ec) {
                // The copy keeps the file's modification time (it becomes the entry's time in the ZIP).
                const auto time = fs::last_write_time(fs::path(f.path), ec);
                if (!ec) fs::last_write_time(to, time, ec);
                ec.clear();
            }
            handledBytes += f.size;
            if (ec) {
                Log::line(QString::fromUtf8("   ⚠️  Error copiando %1: %2")
                              .arg(fromNative(f.path), QString::fromStdString(ec.message())));
            } else {
                ++copied;
                copiedBytes += qint64(fs::file_size(to, ec));
                if (copied % 100 == 0)
                    Log::line(QString::fromUtf8("   📄 Archivos copiados: %1...").arg(copied));
            }
            relay.report(ProjectBackupProgress::Stage::copying, handledBytes, walk.totalBytes(), copied);
        }
        relay.report(ProjectBackupProgress::Stage::copying, walk.totalBytes(), walk.totalBytes(), copied);

        Log::line(QString::fromUtf8("✅ Backup del proyecto completado"));
        Log::line(QString::fromUtf8("   Archivos copiados: %1").arg(copied));
        Log::line(QString::fromUtf8("   Tamaño total: %1 MB").arg(mb(copiedBytes)));
        Log::line(QString::fromUtf8("   Ubicación: %1").arg(folder));
        Log::line(QString::fromUtf8("📦 Comprimiendo backup en ZIP..."));
        const QString zipPath = createZipArchive(folder, relay);
        Log::line(QString::fromUtf8("✅ ZIP creado: %1").arg(zipPath));

        cleanup.armed = false;
        ProjectBackupInfo info;
        info.backupPath = folder;
        info.zipPath = zipPath;
        info.totalSize = copiedBytes;
        info.filesCount = copied;
        return info;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // A failed backup keeps what it copied.
        cleanup.armed = false;
        throw;
    }
}

} // namespace

ProjectBackupService& ProjectBackupService::instance() {
    auto& p = holder();
    if (!p) p.reset(new ProjectBackupService());
    return *p;
}

void ProjectBackupService::resetForTests() {
    holder().reset();
}

const std::vector<ProjectExclusion>& ProjectBackupService::excludedEntries() {
    return exclusionTable();
}

bool ProjectBackupService::isExcluded(const QString& relativePath, bool isDirectory) {
    const QStringList components = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty()) return false;
    // Folders: the path itself when it is a folder, else the folders above the file.
    const qsizetype folderEnd = isDirectory ? components.size() : components.size() - 1;
    for (const SplitExclusion& e : splitExclusions()) {
        if (e.isFile) {
            if (!isDirectory && endsWithSequence(components, e.components)) return true;
        } else if (containsSequence(components, folderEnd, e.components)) {
            return true;
        }
    }
    return !isDirectory && isExcludedFileName(components.last());
}

std::optional<QString> ProjectBackupService::_readEnvOverrides(const QStringList& names) {
    for (const QString& name : names) {
        const QString value = qEnvironmentVariable(name.toUtf8().constData()).trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

QString ProjectBackupService::_resolveDefaultProjectPath() {
    const QString cwd = QDir::currentPath();
    if (!cwd.isEmpty() && QFileInfo(cwd).isDir()) return normalised(cwd);

    if (auto dir = _readEnvOverrides({QStringLiteral("ORQUEL_PROJECT_DIR"), QStringLiteral("PROJECT_DIR")})) {
        const QString path = normalised(*dir);
        if (QFileInfo(path).isDir()) return path;
    }

    // Up from the working directory to the first folder holding the manifest.
    if (!cwd.isEmpty()) {
        QDir dir(cwd);
        for (int level = 0; level < 20; ++level) {
            if (QFileInfo::exists(dir.filePath(QLatin1String(EnvConfig::kProjectManifest))))
                return normalised(dir.absolutePath());
            if (dir.isRoot() || !dir.cdUp()) break;
        }
    }

    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        const QStringList candidates = {QStringLiteral("OrquelZovororeMultiplatform"),
                                        QStringLiteral("proyectos/OrquelZovororeMultiplatform"),
                                        QStringLiteral("__Proyectos/OrquelZovororeMultiplatform")};
        for (const QString& c : candidates) {
            const QString path = QDir(home).filePath(c);
            if (QFileInfo(path).isDir()) return normalised(path);
        }
    }
    throw AppError(
        QString::fromUtf8("No se pudo determinar la ruta del proyecto. Por favor, selecciona manualmente el "
                          "directorio del proyecto."));
}

void ProjectBackupService::_assertBackupableProjectRoot(const QString& path, bool chosenByUser) {
    if (chosenByUser) return;
    // Sandboxed application folders are never a project, even when they look like one.
    static const char* const refused[] = {"/Library/Containers/", "/Library/Group Containers/",
                                          "/Library/Developer/"};
    bool acceptable = true;
    for (const char* r : refused)
        if (path.contains(QLatin1String(r))) acceptable = false;
    if (acceptable) {
        const QDir dir(path);
        acceptable = QFileInfo::exists(dir.filePath(QLatin1String(EnvConfig::kProjectManifest))) ||
                     QFileInfo(dir.filePath(QStringLiteral(".git/HEAD"))).isFile();
    }
    if (!acceptable)
        throw ProjectFolderAccessError(
            QString::fromUtf8("No se puede acceder a una carpeta de proyecto válida para el backup (%1). "
                              "Selecciona manualmente la carpeta raíz del proyecto.")
                .arg(path));
}

QString ProjectBackupService::stampFor(const DateTime& localTime) {
    return localTime.toIso8601().replace(u':', u'-');
}

QString ProjectBackupService::backupBasePath() {
    if (!_backupBasePath) {
        QString base;
        if (auto dir = _readEnvOverrides(
                {QStringLiteral("ORQUEL_BACKUP_DIR"), QStringLiteral("ORQUEL_BACKUPS_DIR")})) {
            base = *dir;
        } else {
            QString home = qEnvironmentVariable("HOME");
            if (home.isEmpty()) home = QDir::currentPath();
            base = QDir(home).filePath(QStringLiteral("OrquelZovororeBackups"));
        }
        _backupBasePath = normalised(base);
    }
    return *_backupBasePath;
}

QString ProjectBackupService::projectBackupsPath() {
    return QDir(backupBasePath()).filePath(QStringLiteral("project_backups"));
}

void ProjectBackupService::cancel() {
    _cancelFlag->store(true);
    _cancelFlag = std::make_shared<std::atomic<bool>>(false);
}

QCoro::Task<ProjectZipResult>
ProjectBackupService::createProjectZipInMemory(std::optional<QString> projectPath, Progress onProgress) {
    QString path;
    QString failure;
    std::exception_ptr typedFailure;
    try {
        const bool chosen = projectPath.has_value();
        path = chosen ? normalised(*projectPath) : _resolveDefaultProjectPath();
        _assertBackupableProjectRoot(path, chosen);
        if (!QFileInfo(path).isDir())
            throw AppError(QString::fromUtf8("El directorio no existe: %1").arg(path));
    } catch (const std::exception& e) {
        failure = errorText(e);
        typedFailure = typedFailureOf(std::current_exception());
    }
    if (!failure.isEmpty()) {
        Log::line(QString::fromUtf8("❌ Error creando ZIP en memoria: %1").arg(failure));
        if (typedFailure) std::rethrow_exception(typedFailure);
        throw AppError(failure);
    }
    Log::line(QString::fromUtf8("📦 Creando ZIP del proyecto en memoria..."));
    Log::line(QString::fromUtf8("   Origen: %1").arg(path));

    const QStringList skip = {backupBasePath(), projectBackupsPath()};
    auto relay = std::make_shared<ProgressRelay>(std::move(onProgress), _cancelFlag);
    std::function<ProjectZipResult()> work = [path, skip, relay] { return buildZip(path, skip, *relay); };
    auto slot = std::make_shared<WorkerOutcome<ProjectZipResult>>();
    QFuture<void> future =
        QtConcurrent::run([work = std::move(work), slot] { capture<ProjectZipResult>(work, *slot); });
    co_await future;
    WorkerOutcome<ProjectZipResult> outcome = std::move(*slot);
    slot->value.reset();
    if (outcome.cancelled) {
        Log::line(QString::fromUtf8("⚠️ ZIP del proyecto cancelado"));
        throw ProjectBackupCancelled();
    }
    if (!outcome.value) {
        Log::line(QString::fromUtf8("❌ Error creando ZIP en memoria: %1").arg(outcome.failure));
        outcome.rethrow();
    }
    ProjectZipResult result = std::move(*outcome.value);
    co_return result;
}

QCoro::Task<ProjectBackupInfo> ProjectBackupService::createProjectBackup(std::optional<QString> projectPath,
                                                                         Progress onProgress) {
    QString path;
    QString failure;
    std::exception_ptr typedFailure;
    try {
        const bool chosen = projectPath.has_value();
        path = chosen ? normalised(*projectPath) : _resolveDefaultProjectPath();
        _assertBackupableProjectRoot(path, chosen);
        if (!QFileInfo(path).isDir())
            throw AppError(QString::fromUtf8("El directorio del proyecto no existe: %1").arg(path));
    } catch (const std::exception& e) {
        failure = errorText(e);
        typedFailure = typedFailureOf(std::current_exception());
    }
    if (!failure.isEmpty()) {
        Log::line(QString::fromUtf8("❌ Error creando backup del proyecto: %1").arg(failure));
        if (typedFailure) std::rethrow_exception(typedFailure);
        throw AppError(failure);
    }

    const QString base = backupBasePath();
    const QString backups = projectBackupsPath();
    auto relay = std::make_shared<ProgressRelay>(std::move(onProgress), _cancelFlag);
    std::function<ProjectBackupInfo()> work = [path, base, backups, relay] {
        return buildLocalBackup(path, base, backups, *relay);
    };
    auto slot = std::make_shared<WorkerOutcome<ProjectBackupInfo>>();
    QFuture<void> future =
        QtConcurrent::run([work = std::move(work), slot] { capture<ProjectBackupInfo>(work, *slot); });
    co_await future;
    WorkerOutcome<ProjectBackupInfo> outcome = std::move(*slot);
    slot->value.reset();
    if (outcome.cancelled) {
        Log::line(QString::fromUtf8("⚠️ Backup del proyecto cancelado"));
        throw ProjectBackupCancelled();
    }
    if (!outcome.value) {
        Log::line(QString::fromUtf8("❌ Error creando backup del proyecto: %1").arg(outcome.failure));
        outcome.rethrow();
    }
    ProjectBackupInfo info = std::move(*outcome.value);
    co_return info;
}
