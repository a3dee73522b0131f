#include "ExportService.h"

#include "FileSelector.h"
#include "PluginRegistry.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <xlsxwriter.h>

namespace {

constexpr qsizetype kFileNameMax = 50;
constexpr qsizetype kSheetNameMax = 31;
constexpr double kColumnWidth = 20;
constexpr qsizetype kFlushBytes = 256 * 1024;
constexpr qint64 kProgressEvery = 2000; // rows

std::unique_ptr<ExportService>& holder() {
    static std::unique_ptr<ExportService> p;
    return p;
}

// Keeps the first `n` UTF-16 units, one fewer when the cut would split a
// surrogate pair (half a character is no character at all).
QString cutAt(QString s, qsizetype n) {
    if (s.size() <= n) return s;
    qsizetype keep = n;
    if (keep > 0 && s.at(keep - 1).isHighSurrogate() && s.at(keep).isLowSurrogate()) --keep;
    s.truncate(keep);
    return s;
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

QString replaceChars(const QString& name, QStringView forbidden) {
    QString out = name;
    for (QChar& c : out)
        if (c == u' ' || isControl(c) || forbidden.contains(c)) c = u'_';
    return out;
}

// The row's value for the j-th column. Rows keep their values in column order
// as a rule, so the entry at the same place is tried before a search.
const QString* valueAt(const OrderedStringMap& data, qsizetype j, const QString& column) {
    if (j < data.size()) {
        const auto it = data.begin() + j;
        if (it->first == column) return &it->second;
    }
    return data.find(column);
}

// Appends `text` to `out` as UTF-8.
void appendUtf8(QByteArray& out, QStringView text, QStringEncoder& encoder) {
    const qsizetype old = out.size();
    out.resize(old + encoder.requiredSpace(text.size()));
    char* end = encoder.appendToBuffer(out.data() + old, text);
    out.resize(end - out.constData());
}

// A value a spreadsheet reads as a number (a sign, digits, one decimal point
// or comma, an exponent): never a formula, so it keeps its sign unmarked.
bool isPlainNumber(QStringView v) {
    qsizetype i = 0;
    const qsizetype n = v.size();
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && v[i] >= u'0' && v[i] <= u'9')
            ++i;
        return i > from;
    };
    if (i < n && (v[i] == u'+' || v[i] == u'-')) ++i;
    const bool whole = digits();
    bool fraction = false;
    if (i < n && (v[i] == u'.' || v[i] == u',')) {
        ++i;
        fraction = digits();
    }
    if (!whole && !fraction) return false;
    if (i < n && (v[i] == u'e' || v[i] == u'E')) {
        ++i;
        if (i < n && (v[i] == u'+' || v[i] == u'-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// A value a spreadsheet would take as a formula (or the start of one) when it
// opens the file: it begins with =, +, -, @, a tab or a carriage return.
bool startsLikeFormula(QStringView v) {
    if (v.isEmpty()) return false;
    const char16_t c = v.front().unicode();
    if (c != u'=' && c != u'+' && c != u'-' && c != u'@' && c != u'\t' && c != u'\r') return false;
    return !isPlainNumber(v);
}

bool needsQuotes(QStringView v, char16_t separator) {
    for (QChar c : v) {
        const char16_t u = c.unicode();
        if (u == separator || u == u'"' || u == u'\r' || u == u'\n') return true;
    }
    return false;
}

// CSV bytes go into a fixed buffer through a cursor and leave it in pieces of
// about kFlushBytes. Each field reserves its worst case first (3 bytes per
// UTF-16 unit, quotes, an apostrophe, a separator), so the loops below write
// without checks. A value that a spreadsheet would run as a formula gets a
// leading apostrophe (OWASP's advice against formula injection), which makes
// it text; such values are counted.
template <typename Sink> class CsvWriter {
public:
    CsvWriter(Sink& sink, char separator)
        : _sink(sink)
        , _separator(separator)
        , _encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless) {
        _buffer.resize(kFlushBytes + 64 * 1024);
    }

    char separator() const { return _separator; }
    void raw(QByteArrayView bytes) {
        char* p = _reserve(bytes.size());
        memcpy(p, bytes.data(), size_t(bytes.size()));
        _used += bytes.size();
    }

    // `separator` (0 for none) and then the field.
    void field(char separator, QStringView v) {
        const qsizetype n = v.size();
        char* const start = _reserve(3 * n + 4);
        char* p = start;
        if (separator) *p++ = separator;
        char* const fieldStart = p;
        const bool formula = startsLikeFormula(v);
        if (formula) {
            *p++ = '\'';
            ++neutralised;
        }
        // Most fields are plain ASCII with nothing to quote: copied as they are.
        const char16_t* s = v.utf16();
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = s[i];
            if (c >= 0x80 || c == char16_t(_separator) || c == u'"' || c == u'\r' || c == u'\n') break;
            *p++ = char(c);
        }
        if (i < n) p = _general(fieldStart, v, formula);
        _used = p - _buffer.data();
    }
    qsizetype neutralised = 0; // values written with a leading apostrophe
    void recordEnd() {
        char* p = _reserve(2);
        p[0] = '\r';
        p[1] = '\n';
        _used += 2;
    }
    void flushIfFull() {
        if (_used >= kFlushBytes) _flush();
    }
    void finish() { _flush(); }

private:
    char* _reserve(qsizetype bytes) {
        if (_used + bytes > _buffer.size()) {
            _flush();
            if (bytes > _buffer.size()) _buffer.resize(bytes);
        }
        return _buffer.data() + _used;
    }
    void _flush() {
        if (_used > 0) _sink(QByteArrayView(_buffer.constData(), _used));
        _used = 0;
    }
    // Any field: UTF-8, quoted when it holds a comma, a quote, CR or LF, with
    // each quote doubled; `apostrophe` first (inside the quotes).
    char* _general(char* p, QStringView v, bool apostrophe) {
        if (!needsQuotes(v, char16_t(_separator))) {
            if (apostrophe) *p++ = '\'';
            return _encoder.appendToBuffer(p, v);
        }
        *p++ = '"';
        if (apostrophe) *p++ = '\'';
        qsizetype from = 0;
        for (qsizetype i = 0; i < v.size(); ++i) {
            if (v.at(i) == u'"') {
                p = _encoder.appendToBuffer(p, v.mid(from, i - from + 1));
                *p++ = '"';
                from = i + 1;
            }
        }
        p = _encoder.appendToBuffer(p, v.mid(from));
        *p++ = '"';
        return p;
    }

    Sink& _sink;
    char _separator;
    QStringEncoder _encoder;
    QByteArray _buffer;
    qsizetype _used = 0;
};

// The column that lists each row's files, when some row has any: named
// "Archivos", or "Archivos (adjuntos)" when the catalog has a column of that name.
std::optional<QString> filesColumnOf(const Catalog& catalog) {
    bool any = false;
    for (const CatalogRow& row : catalog.rows)
        if (row.files.hasAnyFiles()) {
            any = true;
            break;
        }
    if (!any) return std::nullopt;
    QString name = QStringLiteral("Archivos");
    while (catalog.columns.contains(name))
        name += QStringLiteral(" (adjuntos)");
    return name;
}

// A row's files, one a line: "title: address", or the address alone.
QString filesText(const RowFiles& files) {
    QStringList lines;
    auto add = [&](const QString& reference) {
        if (reference.trimmed().isEmpty()) return;
        const QString title = files.fileTitles.value(reference).trimmed();
        lines << (title.isEmpty() ? reference : QStringLiteral("%1: %2").arg(title, reference));
    };
    if (files.image) add(*files.image);
    for (const QString& r : files.images)
        add(r);
    if (files.document) add(*files.document);
    for (const QString& r : files.documents)
        add(r);
    if (files.multimedia) add(*files.multimedia);
    for (const QString& r : files.multimediaFiles)
        add(r);
    return lines.join(u'\n');
}

// A stored value as a Spanish spreadsheet reads it: numbers with a decimal
// comma and no grouping, dates dd/mm/yyyy, Sí/No. Other values unchanged.
QString spanishCell(columns::ColumnType type, const QString& value) {
    switch (type) {
    case columns::ColumnType::number:
    case columns::ColumnType::rating:
        if (value.contains(u'e') || value.contains(u'E') || !columns::readNumber(value)) return value;
        return QString(value).replace(u'.', u',');
    case columns::ColumnType::date:
    case columns::ColumnType::boolean:
        return columns::displayText(type, value);
    case columns::ColumnType::text:
    case columns::ColumnType::link:
    case columns::ColumnType::list:
        break;
    }
    return value;
}

// The digits after the point of a number in the canonical form ("12.50":
// 2); 0 for whole numbers and other forms (exponents, texts kept from before
// columns had types).
int storedDecimals(QStringView value) {
    qsizetype i = value.startsWith(u'-') ? 1 : 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < value.size() && value[i] >= u'0' && value[i] <= u'9')
            ++i;
        return i - from;
    };
    if (digits() == 0 || i == value.size() || value[i] != u'.') return 0;
    ++i;
    const qsizetype decimals = digits();
    return i == value.size() ? int(decimals) : 0;
}

// Encodes the catalog as CSV, handing the bytes to `sink` in pieces; gives
// the number of values neutralised as formulas.
template <typename Sink>
qsizetype encodeCsv(const Catalog& catalog, Sink&& sink, const ExportService::Progress& onProgress,
                    ExportService::CsvForm form) {
    const bool spanish = form == ExportService::CsvForm::spanishExcel;
    CsvWriter<std::remove_reference_t<Sink>> out(sink, spanish ? ';' : ',');
    // A Spanish Excel reads UTF-8 only with its byte-order mark.
    if (spanish) out.raw(QByteArrayView("\xEF\xBB\xBF"));
    const char sep = out.separator();
    const QStringList& columns = catalog.columns;
    const qsizetype columnCount = columns.size();
    std::vector<columns::ColumnType> types;
    for (const QString& c : columns)
        types.push_back(catalog.columnSettings.typeOf(c));
    const std::optional<QString> filesColumn = filesColumnOf(catalog);
    for (qsizetype j = 0; j < columnCount; ++j)
        out.field(j > 0 ? sep : 0, columns.at(j));
    if (filesColumn) out.field(columnCount > 0 ? sep : 0, *filesColumn);
    const qint64 total = catalog.rows.size();
    qint64 done = 0;
    QString converted;
    for (const CatalogRow& row : catalog.rows) {
        out.recordEnd();
        for (qsizetype j = 0; j < columnCount; ++j) {
            const QString* v = valueAt(row.data, j, columns.at(j));
            if (spanish && v && types[size_t(j)] != columns::ColumnType::text) {
                converted = spanishCell(types[size_t(j)], *v);
                out.field(j > 0 ? sep : 0, converted);
            } else {
                out.field(j > 0 ? sep : 0, v ? QStringView(*v) : QStringView());
            }
        }
        if (filesColumn) out.field(columnCount > 0 ? sep : 0, filesText(row.files));
        out.flushIfFull();
        ++done;
        if (onProgress && done % kProgressEvery == 0) onProgress(done, total);
    }
    out.finish();
    if (onProgress) onProgress(total, total);
    return out.neutralised;
}

QString cellName(qint64 row, qsizetype column) {
    char name[LXW_MAX_CELL_NAME_LENGTH];
    lxw_rowcol_to_cell(name, lxw_row_t(row), lxw_col_t(column));
    return QString::fromLatin1(name);
}

// Writes one workbook file; every failure is thrown with its reason.
void writeWorkbook(const Catalog& catalog, const QByteArray& fileName,
                   const ExportService::Progress& onProgress) {
    const QStringList& columns = catalog.columns;
    const std::optional<QString> filesColumn = filesColumnOf(catalog);
    if (columns.size() + (filesColumn ? 1 : 0) > LXW_COL_MAX)
        throw AppError(QStringLiteral("el catálogo tiene %1 columnas y una hoja admite %2")
                           .arg(columns.size())
                           .arg(LXW_COL_MAX));
    if (catalog.rows.size() + 1 > LXW_ROW_MAX)
        throw AppError(QStringLiteral("el catálogo tiene %1 filas y una hoja admite %2")
                           .arg(catalog.rows.size())
                           .arg(LXW_ROW_MAX - 1));

    // Constant-memory mode: each row goes to a scratch file once the next
    // begins, so memory does not grow with the catalog; rows go in order.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(fileName.constData(), &options);
    if (!workbook) throw AppError(QStringLiteral("no se pudo crear el libro"));
    // On a failure the workbook is still closed (which frees it); its file is
    // the temporary one and goes with it.
    bool closed = false;
    auto closeOnFailure = qScopeGuard([&] {
        if (!closed) workbook_close(workbook);
    });

    const QByteArray sheetName = ExportService::_sanitizeSheetName(catalog.name).toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetName.constData());
    if (!sheet)
        throw AppError(QStringLiteral("nombre de hoja no válido: %1").arg(QString::fromUtf8(sheetName)));

    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    format_set_bg_color(header, 0xE8E8E8);
    format_set_align(header, LXW_ALIGN_CENTER);
    const qsizetype usedColumns = columns.size() + (filesColumn ? 1 : 0);
    if (usedColumns > 0) {
        const lxw_error e = worksheet_set_column(sheet, 0, lxw_col_t(usedColumns - 1), kColumnWidth, nullptr);
        if (e != LXW_NO_ERROR) throw AppError(QString::fromUtf8(lxw_strerror(e)));
    }
    // Typed columns give numbers, dates and yes/no cells, shown the way their
    // formats say; a value that does not read as its type stays text.
    lxw_format* wholeNumber = workbook_add_format(workbook);
    format_set_num_format(wholeNumber, "#,##0");
    // A fraction shows at least the digits it is stored with ("12.50" as
    // 12,50), and up to the 15 a spreadsheet keeps.
    constexpr int kMaxDecimals = 15;
    std::array<lxw_format*, kMaxDecimals + 1> decimalNumbers{};
    auto decimalNumber = [&](int digits) {
        digits = std::clamp(digits, 1, kMaxDecimals);
        lxw_format*& f = decimalNumbers[std::size_t(digits)];
        if (!f) {
            f = workbook_add_format(workbook);
            const std::string pattern = "#,##0." + std::string(std::size_t(digits), '0') +
                                        std::string(std::size_t(kMaxDecimals - digits), '#');
            format_set_num_format(f, pattern.c_str());
        }
        return f;
    };
    lxw_format* dateFormat = workbook_add_format(workbook);
    format_set_num_format(dateFormat, "dd/mm/yyyy");
    lxw_format* ratingFormat = workbook_add_format(workbook);
    format_set_num_format(ratingFormat, "0");
    std::vector<columns::ColumnType> types;
    for (const QString& c : columns)
        types.push_back(catalog.columnSettings.typeOf(c));

    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray text;
    text.reserve(4096);
    auto write = [&](qint64 r, qsizetype c, QStringView value, lxw_format* format) {
        text.resize(0);
        appendUtf8(text, value, encoder);
        const lxw_error e =
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), text.constData(), format);
        if (e != LXW_NO_ERROR)
            throw AppError(
                QStringLiteral("%1 (celda %2)").arg(QString::fromUtf8(lxw_strerror(e)), cellName(r, c)));
    };

    auto check = [&](lxw_error e, qint64 r, qsizetype c) {
        if (e != LXW_NO_ERROR)
            throw AppError(
                QStringLiteral("%1 (celda %2)").arg(QString::fromUtf8(lxw_strerror(e)), cellName(r, c)));
    };
    // A typed value as its cell; false when it does not read as its type.
    auto writeTyped = [&](qint64 r, qsizetype c, columns::ColumnType type, const QString& value) {
        const lxw_row_t row = lxw_row_t(r);
        const lxw_col_t col = lxw_col_t(c);
        switch (type) {
        case columns::ColumnType::number:
        case columns::ColumnType::rating: {
            const std::optional<double> n = columns::readNumber(value);
            if (!n) return false;
            const int decimals = storedDecimals(value);
            lxw_format* f = type == columns::ColumnType::rating ? ratingFormat
                            : decimals > 0                      ? decimalNumber(decimals)
                            : *n == std::floor(*n)              ? wholeNumber
                                                                : decimalNumber(1);
            check(worksheet_write_number(sheet, row, col, *n, f), r, c);
            return true;
        }
        case columns::ColumnType::date: {
            const QDate d = QDate::fromString(value, Qt::ISODate);
            if (!d.isValid() || value.size() != 10 || d.year() < 1900) return false;
            lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
            check(worksheet_write_datetime(sheet, row, col, &dt, dateFormat), r, c);
            return true;
        }
        case columns::ColumnType::boolean:
            if (value != QLatin1String("true") && value != QLatin1String("false")) return false;
            check(worksheet_write_boolean(sheet, row, col, value == QLatin1String("true"), nullptr), r, c);
            return true;
        case columns::ColumnType::link: {
            // A sheet holds at most 65,530 links of up to 2,079 characters:
            // past that, the address stays as text.
            columns::ColumnSetting link;
            link.type = type;
            if (value.size() > 2079 || !columns::toCanonical(link, value, columns::Form::stored))
                return false;
            text.resize(0);
            appendUtf8(text, value, encoder);
            return worksheet_write_url(sheet, row, col, text.constData(), nullptr) == LXW_NO_ERROR;
        }
        case columns::ColumnType::text:
        case columns::ColumnType::list:
            break;
        }
        return false;
    };

    for (qsizetype j = 0; j < columns.size(); ++j)
        write(0, j, columns.at(j), header);
    if (filesColumn) write(0, columns.size(), *filesColumn, header);
    const qint64 total = catalog.rows.size();
    qint64 r = 0;
    for (const CatalogRow& row : catalog.rows) {
        ++r;
        for (qsizetype j = 0; j < columns.size(); ++j) {
            const QString* v = valueAt(row.data, j, columns.at(j));
            // A missing or empty value is an empty cell: nothing is written there.
            if (!v || v->isEmpty()) continue;
            const columns::ColumnType type = types[size_t(j)];
            if (type == columns::ColumnType::text || !writeTyped(r, j, type, *v)) write(r, j, *v, nullptr);
        }
        if (filesColumn) {
            const QString files = filesText(row.files);
            // A cell holds at most 32,767 characters.
            if (!files.isEmpty())
                write(r, columns.size(), files.size() > 32767 ? cutAt(files, 32766) + u'…' : files, nullptr);
        }
        if (onProgress && r % kProgressEvery == 0) onProgress(r, total);
    }
    closed = true;
    const lxw_error e = workbook_close(workbook);
    if (e != LXW_NO_ERROR) throw AppError(QString::fromUtf8(lxw_strerror(e)));
    if (onProgress) onProgress(total, total);
}

// Runs `work` on a worker thread; its failure comes back as its text.
QCoro::Task<QString> runInWorker(std::function<void()> work) {
    QFuture<QString> future = QtConcurrent::run([work = std::move(work)]() -> QString {
        try {
            work();
            return {};
        } catch (const std::exception& e) {
            const QString text = errorText(e);
            return text.isEmpty() ? QStringLiteral("error desconocido") : text;
        } catch (...) {
            return QStringLiteral("error desconocido");
        }
    });
    const QString failure = co_await future;
    co_return failure;
}

} // namespace

ExportService& ExportService::instance() {
    auto& p = holder();
    if (!p) p.reset(new ExportService());
    return *p;
}

void ExportService::resetForTests() {
    holder().reset();
}

QString ExportService::_sanitizeFileName(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("catalog");
    QString out = cutAt(replaceChars(name, u"<>:\"/\\|?*"), kFileNameMax);
    return out.isEmpty() ? QStringLiteral("catalog") : out;
}

QString ExportService::_sanitizeSheetName(const QString& name) {
    QString out = cutAt(replaceChars(name, u"<>:\"/\\|?*[]"), kSheetNameMax);
    if (out.isEmpty()) return QStringLiteral("Sheet1");
    // Excel refuses a sheet name that begins or ends with an apostrophe, and
    // keeps "History" for itself.
    if (out.startsWith(u'\'')) out[0] = u'_';
    if (out.endsWith(u'\'')) out[out.size() - 1] = u'_';
    if (out.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0) out += u'_';
    return out;
}

QString ExportService::fileNameFor(const QString& catalogName, const QString& extension,
                                   qint64 msSinceEpoch) {
    return QStringLiteral("%1_%2.%3").arg(_sanitizeFileName(catalogName)).arg(msSinceEpoch).arg(extension);
}

QString ExportService::suggestedFileName(const QString& catalogName, const QString& extension) {
    return QStringLiteral("%1.%2").arg(_sanitizeFileName(catalogName), extension);
}

QString ExportService::_buildCatalogCsv(const Catalog& catalog, CsvForm form) {
    QByteArray all;
    encodeCsv(
        catalog, [&all](QByteArrayView piece) { all += piece; }, {}, form);
    return QString::fromUtf8(all);
}

QString ExportService::csvFormulaNote(qsizetype neutralised) {
    if (neutralised <= 0) return QString();
    if (neutralised == 1)
        return QStringLiteral("1 celda empieza por =, +, -, @, tabulador o retorno de carro: lleva un "
                              "apóstrofo delante para que la hoja de cálculo no la tome por una fórmula");
    return QStringLiteral("%1 celdas empiezan por =, +, -, @, tabulador o retorno de carro: llevan un "
                          "apóstrofo delante para que la hoja de cálculo no las tome por fórmulas")
        .arg(neutralised);
}

qsizetype ExportService::writeCatalogCsv(const Catalog& catalog, const QString& path,
                                         const Progress& onProgress, CsvForm form) {
    // QSaveFile writes beside the target and renames over it on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw AppError(file.errorString());
    const qsizetype neutralised = encodeCsv(
        catalog,
        [&file](QByteArrayView piece) {
            if (file.write(piece.data(), piece.size()) != piece.size()) throw AppError(file.errorString());
        },
        onProgress, form);
    if (!file.commit()) throw AppError(file.errorString());
    return neutralised;
}

void ExportService::writeCatalogExcel(const Catalog& catalog, const QString& path,
                                      const Progress& onProgress) {
    const QFileInfo target(path);
    // The workbook goes to a hidden temporary file in the same folder and is
    // renamed over the target once complete, so a failure leaves nothing behind
    // and an existing file of that name is replaced whole or not at all.
    QTemporaryFile temp(target.absoluteDir().filePath(QStringLiteral(".orquel-export-XXXXXX.part")));
    if (!temp.open()) throw AppError(temp.errorString());
    temp.close();
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    writeWorkbook(catalog, tempName, onProgress);
    // The temporary file is private to its owner; the export is an ordinary file.
    QFile::setPermissions(temp.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tempName.toStdString()),
                            std::filesystem::path(QFile::encodeName(target.absoluteFilePath()).toStdString()),
                            ec);
    if (ec) throw AppError(QString::fromStdString(ec.message()));
    temp.setAutoRemove(false);
}

QByteArray ExportService::_buildCatalogExcel(const Catalog& catalog) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw AppError(dir.errorString());
    const QString path = dir.filePath(QStringLiteral("catalog.xlsx"));
    writeCatalogExcel(catalog, path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppError(file.errorString());
    return file.readAll();
}

QCoro::Task<std::optional<QString>> ExportService::exportAndSaveExcel(Catalog catalog, Progress onProgress) {
    auto task = _export(std::move(catalog), true, std::move(onProgress), CsvForm::canonical);
    std::optional<QString> path = co_await std::move(task);
    co_return path;
}

QCoro::Task<std::optional<QString>> ExportService::exportAndSaveCsv(Catalog catalog, Progress onProgress,
                                                                    CsvForm form) {
    auto task = _export(std::move(catalog), false, std::move(onProgress), form);
    std::optional<QString> path = co_await std::move(task);
    co_return path;
}

QCoro::Task<std::optional<QString>> ExportService::_export(Catalog catalog, bool excel, Progress onProgress,
                                                           CsvForm form) {
    const QString format = excel ? QStringLiteral("Excel") : QStringLiteral("CSV");
    auto fail = [format](const QString& reason) {
        const QString message = QStringLiteral("Error al exportar %1: %2").arg(format, reason);
        Log::line(QStringLiteral("❌ %1").arg(message));
        return AppError(message);
    };

    std::shared_ptr<FileSelector> selector = PluginRegistry::instance().get<FileSelector>();
    if (!selector) throw fail(QStringLiteral("no hay panel para guardar archivos en este sistema"));
    // The save panel starts in the folder last chosen for an export (the
    // panel keeps it by its title, one for every format) with the catalog's name.
    const QString extension = excel ? QStringLiteral("xlsx") : QStringLiteral("csv");
    const QString title = QStringLiteral("Exportar catálogo");
    const QStringList filters = {excel ? QStringLiteral("Libro de Excel (*.xlsx)")
                                       : QStringLiteral("Valores separados (*.csv)")};
    QCoro::Task<QString> choice =
        selector->saveFile(title, suggestedFileName(catalog.name, extension), filters);
    QString path;
    QString chooserFailure;
    try {
        path = co_await std::move(choice);
    } catch (const std::exception& e) {
        chooserFailure = errorText(e);
    }
    if (!chooserFailure.isEmpty()) throw fail(chooserFailure);
    if (path.isEmpty()) {
        Log::line(QStringLiteral("⚠️ Exportación %1 cancelada: no se eligió archivo").arg(format));
        co_return std::nullopt;
    }
    if (!path.endsWith(u'.' + extension, Qt::CaseInsensitive)) path += u'.' + extension;
    Log::line(QStringLiteral("🔄 Exportando %1 filas a %2: %3").arg(catalog.rows.size()).arg(format, path));

    // Progress crosses from the worker to the UI thread as queued calls.
    Progress relay;
    if (onProgress) {
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        relay = [app, onProgress](qint64 done, qint64 total) {
            if (!app) return;
            QMetaObject::invokeMethod(
                app, [onProgress, done, total] { onProgress(done, total); }, Qt::QueuedConnection);
        };
    }
    _lastNote.clear();
    auto neutralised = std::make_shared<qsizetype>(0);
    std::function<void()> work = [catalog = std::move(catalog), path, excel, relay, neutralised, form] {
        if (excel)
            writeCatalogExcel(catalog, path, relay);
        else
            *neutralised = writeCatalogCsv(catalog, path, relay, form);
    };
    QCoro::Task<QString> running = runInWorker(std::move(work));
    const QString failure = co_await std::move(running);
    if (!failure.isEmpty()) throw fail(failure);
    _lastNote = csvFormulaNote(*neutralised);
    if (!_lastNote.isEmpty()) Log::line(QStringLiteral("⚠️ %1").arg(_lastNote));
    Log::line(QStringLiteral("✅ Catálogo exportado a %1: %2").arg(format, path));
    co_return path;
}
