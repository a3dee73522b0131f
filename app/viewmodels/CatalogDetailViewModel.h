#pragma once

#include "SyncStatus.h"
#include "ViewModel.h"
#include "models/Catalog.h"
#include "models/CatalogSummary.h"
#include "models/RowFilter.h"
#include "services/CatalogStore.h"
#include "services/PaginationService.h"
#include "services/SyncService.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>
#include <vector>

// The catalog detail screen's state: one catalog, its rows sorted and paged
// (50 a page), the edit mode, and the messages of loading and saving. A change
// of rows saves the catalog to the cache and sends only the rows it touched, as
// row operations based on the revisions the rows had; at most one save runs at
// a time, and changes made meanwhile go out in one further save. The server's
// answers come back into the rows (their new revisions, values merged from
// other devices), and rows the server found in conflict are marked.
class QUndoCommand;
class QUndoStack;

class CatalogDetailViewModel : public ViewModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    // Told after each save what the catalogs list shows of the catalog: its
    // fields and row count, no copy of its rows. Its first picture is left
    // unset (the list reads it from the cache, which has the save by then,
    // instead of this walking every row).
    using CatalogCallback = std::function<void(const CatalogSummary&)>;

    // A row to add: its cells and files (the id and times are given on adding).
    struct NewRow {
        OrderedStringMap data;
        RowFiles files;
    };

    CatalogDetailViewModel(Catalog catalog, CatalogCallback onCatalogUpdated, QObject* parent = nullptr);

    const Catalog& catalog() const { return _catalog; }
    // The catalog with every row as it stands now (a copy: exports, files
    // kept for use offline).
    Catalog catalogWithRows() const;
    // The state was made with only the catalog's first rows (a large catalog
    // opened from the local cache, which holds `storedRowCount` rows): the
    // rest are read now, while those first rows are shown. They can be edited
    // meanwhile; rows added and a change of a column's type wait until every
    // row is in, and so does a save that must send the whole catalog.
    void loadRemainingRows(qint64 storedRowCount);
    bool isLoadingRows() const { return _storedRowCount > 0; }
    // The rows the cache holds while they are being read (else rowCount()).
    qint64 storedRowCount() const { return isLoadingRows() ? _storedRowCount : rowCount(); }
    // Every row in catalog order, and the rows of the current page in sorted order (copies).
    QList<CatalogRow> originalRows() const;
    QList<CatalogRow> rows() const;
    // What a list model needs without copying: counts and one row of the page.
    int rowCount() const { return int(_entries.size()); }
    int pageRowCount() const { return int(_page.size()); }
    // (A row of a large catalog is read from its stored form when first
    // asked for; the reference holds until the event loop runs again.)
    const CatalogRow& pageRow(int pageIndex) const { return _row(_page[pageIndex]); }
    // A key that stays with the row while the screen is open (for selections).
    quint64 pageRowKey(int pageIndex) const { return _entries[_page[pageIndex]].key; }
    // Every row in the order shown (sorted, all pages), for a grid that
    // scrolls through them all, and where a row stands in it (-1 when gone).
    int orderedRowCount() const { return int(_order.size()); }
    const CatalogRow& orderedRow(int index) const { return _row(_order[index]); }
    // One column's values in the order shown (null where a row has none),
    // read without keeping the rows (column summaries of a million rows).
    QStringList orderedColumnValues(const QString& column) const;
    quint64 orderedRowKey(int index) const { return _entries[_order[index]].key; }
    int orderedIndexOfKey(quint64 key) const;
    bool orderedRowInConflict(int index) const;
    // The conflicts the server reported for the row and the user has not
    // settled: [{"field", "base", "yours", "theirs"}, …]; empty when none.
    json::Array pageRowConflicts(int pageIndex) const;
    // Rows of the catalog in conflict.
    int conflictCount() const { return int(_conflicts.size()); }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool isEditing() const { return _isEditing; }
    bool isAddRowSheetVisible() const { return _isAddRowSheetVisible; }
    const std::optional<QString>& sortColumn() const { return _sortColumn; }
    SortDirection sortDirection() const { return _sortDirection; }
    int currentPage() const { return _currentPage; }
    const std::optional<QString>& saveError() const { return _saveError; }
    // Also while changes wait for the rest of a large catalog's rows.
    bool isSaving() const {
        return _saveInFlight || (!_readFailed && (_saveAfterLoad || !_afterLoad.isEmpty()));
    }
    // Whether the server answers and how many changes wait to be sent.
    SyncStatus syncStatus() const;
    // Tries the server now instead of waiting for the next probe.
    void retryPendingChanges();

    // Pages and range count the rows the search finds (all rows without one).
    int totalPages() const;
    QString rowsRange() const;
    // Rows whose values hold the query, ignoring case and accents (typed
    // values also as they are shown); the page goes back to the first.
    void setSearchQuery(const QString& query);
    const QString& searchQuery() const { return _searchQuery; }
    int shownRowCount() const;

    // Filters on the columns (all must pass, together with the search); the
    // page goes back to the first. Filters whose bounds do not read pass
    // every row, and their reasons are in filterErrors().
    void setFilters(const QList<rowfilter::ColumnFilter>& filters);
    const QList<rowfilter::ColumnFilter>& filters() const { return _filters; }
    QStringList filterErrors() const { return _filterSet.errors(); }
    // "12 de 120 filas" while a search or a filter leaves rows out.
    QString matchCountText() const;
    // A sort over several columns, the first deciding first; the header's
    // sort (toggleSort) replaces it with its one column.
    void setSortLevels(const QList<rowfilter::SortLevel>& levels);
    QList<rowfilter::SortLevel> sortLevels() const;

    // The views saved with the catalog (they go to the server with it and
    // follow the user to other devices).
    const QList<views::SavedView>& savedViews() const { return _catalog.views; }
    // The filters and sort shown now as a view named `name` (the screen adds
    // its columns and mode).
    views::SavedView currentView(const QString& name) const;
    // Saves the view, replacing one of the same name; a default view makes
    // the others not default. Goes out with the next save.
    void saveView(const views::SavedView& view);
    void removeView(const QString& name);
    // The view marked default, if any.
    std::optional<views::SavedView> defaultView() const;
    // Shows the view's filters and sort.
    void applyView(const views::SavedView& view);

    void toggleSort(const QString& column);
    void nextPage();
    void previousPage();
    void toggleEditing();
    void showAddRowSheet();
    void hideAddRowSheet();
    void addRow(const OrderedStringMap& data, const RowFiles& files);
    void updateRow(int pageIndex, const OrderedStringMap& data, const RowFiles& files);
    // Saves what the row editor made of the row it opened (`base`, the row with
    // `key`). The row may have changed meanwhile (another device's change came
    // in): the fields the user left alone take what the row holds now, a field
    // changed on both sides keeps the row's value and becomes a conflict to
    // resolve, and a row deleted meanwhile comes back with the edit.
    void saveEditedRow(quint64 key, const CatalogRow& base, const OrderedStringMap& data,
                       const RowFiles& files);
    void deleteRow(int pageIndex);
    // The row's versions on the server, newest first ("Historial"; needs the server).
    QCoro::Task<QList<SyncService::RowVersion>> rowHistory(int pageIndex);
    // Puts an earlier version's values and files back (an ordinary, undoable edit).
    void restoreVersion(int pageIndex, const CatalogRow& version);
    // Saves the row as the user settled its conflicts (an ordinary, undoable
    // edit, or a delete when `data` is nullopt) and forgets them.
    void resolveConflict(int pageIndex, const std::optional<OrderedStringMap>& data);
    // The same steps for a row found by its key, wherever it stands (the
    // table and the gallery are not the page; a dialog's answer comes after
    // the row may have moved): its unsettled conflicts, its versions, an
    // earlier version put back, its conflicts settled.
    json::Array rowConflictsOfKey(quint64 key) const;
    QCoro::Task<QList<SyncService::RowVersion>> rowHistoryOfKey(quint64 key);
    void restoreVersionOfKey(quint64 key, const CatalogRow& version);
    void resolveConflictOfKey(quint64 key, const std::optional<OrderedStringMap>& data);
    // Adds the rows of an import: the catalog gains `newColumns` (after its
    // own, with their types from `settings`, optional), then every row is added
    // with a fresh id as one change (one save, one step to undo). Nothing
    // happens without rows.
    void importRows(const QStringList& newColumns, const QList<OrderedStringMap>& rows,
                    const columns::ColumnSettings& settings = {});
    // Adds every row at the end as one change (one save, one step to undo).
    void addRows(const QList<NewRow>& rows, const QString& actionText);
    QCoro::Task<void> reloadCatalog();

    // What changing `column` to `setting` does to its values: each row's value
    // (catalog order) converted, and the values that do not convert, so the
    // screen can list them and ask first. Typed values are read as shown
    // ("1.234,5", "31/12/2026", "Sí"); a column turned into text keeps them so.
    columns::Conversion previewColumnSetting(const QString& column,
                                             const columns::ColumnSetting& setting) const;
    // Gives the column its new settings and its values their new form (a
    // value that does not convert stays as it is), as one change: one save,
    // one step to undo that puts settings and values back.
    void setColumnSetting(const QString& column, const columns::ColumnSetting& setting);

    // One cell of a row, found by its key, set to a new text.
    struct CellChange {
        quint64 key = 0;
        QString column;
        QString value;
    };
    // Sets cells of rows already there and adds `added` at the end, all as
    // one change (one save, one step to undo). Cells that already hold their
    // value and keys no longer present are left out; nothing happens when
    // nothing is left.
    void changeCells(const QList<CellChange>& changes, const QList<NewRow>& added, const QString& actionText);
    // Takes out the rows with these keys as one change; keys no longer
    // present are left out.
    void deleteRows(const QList<quint64>& keys, const QString& actionText);

    // Undo and redo of row changes (add, edit, delete, import). Each step goes
    // out through the same coalesced save as the change itself. Cleared when the
    // catalog is reloaded from the server; gone with the screen.
    bool canUndo() const;
    bool canRedo() const;
    // What the next undo or redo would change ("eliminar fila"), empty when nothing.
    QString undoText() const;
    QString redoText() const;
    void undo();
    void redo();
    QUndoStack* undoStack() const { return _undoStack; }
    void clearSaveError();
    // While the rows of a large addition (an import) go up in requests and it
    // is still the last step: stops sending them and undoes the addition, so
    // that what it added is removed here and from the server as one step.
    bool canCancelSending() const;
    void cancelSending();

    // Waits until no save is running or queued (for callers that must know the outcome).
    QCoro::Task<void> waitForSaves();

    // Sorting order of two cell texts: numbers as numbers when both are
    // (Spanish or canonical form), else the texts without case and accents
    // by character code. Negative, zero or positive.
    static int compareCells(const QString& a, const QString& b);

signals:
    // The rows of the current page were replaced as a whole (page change, sort,
    // reload, addition or deletion).
    void pageReset();
    // One row of the current page changed in place.
    void pageRowChanged(int pageIndex);
    // One row changed in place, on any page (the order of the rows holds).
    void rowChanged(quint64 key);
    // Rows changed on another device came in (`rows` of them).
    void remoteChange(int rows);

private:
    void _loadRows();
    QCoro::Task<void> _readRemainingRows();
    void _mergeRemainingRows(QList<CatalogStore::StoredRow> all);
    void _runAfterLoad();
    QCoro::Task<void> _loadConflicts();
    void _onRowsSettled(const QList<SyncService::RowSettled>& settled, std::optional<qint64> revision);
    // The operations for the rows and columns changed since the last save;
    // nullopt when a changed row has no id the server can key it by (the
    // whole catalog is sent then, as before).
    std::optional<QList<json::Object>> _takeRowOps(QHash<QString, qsizetype>* positions = nullptr);
    void _applySorting();
    void _ensureOrder() const;
    void _sortByLevels() const;
    bool _rowMatches(const CatalogRow& row) const;
    void _requestSave();
    QCoro::Task<void> _saveLoop();
    QCoro::Task<void> _persistCatalogChanges();
    void _invalidateOrder() { _orderValid = false; }

    // One change of rows, in either direction: each step puts a row in, takes
    // it out, or replaces it, found by its key.
    struct RowStep {
        quint64 key = 0;
        qsizetype position = 0; // in catalog order, where the row goes back in
        std::optional<CatalogRow> before;
        std::optional<CatalogRow> after;
    };
    friend class RowChangeCommand;
    friend class ColumnSettingCommand;
    void _push(QList<RowStep> steps, const QString& text);
    // Steps that put `rows` in at the end, each with a fresh id unique in the catalog.
    void _appendNewRows(const QList<NewRow>& rows, const DateTime& now, QList<RowStep>& steps);
    void _applySteps(const QList<RowStep>& steps, bool forward);
    qsizetype _positionOfKey(quint64 key, qsizetype hint = -1) const;

    // One entry per row in catalog order; the key stays with the row, so that
    // a row chosen on screen is found again exactly (ids may be missing or shared).
    // A row of a large catalog is kept as the store holds it (`stored`) and
    // read into `row` when needed; rows read that way are dropped again
    // once many are (they are read again from `stored`). `row.id` is always there.
    struct Entry {
        Entry() = default;
        Entry(quint64 k, CatalogRow r)
            : key(k)
            , row(std::move(r)) {}
        quint64 key = 0;
        mutable CatalogRow row;
        QByteArray stored;
        mutable bool read = true;
    };
    // The row at `at`, read from its stored form when it is not yet.
    const CatalogRow& _row(qsizetype at) const;
    // A copy of the row at `at`, read for it when only stored (not kept).
    CatalogRow _rowCopy(qsizetype at) const;
    // Replaces the row at `at` (its stored form no longer holds).
    void _setRow(qsizetype at, CatalogRow row);
    // Calls `visit(position, row)` for every row, on every core when some
    // rows are only stored (each read for the call and not kept); `visit`
    // must then only write what belongs to its position.
    void _visitRows(const std::function<void(qsizetype, const CatalogRow&)>& visit) const;
    // Runs `work(start, end)` over the positions of the rows in slices, on every core.
    void _inChunks(const std::function<void(qsizetype, qsizetype)>& work) const;
    // The column's value of every row, in catalog order (nullopt: none).
    std::vector<std::optional<QString>> _cellsOf(const QString& column) const;
    void _dropReadRows() const;

    Catalog _catalog;
    CatalogCallback _onCatalogUpdated;
    QList<Entry> _entries;
    quint64 _nextKey = 1;
    // Sorted positions into _entries of the rows the search finds; worked
    // out when first needed after a change.
    mutable QList<qsizetype> _order;
    QList<qsizetype> _page; // positions into _entries of the current page
    mutable bool _orderValid = false;
    QString _searchQuery;
    QString _searchKey; // the query folded
    QList<rowfilter::ColumnFilter> _filters;
    rowfilter::FilterSet _filterSet;
    QList<rowfilter::SortLevel> _sortLevels; // more than one level, else empty

    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    bool _isEditing = false;
    bool _isAddRowSheetVisible = false;
    std::optional<QString> _sortColumn;
    SortDirection _sortDirection = SortDirection::none;
    int _currentPage = 1;
    std::optional<QString> _saveError;
    bool _saveInFlight = false;
    bool _savePending = false;
    QUndoStack* _undoStack = nullptr;
    // The step of the last addition large enough to go up in several requests.
    const QUndoCommand* _largeAddition = nullptr;
    QString _largeAdditionLastRow; // the id of its last row

    // Rows changed since the last save, by key: the id (a deleted row is no
    // longer in the entries), whether it was put in a place (added, or
    // brought back by an undo) rather than edited where it is, whether the
    // change took it out, and where the change left it (a hint: rows put in
    // or taken out before it since move it).
    struct Dirty {
        QString rowId;
        bool placed = false;
        bool removed = false;
        qsizetype position = -1;
    };
    QHash<quint64, Dirty> _dirty;
    QStringList _newColumns;                // columns added since the last save
    bool _settingsChanged = false;          // column settings changed since the last save
    bool _viewsChanged = false;             // saved views changed since the last save
    QHash<quint64, qint64> _revisions;      // last revision known of rows taken out, by key
    quint64 _firstNewKey = 1;               // rows with a lower key were read, not added here
    QHash<QString, json::Array> _conflicts; // row id -> its unsettled conflicts
    QSet<QString> _sending;                 // ids of rows in the save under way
    QHash<QString, qsizetype> _sentAt;      // where they were when it was made (a hint)

    // While the rest of a large catalog is read: how many rows the cache
    // holds (0 once every row is in), the ids of the rows opened with, the
    // keys kept for the rows to come, the answers for rows not here yet,
    // what waits for every row, and whether a whole-catalog save waits.
    qint64 _storedRowCount = 0;
    QSet<QString> _headIds;
    quint64 _restKey = 0;
    QList<std::pair<QList<SyncService::RowSettled>, std::optional<qint64>>> _settledLater;
    QList<std::function<void()>> _afterLoad;
    bool _saveAfterLoad = false;
    bool _readFailed = false;             // the rest of the rows could not be read
    int _rowsGeneration = 0;              // moves on when the rows are replaced (a reload)
    bool _hasStoredRows = false;          // some rows are kept only as stored
    mutable qsizetype _readFromStore = 0; // rows read from their stored form and kept
    mutable bool _dropScheduled = false;
};
