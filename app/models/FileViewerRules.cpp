/*
 * Classifies a file by matching text in its address and name, and derives from the same two
 * strings the player address, the download name and the readable text. Matching is done on
 * lower-cased copies, and mostly by containment, so the order of the tests in _getFileType decides
 * between kinds when several fit. The video id check stands in front of both the embed and the
 * watch address, and an invalid id travels on as an empty result. The functions keep no state
 * between calls apart from compiled patterns, so they can be called in any order.
 */
#include "FileViewerRules.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>
#include <algorithm>

namespace {

// The video and audio lists have no dot because they are compared with a whole extension; the
// lists with a dot are searched for inside an address or at the end of a name.
const char* const kVideoExtensions[] = {"mp4", "mov", "m4v", "avi", "webm", "mkv"};
const char* const kAudioExtensions[] = {"mp3", "m4a", "wav", "ogg", "aac", "flac"};
const char* const kTextExtensions[] = {".txt", ".md", ".markdown", ".rtf", ".json", ".xml", ".csv", ".log"};
const char* const kImageExtensions[] = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};
// The text extensions without Markdown and RTF, which are absent here and so do not count as
// monospace.
const char* const kMonospaceExtensions[] = {".json", ".xml", ".csv", ".log", ".txt"};

const char* const kYouTubeDomain = "youtube.com";
const char* const kYouTubeShortDomain = "youtu.be";
const char* const kEmbedOrigin = "https://www.youtube-nocookie.com";

// Compares exactly, so `value` must already be lower-cased, as extensionOfPath leaves it. The
// array is taken by reference to keep its length N, which lets lists of different sizes share this
// loop.
template <size_t N> bool inSet(const QString& value, const char* const (&set)[N]) {
    for (const char* item : set)
        if (value == QLatin1String(item)) return true;
    return false;
}

// The text after the last "." of the last "/"-separated segment, lower-cased.
QString extensionOfPath(const QString& path) {
    // Without a "/" lastIndexOf gives -1 and the segment starts at 0, the whole text. Cutting the
    // segment first keeps a dot in a folder name from counting: "v1.2/readme" has no extension.
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    return dot < 0 ? QString() : segment.mid(dot + 1).toLower();
}

// Taking the path drops the query and fragment, so "foto.png?v=1.5" yields "png" and not "5". Text
// that does not parse as a URL is used as it stands.
QString pathOf(const QString& address) {
    const QUrl url(address);
    return url.isValid() ? url.path() : address;
}

QString lastSegment(const QString& address) {
    const QString path = pathOf(address);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool nameEndsWith(const QString& lowerName, const char* suffix) {
    return lowerName.endsWith(QLatin1String(suffix));
}

} // namespace

QString FileViewerRules::addressExtension(const QString& address) {
    return extensionOfPath(pathOf(address));
}

// The address wins over the name: "x.mp3" with the name "y.mp4" gives "mp3". The name counts only
// when the address has no extension of its own.
QString FileViewerRules::_extensionOf(const QString& address, const QString& fileName) {
    const QString own = addressExtension(address);
    return own.isEmpty() ? extensionOfPath(fileName) : own;
}

bool FileViewerRules::isVideoExtension(const QString& extension) {
    return inSet(extension, kVideoExtensions);
}

bool FileViewerRules::isAudioExtension(const QString& extension) {
    return inSet(extension, kAudioExtensions);
}

// The markers are looked for anywhere in the address, path and query included, so a file whose own
// name contains "player" also counts as streaming. _getFileType asks this first, which makes a new
// marker here override every extension.
bool FileViewerRules::_isStreamingVideo(const QString& address) {
    const QString a = address.toLower();
    const char* const markers[] = {
        kYouTubeDomain, kYouTubeShortDomain, "vimeo.com",          "dailymotion.com",  "twitch.tv",
        "tiktok.com",   "streamable.com",    "facebook.com/watch", "instagram.com/p/", "embed",
        "player"};
    for (const char* m : markers)
        if (a.contains(QLatin1String(m))) return true;
    return false;
}

// The first test that fits decides, so moving one changes results. A ".txt" under "/document/" is
// a document, and an address with both ".md" and ".png" is text. Images are recognised by the
// address alone, while text and document extensions are also accepted at the end of the name.
FileType FileViewerRules::_getFileType(const QString& address, const QString& fileName) {
    const QString a = address.toLower();
    const QString n = fileName.toLower();
    if (_isStreamingVideo(address)) return FileType::multimedia;
    // Object keys carry the kind as a path segment (see buildObjectKey), and this segment outranks
    // the extension tests below.
    if (a.contains(QLatin1String("/document/"))) return FileType::document;
    for (const char* ext : kTextExtensions)
        if (a.contains(QLatin1String(ext)) || nameEndsWith(n, ext)) return FileType::text;
    for (const char* ext : kImageExtensions)
        if (a.contains(QLatin1String(ext))) return FileType::image;
    for (const char* ext : {".pdf", ".doc", ".docx"})
        if (a.contains(QLatin1String(ext)) || nameEndsWith(n, ext)) return FileType::document;
    // Only here is the exact extension used instead of containment: short ones such as "ogg" or
    // "avi" have no dot in their lists and would turn up inside ordinary words.
    const QString extension = _extensionOf(address, fileName);
    if (isVideoExtension(extension)) return FileType::multimedia;
    // The "/multimedia/" segment is the last resort, for stored files whose extension is in
    // neither list.
    if (isAudioExtension(extension) || a.contains(QLatin1String("/multimedia/"))) return FileType::multimedia;
    return FileType::other;
}

bool FileViewerRules::isPdf(const QString& address, const QString& fileName) {
    return address.toLower().contains(QLatin1String(".pdf")) || nameEndsWith(fileName.toLower(), ".pdf");
}

bool FileViewerRules::_isMarkdown(const QString& address, const QString& fileName) {
    const QString a = address.toLower();
    const QString n = fileName.toLower();
    return a.contains(QLatin1String(".md")) || a.contains(QLatin1String(".markdown")) ||
           nameEndsWith(n, ".md") || nameEndsWith(n, ".markdown");
}

bool FileViewerRules::isRtf(const QString& address, const QString& fileName) {
    return address.toLower().contains(QLatin1String(".rtf")) || nameEndsWith(fileName.toLower(), ".rtf");
}

// Containment of ".doc" in the address already covers ".docx"; the name is tested by its ending,
// so there both forms are needed.
bool FileViewerRules::isWord(const QString& address, const QString& fileName) {
    const QString a = address.toLower();
    const QString n = fileName.toLower();
    return a.contains(QLatin1String(".doc")) || nameEndsWith(n, ".doc") || nameEndsWith(n, ".docx");
}

// Takes no file name, so text recognised only by its name is not reported as monospace.
bool FileViewerRules::isMonospaceText(const QString& address) {
    const QString a = address.toLower();
    for (const char* ext : kMonospaceExtensions)
        if (a.contains(QLatin1String(ext))) return true;
    return false;
}

// An exact test on the extension; the name is consulted only for an address without one, so a
// sound file served from "/multimedia/" with an unlisted extension is not audio here.
bool FileViewerRules::isAudio(const QString& address, const QString& fileName) {
    return isAudioExtension(_extensionOf(address, fileName));
}

bool FileViewerRules::isYouTubeLink(const QString& address) {
    const QString a = address.toLower();
    return a.contains(QLatin1String(kYouTubeDomain)) || a.contains(QLatin1String(kYouTubeShortDomain));
}

// The common gate for ids: extraction, the embed address and the watch address all pass through
// it. An empty id fails as well, being shorter than 6, so callers need no separate check for it.
bool FileViewerRules::isValidYouTubeId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{6,20}$"));
    return pattern.match(id).hasMatch();
}

// Collects a candidate from the place that suits the host and checks it once at the end, so each
// branch may leave rubbish or nothing in `id`. A youtube.com address that is neither a short nor
// carries a "v" parameter ends up empty.
QString FileViewerRules::_extractYouTubeVideoId(const QString& address) {
    const QUrl url(address);
    if (!url.isValid()) return {};
    const QString host = url.host().toLower();
    const QString path = url.path();
    QString id;
    if (host.contains(QLatin1String(kYouTubeDomain))) {
        // "/shorts/" is 8 characters long, so mid(8) is what follows it: "/shorts/abc123" gives
        // "abc123". If the prefix changes, the number must change too.
        if (path.startsWith(QLatin1String("/shorts/")))
            id = path.mid(8);
        else
            id = QUrlQuery(url).queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded);
    } else if (host.contains(QLatin1String(kYouTubeShortDomain))) {
        // Drops the leading "/"; the query is not part of the path, so a start time after "?" does
        // not reach the id.
        if (path.startsWith(u'/')) id = path.mid(1);
    }
    return isValidYouTubeId(id) ? id : QString();
}

QUrl FileViewerRules::youTubeEmbedOrigin() {
    return QUrl(QString::fromLatin1(kEmbedOrigin));
}

// An invalid id gives an empty QUrl, which _getYouTubeEmbedHtml relies on to return an empty page.
QUrl FileViewerRules::youTubeEmbedUrl(const QString& videoId) {
    if (!isValidYouTubeId(videoId)) return {};
    QUrl url = youTubeEmbedOrigin();
    url.setPath(QStringLiteral("/embed/") + videoId);
    QUrlQuery query;
    const char* const settings[][2] = {{"rel", "0"},         {"modestbranding", "1"}, {"playsinline", "1"},
                                       {"enablejsapi", "1"}, {"autoplay", "0"},       {"controls", "1"},
                                       {"fs", "1"},          {"iv_load_policy", "3"}};
    for (const auto& s : settings)
        query.addQueryItem(QString::fromLatin1(s[0]), QString::fromLatin1(s[1]));
    // The same constant supplies the host and the "origin" value, so the two stay equal when it is
    // edited.
    query.addQueryItem(QStringLiteral("origin"), QString::fromLatin1(kEmbedOrigin));
    url.setQuery(query);
    return url;
}

QUrl FileViewerRules::youTubeWatchUrl(const QString& videoId) {
    if (!isValidYouTubeId(videoId)) return {};
    QUrl url(QStringLiteral("https://www.youtube.com/watch"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), videoId);
    url.setQuery(query);
    return url;
}

QString FileViewerRules::_getYouTubeEmbedHtml(const QString& videoId) {
    const QUrl src = youTubeEmbedUrl(videoId);
    if (src.isEmpty()) return {};
    // The address is built from a checked id and escaped again as an attribute value.
    const QString attribute = src.toString(QUrl::FullyEncoded).toHtmlEscaped();
    // Only "%1" is a marker: arg() leaves a "%" without a digit after it alone, so "100%;"
    // survives. A "%" directly before a digit added to the styles or script would be taken for a
    // marker.
    return QStringLiteral("<!DOCTYPE html>\n"
                          "<html>\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, "
                          "maximum-scale=1.0, user-scalable=no\">\n"
                          "<style>\n"
                          "* { margin: 0; padding: 0; }\n"
                          "html, body { width: 100%; height: 100%; overflow: hidden; background: #000; }\n"
                          ".wrapper { position: fixed; inset: 0; display: flex; align-items: center; "
                          "justify-content: center; }\n"
                          "iframe { border: 0; width: 100%; height: 100%; }\n"
                          "</style>\n</head>\n<body>\n"
                          "<div class=\"wrapper\">\n"
                          "<iframe id=\"youtube-player\" src=\"%1\" frameborder=\"0\" "
                          "allow=\"accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; "
                          "picture-in-picture; web-share\" allowfullscreen></iframe>\n"
                          "</div>\n"
                          "<script>\n"
                          "window.addEventListener('resize', function () {\n"
                          "  var player = document.getElementById('youtube-player');\n"
                          "  player.style.width = '100%';\n"
                          "  player.style.height = '100%';\n"
                          "});\n"
                          "</script>\n"
                          "</body>\n</html>\n")
        .arg(attribute);
}

// Removes separators instead of replacing them, so "a/b.txt" becomes "ab.txt". The result can be
// empty, and callers must supply another name then.
QString FileViewerRules::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\') continue;
        const QChar::Category category = c.category();
        // Format characters are invisible, among them those that reverse the text direction and
        // could make a name read differently from what it is.
        if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
        out += c;
    }
    // Trimmed last, since removing a control character can leave a space at either end.
    return out.trimmed();
}

// The address's last segment serves as the name only if it contains a dot; an identifier without
// one falls back to a fixed name with an extension typical of the kind. For `other` the fixed name
// stays without extension.
QString FileViewerRules::_getDefaultFileName(const QString& address, FileType kind) {
    const QString segment = safeFileName(lastSegment(address));
    if (!segment.isEmpty() && segment.contains(u'.')) return segment;
    QString extension;
    switch (kind) {
    case FileType::image:
        extension = QStringLiteral(".png");
        break;
    case FileType::document:
        extension = QStringLiteral(".pdf");
        break;
    case FileType::text:
        extension = QStringLiteral(".txt");
        break;
    case FileType::multimedia:
        extension = QStringLiteral(".mp4");
        break;
    case FileType::other:
        break;
    }
    return QStringLiteral("archivo_descargado") + extension;
}

// The address's extension is appended, never swapped in: "informe.docx" from an address ending in
// ".pdf" becomes "informe.docx.pdf". The comparison is between lower-cased extensions, so
// "foto.PNG" with "png" is left alone.
QString FileViewerRules::_downloadFileName(const QString& address, const QString& fileName, FileType kind) {
    QString name = safeFileName(fileName);
    if (name.isEmpty()) name = _getDefaultFileName(address, kind);
    // The extension comes from the address and joins the name after that was filtered, so it needs
    // the same filtering itself.
    const QString addressExt = safeFileName(addressExtension(address));
    if (!addressExt.isEmpty() && extensionOfPath(name) != addressExt) name += u'.' + addressExt;
    return name;
}

QString FileViewerRules::decodeText(const QByteArray& bytes) {
    // decode() does its work when its result is converted to QString, so the variable's type
    // matters: with `auto` the error flag would be read before anything was decoded. The second
    // attempt uses a fresh decoder because this one keeps its error state.
    QStringDecoder strict(QStringConverter::Utf8);
    const QString text = strict.decode(bytes);
    if (!strict.hasError()) return text;
    // The lossy decode: every malformed sequence becomes U+FFFD.
    QStringDecoder lossy(QStringConverter::Utf8);
    return lossy.decode(bytes);
}

// Control words go first, each turned into a space so that the words around it do not join; "\fs24
// Hola" leaves " Hola". The groups are cut next, and white space is collapsed last because both
// earlier steps leave gaps.
QString FileViewerRules::reduceRtf(const QString& rtf) {
    static const QRegularExpression controlWord(QStringLiteral("\\\\[a-z]+\\d*\\s?"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = rtf;
    text.replace(controlWord, QStringLiteral(" "));
    // Brace groups out: from a "{" to the first "}" after it, nested "{"
    // included, as the pattern \{[^}]*\} removes them. Its search tried every
    // "{" against the rest of the text (a long run of "{" without "}" took
    // 25 s per MB); once no "}" follows, no later "{" can open a group.
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'{', from);
        if (open < 0) break;
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0) break;
        // Copies just the text between groups. For "a{b{c}d}e" the group runs from the first "{"
        // to the first "}", so "a" is copied, the search resumes at "d", and the result is "ad}e".
        out += QStringView(text).sliced(from, open - from);
        from = close + 1;
    }
    out += QStringView(text).sliced(from);
    out.replace(spaces, QStringLiteral(" "));
    return out.trimmed();
}

// `every` must be positive, as it divides below and moves the loop forward. At the top of each
// round `from` equals `copied + every`: `copied` is the first character not yet written and `from`
// the earliest place for a break. With `every` 4, "abcd efgh" breaks at the space at 4 and gives
// "abcd" and "efgh".
QString FileViewerRules::splitLongLine(const QString& text, int every) {
    if (text.size() <= every) return text;
    QString out;
    out.reserve(text.size() + text.size() / every + 1);
    qsizetype copied = 0;
    qsizetype from = every;
    while (from < text.size()) {
        // One character more than `every`, cut to what is left, so the search cost per round stays
        // bounded however long the text is.
        const QStringView ahead =
            QStringView(text).sliced(from, std::min<qsizetype>(every + 1, text.size() - from));
        qsizetype at = ahead.indexOf(QLatin1String(". "));
        // A sentence end counts only in the first half of the stretch, 1000 characters by default;
        // further away, the nearest space is taken. Adding 1 moves from the full stop to the space
        // after it, so the stop stays on its line.
        if (at >= 0 && at <= every / 2)
            at += 1;
        else
            at = ahead.indexOf(u' ');
        if (at < 0) {
            // No space within another stretch (a run of braces, a long
            // address): broken where it stands. Laid out whole, a line that
            // cannot be broken held the window for 50 s per MB.
            out += QStringView(text).sliced(copied, from - copied);
            // Here the line break is inserted without dropping a character, since there is no
            // space to replace.
            out += u'\n';
            copied = from;
            from += every;
            continue;
        }
        out += QStringView(text).sliced(copied, from + at - copied);
        out += u'\n';
        // Steps over the space, whose place the line break has taken.
        copied = from + at + 1;
        from = copied + every;
    }
    out += QStringView(text).sliced(copied);
    return out;
}
