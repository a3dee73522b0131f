/*
 * Turns rows of cells into tab-separated text and back. Writing quotes a cell when its content
 * would otherwise be taken for a separator or an opening quote; reading walks the text once with a
 * single index, trying a quoted cell first and falling back to a plain one. Both sides have to
 * agree on the quoting rule, or a written range would not read back the same.
 */
#include "TabSeparatedText.h"

namespace TabSeparatedText {

namespace {

bool needsQuotes(const QString& cell) {
    if (cell.startsWith(QLatin1Char('"'))) return true;
    for (QChar c : cell)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) return true;
    return false;
}

bool endsCell(const QString& text, qsizetype at) {
    // The size test comes first, so an index at the end of the text is never used to look up a
    // character.
    return at >= text.size() || text[at] == QLatin1Char('\t') || text[at] == QLatin1Char('\n') ||
           text[at] == QLatin1Char('\r');
}

} // namespace

QString write(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0) out += QLatin1Char('\t');
            const QString& cell = row[i];
            if (needsQuotes(cell)) {
                QString quoted = cell;
                // Doubling happens in quoted cells alone: "x becomes """x", while a"b has no
                // leading quote and goes out unchanged.
                quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
                out += QLatin1Char('"') + quoted + QLatin1Char('"');
            } else {
                out += cell;
            }
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QList<QStringList> read(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QString cell;
        bool quoted = false;
        if (text[i] == QLatin1Char('"')) {
            // Look for the closing quote; only one followed by the end of the
            // cell makes this a quoted cell.
            QString inner;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                if (text[j] == QLatin1Char('"')) {
                    // A doubled quote has to be ruled out before this one counts as closing:
                    // "a""b" reads as a"b.
                    if (j + 1 < n && text[j + 1] == QLatin1Char('"')) {
                        inner += QLatin1Char('"');
                        j += 2;
                        continue;
                    }
                    closed = endsCell(text, j + 1);
                    break;
                }
                inner += text[j];
                ++j;
            }
            if (closed) {
                cell = inner;
                i = j + 1;
                quoted = true;
            }
        }
        // The index has not moved if the quote did not close, so the cell is read again from its
        // opening quote: "a"b stays as it is.
        if (!quoted) {
            const qsizetype start = i;
            while (!endsCell(text, i))
                ++i;
            cell = text.mid(start, i - start);
        }
        row.append(cell);
        if (i >= n) break;
        if (text[i] == QLatin1Char('\t')) {
            ++i;
            if (i >= n) row.append(QString()); // a tab at the very end leaves an empty last cell
            continue;
        }
        // A line end: \r\n, \n or \r.
        if (text[i] == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
        // For \r\n the index already stands on the \n, so the pair ends one row and not two.
        ++i;
        rows.append(row);
        row.clear();
    }
    // Keeps a last row that has no line end; after a final line end the row is empty and nothing
    // is added.
    if (!row.isEmpty()) rows.append(row);
    return rows;
}

} // namespace TabSeparatedText
