#pragma once

#include "ImportTable.h"

#include <QByteArrayView>
#include <QString>

// Bounds on what a CSV file may cost, each refused with its own message: the
// file's size; the cells kept (rows times columns, so that the table's
// indexes stay within a few hundred megabytes); the cells of one record,
// counted while it is read (as many as a spreadsheet has columns: a line
// of endless separators, the header above all, would cost some twenty
// times its size). Besides, kImportMaxColumns and kImportMaxCellLength.
struct CsvImportLimits {
    qsizetype maxBytes = qsizetype(2) << 30;
    qsizetype maxCells = 100'000'000;
    qsizetype maxFieldsPerRecord = 16384;
};

// Reads a CSV file into an ImportTable: quoting as in RFC 4180 (fields in
// double quotes may hold the separator, line breaks and doubled quotes), the
// separator found among comma, semicolon and tab, the text in UTF-8 (with or
// without byte-order mark), UTF-16 with byte-order mark, or else Windows-1252.
// The first record is the header. Runs on any thread; throws ImportError with
// a message for users, or ImportCancelled.
class CsvImportReader {
public:
    enum class Encoding { utf8, utf8Bom, utf16, windows1252 };

    struct Result {
        ImportTable table;
        char delimiter = ',';
        Encoding encoding = Encoding::utf8;
    };

    using Limits = CsvImportLimits;

    static Result readFile(const QString& path, ImportProgress* progress = nullptr);
    static Result readBytes(QByteArrayView bytes, ImportProgress* progress = nullptr,
                            const Limits& limits = {});

    // The separator of the first records of UTF-8 text: the candidate found the
    // same number of times on each record, the most often; a comma by default.
    static char detectDelimiter(QByteArrayView text);
    static bool isValidUtf8(QByteArrayView bytes);
    static QByteArray windows1252ToUtf8(QByteArrayView bytes);
    // "UTF-8", "UTF-8 con BOM", "UTF-16", "Windows-1252".
    static QString encodingName(Encoding encoding);
    // "coma", "punto y coma", "tabulador".
    static QString delimiterName(char delimiter);
};
