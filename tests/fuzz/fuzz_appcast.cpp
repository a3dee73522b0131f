// The appcast reader on any bytes, and the version comparison on what it
// found: items or a std::runtime_error, and an order that holds both ways.
#include "Appcast.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QList<AppcastItem> items;
    try {
        items = parseAppcast(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const AppcastItem& a : items)
        for (const AppcastItem& b : items)
            if (compareVersions(a.version, b.version) != -compareVersions(b.version, a.version)) std::abort();
    (void)newestItem(items);
    return 0;
}
