#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Ranges of cells as spreadsheets put them on the clipboard: a tab between
// cells, a line end after each row. A cell holding a tab or a line end, or
// starting with a double quote, is written between double quotes with its
// quotes doubled, which is how spreadsheets write and read such cells.
namespace TabSeparatedText {

QString write(const QList<QStringList>& rows);

// The rows of `text`, each with its own cells (rows may differ in length).
// "\r\n", "\n" and "\r" end a row; a line end at the very end ends the last
// row and starts none. A quoted cell ends at a quote followed by a tab, a line
// end or the end of the text; a quote that does not close like that leaves
// the cell as it stands, quotes included.
QList<QStringList> read(const QString& text);

} // namespace TabSeparatedText
