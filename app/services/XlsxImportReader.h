#pragma once

#include "ImportTable.h"

#include <QString>
#include <QStringList>

// Reads one sheet of an Excel workbook (XLSX) into an ImportTable. The
// workbook is a ZIP archive of XML parts; each part is decompressed in chunks
// into a streaming XML reader, so a sheet of any length is never held whole.
// Cells: shared and inline strings, numbers, booleans ("VERDADERO"/"FALSO"),
// error values as written, dates and times by their number format
// (dd/MM/yyyy, HH:mm), formulas by their stored result. The first row with a
// value is the header; a header cell merged over several columns names the
// first of them. Runs on any thread; throws ImportError with a message for
// users, or ImportCancelled.
class XlsxImportReader {
public:
    struct Result {
        ImportTable table;
        QStringList sheetNames;
        int sheetIndex = 0;
    };

    // `sheet`: position among the workbook's sheets (0 is the first).
    static Result readFile(const QString& path, int sheet = 0, ImportProgress* progress = nullptr);

    // How many bytes the parts read from a workbook of `fileSize` bytes may
    // decompress to, all together: far above what real workbooks reach, far
    // below what a ZIP bomb expands to.
    static qint64 uncompressedLimit(qint64 fileSize);

    enum class ValueFormat { number, date, dateTime, time };
    // What a number format code shows: a date, a time, both, or a number.
    static ValueFormat formatOfCode(const QString& code);
    // A serial day number of the workbook's date system as text.
    static QString serialToText(double serial, ValueFormat format, bool date1904);
};
