#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Rows as the storage layer hands them to services. Times are microseconds
// since the Unix epoch, UTC.
namespace storage {

inline const QString kRoleAdmin = QStringLiteral("Admin");
inline const QString kRoleUser = QStringLiteral("User");

struct UserRecord {
    QString id;
    QString email;
    QString username;
    QString name;
    QString passwordHash;
    QString role; // "Admin" or "User"
    std::optional<QString> fullName;
    std::optional<QString> phone;
    std::optional<QString> company;
    std::optional<QString> address;
    std::optional<QString> occupation;
    std::optional<QString> profileImageUrl;
    bool isActive = true;
    qint64 createdAt = 0;
    std::optional<qint64> lastLoginAt;
    std::optional<qint64> deletionScheduledAt;

    bool isAdmin() const { return role == kRoleAdmin; }
};

// One profile field to change: absent means "leave as is"; a present value
// may itself be null (cleared).
using FieldChange = std::optional<std::optional<QString>>;

struct ProfileChanges {
    std::optional<QString> name;
    std::optional<QString> username;
    FieldChange fullName;
    FieldChange phone;
    FieldChange company;
    FieldChange address;
    FieldChange occupation;
    FieldChange profileImageUrl;
};

struct NewRefreshToken {
    QString tokenHash;
    qint64 expiresAt = 0;
};

// What an access token resolves to: the account and whether its session is still open.
struct SessionOwner {
    UserRecord user;
    bool sessionOpen = false;
};

struct CatalogRecord {
    QString id;
    QString userId;
    QString name;
    QString description;
    QByteArray headersJson; // serialized JSON array of texts
    QByteArray rowsJson;    // serialized JSON array, exactly as received
    std::optional<QString> miniatura;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
};

struct ContactMessageRecord {
    QString id;
    qint64 createdAt = 0;
    QString name;
    QString email;
    QString subject;
    QString message;
    bool isRead = false;
};

// One object in the object store. `sizeBytes` is -1 while a presigned
// upload has not arrived yet.
struct FileRecord {
    QString id;
    QString userId;
    std::optional<QString> catalogId;
    QString objectKey;
    QString fileName;
    QString contentType;
    QString fileType;
    qint64 sizeBytes = -1;
    qint64 createdAt = 0;
};

} // namespace storage
