#pragma once

#include "Json.h"
#include "models/BackupInfo.h"
#include "models/Catalog.h"
#include "models/User.h"
#include "utils/AppError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class DriveClient;
class QIODevice;
class GoogleOAuthClient;
class SecureStore;
class PreferencesStore;
class UrlOpener;
struct GoogleCredentials;

// The browser authorisation ended without a usable token: the callback port was
// taken, the user refused or closed the browser, the wait ran out, or Google
// refused the code. The details are in the log; the text asks to check the
// OAuth credentials.
class GoogleDriveAuthorizationFailed : public AppError {
public:
    GoogleDriveAuthorizationFailed()
        : AppError(
              QStringLiteral("No se pudo autenticar con Google Drive. Verifica las credenciales OAuth.")) {}
};

// The backups kept in one folder of the administrator's Google Drive: the OAuth
// 2.0 authorisation (saved credentials, or the browser flow with a loopback
// listener on 127.0.0.1:8080), the backup folder, the users and catalogs JSON
// documents, project ZIPs, listings, downloads and deletion.
//
// Every operation is asynchronous and runs on the UI thread. Every Drive
// operation first makes the service ready (calls initialize() without a
// callback when it is not), and a failure of that reaches its caller unchanged.
// Failures are thrown as AppError (or its subclasses): Drive answers outside
// 200-299 as DriveRequestError (an HttpClientError with the status and Google's
// message), a refused token renewal as GoogleOAuthError, no answer at all as
// HttpClientError with its kind, a failed browser authorisation as
// GoogleDriveAuthorizationFailed. isAuthError() tells the refused authorisations.
class GoogleDriveBackupService {
public:
    // The loopback listener's port and callback path, registered with Google as
    // the redirect address http://127.0.0.1:8080/oauth2callback.
    static constexpr quint16 kCallbackPort = 8080;
    static constexpr const char* kCallbackPath = "/oauth2callback";
    // How long the browser flow waits for the callback.
    static constexpr int kAuthTimeoutMs = 300 * 1000;
    // Keys of the saved credentials in the secure store (no item-name prefix).
    static constexpr const char* kRefreshTokenKey = "google_drive_refresh_token";
    static constexpr const char* kAccessTokenKey = "google_drive_access_token";
    static constexpr const char* kTokenExpiryKey = "google_drive_token_expiry";
    // The one scope asked for: files the application creates or opens.
    static constexpr const char* kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

    static GoogleDriveBackupService& instance();
    // Drops the single instance (closing a listener that is open); the next use
    // reads settings and plug-ins again. For tests.
    static void resetForTests();

    // --- authorisation

    // Makes the service ready or throws. Returns at once when already initialised.
    // Uses the saved credentials when there are some (no browser); when Google
    // refuses them they are cleared and the browser flow runs in the same call.
    // `onAuthUrl` receives the full authorisation address just before the browser
    // is opened. Overlapping calls share one run (one browser, one folder); the
    // first caller's `onAuthUrl` is the one used.
    // Throws "GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados en .env",
    // GoogleDriveAuthorizationFailed or the folder and Drive errors.
    QCoro::Task<void> initialize(std::function<void(const QString&)> onAuthUrl = {});
    // The failure's text when the application has no Google credentials.
    static QString notConfiguredMessage() {
        return QStringLiteral("GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados en .env");
    }

    // Forgets the connection and the saved credentials; the next initialize()
    // opens the browser again. Never throws.
    QCoro::Task<void> resetAuthorization();

    // True for a refused authorisation, told by type: a Drive answer 401
    // (DriveRequestError) or a refused token request (GoogleOAuthError).
    static bool isAuthError(const std::exception& error);
    static bool isAuthError(std::exception_ptr error);

    // Initialised flag set and Drive client present.
    bool isReady() const;
    // The initialised flag alone (set once initialize() completed).
    bool isInitialized() const { return _initialized; }
    // Whether a Drive client is connected.
    bool hasDriveClient() const;
    // Drive id of the backup folder, empty while not connected.
    QString backupFolderId() const { return _folderId; }

    // --- backups

    // Uploads the JSON document of all users (from the backend) as
    // "users_backup_{stamp}.json"; returns the new file's Drive id (its name when
    // Drive gives no id). Throws "Servicio no inicializado correctamente" when not ready.
    QCoro::Task<QString> backupUsers();
    // Same for all catalogs of all users, "catalogs_backup_{stamp}.json".
    QCoro::Task<QString> backupCatalogs();
    // Uploads a project ZIP from disk (streamed, never read whole) under its base
    // name; returns its Drive id. Throws "El archivo ZIP no existe: {path}".
    QCoro::Task<QString> uploadProjectBackup(QString zipPath);
    // Uploads ZIP bytes held in memory under `fileName`; returns its Drive id.
    QCoro::Task<QString> uploadProjectBackupFromBytes(QByteArray bytes, QString fileName);

    // The backups of each kind in the folder, newest first. Sizes missing from
    // the listing are fetched one by one; an empty list when not connected.
    QCoro::Task<QList<BackupInfo>> listUserBackups();
    QCoro::Task<QList<BackupInfo>> listCatalogBackups();
    QCoro::Task<QList<BackupInfo>> listProjectBackups();

    // The JSON document of a users or catalogs backup (its top level must be an
    // object). Throws "Servicio no inicializado" when not ready.
    QCoro::Task<json::Object> downloadBackup(QString fileId);
    // The bytes of a project ZIP backup.
    QCoro::Task<QByteArray> downloadProjectBackup(QString fileId);
    // Deletes the file for good (not to the bin). Drive's error when it is gone.
    QCoro::Task<void> deleteBackup(QString fileId);

    // --- documents (pure; the uploads use them)

    // {"timestamp", "version": "1.0", "count", "users"}, each user without
    // "password" or "passwordHash".
    static json::Object usersBackupDocument(const QList<User>& users);
    // {"timestamp", "version": "1.0", "count", "catalogs"}, catalogs with rows.
    static json::Object catalogsBackupDocument(const QList<Catalog>& catalogs);
    // "{prefix}_{local stamp with ':' as '-'}.json", e.g. users_backup_2025-03-05T09-07-01.123.json
    static QString backupFileName(const QString& prefix);

    // --- test seams

    // The browser flow's wait (300 s in the program).
    void setAuthTimeoutMsForTests(int ms) { _authTimeoutMs = ms; }
    // The listener's port (8080 in the program; tests running in parallel use others).
    void setCallbackPortForTests(quint16 port) { _callbackPort = port; }

    ~GoogleDriveBackupService();

private:
    struct Pending;
    GoogleDriveBackupService();

    QCoro::Task<void> _initializeOnce(std::function<void(const QString&)> onAuthUrl);
    QCoro::Task<std::shared_ptr<GoogleOAuthClient>> _loadSavedCredentials();
    QCoro::Task<std::shared_ptr<GoogleOAuthClient>>
    _authenticateWithLocalServer(std::function<void(const QString&)> onAuthUrl);
    QCoro::Task<void> _saveCredentials(GoogleCredentials credentials);
    // Writes the set to the secure store; false when it has no refresh token or the store failed.
    QCoro::Task<bool> _writeCredentials(GoogleCredentials credentials);
    QCoro::Task<void> _clearSavedCredentials();
    // Saves a set the authorised client renewed, without waiting.
    void _saveRenewed(const GoogleCredentials& credentials);
    QCoro::Task<void> _connect(std::shared_ptr<GoogleOAuthClient> client, QString folderName);
    void _disconnect();
    QCoro::Task<std::optional<QString>> _findOrCreateBackupFolder(QString folderName);
    QCoro::Task<void> _ensureReady();
    QCoro::Task<QString> _uploadJson(QByteArray body, QString fileName);
    QCoro::Task<QString> _uploadZip(std::function<QIODevice*(qint64)> open, qint64 size, QString fileName);
    QCoro::Task<QList<BackupInfo>> _listBackups(QString word, QString mimeType, QString kindText);
    static QCoro::Task<void> _runInitialize(GoogleDriveBackupService* self, std::shared_ptr<Pending> pending,
                                            std::function<void(const QString&)> onAuthUrl);

    std::shared_ptr<SecureStore> _secureStore;
    std::shared_ptr<PreferencesStore> _prefs;
    std::shared_ptr<UrlOpener> _urlOpener;

    std::shared_ptr<GoogleOAuthClient> _authClient;
    std::shared_ptr<DriveClient> _drive;
    bool _initialized = false;
    QString _folderId;
    QString _folderName;
    std::shared_ptr<Pending> _pending; // the initialize() run in progress, shared by overlapping calls

    int _authTimeoutMs = kAuthTimeoutMs;
    quint16 _callbackPort = kCallbackPort;
};
