#include "CsvImportReader.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

ImportError tooLarge(qsizetype size, qsizetype limit) {
    const QLocale es(QLocale::Spanish);
    const double MiB = 1024.0 * 1024.0;
    return ImportError(
        QStringLiteral("El archivo CSV ocupa %1 MB; se pueden importar como mucho %2 MB")
            .arg(es.toString(double(size) / MiB, 'f', 1), es.toString(qlonglong(limit / (1 << 20)))));
}

constexpr char kCandidates[] = {',', ';', '\t'};
// Long fields are scanned in steps of this size, with a look at cancel between them.
constexpr qsizetype kScanStep = 4 * 1024 * 1024;

QString quoteValue(const QString& value) {
    QString v = value;
    if (v.size() > 20) v = v.left(20) + QStringLiteral("…");
    return QStringLiteral("«%1»").arg(v);
}

QString columnLabel(const QStringList& header, qsizetype column) {
    if (column < header.size() && !header[column].trimmed().isEmpty())
        return QStringLiteral("«%1»").arg(header[column].trimmed());
    return QString::number(column + 1);
}

class Parser {
public:
    Parser(const char* begin, const char* end, char delimiter, ImportTable& table, ImportProgress* progress,
           double scale, const CsvImportReader::Limits& limits)
        : _limits(limits)
        , _begin(begin)
        , _p(begin)
        , _end(end)
        , _delimiter(delimiter)
        , _table(table)
        , _progress(progress)
        , _scale(scale) {
        std::memset(_stop, 0, sizeof _stop);
        _stop[static_cast<unsigned char>(delimiter)] = true;
        _stop[static_cast<unsigned char>('\r')] = true;
        _stop[static_cast<unsigned char>('\n')] = true;
    }

    void run() {
        // The header: the first record that is not a blank line.
        skipBlankLines();
        if (_p >= _end) throw ImportError(QStringLiteral("El archivo no tiene cabecera ni filas"));
        readRecord();
        QStringList header;
        for (qsizetype i = 0; i < _table.pendingRowSize(); ++i)
            header << _table.text(_table.pendingCell(i));
        _table.discardPendingRow();
        bool anyName = false;
        for (const QString& h : std::as_const(header))
            anyName = anyName || !h.trimmed().isEmpty();
        if (!anyName)
            throw ImportError(QStringLiteral("La primera línea del archivo (la cabecera) está vacía"));
        // Named columns past the bound: no row is read.
        if (header.size() > kImportMaxColumns) {
            const qsizetype named = std::count_if(header.begin(), header.end(),
                                                  [](const QString& h) { return !h.trimmed().isEmpty(); });
            if (named > kImportMaxColumns) throw tooManyColumns(named);
        }
        _rawHeader = header;
        const qsizetype width = header.size();
        std::vector<bool> hasData(size_t(width), false);
        qsizetype records = 0;
        while (true) {
            skipBlankLines();
            if (_p >= _end) break;
            readRecord();
            const qsizetype n = _table.pendingRowSize();
            if (n > width) {
                QStringList extra;
                for (qsizetype i = width; i < n; ++i)
                    if (_table.pendingCell(i) != 0) extra << quoteValue(_table.text(_table.pendingCell(i)));
                if (!extra.isEmpty())
                    throw ImportError(
                        QStringLiteral("La fila %1 tiene %2 %3 más que la cabecera (%4 columnas): %5")
                            .arg(_record)
                            .arg(extra.size())
                            .arg(extra.size() == 1 ? QStringLiteral("celda") : QStringLiteral("celdas"))
                            .arg(width)
                            .arg(extra.join(QStringLiteral(", "))));
                _table.truncatePendingRow(width);
            }
            bool empty = true;
            for (qsizetype i = 0; i < std::min(n, width); ++i) {
                if (_table.pendingCell(i) != 0) {
                    empty = false;
                    hasData[size_t(i)] = true;
                }
            }
            if (empty) {
                _table.discardPendingRow();
                ++_table.skippedEmptyRows;
            } else {
                _cells += std::min(n, width);
                if (_cells > _limits.maxCells)
                    throw ImportError(
                        QStringLiteral("El archivo tiene más de %1 celdas (filas por columnas) al "
                                       "llegar a la fila %2; se pueden importar como mucho %1")
                            .arg(spanishNumber(_limits.maxCells))
                            .arg(_record));
                _table.endRow();
            }
            if (_progress && (++records & 1023) == 0) {
                _progress->done.store(qint64(double(_p - _begin) * _scale), std::memory_order_relaxed);
                _progress->check();
            }
        }
        _table.setHeader(header, {}, hasData, _progress);
        if (_progress) _progress->done.store(_progress->total.load());
    }

private:
    void skipBlankLines() {
        while (_p < _end && (*_p == '\r' || *_p == '\n')) {
            if (*_p == '\r' && _p + 1 < _end && _p[1] == '\n') ++_p;
            ++_p;
            ++_record;
        }
    }

    void readRecord() {
        ++_record;
        const qsizetype firstRecord = _record;
        qsizetype column = 0;
        while (true) {
            if (_p < _end && *_p == '"') {
                ++_p;
                while (true) {
                    const char* q = nullptr;
                    while (!q && _p < _end) {
                        const qsizetype step = std::min<qsizetype>(_end - _p, kScanStep);
                        q = static_cast<const char*>(std::memchr(_p, '"', size_t(step)));
                        if (!q) {
                            appendToField(_p, step);
                            _p += step;
                            checkCancel();
                        }
                    }
                    if (!q)
                        throw ImportError(QStringLiteral("Hay unas comillas sin cerrar en la fila %1: el "
                                                         "archivo CSV está incompleto o mal formado")
                                              .arg(firstRecord));
                    appendToField(_p, q - _p);
                    _p = q + 1;
                    if (_p < _end && *_p == '"') {
                        appendToField("\"", 1);
                        ++_p;
                        continue;
                    }
                    break;
                }
                // Text after the closing quote belongs to the field, as most readers take it.
                takeUnquoted();
            } else {
                takeUnquoted();
            }
            endField(column);
            if (_p < _end && *_p == _delimiter) {
                ++_p;
                ++column;
                if ((column & 0xFFFF) == 0) checkCancel();
                continue;
            }
            if (_p < _end) {
                if (*_p == '\r' && _p + 1 < _end && _p[1] == '\n') ++_p;
                ++_p;
            }
            return;
        }
    }

    // The bytes up to the next separator or line end, into the field.
    void takeUnquoted() {
        while (true) {
            const char* s = _p;
            const char* limit = _p + std::min<qsizetype>(_end - _p, kScanStep);
            while (_p < limit && !_stop[static_cast<unsigned char>(*_p)])
                ++_p;
            if (_p > s) appendToField(s, _p - s);
            if (_p < limit || _p == _end) return;
            checkCancel();
        }
    }

    // Adds bytes to the field being read, counting its length as it grows:
    // a field longer than a cell may be is counted to its end but not kept,
    // so that a file of one endless line costs no more than its own bytes.
    void appendToField(const char* data, qsizetype size) {
        // A text's size in bytes bounds its length from above: only long ones are counted.
        if (_fieldBytes + size > kImportMaxCellLength) {
            if (_fieldLength < 0) _fieldLength = _table.pendingTextLength();
            _fieldLength += utf16LengthOfUtf8(data, size);
            if (_fieldLength > kImportMaxCellLength && !_fieldTooLong) {
                _fieldTooLong = true;
                _table.discardPendingText();
            }
        }
        _fieldBytes += size;
        if (!_fieldTooLong) _table.appendToText(data, size);
    }

    void endField(qsizetype column) {
        if (column >= _limits.maxFieldsPerRecord)
            throw ImportError(QStringLiteral("La fila %1 tiene más de %2 celdas; una fila puede tener como "
                                             "mucho %2, las columnas de una hoja de cálculo")
                                  .arg(_record)
                                  .arg(spanishNumber(_limits.maxFieldsPerRecord)));
        if (_fieldTooLong)
            throw ImportError(QStringLiteral("La celda de la fila %1, columna %2, tiene %3 caracteres; el "
                                             "máximo de una celda es %4")
                                  .arg(_record)
                                  .arg(columnLabel(_rawHeader, column))
                                  .arg(_fieldLength)
                                  .arg(kImportMaxCellLength));
        _fieldBytes = 0;
        _fieldLength = -1;
        _table.addCell(_table.endText());
    }

    void checkCancel() {
        if (!_progress) return;
        _progress->done.store(qint64(double(_p - _begin) * _scale), std::memory_order_relaxed);
        _progress->check();
    }

    static QString spanishNumber(qsizetype n) { return QLocale(QLocale::Spanish).toString(qlonglong(n)); }

    const CsvImportReader::Limits& _limits;
    qsizetype _cells = 0; // cells of the rows kept
    const char* _begin;
    const char* _p;
    const char* _end;
    char _delimiter;
    ImportTable& _table;
    ImportProgress* _progress;
    double _scale;
    bool _stop[256];
    qsizetype _record = 0;
    QStringList _rawHeader;
    // The field being read: its bytes, its length once counted (-1 before).
    qsizetype _fieldBytes = 0;
    qsizetype _fieldLength = -1;
    bool _fieldTooLong = false;
};

} // namespace

char CsvImportReader::detectDelimiter(QByteArrayView text) {
    // Counts outside quotes on each of the first records (at most 20, within 64 KiB).
    constexpr int kRecords = 20;
    const qsizetype limit = std::min<qsizetype>(text.size(), 64 * 1024);
    std::vector<std::array<int, 3>> counts;
    std::array<int, 3> current{0, 0, 0};
    bool quoted = false;
    qsizetype i = 0;
    for (; i < limit && int(counts.size()) < kRecords; ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\r' || c == '\n')) {
            if (c == '\r' && i + 1 < limit && text[i + 1] == '\n') ++i;
            if (current != std::array<int, 3>{0, 0, 0}) counts.push_back(current);
            current = {0, 0, 0};
        } else if (!quoted) {
            for (int k = 0; k < 3; ++k)
                if (c == kCandidates[k]) ++current[size_t(k)];
        }
    }
    // The last record counts only when the text ends with it (not cut at the limit).
    if (i >= text.size() && current != std::array<int, 3>{0, 0, 0}) counts.push_back(current);
    if (counts.empty()) return ',';
    int best = -1;
    int bestCount = 0;
    for (int k = 0; k < 3; ++k) {
        const int first = counts.front()[size_t(k)];
        if (first == 0) continue;
        bool same = true;
        for (const auto& r : counts)
            same = same && r[size_t(k)] == first;
        if (same && first > bestCount) {
            best = k;
            bestCount = first;
        }
    }
    if (best >= 0) return kCandidates[best];
    // No candidate is regular (ragged rows): the one most frequent on the header.
    for (int k = 0; k < 3; ++k) {
        if (counts.front()[size_t(k)] > bestCount) {
            best = k;
            bestCount = counts.front()[size_t(k)];
        }
    }
    return best >= 0 ? kCandidates[best] : ',';
}

bool CsvImportReader::isValidUtf8(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* e = s + bytes.size();
    while (s < e) {
        // ASCII eight bytes at a time.
        if (e - s >= 8) {
            quint64 chunk;
            std::memcpy(&chunk, s, 8);
            if ((chunk & 0x8080808080808080ull) == 0) {
                s += 8;
                continue;
            }
        }
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int n = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (e - s <= n) return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        s += n + 1;
    }
    return true;
}

QByteArray CsvImportReader::windows1252ToUtf8(QByteArrayView bytes) {
    static constexpr char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.append(ch);
            continue;
        }
        const char16_t u = c < 0xA0 ? k80[c - 0x80] : char16_t(c);
        if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3F)));
        } else {
            out.append(char(0xE0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3F)));
            out.append(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

QString CsvImportReader::encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::utf8:
        return QStringLiteral("UTF-8");
    case Encoding::utf8Bom:
        return QStringLiteral("UTF-8 con BOM");
    case Encoding::utf16:
        return QStringLiteral("UTF-16");
    case Encoding::windows1252:
        return QStringLiteral("Windows-1252");
    }
    return QString();
}

QString CsvImportReader::delimiterName(char delimiter) {
    if (delimiter == ';') return QStringLiteral("punto y coma");
    if (delimiter == '\t') return QStringLiteral("tabulador");
    return QStringLiteral("coma");
}

CsvImportReader::Result CsvImportReader::readFile(const QString& path, ImportProgress* progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("No se pudo abrir el archivo: %1").arg(file.errorString()));
    if (file.size() == 0) throw ImportError(QStringLiteral("El archivo está vacío"));
    if (file.size() > Limits().maxBytes) throw tooLarge(file.size(), Limits().maxBytes);
    // Mapped, not read: the pages are the file's own, not a copy.
    const uchar* data = file.map(0, file.size());
    if (!data) {
        const QByteArray all = file.readAll();
        return readBytes(QByteArrayView(all), progress);
    }
    Result r = readBytes(QByteArrayView(reinterpret_cast<const char*>(data), file.size()), progress);
    file.unmap(const_cast<uchar*>(data));
    return r;
}

CsvImportReader::Result CsvImportReader::readBytes(QByteArrayView bytes, ImportProgress* progress,
                                                   const Limits& limits) {
    Result result;
    if (bytes.isEmpty()) throw ImportError(QStringLiteral("El archivo está vacío"));
    if (bytes.size() > limits.maxBytes) throw tooLarge(bytes.size(), limits.maxBytes);
    if (progress) progress->total.store(bytes.size());
    QByteArray converted;
    QByteArrayView text = bytes;
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        if (bytes.size() < qsizetype(prefix.size())) return false;
        qsizetype i = 0;
        for (unsigned char c : prefix)
            if (static_cast<unsigned char>(bytes[i++]) != c) return false;
        return true;
    };
    if (starts({0xEF, 0xBB, 0xBF})) {
        result.encoding = Encoding::utf8Bom;
        text = bytes.sliced(3);
    } else if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) {
        result.encoding = Encoding::utf16;
        QStringDecoder decoder(starts({0xFF, 0xFE}) ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        const QString s = decoder.decode(bytes.sliced(2));
        if (decoder.hasError()) throw ImportError(QStringLiteral("El archivo UTF-16 está dañado"));
        converted = s.toUtf8();
        text = QByteArrayView(converted);
    }
    if (std::memchr(text.data(), 0, size_t(text.size())))
        throw ImportError(QStringLiteral("El archivo no es un CSV ni un libro de Excel (.xlsx)"));
    if (result.encoding == Encoding::utf8 && !isValidUtf8(text)) {
        result.encoding = Encoding::windows1252;
        converted = windows1252ToUtf8(text);
        text = QByteArrayView(converted);
    } else if (result.encoding == Encoding::utf8Bom && !isValidUtf8(text)) {
        throw ImportError(QStringLiteral("El archivo dice estar en UTF-8 pero contiene texto que no lo es"));
    }
    result.delimiter = detectDelimiter(text);
    const double scale = text.isEmpty() ? 1.0 : double(bytes.size()) / double(text.size());
    // Upper bounds: no more text than the file, no more cells than separators
    // and line ends, no more rows than line ends.
    qsizetype separators = 0, lineEnds = 0;
    for (qsizetype at = 0; at < text.size(); at += kScanStep) {
        if (progress) progress->check();
        for (const char c : text.sliced(at, std::min(kScanStep, text.size() - at))) {
            separators += c == result.delimiter;
            lineEnds += c == '\n' || c == '\r';
        }
    }
    result.table.reserve(text.size(), separators + lineEnds + 1, separators + lineEnds + 1, lineEnds + 1);
    Parser parser(text.data(), text.data() + text.size(), result.delimiter, result.table, progress, scale,
                  limits);
    parser.run();
    return result;
}
