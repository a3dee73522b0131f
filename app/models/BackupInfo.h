#pragma once

#include "DateTime.h"

#include <QString>
#include <optional>

enum class BackupType { catalogs, users, project };

// Size text of backups: B, KB with two decimals, MB with two decimals from 1048576 up (no GB step).
QString backupSizeText(qint64 size);

// One backup file as listed in the backup folder.
class BackupInfo {
public:
    QString name = QStringLiteral("unknown");
    qint64 size = 0;
    DateTime createdTime;
    std::optional<QString> id;

    // "5/3/2025 9:07": day/month/year hour:minute from the value's own fields.
    QString formattedDate() const;
    QString sizeFormatted() const { return backupSizeText(size); }

    bool operator==(const BackupInfo&) const = default;
};

// Result of a local project backup.
class ProjectBackupInfo {
public:
    QString backupPath;
    QString zipPath;
    qint64 totalSize = 0;
    int filesCount = 0;

    QString sizeFormatted() const { return backupSizeText(totalSize); }

    bool operator==(const ProjectBackupInfo&) const = default;
};
