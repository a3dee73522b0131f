/*
 * Runs the administration's backups on Google Drive: listing, creating, restoring, downloading and
 * deleting. An action raises the loading flag, awaits the Drive or project service, turns the
 * outcome into an error or success text and lowers the flag again. Creating and restoring also
 * share a Cancellation, which lets the waiting coroutine go on at once while the underlying task
 * may still be running; an upload that finishes too late is deleted from Drive. Each action holds
 * a Running counter and a QPointer, because the object can be disposed of or destroyed during any
 * wait.
 */
#include "BackupViewModel.h"

#include "CatalogBackupMerge.h"
#include "models/JsonRead.h"
#include "services/GoogleDriveBackupService.h"
#include "services/ProjectBackupService.h"
#include "services/api/ApiBackend.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <vector>

// The cancel signal of one action, shared between the view model and the coroutines that wait on
// it. It goes from false to true once and is not reset; the next action gets a new one.
struct BackupViewModel::Cancellation {
    bool requested = false;
    std::vector<std::function<void()>> onCancel;

    void request() {
        if (requested) return;
        requested = true;
        // The list is moved out before the calls, so a listener that registers or drops something
        // cannot disturb the loop. Since requested is set first, a nested request() returns at
        // once.
        auto listeners = std::move(onCancel);
        for (auto& f : listeners)
            f();
    }
};

// Counts the actions in flight, so that a disposed object goes only once the
// last of them has ended.
class BackupViewModel::Running {
public:
    explicit Running(BackupViewModel* vm)
        : _vm(vm) {
        // Nested actions count as well: a catalog backup that reloads its list goes from 1 to 2,
        // back to 1 when the listing ends, and to 0 at its own end.
        ++vm->_running;
    }
    ~Running() {
        // The view model may have been destroyed during the action; the QPointer is then null and
        // there is no counter left to lower.
        if (!_vm) return;
        // deleteLater() waits for the event loop, so the coroutine whose local object is being
        // destroyed here can still finish unwinding.
        if (--_vm->_running == 0 && _vm->_deleteWhenIdle) _vm->deleteLater();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    QPointer<BackupViewModel> _vm;
};

namespace {

using AuthUrlCallback = std::function<void(const QString&)>;

// The callback for listing and project backups: nothing visible.
void diagnosticAuthUrl(const QString&) {}

// The callback for creating and restoring users and catalogs.
void loggedAuthUrl(const QString& address) {
    Log::line(QStringLiteral("🔗 Abriendo URL de autenticación: %1").arg(address));
}

// Tells a cancellation reported by the project service, as an exception, from a real failure. An
// empty pointer is no cancellation.
bool isCancelledBackup(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const ProjectBackupCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

QString megabytes(qint64 bytes) {
    // Divides by 1024 × 1024 and keeps two decimals: 1572864 bytes give "1.50".
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

// Authorises when the service is not ready yet; otherwise the callback is not used. The Drive
// operations in the actions below go through here first, so each can be the first one after start.
QCoro::Task<void> ensureReady(GoogleDriveBackupService& drive, AuthUrlCallback onAuthUrl) {
    if (drive.isReady()) co_return;
    co_await drive.initialize(std::move(onAuthUrl));
}

// A JSON backup from Drive, authorising first.
QCoro::Task<json::Object> downloadDocument(GoogleDriveBackupService& drive, QString id) {
    co_await ensureReady(drive, loggedAuthUrl);
    co_return co_await drive.downloadBackup(id);
}

QCoro::Task<QList<BackupInfo>> listOf(GoogleDriveBackupService& drive, BackupType kind) {
    co_await ensureReady(drive, diagnosticAuthUrl);
    switch (kind) {
    case BackupType::catalogs:
        co_return co_await drive.listCatalogBackups();
    case BackupType::users:
        co_return co_await drive.listUserBackups();
    case BackupType::project:
        break;
    }
    // Reached for projects, whose case leaves the switch; the other two kinds have returned by
    // then.
    co_return co_await drive.listProjectBackups();
}

// Gives a task without a result the value true, because unlessCancelled() tells completion from
// cancellation by whether a value is present.
QCoro::Task<bool> asDone(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

// ---------------------------------------------------------------- cancellation

template <typename T> struct CancelRace {
    QPromise<std::optional<T>> promise;
    // Set by whichever side comes first, the task or the cancellation. The other side must check
    // it, since the promise may be finished only once.
    bool settled = false;
    std::function<void(T)> late; // the result of a task that ended after the cancellation
};

// Awaits the task and hands its outcome to the race. It owns the task and a share of the race, so
// both outlive a caller that stopped waiting.
template <typename T> QCoro::Task<void> feedRace(QCoro::Task<T> task, std::shared_ptr<CancelRace<T>> race) {
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The cancellation was first and the waiting side has gone on. A value still goes to late, for
    // cleaning up; a late exception is dropped because nobody waits for it.
    if (race->settled) {
        if (value && race->late) race->late(std::move(*value));
        co_return;
    }
    race->settled = true;
    if (failure)
        race->promise.setException(failure);
    else
        race->promise.addResult(std::move(value));
    race->promise.finish();
}

// The task's result, or nothing as soon as `cancellation` is requested (the
// task then runs on, and its result goes to `late`). Its failure is rethrown.
template <typename T>
QCoro::Task<std::optional<T>> unlessCancelled(QCoro::Task<T> task,
                                              std::shared_ptr<BackupViewModel::Cancellation> cancellation,
                                              std::function<void(T)> late = {}) {
    // Shared by this coroutine, feedRace() and the cancel listener, any of which may be the last
    // to need it.
    auto race = std::make_shared<CancelRace<T>>();
    race->late = std::move(late);
    race->promise.start();
    QFuture<std::optional<T>> future = race->promise.future();
    auto settleEmpty = [race]() {
        if (race->settled) return;
        race->settled = true;
        race->promise.addResult(std::optional<T>());
        race->promise.finish();
    };
    // A request made before this step would not call a listener added now, so the race is settled
    // directly. Without this the caller would wait for the whole task despite the cancellation.
    if (cancellation && cancellation->requested)
        settleEmpty();
    else if (cancellation)
        cancellation->onCancel.push_back(settleEmpty);
    // Deliberately not awaited: QCoro tasks start when called and run on without their Task
    // object. The caller waits on the future instead, which either side can complete.
    feedRace(std::move(task), race);
    co_return co_await future;
}

QCoro::Task<void> removeCancelledUpload(QString id) {
    co_await GoogleDriveBackupService::instance().deleteBackup(id);
    Log::line(QStringLiteral("🗑️ Backup cancelado retirado de Google Drive: %1").arg(id));
}

// An upload that ends after its backup was cancelled is deleted again.
void removeLateUpload(QString id) {
    startDetached(removeCancelledUpload(id), QStringLiteral("retirar backup cancelado"));
}

// Thrown inside an action to end it as cancelled.
class ActionCancelled : public AppError {
public:
    using AppError::AppError;
};

// The four counts as lines of text, shared by the outcomes of a catalog restore so that a partial
// or cancelled run shows its numbers too.
QString restoreCountsText(const CatalogMergeCounts& c) {
    return QStringLiteral("Catálogos nuevos: %1\nCatálogos actualizados: %2\nOmitidos: %3\nErrores: %4")
        .arg(c.created)
        .arg(c.updated)
        .arg(c.skipped)
        .arg(c.errors);
}

} // namespace

// ---------------------------------------------------------------- object

BackupViewModel::BackupViewModel(QObject* parent)
    : ViewModel(parent) {}

GoogleDriveBackupService& BackupViewModel::_drive() {
    return GoogleDriveBackupService::instance();
}

ProjectBackupService& BackupViewModel::_project() {
    return ProjectBackupService::instance();
}

BackupViewModel::~BackupViewModel() {
    // Nothing may wait for an object that is gone.
    if (_cancel) _cancel->request();
}

const QList<BackupInfo>& BackupViewModel::backupsOf(BackupType kind) const {
    switch (kind) {
    case BackupType::catalogs:
        return _catalogBackups;
    case BackupType::users:
        return _userBackups;
    case BackupType::project:
        break;
    }
    return _projectBackups;
}

// Tests the exception types first and asks the Drive service last, for failures that are
// recognised by their content and not by their type. The kind lets the screen offer a matching
// remedy, such as the folder chooser.
BackupFailureKind BackupViewModel::classifyFailure(const std::exception_ptr& failure) {
    if (!failure) return BackupFailureKind::other;
    try {
        std::rethrow_exception(failure);
    } catch (const GoogleDriveAuthorizationFailed&) {
        return BackupFailureKind::authentication;
    } catch (const ProjectFolderAccessError&) {
        return BackupFailureKind::projectFolder;
    } catch (const BackupFolderPermissionError&) {
        return BackupFailureKind::projectFolder;
    } catch (...) {
    }
    // A Drive answer 401 or a token renewal Google refused.
    if (GoogleDriveBackupService::isAuthError(failure)) return BackupFailureKind::authentication;
    return BackupFailureKind::other;
}

// otherText must contain %1, which takes the error. An authentication failure ignores it and gets
// its own sentence, whatever the action was.
QString BackupViewModel::failureText(const std::exception_ptr& failure, const QString& otherText) {
    const QString error = errorText(failure);
    if (classifyFailure(failure) == BackupFailureKind::authentication)
        return QStringLiteral("Error de autenticación con Google Drive: %1").arg(error);
    return otherText.arg(error);
}

// Stores text and kind without telling listeners; in the longer actions the closing _busyEnd()
// does that. Both are set together so that the kind of an earlier error does not stay behind.
void BackupViewModel::_setError(QString text, BackupFailureKind kind) {
    _errorMessage = std::move(text);
    _errorKind = kind;
}

void BackupViewModel::_notify() {
    if (!_disposed) notifyListeners();
}

// Clears the previous error and, on request, the success text. Listing passes false: it also runs
// at the end of a creation or deletion, whose success text must still be there afterwards.
void BackupViewModel::_busyStart(bool clearSuccess) {
    if (_disposed) return;
    _isLoading = true;
    _errorMessage.reset();
    _errorKind = BackupFailureKind::other;
    if (clearSuccess) _successMessage.reset();
    notifyListeners();
}

void BackupViewModel::_busyEnd() {
    if (_disposed) return;
    _isLoading = false;
    notifyListeners();
}

void BackupViewModel::_setProgress(std::optional<BackupProgress> progress) {
    _progress = std::move(progress);
    _notify();
}

// Gives the new action its own signal and cancels the one before it, so at most one cancellable
// action is current. Progress left by the older action is removed.
std::shared_ptr<BackupViewModel::Cancellation> BackupViewModel::_beginCancellable() {
    if (_cancel) _cancel->request();
    _cancel = std::make_shared<Cancellation>();
    _progress.reset();
    return _cancel;
}

void BackupViewModel::_endCancellable(const std::shared_ptr<Cancellation>& cancellation) {
    // An action that was replaced by a newer one ends later with its old signal. Without this test
    // it would remove the newer action's signal and progress, and that action could no longer be
    // cancelled.
    if (_cancel != cancellation) return;
    _cancel.reset();
    _progress.reset();
}

void BackupViewModel::cancelRunning() {
    if (!_cancel) return;
    Log::line(QStringLiteral("⚠️ Cancelación solicitada por el usuario"));
    // The local copy keeps the signal alive during the call, even if _cancel is replaced or reset
    // meanwhile.
    auto cancellation = _cancel;
    cancellation->request();
    // The request above releases the waiting coroutine but does not stop the work behind it, so
    // the project service is told separately.
    _project().cancel();
}

void BackupViewModel::clearMessages() {
    if (_disposed) return;
    _errorMessage.reset();
    _errorKind = BackupFailureKind::other;
    _successMessage.reset();
    notifyListeners();
}

// Silences the object without deleting it: actions in flight go on, but _notify() and the busy
// functions do nothing more, and new actions return at once. deleteWhenIdle() takes care of the
// deletion.
void BackupViewModel::dispose() {
    _disposed = true;
    disconnect(this, &ViewModel::changed, nullptr, nullptr);
}

void BackupViewModel::deleteWhenIdle() {
    _deleteWhenIdle = true;
    // With no action running there is no Running object left to trigger the deletion, so it is
    // scheduled here.
    if (_running == 0) deleteLater();
}

// ---------------------------------------------------------------- listing

QCoro::Task<void> BackupViewModel::loadBackups(BackupType kind, bool loadProjectBackups) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(false);

    if (kind == BackupType::users)
        Log::line(QStringLiteral("👥 Cargando backups de usuarios desde Google Drive..."));
    else if (kind == BackupType::project)
        Log::line(QStringLiteral("📁 Cargando backups de proyectos desde Google Drive..."));
    QList<BackupInfo> list;
    std::exception_ptr failure;
    auto task = listOf(_drive(), kind);
    try {
        list = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The reference is taken after the wait and the self check, because it points into the view
    // model.
    QList<BackupInfo>& target = kind == BackupType::catalogs ? _catalogBackups
                                : kind == BackupType::users  ? _userBackups
                                                             : _projectBackups;
    const QString noun = kind == BackupType::catalogs ? QStringLiteral("catálogos")
                         : kind == BackupType::users  ? QStringLiteral("usuarios")
                                                      : QStringLiteral("proyectos");
    if (!failure) {
        target = list;
        Log::line(QStringLiteral("✅ Backups de %1 cargados: %2").arg(noun).arg(list.size()));
    } else {
        Log::line(QStringLiteral("❌ Error cargando backups de %1 desde Google Drive: %2")
                      .arg(noun, errorText(failure)));
        Log::line(QStringLiteral("   Stack trace: (no disponible)"));
        // A failed listing empties the old list, so that entries from an earlier read are not
        // offered as current.
        target.clear();
        // Only the catalogs listing says it failed; the users and project
        // tabs show their empty state.
        if (kind == BackupType::catalogs)
            _setError(failureText(failure, QStringLiteral("Error al cargar backups: %1")),
                      classifyFailure(failure));
    }

    // Lists the projects as a second step when asked for along with another kind. Its failure is
    // logged and empties the project list, but leaves the result and any error of the first
    // listing as they are.
    if (loadProjectBackups && kind != BackupType::project) {
        Log::line(QStringLiteral(
            "⚠️ loadProjectBackups=true pero type != project, usando Google Drive en su lugar"));
        QList<BackupInfo> projects;
        std::exception_ptr projectFailure;
        auto projectTask = listOf(_drive(), BackupType::project);
        try {
            projects = co_await std::move(projectTask);
        } catch (...) {
            projectFailure = std::current_exception();
        }
        if (!self) co_return;
        if (!projectFailure) {
            _projectBackups = projects;
            Log::line(QStringLiteral("✅ Backups de proyectos cargados desde Google Drive: %1")
                          .arg(projects.size()));
        } else {
            Log::line(
                QStringLiteral("❌ Error cargando backups de proyectos: %1").arg(errorText(projectFailure)));
            Log::line(QStringLiteral("   Stack trace: (no disponible)"));
            _projectBackups.clear();
        }
    }
    _busyEnd();
}

// ---------------------------------------------------------------- creating

QCoro::Task<void> BackupViewModel::createUserBackup() {
    co_await _createDataBackup(true);
}

QCoro::Task<void> BackupViewModel::createCatalogBackup() {
    co_await _createDataBackup(false);
}

QCoro::Task<void> BackupViewModel::createBackup(BackupType kind, std::optional<QString> projectPath) {
    switch (kind) {
    case BackupType::catalogs:
        co_await createCatalogBackup();
        break;
    case BackupType::users:
        co_await createUserBackup();
        break;
    case BackupType::project:
        co_await createProjectBackup(std::move(projectPath));
        break;
    }
}

QCoro::Task<void> BackupViewModel::restoreBackup(BackupType kind, QString fileId) {
    if (kind == BackupType::users)
        co_await restoreUserBackup(std::move(fileId));
    else if (kind == BackupType::catalogs)
        co_await restoreCatalogBackup(std::move(fileId));
    else
        _setError(
            QStringLiteral("Un backup del proyecto se restaura a mano: descárgalo y extrae su contenido"));
}

// Creates a users or catalogs backup in two cancellable steps, authorising and uploading, that
// share one signal. A cancellation or failure in the first step skips the second, and both steps
// meet in the same closing part.
QCoro::Task<void> BackupViewModel::_createDataBackup(bool users) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);
    auto cancellation = _beginCancellable();
    _setProgress(BackupProgress{users ? QStringLiteral("Subiendo backup de usuarios a Google Drive...")
                                      : QStringLiteral("Subiendo backup de catálogos a Google Drive..."),
                                0, 0});

    std::exception_ptr failure;
    bool cancelled = false;
    auto ready = unlessCancelled(asDone(ensureReady(_drive(), loggedAuthUrl)), cancellation);
    try {
        // An empty answer means that the cancellation came first, as a finished authorisation
        // answers true.
        cancelled = !(co_await std::move(ready));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure && !cancelled) {
        // The optional lets the branch choose which backup to make. The task starts when it is
        // created, so it must not be made before authorisation has succeeded.
        std::optional<QCoro::Task<QString>> backup;
        if (users)
            backup.emplace(_drive().backupUsers());
        else
            backup.emplace(_drive().backupCatalogs());
        // Cancelling does not stop the upload. If it still ends with a file id, removeLateUpload()
        // deletes that file, so no backup reported as cancelled stays on Drive.
        auto upload =
            unlessCancelled(std::move(*backup), cancellation, std::function<void(QString)>(removeLateUpload));
        try {
            cancelled = !(co_await std::move(upload));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
    }
    _endCancellable(cancellation);

    if (cancelled) {
        _setError(users ? QStringLiteral("Backup de usuarios cancelado")
                        : QStringLiteral("Backup de catálogos cancelado"));
        Log::line(QStringLiteral("⚠️ %1").arg(*_errorMessage));
    } else if (failure) {
        const QString otherText = users ? QStringLiteral("Error al crear backup de usuarios: %1")
                                        : QStringLiteral("Error al crear backup de catálogos: %1");
        _setError(failureText(failure, otherText), classifyFailure(failure));
        Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));
    } else {
        _successMessage = users ? QStringLiteral("Backup de usuarios creado correctamente en Google Drive")
                                : QStringLiteral("Backup de catálogos creado correctamente en Google Drive");
        const BackupType kind = users ? BackupType::users : BackupType::catalogs;
        // Lists again so that the new file appears. That call lowers the loading flag itself, and
        // the _busyEnd() below then repeats it harmlessly.
        co_await loadBackups(kind, false);
        if (!self) co_return;
    }
    _busyEnd();
}

// Tries two ways in turn. First a ZIP is made and sent straight to Drive; if that fails for a
// reason other than a cancellation or an unusable folder, a local backup is made and its ZIP
// uploaded. Once the local backup exists the action counts as a success, even when its upload
// fails.
QCoro::Task<void> BackupViewModel::createProjectBackup(std::optional<QString> projectPath) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);
    auto cancellation = _beginCancellable();
    // The service calls this while it works, possibly after the view model has gone, so it
    // captures the QPointer and not the bare object.
    ProjectBackupService::Progress onProgress = [self](const ProjectBackupProgress& p) {
        if (!self) return;
        BackupProgress shown;
        switch (p.stage) {
        case ProjectBackupProgress::Stage::scanning:
            shown.text = QStringLiteral("Buscando archivos del proyecto: %1").arg(p.filesCount);
            break;
        case ProjectBackupProgress::Stage::copying:
            shown.text = QStringLiteral("Copiando archivos del proyecto...");
            break;
        case ProjectBackupProgress::Stage::compressing:
            shown.text = QStringLiteral("Comprimiendo el proyecto...");
            break;
        }
        shown.done = p.done;
        shown.total = p.total;
        self->_setProgress(shown);
    };
    const BackupProgress uploading{QStringLiteral("Subiendo el backup a Google Drive..."), 0, 0};

    // 1. Straight to Drive, from a ZIP made for the upload.
    Log::line(QStringLiteral("📤 Intentando crear backup directamente en Google Drive..."));
    std::exception_ptr failure;
    bool cancelled = false;
    // The lambda captures nothing and takes what it needs as parameters. These live in the
    // coroutine's own frame, whereas captures would live in this local lambda, which is gone if a
    // cancellation ends the function while the upload is still running.
    auto direct = [](GoogleDriveBackupService& drive, ProjectBackupService& project,
                     std::optional<QString> path, ProjectBackupService::Progress progress,
                     std::function<void()> onUpload) -> QCoro::Task<QString> {
        co_await ensureReady(drive, diagnosticAuthUrl);
        const ProjectZipResult zip = co_await project.createProjectZipInMemory(path, progress);
        Log::line(QStringLiteral("📤 Subiendo backup del proyecto directamente a Google Drive..."));
        onUpload();
        const QString id = co_await drive.uploadProjectBackup(zip.zipPath);
        // The file id must stay the last part of this text, after this exact label: lateDirect
        // cuts it out again to delete an upload that ended after the cancellation.
        co_return QStringLiteral("✅ Backup del proyecto creado y subido a Google Drive\nArchivos: %1\n"
                                 "Tamaño: %2 MB\nID en Google Drive: %3")
            .arg(zip.filesCount)
            .arg(megabytes(zip.sizeBytes), id);
    };
    std::function<void()> onUpload = [self, uploading] {
        if (self) self->_setProgress(uploading);
    };
    // A late result is the success text; its id is the text's last line.
    std::function<void(QString)> lateDirect = [](QString text) {
        // section() returns what follows the first separator: a text ending in "ID en Google
        // Drive: abc" gives "abc".
        removeLateUpload(text.section(QStringLiteral("ID en Google Drive: "), 1));
    };
    auto directTask = unlessCancelled(direct(_drive(), _project(), projectPath, onProgress, onUpload),
                                      cancellation, lateDirect);
    std::optional<QString> directText;
    try {
        directText = co_await std::move(directTask);
        cancelled = !directText;
    } catch (...) {
        failure = std::current_exception();
        // A cancellation can arrive in two ways: as an empty result from the race, or as an
        // exception from the project service when it stops first. Both must count as cancelled, or
        // the second would start the local attempt.
        cancelled = isCancelledBackup(failure);
    }
    if (!self) co_return;

    if (directText) {
        _successMessage = *directText;
        Log::line(QStringLiteral("✅ Backup del proyecto subido a Google Drive"));
        if (!_disposed) {
            co_await loadBackups(BackupType::project);
            if (!self) co_return;
        }
    } else if (!cancelled) {
        const QString error = errorText(failure);
        Log::line(QStringLiteral("⚠️ Error subiendo a Google Drive: %1").arg(error));
        std::exception_ptr finalFailure;
        // A local backup would need the same folder, so the second way is not tried.
        if (classifyFailure(failure) == BackupFailureKind::projectFolder) {
            // The folder cannot be used: the screen offers the folder chooser.
            if (!_disposed) {
                _setError(error, BackupFailureKind::projectFolder);
                _isLoading = false;
                notifyListeners();
            }
            // Passed on for the common check below, which leaves the message set here alone
            // because _errorMessage is no longer empty.
            finalFailure = failure;
        } else {
            // 2. A local backup, then its ZIP uploaded from disk.
            std::optional<ProjectBackupInfo> info;
            auto local =
                unlessCancelled(_project().createProjectBackup(projectPath, onProgress), cancellation);
            try {
                info = co_await std::move(local);
                // Empty without an exception means cancelled before the local backup was complete,
                // so there is no file to report and the cancelled text is shown.
                cancelled = !info;
            } catch (...) {
                finalFailure = std::current_exception();
                cancelled = isCancelledBackup(finalFailure);
            }
            if (!self) co_return;
            if (info) {
                QString message = QStringLiteral("Backup del proyecto creado correctamente\nUbicación: %1\n"
                                                 "Archivos: %2\nTamaño: %3")
                                      .arg(info->backupPath)
                                      .arg(info->filesCount)
                                      .arg(info->sizeFormatted());
                _setProgress(uploading);
                Log::line(QStringLiteral("📤 Subiendo backup del proyecto a Google Drive..."));
                auto upload = [](GoogleDriveBackupService& drive, QString zipPath) -> QCoro::Task<QString> {
                    co_await ensureReady(drive, diagnosticAuthUrl);
                    co_return co_await drive.uploadProjectBackup(zipPath);
                };
                auto uploadTask = unlessCancelled(upload(_drive(), info->zipPath), cancellation,
                                                  std::function<void(QString)>(removeLateUpload));
                std::optional<QString> id;
                // Together with id this separates three endings: an id is a success, a text is a
                // failure, and neither means that the upload was cancelled. Hence the fallback
                // text for unknown exceptions, which keeps them from looking like a cancellation.
                QString uploadError;
                try {
                    id = co_await std::move(uploadTask);
                } catch (const std::exception& e) {
                    uploadError = errorText(e);
                } catch (...) {
                    uploadError = QStringLiteral("error desconocido");
                }
                if (!self) co_return;
                if (id) {
                    message += QStringLiteral("\n✅ Subido a Google Drive (ID: %1)").arg(*id);
                    Log::line(QStringLiteral("✅ Backup del proyecto subido a Google Drive"));
                } else if (uploadError.isEmpty()) {
                    message += QStringLiteral("\n⚠️ No se pudo subir a Google Drive: subida cancelada");
                } else {
                    Log::line(QStringLiteral("⚠️ Error subiendo a Google Drive: %1").arg(uploadError));
                    message +=
                        QStringLiteral("\n⚠️ No se pudo subir a Google Drive: %1").arg(uploadError);
                }
                // The local backup is on disk by now, so cancelling its upload does not turn the
                // action into a cancelled one; the message carries a warning line instead.
                cancelled = false;
                _successMessage = message;
                if (!_disposed) {
                    co_await loadBackups(BackupType::project);
                    if (!self) co_return;
                }
            }
        }
        // Reports a failure of the local attempt. Cancellations have their own text below, and an
        // error already set, such as the one for the folder, keeps its more useful kind.
        if (finalFailure && !cancelled && !_disposed && !_errorMessage) {
            _setError(QStringLiteral("Error al crear backup del proyecto: %1").arg(errorText(finalFailure)),
                      classifyFailure(finalFailure));
            Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));
        }
    }
    if (cancelled && !_disposed) {
        _setError(QStringLiteral("Backup del proyecto cancelado"));
        Log::line(QStringLiteral("⚠️ %1").arg(*_errorMessage));
    }
    _endCancellable(cancellation);
    _busyEnd();
    Log::line(QStringLiteral("📢 Listeners notificados. errorMessage: %1")
                  .arg(_errorMessage.value_or(QStringLiteral("null"))));
}

// ---------------------------------------------------------------- restoring

QCoro::Task<void> BackupViewModel::restoreUserBackup(QString fileId) {
    if (_disposed) co_return;
    // Checked before the busy state begins, so this way out has to notify by itself and needs no
    // _busyEnd().
    if (!EnvConfig::getEnvVariable(QStringLiteral("API_BASE_URL")).isEmpty()) {
        _setError(QStringLiteral(
            "Restauración de usuarios no disponible en modo API (use MongoDB directo o la consola admin)"));
        notifyListeners();
        co_return;
    }
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);
    auto cancellation = _beginCancellable();

    auto fetchTask = unlessCancelled(downloadDocument(_drive(), fileId), cancellation);
    // attempt() keeps an exception as a value, so three results can be told apart below: a
    // failure, an empty optional for a cancellation, and the document.
    Outcome<std::optional<json::Object>> fetched = co_await attempt(std::move(fetchTask));
    if (!self) co_return;
    std::exception_ptr failure = fetched.failure();
    std::optional<json::Object> document = fetched.ok() ? fetched.take() : std::nullopt;

    int skipped = 0;
    int errors = 0;
    int unsupported = 0;
    bool cancelled = !failure && !document;
    if (document) {
        const json::Value* users = document->find(u"users");
        if (!users || !users->isArray()) {
            failure = std::make_exception_ptr(
                AppError(QStringLiteral("Formato de backup inválido: no se encontraron usuarios")));
        } else {
            const json::Array entries = users->toArray();
            for (const json::Value& item : entries) {
                // The race covers the download only. From here on the signal is polled before each
                // user, so a lookup already under way is finished and the counts so far are kept.
                if (cancellation->requested) {
                    cancelled = true;
                    break;
                }
                if (!item.isObject()) {
                    Log::line(QStringLiteral("⚠️ Usuario inválido en backup, saltando..."));
                    ++skipped;
                    continue;
                }
                json::Object entry = item.toObject();
                const json::Value* emailValue = entry.find(u"Email");
                // Two spellings of the field are accepted. A null under the first one counts as
                // absent and falls through to the second; a value that is no string ends as an
                // empty email and is skipped.
                if (!emailValue || emailValue->isNull()) emailValue = entry.find(u"email");
                const QString email =
                    emailValue && emailValue->isString() ? emailValue->toString() : QString();
                if (email.isEmpty()) {
                    Log::line(QStringLiteral("⚠️ Usuario sin email, saltando..."));
                    ++skipped;
                    continue;
                }
                std::optional<User> existing;
                QString lookupError;
                auto lookup = MongoService::instance().getUserByEmail(email);
                try {
                    existing = co_await std::move(lookup);
                } catch (const std::exception& e) {
                    lookupError = errorText(e);
                } catch (...) {
                    lookupError = QStringLiteral("error desconocido");
                }
                if (!self) co_return;
                // A failed lookup counts as an error and the loop goes on with the next user,
                // since one bad answer should not end the whole run.
                if (!lookupError.isEmpty()) {
                    Log::line(QStringLiteral("❌ Error restaurando usuario: %1").arg(lookupError));
                    ++errors;
                    continue;
                }
                if (existing) {
                    Log::line(QStringLiteral("⚠️ Usuario ya existe: %1, saltando...").arg(email));
                    ++skipped;
                    continue;
                }
                entry.remove(u"_id");
                entry.remove(u"id");
                const QString username = jsonread::textOf(entry, {u"Username", u"username"});
                const QString password = jsonread::textOf(entry, {u"Password", u"password"});
                if (username.isEmpty() || password.isEmpty()) {
                    Log::line(QStringLiteral("⚠️ Usuario sin username o password, saltando..."));
                    ++skipped;
                    continue;
                }
                Log::line(
                    QStringLiteral("⚠️ Restaurar usuario \"%1\" requiere acceso directo a la BD; no "
                                   "soportado vía API. Omitido.")
                        .arg(email));
                ++skipped;
                // Counted in both totals: of three complete users with one already registered,
                // skipped is 3 and unsupported is 2. The second number decides below whether the
                // run is shown as an error.
                ++unsupported;
            }
        }
    }
    _endCancellable(cancellation);

    const QString counts =
        QStringLiteral("Usuarios restaurados: 0\nOmitidos: %1\nErrores: %2").arg(skipped).arg(errors);
    // A failure goes before a cancellation, and both before the counts, because the counts
    // describe a completed run only when neither happened.
    if (failure) {
        _setError(QStringLiteral("Error al restaurar backup de usuarios: %1").arg(errorText(failure)));
        Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));
    } else if (cancelled) {
        _setError(QStringLiteral("Restauración cancelada\n") + counts);
        Log::line(QStringLiteral("⚠️ Restauración de usuarios cancelada"));
    } else {
        // No user is ever created here: a run that had users to restore says
        // so instead of announcing a restore that did not happen.
        Log::line(QStringLiteral("✅ Restauración completada: 0 restaurados, %1 omitidos, %2 errores")
                      .arg(skipped)
                      .arg(errors));
        // Users that could not be created, or lookups that failed, make the result an error.
        // Missing database access is named first when both occurred, and the counts below it show
        // the errors as well.
        if (unsupported > 0 || errors > 0)
            _setError((unsupported > 0 ? QStringLiteral("No se restauró ningún usuario: crear usuarios "
                                                        "desde un backup requiere acceso directo a la "
                                                        "base de datos\n")
                                       : QStringLiteral("No se restauró ningún usuario\n")) +
                      counts);
        else
            _successMessage =
                QStringLiteral("Nada que restaurar: los usuarios del backup ya existen\n") + counts;
    }
    _busyEnd();
}

// Chooses the headline for a catalog restore from its counts and tells through isError whether it
// belongs in the error or the success text. The order matters: a cancelled run is named as such
// whatever else it counted, and errors are judged before an empty result is called up to date.
QString BackupViewModel::catalogRestoreSummary(const CatalogMergeCounts& counts, bool* isError) {
    QString text;
    bool error = true;
    if (counts.cancelled) {
        text = QStringLiteral("Restauración cancelada\n") + restoreCountsText(counts);
    } else if (counts.errors > 0 && counts.restored() > 0) {
        text = QStringLiteral(
                   "⚠️ Backup restaurado en parte: algunos catálogos no se pudieron restaurar\n") +
               restoreCountsText(counts);
    } else if (counts.errors > 0) {
        text = QStringLiteral("No se restauró ningún catálogo\n") + restoreCountsText(counts);
    } else if (counts.restored() == 0) {
        error = false;
        text = QStringLiteral("Nada que restaurar: los catálogos del backup ya están al día\n") +
               restoreCountsText(counts);
    } else {
        error = false;
        text = QStringLiteral("✅ Backup restaurado correctamente\n") + restoreCountsText(counts);
    }
    // Added to whichever headline was chosen, because catalogs created before a cancellation or an
    // error may have changed owner too.
    if (counts.ownerNotKept > 0)
        text +=
            QStringLiteral("\n⚠️ Propietario original no conservado en %1 catálogos nuevos: quedan a "
                           "nombre del administrador")
                .arg(counts.ownerNotKept);
    // The caller may pass null when it wants the text alone.
    if (isError) *isError = error;
    return text;
}

QCoro::Task<void> BackupViewModel::restoreCatalogBackup(QString fileId) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);
    auto cancellation = _beginCancellable();
    _setProgress(BackupProgress{QStringLiteral("Descargando el backup..."), 0, 0});

    auto fetchTask = unlessCancelled(downloadDocument(_drive(), fileId), cancellation);
    Outcome<std::optional<json::Object>> fetched = co_await attempt(std::move(fetchTask));
    if (!self) co_return;
    std::exception_ptr failure = fetched.failure();
    std::optional<json::Object> document = fetched.ok() ? fetched.take() : std::nullopt;

    std::optional<CatalogMergeCounts> counts;
    if (!failure && !document) {
        // A download cancelled before the merge is given zero counts with the cancelled mark, so
        // that it gets its text from the same summary as a merge stopped halfway.
        counts = CatalogMergeCounts{};
        counts->cancelled = true;
    } else if (document) {
        const json::Value* catalogs = document->find(u"catalogs");
        if (!catalogs || !catalogs->isArray()) {
            failure = std::make_exception_ptr(
                AppError(QStringLiteral("Formato de backup inválido: no se encontraron catálogos")));
        } else {
            // The merge is not raced against the signal but asks for it through this function, so
            // it can stop by itself and still return what it has counted. Capturing the shared
            // pointer keeps the signal valid for as long as the merge may ask.
            CatalogBackupMerge::Cancelled isCancelled = [cancellation] { return cancellation->requested; };
            CatalogBackupMerge::Progress progress = [self](int done, int total) {
                if (self)
                    self->_setProgress(BackupProgress{
                        QStringLiteral("Restaurando catálogos: %1 de %2").arg(done).arg(total), done, total});
            };
            json::Array entries = catalogs->toArray();
            auto merge = CatalogBackupMerge::merge(std::move(entries), isCancelled, progress);
            try {
                counts = co_await std::move(merge);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
        }
    }
    _endCancellable(cancellation);

    // Either a failure or a set of counts exists here. Failures are tested first, as counts stays
    // empty when the download, the format check or the merge failed.
    if (failure) {
        _setError(QStringLiteral("Error al restaurar backup de catálogos: %1").arg(errorText(failure)));
        Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));
    } else if (counts) {
        Log::line(
            QStringLiteral("✅ Restauración completada: %1 nuevos, %2 actualizados, %3 omitidos, %4 errores")
                .arg(counts->created)
                .arg(counts->updated)
                .arg(counts->skipped)
                .arg(counts->errors));
        bool isError = false;
        const QString text = catalogRestoreSummary(*counts, &isError);
        if (isError)
            _setError(text);
        else
            _successMessage = text;
    }
    _busyEnd();
}

// ---------------------------------------------------------------- download, delete, reconnect

QCoro::Task<std::optional<DownloadedBackup>> BackupViewModel::downloadBackup(QString fileId,
                                                                             BackupType kind) {
    // Fetches one backup for the caller to save: the bytes of a ZIP for a project, a JSON document
    // for the other kinds, with type naming the format. Failures are not thrown; they give an
    // empty answer and an error text.
    if (_disposed) co_return std::nullopt;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);

    // Like the other local coroutines here, it receives its values as parameters and captures
    // nothing, so its frame does not depend on the lambda object.
    auto fetch = [](GoogleDriveBackupService& drive, QString id, bool zip) -> QCoro::Task<DownloadedBackup> {
        co_await ensureReady(drive, AuthUrlCallback());
        DownloadedBackup out;
        if (zip) {
            out.bytes = co_await drive.downloadProjectBackup(id);
            out.type = QStringLiteral("zip");
        } else {
            out.document = co_await drive.downloadBackup(id);
            out.type = QStringLiteral("json");
        }
        co_return out;
    };
    std::optional<DownloadedBackup> result;
    std::exception_ptr failure;
    auto task = fetch(_drive(), fileId, kind == BackupType::project);
    try {
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The download itself does not need the view model, so what was fetched still goes to the
    // caller when the object is gone; after a failure this is empty.
    if (!self) co_return result;
    if (failure) {
        if (!_disposed) _setError(QStringLiteral("Error al descargar backup: %1").arg(errorText(failure)));
        _busyEnd();
        co_return std::nullopt;
    }
    if (_disposed) co_return result;
    _busyEnd();
    co_return result;
}

QCoro::Task<void> BackupViewModel::deleteBackup(QString fileId, BackupType kind) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    _busyStart(true);
    auto remove = [](GoogleDriveBackupService& drive, QString id) -> QCoro::Task<void> {
        co_await ensureReady(drive, AuthUrlCallback());
        co_await drive.deleteBackup(id);
    };
    std::exception_ptr failure;
    auto task = remove(_drive(), fileId);
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // On success the list is read again instead of dropping the entry locally, so that it shows
    // what Drive holds now. After a failure the present list stays.
    if (failure) {
        _setError(QStringLiteral("Error al eliminar backup: %1").arg(errorText(failure)));
    } else if (!_disposed) {
        _successMessage = QStringLiteral("Backup eliminado correctamente");
        co_await loadBackups(kind);
        if (!self) co_return;
    }
    _busyEnd();
}

// Drops the stored authorisation and lists again; when the service is then no longer ready, the
// listing authorises anew through ensureReady(). An exception from the reset goes to the caller,
// and the old messages stay in that case.
QCoro::Task<void> BackupViewModel::reconnectGoogleDrive(BackupType kind) {
    if (_disposed) co_return;
    Running running(this);
    QPointer<BackupViewModel> self(this);
    co_await _drive().resetAuthorization();
    if (!self) co_return;
    // The success text is cleared here because the listing that follows leaves it standing; a
    // message from before the reconnection would otherwise stay on screen.
    _errorMessage.reset();
    _errorKind = BackupFailureKind::other;
    _successMessage.reset();
    co_await loadBackups(kind, kind == BackupType::project);
}
