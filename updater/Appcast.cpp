/*
 * Turns the bytes of an update feed into a list of releases, picks the newest, and decides which
 * addresses a feed or a download may have. parseAppcast makes one pass over the XML and keeps the
 * usable items; newestItem then ranks them with compareVersions, which splits both texts into
 * numbers and pre-release parts before comparing. Nothing is kept between calls, so the functions
 * can be used in any order. An unreadable feed ends in an exception, while a readable one without
 * usable items gives an empty list.
 */
#include "Appcast.h"

#include <QHostAddress>
#include <QStringList>
#include <QXmlStreamReader>
#include <stdexcept>

namespace {

// "sparkle:version" and "version" both name the version: only the local part counts.
QStringView localName(QStringView qualified) {
    const qsizetype colon = qualified.lastIndexOf(u':');
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// A version text cut up for comparing: "v1.2.0-beta.2+77" becomes numbers {1, 2} and preRelease
// {"beta", "2"}.
struct SplitVersion {
    QList<qulonglong> numbers;
    QStringList preRelease; // empty for a release
};

SplitVersion splitVersion(QString text) {
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V')) text.remove(0, 1);
    // The "+" part must go before the dash is looked for: in "1.2+a-b" the dash belongs to the
    // build metadata and must not make the version a pre-release.
    const qsizetype plus = text.indexOf(u'+');
    if (plus >= 0) text.truncate(plus);
    QString suffix;
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        suffix = text.mid(dash + 1);
        text.truncate(dash);
    }
    SplitVersion out;
    for (const QString& part : text.split(u'.')) {
        qsizetype digits = 0;
        while (digits < part.size() && part.at(digits).isDigit())
            ++digits;
        // A part that starts with no digit, or whose number overflows, counts as 0.
        out.numbers << part.left(digits).toULongLong();
        // "3rc1": the letters start a pre-release part.
        if (digits < part.size() && suffix.isEmpty()) {
            suffix = part.mid(digits);
            break;
        }
    }
    // Trailing zeros carry no weight, so "1.2.0" and "1.2" both end as {1, 2} and "0.0" ends
    // empty.
    while (!out.numbers.isEmpty() && out.numbers.last() == 0)
        out.numbers.removeLast();
    // Empty pieces are skipped, so a bare trailing dash, as in "1.2-", still leaves a release.
    if (!suffix.isEmpty()) out.preRelease = suffix.split(u'.', Qt::SkipEmptyParts);
    return out;
}

// Orders one pair of pre-release parts: two numbers by value ("2" before "10"), a number before a
// word, and two words as text without regard to case. Only the sign of the result has a meaning.
int compareIdentifiers(const QString& a, const QString& b) {
    bool aNumeric = false, bNumeric = false;
    const qulonglong an = a.toULongLong(&aNumeric);
    const qulonglong bn = b.toULongLong(&bNumeric);
    if (aNumeric && bNumeric) return an < bn ? -1 : (an > bn ? 1 : 0);
    if (aNumeric != bNumeric) return aNumeric ? -1 : 1;
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace

bool isAllowedFeedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    // QHostAddress only parses literal addresses and looks no name up, so any host name other than
    // localhost gives a null address and is refused over http.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAllowedDownloadUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

int compareVersions(const QString& a, const QString& b) {
    const SplitVersion va = splitVersion(a);
    const SplitVersion vb = splitVersion(b);
    const qsizetype n = std::max(va.numbers.size(), vb.numbers.size());
    // The shorter list is read as if padded with zeros: "1.2" against "1.2.1" compares 0 with 1 in
    // the third place and gives -1.
    for (qsizetype i = 0; i < n; ++i) {
        const qulonglong x = i < va.numbers.size() ? va.numbers.at(i) : 0;
        const qulonglong y = i < vb.numbers.size() ? vb.numbers.at(i) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached only with equal numbers. An empty list marks a release, which beats any pre-release:
    // "1.2.0" against "1.2.0-beta.2" gives 1.
    if (va.preRelease.isEmpty() != vb.preRelease.isEmpty()) return va.preRelease.isEmpty() ? 1 : -1;
    const qsizetype m = std::min(va.preRelease.size(), vb.preRelease.size());
    for (qsizetype i = 0; i < m; ++i) {
        if (const int c = compareIdentifiers(va.preRelease.at(i), vb.preRelease.at(i))) return c < 0 ? -1 : 1;
    }
    // When all shared parts are equal, the longer list is the later version: "beta" sorts before
    // "beta.2".
    if (va.preRelease.size() != vb.preRelease.size())
        return va.preRelease.size() < vb.preRelease.size() ? -1 : 1;
    return 0;
}

QList<AppcastItem> parseAppcast(const QByteArray& xml) {
    if (xml.size() > kMaxAppcastBytes) throw std::runtime_error(feedTooLarge().toStdString());
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false); // a feed that forgets to declare its prefix still reads
    QList<AppcastItem> items;
    bool sawChannel = false;
    // Holds a value only between an item's start and end tags, which is how the loop knows whether
    // an element belongs to a release.
    std::optional<AppcastItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = localName(reader.qualifiedName());
            if (name == u"channel" || name == u"rss") sawChannel = true;
            if (name == u"item") {
                item = AppcastItem{};
                continue;
            }
            // Outside an item, the channel's own title, link and description are passed over here.
            if (!item) continue;
            if (name == u"enclosure") {
                // Attributes and child elements fill the same fields, so for a version given in
                // both places the one read later stays.
                for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                    const QStringView attr = localName(attribute.qualifiedName());
                    if (attr == u"url")
                        item->downloadUrl = QUrl(attribute.value().toString().trimmed());
                    else if (attr == u"version")
                        item->version = attribute.value().toString().trimmed();
                    else if (attr == u"shortVersionString")
                        item->displayVersion = attribute.value().toString().trimmed();
                }
                continue;
            }
            // readElementText also consumes the closing tag, so the loop next sees what follows
            // the element. Except in the description, a nested element is an error that ends the
            // loop and makes the whole feed fail below.
            if (name == u"title")
                item->title = reader.readElementText().trimmed();
            else if (name == u"version")
                item->version = reader.readElementText().trimmed();
            else if (name == u"shortVersionString")
                item->displayVersion = reader.readElementText().trimmed();
            else if (name == u"description")
                item->notes = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else if (name == u"releaseNotesLink")
                item->notesUrl = QUrl(reader.readElementText().trimmed());
            else if (name == u"link") {
                const QUrl link(reader.readElementText().trimmed());
                // The link is only a fallback: it never replaces an enclosure's address, while an
                // enclosure that comes after the link overwrites it.
                if (item->downloadUrl.isEmpty()) item->downloadUrl = link;
            } else if (name == u"pubDate")
                item->publishedAt = reader.readElementText().trimmed();
        } else if (reader.isEndElement() && localName(reader.qualifiedName()) == u"item" && item) {
            // Each version text stands in for the other when one is absent. If both are absent
            // they stay empty and the item is dropped.
            if (item->displayVersion.isEmpty()) item->displayVersion = item->version;
            if (item->version.isEmpty()) item->version = item->displayVersion;
            if (!item->version.isEmpty() && isAllowedDownloadUrl(item->downloadUrl)) items << *item;
            item.reset();
        }
    }
    // A parse error also ends the loop, so it has to be checked before the list is returned. Items
    // read before the error are discarded with it.
    if (reader.hasError())
        throw std::runtime_error(QStringLiteral("feed ilegible (línea %1): %2")
                                     .arg(reader.lineNumber())
                                     .arg(reader.errorString())
                                     .toStdString());
    if (!sawChannel) throw std::runtime_error("el documento no es un feed de actualizaciones");
    return items;
}

QString feedTooLarge() {
    return QStringLiteral("el feed de actualizaciones pasa de %1 MB").arg(kMaxAppcastBytes / (1024 * 1024));
}

// The strict comparison keeps the earliest of several items with equal versions; an empty list
// gives no value.
std::optional<AppcastItem> newestItem(const QList<AppcastItem>& items) {
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items)
        if (!best || compareVersions(item.version, best->version) > 0) best = item;
    return best;
}
