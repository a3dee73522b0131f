/*
 * Turns catalogs, their rows and the files attached to rows into JSON and back, and can read one
 * cell from a row's JSON text without building the row. Reading goes from the catalog down through
 * its rows to their files, looking for each field under several names; writing takes the same path
 * with one fixed name per field. A file list of the wrong type throws, and the catalog reader
 * catches that row by row, so one bad row is dropped while the rest load. The single-cell reader
 * is a separate path that must agree with the full read, so it answers "unknown" wherever it can't
 * be sure.
 */
#include "Catalog.h"

#include "JsonRead.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QHash>
#include <algorithm>
#include <cstring>

using jsonread::firstOf;
using jsonread::textOf;

std::optional<DateTime> catalogDateOf(const json::Value& v) {
    switch (v.type()) {
    case json::Value::Type::DateTime:
        return v.toDateTime();
    case json::Value::Type::String:
        return DateTime::parse(v.stringRef());
    case json::Value::Type::Object: {
        // A missing or null "$date" gives no date, so dateOrNow can go on to the field's other
        // name.
        const json::Value* d = v.toObject().find(u"$date");
        if (!d || d->isNull()) return std::nullopt;
        // Only a text "$date" is read here; a numeric one gives no date.
        return DateTime::parse(d->textForm());
    }
    default:
        return std::nullopt;
    }
}

namespace {

// The server's "revision": a whole non-negative number; anything else is none.
std::optional<qint64> revisionOf(const json::Object& map) {
    const json::Value* v = map.find(u"revision");
    // Zero counts as a revision, while -1 gives none.
    if (!v || !v->isInt() || v->toInt() < 0) return std::nullopt;
    return v->toInt();
}

// A value that is present but can't be read as a date doesn't end the search: the camel-case name
// is tried next. When neither gives a date the result is the moment of reading, so a row without
// dates can look newer than a stored duplicate in Catalog::fromJson, and two reads of the same
// JSON can differ.
DateTime dateOrNow(const json::Object& map, const char16_t* capital, const char16_t* camel) {
    if (const json::Value* v = map.find(QStringView(capital)))
        if (auto d = catalogDateOf(*v)) return *d;
    if (const json::Value* v = map.find(QStringView(camel)))
        if (auto d = catalogDateOf(*v)) return *d;
    return DateTime::now();
}

std::optional<QString> trimmedSingle(const json::Object& map, const char16_t* capital,
                                     const char16_t* camel) {
    const json::Value* v = firstOf(map, {capital, camel});
    if (!v) return std::nullopt;
    QString t = v->textForm().trimmed();
    // Blank text counts as no reference, so a single reference read from JSON is either unset or
    // holds visible text.
    if (t.isEmpty()) return std::nullopt;
    return t;
}

QStringList fileList(const json::Object& map, const char16_t* capital, const char16_t* camel) {
    const json::Value* v = firstOf(map, {capital, camel});
    if (!v) return {};
    // Thrown rather than ignored: the error passes through RowFiles::fromJson and
    // CatalogRow::fromJson to the per-row catch in Catalog::fromJson, which drops the whole row.
    // Only a missing list reads as empty.
    if (!v->isArray())
        throw AppError(
            QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>?'").arg(v->typeName()));
    QStringList out;
    out.reserve(qsizetype(v->toArray().size()));
    for (const json::Value& e : v->toArray()) {
        QString t = e.textForm().trimmed();
        // Blank entries are left out, while order and repeated references are kept. [" a.png ",
        // "", "a.png"] gives "a.png" twice.
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// A file reference that is also the key of its title is kept once: a large
// catalog holds each of them in memory once instead of twice.
void shareTitleKeys(RowFiles& f) {
    if (f.fileTitles.isEmpty()) return;
    auto share = [&](QString& reference) {
        for (const auto& [key, title] : f.fileTitles) {
            if (key == reference) {
                // The two texts are already equal; the assignment only makes the reference use the
                // key's buffer, because QString shares its data between copies.
                reference = key;
                return;
            }
        }
    };
    for (auto* list : {&f.images, &f.documents, &f.multimediaFiles})
        for (QString& reference : *list)
            share(reference);
    for (auto* single : {&f.image, &f.document, &f.multimedia})
        if (*single) share(**single);
}

// The catalog with the rows that the parse left as text read in, for showing it whole.
json::Object withDeferredRows(const json::Object& map, const json::DeferredArrays& deferred) {
    // Works on a copy, so the caller's map keeps its rows as text.
    json::Object out = map;
    for (auto& [key, value] : out) {
        // Arrays that were parsed in full, and members that aren't arrays, stay as they were
        // copied.
        if (!value.isArray() || !deferred.isDeferred(value.toArray())) continue;
        json::Array items;
        deferred.elements(value.toArray(), [&](json::Value&& v) { items.push_back(std::move(v)); });
        value = json::Value(std::move(items));
    }
    return out;
}

json::Array stringArray(const QStringList& list) {
    json::Array a;
    a.reserve(size_t(list.size()));
    for (const QString& s : list)
        a.emplace_back(s);
    return a;
}

} // namespace

// ---------------------------------------------------------------- RowFiles

const RowFiles& RowFiles::empty() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const RowFiles e;
    return e;
}

// A single reference that is set but empty doesn't count, and neither do titles without a file.
// Catalog::fromJson relies on this to choose between rows with the same id.
bool RowFiles::hasAnyFiles() const {
    return (image && !image->isEmpty()) || !images.isEmpty() || (document && !document->isEmpty()) ||
           !documents.isEmpty() || (multimedia && !multimedia->isEmpty()) || !multimediaFiles.isEmpty();
}

RowFiles RowFiles::fromJson(const json::Object& map) {
    RowFiles f;
    const json::Object* titles = nullptr;
    // The capitalised name decides by being present: if "FileTitles" exists but isn't an object,
    // "fileTitles" isn't tried and the row has no titles.
    if (map.has(u"FileTitles")) {
        const json::Value* t = map.find(u"FileTitles");
        if (t->isObject())
            titles = &t->toObject();
        else
            Log::line(QStringLiteral("⚠️ RowFiles.fromJson - FileTitles no es un Map, es: %1")
                          .arg(t->typeName()));
    } else if (const json::Value* t = map.find(u"fileTitles"); t && t->isObject()) {
        titles = &t->toObject();
    } else if (Log::enabled()) {
        Log::line(
            QStringLiteral("⚠️ RowFiles.fromJson - No se encontró FileTitles ni fileTitles en el JSON"));
    }
    if (titles) {
        for (const auto& [key, value] : *titles) {
            if (value.isNull()) continue;
            // Titles are trimmed, and blank or null ones are left out, but the key is stored
            // exactly as it came. toJson trims the keys when it writes them.
            QString t = value.textForm().trimmed();
            if (t.isEmpty()) continue;
            f.fileTitles.insert(key, t);
        }
    }
    f.image = trimmedSingle(map, u"Image", u"image");
    f.document = trimmedSingle(map, u"Document", u"document");
    f.multimedia = trimmedSingle(map, u"Multimedia", u"multimedia");
    f.images = fileList(map, u"Images", u"images");
    f.documents = fileList(map, u"Documents", u"documents");
    f.multimediaFiles = fileList(map, u"MultimediaFiles", u"multimediaFiles");
    // Has to come after the titles and all the reference fields are filled, since it matches one
    // against the other.
    shareTitleKeys(f);
    return f;
}

// The three lists and "FileTitles" are written even when empty, whereas a single reference is
// written only when set, so an unset one stays unset after a round trip.
json::Object RowFiles::toJson() const {
    json::Object o;
    o.reserve(7);
    if (image) o.append(QStringLiteral("Image"), *image);
    o.append(QStringLiteral("Images"), stringArray(images));
    if (document) o.append(QStringLiteral("Document"), *document);
    o.append(QStringLiteral("Documents"), stringArray(documents));
    if (multimedia) o.append(QStringLiteral("Multimedia"), *multimedia);
    o.append(QStringLiteral("MultimediaFiles"), stringArray(multimediaFiles));
    json::Object titles;
    const bool log = Log::enabled();
    for (const auto& [key, value] : fileTitles) {
        // The key is trimmed here as well as the title, so " a.png " with title " Front " is saved
        // as "a.png" with "Front". A pair in which either side is blank isn't saved.
        const QString k = key.trimmed();
        const QString v = value.trimmed();
        if (!k.isEmpty() && !v.isEmpty()) {
            titles.append(k, v);
            if (log) Log::line(QStringLiteral("   ✅ Guardando título: \"%1\" = \"%2\"").arg(key, value));
        } else if (log) {
            Log::line(QStringLiteral("   ⚠️ Omitiendo título vacío o inválido: \"%1\" = \"%2\"")
                          .arg(key, value));
        }
    }
    if (log)
        Log::line(QStringLiteral("📝 RowFiles.toJson - Total de títulos a guardar: %1").arg(titles.size()));
    o.append(QStringLiteral("FileTitles"), std::move(titles));
    return o;
}

// ---------------------------------------------------------------- CatalogRow

CatalogRow CatalogRow::fromJson(const json::Object& map) {
    CatalogRow r;
    r.id = jsonread::identifier(map);
    const json::Value* data = map.find(u"Data");
    // Falls back to the lower-case name also when "Data" is present but isn't an object. If
    // neither is an object the row is still kept, with no cells.
    if (!data || !data->isObject()) data = map.find(u"data");
    if (data && data->isObject()) {
        const json::Object& d = data->toObject();
        r.data.reserve(d.size());
        // Cells are held as text whatever their JSON type; a string is taken directly and other
        // values through their text form.
        for (const auto& [k, v] : d)
            r.data.append(k, v.isString() ? v.stringRef() : v.textForm());
    }
    const json::Value* files = map.find(u"Files");
    // A row without a files object keeps the default empty RowFiles and only logs it. A files
    // object with a malformed list makes the whole row fail instead.
    if (!files || !files->isObject()) files = map.find(u"files");
    if (files && files->isObject()) {
        r.files = RowFiles::fromJson(files->toObject());
    } else if (Log::enabled()) {
        Log::line(QStringLiteral(
            "⚠️ No se encontraron archivos en la fila (Files/files no presentes o no es Map)"));
    }
    r.createdAt = dateOrNow(map, u"CreatedAt", u"createdAt");
    r.updatedAt = dateOrNow(map, u"UpdatedAt", u"updatedAt");
    r.originalId = jsonread::optionalTextOf(map, {u"originalId", u"OriginalId"});
    // Mostly the same text as the id: keep it once.
    if (r.originalId && *r.originalId == r.id) r.originalId = r.id;
    r.revision = revisionOf(map);
    return r;
}

namespace {

// A forward reader over JSON text that finds members without building values.
// What it skips it checks as strictly as the full parse does (or more), so
// that it never answers for a text the full parse refuses; it gives up on
// deep or dense texts, which the full parse may refuse for their tree.
class CellScan {
public:
    // Keeps pointers into the caller's text without owning it, so the text must outlive the scan
    // and the views it hands out.
    explicit CellScan(QByteArrayView text)
        : _p(text.data())
        , _end(text.data() + text.size()) {}

    // On a mismatch only white space has been passed, so callers can test for ',' and then for the
    // closing bracket at the same place.
    bool take(char c) {
        skipSpace();
        if (_p >= _end || *_p != c) return false;
        ++_p;
        return true;
    }
    bool atEnd() {
        skipSpace();
        return _p == _end;
    }
    // A text without escapes: its bytes. False when there is none here or it has escapes.
    bool plainString(QByteArrayView& out) {
        // The bytes handed out are a view into the scanned text, without the quotes and not yet
        // decoded. After a refusal the position may be in the middle of the string, so the scan
        // can't go on from there.
        skipSpace();
        if (_p >= _end || *_p != '"') return false;
        const char* start = ++_p;
        while (_p < _end && *_p != '"') {
            if (*_p == '\\' || static_cast<unsigned char>(*_p) < 0x20) return false;
            ++_p;
        }
        if (_p >= _end) return false;
        out = QByteArrayView(start, _p - start);
        ++_p;
        return true;
    }
    // Passes over one complete value. A scalar also takes a level: inside 64 nested arrays it
    // would be at depth 65 and is refused. After false the position is unspecified, and the caller
    // has to give up.
    bool skipValue(int depth = 1) {
        skipSpace();
        if (_p >= _end || depth > kMaxDepth) return false;
        switch (*_p) {
        case '"':
            return skipString();
        case '{':
            // The count runs over the whole scan and isn't reset for each value, so many small
            // objects side by side reach the limit just as nested ones do. The 4096th container
            // passes and the next one is refused.
            if (++_containers > kMaxContainers) return false;
            ++_p;
            if (take('}')) return true;
            for (;;) {
                skipSpace();
                if (_p >= _end || *_p != '"' || !skipString() || !take(':') || !skipValue(depth + 1))
                    return false;
                // After a comma the loop demands another member, so {"a":1,} fails at the missing
                // quote.
                if (take(',')) continue;
                return take('}');
            }
        case '[':
            if (++_containers > kMaxContainers) return false;
            ++_p;
            if (take(']')) return true;
            for (;;) {
                // In [1,] the ']' after the comma is taken for the start of a value and fails as a
                // number, so a trailing comma is refused here too.
                if (!skipValue(depth + 1)) return false;
                if (take(',')) continue;
                return take(']');
            }
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            // Any other first character must begin a number, which also refuses stray letters and
            // punctuation.
            return skipNumber();
        }
    }

private:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxContainers = 4096;

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    void skipSpace() {
        while (_p < _end && isSpace(*_p))
            ++_p;
    }
    bool word(const char* w) {
        const qsizetype n = qsizetype(std::strlen(w));
        // The length is compared first, so memcmp doesn't read past the end of the text. For
        // "truex" the word itself passes, and the caller then fails on the 'x' where it expects a
        // comma or bracket.
        if (_end - _p < n || std::memcmp(_p, w, size_t(n)) != 0) return false;
        _p += n;
        return true;
    }
    bool skipDigits() {
        const char* start = _p;
        while (_p < _end && isDigit(*_p))
            ++_p;
        return _p > start;
    }
    bool skipNumber() {
        if (_p < _end && *_p == '-') ++_p;
        if (_p >= _end) return false;
        // A leading zero stands alone: in "01" only the '0' is consumed, and the caller refuses
        // the '1' that follows.
        if (*_p == '0')
            ++_p;
        else if (!skipDigits())
            return false;
        if (_p < _end && *_p == '.') {
            ++_p;
            // Digits are required after the point, and likewise after the exponent sign, so "1."
            // and "1e+" are refused.
            if (!skipDigits()) return false;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
            if (!skipDigits()) return false;
        }
        return true;
    }
    bool skipString() {
        // Steps over the opening quote without testing it; callers have already seen it at this
        // position.
        ++_p;
        while (_p < _end) {
            const char c = *_p++;
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') continue;
            if (_p >= _end) return false;
            const char e = *_p++;
            if (e == 'u') {
                // Makes sure four characters remain before they are read as hex digits.
                if (_end - _p < 4) return false;
                for (int k = 0; k < 4; ++k)
                    if (!isHex(_p[k])) return false;
                _p += 4;
            } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                // strchr also matches the terminator of its list, so a zero byte after the
                // backslash needs the separate test to end up here.
                return false;
            }
        }
        return false;
    }

    const char* _p;
    const char* _end;
    // Objects and arrays entered so far in this scan.
    int _containers = 0;
};

// Whether two member names read as the same text (bytes that are not UTF-8
// read as replacement characters, so different bytes may be one name).
bool sameName(QByteArrayView a, QByteArrayView b) {
    // Equal bytes are always the same name, and two different names in plain ASCII never are, so
    // decoding is left for the rest. For example, the single bytes FF and FE both decode to one
    // replacement character and count as the same name.
    if (a == b) return true;
    const auto plain = [](QByteArrayView v) {
        return std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (plain(a) && plain(b)) return false;
    return QString::fromUtf8(a) == QString::fromUtf8(b);
}

} // namespace

// Reads on to the end of the text even after the cell is found, because a later repeat would
// replace it and broken text further on must give `unknown`. `value` is written only when the
// result is `found`.
CatalogRow::CellLookup CatalogRow::cellOfJson(QByteArrayView json, QByteArrayView columnUtf8,
                                              QString& value) {
    // As the whole read takes it: a name given twice takes its last value,
    // for "Data" and for the cells in it.
    CellScan scan(json);
    if (!scan.take('{')) return CellLookup::unknown;
    bool sawData = false;
    std::optional<QByteArrayView> cell; // of the last "Data" read
    if (scan.take('}')) return CellLookup::unknown;
    for (;;) {
        QByteArrayView key;
        // A key with an escape ends the attempt, since it could spell "Data" in another way.
        if (!scan.plainString(key) || !scan.take(':')) return CellLookup::unknown;
        if (key == "Data") {
            if (!scan.take('{')) return CellLookup::unknown; // the whole read looks for "data" then
            sawData = true;
            // A later "Data" replaces the earlier one entirely: {"Data":{"A":"1"},"Data":{}} makes
            // column A `absent`, not "1".
            cell.reset();
            if (!scan.take('}')) {
                for (;;) {
                    QByteArrayView column;
                    if (!scan.plainString(column) || !scan.take(':')) return CellLookup::unknown;
                    if (sameName(column, columnUtf8)) {
                        QByteArrayView text;
                        // The wanted cell has to be a plain string. A number, null or escaped text
                        // is left to the full read, which makes the text form.
                        if (!scan.plainString(text)) return CellLookup::unknown;
                        // Overwritten by each repeat, so {"A":"1","A":"2"} gives "2".
                        cell = text;
                    } else if (!scan.skipValue()) {
                        return CellLookup::unknown;
                    }
                    if (scan.take(',')) continue;
                    if (scan.take('}')) break;
                    return CellLookup::unknown;
                }
            }
        } else if (!scan.skipValue()) {
            return CellLookup::unknown;
        }
        if (scan.take(',')) continue;
        if (scan.take('}')) break;
        return CellLookup::unknown;
    }
    // Text after the closing brace gives `unknown`, as does a row without "Data", whose cells may
    // be under "data".
    if (!scan.atEnd() || !sawData) return CellLookup::unknown;
    if (!cell) return CellLookup::absent;
    value = QString::fromUtf8(*cell);
    return CellLookup::found;
}

// The cells go under "Data" because cellOfJson recognises only that spelling; under another name
// it would answer `unknown` for every row. Dates are written as ISO 8601 text, the form
// catalogDateOf reads from a string.
json::Object CatalogRow::toJson() const {
    json::Object o;
    o.reserve(6);
    o.append(QStringLiteral("_id"), id);
    if (originalId) o.append(QStringLiteral("originalId"), *originalId);
    json::Object d;
    d.reserve(data.size());
    for (const auto& [k, v] : data)
        d.append(k, v);
    o.append(QStringLiteral("Data"), std::move(d));
    o.append(QStringLiteral("Files"), files.toJson());
    o.append(QStringLiteral("CreatedAt"), createdAt.toIso8601());
    o.append(QStringLiteral("UpdatedAt"), updatedAt.toIso8601());
    // Kept in the cache; the server drops it from rows it is sent.
    if (revision) o.append(QStringLiteral("revision"), *revision);
    return o;
}

// ---------------------------------------------------------------- Catalog

Catalog Catalog::fromJson(const json::Object& map, const json::DeferredArrays* deferred) {
    try {
        Catalog c;
        c.name = textOf(map, {u"Name", u"name"}, QStringLiteral("Sin nombre"));
        c.description = textOf(map, {u"Description", u"description"});
        c.userId = textOf(map, {u"Owner", u"owner", u"CreatedBy", u"createdBy", u"userId"});
        // Column names that aren't in an array are ignored and leave the list empty, unlike rows
        // of the wrong type, which make the whole catalog fail.
        if (const json::Value* cols = firstOf(map, {u"Headers", u"headers", u"columns"});
            cols && cols->isArray()) {
            for (const json::Value& v : cols->toArray())
                c.columns << v.textForm();
        }
        if (const json::Value* settings = map.find(u"columnTypes"); settings && settings->isObject())
            c.columnSettings = columns::ColumnSettings::fromJson(settings->toObject());
        if (const json::Value* saved = map.find(u"views"); saved && saved->isArray())
            c.views = views::fromJson(saved->toArray());

        const json::Value* source = firstOf(map, {u"Rows", u"rows"});
        // A catalog without rows is valid and only logged.
        if (!source) {
            Log::line(
                QStringLiteral("⚠️ Catalog.fromJson - No se encontraron filas (Rows/rows no presentes)"));
        } else {
            if (!source->isArray())
                throw AppError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>'")
                                   .arg(source->typeName()));
            const json::Array& items = source->toArray();
            // Rows left as text are counted by `deferred`, so both containers can be sized before
            // any row is read.
            const qsizetype count = deferred ? deferred->size(items) : qsizetype(items.size());
            // Row id to position in c.rows. Positions stay right because rows are only appended or
            // replaced in place; removing or reordering rows in this loop would break the lookup.
            QHash<QString, qsizetype> indexById;
            indexById.reserve(count);
            c.rows.reserve(count);
            auto take = [&](const json::Value& item) {
                if (!item.isObject()) {
                    Log::line(QStringLiteral("⚠️ Fila no es un Map, es: %1").arg(item.typeName()));
                    return;
                }
                // Declared outside the try so that it outlives it: a row that fails to parse is
                // logged and skipped, and only a complete one reaches the duplicate check.
                CatalogRow row;
                try {
                    row = CatalogRow::fromJson(item.toObject());
                } catch (const std::exception& e) {
                    Log::line(QStringLiteral("⚠️ Error parseando fila: %1").arg(errorText(e)));
                    return;
                }
                auto it = indexById.constFind(row.id);
                if (it == indexById.constEnd()) {
                    indexById.insert(row.id, c.rows.size());
                    c.rows.append(std::move(row));
                    return;
                }
                CatalogRow& existing = c.rows[*it];
                // Files outweigh dates. A stored row with files from January stays even if a
                // duplicate without files is dated May. Only when both or neither have files does
                // the date decide, and on equal dates the row read first stays.
                const bool existingHas = existing.files.hasAnyFiles();
                const bool newHas = row.files.hasAnyFiles();
                if (!existingHas && newHas) {
                    Log::line(
                        QStringLiteral("🔄 Reemplazando fila duplicada (ID: %1): la nueva tiene archivos")
                            .arg(row.id));
                    // The replacement takes the old row's place, so rows keep the order in which
                    // their ids first appeared. The move comes after the log line, which still
                    // needs the new row's id.
                    existing = std::move(row);
                } else if (existingHas && !newHas) {
                    Log::line(QStringLiteral(
                                  "⏭️  Manteniendo fila existente (ID: %1): la existente tiene archivos")
                                  .arg(row.id));
                } else if (row.updatedAt.isAfter(existing.updatedAt)) {
                    Log::line(
                        QStringLiteral("🔄 Reemplazando fila duplicada (ID: %1): la nueva es más reciente")
                            .arg(row.id));
                    existing = std::move(row);
                }
            };
            if (deferred) {
                // Each row is handed over as its own temporary value, which lets its JSON go
                // before the next row is read.
                deferred->elements(items, [&](json::Value&& item) { take(item); });
            } else {
                for (const json::Value& item : items)
                    take(item);
            }
            Log::line(QStringLiteral("📋 Catalog.fromJson - Total de filas únicas procesadas: %1")
                          .arg(c.rows.size()));
        }

        c.createdAt = dateOrNow(map, u"CreatedAt", u"createdAt");
        c.updatedAt = dateOrNow(map, u"UpdatedAt", u"updatedAt");
        c.id = jsonread::identifier(map);
        const json::Value* legacy = firstOf(map, {u"LegacyRows"});
        // The lower-case name is tried only if the first lookup found nothing. A value that isn't
        // an object is ignored, not treated as an error.
        if (!legacy) legacy = map.find(u"legacyRows");
        if (legacy && legacy->isObject()) c.legacyRows = legacy->toObject();
        // An empty text leaves `miniatura` unset, which lets getDisplayImageUrl fall back to an
        // image from the rows.
        if (auto mini = jsonread::optionalTextOf(
                map, {u"Miniatura", u"miniatura", u"imagenUrl", u"Thumbnail", u"thumbnailUrl"});
            mini && !mini->isEmpty())
            c.miniatura = *mini;
        c.revision = revisionOf(map);
        return c;
    } catch (const std::exception& e) {
        // Whatever standard exception got here leaves as an AppError with the same text, so
        // callers have a single type to catch. Errors of single rows were already handled above.
        const QString err = errorText(e);
        Log::line(QStringLiteral("❌ Error en Catalog.fromJson: %1").arg(err));
        Log::line(QStringLiteral("   Stack trace: (no disponible)"));
        Log::line(
            QStringLiteral("   JSON keys disponibles: [%1]").arg(map.keys().join(QStringLiteral(", "))));
        const QString text = json::Value(deferred ? withDeferredRows(map, *deferred) : map).textForm();
        Log::line(QStringLiteral("   Documento completo (primeros 500 chars): %1...").arg(text.left(500)));
        throw AppError(err);
    }
}

// Most names are camel case here, in contrast to the capitalised ones of the rows and files.
// fromJson looks for each of them, so a name changed here must be added to its lookup as well.
json::Object Catalog::toJson() const {
    json::Object o;
    o.reserve(12);
    o.append(QStringLiteral("_id"), id);
    o.append(QStringLiteral("name"), name);
    o.append(QStringLiteral("description"), description);
    o.append(QStringLiteral("userId"), userId);
    o.append(QStringLiteral("columns"), stringArray(columns));
    // Left out when there are no settings to write, and fromJson then keeps the default settings.
    if (json::Object settings = columnSettings.toJson(columns); !settings.isEmpty())
        o.append(QStringLiteral("columnTypes"), std::move(settings));
    if (!views.isEmpty()) o.append(QStringLiteral("views"), views::toJson(views));
    json::Array rowArray;
    rowArray.reserve(size_t(rows.size()));
    for (const CatalogRow& r : rows)
        rowArray.emplace_back(r.toJson());
    o.append(QStringLiteral("rows"), std::move(rowArray));
    if (legacyRows) o.append(QStringLiteral("legacyRows"), *legacyRows);
    if (miniatura) o.append(QStringLiteral("Miniatura"), *miniatura);
    o.append(QStringLiteral("createdAt"), createdAt.toIso8601());
    o.append(QStringLiteral("updatedAt"), updatedAt.toIso8601());
    if (revision) o.append(QStringLiteral("revision"), *revision);
    return o;
}

// A set `miniatura` is returned without a test for empty text; fromJson doesn't store an empty
// one, and other code that sets the field should keep to that.
std::optional<QString> Catalog::getDisplayImageUrl() const {
    if (miniatura) return miniatura;
    return getFirstImageFromRows();
}

// Goes by row order, and within a row the single image comes before the list. If the first row has
// only documents and the second has images ["b.png", "c.png"], the result is "b.png".
std::optional<QString> Catalog::getFirstImageFromRows() const {
    for (const CatalogRow& r : rows) {
        if (r.files.image && !r.files.image->isEmpty()) return r.files.image;
        if (!r.files.images.isEmpty()) return r.files.images.first();
    }
    return std::nullopt;
}

// An unknown name changes nothing. Only the column list and its settings are touched: the cells in
// `rows` and the saved `views` keep the old name. Whether `to` is already a column isn't checked.
void Catalog::renameColumn(const QString& from, const QString& to) {
    const qsizetype at = columns.indexOf(from);
    if (at < 0) return;
    columns[at] = to;
    columnSettings.rename(from, to);
}

// Written out field by field, unlike the defaulted comparisons of RowFiles and CatalogRow, so a
// field added to Catalog has to be added here or changes to it go unnoticed. The order of columns
// and rows counts.
bool Catalog::operator==(const Catalog& o) const {
    return id == o.id && name == o.name && description == o.description && userId == o.userId &&
           columns == o.columns && columnSettings == o.columnSettings && views == o.views &&
           miniatura == o.miniatura && rows == o.rows && legacyRows == o.legacyRows &&
           createdAt == o.createdAt && updatedAt == o.updatedAt && revision == o.revision;
}
