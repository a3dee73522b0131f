/*
 * Stores the cells of an imported file compactly and names its columns. All texts lie end to end
 * as UTF-8 in one byte array, and rows hold only text numbers, with 0 for the empty text. endText
 * closes a text and gives the number that goes into the cells passed to addRow. setHeader picks
 * the columns to keep, and cell and cellIsEmpty reach the stored ones through sourceColumns.
 */
#include "ImportTable.h"

#include <QHash>
#include <QSet>
#include <algorithm>

ImportError tooManyColumns(qsizetype columns) {
    return ImportError(QStringLiteral("El archivo tiene %1 columnas; se pueden importar como mucho %2")
                           .arg(columns)
                           .arg(kImportMaxColumns));
}

ImportTable::ImportTable() {
    _textEnd.push_back(0); // text 0: the empty text
    // The leading 0 gives n rows n + 1 entries, so the end of the last row is found like that of
    // the others.
    _rowStart.push_back(0);
}

// Closes the pending text, the bytes after the last recorded end. With nothing pending it returns
// 0 and adds no entry, which lets cellIsEmpty test for 0 without decoding.
quint32 ImportTable::endText() {
    const quint32 start = _textEnd.back();
    if (qsizetype(_bytes.size()) == qsizetype(start)) return 0;
    if (_bytes.size() > qsizetype(0xFFFFFFF0u))
        throw ImportError(QStringLiteral("El archivo es demasiado grande para importarlo"));
    _textEnd.push_back(quint32(_bytes.size()));
    return quint32(_textEnd.size() - 1);
}

qsizetype ImportTable::pendingTextLength() const {
    const quint32 start = _textEnd.back();
    return utf16LengthOfUtf8(_bytes.constData() + start, _bytes.size() - start);
}

void ImportTable::discardPendingText() {
    _bytes.truncate(_textEnd.back());
}

QString ImportTable::text(quint32 index) const {
    if (index == 0 || index >= _textEnd.size()) return QString();
    const quint32 start = _textEnd[index - 1];
    return QString::fromUtf8(_bytes.constData() + start, qsizetype(_textEnd[index] - start));
}

// Takes a source column, not a kept one, and leaves checking the row to its callers. A column past
// the end of a dense row counts as empty.
quint32 ImportTable::textAt(qsizetype row, int source) const {
    const quint32 begin = _rowStart[size_t(row)];
    const quint32 end = _rowStart[size_t(row) + 1];
    if (source < 0) return 0;
    if (!_sparse[size_t(row)]) return quint32(source) < end - begin ? _cells[begin + quint32(source)] : 0;
    // Pairs sorted by column.
    quint32 lo = 0, hi = (end - begin) / 2;
    // With cells in columns 2 and 40 the row holds 2, t, 40, u and hi starts at 2; looking for 40
    // gives mid 1 and returns u.
    while (lo < hi) {
        const quint32 mid = (lo + hi) / 2;
        const quint32 column = _cells[begin + 2 * mid];
        if (column == quint32(source)) return _cells[begin + 2 * mid + 1];
        if (column < quint32(source))
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

QString ImportTable::cell(qsizetype row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || size_t(column) >= sourceColumns.size())
        return QString();
    return text(textAt(row, sourceColumns[size_t(column)]));
}

bool ImportTable::cellIsEmpty(qsizetype row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || size_t(column) >= sourceColumns.size()) return true;
    return textAt(row, sourceColumns[size_t(column)]) == 0;
}

void ImportTable::addRow(std::vector<std::pair<int, quint32>>& cells) {
    // The sort must be stable, so that cells of one column stay in the order given: (3,a), (1,b),
    // (3,c) ends as (1,b), (3,c).
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of two cells for one column, the later one.
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].first == cells[i].first)
            cells[kept - 1] = cells[i];
        else
            cells[kept++] = cells[i];
    }
    cells.resize(kept);
    const size_t width = cells.empty() ? 0 : size_t(cells.back().first) + 1;
    // Pairs take two entries per cell, a dense row one per column. Two cells in columns 2 and 40
    // take 4 entries instead of 41; in columns 1 and 3 both forms take 4 and the row stays dense.
    const bool sparse = 2 * cells.size() < width;
    if (sparse) {
        for (const auto& [column, text] : cells) {
            _cells.push_back(quint32(column));
            _cells.push_back(text);
        }
    } else {
        const size_t start = _cells.size();
        _cells.resize(start + width, 0);
        for (const auto& [column, text] : cells)
            _cells[start + size_t(column)] = text;
    }
    _rowStart.push_back(quint32(_cells.size()));
    _sparse.push_back(sparse);
}

qsizetype ImportTable::memoryUse() const {
    return _bytes.capacity() +
           qsizetype((_textEnd.capacity() + _cells.capacity() + _rowStart.capacity()) * 4) +
           qsizetype(_sparse.capacity() / 8);
}

void ImportTable::reserve(qsizetype bytes, qsizetype texts, qsizetype cells, qsizetype rows) {
    // Limits what a far too high estimate can claim; a low one only means that the buffers grow
    // later.
    constexpr qsizetype kCap = qsizetype(1) << 30;
    _bytes.reserve(std::min(bytes, kCap));
    _textEnd.reserve(size_t(std::min(texts + 1, kCap / 4)));
    _cells.reserve(size_t(std::min(cells, kCap / 4)));
    _rowStart.reserve(size_t(std::min(rows + 1, kCap / 4)));
    _sparse.reserve(size_t(std::min(rows, kCap)));
}

qsizetype utf16LengthOfUtf8(const char* data, qsizetype size) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // Bytes of the form 10xxxxxx continue a character and add nothing. A lead byte from F0 up
        // starts a four-byte character, a surrogate pair in UTF-16. "ñ€" is 5 bytes and counts 2.
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1; // a lead byte or ASCII
    }
    return n;
}

void ImportTable::setHeader(const QStringList& raw, const std::vector<bool>& coveredByMerge,
                            const std::vector<bool>& columnHasData, const ImportProgress* progress) {
    header.clear();
    sourceColumns.clear();
    const qsizetype width = std::max<qsizetype>(raw.size(), qsizetype(columnHasData.size()));
    auto kept = [&](qsizetype i) {
        return (size_t(i) < columnHasData.size() && columnHasData[size_t(i)]) ||
               (i < raw.size() && !raw[i].trimmed().isEmpty());
    };
    qsizetype columns = 0;
    // Counting first refuses a file that is too wide before any name is built.
    for (qsizetype i = 0; i < width; ++i) {
        columns += kept(i);
        if (progress && (i & 1023) == 0) progress->check();
    }
    if (columns > kImportMaxColumns) throw tooManyColumns(columns);
    QSet<QString> used;
    // Per repeated name, the number its next copy tries first: naming stays
    // linear however often a name repeats.
    QHash<QString, int> nextNumber;
    QString mergedName;
    int mergedCount = 0;
    for (qsizetype i = 0; i < width; ++i) {
        if (progress && (i & 1023) == 0) progress->check();
        QString name = i < raw.size() ? raw[i].trimmed() : QString();
        const bool covered = size_t(i) < coveredByMerge.size() && coveredByMerge[size_t(i)];
        if (!kept(i)) continue;
        // A title "Ventas" merged over three columns gives "Ventas", "Ventas (2)" and "Ventas
        // (3)"; dropped columns use up no number.
        if (name.isEmpty() && covered && !mergedName.isEmpty()) {
            name = QStringLiteral("%1 (%2)").arg(mergedName).arg(++mergedCount);
        } else if (name.isEmpty()) {
            name = QStringLiteral("Columna %1").arg(i + 1);
        }
        if (!covered) {
            mergedName = name;
            mergedCount = 1;
        }
        // Of three columns "A", the second becomes "A (2)" and the third "A (3)"; the loop steps
        // over a number already taken by an earlier title.
        if (used.contains(name)) {
            int& k = nextNumber[name];
            if (k < 2) k = 2;
            while (used.contains(QStringLiteral("%1 (%2)").arg(name).arg(k)))
                ++k;
            name = QStringLiteral("%1 (%2)").arg(name).arg(k++);
        }
        used.insert(name);
        header << name;
        sourceColumns.push_back(int(i));
    }
}
