// The CSV reader on any bytes: a table or an ImportError, nothing else.
#include "services/CsvImportReader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const CsvImportReader::Result r =
            CsvImportReader::readBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        for (qsizetype row = 0; row < r.table.rowCount(); ++row)
            for (int column = 0; column < r.table.columnCount(); ++column)
                (void)r.table.cell(row, column);
    } catch (const ImportError&) {
    }
    return 0;
}
