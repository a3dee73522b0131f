#pragma once

#include "models/BackupInfo.h"
#include "utils/AppError.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DateTime;

// Thrown by a project backup that was cancelled (ProjectBackupService::cancel).
// A cancelled run leaves nothing of its own on disk. It is not a failure of the
// backup: a caller that falls back to another way on failure must not fall back
// on this one.
class ProjectBackupCancelled : public AppError {
public:
    ProjectBackupCancelled()
        : AppError(QString::fromUtf8("Backup del proyecto cancelado")) {}
};

// The project folder cannot be backed up as it is: it cannot be read for lack
// of permission, or the folder found by default is not a project root. The
// user can choose the folder instead.
class ProjectFolderAccessError : public AppError {
public:
    using AppError::AppError;
};

// The folder the local backups go to cannot be created (lack of permission).
class BackupFolderPermissionError : public AppError {
public:
    using AppError::AppError;
};

// Where a running project backup stands, for a progress bar.
struct ProjectBackupProgress {
    enum class Stage {
        scanning,    // walking the tree: total is 0 (not known yet), done = files found
        copying,     // local way: copying the included files, done/total in bytes
        compressing, // writing the ZIP, done/total in bytes of the files' contents
    };
    Stage stage = Stage::scanning;
    qint64 done = 0;
    qint64 total = 0;   // 0 while unknown: show a busy indicator
    int filesCount = 0; // files found so far (scanning) or files in the backup
};

// The project's ZIP made for an immediate upload. It is written to a temporary
// file (never held whole in memory) named `fileName`, so an upload from disk
// under the file's base name keeps the right name. The temporary file and its
// folder are removed when the last copy of this value goes away: keep it alive
// until the upload has finished.
class ProjectZipResult {
public:
    QString zipPath;      // the ZIP on disk; its base name is `fileName`
    QString fileName;     // "project_backup_{stamp}.zip"
    int filesCount = 0;   // files added
    qint64 sizeBytes = 0; // uncompressed bytes of the added files
    qint64 zipBytes = 0;  // size of the ZIP file

    // Shared ownership of the temporary folder holding the ZIP.
    std::shared_ptr<void> _temporaryFolder;
};

// One exclusion entry of the project walk: a sequence of whole path components
// ("build", "android/app/build"), for folders or for files.
struct ProjectExclusion {
    QString path;
    bool isFile = false;
};

// Backs up the project directory (the application's own source tree): as a ZIP
// for an immediate upload, or as a dated copy in the local backups folder with
// a ZIP beside it. Build output, tool caches, version-control data and
// temporary files are left out. The work runs on worker threads; results and
// progress come back on the UI thread. Failures are thrown as AppError with
// Spanish texts; a project folder that cannot be used as ProjectFolderAccessError,
// a backups folder that cannot be created as BackupFolderPermissionError.
class ProjectBackupService {
public:
    // Called on the UI thread, a few times a second at most, while the task
    // runs. It may be called after the page that asked for it has closed: guard
    // what it touches (QPointer).
    using Progress = std::function<void(const ProjectBackupProgress&)>;

    static ProjectBackupService& instance();
    static void resetForTests();

    // The ZIP of the project for an immediate upload (see ProjectZipResult):
    // upload it from `zipPath`, keeping the result alive until the upload ends.
    // Despite the name the archive is never held in memory; files are streamed
    // from disk into the temporary file. An absent path makes the service find
    // the default project path, which must look like a project root; a given
    // path counts as chosen by the user. Fails with "No se encontraron archivos
    // para respaldar" when nothing is left to back up.
    QCoro::Task<ProjectZipResult> createProjectZipInMemory(std::optional<QString> projectPath = std::nullopt,
                                                           Progress onProgress = {});

    // Copies the project into "project_backup_{stamp}" inside the project
    // backups folder and writes "project_backup_{stamp}.zip" beside it. The
    // size and count are those of the files copied. A failed run keeps what it
    // copied; a cancelled one removes it.
    QCoro::Task<ProjectBackupInfo> createProjectBackup(std::optional<QString> projectPath = std::nullopt,
                                                       Progress onProgress = {});

    // Cancels every backup running now: each ends with ProjectBackupCancelled
    // soon after, removing what it wrote. Backups started later are not affected.
    void cancel();

    // The backup base path (ORQUEL_BACKUP_DIR, ORQUEL_BACKUPS_DIR, else
    // ~/OrquelZovororeBackups), resolved once, and "project_backups" inside it.
    QString backupBasePath();
    QString projectBackupsPath();

    // The exclusion entries in their fixed order.
    static const std::vector<ProjectExclusion>& excludedEntries();
    // Whether the walk leaves out `relativePath` (relative to the project root,
    // separator "/"): a folder of it, or the file itself, is excluded.
    static bool isExcluded(const QString& relativePath, bool isDirectory);

    // The first of `names` whose value in the process environment is not blank,
    // trimmed; nothing when none is.
    static std::optional<QString> _readEnvOverrides(const QStringList& names);
    // The default project path; throws AppError when none is found.
    static QString _resolveDefaultProjectPath();
    // Throws ProjectFolderAccessError when `path` must not be backed up (see the .cpp).
    static void _assertBackupableProjectRoot(const QString& path, bool chosenByUser);
    // "2025-03-05T09-07-01.123456": the local ISO-8601 text with ":" as "-".
    static QString stampFor(const DateTime& localTime);

private:
    ProjectBackupService() = default;

    std::shared_ptr<std::atomic<bool>> _cancelFlag = std::make_shared<std::atomic<bool>>(false);
    std::optional<QString> _backupBasePath;
};
