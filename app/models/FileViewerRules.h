#pragma once

#include "models/FileType.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// The decisions of the file viewer that need no widget: the kind of a file
// from its address and name, streaming links and YouTube ids, the names a
// download proposes, the decoding of text and the reduction of RTF.
class FileViewerRules {
public:
    // Extension of the address's last path segment (lower-cased, without the
    // dot); when it has none, the extension of `fileName` the same way.
    static QString _extensionOf(const QString& address, const QString& fileName = {});
    // Only the address's own extension (no fallback to a name).
    static QString addressExtension(const QString& address);

    static bool isVideoExtension(const QString& extension);
    static bool isAudioExtension(const QString& extension);

    // A link to a video platform (or any address with "embed" or "player").
    static bool _isStreamingVideo(const QString& address);
    static FileType _getFileType(const QString& address, const QString& fileName);

    static bool isPdf(const QString& address, const QString& fileName);
    static bool _isMarkdown(const QString& address, const QString& fileName);
    static bool isRtf(const QString& address, const QString& fileName);
    static bool isWord(const QString& address, const QString& fileName);
    // Text shown in a monospace font (data and log files).
    static bool isMonospaceText(const QString& address);
    // A multimedia file that plays as sound only.
    static bool isAudio(const QString& address, const QString& fileName);

    static bool isYouTubeLink(const QString& address);
    // The video id of a YouTube watch, shorts or short link; empty when there
    // is none or it does not look like an id (letters, digits, "_" and "-",
    // 6 to 20 of them), so that nothing else ever reaches a page or address.
    static QString _extractYouTubeVideoId(const QString& address);
    static bool isValidYouTubeId(const QString& id);
    // The privacy-enhanced player for `videoId` with the viewer's settings.
    static QUrl youTubeEmbedUrl(const QString& videoId);
    static QUrl youTubeEmbedOrigin();
    static QUrl youTubeWatchUrl(const QString& videoId);
    // A whole HTML page holding only the player for `videoId`; empty for an invalid id.
    static QString _getYouTubeEmbedHtml(const QString& videoId);

    // The name the save panel proposes: the file name (or the default name),
    // with the address's extension added when the name's differs; without
    // path separators and control characters.
    static QString _downloadFileName(const QString& address, const QString& fileName, FileType kind);
    static QString _getDefaultFileName(const QString& address, FileType kind);
    // `name` without "/", "\" and control characters.
    static QString safeFileName(const QString& name);

    // Strict UTF-8; when that fails, UTF-8 with malformed sequences replaced.
    static QString decodeText(const QByteArray& bytes);
    // RTF reduced to its words: control words and brace groups out, white
    // space collapsed.
    static QString reduceRtf(const QString& rtf);
    // The reduced RTF is one line; laid out whole it would hold the window
    // for seconds. Shown as paragraphs: after `every` characters, the line is
    // broken at the next sentence end (". "), else at the next space, else
    // (no space within another `every` characters) where it stands.
    static QString splitLongLine(const QString& text, int every = 2000);
    // Below this many characters the reduction is taken as failed.
    static constexpr int kMinRtfText = 10;
};
