#include "GoogleDriveBackupService.h"

#include "utils/AppError.h"

#include <memory>

struct GoogleCredentials {};
class GoogleOAuthClient {};
class DriveClient {};
struct GoogleDriveBackupService::Pending {};

namespace {
std::unique_ptr<GoogleDriveBackupService>& holder() {
    static std::unique_ptr<GoogleDriveBackupService> p;
    return p;
}
AppError notReady() {
    return AppError(QStringLiteral("Servicio no inicializado correctamente"));
}
} // namespace

GoogleDriveBackupService& GoogleDriveBackupService::instance() {
    auto& p = holder();
    if (!p) p.reset(new GoogleDriveBackupService());
    return *p;
}

void GoogleDriveBackupService::resetForTests() {
    holder().reset();
}

GoogleDriveBackupService::GoogleDriveBackupService() = default;
GoogleDriveBackupService::~GoogleDriveBackupService() = default;

QCoro::Task<void> GoogleDriveBackupService::initialize(std::function<void(const QString&)>) {
    throw AppError(
        QStringLiteral("No se pudo autenticar con Google Drive. Verifica las credenciales OAuth."));
    co_return;
}

QCoro::Task<void> GoogleDriveBackupService::resetAuthorization() {
    _initialized = false;
    co_return;
}

bool GoogleDriveBackupService::isAuthError(const std::exception& error) {
    const QString text = errorText(error);
    return text.contains(QLatin1String("invalid_grant")) || text.contains(QLatin1String("invalid_token"));
}

bool GoogleDriveBackupService::isAuthError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isAuthError(e);
    } catch (...) {
    }
    return false;
}

bool GoogleDriveBackupService::isReady() const {
    return _initialized && _drive;
}

bool GoogleDriveBackupService::hasDriveClient() const {
    return bool(_drive);
}

QCoro::Task<QString> GoogleDriveBackupService::backupUsers() {
    throw notReady();
    co_return QString();
}

QCoro::Task<QString> GoogleDriveBackupService::backupCatalogs() {
    throw notReady();
    co_return QString();
}

QCoro::Task<QString> GoogleDriveBackupService::uploadProjectBackup(QString) {
    throw notReady();
    co_return QString();
}

QCoro::Task<QString> GoogleDriveBackupService::uploadProjectBackupFromBytes(QByteArray, QString) {
    throw notReady();
    co_return QString();
}

QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listUserBackups() {
    co_return QList<BackupInfo>();
}

QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listCatalogBackups() {
    co_return QList<BackupInfo>();
}

QCoro::Task<QList<BackupInfo>> GoogleDriveBackupService::listProjectBackups() {
    co_return QList<BackupInfo>();
}

QCoro::Task<json::Object> GoogleDriveBackupService::downloadBackup(QString) {
    throw AppError(QStringLiteral("Servicio no inicializado"));
    co_return json::Object();
}

QCoro::Task<QByteArray> GoogleDriveBackupService::downloadProjectBackup(QString) {
    throw AppError(QStringLiteral("Servicio no inicializado"));
    co_return QByteArray();
}

QCoro::Task<void> GoogleDriveBackupService::deleteBackup(QString) {
    throw AppError(QStringLiteral("Servicio no inicializado"));
    co_return;
}

json::Object GoogleDriveBackupService::usersBackupDocument(const QList<User>&) {
    return {};
}

json::Object GoogleDriveBackupService::catalogsBackupDocument(const QList<Catalog>&) {
    return {};
}

QString GoogleDriveBackupService::backupFileName(const QString& prefix) {
    return prefix;
}
