#include "CatalogDetailViewModel.h"

#include "ColumnTypes.h"
#include "services/LocalStorageService.h"
#include "services/RowSync.h"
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
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <utility>

namespace {

struct SortKey {
    std::optional<double> number;
    QString text; // folded: lower case, no accents
};

// Rows one core works through at a time when every row is visited.
constexpr qsizetype kVisitChunk = 8192;

// Runs `work(from, to)` over [0, n) in slices on every core and waits; a
// count of one slice or less runs here.
void inSlices(qsizetype n, const std::function<void(qsizetype, qsizetype)>& work) {
    if (n <= kVisitChunk) {
        if (n > 0) work(0, n);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < n; start += kVisitChunk)
        starts.push_back(start);
    QtConcurrent::blockingMap(starts,
                              [&](qsizetype start) { work(start, std::min(n, start + kVisitChunk)); });
}

int compareKeys(const SortKey& a, const SortKey& b) {
    if (a.number && b.number) return *a.number < *b.number ? -1 : (*a.number > *b.number ? 1 : 0);
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numbers compare as numbers in any column (written "12,50", "1.234,5" or
// "1234.5"); dates are stored as ISO-8601 texts, which sort as they read.
SortKey keyOf(const QString& text) {
    return SortKey{columns::readNumber(text), columns::searchKey(text)};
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

// A change of a column's settings with the values it converted: both go
// forward on redo and back on undo.
class ColumnSettingCommand : public QUndoCommand {
public:
    ColumnSettingCommand(CatalogDetailViewModel* vm, QString column, columns::ColumnSetting before,
                         columns::ColumnSetting after, QList<CatalogDetailViewModel::RowStep> steps)
        : QUndoCommand(QStringLiteral("cambiar el tipo de «%1»").arg(column))
        , _vm(vm)
        , _column(std::move(column))
        , _before(std::move(before))
        , _after(std::move(after))
        , _steps(std::move(steps)) {}
    void redo() override { apply(_after, true); }
    void undo() override { apply(_before, false); }

private:
    void apply(const columns::ColumnSetting& setting, bool forward) {
        _vm->_catalog.columnSettings.set(_column, setting);
        _vm->_settingsChanged = true;
        _vm->_invalidateOrder();
        if (_steps.isEmpty()) {
            _vm->_applySorting();
            _vm->_requestSave();
        } else {
            _vm->_applySteps(_steps, forward);
        }
    }

    CatalogDetailViewModel* _vm;
    QString _column;
    columns::ColumnSetting _before;
    columns::ColumnSetting _after;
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
    connect(&sync, &SyncService::rowsSettled, this,
            [this](const QString& catalogId, const QList<SyncService::RowSettled>& settled,
                   std::optional<qint64> revision) {
                if (catalogId == _catalog.id) _onRowsSettled(settled, revision);
            });
    // The catalog's own fields changed on another device (a renamed column…).
    connect(&sync, &SyncService::catalogPulled, this, [this](const Catalog& meta) {
        if (meta.id != _catalog.id) return;
        _catalog.name = meta.name;
        _catalog.description = meta.description;
        _catalog.columns = meta.columns;
        _catalog.columnSettings = meta.columnSettings;
        if (!_viewsChanged) _catalog.views = meta.views;
        _filterSet = rowfilter::FilterSet(_filters, _catalog.columnSettings);
        _invalidateOrder();
        _catalog.miniatura = meta.miniatura;
        _catalog.updatedAt = meta.updatedAt;
        if (meta.revision) _catalog.revision = meta.revision;
        notifyListeners();
    });
    connect(&sync, &SyncService::conflictsChanged, this, [this](const QString& catalogId) {
        if (catalogId == _catalog.id) startDetached(_loadConflicts(), QStringLiteral("conflictos de filas"));
    });
    _loadRows();
    startDetached(_loadConflicts(), QStringLiteral("conflictos de filas"));
}

QCoro::Task<void> CatalogDetailViewModel::_loadConflicts() {
    QPointer<CatalogDetailViewModel> self(this);
    const QString catalogId = _catalog.id;
    QHash<QString, json::Array> conflicts = co_await SyncService::instance().conflictsOf(catalogId);
    if (!self) co_return;
    _conflicts = std::move(conflicts);
    emit pageReset();
    notifyListeners();
}

json::Array CatalogDetailViewModel::pageRowConflicts(int pageIndex) const {
    if (_conflicts.isEmpty() || pageIndex < 0 || pageIndex >= _page.size()) return {};
    return _conflicts.value(_entries[_page[pageIndex]].row.id);
}

void CatalogDetailViewModel::_onRowsSettled(const QList<SyncService::RowSettled>& answered,
                                            std::optional<qint64> revision) {
    if (revision) _catalog.revision = revision;
    QList<SyncService::RowSettled> settled = answered;
    if (isLoadingRows()) {
        // Rows not read yet meet their answers once they are in.
        QSet<QString> here;
        for (const Entry& e : std::as_const(_entries))
            here.insert(e.row.id);
        QList<SyncService::RowSettled> later;
        settled.removeIf([&](const SyncService::RowSettled& s) {
            if (here.contains(s.rowId)) return false;
            later.append(s);
            return true;
        });
        if (!later.isEmpty()) _settledLater.append({later, std::nullopt});
        if (settled.isEmpty()) return;
    }
    // Only the answered rows are looked for, in one pass over the rows that
    // compares ids, instead of indexing every row for each answer (a million
    // rows took longer than saving the change).
    QSet<QString> wanted;
    for (const SyncService::RowSettled& s : settled)
        wanted.insert(s.rowId);
    QHash<QString, qsizetype> at;
    at.reserve(wanted.size());
    // The rows of this computer's save are mostly where they were when it
    // was made.
    for (const QString& id : std::as_const(wanted)) {
        const qsizetype hint = _sentAt.value(id, -1);
        if (hint >= 0 && hint < _entries.size() && _entries[hint].row.id == id) at.insert(id, hint);
    }
    if (at.size() == wanted.size()) {
        // Every one found.
    } else if (wanted.size() <= 8) {
        at.clear();
        const QStringList ids(wanted.cbegin(), wanted.cend());
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            const QString& id = _entries[i].row.id;
            for (const QString& w : ids) {
                if (id == w) {
                    at.insert(w, i);
                    break;
                }
            }
        }
    } else {
        at.clear();
        for (qsizetype i = 0; i < _entries.size(); ++i)
            if (wanted.contains(_entries[i].row.id)) at.insert(_entries[i].row.id, i);
    }
    // Rows changed here and not saved yet keep their state: their save meets
    // the server's change there.
    QSet<QString> unsaved = _sending;
    for (const Dirty& d : std::as_const(_dirty))
        unsaved.insert(d.rowId);
    bool changed = false;
    int remote = 0;
    for (const SyncService::RowSettled& s : settled) {
        const bool pulled = s.status == QLatin1String("pulled") || s.status == QLatin1String("deleted");
        if (pulled && unsaved.contains(s.rowId)) continue;
        if (pulled) ++remote;
        const auto found = at.constFind(s.rowId);
        if (s.status == QLatin1String("deleted")) {
            if (found == at.constEnd()) continue;
            const qsizetype position = *found;
            _entries.removeAt(position);
            for (auto it = at.begin(); it != at.end(); ++it)
                if (*it > position) --*it;
            at.remove(s.rowId);
            changed = true;
            continue;
        }
        if (!s.stored) continue;
        if (found != at.constEnd()) {
            const CatalogRow& row = _row(*found);
            CatalogRow next = s.sent ? rowsync::settle(row, *s.sent, *s.stored) : *s.stored;
            CatalogRow before = row;
            before.revision = next.revision;
            changed = changed || !(before == next);
            _setRow(*found, std::move(next));
        } else if (s.keptAgainstDelete || pulled) {
            // New from another device, or deleted here while someone changed
            // it (the server kept it, and so do we).
            at.insert(s.rowId, _entries.size());
            _entries.append(Entry{_nextKey++, *s.stored});
            changed = true;
        }
    }
    if (changed) {
        _invalidateOrder();
        _currentPage = std::max(1, std::min(_currentPage, totalPages()));
        _applySorting();
    }
    if (remote > 0 && changed) emit remoteChange(remote);
}

int CatalogDetailViewModel::totalPages() const {
    return (shownRowCount() + kPageSize - 1) / kPageSize;
}

QString CatalogDetailViewModel::rowsRange() const {
    return PaginationService::getItemsRange(_currentPage, kPageSize, shownRowCount());
}

Catalog CatalogDetailViewModel::catalogWithRows() const {
    Catalog c = _catalog;
    c.rows = originalRows();
    return c;
}

namespace {
// Rows of a large catalog read from their stored form and kept before they are dropped again.
constexpr qsizetype kReadRowsKept = 4096;
} // namespace

const CatalogRow& CatalogDetailViewModel::_row(qsizetype at) const {
    const Entry& e = _entries[at];
    if (e.read) return e.row;
    e.read = true;
    if (std::optional<CatalogRow> row = CatalogStore::rowFromStored(e.stored)) {
        e.row = std::move(*row);
    } else {
        Log::line(QStringLiteral("⚠️ Fila ilegible en el almacén local: %1").arg(e.row.id));
        return e.row; // its id only, as it is; not read again
    }
    // Dropped once many are kept, when the event loop runs again: references
    // handed out hold until then.
    if (++_readFromStore > kReadRowsKept && !_dropScheduled) {
        _dropScheduled = true;
        QTimer::singleShot(0, this, [this] { _dropReadRows(); });
    }
    return e.row;
}

CatalogRow CatalogDetailViewModel::_rowCopy(qsizetype at) const {
    const Entry& e = _entries[at];
    if (e.read) return e.row;
    std::optional<CatalogRow> row = CatalogStore::rowFromStored(e.stored);
    return row ? std::move(*row) : e.row;
}

void CatalogDetailViewModel::_setRow(qsizetype at, CatalogRow row) {
    Entry& e = _entries[at];
    e.row = std::move(row);
    e.stored = QByteArray();
    e.read = true;
}

void CatalogDetailViewModel::_dropReadRows() const {
    _dropScheduled = false;
    // The current page stays read: it is on screen.
    const QSet<qsizetype> shown(_page.cbegin(), _page.cend());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry& e = _entries[i];
        if (!e.read || e.stored.isEmpty()) continue;
        if (shown.contains(i)) {
            ++kept;
            continue;
        }
        QString id = e.row.id;
        e.row = CatalogRow();
        e.row.id = std::move(id);
        e.read = false;
    }
    _readFromStore = kept;
}

void CatalogDetailViewModel::_visitRows(
    const std::function<void(qsizetype, const CatalogRow&)>& visit) const {
    const qsizetype n = _entries.size();
    if (!_hasStoredRows && n <= kVisitChunk) {
        for (qsizetype i = 0; i < n; ++i)
            visit(i, _entries[i].row);
        return;
    }
    _inChunks([&](qsizetype start, qsizetype end) {
        for (qsizetype i = start; i < end; ++i) {
            const Entry& e = _entries[i];
            if (e.read) {
                visit(i, e.row);
                continue;
            }
            // A stored row that does not read is left out, as the store's own read leaves it.
            if (const std::optional<CatalogRow> row = CatalogStore::rowFromStored(e.stored)) visit(i, *row);
        }
    });
}

void CatalogDetailViewModel::_inChunks(const std::function<void(qsizetype, qsizetype)>& work) const {
    // Nothing changes the rows meanwhile: this thread waits for the others.
    inSlices(_entries.size(), work);
}

std::vector<std::optional<QString>> CatalogDetailViewModel::_cellsOf(const QString& column) const {
    std::vector<std::optional<QString>> cells(size_t(_entries.size()));
    if (!_hasStoredRows) {
        for (qsizetype i = 0; i < _entries.size(); ++i)
            if (const QString* v = _entries[i].row.data.find(column)) cells[size_t(i)] = *v;
        return cells;
    }
    // A stored row's cell is read from its text, not by reading the whole row
    // (unless the name has no faithful UTF-8 form: a lone surrogate).
    const QByteArray name = column.toUtf8();
    const bool byText = QString::fromUtf8(name) == column;
    _inChunks([&](qsizetype start, qsizetype end) {
        QString value;
        for (qsizetype i = start; i < end; ++i) {
            const Entry& e = _entries[i];
            if (!e.read && byText) {
                const CatalogRow::CellLookup found = CatalogRow::cellOfJson(e.stored, name, value);
                if (found == CatalogRow::CellLookup::found) cells[size_t(i)] = value;
                if (found != CatalogRow::CellLookup::unknown) continue;
            }
            const CatalogRow row = _rowCopy(i);
            if (const QString* v = row.data.find(column)) cells[size_t(i)] = *v;
        }
    });
    return cells;
}

QStringList CatalogDetailViewModel::orderedColumnValues(const QString& column) const {
    _ensureOrder();
    const std::vector<std::optional<QString>> cells = _cellsOf(column);
    QStringList out;
    out.reserve(_order.size());
    for (qsizetype i : std::as_const(_order))
        out << cells[size_t(i)].value_or(QString());
    return out;
}

QList<CatalogRow> CatalogDetailViewModel::originalRows() const {
    // Rows kept as stored that do not read are left out (a whole-catalog
    // save must not send them as empty rows).
    std::vector<std::optional<CatalogRow>> read(size_t(_entries.size()));
    _visitRows([&read](qsizetype i, const CatalogRow& row) { read[size_t(i)] = row; });
    QList<CatalogRow> rows;
    rows.reserve(_entries.size());
    for (std::optional<CatalogRow>& row : read)
        if (row) rows.append(std::move(*row));
    return rows;
}

QList<CatalogRow> CatalogDetailViewModel::rows() const {
    QList<CatalogRow> rows;
    rows.reserve(_page.size());
    for (qsizetype at : _page)
        rows.append(_row(at));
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
        _firstNewKey = _nextKey;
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

void CatalogDetailViewModel::loadRemainingRows(qint64 storedRowCount) {
    if (isLoadingRows() || storedRowCount <= _entries.size()) return;
    _storedRowCount = storedRowCount;
    for (const Entry& e : std::as_const(_entries))
        _headIds.insert(e.row.id);
    // The rows to come take the keys after the first ones, before any row
    // added here: they were read, not added (a row read without a revision
    // has no base to send a change against). Rows beyond the count (added by
    // another device meanwhile) take keys after those.
    _restKey = _nextKey;
    _nextKey += quint64(storedRowCount) + (quint64(1) << 24);
    _firstNewKey = _nextKey;
    notifyListeners();
    startDetached(_readRemainingRows(), QStringLiteral("filas del catálogo"));
}

QCoro::Task<void> CatalogDetailViewModel::_readRemainingRows() {
    QPointer<CatalogDetailViewModel> self(this);
    const int generation = _rowsGeneration;
    {
        // The rest comes in on a later turn of the event loop, never inside
        // the call that asked for it (a small read may be over before it is
        // awaited): callers find the rows still loading when it returns.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        if (!self || generation != _rowsGeneration) co_return;
    }
    std::optional<QList<CatalogStore::StoredRow>> stored;
    std::exception_ptr failure;
    // A catalog made on this computer may take the server's id meanwhile.
    for (int attempt = 0; attempt < 2 && !stored && !failure; ++attempt) {
        const QString catalogId = _catalog.id;
        try {
            stored = co_await LocalStorageService::instance().loadStoredRowsLocally(catalogId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || generation != _rowsGeneration) co_return;
        if (_catalog.id == catalogId) break;
    }
    if (!stored) {
        // What is shown stays, and so does the mark that rows are missing:
        // no save sends the catalog as a whole from part of its rows.
        const QString reason =
            failure ? errorText(failure) : QStringLiteral("el catálogo ya no está en este equipo");
        Log::line(QStringLiteral("❌ No se pudieron leer las filas restantes del catálogo %1: %2")
                      .arg(_catalog.id, reason));
        _errorMessage = QStringLiteral("Error al cargar filas: %1").arg(reason);
        _readFailed = true;
        if (_saveAfterLoad || !_afterLoad.isEmpty())
            _saveError =
                QStringLiteral("Las filas del catálogo no se pudieron leer del todo y los cambios que "
                               "esperaban a tenerlas no se guardaron. Vuelve a abrir el catálogo.");
        notifyListeners();
        co_return;
    }
    _mergeRemainingRows(std::move(*stored));
}

void CatalogDetailViewModel::_mergeRemainingRows(QList<CatalogStore::StoredRow> all) {
    // The rows opened with stay as they are now (edited, some taken out: the
    // cache was read before those changes reached it), then the rest in the
    // cache's order, then the rows added here meanwhile. Built in place: a
    // second list of a million rows would double what the rows' records take.
    qsizetype firstAdded = _entries.size();
    while (firstAdded > 0 && _entries[firstAdded - 1].key >= _firstNewKey)
        --firstAdded;
    QList<Entry> added = _entries.mid(firstAdded);
    _entries.resize(firstAdded);
    QSet<QString> here = _headIds;
    for (const Entry& e : std::as_const(added))
        here.insert(e.row.id);
    _entries.reserve(_entries.size() + all.size() + added.size());
    quint64 key = _restKey;
    // Kept as stored, each read when it is needed.
    for (const CatalogStore::StoredRow& stored : std::as_const(all)) {
        if (here.contains(stored.id)) continue;
        Entry e;
        e.key = key < _firstNewKey ? key++ : _nextKey++;
        e.row.id = stored.id;
        e.stored = stored.json;
        e.read = false;
        _entries.append(std::move(e));
    }
    all = {};
    _hasStoredRows = true;
    _entries.append(std::move(added));
    _storedRowCount = 0;
    _headIds.clear();
    Log::line(QStringLiteral("📋 Filas del catálogo %1 completas: %2").arg(_catalog.id).arg(_entries.size()));
    _invalidateOrder();
    _applySorting();
    // Answers that came for rows not here yet.
    const auto later = std::exchange(_settledLater, {});
    for (const auto& [settled, revision] : later)
        _onRowsSettled(settled, revision);
    _runAfterLoad();
}

void CatalogDetailViewModel::_runAfterLoad() {
    const auto waiting = std::exchange(_afterLoad, {});
    for (const auto& change : waiting)
        change();
    if (std::exchange(_saveAfterLoad, false)) _requestSave();
    notifyListeners();
}

void CatalogDetailViewModel::_ensureOrder() const {
    // The order is kept until the rows, the sort or the search change, so that paging only slices.
    if (_orderValid) return;
    const qsizetype n = _entries.size();
    _order.clear();
    _order.reserve(n);
    const bool filtered = _filterSet.isActive();
    const bool searching = !_searchKey.isEmpty();
    if (!filtered && !searching) {
        for (qsizetype i = 0; i < n; ++i)
            _order.append(i);
    } else {
        std::vector<char> shown(size_t(n), 0);
        _visitRows([&](qsizetype i, const CatalogRow& row) {
            shown[size_t(i)] =
                (!searching || _rowMatches(row)) && (!filtered || _filterSet.matches(row.data)) ? 1 : 0;
        });
        for (qsizetype i = 0; i < n; ++i)
            if (shown[size_t(i)]) _order.append(i);
    }
    if (_sortLevels.size() > 1) {
        _sortByLevels();
    } else if (_sortColumn && _sortDirection != SortDirection::none) {
        const qsizetype m = _order.size();
        // Rows kept only as stored are read once for their cells.
        std::vector<std::optional<QString>> stored;
        if (_hasStoredRows) stored = _cellsOf(*_sortColumn);
        const auto cellAt = [&](qsizetype i) -> const QString* {
            if (!_hasStoredRows) return _entries[i].row.data.find(*_sortColumn);
            const std::optional<QString>& cell = stored[size_t(i)];
            return cell ? &*cell : nullptr;
        };
        // A column of numbers only sorts on the numbers themselves; any text
        // in it needs the mixed comparison.
        std::vector<std::pair<double, qsizetype>> numeric;
        numeric.reserve(size_t(m));
        for (qsizetype i : std::as_const(_order)) {
            const QString* cell = cellAt(i);
            const std::optional<double> v = cell ? columns::readNumber(*cell) : std::nullopt;
            if (!v) break;
            numeric.emplace_back(*v, i);
        }
        if (qsizetype(numeric.size()) == m) {
            std::stable_sort(numeric.begin(), numeric.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (qsizetype i = 0; i < m; ++i)
                _order[i] = numeric[size_t(i)].second;
        } else {
            std::vector<SortKey> keys(static_cast<size_t>(n));
            // Folding texts is most of the work: on every core.
            inSlices(m, [&](qsizetype from, qsizetype to) {
                for (qsizetype k = from; k < to; ++k) {
                    const qsizetype i = std::as_const(_order)[k];
                    const QString* cell = cellAt(i);
                    keys[size_t(i)] = keyOf(cell ? *cell : QString());
                }
            });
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

bool CatalogDetailViewModel::_rowMatches(const CatalogRow& row) const {
    for (const auto& [column, value] : row.data) {
        if (columns::matchesSearch(value, _searchKey)) return true;
        // Typed values are found as they are shown too ("31/12/2026", "1.234,5", "Sí").
        const columns::ColumnType type = _catalog.columnSettings.typeOf(column);
        if (type != columns::ColumnType::text &&
            columns::matchesSearch(columns::displayText(type, value), _searchKey))
            return true;
    }
    return false;
}

void CatalogDetailViewModel::setSearchQuery(const QString& query) {
    if (query == _searchQuery) return;
    _searchQuery = query;
    _searchKey = columns::searchKey(query.trimmed());
    _currentPage = 1;
    _invalidateOrder();
    _applySorting();
}

void CatalogDetailViewModel::_sortByLevels() const {
    // Each level's keys read once: numbers only when every row shown has
    // one in that column; else each distinct text folded once and ranked,
    // so that the sort itself compares numbers only (columns of a few
    // values repeated over many rows fold a handful of texts).
    struct Level {
        bool descending = false;
        bool numeric = true;
        std::vector<double> numbers;
        std::vector<int> ranks;
    };
    const size_t n = size_t(_entries.size());
    std::vector<Level> levels;
    levels.reserve(size_t(_sortLevels.size()));
    const QString blank;
    for (const rowfilter::SortLevel& s : _sortLevels) {
        Level level;
        level.descending = s.descending;
        level.numbers.resize(n);
        std::vector<std::optional<QString>> stored;
        if (_hasStoredRows) stored = _cellsOf(s.column);
        const auto cellAt = [&](qsizetype i) -> const QString* {
            if (!_hasStoredRows) return _entries[i].row.data.find(s.column);
            const std::optional<QString>& cell = stored[size_t(i)];
            return cell ? &*cell : nullptr;
        };
        for (qsizetype i : std::as_const(_order)) {
            const QString* cell = cellAt(i);
            const std::optional<double> v = cell ? columns::readNumber(*cell) : std::nullopt;
            if (!v) {
                level.numeric = false;
                break;
            }
            level.numbers[size_t(i)] = *v;
        }
        if (!level.numeric) {
            level.numbers = {};
            QHash<QString, int> seen;
            seen.reserve(_order.size()); // no growing step by step when most texts differ
            QStringList texts;           // the distinct ones, each folded once below
            std::vector<int> idOf(n);
            for (qsizetype i : std::as_const(_order)) {
                const QString* cell = cellAt(i);
                const QString& text = cell ? *cell : blank;
                auto it = seen.constFind(text);
                if (it == seen.constEnd()) {
                    it = seen.insert(text, int(texts.size()));
                    texts.append(text);
                }
                idOf[size_t(i)] = *it;
            }
            std::vector<SortKey> distinct(size_t(texts.size()));
            inSlices(texts.size(), [&](qsizetype from, qsizetype to) {
                for (qsizetype k = from; k < to; ++k)
                    distinct[size_t(k)] = keyOf(std::as_const(texts)[k]);
            });
            std::vector<int> byKey(distinct.size());
            for (size_t k = 0; k < byKey.size(); ++k)
                byKey[k] = int(k);
            std::sort(byKey.begin(), byKey.end(), [&](int a, int b) {
                return compareKeys(distinct[size_t(a)], distinct[size_t(b)]) < 0;
            });
            // Texts that compare equal ("ABC", "abc") share a rank.
            std::vector<int> rankOf(distinct.size());
            int rank = 0;
            for (size_t k = 0; k < byKey.size(); ++k) {
                if (k > 0 && compareKeys(distinct[size_t(byKey[k - 1])], distinct[size_t(byKey[k])]) != 0)
                    ++rank;
                rankOf[size_t(byKey[k])] = rank;
            }
            level.ranks.resize(n);
            for (qsizetype i : std::as_const(_order))
                level.ranks[size_t(i)] = rankOf[size_t(idOf[size_t(i)])];
        }
        levels.push_back(std::move(level));
    }
    std::stable_sort(_order.begin(), _order.end(), [&](qsizetype a, qsizetype b) {
        for (const Level& level : levels) {
            int c;
            if (level.numeric) {
                const double x = level.numbers[size_t(a)], y = level.numbers[size_t(b)];
                c = x < y ? -1 : (x > y ? 1 : 0);
            } else {
                const int x = level.ranks[size_t(a)], y = level.ranks[size_t(b)];
                c = x < y ? -1 : (x > y ? 1 : 0);
            }
            if (c != 0) return level.descending ? c > 0 : c < 0;
        }
        return false;
    });
}

void CatalogDetailViewModel::setFilters(const QList<rowfilter::ColumnFilter>& filters) {
    if (filters == _filters) return;
    _filters = filters;
    _filterSet = rowfilter::FilterSet(_filters, _catalog.columnSettings);
    _currentPage = 1;
    _invalidateOrder();
    _applySorting();
}

QString CatalogDetailViewModel::matchCountText() const {
    return rowfilter::matchCountText(shownRowCount(), rowCount());
}

void CatalogDetailViewModel::setSortLevels(const QList<rowfilter::SortLevel>& levels) {
    if (levels.isEmpty()) {
        _sortColumn.reset();
        _sortDirection = SortDirection::none;
    } else {
        _sortColumn = levels.first().column;
        _sortDirection = levels.first().descending ? SortDirection::descending : SortDirection::ascending;
    }
    _sortLevels = levels.size() > 1 ? levels : QList<rowfilter::SortLevel>{};
    _invalidateOrder();
    _applySorting();
}

QList<rowfilter::SortLevel> CatalogDetailViewModel::sortLevels() const {
    if (!_sortLevels.isEmpty()) return _sortLevels;
    if (!_sortColumn || _sortDirection == SortDirection::none) return {};
    return {rowfilter::SortLevel{*_sortColumn, _sortDirection == SortDirection::descending}};
}

views::SavedView CatalogDetailViewModel::currentView(const QString& name) const {
    views::SavedView view;
    view.name = name.trimmed();
    for (const rowfilter::ColumnFilter& f : _filters)
        view.filters.emplace_back(f.toJson());
    for (const rowfilter::SortLevel& s : sortLevels())
        view.sorts.emplace_back(s.toJson());
    return view;
}

void CatalogDetailViewModel::saveView(const views::SavedView& view) {
    if (view.name.trimmed().isEmpty()) return;
    QList<views::SavedView>& list = _catalog.views;
    if (view.isDefault)
        for (views::SavedView& v : list)
            v.isDefault = false;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const views::SavedView& v) { return v.name == view.name; });
    if (same != list.end())
        *same = view;
    else
        list.append(view);
    _viewsChanged = true;
    _requestSave();
    notifyListeners();
}

void CatalogDetailViewModel::removeView(const QString& name) {
    if (_catalog.views.removeIf([&](const views::SavedView& v) { return v.name == name; }) == 0) return;
    _viewsChanged = true;
    _requestSave();
    notifyListeners();
}

std::optional<views::SavedView> CatalogDetailViewModel::defaultView() const {
    for (const views::SavedView& v : _catalog.views)
        if (v.isDefault) return v;
    return std::nullopt;
}

void CatalogDetailViewModel::applyView(const views::SavedView& view) {
    QList<rowfilter::ColumnFilter> filters;
    for (const json::Value& f : view.filters)
        if (auto filter = rowfilter::ColumnFilter::fromJson(f.toObject())) filters << *filter;
    QList<rowfilter::SortLevel> levels;
    for (const json::Value& s : view.sorts)
        if (auto level = rowfilter::SortLevel::fromJson(s.toObject())) levels << *level;
    setFilters(filters);
    setSortLevels(levels);
}

int CatalogDetailViewModel::shownRowCount() const {
    if (_searchKey.isEmpty() && !_filterSet.isActive()) return int(_entries.size());
    _ensureOrder();
    return int(_order.size());
}

void CatalogDetailViewModel::_applySorting() {
    _ensureOrder();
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
    _sortLevels.clear();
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

void CatalogDetailViewModel::_appendNewRows(const QList<NewRow>& rows, const DateTime& now,
                                            QList<RowStep>& steps) {
    if (rows.isEmpty()) return;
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
}

void CatalogDetailViewModel::addRows(const QList<NewRow>& rows, const QString& actionText) {
    if (rows.isEmpty()) return;
    if (isLoadingRows()) {
        // A new row's id must differ from every row's, read or not; it goes
        // last once the rest are in (the screen waits for it when closed).
        _afterLoad.append([this, rows, actionText] { addRows(rows, actionText); });
        notifyListeners();
        return;
    }
    const DateTime now = DateTime::now();
    QList<RowStep> steps;
    steps.reserve(rows.size());
    _appendNewRows(rows, now, steps);
    const bool large = steps.size() > SyncService::kRowOpsPerRequest;
    const QString lastRow = steps.last().after->id;
    _push(std::move(steps), actionText);
    if (large) {
        _largeAddition = _undoStack->command(_undoStack->index() - 1);
        _largeAdditionLastRow = lastRow;
    }
}

void CatalogDetailViewModel::importRows(const QStringList& newColumns, const QList<OrderedStringMap>& rows,
                                        const columns::ColumnSettings& settings) {
    if (rows.isEmpty()) return;
    // The new columns stay when the import is undone (they are part of the
    // catalog, not of its rows); the rows come and go as one step.
    // Columns an import adds are optional: the rows already there have no value for them.
    for (const QString& column : newColumns) {
        if (_catalog.columns.contains(column)) continue;
        _catalog.columns.append(column);
        _newColumns.append(column);
        columns::ColumnSetting setting = settings.of(column);
        setting.required = false;
        _catalog.columnSettings.set(column, setting);
        _settingsChanged = true;
    }
    QList<NewRow> added;
    added.reserve(rows.size());
    for (const OrderedStringMap& data : rows)
        added.append(NewRow{data, RowFiles{}});
    addRows(added, QStringLiteral("importar filas"));
}

columns::Conversion
CatalogDetailViewModel::previewColumnSetting(const QString& column,
                                             const columns::ColumnSetting& setting) const {
    const columns::ColumnType from = _catalog.columnSettings.typeOf(column);
    QStringList shown;
    shown.reserve(_entries.size());
    for (const std::optional<QString>& v : _cellsOf(column))
        shown << (v ? columns::displayText(from, *v) : QString());
    if (setting.type == columns::ColumnType::text) return columns::Conversion{shown, {}};
    return columns::convertValues(setting, shown);
}

void CatalogDetailViewModel::setColumnSetting(const QString& column, const columns::ColumnSetting& setting) {
    if (!_catalog.columns.contains(column)) return;
    if (isLoadingRows()) {
        // Every value of the column converts, not only those read so far.
        _afterLoad.append([this, column, setting] { setColumnSetting(column, setting); });
        return;
    }
    const columns::ColumnSetting before = _catalog.columnSettings.of(column);
    if (before == setting) return;
    QList<RowStep> steps;
    // The same type with other options or another rule keeps the values; a
    // list checks them against its options again.
    if (before.type != setting.type || setting.type == columns::ColumnType::list) {
        const columns::Conversion converted = previewColumnSetting(column, setting);
        QSet<qsizetype> failed;
        for (const columns::Unconverted& u : converted.failed)
            failed.insert(u.row);
        const std::vector<std::optional<QString>> cells = _cellsOf(column);
        for (qsizetype i = 0; i < _entries.size(); ++i) {
            const std::optional<QString>& old = cells[size_t(i)];
            if (!old || failed.contains(i) || converted.values[i] == *old) continue;
            const CatalogRow row = _rowCopy(i);
            CatalogRow next = row;
            next.data.insert(column, converted.values[i]);
            next.updatedAt = DateTime::now();
            steps.append(RowStep{_entries[i].key, i, row, std::move(next)});
        }
    }
    _undoStack->push(new ColumnSettingCommand(this, column, before, setting, std::move(steps)));
}

void CatalogDetailViewModel::updateRow(int pageIndex, const OrderedStringMap& data, const RowFiles& files) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    // The row chosen on screen, at its own entry (original ids may be missing or shared).
    const qsizetype at = _page[pageIndex];
    CatalogRow row = _row(at);
    row.data = data;
    row.files = files;
    row.updatedAt = DateTime::now();
    _push({RowStep{_entries[at].key, at, _row(at), std::move(row)}}, QStringLiteral("editar fila"));
}

void CatalogDetailViewModel::saveEditedRow(quint64 key, const CatalogRow& base, const OrderedStringMap& data,
                                           const RowFiles& files) {
    CatalogRow mine = base;
    mine.data = data;
    mine.files = files;
    mine.updatedAt = DateTime::now();
    const qsizetype at = _positionOfKey(key);
    if (at < 0 && isLoadingRows()) {
        // It comes back last: once the rest of the rows are in.
        _afterLoad.append([this, key, base, data, files] { saveEditedRow(key, base, data, files); });
        notifyListeners();
        return;
    }
    if (at < 0) {
        // Deleted while the editor was open: the edit wins, as it does on the
        // server against a delete it has not seen; the row comes back at the end.
        _push({RowStep{key, _entries.size(), std::nullopt, std::move(mine)}}, QStringLiteral("editar fila"));
        return;
    }
    const CatalogRow current = _row(at);
    CatalogRow next = std::move(mine);
    std::vector<rowmerge::Conflict> conflicts;
    const json::Object baseJson = rowsync::rowJson(base);
    const json::Object currentJson = rowsync::rowJson(current);
    if (currentJson != baseJson) {
        // The editor's untouched fields hold the values it opened with; sent as
        // they are, they would put back what another device changed since.
        rowmerge::Result merged = rowmerge::merge(baseJson, rowsync::rowJson(next), currentJson);
        next = CatalogRow::fromJson(merged.row);
        conflicts = std::move(merged.conflicts);
    }
    _push({RowStep{key, at, current, std::move(next)}}, QStringLiteral("editar fila"));
    if (conflicts.empty() || current.id.isEmpty()) return;
    json::Array found;
    for (const rowmerge::Conflict& c : conflicts)
        found.push_back(json::Value(rowsync::conflictJson(c)));
    QHash<QString, json::Array> byRow;
    byRow.insert(current.id, found);
    startDetached(SyncService::instance().recordConflicts(_catalog.id, byRow),
                  QStringLiteral("conflictos de filas"));
}

void CatalogDetailViewModel::deleteRow(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    const qsizetype at = _page[pageIndex];
    _push({RowStep{_entries[at].key, at, _row(at), std::nullopt}}, QStringLiteral("eliminar fila"));
}

QCoro::Task<QList<SyncService::RowVersion>> CatalogDetailViewModel::rowHistory(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _page.size()) co_return {};
    const QString catalogId = _catalog.id;
    const QString rowId = _entries[_page[pageIndex]].row.id;
    co_return co_await SyncService::instance().rowHistory(catalogId, rowId);
}

void CatalogDetailViewModel::restoreVersion(int pageIndex, const CatalogRow& version) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    const qsizetype at = _page[pageIndex];
    CatalogRow row = _row(at);
    row.data = version.data;
    row.files = version.files;
    row.updatedAt = DateTime::now();
    _push({RowStep{_entries[at].key, at, _row(at), std::move(row)}}, QStringLiteral("restaurar versión"));
}

void CatalogDetailViewModel::resolveConflict(int pageIndex, const std::optional<OrderedStringMap>& data) {
    if (pageIndex < 0 || pageIndex >= _page.size()) return;
    const CatalogRow row = _row(_page[pageIndex]);
    const QString rowId = row.id;
    if (data)
        updateRow(pageIndex, *data, row.files);
    else
        deleteRow(pageIndex);
    _conflicts.remove(rowId);
    const QString catalogId = _catalog.id;
    startDetached(SyncService::instance().clearConflicts(catalogId, rowId),
                  QStringLiteral("conflicto resuelto"));
    emit pageReset();
    notifyListeners();
}

json::Array CatalogDetailViewModel::rowConflictsOfKey(quint64 key) const {
    if (_conflicts.isEmpty()) return {};
    const qsizetype at = _positionOfKey(key);
    return at < 0 ? json::Array{} : _conflicts.value(_entries[at].row.id);
}

QCoro::Task<QList<SyncService::RowVersion>> CatalogDetailViewModel::rowHistoryOfKey(quint64 key) {
    const qsizetype at = _positionOfKey(key);
    if (at < 0) co_return {};
    const QString catalogId = _catalog.id;
    const QString rowId = _entries[at].row.id;
    co_return co_await SyncService::instance().rowHistory(catalogId, rowId);
}

void CatalogDetailViewModel::restoreVersionOfKey(quint64 key, const CatalogRow& version) {
    const qsizetype at = _positionOfKey(key);
    if (at < 0) return;
    CatalogRow row = _row(at);
    row.data = version.data;
    row.files = version.files;
    row.updatedAt = DateTime::now();
    _push({RowStep{key, at, _row(at), std::move(row)}}, QStringLiteral("restaurar versión"));
}

void CatalogDetailViewModel::resolveConflictOfKey(quint64 key, const std::optional<OrderedStringMap>& data) {
    const qsizetype at = _positionOfKey(key);
    if (at < 0) return;
    const CatalogRow row = _row(at);
    if (data) {
        CatalogRow next = row;
        next.data = *data;
        next.updatedAt = DateTime::now();
        _push({RowStep{key, at, row, std::move(next)}}, QStringLiteral("editar fila"));
    } else {
        _push({RowStep{key, at, row, std::nullopt}}, QStringLiteral("eliminar fila"));
    }
    _conflicts.remove(row.id);
    const QString catalogId = _catalog.id;
    const QString rowId = row.id;
    startDetached(SyncService::instance().clearConflicts(catalogId, rowId),
                  QStringLiteral("conflicto resuelto"));
    emit pageReset();
    notifyListeners();
}

int CatalogDetailViewModel::orderedIndexOfKey(quint64 key) const {
    for (qsizetype i = 0; i < _order.size(); ++i)
        if (_entries[_order[i]].key == key) return int(i);
    return -1;
}

bool CatalogDetailViewModel::orderedRowInConflict(int index) const {
    if (_conflicts.isEmpty() || index < 0 || index >= _order.size()) return false;
    return _conflicts.contains(_entries[_order[index]].row.id);
}

void CatalogDetailViewModel::changeCells(const QList<CellChange>& changes, const QList<NewRow>& added,
                                         const QString& actionText) {
    if (isLoadingRows() && !added.isEmpty()) {
        // One step with rows to add: all of it once the rest of the rows are in.
        _afterLoad.append([this, changes, added, actionText] { changeCells(changes, added, actionText); });
        notifyListeners();
        return;
    }
    // The cells of one row become one step, so that a range pasted over many
    // rows is one change of each row. The rows are found in one pass that
    // stops once all are found (a catalog may hold a million rows).
    QHash<quint64, qsizetype> at;
    for (const CellChange& change : changes)
        at.insert(change.key, -1);
    qsizetype missing = at.size();
    for (qsizetype i = 0; i < _entries.size() && missing > 0; ++i) {
        const auto wanted = at.find(_entries[i].key);
        if (wanted == at.end() || *wanted >= 0) continue;
        *wanted = i;
        --missing;
    }
    QList<RowStep> steps;
    QHash<quint64, qsizetype> stepOf;
    const DateTime now = DateTime::now();
    for (const CellChange& change : changes) {
        const auto found = at.constFind(change.key);
        if (found == at.constEnd() || *found < 0) continue;
        const CatalogRow& current = _row(*found);
        auto step = stepOf.constFind(change.key);
        const CatalogRow& seen = step == stepOf.constEnd() ? current : *steps[*step].after;
        const QString* old = seen.data.find(change.column);
        if ((old ? *old : QString()) == change.value) continue;
        if (step == stepOf.constEnd()) {
            CatalogRow row = current;
            row.updatedAt = now;
            step = stepOf.insert(change.key, steps.size());
            steps.append(RowStep{change.key, *found, current, std::move(row)});
        }
        steps[*step].after->data.insert(change.column, change.value);
    }
    _appendNewRows(added, now, steps);
    if (steps.isEmpty()) return;
    _push(std::move(steps), actionText);
}

void CatalogDetailViewModel::deleteRows(const QList<quint64>& keys, const QString& actionText) {
    const QSet<quint64> wanted(keys.begin(), keys.end());
    QList<RowStep> steps;
    // Last first: each row goes from where it stands, and an undo puts them
    // back first first, each at its place.
    for (qsizetype i = _entries.size() - 1; i >= 0; --i)
        if (wanted.contains(_entries[i].key))
            steps.append(RowStep{_entries[i].key, i, _rowCopy(i), std::nullopt});
    if (steps.isEmpty()) return;
    _push(std::move(steps), actionText);
}

void CatalogDetailViewModel::_push(QList<RowStep> steps, const QString& text) {
    // The stack applies the change at once (redo) and keeps it for undo.
    _undoStack->push(new RowChangeCommand(this, std::move(steps), text));
}

qsizetype CatalogDetailViewModel::_positionOfKey(quint64 key, qsizetype hint) const {
    // Where the step found the row, when it is still there (the steps are
    // replayed in order, so mostly it is); else from the end: the rows of a step undone or redone are mostly
    // the last ones (additions, imports of many rows), found at once there.
    if (hint >= 0 && hint < _entries.size() && _entries[hint].key == key) return hint;
    for (qsizetype i = _entries.size() - 1; i >= 0; --i)
        if (_entries[i].key == key) return i;
    return -1;
}

void CatalogDetailViewModel::_applySteps(const QList<RowStep>& steps, bool forward) {
    bool appended = false;
    bool reordered = false;
    int replaced = 0;
    int changedPageIndex = -1;
    quint64 changedKey = 0;
    // Backwards, the steps are undone last first, so that the positions
    // recorded when they were made hold again.
    for (qsizetype n = 0; n < steps.size(); ++n) {
        const RowStep& step = forward ? steps[n] : steps[steps.size() - 1 - n];
        const std::optional<CatalogRow>& from = forward ? step.before : step.after;
        const std::optional<CatalogRow>& to = forward ? step.after : step.before;
        // Only a row already there is looked for (an insertion needs no search).
        const qsizetype at = from ? _positionOfKey(step.key, step.position) : -1;
        // A step keeps the row as it was then; its revision is the one the
        // server gave it since (the base of the change now sent).
        if (!from && to) {
            const qsizetype position = std::clamp<qsizetype>(step.position, 0, _entries.size());
            appended = appended || position == _entries.size();
            CatalogRow row = *to;
            if (const auto known = _revisions.constFind(step.key); known != _revisions.constEnd())
                row.revision = *known;
            _entries.insert(position, Entry{step.key, std::move(row)});
            _dirty.insert(step.key, Dirty{to->id, true, false, position});
            reordered = true;
        } else if (from && !to) {
            if (at >= 0) {
                if (const auto revision = _row(at).revision) _revisions.insert(step.key, *revision);
                _entries.removeAt(at);
            }
            _dirty.insert(step.key, Dirty{from->id, false, true, -1});
            reordered = true;
        } else if (from && to && at >= 0) {
            const CatalogRow& row = _row(at);
            if (_sortColumn && _sortDirection != SortDirection::none &&
                row.data.value(*_sortColumn) != to->data.value(*_sortColumn))
                reordered = true;
            const std::optional<qint64> revision = row.revision;
            CatalogRow next = *to;
            next.revision = revision;
            _setRow(at, std::move(next));
            // A row put in place since the last save keeps that: it is still new there.
            Dirty& dirty = _dirty[step.key];
            dirty.rowId = to->id;
            dirty.removed = false;
            dirty.position = at;
            ++replaced;
            changedPageIndex = int(_page.indexOf(at));
            changedKey = step.key;
        }
    }
    // A row added at the end is shown on the last page; taking rows out of the
    // last page shows the page before it.
    const bool reorder = reordered || replaced > 1;
    if (reorder) _invalidateOrder();
    if (appended) _currentPage = std::max(1, totalPages());
    _currentPage = std::max(1, std::min(_currentPage, totalPages()));
    if (reorder) {
        _applySorting();
    } else {
        // The order holds: only this row changes on screen.
        if (changedPageIndex >= 0) emit pageRowChanged(changedPageIndex);
        if (replaced == 1) emit rowChanged(changedKey);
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
    SyncStatus status = SyncStatus::current();
    status.canCancelSending = canCancelSending();
    return status;
}

bool CatalogDetailViewModel::canCancelSending() const {
    const SyncService& sync = SyncService::instance();
    // The record on its way is this addition's (not an earlier one's, whose
    // rows would stay here unsent), and the addition is still the last step.
    return _largeAddition && sync.rowsToSend() > 0 && _undoStack->index() > 0 &&
           _undoStack->command(_undoStack->index() - 1) == _largeAddition &&
           sync.rowsUploadIncludes(_catalog.id, _largeAdditionLastRow);
}

void CatalogDetailViewModel::cancelSending() {
    if (!canCancelSending()) return;
    Log::line(QStringLiteral("⏹️ Importación cancelada mientras se enviaba: se retiran sus filas"));
    // The rows not sent yet stay here only; the undo's deletes remove the
    // ones the server has (those never sent are skipped when it replays).
    SyncService::instance().cancelRowsUpload(_catalog.id);
    _largeAddition = nullptr;
    _undoStack->undo();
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

std::optional<QList<json::Object>> CatalogDetailViewModel::_takeRowOps(QHash<QString, qsizetype>* positions) {
    QList<json::Object> ops;
    for (const QString& column : std::as_const(_newColumns))
        ops.append(rowsync::addColumnOp(column, _catalog.revision));
    if (_settingsChanged)
        ops.append(
            rowsync::setColumnTypesOp(_catalog.columnSettings.toJson(_catalog.columns), _catalog.revision));
    if (_viewsChanged) ops.append(rowsync::setViewsOp(views::toJson(_catalog.views), _catalog.revision));
    if (_dirty.isEmpty()) return ops;
    // Where the changed rows are now: where their changes left them, when
    // they are still there; else one pass over every row (rows were put in or
    // taken out before them since). A change of one cell then costs the same
    // in a catalog of any size.
    std::vector<std::pair<qsizetype, QHash<quint64, Dirty>::const_iterator>> changed;
    QSet<quint64> present;
    bool hinted = true;
    for (auto it = _dirty.cbegin(); it != _dirty.cend(); ++it) {
        if (it->removed) continue;
        const qsizetype at = it->position;
        if (at < 0 || at >= _entries.size() || _entries[at].key != it.key()) {
            hinted = false;
            break;
        }
        changed.emplace_back(at, it);
    }
    if (hinted) {
        std::sort(changed.begin(), changed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        changed.clear();
        for (qsizetype i = 0; i < _entries.size(); ++i)
            if (const auto dirty = _dirty.constFind(_entries[i].key); dirty != _dirty.constEnd())
                changed.emplace_back(i, dirty);
    }
    // Upserts in catalog order, so that a new row's anchor (the row before
    // it) is stored before it is named.
    for (const auto& [i, dirty] : changed) {
        const CatalogRow& row = _row(i);
        if (row.id.isEmpty()) return std::nullopt;
        // A row read without a revision (a cache of an earlier version) has
        // no base the server could merge against: the whole catalog goes,
        // and its answer gives every row its revision.
        if (!row.revision && _entries[i].key < _firstNewKey && !dirty->placed) return std::nullopt;
        std::optional<QString> after;
        if (dirty->placed) after = i > 0 ? _entries[i - 1].row.id : QString();
        if (after && after->isEmpty() && i > 0) return std::nullopt;
        ops.append(rowsync::upsertOp(row, after));
        present.insert(dirty.key());
        if (positions) positions->insert(row.id, i);
    }
    for (auto it = _dirty.cbegin(); it != _dirty.cend(); ++it) {
        if (present.contains(it.key())) continue;
        if (it->rowId.isEmpty()) return std::nullopt;
        const auto known = _revisions.constFind(it.key());
        if (known == _revisions.constEnd() && it.key() < _firstNewKey) return std::nullopt;
        ops.append(rowsync::deleteOp(it->rowId, known != _revisions.constEnd() ? std::optional<qint64>(*known)
                                                                               : std::nullopt));
    }
    return ops;
}

QCoro::Task<void> CatalogDetailViewModel::_persistCatalogChanges() {
    QPointer<CatalogDetailViewModel> self(this);
    if (isLoadingRows() && !_takeRowOps()) {
        // The whole catalog cannot go from part of its rows.
        _saveAfterLoad = true;
        co_return;
    }
    _saveError.reset();
    // The catalog's rows stay as they were opened: the ops carry what changed
    // since (the cache applies them), and only a save that cannot be sent as
    // ops takes every row. Building the rows for each save cost more than
    // everything else a one-cell save does in a catalog of a million rows.
    Catalog next = _catalog;
    next.updatedAt = DateTime::now();
    _catalog = next;
    _sentAt.clear();
    std::optional<QList<json::Object>> ops = _takeRowOps(&_sentAt);
    _dirty.clear();
    _newColumns.clear();
    _settingsChanged = false;
    _viewsChanged = false;
    const bool byRows = ops.has_value();
    QList<json::Object> rowOps;
    if (byRows) rowOps = std::move(*ops);
    // Until this save is settled, the server's older state of these rows (a
    // pull meanwhile) does not replace them on screen.
    for (const json::Object& op : std::as_const(rowOps))
        _sending.insert(op.value(u"op").stringRef() == QLatin1String("upsert")
                            ? op.value(u"row").toObject().value(u"_id").textForm()
                            : op.value(u"rowId").textForm());
    std::exception_ptr failure;
    try {
        // The change goes to the cache and the queue of pending operations
        // first; without an answer from the server it waits there and goes out
        // by itself later, as when there is no link. Only the rows changed
        // travel, unless a changed row cannot be named (no id).
        // Handed over as values made for the call: an lvalue class argument of
        // a coroutine awaited inside a try block can be mis-copied (GCC 12).
        Catalog sending = next;
        if (!byRows) sending.rows = originalRows();
        QList<json::Object> sendingOps = rowOps;
        if (byRows)
            co_await SyncService::instance().saveRowChanges(std::move(sending), std::move(sendingOps));
        else
            co_await SyncService::instance().updateCatalog(std::move(sending));
        if (!self) co_return;
        _sending.clear();
        if (!self) co_return;
        if (_onCatalogUpdated) {
            CatalogSummary shown;
            shown.catalog = _catalog;
            shown.catalog.rows = {};
            shown.rowCount = _entries.size();
            _onCatalogUpdated(shown);
        }
        notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) co_return;
    _sending.clear();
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
    ++_rowsGeneration;
    _readFailed = false;
    _hasStoredRows = false;
    _readFromStore = 0;
    _storedRowCount = 0;
    _headIds.clear();
    _settledLater.clear();
    _saveAfterLoad = false;
    // The server's rows replace what the steps were made against.
    _undoStack->clear();
    _largeAddition = nullptr;
    _dirty.clear();
    _newColumns.clear();
    _settingsChanged = false;
    _viewsChanged = false;
    _revisions.clear();
    _loadRows();
    _runAfterLoad();
}
