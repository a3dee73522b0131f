/*
 * Turns file references and catalog rows into the names and icons that the user sees. A name comes
 * from the first source that gives something usable: the file's title, the address, then a word
 * for its kind with the extension. The functions keep no state between calls.
 */
#include "FileLabels.h"

#include "models/FileViewerRules.h"

#include <QRegularExpression>
#include <QUrl>

namespace FileLabels {

namespace {

// The last segment of the address's path, decoded.
QString lastSegment(const QString& reference) {
    const QUrl url(reference);
    // Text without a scheme is used as it stands; from a real address only the path is taken,
    // which leaves out the query.
    const QString path = url.isValid() && !url.scheme().isEmpty() ? url.path(QUrl::FullyDecoded) : reference;
    // Without a slash lastIndexOf gives -1, so the whole text is returned; a trailing slash gives
    // an empty name.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Names the storage gives uploads: a UUID and the extension.
bool isGeneratedName(const QString& name) {
    // Anchored at both ends, so a name that merely contains a UUID still counts as a real name.
    // Static, so the pattern is set up once.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\\.[A-Za-z0-9]+)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return uuid.match(name).hasMatch();
}

QString kindWord(const QString& reference, int category) {
    switch (category) {
    case image:
        return QStringLiteral("Imagen");
    case document:
        return QStringLiteral("Documento");
    default:
        // Reached for multimedia and for any unknown category. Audio is tested before YouTube, and
        // what matches neither is called a video.
        if (FileViewerRules::isAudio(reference, {})) return QStringLiteral("Audio");
        if (FileViewerRules::isYouTubeLink(reference)) return QStringLiteral("Video de YouTube");
        return QStringLiteral("Video");
    }
}

} // namespace

QString nameOf(const RowFiles& files, const QString& reference, int category) {
    const QString title = files.fileTitles.value(reference).trimmed();
    if (!title.isEmpty()) return title;
    const QString word = kindWord(reference, category);
    // Returns before the address is examined, since the last segment of such a link, for example
    // "watch", says nothing about the video.
    if (FileViewerRules::isYouTubeLink(reference)) return word;
    const QString name = lastSegment(reference);
    if (!name.isEmpty() && !isGeneratedName(name)) return name;
    // For a generated name ending in ".mp3" this gives "Audio MP3"; without an extension the kind
    // stands alone.
    const QString extension = FileViewerRules::addressExtension(reference).toUpper();
    return extension.isEmpty() ? word : word + QLatin1Char(' ') + extension;
}

AppIconKind iconOf(const QString& reference, int category) {
    switch (category) {
    case image:
        return AppIconKind::image;
    case document:
        return AppIconKind::document;
    default:
        return FileViewerRules::isAudio(reference, {}) ? AppIconKind::audio : AppIconKind::videoCamera;
    }
}

QString rowLabel(const CatalogRow& row, const QStringList& columns, int position) {
    QStringList values;
    for (const QString& column : columns) {
        // Collapses line breaks and runs of spaces, so the label stays on one line. Blank values
        // are skipped and later columns take their place, up to two values.
        const QString v = row.data.value(column).simplified();
        if (v.isEmpty()) continue;
        // A value of 41 characters or more becomes 39 plus the ellipsis, 40 in all.
        values << (v.size() > 40 ? v.left(39) + QChar(0x2026) : v);
        if (values.size() == 2) break;
    }
    const QString number = QStringLiteral("Fila %1").arg(position);
    return values.isEmpty() ? number : number + QStringLiteral(": ") + values.join(QStringLiteral(", "));
}

} // namespace FileLabels
