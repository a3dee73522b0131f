/*
 * Shows one catalog's rows as cards, a table or a gallery, with sorting, filters, saved views,
 * undo, import, export and the row dialogs. The state lives in CatalogDetailViewModel: controls
 * call it, its changed signal runs _refresh, and _refresh redraws the page from it. Cards and
 * gallery address rows by their index on the current page, but whatever waits for a dialog holds
 * the row's key, because rows may move meanwhile. Dialogs run as detached coroutines that hold the
 * page and the state through QPointer and test them after waiting. The table and the gallery are
 * built on first use.
 */
#include "CatalogDetailView.h"

#include "FileLabels.h"

#include "AddEditRowDialog.h"
#include "CatalogExportFlow.h"
#include "CatalogFilterPanel.h"
#include "CatalogGalleryView.h"
#include "CatalogSummaryBar.h"
#include "CatalogTableView.h"
#include "ColumnSettingsDialog.h"
#include "FilesModalDialog.h"
#include "ImportPreviewDialog.h"
#include "KeepOfflineAction.h"
#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "ResolveConflictDialog.h"
#include "RowHistoryDialog.h"
#include "SyncStatusBar.h"
#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppDivider.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppKeyboard.h"
#include "controls/AppLayouts.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "services/api/ApiClient.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "views/viewer/FileViewerView.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A column name with its sort arrow; active when the state sorts by it.
class SortableColumnHeader : public QAbstractButton {
public:
    // onTap is called unchecked, so it must be set; onMenu may be empty, and then the menu
    // requests do nothing. Active state and direction are fixed for the header's life: a change of
    // sort is shown by building new headers in _rebuildHeaders.
    SortableColumnHeader(const QString& column, bool active, SortDirection direction,
                         std::function<void()> onTap, std::function<void(const QPoint& global)> onMenu)
        : _active(active)
        , _direction(direction) {
        setText(column);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        QString state = QStringLiteral("sin ordenar");
        if (active && direction == SortDirection::ascending) state = QStringLiteral("orden ascendente");
        if (active && direction == SortDirection::descending) state = QStringLiteral("orden descendente");
        setAccessibleName(QStringLiteral("Ordenar por %1 (%2)").arg(column, state));
        setToolTip(QStringLiteral("Ordenar por %1").arg(column));
        connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
        // A right click, the Menu key or Shift+F10: the column's menu.
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, [this, onMenu](const QPoint& at) {
            // A request whose position lies outside the header opens the menu at its lower left
            // corner instead.
            if (onMenu) onMenu(mapToGlobal(rect().contains(at) ? at : rect().bottomLeft()));
        });
        appOnMenuKey(this, [this, onMenu] {
            if (onMenu) onMenu(mapToGlobal(rect().bottomLeft()));
        });
    }
    // Measured in bold even when the header is not active, so the width stays the same once
    // sorting makes the text bold. The 40 extra pixels hold margins and arrow: a text of 60 gives
    // a width of 100, where paintEvent leaves 64 for the text (10 to 74) and draws the arrow from
    // 76 to 92.
    QSize sizeHint() const override {
        QFont f = font();
        f.setBold(true);
        return {QFontMetrics(f).horizontalAdvance(text()) + 16 + 4 + 20, 30};
    }

protected:
    // The accent colour marks the sorted column and a thicker outline marks keyboard focus, so the
    // two can be told apart when both apply. The half-pixel inset keeps the one-pixel outline
    // inside the widget and on whole pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(0.12);
        QColor outline = accent;
        outline.setAlphaF(0.5);
        p.setPen(QPen(_active ? outline : c.border, hasFocus() ? 2 : 1));
        p.setBrush(_active ? fill : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QFont f = font();
        f.setBold(_active);
        p.setFont(f);
        p.setPen(_active ? accent : c.textPrimary);
        const QRect textRect = rect().adjusted(10, 0, -26, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        AppIconKind icon = AppIconKind::arrowUpDown;
        if (_active && _direction == SortDirection::descending) icon = AppIconKind::arrowDown;
        if (_active && _direction == SortDirection::ascending) icon = AppIconKind::arrowUp;
        AppIcon(icon).paint(p, QRectF(width() - 24, (height() - 16) / 2.0, 16, 16),
                            _active && _direction != SortDirection::none ? accent : c.textSecondary);
    }

private:
    bool _active;
    SortDirection _direction;
};

} // namespace

// ---------------------------------------------------------------- model

CatalogRowsModel::CatalogRowsModel(CatalogDetailViewModel* state, QObject* parent)
    : QAbstractListModel(parent)
    , _state(state) {
    // The model holds no rows of its own and reads them from the state on demand, so nothing has
    // to happen between begin and end; the reset makes the views ask for everything again.
    connect(state, &CatalogDetailViewModel::pageReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    // A single changed row is announced alone: a reset would also lose the list's current row.
    connect(state, &CatalogDetailViewModel::pageRowChanged, this, [this](int row) {
        const QModelIndex at = index(row);
        emit dataChanged(at, at);
    });
}

// A flat list: a valid parent is a row, and rows have no children.
int CatalogRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !_state ? 0 : _state->pageRowCount();
}

QVariant CatalogRowsModel::data(const QModelIndex& index, int role) const {
    // An index may be older than the page it is asked about, so the row is checked against the
    // present count before it is read.
    if (!_state || !index.isValid() || index.row() >= _state->pageRowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // Numbers run on across pages and start at 1: the first row of page 3 is 2 × kPageSize +
        // 1.
        const int number = (_state->currentPage() - 1) * CatalogDetailViewModel::kPageSize + index.row() + 1;
        return describeRow(_state->pageRow(index.row()), _state->catalog().columns, number,
                           !_state->pageRowConflicts(index.row()).empty(), &_state->catalog().columnSettings);
    }
    if (role == RowIndexRole) return index.row();
    return {};
}

// Gives the row as one sentence, for display and for screen readers. Row 3 in conflict with two
// columns and two files reads "Fila 3, en conflicto: Nombre: Ana, Edad: 20. 2 archivos". With
// `settings` null the values appear as stored; otherwise each is worded by its column's type.
QString CatalogRowsModel::describeRow(const CatalogRow& row, const QStringList& columns, int number,
                                      bool inConflict, const columns::ColumnSettings* settings) {
    QStringList cells;
    for (const QString& column : columns) {
        const QString stored = row.data.value(column);
        // Both texts go into one arg call, which fills the places in a single pass; chained calls
        // would also replace a "%2" that belongs to a column's name.
        cells << QStringLiteral("%1: %2").arg(
            column, settings ? columns::accessibleText(settings->typeOf(column), stored) : stored);
    }
    QString text = QStringLiteral("Fila %1").arg(number);
    if (inConflict) text += QStringLiteral(", en conflicto");
    if (!cells.isEmpty()) text += QStringLiteral(": ") + cells.join(QStringLiteral(", "));
    const qsizetype files = RowCardLayout::filesOf(row.files).size();
    if (files == 1) text += QStringLiteral(". 1 archivo");
    if (files > 1) text += QStringLiteral(". %1 archivos").arg(files);
    return text;
}

// ---------------------------------------------------------------- page

CatalogDetailView::CatalogDetailView(Catalog catalog, CatalogCallback onCatalogUpdated, QWidget* parent,
                                     qint64 storedRowCount)
    : QWidget(parent) {
    // Copied before the catalog is moved into the state below; the title and the accessible name
    // need it at the end.
    const QString name = catalog.name;
    _vm = new CatalogDetailViewModel(std::move(catalog), std::move(onCatalogUpdated));
    // Loading is asked for before the page listens to the state, so what happens until then is
    // picked up by the _refresh that closes this constructor.
    _vm->loadRemainingRows(storedRowCount);
    _model = new CatalogRowsModel(_vm, this);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 12);
    new AppContentWidth(body, column, appMaxContentWidth, QMargins(20, 12, 20, 12));
    column->setSpacing(10);

    AppInlineMessageOptions errorOptions;
    errorOptions.tone = AppMessageTone::error;
    errorOptions.icon = AppIcon(AppIconKind::errorCircle);
    errorOptions.boxed = true;
    errorOptions.fontSize = 14;
    errorOptions.onDismiss = [this] { _vm->clearSaveError(); };
    _saveError = new AppInlineMessage(std::nullopt, errorOptions);
    column->addWidget(_saveError);
    _syncStatus = new SyncStatusBar([this] { _vm->retryPendingChanges(); }, [this] { _vm->cancelSending(); });
    column->addWidget(_syncStatus);

    const QString description = _vm->catalog().description;
    if (!description.isEmpty()) {
        auto* text = new AppText(description, AppTextStyle::body);
        QFont df = text->font();
        // The body style may be sized in pixels or in points.
        if (df.pixelSize() > 0)
            df.setPixelSize(qRound(df.pixelSize() * 1.15));
        else
            df.setPointSizeF(df.pointSizeF() * 1.15);
        text->setFont(df);
        text->setWordWrap(true);
        column->addWidget(text);
        column->addWidget(new AppDivider);
    }

    // Column headers (sorting) and the files button, scrolling sideways.
    auto* headerScroll = new QScrollArea;
    headerScroll->setFrameShape(QFrame::NoFrame);
    headerScroll->setWidgetResizable(true);
    headerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    headerScroll->setFixedHeight(48);
    _headerBar = new QWidget;
    _headerLayout = new QHBoxLayout(_headerBar);
    _headerLayout->setContentsMargins(0, 4, 0, 4);
    _headerLayout->setSpacing(8);
    headerScroll->setWidget(_headerBar);
    headerScroll->setVisible(!_vm->catalog().columns.isEmpty());
    _headerScroll = headerScroll;
    // Beside the headers: cards, table or gallery.
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(headerScroll, 1);
    _viewModeControl = new AppSegmentedControl(
        {{QStringLiteral("cards"), QStringLiteral("Tarjetas")},
         {QStringLiteral("table"), QStringLiteral("Tabla")},
         {QStringLiteral("gallery"), QString::fromUtf8("Galería")}},
        QStringLiteral("cards"), [this](const QVariant& mode) { setViewMode(mode.toString()); });
    _viewModeControl->setAccessibleName(QStringLiteral("Vista de las filas"));
    // Filters over every view of the rows, shown on demand (Ctrl+Shift+F).
    _filtersButton = new AppButton(
        QStringLiteral("Filtros"), [this] { toggleFilterPanel(); }, AppIcon(AppIconKind::filter),
        AppButtonVariant::secondary, AppButtonSize::small);
    _filtersButton->setObjectName(QStringLiteral("filtersButton"));
    headerRow->addWidget(_filtersButton, 0, Qt::AlignVCenter);
    headerRow->addWidget(_viewModeControl, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);
    // The panel's callbacks are matched by position: filters, sort levels, save a view, apply a
    // view, remove a view. The panel names views by text, so applying one looks it up among the
    // saved views, and an unknown name does nothing.
    _filterPanel = new CatalogFilterPanel(
        {[this](const QList<rowfilter::ColumnFilter>& filters) { _vm->setFilters(filters); },
         [this](const QList<rowfilter::SortLevel>& levels) { _vm->setSortLevels(levels); },
         [this](const QString& name, bool isDefault) { saveCurrentView(name, isDefault); },
         [this](const QString& name) {
             for (const views::SavedView& v : _vm->savedViews())
                 if (v.name == name) applySavedView(v);
         },
         [this](const QString& name) {
             _vm->removeView(name);
             if (_currentViewName == name) _currentViewName.clear();
             AppSnackBar::show(this, QStringLiteral("Vista «%1» eliminada").arg(name), QColor(), 2500);
         }});
    _filterPanel->hide();
    column->addWidget(_filterPanel);
    auto* filtersKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    connect(filtersKey, &QShortcut::activated, this, [this] { toggleFilterPanel(); });

    auto* mainHolder = new QWidget;
    // Three pages, one of which _refresh shows: the loading indicator, a slot refilled with the
    // error or empty message, and the rows with their page bar and summary.
    _main = new QStackedLayout(mainHolder);
    _loading = new AppLoadingView(QStringLiteral("Cargando filas"));
    _main->addWidget(_loading);
    _message = new QWidget;
    // The layout installs itself on _message; showMessage in _refresh finds it again through
    // layout().
    new QVBoxLayout(_message);
    _message->layout()->setContentsMargins(0, 0, 0, 0);
    _main->addWidget(_message);
    _listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    _pageBar = new QWidget;
    auto* bar = new QHBoxLayout(_pageBar);
    bar->setContentsMargins(0, 0, 0, 0);
    _range = new AppText(QString(), AppTextStyle::small);
    _range->setColorRole(AppText::secondary());
    bar->addWidget(_range);
    bar->addStretch(1);
    _previous = new AppIconButton(AppIcon(AppIconKind::chevronLeft), QStringLiteral("Página anterior"),
                                  [this] { _vm->previousPage(); });
    bar->addWidget(_previous);
    _page = new AppText(QString(), AppTextStyle::body);
    QFont pf = _page->font();
    pf.setBold(true);
    _page->setFont(pf);
    bar->addWidget(_page);
    _next = new AppIconButton(AppIcon(AppIconKind::chevronRight), QStringLiteral("Página siguiente"),
                              [this] { _vm->nextPage(); });
    bar->addWidget(_next);
    listLayout->addWidget(_pageBar);
    // The list asks for a card's layout by row and width whenever it needs one, so the answer
    // reflects the current data, edit mode and conflicts. A row that is no longer on the page gets
    // an empty layout.
    _list = new RowCardList(
        [this](int row, int width, const QFont& font) {
            if (row < 0 || row >= _vm->pageRowCount()) return RowCardLayout{};
            return RowCardLayout::of(_vm->pageRow(row), _vm->catalog().columns, _vm->isEditing(), width, font,
                                     !_vm->pageRowConflicts(row).empty(), &_vm->catalog().columnSettings);
        },
        [this](int row, const RowCardLayout::Part& part) { _pressCardPart(row, part); });
    _list->setModel(_model);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setResizeMode(QListView::Adjust);
    // Cards differ in height with their values, files and buttons, so the list must measure each
    // one.
    _list->setUniformItemSizes(false);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, the list would receive mouse moves only while a button is held.
    _list->setMouseTracking(true);
    _list->setAccessibleName(QStringLiteral("Filas del catálogo"));
    _list->viewport()->setAutoFillBackground(false);
    // Lets eventFilter see Enter and Delete before the list handles them.
    _list->installEventFilter(this);
    _rowViews = new QStackedWidget;
    _rowViews->addWidget(_list);
    listLayout->addWidget(_rowViews, 1);
    // Under the table: the figures of its number columns over the rows shown.
    _summaryBar = new CatalogSummaryBar(_vm);
    listLayout->addWidget(_summaryBar);
    _main->addWidget(_listPage);
    column->addWidget(mainHolder, 1);

    // Toolbar: export menu, edit toggle, add row.
    _exportMenu = CatalogExportFlow::buildMenu(this, [this](const QString& value) { exportCatalog(value); });
    // The menu is built once and opened just below the button; the lambda reads _exportButton when
    // pressed, by which time it is set.
    _exportButton = new AppIconButton(AppIcon(AppIconKind::download), QStringLiteral("Exportar"), [this] {
        _exportMenu->popup(_exportButton->mapToGlobal(QPoint(0, _exportButton->height())));
    });
    _importButton = new AppIconButton(AppIcon(AppIconKind::table), QStringLiteral("Importar filas…"),
                                      [this] { importRows(); });
    _editToggle = new AppIconButton(AppIcon(AppIconKind::edit), QStringLiteral("Editar"),
                                    [this] { _vm->toggleEditing(); });
    _addRow =
        new AppIconButton(AppIcon(AppIconKind::add), QStringLiteral("Añadir fila"), [this] { addRow(); });
    _undoButton =
        new AppIconButton(AppIcon(AppIconKind::undo), QStringLiteral("Deshacer"), [this] { _vm->undo(); });
    _redoButton =
        new AppIconButton(AppIcon(AppIconKind::redo), QStringLiteral("Rehacer"), [this] { _vm->redo(); });
    AppPageScaffoldOptions options;
    options.title = name;
    options.leading = AppPageLeading::back;
    // Fetches the catalog's files for use without a link.
    auto* keepOffline = new KeepOfflineAction(_vm->catalog().id, [this] { return _vm->catalogWithRows(); });
    _keepOffline = keepOffline;
    options.toolbarActions = {_undoButton,   _redoButton, keepOffline, _exportButton,
                              _importButton, _editToggle, _addRow};
    _scaffold = new AppPageScaffold(options, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scaffold);
    setAccessibleName(name);

    // Ctrl+N adds a row from anywhere on the page.
    auto* add = new QShortcut(QKeySequence::New, this);
    connect(add, &QShortcut::activated, this, [this] { addRow(); });
    // Undo and redo of row changes; a text field with the focus keeps these
    // keys for its own text.
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    connect(undo, &QShortcut::activated, this, [this] { _vm->undo(); });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        auto* redo = new QShortcut(keys, this);
        connect(redo, &QShortcut::activated, this, [this] { _vm->redo(); });
    }
    // Ctrl+H: the history of the current row (of the cards, the table or the gallery).
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(history, &QShortcut::activated, this, [this] {
        if (const std::optional<quint64> key = _currentRowKey()) showRowHistoryOfKey(*key);
    });
    // The same steps from the rows' context menu.
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The row under the pointer, or the current one when the menu key asked.
        QModelIndex index = _list->indexAt(at);
        if (!index.isValid()) index = _list->currentIndex();
        // The key stays empty when no row is meant or the index is out of date. The menu opens all
        // the same, with the entries that need no row.
        std::optional<quint64> key;
        if (index.isValid() && index.row() < _vm->pageRowCount()) key = _vm->pageRowKey(index.row());
        showRowMenu(key, _list->viewport()->mapToGlobal(at));
    });
    appOnMenuKey(_list, [this] {
        const QModelIndex index = _list->currentIndex();
        std::optional<quint64> key;
        if (index.isValid() && index.row() < _vm->pageRowCount()) key = _vm->pageRowKey(index.row());
        // With no pointer to go by, the menu opens 16 pixels inside the current card, or inside
        // the viewport when there is no card.
        const QRect card = index.isValid() ? _list->visualRect(index) : QRect();
        showRowMenu(key, _list->viewport()->mapToGlobal(card.isValid() ? card.topLeft() + QPoint(16, 16)
                                                                       : QPoint(16, 16)));
    });

    // Connected only now because _refresh touches the headers, the toolbar, the lists and the
    // summary, which must all exist by then.
    connect(_vm, &ViewModel::changed, this, &CatalogDetailView::_refresh);
    // The way of showing the rows the user chose last for this catalog.
    if (auto prefs = PluginRegistry::instance().get<PreferencesStore>()) {
        // Only table and gallery need a switch, since the list of cards is already in front.
        // Preferences that cannot be read are logged and leave the page on cards.
        try {
            const QString mode = prefs->getString(viewModeKey(_vm->catalog().id)).value_or(QString());
            if (mode == QLatin1String("table") || mode == QLatin1String("gallery")) setViewMode(mode);
        } catch (const PreferencesError& e) {
            Log::line(QStringLiteral("⚠️ No se pudo leer la vista del catálogo: %1").arg(e.what()));
        }
    }
    // The catalog's default view, when it has one, is what the page opens on.
    if (const std::optional<views::SavedView> view = _vm->defaultView()) {
        // Comes after the stored mode, so a default view that names a mode of its own wins. The
        // panel gets its columns first because applySavedView then hands it the filters and sort
        // levels that refer to them.
        _filterPanel->setColumns(_vm->catalog().columns, _vm->catalog().columnSettings);
        applySavedView(*view);
    }
    // A quiet word when another device's changes come in.
    connect(_vm, &CatalogDetailViewModel::remoteChange, this, [this](int rows) {
        AppSnackBar::show(this,
                          rows == 1
                              ? QStringLiteral("Se recibió 1 cambio de otro dispositivo")
                              : QStringLiteral("Se recibieron %1 cambios de otro dispositivo").arg(rows),
                          QColor(), 2500);
    });
    // Draws the first state, whether or not the steps above have caused a refresh already.
    _refresh();
}

// The page made the state without a parent, so it decides here when the state ends: at once when
// nothing is being saved, or after its last save.
CatalogDetailView::~CatalogDetailView() {
    if (!_vm) return;
    _model->disconnect();
    // From here on no signal of the state may reach _refresh, whose widgets are about to be
    // destroyed.
    disconnect(_vm, nullptr, this, nullptr);
    if (_vm->isSaving()) {
        // The page goes; its saves do not: the state lives until they end, and
        // the list and the cache still get the saved catalog.
        CatalogDetailViewModel* vm = _vm;
        // The state is its own receiver, so this connection survives the page. deleteLater is used
        // because the lambda runs inside a signal of the object it removes.
        connect(vm, &ViewModel::changed, vm, [vm] {
            if (!vm->isSaving()) vm->deleteLater();
        });
    } else {
        delete _vm;
    }
}

// Rebuilds the headers only when sort column, direction or columns differ from the last time,
// which the key sums up. This matters because _refresh runs on every change of the state, and new
// buttons would drop the keyboard focus and interrupt a press. Column names are joined with a
// control character, which keeps neighbouring names apart. A catalog without columns has no
// headers and goes through the rebuild each time.
void CatalogDetailView::_rebuildHeaders() {
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(_vm->sortColumn().value_or(QString()))
                            .arg(int(_vm->sortDirection()))
                            .arg(_vm->catalog().columns.join(QChar(0x1F)));
    if (key == _headersKey && !_headers.isEmpty()) return;
    _headersKey = key;
    // An import may give a catalog without columns its first ones.
    if (_headerScroll) _headerScroll->setVisible(!_vm->catalog().columns.isEmpty());
    // Emptying the layout takes the files button away too, so it is made again below, after the
    // headers. _headers must be cleared along with it, as its pointers belong to the removed
    // buttons.
    clearAppLayout(_headerLayout);
    _headers.clear();
    for (const QString& c : _vm->catalog().columns) {
        const bool active = _vm->sortColumn() && *_vm->sortColumn() == c;
        auto* header = new SortableColumnHeader(
            c, active, active ? _vm->sortDirection() : SortDirection::none, [this, c] { _vm->toggleSort(c); },
            [this, c](const QPoint& global) { _showColumnMenu(c, global); });
        _headerLayout->addWidget(header);
        _headers << header;
    }
    auto* files = new AppButton(
        QStringLiteral("Archivos"), [this] { openFilesDialog(); }, AppIcon(AppIconKind::openInNew),
        AppButtonVariant::secondary, AppButtonSize::small);
    _headerLayout->addWidget(files);
    _headerLayout->addStretch(1);
}

void CatalogDetailView::toggleFilterPanel() {
    // isHidden tells whether the panel itself was hidden; isVisible would also be false while the
    // page around it is not on screen.
    const bool show = _filterPanel->isHidden();
    // The lines are built before the panel shows, so that the first takes the focus.
    if (show) _filterPanel->setColumns(_vm->catalog().columns, _vm->catalog().columnSettings);
    _filterPanel->setVisible(show);
    if (show) {
        _refreshFilterPanel();
        if (QWidget* first = _filterPanel->firstControl()) first->setFocus(Qt::ShortcutFocusReason);
    } else {
        // The focus may have been inside the panel that has just gone, so it returns to the button
        // that opened it.
        _filtersButton->setFocus(Qt::ShortcutFocusReason);
    }
}

// The state supplies the filters and sorting; the page adds what only it knows: the mode, the
// columns' arrangement and whether the view is the default.
void CatalogDetailView::saveCurrentView(const QString& name, bool isDefault) {
    views::SavedView view = _vm->currentView(name);
    view.isDefault = isDefault;
    view.mode = _viewMode;
    // The table exists only once it has been opened. Until then the arrangement from the last
    // applied view is still waiting in _pendingViewColumns, and saving that keeps it from being
    // lost.
    if (_table)
        view.columns = _table->viewColumns();
    else
        view.columns = _pendingViewColumns;
    // Set before the save, so that a refresh caused by saveView already shows this view as the
    // current one.
    _currentViewName = view.name;
    _vm->saveView(view);
    AppSnackBar::show(this, QStringLiteral("Vista «%1» guardada").arg(view.name), QColor(), 2500);
}

// The mode is switched before the columns are handed over because setViewMode may create the
// table. A view saved as a table therefore reaches it directly, while one saved as cards leaves
// its columns in _pendingViewColumns until the table is first opened.
void CatalogDetailView::applySavedView(const views::SavedView& view) {
    _currentViewName = view.name;
    _vm->applyView(view);
    if (!view.mode.isEmpty()) setViewMode(view.mode);
    if (_table)
        _table->applyViewColumns(view.columns);
    else
        _pendingViewColumns = view.columns;
    // Read back from the state rather than from the view, so the panel shows the filters and
    // levels that are really in force.
    _filterPanel->setState(_vm->filters(), _vm->sortLevels());
    _refreshFilterPanel();
}

// The button is kept up to date even with the panel closed: with two filters it reads "Filtros
// (2)", takes the filled icon and tells screen readers the number of matches too. The panel's
// contents are skipped while it is hidden, which is why toggleFilterPanel calls this again after
// showing it.
void CatalogDetailView::_refreshFilterPanel() {
    const int active = int(_vm->filters().size());
    const QString label = active ? QStringLiteral("Filtros (%1)").arg(active) : QStringLiteral("Filtros");
    _filtersButton->setLabel(label);
    _filtersButton->setAppIcon(AppIcon(active ? AppIconKind::filterFilled : AppIconKind::filter));
    _filtersButton->setAccessibleName(
        active ? QStringLiteral("Filtros, %1 activos, %2").arg(active).arg(_vm->matchCountText()) : label);
    if (_filterPanel->isHidden()) return;
    _filterPanel->setColumns(_vm->catalog().columns, _vm->catalog().columnSettings);
    // The sort levels are sent back because they can change elsewhere, as from a column header.
    // Filter values are not; only applySavedView writes those into the panel.
    _filterPanel->setSortState(_vm->sortLevels());
    _filterPanel->setStatus(_vm->matchCountText(), _vm->filterErrors());
    _filterPanel->setViews(_vm->savedViews(), _currentViewName);
}

// Brings the whole page in line with the state and can be run at any time, as it keeps little of
// its own: _mainState, the headers' key and the list's "editing" property only save needless
// rebuilding. It also opens the sheet for a new row when the state asks for it.
void CatalogDetailView::_refresh() {
    _rebuildHeaders();
    _refreshFilterPanel();
    // The figures belong to the table, so the bar is worked out only in that mode and hidden in
    // the others.
    if (_viewMode == QLatin1String("table"))
        _summaryBar->refresh();
    else
        _summaryBar->hide();
    // The table sorts from its own header.
    for (QWidget* header : std::as_const(_headers))
        header->setVisible(_viewMode != QLatin1String("table"));
    const bool editing = _vm->isEditing();
    // Exports and files for use offline take every row: they wait for the rest.
    _exportButton->setEnabled(!_vm->isLoadingRows());
    _keepOffline->setEnabled(!_vm->isLoadingRows());
    _editToggle->setAppIcon(AppIcon(editing ? AppIconKind::check : AppIconKind::edit));
    _editToggle->setTooltipText(editing ? QStringLiteral("Terminar edición") : QStringLiteral("Editar"));
    // "Añadir fila" stays in its place in both modes: the toolbar's icons do
    // not move under the pointer when edit mode changes.
    _undoButton->setEnabled(_vm->canUndo());
    _undoButton->setTooltipText(_vm->canUndo() ? QStringLiteral("Deshacer %1").arg(_vm->undoText())
                                               : QStringLiteral("Deshacer"));
    _redoButton->setEnabled(_vm->canRedo());
    _redoButton->setTooltipText(_vm->canRedo() ? QStringLiteral("Rehacer %1").arg(_vm->redoText())
                                               : QStringLiteral("Rehacer"));
    if (_vm->saveError())
        _saveError->setMessage(
            QStringLiteral("No se pudieron guardar los cambios: %1").arg(*_vm->saveError()));
    else
        _saveError->setMessage(std::nullopt);
    _syncStatus->setStatus(_vm->syncStatus());

    // The slot holds one message at a time; the previous one is cleared before the new one goes
    // in.
    auto showMessage = [this](QWidget* state) {
        QLayout* layout = _message->layout();
        clearAppLayout(layout);
        layout->addWidget(state);
        _main->setCurrentWidget(_message);
    };
    // The order decides what wins: loading hides an older error, an error hides the lack of rows,
    // and only then does an empty catalog count as empty.
    if (_vm->isLoading()) {
        _mainState = QStringLiteral("loading");
        _main->setCurrentWidget(_loading);
    } else if (_vm->errorMessage()) {
        _mainState = QStringLiteral("error");
        auto* retry = new AppButton(QStringLiteral("Reintentar"), [this] {
            startDetached(_vm->reloadCatalog(), QStringLiteral("recarga"));
        });
        showMessage(new AppEmptyState(AppIcon(AppIconKind::errorCircle),
                                      QStringLiteral("Error al cargar filas"), *_vm->errorMessage(), retry,
                                      AppColors::of(this).danger));
    } else if (_vm->rowCount() == 0) {
        // Built once on entering this state. Later refreshes leave it alone, so the button keeps
        // its focus while other things change; the error message is rebuilt each time because its
        // text may differ.
        if (_mainState != QLatin1String("empty")) {
            _mainState = QLatin1String("empty");
            // The way to the first row is on the page, in either mode.
            auto* add = new AppButton(
                QStringLiteral("Añadir fila"), [this] { addRow(); }, AppIcon(AppIconKind::add));
            showMessage(new AppEmptyState(AppIcon(AppIconKind::inbox),
                                          QStringLiteral("No hay filas disponibles"),
                                          QStringLiteral("Añade nuevas filas para comenzar"), add));
        }
    } else {
        _mainState = QStringLiteral("rows");
        // The table shows every row; cards and gallery go page by page.
        _pageBar->setVisible(_vm->storedRowCount() > CatalogDetailViewModel::kPageSize &&
                             _viewMode != QLatin1String("table"));
        // While rows are still arriving the label reports progress, with both numbers grouped the
        // way of the user's locale; afterwards it gives the range of the page.
        if (_vm->isLoadingRows())
            _range->setText(
                QStringLiteral("Cargando filas… %1 de %2")
                    .arg(QLocale().toString(_vm->rowCount()), QLocale().toString(_vm->storedRowCount())));
        else
            _range->setText(QStringLiteral("%1 filas").arg(_vm->rowsRange()));
        _page->setText(QStringLiteral("Página %1 de %2").arg(_vm->currentPage()).arg(_vm->totalPages()));
        _previous->setEnabled(_vm->currentPage() >= 2);
        _next->setEnabled(_vm->currentPage() < _vm->totalPages());
        _main->setCurrentWidget(_listPage);
        // Buttons appear or go in edit mode: the cards change height.
        if (_list->property("editing").toBool() != editing) {
            _list->setProperty("editing", editing);
            _list->partsChanged();
        }
    }
    // The state's flag stays set while the sheet is open and every refresh passes here;
    // _addSheetOpen keeps them from opening a second one.
    if (_vm->isAddRowSheetVisible() && !_addSheetOpen) _showAddRowSheet();
}

// Empty whenever the page bar is not on offer: while loading, on a message, in the table, or when
// the rows fit one page.
QString CatalogDetailView::pageBarRange() const {
    return _mainState == QLatin1String("rows") && !_pageBar->isHidden() ? _range->text() : QString();
}

QString CatalogDetailView::pageBarPage() const {
    return pageBarRange().isEmpty() ? QString() : _page->text();
}

RowCardLayout CatalogDetailView::cardLayout(int pageIndex) const {
    return _list->cardLayout(pageIndex);
}

void CatalogDetailView::clickCard(int pageIndex, const QPoint& pos) {
    _list->clickCard(pageIndex, pos);
}

// Turns a press on a part of a card into the page's action for that row. The list reports it
// through the callback given in the constructor.
void CatalogDetailView::_pressCardPart(int pageIndex, const RowCardLayout::Part& part) {
    switch (part.kind) {
    case RowCardLayout::Part::resolveConflict:
        resolveConflict(pageIndex);
        break;
    case RowCardLayout::Part::editRow:
        editRow(pageIndex);
        break;
    case RowCardLayout::Part::deleteRow:
        confirmDeleteRow(pageIndex);
        break;
    case RowCardLayout::Part::file: {
        // The layout is worked out anew, so the chip's number is checked against the chips the
        // card has now before its file is opened.
        const RowCardLayout l = cardLayout(pageIndex);
        if (part.chip >= 0 && part.chip < l.chips.size())
            openFile(l.chips[part.chip].reference, l.chips[part.chip].title);
        break;
    }
    }
}

// Returning true keeps the key from the list, false lets it through. Enter on a row opens its
// editor and turns edit mode on first if needed; Delete works only in edit mode, so a stray key
// outside it does nothing.
bool CatalogDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = _list->currentIndex().isValid() ? _list->currentIndex().row() : -1;
        // Return on a button or chip of the card presses it (the list does).
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && _list->focusedPart() >= 0)
            return false;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
            if (!_vm->isEditing()) _vm->toggleEditing();
            editRow(row);
            return true;
        }
        if (key->key() == Qt::Key_Delete && row >= 0 && _vm->isEditing()) {
            confirmDeleteRow(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Only raises the state's flag. The sheet opens from _refresh when the state reports the change,
// so the toolbar, Ctrl+N and the empty page's button share one path.
void CatalogDetailView::addRow() {
    if (!_vm->isEditing()) _vm->toggleEditing();
    _vm->showAddRowSheet();
}

void CatalogDetailView::importRows() {
    // The preview gives the rows; the state adds them all in one step.
    // Cells going to typed columns are stored the columns' way.
    auto run = [](QPointer<CatalogDetailView> page, QStringList columns,
                  columns::ColumnSettings settings) -> QCoro::Task<void> {
        // The dialog works with the columns and settings as they were when the import began; the
        // coroutine holds its own copies as parameters.
        const QPointer<QWidget> context(page.data());
        const ImportPreviewDialog::Mode mode = ImportPreviewDialog::Mode::intoCatalog;
        std::optional<ImportPreviewDialog::Outcome> outcome =
            co_await ImportPreviewDialog::run(context, columns, mode, QString(), settings);
        // The page or its state may have gone while the preview was open, and no outcome means it
        // was closed without importing. Neither may reach the lines below.
        if (!page || !page->_vm || !outcome) co_return;
        const qsizetype count = outcome->rows.rows.size();
        page->_vm->importRows(outcome->rows.newColumns, outcome->rows.rows, outcome->rows.newColumnSettings);
        const QString message = count == 1 ? QString::fromUtf8("✅ Se importó 1 fila")
                                           : QString::fromUtf8("✅ Se importaron %1 filas").arg(count);
        AppSnackBar::show(page, message, AppColors::of(page).success, 3000);
    };
    startDetached(
        run(QPointer<CatalogDetailView>(this), _vm->catalog().columns, _vm->catalog().columnSettings),
        QStringLiteral("importar filas"));
}

void CatalogDetailView::exportCatalog(const QString& value) {
    // The export gets a copy of the catalog with its rows as they stand now. The button for it is
    // disabled while rows are still loading, because the copy would hold only part of them.
    startDetached(CatalogExportFlow::run(QPointer<QWidget>(this), _vm->catalogWithRows(), value),
                  QStringLiteral("exportar catálogo"));
}

// Runs one sheet for a new row from opening to closing. Two flags work together: the state's says
// that a sheet is wanted and _addSheetOpen that one is up. Both must be down at the end, or the
// next _refresh would open another sheet or none could open again.
void CatalogDetailView::_showAddRowSheet() {
    _addSheetOpen = true;
    QPointer<CatalogDetailView> self(this);
    QPointer<CatalogDetailViewModel> vm(_vm);
    // The callbacks are created before the dialog they have to close, so they share this cell,
    // filled once the dialog exists. The QPointer in it turns null when the dialog is destroyed,
    // which makes a late call harmless.
    auto dialog = std::make_shared<QPointer<QWidget>>();
    const Catalog catalog = _vm->catalog();
    auto builder = [vm, dialog, catalog]() -> QWidget* {
        auto* d = new AddEditRowDialog(
            catalog, std::nullopt,
            [vm, dialog](const OrderedStringMap& data, const RowFiles& files) {
                if (vm) {
                    // The row is stored and the flag lowered before the sheet closes, so a refresh
                    // caused by either finds _addSheetOpen still set and opens nothing.
                    vm->addRow(data, files);
                    vm->hideAddRowSheet();
                }
                if (*dialog) AppDialog::closeSheetOf(*dialog);
            },
            [vm, dialog] {
                if (vm) vm->hideAddRowSheet();
                if (*dialog) AppDialog::closeSheetOf(*dialog);
            });
        *dialog = d;
        return d;
    };
    // State is passed as parameters and not captured: the coroutine frame owns its parameters,
    // while captures would die with this lambda when the method returns.
    auto run = [](QPointer<CatalogDetailView> page, QPointer<CatalogDetailViewModel> state,
                  std::function<QWidget*()> build) -> QCoro::Task<void> {
        co_await showAppDialog(page, build, false);
        // Covers a sheet closed by other means than its two callbacks: the state would still want
        // it, and the next refresh would open it again.
        if (state && state->isAddRowSheetVisible()) state->hideAddRowSheet();
        if (page) page->_addSheetOpen = false;
    };
    startDetached(run(self, vm, builder), QStringLiteral("añadir fila"));
}

// Turns the page index into a key at once, since the index holds only until the page, the sorting
// or the filters change.
void CatalogDetailView::editRow(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _vm->pageRowCount()) return;
    editRowWithKey(_vm->pageRowKey(pageIndex));
}

// Works for a row on any page, which the table needs because it shows them all. A key that is no
// longer among the ordered rows does nothing.
void CatalogDetailView::editRowWithKey(quint64 key) {
    const int at = _vm->orderedIndexOfKey(key);
    if (at < 0) return;
    QPointer<CatalogDetailViewModel> vm(_vm);
    QPointer<CatalogDetailView> page(this);
    // This copy is both what the dialog shows and the starting point handed to saveEditedRow,
    // which needs it to tell the user's changes from those that arrived meanwhile.
    const CatalogRow row = _vm->orderedRow(at);
    const Catalog catalog = _vm->catalog();
    auto dialog = std::make_shared<QPointer<QWidget>>();
    auto builder = [vm, page, dialog, catalog, row, key]() -> QWidget* {
        auto* d = new AddEditRowDialog(
            catalog, row,
            [vm, dialog, key, row](const OrderedStringMap& data, const RowFiles& files) {
                // Found again by its key (the page may have moved meanwhile, or
                // the row left it), and merged with what changed in it since.
                if (vm) vm->saveEditedRow(key, row, data, files);
                if (*dialog) AppDialog::closeSheetOf(*dialog);
            },
            [dialog] {
                if (*dialog) AppDialog::closeSheetOf(*dialog);
            });
        // A row the server has: its versions, in place of the editor.
        if (row.revision)
            d->setHistoryAction([vm, page, dialog, key] {
                if (*dialog) AppDialog::closeSheetOf(*dialog);
                if (!vm || !page) return;
                for (int i = 0; i < vm->pageRowCount(); ++i)
                    page->showRowHistoryOfKey(key);
            });
        *dialog = d;
        return d;
    };
    auto run = [](QPointer<CatalogDetailView> page, std::function<QWidget*()> build) -> QCoro::Task<void> {
        if (page) co_await showAppDialog(page, build, false);
    };
    startDetached(run(QPointer<CatalogDetailView>(this), builder), QStringLiteral("editar fila"));
}

void CatalogDetailView::confirmDeleteRow(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _vm->pageRowCount()) return;
    // The question takes time, so the key goes along and the row's index is looked up after the
    // answer. Keeping the index could delete a different row if the rows had moved.
    auto ask = [](QPointer<CatalogDetailView> page, QPointer<CatalogDetailViewModel> vm,
                  quint64 key) -> QCoro::Task<void> {
        if (!page) co_return;
        const bool yes = co_await AppDialog::confirm(
            page, QString::fromUtf8("Eliminar"),
            QString::fromUtf8(
                "¿Estás seguro de que quieres eliminar esta fila? Esta acción no se puede deshacer."),
            QString::fromUtf8("Eliminar fila"), true);
        if (!yes || !vm) co_return;
        // deleteRow takes a page index, so the search covers the current page; if the row has left
        // it by now, nothing is deleted. The loop ends at the match because the remaining indexes
        // shift after a deletion.
        for (int i = 0; i < vm->pageRowCount(); ++i) {
            if (vm->pageRowKey(i) == key) {
                vm->deleteRow(i);
                break;
            }
        }
    };
    startDetached(ask(QPointer<CatalogDetailView>(this), QPointer<CatalogDetailViewModel>(_vm),
                      _vm->pageRowKey(pageIndex)),
                  QStringLiteral("eliminar fila"));
}

void CatalogDetailView::resolveConflict(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _vm->pageRowCount()) return;
    resolveConflictOfKey(_vm->pageRowKey(pageIndex));
}

// Opens nothing when the row has no conflicts left or is no longer among the rows, as can happen
// if one was settled just before. The dialog works on copies of the row and its conflicts, and the
// answer goes back to the state by key.
void CatalogDetailView::resolveConflictOfKey(quint64 key) {
    const json::Array conflicts = _vm->rowConflictsOfKey(key);
    const int at = _vm->orderedIndexOfKey(key);
    if (conflicts.empty() || at < 0) return;
    QPointer<CatalogDetailViewModel> vm(_vm);
    const CatalogRow row = _vm->orderedRow(at);
    std::function<QWidget*()> builder = [vm, key, row, conflicts]() -> QWidget* {
        return new ResolveConflictDialog(row, conflicts,
                                         [vm, key](const std::optional<OrderedStringMap>& data) {
                                             // Found again by its key: the rows may have moved meanwhile.
                                             if (vm) vm->resolveConflictOfKey(key, data);
                                         });
    };
    auto run = [](QPointer<CatalogDetailView> page, std::function<QWidget*()> build) -> QCoro::Task<void> {
        if (page) co_await showAppDialog(page, build, false);
    };
    startDetached(run(QPointer<CatalogDetailView>(this), builder), QStringLiteral("resolver conflicto"));
}

void CatalogDetailView::showRowHistory(int pageIndex) {
    if (pageIndex < 0 || pageIndex >= _vm->pageRowCount()) return;
    showRowHistoryOfKey(_vm->pageRowKey(pageIndex));
}

// Reads the versions first and opens the dialog only once they are there. A failed read ends in a
// message on the page, and no dialog appears.
void CatalogDetailView::showRowHistoryOfKey(quint64 key) {
    if (_vm->orderedIndexOfKey(key) < 0) return;
    auto run = [](QPointer<CatalogDetailView> page, QPointer<CatalogDetailViewModel> vm,
                  quint64 key) -> QCoro::Task<void> {
        if (!page || !vm) co_return;
        const Outcome<QList<SyncService::RowVersion>> read = co_await attempt(vm->rowHistoryOfKey(key));
        // Checked again after the read: the user may have left the page while waiting, and
        // everything below uses both.
        if (!page || !vm) co_return;
        if (!read.ok()) {
            const QString why = describeApiError(read.failure(), QStringLiteral("Inténtalo de nuevo."));
            AppSnackBar::show(page, QStringLiteral("No se pudo cargar el historial: %1").arg(why),
                              AppColors::of(page).danger);
            co_return;
        }
        // Columns and versions are copied for the dialog, so later changes in the state do not
        // alter the list it shows.
        const QStringList columns = vm->catalog().columns;
        const QList<SyncService::RowVersion> versions = read.value();
        std::function<QWidget*()> build = [vm, key, columns, versions]() -> QWidget* {
            return new RowHistoryDialog(columns, versions, [vm, key](const CatalogRow& version) {
                // Found again by its key: the rows may have moved meanwhile.
                if (vm) vm->restoreVersionOfKey(key, version);
            });
        };
        co_await showAppDialog(page, build, false);
    };
    startDetached(run(QPointer<CatalogDetailView>(this), QPointer<CatalogDetailViewModel>(_vm), key),
                  QStringLiteral("historial de la fila"));
}

// Finds the row that Ctrl+H acts on in the view now shown. The table gives a key directly because
// it is not paged; cards and gallery give a page index, which is checked against the current page
// before it becomes a key.
std::optional<quint64> CatalogDetailView::_currentRowKey() const {
    if (_viewMode == QLatin1String("table") && _table) return _table->currentRowKey();
    int pageIndex = -1;
    if (_viewMode == QLatin1String("gallery") && _gallery)
        pageIndex = _gallery->currentPageIndex();
    else if (_list->currentIndex().isValid())
        pageIndex = _list->currentIndex().row();
    if (pageIndex < 0 || pageIndex >= _vm->pageRowCount()) return std::nullopt;
    return _vm->pageRowKey(pageIndex);
}

// One menu for the cards, the gallery and the menu key. The row's entries appear only if the key
// still names a row; the columns' types and undo and redo are offered without one. It lives on the
// stack because exec waits until it closes.
void CatalogDetailView::showRowMenu(std::optional<quint64> key, const QPoint& global) {
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Acciones de la fila"));
    if (key && _vm->orderedIndexOfKey(*key) >= 0) {
        // The actions capture a plain copy of the key, so they do not depend on the optional
        // argument.
        const quint64 k = *key;
        if (!_vm->rowConflictsOfKey(k).empty())
            menu.addAction(QStringLiteral("Resolver conflicto"), this,
                           [this, k] { resolveConflictOfKey(k); });
        // Shows Ctrl+H beside the entry; with the menu closed, the shortcut made in the
        // constructor answers that key.
        menu.addAction(QStringLiteral("Historial"), this, [this, k] { showRowHistoryOfKey(k); })
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
        menu.addSeparator();
    }
    // The columns' settings, which the cards and the gallery have no header for.
    if (!_vm->catalog().columns.isEmpty()) {
        QMenu* columnsMenu = menu.addMenu(QStringLiteral("Columnas"));
        columnsMenu->setAccessibleName(QStringLiteral("Columnas"));
        for (const QString& c : _vm->catalog().columns)
            columnsMenu->addAction(QStringLiteral("Tipo de «%1»…").arg(c), this,
                                   [this, c] { editColumn(c); });
        menu.addSeparator();
    }
    // The tooltip already names the step, as "Deshacer" followed by its text, since _refresh
    // writes it there.
    QAction* undoItem = menu.addAction(_undoButton->toolTip(), this, [this] { _vm->undo(); });
    undoItem->setEnabled(_vm->canUndo());
    QAction* redoItem = menu.addAction(_redoButton->toolTip(), this, [this] { _vm->redo(); });
    redoItem->setEnabled(_vm->canRedo());
    menu.exec(global);
}

// Offers by right click or menu key what a click on the header does, and the column's settings
// besides. The actions copy the name because sorting rebuilds the headers.
void CatalogDetailView::_showColumnMenu(const QString& column, const QPoint& global) {
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Acciones de la columna %1").arg(column));
    menu.addAction(QStringLiteral("Ordenar por «%1»").arg(column), this,
                   [this, column] { _vm->toggleSort(column); });
    menu.addAction(QStringLiteral("Tipo de «%1»…").arg(column), this, [this, column] { editColumn(column); });
    menu.exec(global);
}

void CatalogDetailView::editColumn(const QString& column) {
    // The settings flow gets guarded pointers, since it may outlast both the page and the state.
    startDetached(editColumnSettings(QPointer<QWidget>(this), QPointer<CatalogDetailViewModel>(_vm), column),
                  QStringLiteral("ajustes de columna"));
}

void CatalogDetailView::openFile(const QString& reference, const QString& title) {
    // Created without a parent, so it must be disposed of here when no page stack surrounds this
    // view to receive it.
    auto* viewer = new FileViewerView(reference, title);
    if (auto* stack = AppPageStack::of(this))
        stack->push(viewer);
    else
        viewer->deleteLater();
}

void CatalogDetailView::openFilesDialog() {
    QPointer<CatalogDetailView> self(this);
    // The dialog lists files over the whole catalog, not just the current page, hence the copy
    // with all the rows held now.
    const Catalog catalog = _vm->catalogWithRows();
    std::function<QWidget*()> builder = [self, catalog]() -> QWidget* {
        return new FilesModalDialog(catalog, [self](const QString& reference, const QString& title) {
            if (self) self->openFile(reference, title);
        });
    };
    auto run = [](QPointer<CatalogDetailView> page, std::function<QWidget*()> build) -> QCoro::Task<void> {
        if (page) co_await showAppDialog(page, build);
    };
    startDetached(run(self, builder), QStringLiteral("archivos del catálogo"));
}

// One entry per catalog: the id "abc" gives "catalog_view_mode/abc". The constructor reads and
// setViewMode writes under the same key, so both must go through here.
QString CatalogDetailView::viewModeKey(const QString& catalogId) {
    return QStringLiteral("catalog_view_mode/") + catalogId;
}

// Switches the view of the rows, for the control, the stored preference and saved views alike. Any
// other text is ignored, so a mode that is not known here leaves the page as it is.
void CatalogDetailView::setViewMode(const QString& mode) {
    if (mode != QLatin1String("cards") && mode != QLatin1String("table") && mode != QLatin1String("gallery"))
        return;
    // Has to be read before the switch, because hiding the current view takes the focus away from
    // it.
    const bool hadFocus =
        _rowViews->currentWidget() && _rowViews->currentWidget()->isAncestorOf(focusWidget());
    // Built at the first request and kept from then on, so a later return finds it as it was. Its
    // actions work with keys because its rows are not those of one page.
    if (mode == QLatin1String("table") && !_table) {
        _table = new CatalogTableView(
            _vm, [this](const QString& reference, const QString& title) { openFile(reference, title); });
        // The whole row (its files too) in the row editor.
        _table->setEditRowAction([this](quint64 key) { editRowWithKey(key); });
        // A row's versions and its conflict, as from a card's menu.
        _table->setRowHistoryAction([this](quint64 key) { showRowHistoryOfKey(key); });
        _table->setResolveConflictAction([this](quint64 key) { resolveConflictOfKey(key); });
        _rowViews->addWidget(_table);
        // Columns from a view applied before the table existed are handed over once; exchange
        // empties the store in the same step, so from here on the table holds them.
        if (!_pendingViewColumns.isEmpty()) _table->applyViewColumns(std::exchange(_pendingViewColumns, {}));
    }
    if (mode == QLatin1String("gallery") && !_gallery) {
        CatalogGalleryView::Actions actions;
        // A row opens its editor, as Enter on a card does.
        actions.openRow = [this](int pageIndex) {
            if (!_vm->isEditing()) _vm->toggleEditing();
            editRow(pageIndex);
        };
        actions.openFile = [this](const QString& reference, const QString& title) {
            openFile(reference, title);
        };
        actions.rowMenu = [this](int pageIndex, const QPoint& global) {
            // The index is checked when the menu is asked for, since the page may have changed
            // since the gallery was drawn.
            if (pageIndex >= 0 && pageIndex < _vm->pageRowCount())
                showRowMenu(_vm->pageRowKey(pageIndex), global);
        };
        _gallery = new CatalogGalleryView(_vm, actions);
        _rowViews->addWidget(_gallery);
    }
    QWidget* shown = _list;
    if (mode == QLatin1String("table")) shown = _table;
    if (mode == QLatin1String("gallery")) shown = _gallery;
    _rowViews->setCurrentWidget(shown);
    // The focus moves along only if it was in the rows; someone working in the filter panel or the
    // toolbar stays there.
    if (hadFocus) shown->setFocus(Qt::OtherFocusReason);
    // Needed when the change did not come from the control, as with the stored preference or a
    // saved view.
    _viewModeControl->setSelectedValue(mode);
    // Stored only on a real change. A failed write is logged and the new mode still applies for
    // this visit.
    if (mode != _viewMode) {
        _viewMode = mode;
        if (auto prefs = PluginRegistry::instance().get<PreferencesStore>()) {
            try {
                prefs->setString(viewModeKey(_vm->catalog().id), mode);
            } catch (const PreferencesError& e) {
                Log::line(
                    QStringLiteral("⚠️ No se pudo guardar la vista del catálogo: %1").arg(e.what()));
            }
        }
    }
    // Comes last because the headers, the page bar and the summary depend on _viewMode, which has
    // just been set.
    _refresh();
}
