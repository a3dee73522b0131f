#pragma once

#include <QList>
#include <QString>
#include <algorithm>

enum class SortDirection { none, ascending, descending };

// "SortDirection.none", "SortDirection.ascending", "SortDirection.descending".
QString sortDirectionText(SortDirection d);

// Page slicing shared by the catalog detail and the catalogs list. Stateless.
class PaginationService {
public:
    template <typename T> static QList<T> getPageItems(const QList<T>& items, int page, int pageSize) {
        if (items.isEmpty() || pageSize <= 0) return {};
        const qint64 start = qint64(page - 1) * pageSize;
        if (start < 0 || start >= items.size()) return {};
        const qint64 end = std::min<qint64>(start + pageSize, items.size());
        return items.mid(qsizetype(start), qsizetype(end - start));
    }

    // "0 resultados", or "51-75 de 75".
    static QString getItemsRange(int page, int pageSize, int total);
};
