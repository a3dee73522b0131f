/*
 * Maps file kinds and file names to the values needed for storing a file: kind name, size limit,
 * content type and object key. The functions keep no changing state; buildObjectKey combines
 * several of the others.
 */
#include "FileType.h"

#include <QHash>
#include <QRegularExpression>
#include <QUuid>

namespace FileTypes {

QString name(FileType t) {
    switch (t) {
    case FileType::image:
        return QStringLiteral("image");
    case FileType::document:
        return QStringLiteral("document");
    case FileType::text:
        return QStringLiteral("text");
    case FileType::multimedia:
        return QStringLiteral("multimedia");
    case FileType::other:
        return QStringLiteral("other");
    }
    // The switch has no default, so compilers can warn when a new kind is not handled; this line
    // serves values outside the enum.
    return {};
}

qint64 sizeLimit(FileType t) {
    switch (t) {
    case FileType::image:
        // The limits are in bytes: 20, 50 and 1024 times 1048576.
        return 20971520;
    case FileType::document:
    case FileType::text:
        return 52428800;
    case FileType::multimedia:
    case FileType::other:
        return 1073741824;
    }
    return 0;
}

QString contentTypeForFileName(const QString& fileName) {
    // Keys are lower case without a dot, matching how the lookup below prepares the extension.
    static const QHash<QString, QString> table = {
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("m4v"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("webm"), QStringLiteral("video/webm")},
        {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
    };
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0) return QStringLiteral("application/octet-stream");
    // "clip.MP4" gives "video/mp4"; for "a.tar.gz" only "gz" is looked up, which is not listed and
    // gives the general binary type.
    return table.value(fileName.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

QString extensionWithDot(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // The letter case is kept, and a name without a dot gives empty text.
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString _formatBytes(qint64 n) {
    if (n < 1024) return QStringLiteral("%1 B").arg(n);
    if (n < 1048576) return QStringLiteral("%1 KB").arg(double(n) / 1024.0, 0, 'f', 2);
    // Has to come before the MB line, which takes whatever is left: 1572864 gives "1.50 MB".
    if (n >= 1073741824) return QStringLiteral("%1 GB").arg(double(n) / 1073741824.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(n) / 1048576.0, 0, 'f', 2);
}

QString _cleanUserId(const QString& id) {
    // Takes the inner id out of text such as ObjectId("65ab"), with or without the quotes; text
    // that does not match is returned unchanged.
    static const QRegularExpression re(QStringLiteral("ObjectId\\(\"?([^\"]+)\"?\\)"));
    const QRegularExpressionMatch m = re.match(id);
    return m.hasMatch() ? m.captured(1) : id;
}

QString buildObjectKey(const QString& userId, const QString& catalogId, FileType kind,
                       const QString& fileName) {
    // Only the extension of the file name is used. The fresh UUID gives two uploads of the same
    // file different keys. Passing all texts in one arg call keeps a "%1" inside an id from being
    // replaced in turn.
    return QStringLiteral("users/%1/catalogs/%2/%3/%4%5")
        .arg(_cleanUserId(userId), _cleanUserId(catalogId), name(kind),
             QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), extensionWithDot(fileName));
}

} // namespace FileTypes
