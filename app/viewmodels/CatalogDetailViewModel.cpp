#include "CatalogDetailViewModel.h"

#include "services/LocalStorageService.h"
#include "services/api/ApiBackend.h"
#include "utils/Async.h"
#include "utils/Log.h"

#include <QCoroTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <charconv>

namespace {

// A decimal floating-point number with optional sign, point and exponent,
// white space around it allowed. Read without allocating: sorting parses every
// cell of a column.
std::optional<double> parseNumber(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 63) return std::nullopt;
    char buf[64] = {};
    qsizetype n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 127) return std::nullopt;
        buf[n++] = char(u);
    }
    const char* b = buf;
    const char* e = buf + n;
    bool negative = false;
    if (*b == '+' || *b == '-') {
        negative = *b == '-';
        ++b;
    }
    if (b == e || (*b != '.' && (*b < '0' || *b > '9'))) return std::nullopt; // no "inf"/"nan" words
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return negative ? -v : v;
}

bool hasUpper(const QString& s) {
    for (QChar c : s)
        if (c.isUpper()) return true;
    return false;
}

struct SortKey {
    std::optional<double> number;
    QString text; // lower-cased
};

int compareKeys(const SortKey& a, const SortKey& b) {
    if (a.number && b.number) return *a.number < *b.number ? -1 : (*a.number > *b.number ? 1 : 0);
    return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
}

// A new row id: the current time in milliseconds, moved on past ids already in
// use, so that rows added within one millisecond stay distinct (rows sharing an
// id are merged into one when the catalog is read back).
QString newRowId(const QList<CatalogRow>& rows, qint64 ms) {
    QSet<QString> used;
    for (const CatalogRow& r : rows)
        used.insert(r.id);
    while (used.contains(QString::number(ms)))
        ++ms;
    return QString::number(ms);
}

SortKey keyOf(const QString& text) {
    // Lower-casing allocates: only texts with capitals pay for it.
    return SortKey{parseNumber(text), hasUpper(text) ? text.toLower() : text};
}

} // namespace

int CatalogDetailViewModel::compareCells(const QString& a, const QString& b) {
    return compareKeys(keyOf(a), keyOf(b));
}

CatalogDetailViewModel::CatalogDetailViewModel(Catalog catalog, CatalogCallback onCatalogUpdated,
                                               QObject* parent)
    : ViewModel(parent)
    , _catalog(std::move(catalog))
    , _onCatalogUpdated(std::move(onCatalogUpdated)) {
    _loadRows();
}

int CatalogDetailViewModel::totalPages() const {
    return int((_originalRows.size() + kPageSize - 1) / kPageSize);
}

QString CatalogDetailViewModel::rowsRange() const {
    return PaginationService::getItemsRange(_currentPage, kPageSize, int(_originalRows.size()));
}

void CatalogDetailViewModel::_loadRows() {
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    try {
        _originalRows = _catalog.rows;
        if (_originalRows.isEmpty() && _catalog.legacyRows) {
            const DateTime now = DateTime::now();
            for (const auto& [key, value] : *_catalog.legacyRows) {
                CatalogRow row;
                row.id = newRowId(_originalRows, now.millisecondsSinceEpoch());
                row.originalId = row.id;
                for (const auto& [k, v] : value.toObject())
                    row.data.append(k, v.isString() ? v.stringRef() : v.textForm());
                row.createdAt = now;
                row.updatedAt = now;
                _originalRows.append(row);
            }
        }
        _originalKeys.clear();
        for (qsizetype i = 0; i < _originalRows.size(); ++i)
            _originalKeys.append(_nextKey++);
        _invalidateOrder();
        _applySorting();
        _isLoading = false;
        notifyListeners();
    } catch (const std::exception& e) {
        _errorMessage = QStringLiteral("Error al cargar filas: %1").arg(errorText(e));
        _isLoading = false;
        notifyListeners();
    }
}

void CatalogDetailViewModel::_applySorting() {
    // The order is kept until the rows or the sort change, so that paging only slices.
    if (!_orderValid) {
        const qsizetype n = _originalRows.size();
        _order.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            _order[i] = i;
        if (_sortColumn && _sortDirection != SortDirection::none) {
            // A column of numbers only sorts on the numbers themselves; any text
            // in it needs the mixed comparison.
            std::vector<std::pair<double, qsizetype>> numeric;
            numeric.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                const QString* cell = _originalRows[i].data.find(*_sortColumn);
                const std::optional<double> v = cell ? parseNumber(*cell) : std::nullopt;
                if (!v) break;
                numeric.emplace_back(*v, i);
            }
            if (qsizetype(numeric.size()) == n) {
                std::stable_sort(numeric.begin(), numeric.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (qsizetype i = 0; i < n; ++i)
                    _order[i] = numeric[size_t(i)].second;
            } else {
                std::vector<SortKey> keys;
                keys.reserve(size_t(n));
                for (const CatalogRow& r : _originalRows) {
                    const QString* cell = r.data.find(*_sortColumn);
                    keys.push_back(keyOf(cell ? *cell : QString()));
                }
                std::stable_sort(_order.begin(), _order.end(), [&](qsizetype a, qsizetype b) {
                    return compareKeys(keys[size_t(a)], keys[size_t(b)]) < 0;
                });
            }
            // Rows that compare equal keep no particular order, so descending
            // is the ascending order read backwards.
            if (_sortDirection == SortDirection::descending) std::reverse(_order.begin(), _order.end());
        }
        _orderValid = true;
    }
    _rows.clear();
    _pageKeys.clear();
    const qint64 start = qint64(_currentPage - 1) * kPageSize;
    if (start >= 0) {
        const qint64 end = std::min<qint64>(start + kPageSize, _order.size());
        for (qint64 i = start; i < end; ++i) {
            _rows.append(_originalRows[_order[i]]);
            _pageKeys.append(_originalKeys[_order[i]]);
        }
    }
    notifyListeners();
}

void CatalogDetailViewModel::toggleSort(const QString& column) {
    if (!_sortColumn || *_sortColumn != column) {
        _sortColumn = column;
        _sortDirection = SortDirection::ascending;
    } else if (_sortDirection == SortDirection::none) {
        _sortDirection = SortDirection::ascending;
    } else if (_sortDirection == SortDirection::ascending) {
        _sortDirection = SortDirection::descending;
    } else {
        _sortDirection = SortDirection::none;
        _sortColumn.reset();
    }
    _invalidateOrder();
    _applySorting();
}

void CatalogDetailViewModel::nextPage() {
    if (_currentPage < totalPages()) {
        ++_currentPage;
        _applySorting();
    }
}

void CatalogDetailViewModel::previousPage() {
    if (_currentPage > 1) {
        --_currentPage;
        _applySorting();
    }
}

void CatalogDetailViewModel::toggleEditing() {
    _isEditing = !_isEditing;
    if (!_isEditing) _requestSave();
    notifyListeners();
}

void CatalogDetailViewModel::showAddRowSheet() {
    _isAddRowSheetVisible = true;
    notifyListeners();
}

void CatalogDetailViewModel::hideAddRowSheet() {
    _isAddRowSheetVisible = false;
    notifyListeners();
}

void CatalogDetailViewModel::addRow(const OrderedStringMap& data, const RowFiles& files) {
    const DateTime now = DateTime::now();
    CatalogRow row;
    row.id = newRowId(_originalRows, now.millisecondsSinceEpoch());
    row.originalId = row.id;
    row.data = data;
    row.files = files;
    row.createdAt = now;
    row.updatedAt = now;
    _originalRows.append(row);
    _originalKeys.append(_nextKey++);
    if (_currentPage < totalPages()) _currentPage = totalPages();
    _invalidateOrder();
    _applySorting();
    _requestSave();
}

void CatalogDetailViewModel::updateRow(int pageIndex, const OrderedStringMap& data, const RowFiles& files) {
    if (pageIndex < 0 || pageIndex >= _rows.size()) return;
    CatalogRow row = _rows[pageIndex];
    row.data = data;
    row.files = files;
    row.updatedAt = DateTime::now();
    // The row chosen on screen, found by its own key (original ids may be missing or shared).
    const qsizetype at = _originalKeys.indexOf(_pageKeys[pageIndex]);
    if (at >= 0) _originalRows[at] = row;
    _invalidateOrder();
    _applySorting();
    _requestSave();
}

void CatalogDetailViewModel::deleteRow(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _rows.size()) return;
    const qsizetype at = _originalKeys.indexOf(_pageKeys[pageIndex]);
    if (at >= 0) {
        _originalRows.removeAt(at);
        _originalKeys.removeAt(at);
    }
    // Deleting the last row of the last page shows the page before it.
    _currentPage = std::max(1, std::min(_currentPage, totalPages()));
    _invalidateOrder();
    _applySorting();
    _requestSave();
}

void CatalogDetailViewModel::clearSaveError() {
    _saveError.reset();
    notifyListeners();
}

void CatalogDetailViewModel::_requestSave() {
    if (_saveInFlight) {
        _savePending = true;
        return;
    }
    startDetached(_saveLoop(), QStringLiteral("guardado del catálogo"));
}

QCoro::Task<void> CatalogDetailViewModel::_saveLoop() {
    QPointer<CatalogDetailViewModel> self(this);
    _saveInFlight = true;
    do {
        _savePending = false;
        co_await _persistCatalogChanges();
        if (!self) co_return;
    } while (_savePending);
    _saveInFlight = false;
    notifyListeners();
}

QCoro::Task<void> CatalogDetailViewModel::waitForSaves() {
    QPointer<CatalogDetailViewModel> self(this);
    while (self && _saveInFlight) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(10);
        co_await tick;
    }
}

QCoro::Task<void> CatalogDetailViewModel::_persistCatalogChanges() {
    QPointer<CatalogDetailViewModel> self(this);
    _saveError.reset();
    Catalog next = _catalog;
    next.rows = _originalRows;
    next.updatedAt = DateTime::now();
    _catalog = next;
    std::exception_ptr failure;
    try {
        co_await MongoService::instance().updateCatalogFromObject(next);
        if (!self) co_return;
        if (_onCatalogUpdated) _onCatalogUpdated(next);
        try {
            auto change = [next](QList<Catalog> list) {
                for (Catalog& c : list) {
                    if (c.id == next.id) {
                        c = next;
                        return list;
                    }
                }
                list.append(next);
                return list;
            };
            std::function<QList<Catalog>(QList<Catalog>)> update = change;
            co_await LocalStorageService::instance().updateCatalogsLocally(std::move(update));
        } catch (const std::exception&) {
            // The cache catches up at the next load.
        }
        if (!self) co_return;
        notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) co_return;
    _saveError =
        describeApiError(failure, QStringLiteral("No se pudieron guardar los cambios. Inténtalo de nuevo."));
    notifyListeners();
}

QCoro::Task<void> CatalogDetailViewModel::reloadCatalog() {
    QPointer<CatalogDetailViewModel> self(this);
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    QString failure;
    std::optional<Catalog> fresh;
    try {
        fresh = co_await MongoService::instance().getCatalogById(_catalog.id);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (!failure.isNull()) {
        _errorMessage = QStringLiteral("Error al recargar: %1").arg(failure);
        _isLoading = false;
        notifyListeners();
        co_return;
    }
    if (!fresh) {
        _errorMessage = QStringLiteral("No se pudo recargar el catálogo");
        _isLoading = false;
        notifyListeners();
        co_return;
    }
    _catalog = *fresh;
    _loadRows();
}
