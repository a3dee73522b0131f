// The order-keeping JSON reader and the catalog reader on any bytes: a parse
// either fails with ParseError or gives a value whose written form reads
// back; an object is read as a catalog (failures as AppError), and as a row,
// whose cells read one at a time from the text are what the whole read gives
// (and a text that does not parse answers no cell).
#include "Catalog.h"
#include "Json.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Log::setEcho(false);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    json::Value value;
    try {
        value = json::parse(bytes);
    } catch (const json::ParseError&) {
        // A text the whole read refuses gets no answer from the one-cell read either.
        QString cell;
        if (CatalogRow::cellOfJson(bytes, "A", cell) != CatalogRow::CellLookup::unknown) __builtin_trap();
        return 0;
    }
    (void)json::parse(json::serialize(value)); // throws (a finding) when the writer's output does not read
    if (value.isObject()) {
        const CatalogRow row = CatalogRow::fromJson(value.toObject());
        QStringList names = row.data.keys();
        names << QStringLiteral("A");
        for (const QString& name : names) {
            QString cell;
            const CatalogRow::CellLookup found = CatalogRow::cellOfJson(bytes, name.toUtf8(), cell);
            const QString* whole = row.data.find(name);
            if (found == CatalogRow::CellLookup::found && (!whole || *whole != cell)) __builtin_trap();
            if (found == CatalogRow::CellLookup::absent && whole) __builtin_trap();
        }
        try {
            const Catalog catalog = Catalog::fromJson(value.toObject());
            (void)json::serialize(catalog.toJson());
        } catch (const AppError&) {
        }
    }
    return 0;
}
