#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// One release in an appcast feed (an RSS document whose items carry the
// release's version, its notes and the address of its download).
struct AppcastItem {
    QString title;
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user (the version when the feed gives none)
    QString notes;          // release notes: HTML or plain text
    QUrl notesUrl;          // a page with the notes, when the feed links one
    QUrl downloadUrl;       // the enclosure, or the item's link
    QString publishedAt;
};

// Where a feed may be read from: https, or plain http on this machine only
// (127.0.0.0/8, ::1, localhost; the tests' local feeds). Anyone on the way
// could rewrite a feed read over plain http from elsewhere.
bool isAllowedFeedUrl(const QUrl& url);
// Where a download (or a link in the release notes) may lead: an http or https
// address with a host. A feed's file:, smb: or javascript: address would open
// or run something on this machine.
bool isAllowedDownloadUrl(const QUrl& url);

// The largest feed read: a feed of a few hundred releases takes some tens of
// kilobytes. The reader streams the XML (no tree is built), so what it holds
// is bounded by the feed's size, nesting included.
inline constexpr qint64 kMaxAppcastBytes = 4 * 1024 * 1024;

// Reads the items of an appcast feed. Items without a version or without an
// allowed download address (isAllowedDownloadUrl) are left out. Throws std::runtime_error when the text is
// not a readable feed or is larger than kMaxAppcastBytes.
QList<AppcastItem> parseAppcast(const QByteArray& xml);
// "el feed de actualizaciones pasa de 4 MB".
QString feedTooLarge();

// The item with the highest version, if any.
std::optional<AppcastItem> newestItem(const QList<AppcastItem>& items);

// Compares dotted version texts numerically: negative when a < b, 0 when equal,
// positive when a > b. "1.10" > "1.9", "1.2" == "1.2.0", a leading "v" is
// ignored, a pre-release suffix ("1.2.0-beta.2") sorts before the release and
// build metadata after "+" is ignored.
int compareVersions(const QString& a, const QString& b);
