/*
 * Works on the JSON text of catalog rows by byte offsets, so that spacing, key order and number
 * forms pass through untouched. Scanning steps over whole strings and values with the rawjson
 * helpers and hands back views into the caller's buffer, which must outlive them. A document is
 * split into row texts and the rows are given keys in the same order; in the other direction,
 * stored rows are joined into one array with their revisions spliced in. A real parse is kept for
 * ids with escapes and for finding a row's image.
 */
#include "storage/RowText.h"

#include "InputRules.h"
#include "Json.h"
#include "services/RawJson.h"

#include <QRandomGenerator>
#include <QSet>
#include <cstring>

namespace rowtext {

namespace {

bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

using rawjson::skipString;
using rawjson::skipValue;
using rawjson::skipWs;

QString keyText(QByteArrayView quoted) {
    // Keys with escapes are rare; decode the simple ones and compare the rest as written.
    const QByteArrayView inner = quoted.sliced(1, quoted.size() - 2);
    return QString::fromUtf8(inner);
}

} // namespace

// For `[1, {"a":2}]` the result is the views `1` and `{"a":2}`. A text that does not start with an
// array gives an empty list, the same as `[]`.
std::vector<QByteArrayView> elements(QByteArrayView d) {
    std::vector<QByteArrayView> out;
    qsizetype i = 0;
    // A UTF-8 byte order mark would otherwise stand where the opening bracket is expected and make
    // the document look like no array.
    if (d.size() >= 3 && std::memcmp(d.data(), "\xEF\xBB\xBF", 3) == 0) i = 3;
    i = skipWs(d, i);
    if (i >= d.size() || d[i] != '[') return out;
    i = skipWs(d, i + 1);
    // The loop below expects a value at its start, so the empty array has to be caught before it.
    if (i < d.size() && d[i] == ']') return out;
    while (i < d.size()) {
        const qsizetype start = i;
        i = skipValue(d, i);
        out.push_back(d.sliced(start, i - start));
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ',') break;
        i = skipWs(d, i + 1);
    }
    return out;
}

// The member is spliced in before the closing brace: `{"a":1}` with revision 5 becomes
// `{"a":1,"revision":5}`, and `{ }` becomes `{ "revision":5}` without a comma. Spaces after the
// brace are copied along with it.
void appendWithRevision(QByteArray& out, QByteArrayView row, qint64 revision) {
    qsizetype end = row.size();
    while (end > 0 && isWs(row[end - 1]))
        --end;
    if (end == 0 || row[end - 1] != '}' || row.isEmpty() || row[0] != '{') {
        out.append(row.data(), row.size());
        return;
    }
    qsizetype before = end - 1; // the closing brace
    qsizetype k = before;
    while (k > 0 && isWs(row[k - 1]))
        --k;
    const bool empty = k > 0 && row[k - 1] == '{';
    out.append(row.data(), before);
    out.append(empty ? "\"revision\":" : ",\"revision\":");
    out.append(QByteArray::number(revision));
    out.append(row.data() + before, row.size() - before);
}

QByteArray withRevision(QByteArrayView row, qint64 revision) {
    QByteArray out;
    // The name, quotes, colon and comma take 12 bytes, which leaves room for a 12-digit revision
    // before the buffer has to grow.
    out.reserve(row.size() + 24);
    appendWithRevision(out, row, revision);
    return out;
}

// Records where the members lie, then cuts one span with one comma. In `{"a":1,"b":2}` the spans
// are 1 to 6 and 7 to 12: removing "a" cuts 1 to 7 and leaves `{"b":2}`, removing "b" cuts 6 to 12
// and leaves `{"a":1}`.
QByteArray withoutMember(QByteArrayView d, const QString& key) {
    qsizetype i = skipWs(d, 0);
    if (i >= d.size() || d[i] != '{') return d.toByteArray();
    const qsizetype open = i;
    ++i;
    // Member spans: from the key's quote to the end of the value.
    struct Span {
        qsizetype start, end;
    };
    std::vector<Span> spans;
    int found = -1;
    while (true) {
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != '"') break;
        const qsizetype start = i;
        i = skipString(d, i);
        const bool match = keyText(d.sliced(start, i - start)) == key;
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ':') break;
        i = skipValue(d, skipWs(d, i + 1));
        if (match) found = int(spans.size());
        spans.push_back({start, i});
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ',') break;
        ++i;
    }
    if (found < 0) return d.toByteArray();
    qsizetype cutFrom = spans[size_t(found)].start;
    qsizetype cutTo = spans[size_t(found)].end;
    if (found + 1 < int(spans.size()))
        cutTo = spans[size_t(found) + 1].start; // the member, its comma and the space before the next
    else if (found > 0)
        cutFrom = spans[size_t(found) - 1].end; // the comma before the last member
    else
        cutFrom = open + 1;
    QByteArray out;
    out.reserve(d.size());
    out.append(d.data(), cutFrom);
    out.append(d.data() + cutTo, d.size() - cutTo);
    return out;
}

std::optional<QByteArrayView> member(QByteArrayView d, const QString& key) {
    qsizetype i = skipWs(d, 0);
    if (i >= d.size() || d[i] != '{') return std::nullopt;
    ++i;
    // The scan goes on after a match, so the last of several members with the same key is the one
    // returned.
    std::optional<QByteArrayView> found;
    while (true) {
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != '"') break;
        const qsizetype start = i;
        i = skipString(d, i);
        const bool match = keyText(d.sliced(start, i - start)) == key;
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ':') break;
        const qsizetype valueStart = skipWs(d, i + 1);
        i = skipValue(d, valueStart);
        if (match) found = d.sliced(valueStart, i - valueStart);
        i = skipWs(d, i);
        if (i >= d.size() || d[i] != ',') break;
        ++i;
    }
    return found;
}

// An empty result means "no usable id" and makes keysOf give the row a synthetic key. A number or
// other non-text "_id" counts as none.
QString idOf(QByteArrayView row) {
    const auto id = member(row, QStringLiteral("_id"));
    if (!id || id->isEmpty() || id->front() != '"') return {};
    QString text;
    // Without a backslash the text between the quotes is already the value, which spares most ids
    // a JSON parse.
    if (!id->contains('\\')) {
        text = QString::fromUtf8(id->sliced(1, id->size() - 2));
    } else {
        try {
            text = json::parse(*id).toString();
        } catch (const json::ParseError&) {
            return {};
        }
    }
    if (text.isEmpty() || text.size() > kRowIdMaxLength) return {};
    if (!rules::isStorable(text, rules::Lines::One)) return {};
    return text;
}

QString syntheticKey() {
    // The number is padded with zeros to 16 digits, so 255 gives "~00000000000000ff".
    return QStringLiteral("~%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// The result has one key per row at the same index. For ids "a", none, "a" the first row keeps "a"
// and the other two get synthetic keys.
std::vector<QString> keysOf(const std::vector<QByteArrayView>& rows) {
    std::vector<QString> keys;
    keys.reserve(rows.size());
    QSet<QString> seen;
    seen.reserve(qsizetype(rows.size()));
    for (const auto& r : rows) {
        QString id = idOf(r);
        if (id.isEmpty() || seen.contains(id)) id = syntheticKey();
        seen.insert(id);
        keys.push_back(std::move(id));
    }
    return keys;
}

std::optional<QString> firstImageOf(QByteArrayView text) {
    json::Value row;
    try {
        row = json::parse(text);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
    const json::Object& o = row.toObject();
    // Picks the first name unless it is missing or null, then the second. A blank text still
    // counts as present here, so a blank "Image" leads on to the image list and not to "image".
    auto first = [](const json::Object& m, const char* a, const char* b) -> const json::Value* {
        const json::Value* v = m.find(QString::fromLatin1(a));
        if (!v || v->isNull()) v = m.find(QString::fromLatin1(b));
        return v && !v->isNull() ? v : nullptr;
    };
    const json::Value* files = o.find(u"Files");
    if (!files || !files->isObject()) files = o.find(u"files");
    if (!files || !files->isObject()) return std::nullopt;
    const json::Object& f = files->toObject();
    if (const json::Value* image = first(f, "Image", "image")) {
        const QString t = image->textForm().trimmed();
        if (!t.isEmpty()) return t;
    }
    if (const json::Value* images = first(f, "Images", "images"); images && images->isArray()) {
        for (const auto& i : images->toArray()) {
            const QString t = i.textForm().trimmed();
            if (!t.isEmpty()) return t;
        }
    }
    return std::nullopt;
}

// An empty list gives `[]`. The size is an estimate to avoid regrowth while appending.
QByteArray assemble(const std::vector<StoredRow>& rows) {
    qsizetype size = 2;
    for (const auto& r : rows)
        size += r.json.size() + 24;
    QByteArray out;
    out.reserve(size);
    out.append('[');
    bool first = true;
    for (const auto& r : rows) {
        if (!first) out.append(',');
        first = false;
        appendWithRevision(out, r.json, r.revision);
    }
    out.append(']');
    return out;
}

} // namespace rowtext
