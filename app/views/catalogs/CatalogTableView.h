#pragma once

#include "SavedViews.h"
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <optional>

class CatalogDetailViewModel;
class CatalogTableModel;
class QItemSelectionModel;
class QMenu;

class CatalogTableView;

// One of the two grids of the table: the frozen one holds the first column
// and the row numbers, the other every other column. Both show the same model
// through one selection; moving past the edge of one goes on in the other.
class CatalogGridPart : public QTableView {
    Q_OBJECT
public:
    CatalogGridPart(CatalogTableView* owner, bool frozen);
    bool isFrozen() const { return _frozen; }
    // The columns this grid shows.
    bool showsColumn(int column) const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class CatalogTableView;
    CatalogTableView* _owner;
    bool _frozen;
};

// A catalog's rows as a grid over the detail state: every row in the order
// shown, the first column frozen at the left with the row numbers, the others
// resizable, movable and hideable (the header's context menu), remembered for
// the catalog. Keys: arrows, Enter or F2 to edit, Tab and Shift+Tab, Escape
// cancels an edit, Delete clears, Ctrl+C / Ctrl+X / Ctrl+V copy, cut and paste
// a range as tab-separated text, Ctrl+Enter opens the row's editor, Ctrl+Tab
// leaves the table. Every edit is one undoable change of the
// state (a paste is one); values a column refuses (a required one left blank,
// a number that is none) leave their cell and are said so. File cells show
// chips that open the viewer.
class CatalogTableView : public QWidget {
    Q_OBJECT
public:
    using OpenFile = std::function<void(const QString& reference, const QString& title)>;

    CatalogTableView(CatalogDetailViewModel* state, OpenFile openFile, QWidget* parent = nullptr);

    CatalogTableModel* model() const { return _model; }
    CatalogGridPart* frozenPart() const { return _frozen; }
    CatalogGridPart* scrollingPart() const { return _scrolling; }
    QItemSelectionModel* selectionModel() const;

    // The columns in the order shown, hidden ones left out; the frozen one first.
    QList<int> visibleColumns() const;
    void setColumnHidden(int column, bool hidden);
    // The catalog's columns shown, in the order shown, with their widths
    // (for a saved view), and the same put back: columns not listed are
    // hidden, an empty list shows them all. The frozen first column stays.
    QList<views::ViewColumn> viewColumns() const;
    void applyViewColumns(const QList<views::ViewColumn>& shown);
    bool isColumnHidden(int column) const;
    // The header's menu: one check entry per column, and showing them all.
    QMenu* buildColumnsMenu(QWidget* parent);

    // Makes `row`, `column` the current cell and gives the grid that shows it the focus.
    void setCurrentCell(int row, int column);
    QModelIndex currentIndex() const;
    // The neighbour of `from` for a cursor move, across both grids.
    QModelIndex neighbour(const QModelIndex& from, QAbstractItemView::CursorAction action,
                          Qt::KeyboardModifiers modifiers) const;

    // The selected cells (or the current one) as tab-separated rows.
    QString selectionText() const;
    void copy();
    void cut();
    // Pastes tab-separated text at the selection's top-left cell (a single
    // value fills every selected cell). Rows past the last one are added;
    // cells past the last column are left out and said so. One change.
    void paste();
    void pasteText(const QString& text);
    // Empties the selected cells (one change).
    void clearSelectedCells();
    // Opens the current row's files (the chips' menu) when on the files column.
    void openFilesOfCurrent();
    // "Editar fila…" (Ctrl+Enter): the row editor for the current row.
    void setEditRowAction(std::function<void(quint64 key)> action) { _editRow = std::move(action); }
    void editCurrentRow();
    // "Historial" and, for a row in conflict, "Resolver conflicto" in the
    // cells' menu: what the page does with the row.
    void setRowHistoryAction(std::function<void(quint64 key)> action) { _rowHistory = std::move(action); }
    void setResolveConflictAction(std::function<void(quint64 key)> action) {
        _resolveConflict = std::move(action);
    }
    // The key of the current cell's row, none without one.
    std::optional<quint64> currentRowKey() const;
    // Sorts by a column as its header's click does; with `addLevel` (Shift+click)
    // the column becomes a further level of the sort (ascending, then
    // descending, then out of it).
    void sortByColumn(int column, bool addLevel);
    // "Eliminar filas": the rows of the selection, after asking (one change).
    void confirmDeleteSelectedRows();
    QList<quint64> selectedRowKeys() const;
    // The last message about cells left unchanged ("No se cambió 1 celda: Precio debe ser un número…").
    QString lastRefusal() const { return _lastRefusal; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CatalogGridPart;
    void _leave(bool forward);
    void _tellRefused(int cells, const QString& reason);
    struct Range {
        int top = 0, bottom = -1; // rows
        int left = 0, right = -1; // positions in visibleColumns()
    };
    Range _selectedRange() const;
    void _syncFrozenWidth();
    void _restoreColumns();
    void _showSortIndicator();
    void _saveColumns();
    QString _columnsKey() const;
    void _showCellMenu(CatalogGridPart* part, const QPoint& at);
    void _onEditorKey(int key, Qt::KeyboardModifiers modifiers);
    void _selectCells(int top, int left, int bottom, int right);

    QPointer<CatalogDetailViewModel> _state;
    CatalogTableModel* _model = nullptr;
    CatalogGridPart* _frozen = nullptr;
    CatalogGridPart* _scrolling = nullptr;
    QWidget* _frozenSpacer = nullptr;
    OpenFile _openFile;
    std::function<void(quint64)> _editRow;
    std::function<void(quint64)> _rowHistory;
    std::function<void(quint64)> _resolveConflict;
    QString _catalogId;
    bool _restoring = false;
    // The current cell across a reset of the model (its row found again by key).
    quint64 _currentKey = 0;
    int _currentColumn = -1;
    // Where a selection stretched with Shift and the keys started.
    QPersistentModelIndex _anchor;
    bool _extending = false;
    bool _resetting = false;
    QString _lastRefusal;
};
