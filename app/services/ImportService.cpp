/*
 * Turns a CSV or .xlsx file into rows ready for a catalog. readFileNow lets sniff tell the format
 * from the content, runs the matching reader and returns a Sheet with the table. defaultMapping
 * then proposes one ColumnChoice per file column, mappingProblem says what stops a set of choices,
 * checkColumn counts the cells that will not convert, and buildRows produces the rows. Choices are
 * matched to file columns by position, so their order must be kept between these steps. The Async
 * variants and readFile run the same work in a worker thread, with capture and unwrap carrying
 * failures back to the awaiting caller.
 */
#include "ImportService.h"

#include "CsvImportReader.h"
#include "XlsxImportReader.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <variant>

namespace {

// Looks for the name of the stream that encrypted Office documents carry
// ("EncryptionInfo", in UTF-16) in an OLE compound file.
bool oleHasEncryptionInfo(QFile& file) {
    // Built once, little-endian: a zero byte after each letter, 28 bytes for the 14 letters.
    static const QByteArray needle = [] {
        QByteArray n;
        for (char c : QByteArrayLiteral("EncryptionInfo")) {
            n.append(c);
            n.append('\0');
        }
        return n;
    }();
    // sniff has already read the first 4096 bytes, and the name may lie within them.
    file.seek(0);
    QByteArray tail;
    while (!file.atEnd()) {
        // The end of the previous chunk goes in front of the new one, so a name split across a 1
        // MiB boundary is still found.
        const QByteArray chunk = tail + file.read(1 << 20);
        if (chunk.contains(needle)) return true;
        tail = chunk.right(needle.size());
    }
    return false;
}

ImportError notSpreadsheet() {
    return ImportError(QStringLiteral("El archivo no es un CSV ni un libro de Excel (.xlsx)"));
}

// What a worker hands back: the value, or the message of its failure.
template <typename T> struct Outcome {
    std::optional<T> value;
    // Null means no failure: unwrap tests isNull(), so an empty but non-null text would still
    // count as one.
    QString error;
    bool cancelled = false;
};

// Runs `work` and turns its exceptions into data, because QtConcurrent passes on with their own
// type only exceptions derived from QException. The handlers go from specific to general:
// bad_alloc is itself a std::exception and would get the generic text if it came later.
template <typename T, typename F> Outcome<T> capture(F&& work) {
    Outcome<T> out;
    try {
        out.value = work();
    } catch (const ImportCancelled&) {
        out.cancelled = true;
    } catch (const ImportError& e) {
        out.error = e.message();
    } catch (const std::bad_alloc&) {
        out.error = QStringLiteral("No hay memoria suficiente para leer el archivo");
    } catch (const std::exception& e) {
        out.error = QStringLiteral("No se pudo leer el archivo: %1").arg(errorText(e));
    }
    return out;
}

// The awaiting side of capture: throws the failure again in the caller's thread. `value` is read
// only after both failure marks are ruled out, since it is unset in those cases.
template <typename T> T unwrap(Outcome<T> out) {
    if (out.cancelled) throw ImportCancelled();
    if (!out.error.isNull()) throw ImportError(out.error);
    return std::move(*out.value);
}

} // namespace

// Judges by content, so the file's extension plays no part. The order matters: ZIP and OLE
// signatures contain control characters, which the text check further down would refuse with a
// less precise message.
ImportService::Format ImportService::sniff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("No se pudo abrir el archivo: %1").arg(file.errorString()));
    // An empty file would pass every check below and be taken for a CSV.
    if (file.size() == 0) throw ImportError(QStringLiteral("El archivo está vacío"));
    const QByteArray head = file.read(4096);
    // The first signature opens a normal ZIP, the second an archive without entries. Any ZIP gets
    // this far; whether it holds a workbook is for XlsxImportReader to find out.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")) return Format::xlsx;
    if (head.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
        // An OLE container: an encrypted workbook, or one of the old binary format.
        if (oleHasEncryptionInfo(file))
            throw ImportError(QStringLiteral("El libro de Excel está protegido con contraseña. Quita la "
                                             "contraseña en Excel y vuelve a intentarlo"));
        throw ImportError(QStringLiteral("Los libros de Excel 97-2003 (.xls) no se pueden importar: guárdalo "
                                         "como .xlsx o como CSV"));
    }
    // In UTF-16 plain letters carry a zero byte ("A" is 41 00), which the control character check
    // would refuse. Only a byte order mark exempts a file from that check.
    const bool utf16 = head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF");
    if (!utf16) {
        // Text has no control characters other than tab, line ends, form feed and escape.
        for (char ch : head) {
            // char may be signed: without the cast an accented letter's byte such as 0xE9 would be
            // negative, fall below 0x20 and be refused.
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B)
                throw notSpreadsheet();
        }
    }
    return Format::csv;
}

// Blocks until the whole file is read; readFile is the variant for the UI thread. `sheetIndex` has
// no effect on a CSV. Errors from sniff and the readers pass through as exceptions.
ImportService::Sheet ImportService::readFileNow(const QString& path, int sheetIndex,
                                                ImportProgress* progress) {
    Sheet sheet;
    const QFileInfo info(path);
    sheet.fileName = info.fileName();
    // Only the last extension is dropped: "a.b.csv" suggests "a.b".
    sheet.suggestedName = info.completeBaseName().trimmed();
    sheet.format = sniff(path);
    if (sheet.format == Format::csv) {
        CsvImportReader::Result r = CsvImportReader::readFile(path, progress);
        sheet.details =
            QStringLiteral("CSV · %1 · separado por %2")
                .arg(CsvImportReader::encodingName(r.encoding), CsvImportReader::delimiterName(r.delimiter));
        // Shared and const, so the workers of checkColumnAsync and buildRowsAsync can read the
        // same table without copying it.
        sheet.table = std::make_shared<const ImportTable>(std::move(r.table));
    } else {
        XlsxImportReader::Result r = XlsxImportReader::readFile(path, sheetIndex, progress);
        sheet.sheetNames = r.sheetNames;
        // The index the reader reports, not the one asked for, so it agrees with the sheet named
        // in the details.
        sheet.sheetIndex = r.sheetIndex;
        sheet.details = QStringLiteral("Excel · hoja «%1»").arg(r.sheetNames.value(r.sheetIndex));
        sheet.table = std::make_shared<const ImportTable>(std::move(r.table));
    }
    return sheet;
}

// The lambda holds its own copies of the path and the progress pointer, so they last as long as
// the worker does.
QCoro::Task<ImportService::Sheet> ImportService::readFile(QString path, int sheetIndex,
                                                          std::shared_ptr<ImportProgress> progress) {
    QFuture<Outcome<Sheet>> future = QtConcurrent::run([path, sheetIndex, progress]() {
        return capture<Sheet>([&] { return readFileNow(path, sheetIndex, progress.get()); });
    });
    Outcome<Sheet> out = co_await future;
    co_return unwrap(std::move(out));
}

// The key under which two column names count as the same: accents, case and extra spaces are
// ignored. "  Año  Núm " becomes "ano num": decomposition splits ñ into n and a tilde, and the
// loop drops the tilde.
QString ImportService::matchKey(const QString& name) {
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out.append(c);
    return out.simplified().toCaseFolded();
}

// Returns one choice per file column, in file order. Each catalog column is given to the first
// file column that matches it. With a catalog column "Precio" and file columns "precio" and
// "PRECIO", the second is proposed as a new column, which mappingProblem then reports as a name in
// use.
QList<ImportService::ColumnChoice> ImportService::defaultMapping(const QStringList& fileColumns,
                                                                 const QStringList& catalogColumns) {
    QHash<QString, QString> byKey;
    for (const QString& c : catalogColumns) {
        const QString key = matchKey(c);
        // Of catalog columns with equal keys the first stays; a plain insert would replace it.
        if (!byKey.contains(key)) byKey.insert(key, c);
    }
    QList<ColumnChoice> out;
    QSet<QString> taken;
    for (const QString& f : fileColumns) {
        const auto it = byKey.constFind(matchKey(f));
        if (it != byKey.constEnd() && !taken.contains(*it)) {
            taken.insert(*it);
            out << ColumnChoice{ColumnChoice::existing, *it};
        } else {
            out << ColumnChoice{ColumnChoice::newColumn, f.trimmed()};
        }
    }
    return out;
}

// Returns the first problem found, as text for the user, or a null string when the choices can be
// imported.
QString ImportService::mappingProblem(const QList<ColumnChoice>& choices, const QStringList& fileColumns,
                                      const QStringList& catalogColumns) {
    QHash<QString, QString> existingBy; // catalog column -> file column
    QHash<QString, QString> namesBy;    // match key -> name in use
    // All catalog columns count as in use, even those that receive nothing, because the rows carry
    // them too.
    for (const QString& c : catalogColumns)
        namesBy.insert(matchKey(c), c);
    bool any = false;
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const ColumnChoice& c = choices[i];
        const QString file = fileColumns.value(i);
        if (c.kind == ColumnChoice::skip) continue;
        any = true;
        if (c.kind == ColumnChoice::existing) {
            if (existingBy.contains(c.target))
                return QStringLiteral("Las columnas «%1» y «%2» del archivo van a la misma columna «%3»")
                    .arg(existingBy.value(c.target), file, c.target);
            existingBy.insert(c.target, file);
            continue;
        }
        const QString name = c.target.trimmed();
        if (name.isEmpty()) return QStringLiteral("La nueva columna para «%1» necesita un nombre").arg(file);
        const QString key = matchKey(name);
        // Finds clashes with the catalog and also between two new columns, since each accepted
        // name is added below: "Total" and then "TOTAL" is refused.
        if (namesBy.contains(key))
            return QStringLiteral(
                       "Ya hay una columna «%1»: elige otro nombre para la nueva o importa «%2» en ella")
                .arg(namesBy.value(key), file);
        namesBy.insert(key, name);
    }
    if (!any) return QStringLiteral("Elige al menos una columna que importar");
    return QString();
}

// Guesses the type from the non-empty cells of the first kTypeSampleRows rows only, so later rows
// may not fit it; checkColumn goes through them all.
QList<ImportService::ColumnProposal> ImportService::proposeColumns(const ImportTable& table) {
    QList<ColumnProposal> out;
    const qsizetype rows = table.rowCount();
    const qsizetype sample = std::min(rows, kTypeSampleRows);
    for (int c = 0; c < table.columnCount(); ++c) {
        QStringList values;
        values.reserve(sample);
        for (qsizetype r = 0; r < sample; ++r)
            if (!table.cellIsEmpty(r, c)) values << table.cell(r, c);
        ColumnProposal p;
        p.type = columns::guessType(values);
        // Completeness needs every row, not the sample, but the loop ends at the first empty cell.
        for (qsizetype r = 0; r < rows && p.complete; ++r)
            p.complete = !table.cellIsEmpty(r, c);
        out << p;
    }
    return out;
}

// An existing column keeps the catalog's setting and ignores the one in the choice. buildRows
// picks settings the same way, so a check made with this result matches the import.
std::optional<columns::ColumnSetting>
ImportService::settingFor(const ColumnChoice& choice, const columns::ColumnSettings& catalogSettings) {
    switch (choice.kind) {
    case ColumnChoice::existing:
        return catalogSettings.of(choice.target);
    case ColumnChoice::newColumn:
        return choice.setting;
    case ColumnChoice::skip:
        break;
    }
    return std::nullopt;
}

// Counts the non-empty cells that toCanonical cannot convert, which are the ones buildRows leaves
// as written. Repeated values add to `failed` each time but appear once in `examples`: "x", "x",
// "y" counts 3 and lists x and y, within kCheckExamples.
ImportService::ColumnCheck ImportService::checkColumn(const ImportTable& table, int fileColumn,
                                                      const columns::ColumnSetting& setting,
                                                      columns::Form form, const ImportProgress* progress) {
    ColumnCheck out;
    if (setting.type == columns::ColumnType::text || fileColumn < 0 || fileColumn >= table.columnCount())
        return out;
    const qsizetype n = table.rowCount();
    for (qsizetype r = 0; r < n; ++r) {
        // True at rows 0, 4096, 8192 and so on, which keeps the cost of polling low.
        if (progress && (r & 4095) == 0) progress->check();
        if (table.cellIsEmpty(r, fileColumn)) continue;
        const QString value = table.cell(r, fileColumn);
        if (columns::toCanonical(setting, value, form)) continue;
        ++out.failed;
        if (out.examples.size() < kCheckExamples && !out.examples.contains(value)) out.examples << value;
    }
    return out;
}

QCoro::Task<ImportService::ColumnCheck>
ImportService::checkColumnAsync(std::shared_ptr<const ImportTable> table, int fileColumn,
                                columns::ColumnSetting setting, columns::Form form,
                                std::shared_ptr<ImportProgress> progress) {
    QFuture<Outcome<ColumnCheck>> future = QtConcurrent::run([table, fileColumn, setting, form, progress]() {
        return capture<ColumnCheck>(
            [&] { return checkColumn(*table, fileColumn, setting, form, progress.get()); });
    });
    Outcome<ColumnCheck> out = co_await future;
    co_return unwrap(std::move(out));
}

// Every row gets all catalog columns in their order, then the new ones. `columns`, `sourceOf` and
// `settingOf` run in parallel and must grow together. With catalog A, B and the choices "existing
// B", "skip", "new N", the columns are A, B, N and sourceOf is -1, 0, 2. Expects choices that
// mappingProblem accepts: of two choices for one existing column, the later would win.
ImportService::Rows ImportService::buildRows(const ImportTable& table, const QList<ColumnChoice>& choices,
                                             const QStringList& catalogColumns, ImportProgress* progress,
                                             columns::Form form,
                                             const columns::ColumnSettings& catalogSettings) {
    Rows out;
    QStringList columns = catalogColumns;
    // -1 marks a catalog column that no file column feeds; its cells are empty strings.
    QList<int> sourceOf(catalogColumns.size(), -1);
    // Per column of the rows: the setting its cells are converted to (text: none).
    QList<columns::ColumnSetting> settingOf(catalogColumns.size());
    for (qsizetype i = 0; i < choices.size() && i < table.columnCount(); ++i) {
        const ColumnChoice& c = choices[i];
        if (c.kind == ColumnChoice::existing) {
            const qsizetype at = catalogColumns.indexOf(c.target);
            // A target that is not among the catalog columns has no place in the rows, so its file
            // column is left out.
            if (at >= 0) {
                sourceOf[at] = int(i);
                settingOf[at] = catalogSettings.of(c.target);
            }
        } else if (c.kind == ColumnChoice::newColumn) {
            out.newColumns << c.target.trimmed();
            out.newColumnSettings.set(c.target.trimmed(), c.setting);
            columns << c.target.trimmed();
            sourceOf << int(i);
            settingOf << c.setting;
        }
    }
    const qsizetype n = table.rowCount();
    if (progress) {
        // At least 1, so a table without rows still ends at 1 of 1 and not 0 of 0.
        progress->total.store(std::max<qsizetype>(n, 1));
        progress->done.store(0);
    }
    out.rows.reserve(n);
    for (qsizetype r = 0; r < n; ++r) {
        OrderedStringMap data;
        data.reserve(columns.size());
        bool empty = true;
        for (qsizetype c = 0; c < columns.size(); ++c) {
            const int source = sourceOf[c];
            QString value = source >= 0 ? table.cell(r, source) : QString();
            // A value that cannot be converted stays as the file has it, so nothing is lost and
            // the row is still imported.
            if (settingOf[c].type != columns::ColumnType::text && !value.isEmpty())
                if (std::optional<QString> canonical = columns::toCanonical(settingOf[c], value, form))
                    value = std::move(*canonical);
            empty = empty && value.isEmpty();
            data.append(columns[c], std::move(value));
        }
        // A row whose imported columns are all skipped or empty brings nothing.
        if (!empty) out.rows.append(std::move(data));
        if (progress && (r & 4095) == 0) {
            progress->done.store(r);
            progress->check();
        }
    }
    // The loop stores only multiples of 4096 (for 5000 rows the last is 4096), so the end is set
    // here.
    if (progress) progress->done.store(progress->total.load());
    return out;
}

// The worker has its own copies of the choices and settings, so changes the caller makes meanwhile
// do not reach the rows being built.
QCoro::Task<ImportService::Rows>
ImportService::buildRowsAsync(std::shared_ptr<const ImportTable> table, QList<ColumnChoice> choices,
                              QStringList catalogColumns, std::shared_ptr<ImportProgress> progress,
                              columns::Form form, columns::ColumnSettings catalogSettings) {
    QFuture<Outcome<Rows>> future =
        QtConcurrent::run([table, choices, catalogColumns, progress, form, catalogSettings]() {
            return capture<Rows>([&] {
                return buildRows(*table, choices, catalogColumns, progress.get(), form, catalogSettings);
            });
        });
    Outcome<Rows> out = co_await future;
    co_return unwrap(std::move(out));
}

// *.txt and *.tsv go through the CSV reader. Offering all files works because sniff looks at the
// content and refuses what it cannot place.
QStringList ImportService::nameFilters() {
    return {QStringLiteral("Hojas de cálculo (*.csv *.xlsx *.txt *.tsv)"),
            QStringLiteral("Todos los archivos (*)")};
}
