#include "ProjectBackupService.h"

#include "DateTime.h"

#include <QDir>

namespace {
std::unique_ptr<ProjectBackupService>& holder() {
    static std::unique_ptr<ProjectBackupService> p;
    return p;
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

QCoro::Task<ProjectZipResult> ProjectBackupService::createProjectZipInMemory(std::optional<QString>,
                                                                             Progress) {
    throw AppError(QString::fromUtf8("Error al crear el archivo ZIP"));
    co_return ProjectZipResult();
}

QCoro::Task<ProjectBackupInfo> ProjectBackupService::createProjectBackup(std::optional<QString>, Progress) {
    throw AppError(QString::fromUtf8("Error al crear el archivo ZIP"));
    co_return ProjectBackupInfo();
}

void ProjectBackupService::cancel() {
    _cancelFlag->store(true);
    _cancelFlag = std::make_shared<std::atomic<bool>>(false);
}

QString ProjectBackupService::backupBasePath() {
    if (!_backupBasePath) _backupBasePath = QDir::homePath() + QStringLiteral("/OrquelZovororeBackups");
    return *_backupBasePath;
}

QString ProjectBackupService::projectBackupsPath() {
    return QDir(backupBasePath()).filePath(QStringLiteral("project_backups"));
}

const std::vector<ProjectExclusion>& ProjectBackupService::excludedEntries() {
    static const std::vector<ProjectExclusion> entries;
    return entries;
}

bool ProjectBackupService::isExcluded(const QString&, bool) {
    return false;
}

std::optional<QString> ProjectBackupService::_readEnvOverrides(const QStringList&) {
    return std::nullopt;
}

QString ProjectBackupService::_resolveDefaultProjectPath() {
    return QDir::currentPath();
}

void ProjectBackupService::_assertBackupableProjectRoot(const QString&, bool) {}

bool ProjectBackupService::isPermissionError(const QString&) {
    return false;
}

QString ProjectBackupService::stampFor(const DateTime& localTime) {
    return localTime.toIso8601().replace(u':', u'-');
}
