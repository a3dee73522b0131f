/*
 * Reads one worksheet of an .xlsx workbook into an ImportTable. readFile opens the ZIP archive,
 * follows the relationships to the workbook, sheet, styles and shared strings, and loads the last
 * two before the sheet, because cells refer to them by index. SheetReader then turns rows into
 * table rows, taking the first row with text as the header. Each part is decompressed in chunks by
 * a PartStream, and all of these charge one Budget, so the size limit holds for their total. Text
 * lives in the table's store; cells carry its index, and 0 stands for an empty cell.
 */
#include "XlsxImportReader.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>
#include <zip.h>

namespace {

ImportError corrupt() {
    return ImportError(QStringLiteral("El libro de Excel está dañado y no se puede leer"));
}

ImportError passwordProtected() {
    return ImportError(QStringLiteral("El libro de Excel está protegido con contraseña. Quita la contraseña "
                                      "en Excel y vuelve a intentarlo"));
}

ImportError tooLarge(qint64 limit) {
    return ImportError(
        QStringLiteral("El libro de Excel ocupa demasiado al descomprimirse (más de %1 MB); no "
                       "se importa por seguridad")
            .arg(limit / (1024 * 1024)));
}

// Closes the archive without writing. readFile declares it before its streams, so on return or on
// an exception the streams close their entries first.
struct ZipHandle {
    zip_t* za = nullptr;
    ~ZipHandle() {
        if (za) zip_discard(za);
    }
};

struct ZipFileHandle {
    zip_file_t* f = nullptr;
    ~ZipFileHandle() {
        if (f) zip_fclose(f);
    }
};

// The bytes every part read so far decompressed to, against the limit.
struct Budget {
    qint64 limit = 0;
    qint64 used = 0;
};

// One part of the archive fed in chunks into a streaming XML reader.
class PartStream {
public:
    PartStream(zip_t* za, zip_int64_t index, Budget& budget, ImportProgress* progress)
        : _budget(budget)
        , _progress(progress)
        , _buffer(size_t(kChunk)) {
        // libzip marks in st.valid which fields it filled, so each one is tested before use. A
        // part whose declared size exceeds what is left of the budget is refused before a byte is
        // decompressed: with a limit of 64 MiB and 60 used, a part declaring 5 MiB throws.
        // refill() counts the real bytes as well, since the declared size comes from the archive
        // itself.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0) throw corrupt();
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw passwordProtected();
        if ((st.valid & ZIP_STAT_SIZE) && qint64(st.size) > _budget.limit - _budget.used)
            throw tooLarge(_budget.limit);
        _file.f = zip_fopen_index(za, zip_uint64_t(index), 0);
        if (!_file.f) {
            if (zip_error_code_zip(zip_get_error(za)) == ZIP_ER_NOPASSWD) throw passwordProtected();
            throw corrupt();
        }
    }

    QXmlStreamReader xml;

    // The XML reader starts empty, and running out of input gives Invalid with a premature-end
    // error, which is recoverable: refill() adds a chunk and readNext() resumes where it stopped.
    // The same error after _eof means the part is cut short, and other errors mean bad XML; both
    // throw. Callers therefore never see Invalid.
    QXmlStreamReader::TokenType next() {
        while (true) {
            const QXmlStreamReader::TokenType t = xml.readNext();
            if (t != QXmlStreamReader::Invalid) return t;
            if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || _eof) throw corrupt();
            refill();
        }
    }

    // Skips to the end of the current element.
    void skipElement() {
        // The reader already stands on the element's start tag, hence 1. For <a><b/></a> the depth
        // goes 1, 2, 1, 0, and the reader is left on </a>.
        int depth = 1;
        while (depth > 0) {
            const auto t = next();
            if (t == QXmlStreamReader::StartElement)
                ++depth;
            else if (t == QXmlStreamReader::EndElement)
                --depth;
            else if (t == QXmlStreamReader::EndDocument)
                return;
        }
    }

private:
    static constexpr qsizetype kChunk = 256 * 1024;

    void refill() {
        const zip_int64_t n = zip_fread(_file.f, _buffer.data(), zip_uint64_t(kChunk));
        if (n < 0) {
            if (zip_error_code_zip(zip_file_get_error(_file.f)) == ZIP_ER_NOPASSWD) throw passwordProtected();
            throw corrupt();
        }
        if (n == 0) {
            _eof = true;
            return;
        }
        // Counted before the parser gets the bytes, so a part that unpacks to more than it
        // declared stops at most one chunk past the limit.
        _budget.used += n;
        if (_budget.used > _budget.limit) throw tooLarge(_budget.limit);
        if (_progress) {
            // Decompressed bytes, the same unit as the total readFile computes. Parts left out of
            // that total are opened with a null progress, so done and total cover the same two
            // parts.
            _progress->done.fetch_add(n, std::memory_order_relaxed);
            _progress->check();
        }
        xml.addData(QByteArray(_buffer.data(), qsizetype(n)));
    }

    Budget& _budget;
    ImportProgress* _progress;
    ZipFileHandle _file;
    std::vector<char> _buffer;
    bool _eof = false;
};

// Resolves a relationship target against the folder of the part that names it.
QString resolvePath(const QString& baseDir, const QString& target) {
    // baseDir must be empty or end in a slash. With "xl/", the target "worksheets/sheet1.xml"
    // gives "xl/worksheets/sheet1.xml", "../a.xml" gives "a.xml", and "/xl/styles.xml" counts from
    // the archive root. A ".." above the root is dropped. The result has no leading slash, as ZIP
    // entry names have none.
    QString path = target.startsWith(u'/') ? target.mid(1) : baseDir + target;
    QStringList out;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out << part;
    }
    return out.join(u'/');
}

// Columns a sheet has (A to XFD).
constexpr int kSheetColumns = 16384;

// 0-based column of a cell reference such as "AB12"; -1 when it has no letters.
int columnOf(QStringView ref) {
    // Letters are digits 1 to 26 in base 26, so the sum is 1-based: "AB12" gives 1 * 26 + 2 = 28
    // and returns 27. "XFD" gives 16384, the last column accepted.
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size(); ++i) {
        const char16_t c = ref[i].unicode();
        if (c >= u'A' && c <= u'Z')
            col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z')
            col = col * 26 + (c - u'a' + 1);
        else
            break;
        // Tested inside the loop so that a long run of letters cannot overflow the int. The
        // separate value matters to readRow: -1 means the position has to be inferred, -2 that the
        // reference is invalid.
        if (col > 16384) return -2;
    }
    return i == 0 ? -1 : col - 1;
}

// 1-based row of a cell reference: "AB12" gives 12. Returns -1 when what follows the letters is
// not a number.
int rowOf(QStringView ref) {
    qsizetype i = 0;
    while (i < ref.size() && ref[i].isLetter())
        ++i;
    bool ok = false;
    const int r = ref.sliced(i).toInt(&ok);
    return ok ? r : -1;
}

// Excel writes characters that XML cannot hold as _xHHHH_.
QString decodeEscapes(QString text) {
    if (!text.contains(QLatin1String("_x"))) return text;
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype last = 0;
    // Matches do not overlap, which makes the escaped underscore work: in "_x005F_x000D_" the
    // first seven characters become "_" and the rest, "x000D_", no longer matches, so the result
    // is the literal "_x000D_". On its own, "_x000D_" becomes a carriage return.
    auto it = escape.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        last = m.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

// Adds to the text being built in the table; the caller closes it with endText(), which gives the
// index. Nothing is appended until the whole text is known to be ASCII, so the fallback below can
// convert it from the start without repeating characters.
void appendText(ImportTable& table, QStringView text) {
    // ASCII straight in; anything else through the converter.
    char small[64];
    if (text.size() <= qsizetype(sizeof small)) {
        qsizetype i = 0;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c >= 0x80) break;
            small[i] = char(c);
        }
        if (i == text.size()) {
            table.appendToText(small, i);
            return;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    table.appendToText(utf8.constData(), utf8.size());
}

// A number as a spreadsheet shows it in General format: whole numbers without
// decimals, others with up to 15 significant digits, a point as separator.
void appendNumber(ImportTable& table, QStringView v) {
    char in[64];
    if (v.size() >= qsizetype(sizeof in)) {
        appendText(table, v);
        return;
    }
    // Integers of up to 15 characters, sign included, are copied as written without passing
    // through a double. A minus counts only in first place with something after it, so "-42"
    // qualifies and "-" does not.
    bool plainInteger = v.size() <= 15 && !v.isEmpty();
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char16_t c = v[i].unicode();
        if (c >= 0x80) {
            appendText(table, v);
            return;
        }
        in[i] = char(c);
        if (!((c >= u'0' && c <= u'9') || (i == 0 && c == u'-' && v.size() > 1))) plainInteger = false;
    }
    if (plainInteger) {
        table.appendToText(in, v.size());
        return;
    }
    double d = 0;
    const auto r = std::from_chars(in, in + v.size(), d);
    // What does not parse, or is out of range for a double, is kept as written instead of being
    // lost.
    if (r.ec != std::errc() || !std::isfinite(d)) {
        table.appendToText(in, v.size());
        return;
    }
    char out[64];
    std::to_chars_result w;
    // Below 1e15 a whole double converts exactly to long long, so "1.0" gives "1" and "1e3" gives
    // "1000". Other values are rounded to 15 digits, which hides binary noise:
    // "0.30000000000000004" gives "0.3". A 17-digit integer such as "12345678901234567" takes that
    // branch too and gives "1.23456789012346e+16".
    if (d == std::trunc(d) && std::fabs(d) < 1e15)
        w = std::to_chars(out, out + sizeof out, static_cast<long long>(d));
    else
        w = std::to_chars(out, out + sizeof out, d, std::chars_format::general, 15);
    table.appendToText(out, w.ptr - out);
}

// The parts the workbook's relationships name.
struct Relationship {
    QString type;
    QString target;
};

// Maps relationship ids to their type and target. A missing part gives an empty map, not an error,
// and readFile then uses the conventional paths. If an id is repeated, the last entry wins.
QHash<QString, Relationship> readRelationships(zip_t* za, const QString& relsPath, Budget& budget) {
    QHash<QString, Relationship> out;
    const zip_int64_t index = zip_name_locate(za, relsPath.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0) return out;
    PartStream s(za, index, budget, nullptr);
    while (true) {
        const auto t = s.next();
        if (t == QXmlStreamReader::EndDocument) break;
        if (t == QXmlStreamReader::StartElement && s.xml.name() == QLatin1String("Relationship")) {
            const auto a = s.xml.attributes();
            out.insert(a.value(QLatin1String("Id")).toString(),
                       Relationship{a.value(QLatin1String("Type")).toString(),
                                    a.value(QLatin1String("Target")).toString()});
        }
    }
    return out;
}

// Built-in number formats have no code in the styles part, so they are known by id: 14 is a date,
// 20 a time, 22 both. When it returns false, format is left untouched, and readFile relies on that
// to keep its default of number.
bool isBuiltinDate(int id, XlsxImportReader::ValueFormat& format) {
    using F = XlsxImportReader::ValueFormat;
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
        format = F::date;
        return true;
    }
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) {
        format = F::time;
        return true;
    }
    if (id == 22) {
        format = F::dateTime;
        return true;
    }
    return false;
}

// Reads one sheet, once: the header, width and merge state are not reset. The first row with text
// fixes _width, and later rows are checked against it before they enter the table. The shared
// strings and styles are held by reference and must outlive the reader.
class SheetReader {
public:
    SheetReader(ImportTable& table, const std::vector<quint32>& sst,
                const std::vector<XlsxImportReader::ValueFormat>& styles, bool date1904,
                const ImportProgress* progress)
        : _table(table)
        , _sst(sst)
        , _styles(styles)
        , _date1904(date1904)
        , _progress(progress) {}

    void read(PartStream& s, const QString& sheetName) {
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::EndDocument) break;
            if (t != QXmlStreamReader::StartElement) continue;
            const QStringView name = s.xml.name();
            if (name == QLatin1String("row")) {
                // readRow consumes the row up to its end tag, so this loop next sees what follows
                // it. Merged ranges normally come after the rows, which is why the header is
                // handed to the table at the end and not when it is read.
                readRow(s);
            } else if (name == QLatin1String("mergeCell")) {
                readMerge(s.xml.attributes().value(QLatin1String("ref")));
            }
        }
        if (!_haveHeader) throw ImportError(QStringLiteral("La hoja «%1» está vacía").arg(sheetName));
        for (const Merge& m : _earlyMerges)
            cover(m);
        // Columns covered by a header cell merged over several columns: each
        // merge marked its span's ends, one sweep reads them.
        std::vector<bool> covered(size_t(_width), false);
        // Running sum of the edges. With five columns and the merge B1:D1, the edges are +1 at
        // index 2 and -1 at index 4, so C and D are covered and B, which holds the text, is not.
        // Overlapping merges just raise the sum.
        int open = 0;
        for (int c = 0; c < _width; ++c) {
            open += _coverEdges[size_t(c)];
            covered[size_t(c)] = open > 0;
        }
        _table.setHeader(_header, covered, _hasData, _progress);
    }

private:
    // Both ends are inclusive; rows are 1-based and columns 0-based, as rowOf and columnOf return
    // them.
    struct Merge {
        int r1, r2, c1, c2;
    };

    // A merged range "B1:D1". It counts only where it spans the header row;
    // ranges named before the rows are kept until the header is known.
    void readMerge(QStringView ref) {
        const qsizetype colon = ref.indexOf(u':');
        if (colon < 0) return;
        const QStringView a = ref.first(colon), b = ref.sliced(colon + 1);
        const Merge m{rowOf(a), rowOf(b), columnOf(a), columnOf(b)};
        // A merge within one column covers no other column. The second test also drops a last
        // column that could not be read, since -1 and -2 are below any valid c1.
        if (m.c1 < 0 || m.c2 <= m.c1) return;
        if (!_haveHeader) {
            if (_earlyMerges.size() > 1000000) throw corrupt();
            _earlyMerges.push_back(m);
        } else {
            cover(m);
        }
        if (_progress && (++_mergeCount & 1023) == 0) _progress->check();
    }

    // Marks the columns after a merge's first as covered, by their ends.
    void cover(const Merge& m) {
        // Needs _headerRow and _width, so it runs only once the header is known. A merge starting
        // in the last header column or beyond has nothing to cover.
        if (m.r1 > _headerRow || m.r2 < _headerRow || m.c1 + 1 >= _width) return;
        _coverEdges[size_t(m.c1 + 1)] += 1;
        // The end is cut to the header's width. With five columns, D1:Z1 adds 1 at index 4 and
        // takes 1 away at index 5, which is the extra entry _coverEdges has past the last column.
        _coverEdges[size_t(std::min(m.c2, _width - 1) + 1)] -= 1;
    }

    void readRow(PartStream& s) {
        if (_progress) _progress->check();
        const QStringView r = s.xml.attributes().value(QLatin1String("r"));
        bool ok = false;
        // The row number is optional; without a readable one the row follows the previous one.
        // Rows numbered 1 and 5 and then one without a number give 1, 5 and 6. Keeping the sheet's
        // own numbering makes error messages name the row the user sees, and lets merges be
        // matched to the header row.
        const int number = r.isEmpty() ? _lastRow + 1 : r.toInt(&ok);
        _lastRow = r.isEmpty() || ok ? number : _lastRow + 1;
        _cells.clear();
        int nextColumn = 0;
        int maxColumn = -1;
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::EndElement && s.xml.name() == QLatin1String("row")) break;
            if (t == QXmlStreamReader::EndDocument) throw corrupt();
            if (t != QXmlStreamReader::StartElement) continue;
            if (s.xml.name() != QLatin1String("c")) {
                // Children other than cells are skipped whole, so that nothing nested in them is
                // taken for a cell.
                s.skipElement();
                continue;
            }
            const auto a = s.xml.attributes();
            const QStringView ref = a.value(QLatin1String("r"));
            // A cell without a usable reference goes right after the previous one. What is still
            // negative here is the -2 of a column past XFD.
            int column = ref.isEmpty() ? nextColumn : columnOf(ref);
            if (column == -1) column = nextColumn;
            if (column < 0 || column >= kSheetColumns) throw corrupt();
            nextColumn = column + 1;
            maxColumn = std::max(maxColumn, column);
            const QStringView type = a.value(QLatin1String("t"));
            const int style = a.value(QLatin1String("s")).toInt();
            const quint32 text = readCell(s, type, style);
            // Empty cells are left out of the row but have already counted in maxColumn, which the
            // header's width depends on.
            if (text != 0) _cells.push_back({column, text});
        }
        if (!_haveHeader) {
            // Rows without text above the header are passed over, so the table may start further
            // down the sheet.
            if (_cells.empty()) return;
            _haveHeader = true;
            _headerRow = _lastRow;
            // Every cell of the header row counts for its width, empty ones of a
            // merged range included.
            _width = maxColumn + 1;
            _header = QStringList(qsizetype(_width));
            for (const auto& [col, text] : _cells)
                _header[col] = _table.text(text);
            _hasData.assign(size_t(_width), false);
            _coverEdges.assign(size_t(_width) + 1, 0);
            // Named columns past the bound: no need to read further.
            if (qsizetype(_cells.size()) > kImportMaxColumns) {
                qsizetype named = 0;
                for (const QString& name : std::as_const(_header))
                    named += !name.trimmed().isEmpty();
                if (named > kImportMaxColumns) throw tooManyColumns(named);
            }
            return;
        }
        if (_cells.empty()) return;
        QStringList extra;
        // Cells with text to the right of the header have no column to go to. They are gathered
        // first so that one error can list them together, each value cut to 20 characters.
        for (const auto& [col, text] : _cells)
            if (col >= _width) {
                QString v = _table.text(text);
                if (v.size() > 20) v = v.left(20) + QStringLiteral("…");
                extra << QStringLiteral("«%1»").arg(v);
            }
        if (!extra.isEmpty())
            throw ImportError(QStringLiteral("La fila %1 tiene %2 %3 más que la cabecera (%4 columnas): %5")
                                  .arg(_lastRow)
                                  .arg(extra.size())
                                  .arg(extra.size() == 1 ? QStringLiteral("celda") : QStringLiteral("celdas"))
                                  .arg(_width)
                                  .arg(extra.join(QStringLiteral(", "))));
        // Comes after the width check: col indexes _hasData, which has _width entries.
        for (const auto& [col, text] : _cells) {
            _hasData[size_t(col)] = true;
            checkLength(text, col);
        }
        _table.addRow(_cells);
    }

    void checkLength(quint32 text, int column) {
        // The byte count is a cheap first test: UTF-8 never takes fewer bytes than QString takes
        // UTF-16 units, so a text within the limit in bytes is within it in characters. The text
        // is decoded and measured only beyond that; one made of "é" has twice as many bytes as
        // characters and may still pass.
        if (_table.textBytes(text) <= kImportMaxCellLength) return;
        const qsizetype length = _table.text(text).size();
        if (length <= kImportMaxCellLength) return;
        const QString label = column < _header.size() && !_header[column].trimmed().isEmpty()
                                  ? QStringLiteral("«%1»").arg(_header[column].trimmed())
                                  : QString::number(column + 1);
        throw ImportError(
            QStringLiteral(
                "La celda de la fila %1, columna %2, tiene %3 caracteres; el máximo de una celda es %4")
                .arg(_lastRow)
                .arg(label)
                .arg(length)
                .arg(kImportMaxCellLength));
    }

    // The text index of one cell (the reader stands on its start).
    quint32 readCell(PartStream& s, QStringView typeView, int style) {
        // A cell without a type attribute, or with an unknown one, is a number.
        enum { number, shared, inlineStr, str, boolean, error, isoDate } type = number;
        if (typeView == QLatin1String("s"))
            type = shared;
        else if (typeView == QLatin1String("inlineStr"))
            type = inlineStr;
        else if (typeView == QLatin1String("str"))
            type = str;
        else if (typeView == QLatin1String("b"))
            type = boolean;
        else if (typeView == QLatin1String("e"))
            type = error;
        else if (typeView == QLatin1String("d"))
            type = isoDate;
        _value.clear();
        int depth = 0;
        bool inValue = false, inText = false, inPhonetic = false;
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::StartElement) {
                ++depth;
                const QStringView n = s.xml.name();
                if (n == QLatin1String("v"))
                    inValue = true;
                else if (n == QLatin1String("t"))
                    inText = true;
                else if (n == QLatin1String("rPh"))
                    inPhonetic = true;
            } else if (t == QXmlStreamReader::EndElement) {
                // depth counts the elements open inside the cell, so an end tag at 0 is the cell's
                // own. The reader is left there for readRow to go on.
                if (depth == 0) break; // </c>
                --depth;
                const QStringView n = s.xml.name();
                if (n == QLatin1String("v"))
                    inValue = false;
                else if (n == QLatin1String("t"))
                    inText = false;
                else if (n == QLatin1String("rPh"))
                    inPhonetic = false;
            } else if (t == QXmlStreamReader::Characters) {
                // Inline strings keep their text in <t>, other types in <v>; a formula's text in
                // <f> sets neither flag and is ignored. <rPh> holds the phonetic guide, which also
                // uses <t> but is not part of the value. Text is appended because it may arrive in
                // several pieces, for instance where a chunk ends.
                if ((type == inlineStr && inText && !inPhonetic) || (type != inlineStr && inValue))
                    _value += s.xml.text();
            } else if (t == QXmlStreamReader::EndDocument) {
                throw corrupt();
            }
        }
        switch (type) {
        case shared: {
            bool ok = false;
            const uint i = QStringView(_value).trimmed().toUInt(&ok);
            // An index outside the list leaves no way to know the cell's text, so the file counts
            // as damaged. Cells with the same string share one text index.
            if (!ok || i >= _sst.size()) throw corrupt();
            return _sst[i];
        }
        case inlineStr:
        case str:
        case error:
            appendText(_table, decodeEscapes(_value));
            return _table.endText();
        case boolean: {
            if (_value.isEmpty()) return 0;
            appendText(_table, _value.trimmed() == QLatin1String("1") ? QStringLiteral("VERDADERO")
                                                                      : QStringLiteral("FALSO"));
            return _table.endText();
        }
        case isoDate: {
            const QDateTime dt = QDateTime::fromString(_value.trimmed(), Qt::ISODate);
            appendText(_table, dt.isValid() ? dt.toString(QStringLiteral("dd/MM/yyyy")) : _value);
            return _table.endText();
        }
        case number:
            break;
        }
        const QStringView v = QStringView(_value).trimmed();
        if (v.isEmpty()) return 0;
        // A style number outside the list is treated as a plain number.
        const XlsxImportReader::ValueFormat format = style >= 0 && size_t(style) < _styles.size()
                                                         ? _styles[size_t(style)]
                                                         : XlsxImportReader::ValueFormat::number;
        if (format != XlsxImportReader::ValueFormat::number) {
            bool ok = false;
            const double serial = v.toDouble(&ok);
            // Negative or unreadable serials have no date to show and fall through to
            // appendNumber.
            if (ok && serial >= 0) {
                appendText(_table, XlsxImportReader::serialToText(serial, format, _date1904));
                return _table.endText();
            }
        }
        appendNumber(_table, v);
        return _table.endText();
    }

    ImportTable& _table;
    const std::vector<quint32>& _sst;
    const std::vector<XlsxImportReader::ValueFormat>& _styles;
    bool _date1904;
    QString _value;
    const ImportProgress* _progress;
    std::vector<std::pair<int, quint32>> _cells;
    bool _haveHeader = false;
    int _headerRow = 0;
    int _lastRow = 0;
    int _width = 0;
    QStringList _header;
    std::vector<bool> _hasData;
    // Has _width + 1 entries, so that a merge reaching the last column has somewhere to end.
    std::vector<int> _coverEdges; // per column: merges that start covering it, less those that stop
    std::vector<Merge> _earlyMerges;
    quint64 _mergeCount = 0;
};

} // namespace

qint64 XlsxImportReader::uncompressedLimit(qint64 fileSize) {
    constexpr qint64 MiB = 1024 * 1024;
    // A hundred times the file size, kept between 64 MiB and 2 GiB: a 100 KiB file gets 64 MiB,
    // one of 5 MiB gets 500 MiB, and one of 30 MiB gets 2048 MiB. The floor leaves room for small
    // files that compress very well.
    return std::clamp<qint64>(fileSize * 100, 64 * MiB, 2048 * MiB);
}

XlsxImportReader::ValueFormat XlsxImportReader::formatOfCode(const QString& code) {
    // Only the first section (positive numbers) counts; quoted text, escaped
    // characters and bracketed parts (colours, conditions, locales) say
    // nothing, except elapsed time ([h], [mm], [ss]).
    bool date = false, time = false, month = false;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            if (c == u'"') quoted = false;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // These three take the next character as a literal or as filler, so it must not be
            // read as a date letter.
            ++i;
        } else if (c == u';') {
            break;
        } else if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i);
            if (end < 0) break;
            const QString inside = code.mid(i + 1, end - i - 1).toLower();
            // Accepts a bracket made of one repeated letter, such as [h] or [mm]. "[Red]" and
            // "[$-409]" fail on their first character. The scan then jumps to the closing bracket,
            // so letters inside are not read again.
            if (!inside.isEmpty() && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
                inside.count(inside[0]) == inside.size())
                time = true;
            i = end;
        } else {
            const QChar l = c.toLower();
            if (l == u'd' || l == u'y')
                date = true;
            else if (l == u'h' || l == u's')
                time = true;
            else if (l == u'm')
                month = true;
        }
    }
    if (code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) return ValueFormat::number;
    // "m" is a month or a minute depending on its company, so it is decided after the scan.
    // "mm/yy" is a date; "h:mm" and "mm:ss" are times; "d/m/yy h:mm" is both; "mmmm" alone is a
    // date.
    if (month && !time) date = true;
    if (date && time) return ValueFormat::dateTime;
    if (date) return ValueFormat::date;
    if (time) return ValueFormat::time;
    return ValueFormat::number;
}

QString XlsxImportReader::serialToText(double serial, ValueFormat format, bool date1904) {
    // Rounded to whole seconds before the split, so that a fraction just short of midnight carries
    // into the next day. For 45000.5 this gives 45000 days and 43200 seconds: 15/03/2023 12:00.
    const qint64 seconds = qint64(std::llround(serial * 86400.0));
    const qint64 days = seconds / 86400;
    const int inDay = int(seconds % 86400);
    // The 1900 system counts a 29 February 1900 that never existed, as day 60. Up to 59 the base
    // is 31/12/1899, so 1 is 01/01/1900 and 59 is 28/02/1900; from 60 on the base is one day
    // earlier, so 61 is 01/03/1900. In the 1904 system, 0 is 01/01/1904.
    QDate base = date1904 ? QDate(1904, 1, 1) : (days < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30));
    const QDate date = base.addDays(days);
    const QTime time = QTime(0, 0).addSecs(inDay);
    const QString timeText =
        time.toString(time.second() ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    switch (format) {
    case ValueFormat::date:
        return date.toString(QStringLiteral("dd/MM/yyyy"));
    case ValueFormat::dateTime:
        // At midnight a date with time shows the date alone.
        return inDay == 0 ? date.toString(QStringLiteral("dd/MM/yyyy"))
                          : date.toString(QStringLiteral("dd/MM/yyyy")) + u' ' + timeText;
    case ValueFormat::time:
        return timeText;
    case ValueFormat::number:
        break;
    }
    return QString::number(serial, 'g', 15);
}

// sheet is 0-based. The order matters: the workbook gives the sheet list and date system, its
// relationships give the part paths, and styles and shared strings must be loaded before the
// sheet's cells are resolved.
XlsxImportReader::Result XlsxImportReader::readFile(const QString& path, int sheet,
                                                    ImportProgress* progress) {
    Result result;
    int zerr = 0;
    ZipHandle zip;
    zip.za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &zerr);
    if (!zip.za) {
        // The file begins like a ZIP archive (that is how it came here): one
        // that libzip does not take as such is cut short or damaged.
        if (zerr == ZIP_ER_OPEN || zerr == ZIP_ER_READ || zerr == ZIP_ER_NOENT)
            throw ImportError(QStringLiteral("No se pudo abrir el archivo"));
        throw corrupt();
    }
    Budget budget;
    budget.limit = uncompressedLimit(QFileInfo(path).size());

    // The workbook part, through the package's relationships.
    QString workbookPath = QStringLiteral("xl/workbook.xml");
    const auto packageRels = readRelationships(zip.za, QStringLiteral("_rels/.rels"), budget);
    // The type is a URI whose beginning differs between the transitional and strict forms of the
    // format, so only its end is compared. Without a match the usual path stands.
    for (const Relationship& r : packageRels)
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            workbookPath = resolvePath(QString(), r.target);
    const zip_int64_t workbookIndex =
        zip_name_locate(zip.za, workbookPath.toUtf8().constData(), ZIP_FL_NOCASE);
    if (workbookIndex < 0)
        throw ImportError(QStringLiteral("El archivo no es un CSV ni un libro de Excel (.xlsx)"));
    // Keeps the trailing slash that resolvePath needs: "xl/workbook.xml" splits into "xl/" and
    // "workbook.xml", whose relationships are then looked up in "xl/_rels/workbook.xml.rels".
    const QString baseDir =
        workbookPath.contains(u'/') ? workbookPath.left(workbookPath.lastIndexOf(u'/') + 1) : QString();
    const QString workbookFile = workbookPath.mid(baseDir.size());

    struct SheetEntry {
        QString name;
        QString rid;
    };
    QList<SheetEntry> sheets;
    bool date1904 = false;
    {
        PartStream s(zip.za, workbookIndex, budget, nullptr);
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::EndDocument) break;
            if (t != QXmlStreamReader::StartElement) continue;
            const auto a = s.xml.attributes();
            if (s.xml.name() == QLatin1String("sheet")) {
                QString rid;
                // The relationship id carries a namespace prefix chosen by the writer of the file,
                // usually "r:", so it is matched by its local name.
                for (const auto& attr : a)
                    if (attr.name() == QLatin1String("id")) rid = attr.value().toString();
                sheets << SheetEntry{a.value(QLatin1String("name")).toString(), rid};
            } else if (s.xml.name() == QLatin1String("workbookPr")) {
                const QStringView v = a.value(QLatin1String("date1904"));
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            }
        }
    }
    if (sheets.isEmpty()) throw ImportError(QStringLiteral("El libro de Excel no tiene hojas"));
    for (const SheetEntry& e : std::as_const(sheets))
        result.sheetNames << e.name;
    if (sheet < 0 || sheet >= sheets.size())
        throw ImportError(QStringLiteral("El libro no tiene la hoja número %1").arg(sheet + 1));
    result.sheetIndex = sheet;

    const auto rels = readRelationships(
        zip.za, baseDir + QStringLiteral("_rels/") + workbookFile + QStringLiteral(".rels"), budget);
    QString sharedPath = baseDir + QStringLiteral("sharedStrings.xml");
    QString stylesPath = baseDir + QStringLiteral("styles.xml");
    for (const Relationship& r : rels) {
        if (r.type.endsWith(QLatin1String("/sharedStrings")))
            sharedPath = resolvePath(baseDir, r.target);
        else if (r.type.endsWith(QLatin1String("/styles")))
            stylesPath = resolvePath(baseDir, r.target);
    }
    // Sheets are found by relationship id, since part names need not follow the order of the
    // sheets. If the id is not there, the position decides: sheet 0 gives "worksheets/sheet1.xml".
    const auto sheetRel = rels.constFind(sheets[sheet].rid);
    const QString sheetPath = sheetRel != rels.constEnd()
                                  ? resolvePath(baseDir, sheetRel->target)
                                  : baseDir + QStringLiteral("worksheets/sheet%1.xml").arg(sheet + 1);
    const zip_int64_t sheetIndex = zip_name_locate(zip.za, sheetPath.toUtf8().constData(), ZIP_FL_NOCASE);
    if (sheetIndex < 0)
        throw ImportError(
            QStringLiteral("La hoja «%1» no tiene celdas que importar").arg(sheets[sheet].name));
    const zip_int64_t sharedIndex = zip_name_locate(zip.za, sharedPath.toUtf8().constData(), ZIP_FL_NOCASE);

    // The declared sizes of the shared strings and of the sheet: progress, and
    // room reserved for what they may hold (within the decompression limit).
    qint64 sizes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const zip_int64_t i = k == 0 ? sharedIndex : sheetIndex;
        zip_stat_t st;
        zip_stat_init(&st);
        // A missing part counts as 0. Sizes are capped at the limit so that a false declaration
        // cannot make the reservation below arbitrarily large.
        if (i >= 0 && zip_stat_index(zip.za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            sizes[k] = std::min<qint64>(qint64(st.size), budget.limit);
    }
    if (progress) {
        // At least 1, so that done divided by total is defined even when neither size is known.
        progress->total.store(std::max<qint64>(sizes[0] + sizes[1], 1));
        progress->done.store(0);
    }
    // A cell takes at least 15 bytes of XML (<c><v>1</v></c>), a shared string 11.
    result.table.reserve(sizes[0] + sizes[1], sizes[0] / 11 + sizes[1] / 15, sizes[1] / 4, sizes[1] / 20);

    // Number formats of the cell styles: which ones show dates or times.
    std::vector<ValueFormat> styles;
    const zip_int64_t stylesIndex = zip_name_locate(zip.za, stylesPath.toUtf8().constData(), ZIP_FL_NOCASE);
    if (stylesIndex >= 0) {
        PartStream s(zip.za, stylesIndex, budget, nullptr);
        QHash<int, QString> custom;
        bool inCellXfs = false;
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::EndDocument) break;
            if (t == QXmlStreamReader::EndElement && s.xml.name() == QLatin1String("cellXfs"))
                inCellXfs = false;
            if (t != QXmlStreamReader::StartElement) continue;
            const QStringView n = s.xml.name();
            const auto a = s.xml.attributes();
            if (n == QLatin1String("numFmt")) {
                custom.insert(a.value(QLatin1String("numFmtId")).toInt(),
                              a.value(QLatin1String("formatCode")).toString());
            } else if (n == QLatin1String("cellXfs")) {
                // Cells number their styles by position among the <xf> of <cellXfs>. The same tag
                // also appears in <cellStyleXfs>, and counting those would shift every style.
                inCellXfs = true;
            } else if (n == QLatin1String("xf") && inCellXfs) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                ValueFormat f = ValueFormat::number;
                // A code defined in the workbook takes precedence over the built-in meaning of its
                // id.
                if (custom.contains(id))
                    f = formatOfCode(custom.value(id));
                else
                    isBuiltinDate(id, f);
                // Plain numbers are added too, because the position in this list is the style
                // number.
                styles.push_back(f);
            }
        }
    }

    // Shared strings, each once in the table's text store.
    std::vector<quint32> sst;
    if (sharedIndex >= 0) {
        PartStream s(zip.za, sharedIndex, budget, progress);
        QString text;
        bool inItem = false, inText = false, inPhonetic = false;
        while (true) {
            const auto t = s.next();
            if (t == QXmlStreamReader::EndDocument) break;
            if (t == QXmlStreamReader::StartElement) {
                const QStringView n = s.xml.name();
                if (n == QLatin1String("si")) {
                    inItem = true;
                    text.clear();
                } else if (n == QLatin1String("t")) {
                    inText = true;
                } else if (n == QLatin1String("rPh")) {
                    inPhonetic = true;
                } else if (n == QLatin1String("sst")) {
                    const uint count = s.xml.attributes().value(QLatin1String("uniqueCount")).toUInt();
                    // The declared count only sizes the reservation and is capped at 4194304; the
                    // list still grows to the real number of strings.
                    sst.reserve(std::min<uint>(count, 1u << 22));
                }
            } else if (t == QXmlStreamReader::EndElement) {
                const QStringView n = s.xml.name();
                if (n == QLatin1String("si")) {
                    inItem = false;
                    // A string with mixed formatting is split over several <t>, joined by now:
                    // "Ma" and "sa" give "Masa". An empty item gets its entry as well, so that
                    // positions match the indices in the cells.
                    appendText(result.table, decodeEscapes(text));
                    sst.push_back(result.table.endText());
                } else if (n == QLatin1String("t")) {
                    inText = false;
                } else if (n == QLatin1String("rPh")) {
                    inPhonetic = false;
                }
            } else if (t == QXmlStreamReader::Characters && inItem && inText && !inPhonetic) {
                text += s.xml.text();
            }
        }
    }

    // Opened last, when its cells can be resolved; without a shared strings part sst is empty and
    // a cell that refers to it throws.
    PartStream s(zip.za, sheetIndex, budget, progress);
    SheetReader reader(result.table, sst, styles, date1904, progress);
    reader.read(s, sheets[sheet].name);
    // The total came from declared sizes, which may differ from the bytes read, so the end is set
    // explicitly.
    if (progress) progress->done.store(progress->total.load());
    return result;
}
