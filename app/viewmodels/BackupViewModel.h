#pragma once

#include "CatalogBackupMerge.h"
#include "Json.h"
#include "ViewModel.h"
#include "models/BackupInfo.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

class GoogleDriveBackupService;
class ProjectBackupService;

// A downloaded backup: the JSON document of a users or catalogs backup, or
// the bytes of a project ZIP (`type` "zip").
struct DownloadedBackup {
    std::optional<json::Object> document;
    QByteArray bytes;
    QString type; // "json" or "zip"
};

// Where a long action stands, for a progress bar: a fraction when the total
// is known (`total` > 0), else only the text.
struct BackupProgress {
    QString text;
    qint64 done = 0;
    qint64 total = 0;
};

// How a failed backup action is told apart, by the type of what it threw.
enum class BackupFailureKind {
    other,
    // Google refused the authorisation, or the browser authorisation failed.
    authentication,
    // A folder the project backup needs cannot be used (unreadable project
    // folder, a default folder that is not a project, a backups folder that
    // cannot be created): the screen offers to choose the project folder.
    projectFolder,
};

// The backups screen's state: the three backup lists kept on Google Drive, a
// busy flag, one error and one success text, and every backup action
// (listing, creating, restoring, downloading, deleting, reconnecting Drive).
// Never throws to the screen: failures end in `errorMessage`.
//
// A backup or restore that is running can be cancelled (cancelRunning): the
// action stops waiting at once and reports the cancellation; a Drive upload
// that still completes afterwards is deleted again, so a cancelled backup
// leaves no file behind.
//
// After dispose() nothing notifies any more; actions still running finish
// their service calls, and the object deletes itself once the last one ends.
class BackupViewModel : public ViewModel {
    Q_OBJECT
public:
    explicit BackupViewModel(QObject* parent = nullptr);
    ~BackupViewModel() override;

    const QList<BackupInfo>& catalogBackups() const { return _catalogBackups; }
    const QList<BackupInfo>& userBackups() const { return _userBackups; }
    const QList<BackupInfo>& projectBackups() const { return _projectBackups; }
    const QList<BackupInfo>& backupsOf(BackupType kind) const;
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    // What kind of failure errorMessage() tells of (`other` when there is none).
    BackupFailureKind errorKind() const { return _errorKind; }
    const std::optional<QString>& successMessage() const { return _successMessage; }
    // Progress of the running backup or restore, when it reports any.
    const std::optional<BackupProgress>& progress() const { return _progress; }
    // True while a backup or restore runs that cancelRunning() can stop.
    bool canCancel() const { return _cancel != nullptr; }
    bool isDisposed() const { return _disposed; }

    QCoro::Task<void> loadBackups(BackupType kind, bool loadProjectBackups = true);
    QCoro::Task<void> createUserBackup();
    QCoro::Task<void> createCatalogBackup();
    QCoro::Task<void> createProjectBackup(std::optional<QString> projectPath = std::nullopt);
    QCoro::Task<void> restoreUserBackup(QString fileId);
    QCoro::Task<void> restoreCatalogBackup(QString fileId);
    // The backup of `kind` (the project's from `projectPath` when given), and
    // the restore of a catalogs or users backup, for screens that work on any kind.
    QCoro::Task<void> createBackup(BackupType kind, std::optional<QString> projectPath = std::nullopt);
    QCoro::Task<void> restoreBackup(BackupType kind, QString fileId);
    QCoro::Task<std::optional<DownloadedBackup>> downloadBackup(QString fileId, BackupType kind);
    QCoro::Task<void> deleteBackup(QString fileId, BackupType kind);
    QCoro::Task<void> reconnectGoogleDrive(BackupType kind);
    void clearMessages();
    // Stops the running backup or restore (see the class comment).
    void cancelRunning();
    void dispose();
    // Deletes the object once no action runs any more (at once when idle).
    void deleteWhenIdle();

    // The kind of a failure, by its type (GoogleDriveAuthorizationFailed,
    // GoogleDriveBackupService::isAuthError, the project backup's folder errors).
    static BackupFailureKind classifyFailure(const std::exception_ptr& failure);
    // The error text of a failed action: "Error de autenticación con Google
    // Drive: {e}" for an authentication failure, else the action's `otherText`
    // with the failure's text for its "%1".
    static QString failureText(const std::exception_ptr& failure, const QString& otherText);
    // The outcome text of a catalogs restore, and whether it is shown as an
    // error: only a restore that restored something without failures is
    // announced as done, and a created catalog that could not keep its owner
    // is reported.
    static QString catalogRestoreSummary(const CatalogMergeCounts& counts, bool* isError = nullptr);

    // Shared state of one cancellable action (internal).
    struct Cancellation;

private:
    class Running;
    friend class Running;

    void _busyStart(bool clearSuccess);
    void _busyEnd();
    void _notify();
    void _setError(QString text, BackupFailureKind kind = BackupFailureKind::other);
    void _setProgress(std::optional<BackupProgress> progress);
    std::shared_ptr<Cancellation> _beginCancellable();
    void _endCancellable(const std::shared_ptr<Cancellation>& cancellation);
    QCoro::Task<void> _createDataBackup(bool users);
    // The single-instance services, looked up on every use.
    static GoogleDriveBackupService& _drive();
    static ProjectBackupService& _project();

    QList<BackupInfo> _catalogBackups;
    QList<BackupInfo> _userBackups;
    QList<BackupInfo> _projectBackups;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    BackupFailureKind _errorKind = BackupFailureKind::other;
    std::optional<QString> _successMessage;
    std::optional<BackupProgress> _progress;
    std::shared_ptr<Cancellation> _cancel;
    bool _disposed = false;
    bool _deleteWhenIdle = false;
    int _running = 0;
};
