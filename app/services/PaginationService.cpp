/*
 * Formats sort directions and one-based page ranges as text, from the arguments alone.
 */
#include "PaginationService.h"

QString sortDirectionText(SortDirection d) {
    switch (d) {
    case SortDirection::none:
        return QStringLiteral("SortDirection.none");
    case SortDirection::ascending:
        return QStringLiteral("SortDirection.ascending");
    case SortDirection::descending:
        return QStringLiteral("SortDirection.descending");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString PaginationService::getItemsRange(int page, int pageSize, int total) {
    if (total == 0) return QStringLiteral("0 resultados");
    // Widened before multiplying, so the product cannot overflow int; page 3 of 25 starts at 51.
    const qint64 first = qint64(pageSize) * (page - 1) + 1;
    // A short last page stops at the total: 60 items end page 3 at 60, not 75.
    const qint64 last = std::min<qint64>(qint64(page) * pageSize, total);
    return QStringLiteral("%1-%2 de %3").arg(first).arg(last).arg(total);
}
