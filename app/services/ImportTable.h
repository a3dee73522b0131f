#pragma once

#include "utils/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

// A failure of an import with a message ready to show to users.
class ImportError : public AppError {
public:
    using AppError::AppError;
};

// The user stopped the reading of a file.
class ImportCancelled : public AppError {
public:
    ImportCancelled()
        : AppError(QStringLiteral("Importación cancelada")) {}
};

// Shared between the thread that reads a file and the screen that shows the
// progress: only atomics, so the screen may poll it while the reader runs.
struct ImportProgress {
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> cancelled{false};

    void check() const {
        if (cancelled.load(std::memory_order_relaxed)) throw ImportCancelled();
    }
};

// The longest text a cell may hold: what the row editor's one-line field
// accepts (a line edit's limit), so that every imported value can be edited.
inline constexpr qsizetype kImportMaxCellLength = 32767;

// The most columns an import takes (named columns and unnamed ones with
// values): far more than a catalog screen can show, far fewer than the
// 16,384 a spreadsheet may address.
inline constexpr int kImportMaxColumns = 1000;

// "El archivo tiene 1200 columnas; se pueden importar como mucho 1000".
ImportError tooManyColumns(qsizetype columns);

// The cells of one sheet or CSV file, held compactly so that a large file
// costs little more than its own size: every text once in one UTF-8 buffer,
// each cell a 32-bit index of a text (0 is the empty text), each row a range
// of cells. A row whose cells stand far apart (a value in column A and one
// in column XFD) is kept sparse, as column/text pairs, so that a row costs
// what it holds, not how wide it is. The header is kept apart as ready-made
// names.
class ImportTable {
public:
    ImportTable();

    QStringList header;
    // Per header column, the column of the file it reads (columns covered by a
    // merged header cell and never used are dropped).
    std::vector<int> sourceColumns;
    // Rows made only of empty cells, left out.
    qsizetype skippedEmptyRows = 0;

    qsizetype rowCount() const { return qsizetype(_rowStart.size()) - 1; }
    int columnCount() const { return int(header.size()); }
    // The text at `row` (from 0, after the header) and header column `column`;
    // empty beyond the row's end.
    QString cell(qsizetype row, int column) const;
    bool cellIsEmpty(qsizetype row, int column) const;

    // Names the columns from the header row's texts, once every row is read:
    // names are trimmed; an empty name is "Columna {n}", or the name of the
    // merged cell that covers it followed by " (2)", " (3)"…; a column with an
    // empty name and no value in any row is left out; repeated names get the
    // same numbering, so that every name is unique.
    // More than kImportMaxColumns columns: tooManyColumns(). Checks
    // `progress` for a cancel as it goes.
    void setHeader(const QStringList& raw, const std::vector<bool>& coveredByMerge,
                   const std::vector<bool>& columnHasData, const ImportProgress* progress = nullptr);

    // Building (readers only). Texts are added piecewise: begin, append, end.
    quint32 textCount() const { return quint32(_textEnd.size()); }
    void appendToText(const char* data, qsizetype size) { _bytes.append(data, size); }
    // Ends the text begun after the previous end; gives its index (0 when empty).
    quint32 endText();
    // Length in UTF-16 code units of the text being built.
    qsizetype pendingTextLength() const;
    void discardPendingText();
    void addCell(quint32 text) { _cells.push_back(text); }
    void endRow() {
        _rowStart.push_back(quint32(_cells.size()));
        _sparse.push_back(false);
    }
    // Adds a whole row from its non-empty cells, (column, text) in any order
    // (of two cells for one column the later counts); sorts `cells`.
    void addRow(std::vector<std::pair<int, quint32>>& cells);
    // Drops the cells added since the last endRow().
    void discardPendingRow() { _cells.resize(_rowStart.back()); }
    void truncatePendingRow(qsizetype size) { _cells.resize(_rowStart.back() + size_t(size)); }
    qsizetype pendingRowSize() const { return qsizetype(_cells.size()) - qsizetype(_rowStart.back()); }
    quint32 pendingCell(qsizetype i) const { return _cells[_rowStart.back() + size_t(i)]; }
    QString text(quint32 index) const;
    qsizetype textBytes(quint32 index) const {
        return index == 0 ? 0 : qsizetype(_textEnd[index] - _textEnd[index - 1]);
    }
    qsizetype memoryUse() const;
    // Room for what a reader expects at most, so that nothing is copied while
    // growing: large blocks are only address space until they are written.
    void reserve(qsizetype bytes, qsizetype texts, qsizetype cells, qsizetype rows);

private:
    QByteArray _bytes;
    std::vector<quint32> _textEnd;  // end offset of each text in _bytes
    std::vector<quint32> _cells;    // text index of each cell
    std::vector<quint32> _rowStart; // first cell of each row, plus one past the last
    std::vector<bool> _sparse;      // per row: its cells are (column, text) pairs

    // The text index of a row's cell in the file's column `source`.
    quint32 textAt(qsizetype row, int source) const;
};

// UTF-16 length of UTF-8 text (one unit per code point below U+10000, two above).
qsizetype utf16LengthOfUtf8(const char* data, qsizetype size);
