#pragma once

#include "RowCards.h"
#include "models/Catalog.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace columns {
class ColumnSettings;
}

class AppIconButton;
class AppInlineMessage;
class AppSegmentedControl;
class AppButton;
class CatalogFilterPanel;
class CatalogSummaryBar;
class CatalogGalleryView;
class CatalogTableView;
class QStackedWidget;
class SyncStatusBar;
class AppPageScaffold;
class AppText;
class QHBoxLayout;
class QMenu;
class QStackedLayout;
class QVBoxLayout;

// The rows of the current page of a catalog's detail state, for a list view:
// only the rows of the page exist for the view, and a change of one row
// redraws that row alone.
class CatalogRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RowIndexRole = Qt::UserRole + 1 };

    explicit CatalogRowsModel(CatalogDetailViewModel* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole and AccessibleTextRole: the row read aloud (values by column, files).
    QVariant data(const QModelIndex& index, int role) const override;
    CatalogDetailViewModel* state() const { return _state; }

    // "Fila 3: Nombre: Ana, Precio: 5. 2 archivos"; a row in conflict says so
    // first ("Fila 3, en conflicto: …"). Typed values are read as users hear
    // them ("3 de 5") when the columns' settings are given.
    static QString describeRow(const CatalogRow& row, const QStringList& columns, int number,
                               bool inConflict = false, const columns::ColumnSettings* settings = nullptr);

private:
    QPointer<CatalogDetailViewModel> _state;
};

// One catalog: its rows as cards in pages of 50, sortable by any column, with
// each row's files as chips. In edit mode rows are added, edited and deleted;
// leaving edit mode saves.
class CatalogDetailView : public QWidget {
    Q_OBJECT
public:
    using CatalogCallback = CatalogDetailViewModel::CatalogCallback;

    // `storedRowCount` above the rows of `catalog`: the catalog holds only its
    // first rows, and the rest are read from the local cache while they show.
    CatalogDetailView(Catalog catalog, CatalogCallback onCatalogUpdated, QWidget* parent = nullptr,
                      qint64 storedRowCount = -1);
    // A save in flight or queued is not dropped: the state lives on until it ends.
    ~CatalogDetailView() override;

    CatalogDetailViewModel* viewModel() const { return _vm; }
    CatalogRowsModel* rowsModel() const { return _model; }
    QListView* listView() const { return _list; }
    RowCardList* cardList() const { return _list; }
    QList<QWidget*> columnHeaders() const { return _headers; }
    AppInlineMessage* saveErrorMessage() const { return _saveError; }
    AppIconButton* editToggle() const { return _editToggle; }
    AppIconButton* addRowButton() const { return _addRow; }
    AppIconButton* exportButton() const { return _exportButton; }
    AppIconButton* importButton() const { return _importButton; }
    AppIconButton* undoButton() const { return _undoButton; }
    AppIconButton* redoButton() const { return _redoButton; }
    QMenu* exportMenu() const { return _exportMenu; }
    QString pageBarRange() const;
    QString pageBarPage() const;
    QString mainState() const { return _mainState; }

    // How the rows are shown: "cards", "table" or "gallery"; remembered for
    // the catalog in the preferences. The table and the gallery are made
    // when first chosen.
    QString viewMode() const { return _viewMode; }
    void setViewMode(const QString& mode);
    AppSegmentedControl* viewModeControl() const { return _viewModeControl; }
    // Shows or hides the "Filtros" panel (the focus goes into it or back to its button).
    void toggleFilterPanel();
    CatalogFilterPanel* filterPanel() const { return _filterPanel; }
    CatalogSummaryBar* summaryBar() const { return _summaryBar; }
    // Keeps the filters, sort, mode and table columns shown as a view of the
    // catalog (saved with it), and shows one.
    void saveCurrentView(const QString& name, bool isDefault);
    void applySavedView(const views::SavedView& view);
    CatalogTableView* tableView() const { return _table; }
    CatalogGalleryView* galleryView() const { return _gallery; }
    static QString viewModeKey(const QString& catalogId);

    // What the controls do (the index is the row's position in the page).
    void editRow(int pageIndex);
    // The row editor for any row, found by its key (the table's rows are not paged).
    void editRowWithKey(quint64 key);
    void confirmDeleteRow(int pageIndex);
    // "Resolver conflicto" for a row the server found in conflict.
    void resolveConflict(int pageIndex);
    void resolveConflictOfKey(quint64 key);
    // "Historial": the row's versions on the server, and restoring one.
    void showRowHistory(int pageIndex);
    void showRowHistoryOfKey(quint64 key);
    // The menu of a card or a gallery card (the row with `key`, none for the
    // list's empty space): "Resolver conflicto" for a row in conflict,
    // "Historial", the columns' settings, undo and redo.
    void showRowMenu(std::optional<quint64> key, const QPoint& global);
    // "Tipo de «Columna»…": the column's settings dialog.
    void editColumn(const QString& column);
    // Pushes the file viewer for one file of a row.
    void openFile(const QString& reference, const QString& title);
    // The browser of every file of the catalog by row.
    void openFilesDialog();
    void addRow();
    // Picks a file, previews it and adds its rows (one step of the state).
    void importRows();
    // The export flow for "csv" or "excel", with the catalog as it is now.
    void exportCatalog(const QString& value);
    // The card layout of a row of the page at the list's width.
    RowCardLayout cardLayout(int pageIndex) const;
    // A click at `pos` inside the card of row `pageIndex` (card coordinates).
    void clickCard(int pageIndex, const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh();
    void _rebuildHeaders();
    // The key of the current row of the way of showing chosen.
    std::optional<quint64> _currentRowKey() const;
    // A card header's menu: sorting by the column and its settings.
    void _showColumnMenu(const QString& column, const QPoint& global);
    void _showAddRowSheet();
    void _pressCardPart(int pageIndex, const RowCardLayout::Part& part);

    CatalogDetailViewModel* _vm = nullptr;
    CatalogRowsModel* _model = nullptr;
    AppPageScaffold* _scaffold = nullptr;
    AppIconButton* _editToggle = nullptr;
    AppIconButton* _addRow = nullptr;
    AppIconButton* _exportButton = nullptr;
    AppIconButton* _importButton = nullptr;
    QWidget* _keepOffline = nullptr;
    QWidget* _headerScroll = nullptr;
    AppIconButton* _undoButton = nullptr;
    AppIconButton* _redoButton = nullptr;
    QMenu* _exportMenu = nullptr;
    AppInlineMessage* _saveError = nullptr;
    SyncStatusBar* _syncStatus = nullptr;
    QWidget* _headerBar = nullptr;
    QHBoxLayout* _headerLayout = nullptr;
    QList<QWidget*> _headers;
    QStackedLayout* _main = nullptr;
    QWidget* _loading = nullptr;
    QWidget* _message = nullptr;
    QWidget* _listPage = nullptr;
    QWidget* _pageBar = nullptr;
    AppText* _range = nullptr;
    AppText* _page = nullptr;
    AppIconButton* _previous = nullptr;
    AppIconButton* _next = nullptr;
    RowCardList* _list = nullptr;
    QStackedWidget* _rowViews = nullptr;
    AppSegmentedControl* _viewModeControl = nullptr;
    AppButton* _filtersButton = nullptr;
    CatalogFilterPanel* _filterPanel = nullptr;
    void _refreshFilterPanel();
    CatalogSummaryBar* _summaryBar = nullptr;
    QString _currentViewName;
    QList<views::ViewColumn> _pendingViewColumns; // for the table once it is made
    CatalogTableView* _table = nullptr;
    CatalogGalleryView* _gallery = nullptr;
    QString _viewMode = QStringLiteral("cards");
    QString _mainState;
    QString _headersKey;
    bool _addSheetOpen = false;
};
