#include "CatalogDetailViewModel.h"

#include "services/LocalStorageService.h"
#include "services/SyncService.h"
#include "services/api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QCoroTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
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
template <typename Rows, typename IdOf> QString newRowId(const Rows& rows, IdOf idOf, qint64 ms) {
    QSet<QString> used;
    for (const auto& r : rows)
        used.insert(idOf(r));
    while (used.contains(QString::number(ms)))
        ++ms;
    return QString::number(ms);
}

SortKey keyOf(const QString& text) {
    // Lower-casing allocates: only texts with capitals pay for it.
    return SortKey{parseNumber(text), hasUpper(text) ? text.toLower() : text};
}

} // namespace

// A step on the undo stack: the rows it changes, applied forwards on redo
// (also when first pushed) and backwards on undo.
class RowChangeCommand : public QUndoCommand {
public:
    RowChangeCommand(CatalogDetailViewModel* vm, QList<CatalogDetailViewModel::RowStep> steps,
                     const QString& text)
        : QUndoCommand(text)
        , _vm(vm)
        , _steps(std::move(steps)) {}
    void redo() override { _vm->_applySteps(_steps, true); }
    void undo() override { _vm->_applySteps(_steps, false); }

private:
    CatalogDetailViewModel* _vm;
    QList<CatalogDetailViewModel::RowStep> _steps;
};

int CatalogDetailViewModel::compareCells(const QString& a, const QString& b) {
    return compareKeys(keyOf(a), keyOf(b));
}

CatalogDetailViewModel::CatalogDetailViewModel(Catalog catalog, CatalogCallback onCatalogUpdated,
                                               QObject* parent)
    : ViewModel(parent)
    , _catalog(std::move(catalog))
    , _onCatalogUpdated(std::move(onCatalogUpdated))
    , _undoStack(new QUndoStack(this)) {
    connect(_undoStack, &QUndoStack::indexChanged, this, [this] { notifyListeners(); });
    SyncService& sync = SyncService::instance();
    connect(&sync, &SyncService::statusChanged, this, [this] { notifyListeners(); });
    // A catalog created on this computer takes the server's id once it is sent.
    connect(&sync, &SyncService::catalogIdChanged, this,
            [this](const QString& localId, const QString& backendId) {
                if (_catalog.id == localId) _catalog.id = backendId;
            });
    _loadRows();
}

int CatalogDetailViewModel::totalPages() const {
    return int((_entries.size() + kPageSize - 1) / kPageSize);
}

QString CatalogDetailViewModel::rowsRange() const {
    return PaginationService::getItemsRange(_currentPage, kPageSize, int(_entries.size()));
}

QList<CatalogRow> CatalogDetailViewModel::originalRows() const {
    QList<CatalogRow> rows;
    rows.reserve(_entries.size());
    for (const Entry& e : _entries)
        rows.append(e.row);
    return rows;
}

QList<CatalogRow> CatalogDetailViewModel::rows() const {
    QList<CatalogRow> rows;
    rows.reserve(_page.size());
    for (qsizetype at : _page)
        rows.append(_entries[at].row);
    return rows;
}

void CatalogDetailViewModel::_loadRows() {
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    try {
        _entries.clear();
        _entries.reserve(_catalog.rows.size());
        for (const CatalogRow& r : std::as_const(_catalog.rows))
            _entries.append(Entry{_nextKey++, r});
        if (_entries.isEmpty() && _catalog.legacyRows) {
            const DateTime now = DateTime::now();
            for (const auto& [key, value] : *_catalog.legacyRows) {
                CatalogRow row;
                row.id = newRowId(
                    _entries, [](const Entry& e) { return e.row.id; }, now.millisecondsSinceEpoch());
                row.originalId = row.id;
                for (const auto& [k, v] : value.toObject())
                    row.data.append(k, v.isString() ? v.stringRef() : v.textForm());
                row.createdAt = now;
                row.updatedAt = now;
                _entries.append(Entry{_nextKey++, row});
            }
        }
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
        const qsizetype n = _entries.size();
        _order.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            _order[i] = i;
        if (_sortColumn && _sortDirection != SortDirection::none) {
            // A column of numbers only sorts on the numbers themselves; any text
            // in it needs the mixed comparison.
            std::vector<std::pair<double, qsizetype>> numeric;
            numeric.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                const QString* cell = _entries[i].row.data.find(*_sortColumn);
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
                for (const Entry& e : std::as_const(_entries)) {
                    const QString* cell = e.row.data.find(*_sortColumn);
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
    _page.clear();
    const qint64 start = qint64(_currentPage - 1) * kPageSize;
    if (start >= 0) {
        const qint64 end = std::min<qint64>(start + kPageSize, _order.size());
        for (qint64 i = start; i < end; ++i)
            _page.append(_order[i]);
    }
    emit pageReset();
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
    addRows({NewRow{data, files}}, QStringLiteral("añadir fila"));
}

void CatalogDetailViewModel::addRows(const QList<NewRow>& rows, const QString& actionText) {
    if (rows.isEmpty()) return;
    const DateTime now = DateTime::now();
    QList<RowStep> steps;
    steps.reserve(rows.size());
    // Ids are unique among the rows already there and the ones added before.
    QSet<QString> used;
    for (const Entry& e : std::as_const(_entries))
        used.insert(e.row.id);
    qint64 ms = now.millisecondsSinceEpoch();
    qsizetype position = _entries.size();
    for (const NewRow& r : rows) {
        while (used.contains(QString::number(ms)))
            ++ms;
        CatalogRow row;
        row.id = QString::number(ms);
        used.insert(row.id);
        row.originalId = row.id;
        row.data = r.data;
        row.files = r.files;
        row.createdAt = now;
        row.updatedAt = now;
        steps.append(RowStep{_nextKey++, position++, std::nullopt, std::move(row)});
    }
    _push(std::move(steps), actionText);
}

void CatalogDetailViewModel::importRows(const QStringList& newColumns, const QList<OrderedStringMap>& rows) {
    if (rows.isEmpty()) return;
    // The new columns stay when the import is undone (they are part of the
    // catalog, not of its rows); the rows come and go as one step.
    for (const QString& column : newColumns)
        if (!_catalog.columns.contains(column)) _catalog.columns.append(column);
    QList<NewRow> added;
    added.reserve(rows.size());
    for (const OrderedStringMap& data : rows)
        added.append(NewRow{data, RowFiles{}});
    addRows(added, QStringLiteral("importar filas"));
}

void CatalogDetailViewModel::updateRow(int pageIndex, const OrderedStringMap& data, const RowFiles& files) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    // The row chosen on screen, at its own entry (original ids may be missing or shared).
    const qsizetype at = _page[pageIndex];
    CatalogRow row = _entries[at].row;
    row.data = data;
    row.files = files;
    row.updatedAt = DateTime::now();
    _push({RowStep{_entries[at].key, at, _entries[at].row, std::move(row)}}, QStringLiteral("editar fila"));
}

void CatalogDetailViewModel::deleteRow(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    const qsizetype at = _page[pageIndex];
    _push({RowStep{_entries[at].key, at, _entries[at].row, std::nullopt}}, QStringLiteral("eliminar fila"));
}

void CatalogDetailViewModel::_push(QList<RowStep> steps, const QString& text) {
    // The stack applies the change at once (redo) and keeps it for undo.
    _undoStack->push(new RowChangeCommand(this, std::move(steps), text));
}

qsizetype CatalogDetailViewModel::_positionOfKey(quint64 key) const {
    // From the end: the rows of a step undone or redone are mostly the last
    // ones (additions, imports of many rows), found at once there.
    for (qsizetype i = _entries.size() - 1; i >= 0; --i)
        if (_entries[i].key == key) return i;
    return -1;
}

void CatalogDetailViewModel::_applySteps(const QList<RowStep>& steps, bool forward) {
    bool appended = false;
    bool reordered = false;
    int replaced = 0;
    int changedPageIndex = -1;
    // Backwards, the steps are undone last first, so that the positions
    // recorded when they were made hold again.
    for (qsizetype n = 0; n < steps.size(); ++n) {
        const RowStep& step = forward ? steps[n] : steps[steps.size() - 1 - n];
        const std::optional<CatalogRow>& from = forward ? step.before : step.after;
        const std::optional<CatalogRow>& to = forward ? step.after : step.before;
        // Only a row already there is looked for (an insertion needs no search).
        const qsizetype at = from ? _positionOfKey(step.key) : -1;
        if (!from && to) {
            const qsizetype position = std::clamp<qsizetype>(step.position, 0, _entries.size());
            appended = appended || position == _entries.size();
            _entries.insert(position, Entry{step.key, *to});
            reordered = true;
        } else if (from && !to) {
            if (at >= 0) _entries.removeAt(at);
            reordered = true;
        } else if (from && to && at >= 0) {
            CatalogRow& row = _entries[at].row;
            if (_sortColumn && _sortDirection != SortDirection::none &&
                row.data.value(*_sortColumn) != to->data.value(*_sortColumn))
                reordered = true;
            row = *to;
            ++replaced;
            changedPageIndex = int(_page.indexOf(at));
        }
    }
    // A row added at the end is shown on the last page; taking rows out of the
    // last page shows the page before it.
    if (appended) _currentPage = std::max(1, totalPages());
    _currentPage = std::max(1, std::min(_currentPage, totalPages()));
    if (reordered || replaced > 1) {
        _invalidateOrder();
        _applySorting();
    } else {
        // The order holds: only this row changes on screen.
        if (changedPageIndex >= 0) emit pageRowChanged(changedPageIndex);
        notifyListeners();
    }
    _requestSave();
}

bool CatalogDetailViewModel::canUndo() const {
    return _undoStack->canUndo();
}

bool CatalogDetailViewModel::canRedo() const {
    return _undoStack->canRedo();
}

QString CatalogDetailViewModel::undoText() const {
    return _undoStack->undoText();
}

QString CatalogDetailViewModel::redoText() const {
    return _undoStack->redoText();
}

void CatalogDetailViewModel::undo() {
    _undoStack->undo();
}

void CatalogDetailViewModel::redo() {
    _undoStack->redo();
}

SyncStatus CatalogDetailViewModel::syncStatus() const {
    return SyncStatus::current();
}

void CatalogDetailViewModel::retryPendingChanges() {
    SyncService::instance().retryNow();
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
    next.rows = originalRows();
    next.updatedAt = DateTime::now();
    _catalog = next;
    std::exception_ptr failure;
    try {
        // The change goes to the cache and the queue of pending operations
        // first; without an answer from the server it waits there and goes out
        // by itself later, as when there is no link.
        co_await SyncService::instance().updateCatalog(next);
        if (!self) co_return;
        if (_onCatalogUpdated) _onCatalogUpdated(next);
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
    std::exception_ptr failure;
    std::optional<Catalog> fresh;
    try {
        fresh = co_await MongoService::instance().getCatalogById(_catalog.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        _errorMessage = QStringLiteral("Error al recargar: %1").arg(errorText(failure));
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
    // The server's rows replace what the steps were made against.
    _undoStack->clear();
    _loadRows();
}
