/*
 * Walks JSON text by index without building values, so that a member's bytes can be handed back
 * unchanged. member() steps through the top-level object with the skip functions and compares
 * names with keyMatches(). The returned view points into the caller's bytes and lasts as long as
 * they do.
 */
#include "services/RawJson.h"

#include "Json.h"

#include <cstring>

namespace rawjson {

qsizetype skipWs(QByteArrayView d, qsizetype i) {
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r'))
        ++i;
    return i;
}

// i at the opening quote; returns the index after the closing quote.
qsizetype skipString(QByteArrayView d, qsizetype i) {
    ++i;
    // A backslash takes the next character with it: in "a\"b" the scan goes from index 2 to 4,
    // finds the closing quote at 5 and returns 6.
    while (i < d.size() && d[i] != '"')
        i += d[i] == '\\' ? 2 : 1;
    return i + 1;
}

qsizetype skipValue(QByteArrayView d, qsizetype i) {
    if (i >= d.size()) return i;
    if (d[i] == '"') return skipString(d, i);
    if (d[i] == '{' || d[i] == '[') {
        int depth = 0;
        while (i < d.size()) {
            const char c = d[i];
            // Strings are skipped whole, since brackets inside them do not nest.
            if (c == '"') {
                i = skipString(d, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    // A number or literal ends before the comma, bracket or white space after it: "12.50," gives
    // "12.50".
    while (i < d.size() && !std::strchr(",}] \t\r\n", d[i]))
        ++i;
    return i;
}

bool keyMatches(QByteArrayView quoted, const QByteArray& key) {
    const QByteArrayView inner = quoted.sliced(1, quoted.size() - 2);
    if (!inner.contains('\\')) return inner == QByteArrayView(key);
    try {
        return json::parse(quoted).toString() == QString::fromUtf8(key);
    } catch (const json::ParseError&) {
        return false;
    }
}

std::optional<QByteArrayView> member(QByteArrayView d, const QString& key) {
    const QByteArray wanted = key.toUtf8();
    qsizetype i = 0;
    if (d.size() >= 3 && std::memcmp(d.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;
    i = skipWs(d, i);
    if (i >= d.size() || d[i] != '{') return std::nullopt;
    ++i;
    std::optional<QByteArrayView> found;
    while (true) {
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != '"') break;
        const qsizetype keyStart = i;
        i = skipString(d, i);
        const QByteArrayView quotedKey = d.sliced(keyStart, i - keyStart);
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ':') break;
        i = skipWs(d, i + 1);
        const qsizetype valueStart = i;
        i = skipValue(d, i);
        // Overwritten by later matches: {"a":1,"a":2} gives 2 for "a".
        if (keyMatches(quotedKey, wanted)) found = d.sliced(valueStart, i - valueStart);
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ',') break;
        ++i;
    }
    return found;
}

} // namespace rawjson
