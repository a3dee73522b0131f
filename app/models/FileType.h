#pragma once

#include <QString>
#include <QStringList>
#include <array>

// The kinds of an attached file, in their fixed order.
enum class FileType { image, document, text, multimedia, other };

namespace FileTypes {

inline constexpr std::array<FileType, 5> all = {FileType::image, FileType::document, FileType::text,
                                                FileType::multimedia, FileType::other};

// The identifier the backend receives as `fileType`.
QString name(FileType t);
inline int index(FileType t) {
    return int(t);
}
// Size limit in bytes; a file exactly at the limit is accepted.
qint64 sizeLimit(FileType t);

// Files of this size and more go straight to the object store by presigned PUT.
inline constexpr qint64 kDirectUploadThreshold = 20971520;

// Content type for a presigned upload, from the file name's extension.
QString contentTypeForFileName(const QString& fileName);
// Extension with its leading dot ("" when the name has no dot).
QString extensionWithDot(const QString& fileName);

// "1023 B", "1.00 KB", "1.00 MB", "1.00 GB".
QString _formatBytes(qint64 bytes);
// Unwraps ids written as ObjectId("...") or ObjectId(...).
QString _cleanUserId(const QString& id);
// users/{userId}/catalogs/{catalogId}/{kind}/{uuid}{extension}, with both ids cleaned.
QString buildObjectKey(const QString& userId, const QString& catalogId, FileType kind,
                       const QString& fileName);

} // namespace FileTypes
