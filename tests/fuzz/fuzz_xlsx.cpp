// The XLSX reader on any bytes, as a file (the reader opens workbooks by
// path through libzip): a table or an ImportError.
#include "services/XlsxImportReader.h"

#include <QString>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("workbook.xlsx", 0);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    try {
        const XlsxImportReader::Result r = XlsxImportReader::readFile(path);
        for (qsizetype row = 0; row < r.table.rowCount(); ++row)
            for (int column = 0; column < r.table.columnCount(); ++column)
                (void)r.table.cell(row, column);
    } catch (const ImportError&) {
    }
    return 0;
}
