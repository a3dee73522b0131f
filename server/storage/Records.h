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
    // The column settings ("columnTypes") as sent, a JSON object's text;
    // empty when the catalog has none.
    QByteArray columnTypesJson;
    // The views saved with the catalog ("views") as sent, a JSON array's
    // text; empty when it has none.
    QByteArray viewsJson;
    // The live rows as one JSON array text, each row as the client wrote it
    // with its "revision" added; filled by reads that ask for rows.
    QByteArray rowsJson;
    std::optional<QString> miniatura;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // The change sequence value of the catalog's last change (its metadata
    // or any row), and of its last change of columns.
    qint64 revision = 0;
    qint64 columnsRevision = 0;
    // Summaries only: the number of live rows and the first row image (the
    // first row's "Image", else its first "Images" entry, in row order).
    qint64 rowCount = 0;
    std::optional<QString> firstRowImage;
};

// One row of a catalog as stored: its text (the row object exactly as
// written), its place, and the change that wrote it. A deleted row stays as
// a tombstone holding its last text, for the changes feed and for merges.
struct RowRecord {
    QString id;
    qint64 position = 0;
    QByteArray json;
    bool deleted = false;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 revision = 0;
    QString updatedBy; // user id
};

// A column renamed at a revision (merges map older row states through these).
struct ColumnRename {
    qint64 revision = 0;
    QString from;
    QString to;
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
