/*
 * Turns backup sizes and dates into display text, with one size function shared by both info
 * classes.
 */
#include "BackupInfo.h"

QString backupSizeText(qint64 size) {
    if (size < 1024) return QStringLiteral("%1 B").arg(size);
    if (size >= 1048576) return QStringLiteral("%1 MB").arg(double(size) / 1048576.0, 0, 'f', 2);
    // 1536 bytes give "1.50 KB"; sizes below 1024 were already returned as whole bytes.
    return QStringLiteral("%1 KB").arg(double(size) / 1024.0, 0, 'f', 2);
}

QString BackupInfo::formattedDate() const {
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(createdTime.day())
        .arg(createdTime.month())
        .arg(createdTime.year())
        .arg(createdTime.hour())
        .arg(createdTime.minute(), 2, 10, QLatin1Char('0'));
}
