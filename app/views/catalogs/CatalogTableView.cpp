/*
 * Shows a catalog's rows as a spreadsheet made of two table views side by side: the left one holds
 * column 0 and the row numbers, the right one the other columns. Both views share one model and
 * one selection model, so the current cell and the selection span them while the focus moves to
 * the view that shows the current column. Keys and editor commits go through the owning widget,
 * which works out the next cell in visible column order and sends changes to the view model by row
 * key. Model resets are bracketed by a flag, and the current cell is put back from its saved key
 * and column afterwards.
 */
#include "CatalogTableView.h"

#include "CatalogTableModel.h"
#include "ColumnSettingsDialog.h"
#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "TabSeparatedText.h"
#include "controls/AppAccessibility.h"
#include "controls/AppDialog.h"
#include "controls/AppKeyboard.h"
#include "controls/AppSnackBar.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "utils/Async.h"
#include "utils/Log.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Fixes the height of the rows in both grids, and neighbour() divides the viewport by it to size a
// page move, so the two uses have to stay the same number.
constexpr int kRowHeight = 30;
constexpr int kChipGap = 6;

// Kinds other than 0 and 1 fall to the video icon. A chip map without a kind reads as 0 through
// toInt(), and so gets the image icon.
AppIconKind chipIcon(int kind) {
    switch (kind) {
    case 0:
        return AppIconKind::image;
    case 1:
        return AppIconKind::document;
    default:
        return AppIconKind::videoCamera;
    }
}

// One chip as laid out in a cell. The rect is in the coordinates of the cell rect that was passed
// in, so painting and hit testing can use it directly.
struct ChipRect {
    QRect rect;
    QString reference;
    QString title;
    int kind = 0;
};

// The chips of a files cell, left to right, as far as the cell reaches.
QList<ChipRect> layChips(const QRect& cell, const QVariantList& chips, const QFontMetrics& fm) {
    // Painting and clicking both call this with the option's rect and font metrics, so what is
    // drawn is what can be hit. A change to the geometry in just one of them would make clicks
    // miss their chip.
    QList<ChipRect> out;
    int x = cell.x() + 4;
    // The chip leaves 4 pixels above and below: a cell 30 high gives 22. Low cells still get a
    // chip of 16.
    const int h = std::max(16, cell.height() - 8);
    for (const QVariant& v : chips) {
        const QVariantMap m = v.toMap();
        const QString title = m.value(QStringLiteral("title")).toString();
        // Padding, icon, gap, title and padding, capped at 180. A title 50 pixels wide gives 8 +
        // 16 + 6 + 50 + 8 = 88; one of 200 would give 238 and is held at 180, where paint() elides
        // it.
        const int w = std::min(180, 8 + 16 + 6 + fm.horizontalAdvance(title) + 8);
        // Stops once the space left is too small for a usable chip. Since x is below right - 8
        // past this line, the narrowed width on the next one stays positive.
        if (x >= cell.right() - 8) break;
        const QRect r(x, cell.y() + (cell.height() - h) / 2, std::min(w, cell.right() - x - 2), h);
        out.append({r, m.value(QStringLiteral("reference")).toString(), title,
                    m.value(QStringLiteral("kind")).toInt()});
        // Advances by the full width even when the chip was cut at the cell's edge, which makes
        // the next pass stop at the check above.
        x += w + kChipGap;
    }
    return out;
}

// Draws the cells (file cells as chips) and edits text cells. Enter, Tab and
// Shift+Tab in an editor save the cell and move on as a spreadsheet does.
class GridCellDelegate : public QStyledItemDelegate {
public:
    using EditorKey = std::function<void(int key, Qt::KeyboardModifiers modifiers)>;
    using OpenFile = CatalogTableView::OpenFile;

    // The two callbacks keep the delegate free of navigation: it reports the key that ended an
    // edit and the file that was clicked, and the table view decides what follows.
    GridCellDelegate(QObject* parent, EditorKey onKey, OpenFile openFile)
        : QStyledItemDelegate(parent)
        , _onKey(std::move(onKey))
        , _openFile(std::move(openFile)) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A valid value in this role is what marks a files cell, even when its list is empty.
        // Other cells keep the standard painting.
        const QVariant chips = index.data(CatalogTableModel::FileChipsRole);
        if (!chips.isValid()) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text removed, the style draws just the cell's background, selection and focus,
        // and the chips go on top. Left in place, the text would show through beneath them.
        opt.text.clear();
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        const AppColors c = AppColors::of(w);
        const QColor accent = option.palette.color(QPalette::Highlight);
        // Pen, brush, font and render hints are changed below, and the view goes on to paint other
        // cells with the same painter, so its state is put back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setFont(option.font);
        for (const ChipRect& chip : layChips(option.rect, chips.toList(), option.fontMetrics)) {
            QColor fill = accent;
            fill.setAlphaF(0.12);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(QRectF(chip.rect), 7, 7);
            AppIcon(chipIcon(chip.kind))
                .paint(*p, QRectF(chip.rect.x() + 6, chip.rect.center().y() - 7, 14, 14), accent);
            p->setPen(option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                            : c.textPrimary);
            // The text starts after 6 of padding, the 14 pixel icon and a 6 pixel gap, hence 26.
            // The chip of 88 from a 50 pixel title leaves 88 - 26 - 6 = 56, so that title is drawn
            // whole.
            const QRect text = chip.rect.adjusted(26, 0, -6, 0);
            p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                        option.fontMetrics.elidedText(chip.title, Qt::ElideRight, text.width()));
        }
        p->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Acts on the release, for the left button. A hit returns true so that the base class does
        // not handle the same event; a release between chips goes on to it as usual.
        if (event->type() == QEvent::MouseButtonRelease) {
            const QVariant chips = index.data(CatalogTableModel::FileChipsRole);
            auto* me = static_cast<QMouseEvent*>(event);
            if (chips.isValid() && me->button() == Qt::LeftButton) {
                for (const ChipRect& chip : layChips(option.rect, chips.toList(), option.fontMetrics)) {
                    if (chip.rect.contains(me->position().toPoint())) {
                        _openFile(chip.reference, chip.title);
                        return true;
                    }
                }
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

    // Choices for Sí/No, list and rating columns; a line with the form a
    // value takes for the others (the text shown is what is edited).
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // With a model of another class the setting stays at its default and the name stays empty,
        // so the later steps need no null checks.
        const auto* model = qobject_cast<const CatalogTableModel*>(index.model());
        const columns::ColumnSetting setting =
            model ? model->settingOf(index.column()) : columns::ColumnSetting{};
        const QString name = model ? model->columnTitle(index.column()) : QString();
        QStringList choices;
        switch (setting.type) {
        case columns::ColumnType::boolean:
            // The blank entry comes first in the three kinds of choice. It is how a cell is
            // emptied, and setEditorData() and setModelData() both count on it being at index 0.
            choices = {QString(), QStringLiteral("Sí"), QStringLiteral("No")};
            break;
        case columns::ColumnType::list:
            choices = QStringList{QString()} + setting.options;
            break;
        case columns::ColumnType::rating:
            choices << QString();
            // Ratings run from 0 to the maximum, so after the blank entry rating r sits at index r
            // + 1. setModelData() undoes that shift.
            for (int r = 0; r <= columns::kRatingMax; ++r)
                choices << columns::displayText(setting.type, QString::number(r));
            break;
        default:
            break;
        }
        // A list column with no options has just the blank entry, and gets a line editor instead
        // of a combo with nothing to choose.
        if (choices.size() > 1) {
            auto* combo = new QComboBox(parent);
            combo->addItems(choices);
            combo->setAccessibleName(name);
            // Inside its cell, with only the column's header to name it.
            describeUnlabelledCombo(combo);
            combo->setFrame(false);
            return combo;
        }
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        editor->setAccessibleName(name);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            if (setting.type == columns::ColumnType::date)
                line->setPlaceholderText(QStringLiteral("dd/mm/aaaa"));
            if (setting.type == columns::ColumnType::number)
                line->setPlaceholderText(QStringLiteral("1.234,5"));
        }
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // findText() gives -1 for text that is not among the choices, and the max turns that
            // into 0, the blank entry.
            combo->setCurrentIndex(std::max(0, combo->findText(index.data(Qt::EditRole).toString())));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const auto* table = qobject_cast<const CatalogTableModel*>(model);
            QString text = combo->currentText();
            // A rating is chosen by its stars and stored by its number.
            if (table && table->settingOf(index.column()).type == columns::ColumnType::rating &&
                combo->currentIndex() > 0)
                text = QString::number(combo->currentIndex() - 1);
            // For a rating, index 4 stands for the number 3, because index 0 is blank. The blank
            // entry itself goes on as empty text, and the other column types pass the text as
            // shown.
            model->setData(index, text, Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

protected:
    bool eventFilter(QObject* editor, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // These keys are taken before the base filter sees them. It would answer Tab by
            // opening an editor in the next cell by its own rules, while here the next cell
            // becomes current without an editor.
            const int k = key->key();
            if (k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Return || k == Qt::Key_Enter) {
                auto* w = qobject_cast<QWidget*>(editor);
                const Qt::KeyboardModifiers mods = key->modifiers();
                // commitData() can end in a model reset that destroys the editor, so the pointer
                // has to be checked again before it is used for closing.
                QPointer<QWidget> alive(w);
                emit commitData(w);
                // A saved cell that moved its row (a sorted column) reset the
                // grid, which already took its editors away.
                if (alive && alive->isVisible()) emit closeEditor(w, QAbstractItemDelegate::NoHint);
                // Called after the commit and the close, so that the table view works from the
                // current cell as it stands once the row has taken its new place. The modifiers
                // were copied before the commit for this call.
                _onKey(k, mods);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

private:
    EditorKey _onKey;
    OpenFile _openFile;
};

// The catalog's id is added to this, so each catalog keeps its own column layout.
const QString kColumnsKeyPrefix = QStringLiteral("catalog_table_columns/");

} // namespace

// ---------------------------------------------------------------------------

CatalogGridPart::CatalogGridPart(CatalogTableView* owner, bool frozen)
    : QTableView(owner)
    , _owner(owner)
    , _frozen(frozen) {
    // Both grids take the same settings as far as the branch on frozen below, since they must look
    // and scroll as one table. Typing, F2 and a double click open an editor; Enter is handled in
    // keyPressEvent().
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // Makes the view turn Tab and Shift+Tab into MoveNext and MovePrevious, which reach
    // neighbour() through moveCursor().
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolling by item makes the scroll bar's value a row number, so the same value in both grids
    // shows the same first row. The horizontal bar can go by the pixel, as the grids do not share
    // it.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSectionsClickable(true);
    // The same header height in both grids keeps their rows level with each other.
    horizontalHeader()->setFixedHeight(kRowHeight + 2);
    // The code that restores a saved width for the first column tests against this same 48 and
    // ignores smaller values.
    horizontalHeader()->setMinimumSectionSize(48);
    horizontalHeader()->setDefaultSectionSize(160);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The frozen grid has no scroll bars of its own: its vertical position follows the other grid,
    // which has the bar the user sees.
    if (frozen) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        horizontalHeader()->setStretchLastSection(false);
        setAccessibleName(QStringLiteral("Primera columna de las filas"));
    } else {
        // The row numbers are shown by the frozen grid, so here they would appear a second time
        // between the two.
        verticalHeader()->hide();
        horizontalHeader()->setSectionsMovable(true);
        horizontalHeader()->setStretchLastSection(true);
        setAccessibleName(QStringLiteral("Tabla de filas"));
    }
}

// Tells whether this grid is the one that displays the column. Column 0 belongs to the frozen
// grid, and a column the user has hidden is shown by neither.
bool CatalogGridPart::showsColumn(int column) const {
    return _frozen ? column == 0 : column != 0 && !isColumnHidden(column);
}

// Replaces Qt's own movement, which knows just the columns of this view and would stop at the
// border between the grids. Without a current cell the standard behaviour picks a starting one.
QModelIndex CatalogGridPart::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return QTableView::moveCursor(action, modifiers);
    return _owner->neighbour(current, action, modifiers);
}

bool CatalogGridPart::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A cell of the other grid is edited there (this one does not show it).
    if (index.isValid() && !showsColumn(index.column())) {
        // The other grid is asked first whether it shows the column. For a hidden column neither
        // does, and without this check the two would hand the call to each other without end.
        CatalogGridPart* other = _frozen ? _owner->_scrolling : _owner->_frozen;
        if (!other->showsColumn(index.column())) return false;
        // The focus moves before the editor opens, so the grid that holds the editor is also the
        // one that gets the keys afterwards.
        other->setFocus(Qt::OtherFocusReason);
        return other->edit(index, trigger, event);
    }
    return QTableView::edit(index, trigger, event);
}

// Handles, in this order: an open editor, the clipboard, leaving the table, the keys that act on
// cells, and Shift with a move. What remains goes to QTableView, which comes back through
// moveCursor() for plain moves.
void CatalogGridPart::keyPressEvent(QKeyEvent* event) {
    // While a cell is being edited, copy, paste, Delete and the rest must not act on the selected
    // cells.
    if (state() == QAbstractItemView::EditingState) {
        QTableView::keyPressEvent(event);
        return;
    }
    if (event == QKeySequence::Copy) {
        _owner->copy();
        return;
    }
    if (event == QKeySequence::Cut) {
        _owner->cut();
        return;
    }
    if (event == QKeySequence::Paste) {
        _owner->paste();
        return;
    }
    // Tab moves between cells; Ctrl+Tab and Ctrl+Shift+Tab leave the table.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        _owner->_leave(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    const QModelIndex current = currentIndex();
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        _owner->clearSelectedCells();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Leaving the switch without a current cell lets the base class have the key. With one,
        // Ctrl+Enter opens the row editor, and plain Enter opens the files of a files cell or
        // edits the others.
        if (!current.isValid()) break;
        if (event->modifiers() & Qt::ControlModifier) {
            _owner->editCurrentRow();
            return;
        }
        if (_owner->model()->isFilesColumn(current.column()))
            _owner->openFilesOfCurrent();
        else
            edit(current, QAbstractItemView::EditKeyPressed, event);
        return;
    case Qt::Key_Escape:
        // Not editing: the page decides (Escape goes back).
        event->ignore();
        return;
    default:
        break;
    }
    // Shift with a move stretches the selection from its anchor, across both grids.
    const bool move = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                      event->key() == Qt::Key_Left || event->key() == Qt::Key_Right ||
                      event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                      event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
    if (move && (event->modifiers() & Qt::ShiftModifier) && current.isValid()) {
        CursorAction action = MoveDown;
        switch (event->key()) {
        case Qt::Key_Up:
            action = MoveUp;
            break;
        case Qt::Key_Down:
            action = MoveDown;
            break;
        case Qt::Key_Left:
            action = MoveLeft;
            break;
        case Qt::Key_Right:
            action = MoveRight;
            break;
        case Qt::Key_Home:
            action = MoveHome;
            break;
        case Qt::Key_End:
            action = MoveEnd;
            break;
        case Qt::Key_PageUp:
            action = MovePageUp;
            break;
        default:
            action = MovePageDown;
            break;
        }
        const QModelIndex next = _owner->neighbour(current, action, event->modifiers());
        // After a reset the anchor is invalid. The selection then starts from the cell that was
        // current before this move.
        if (!_owner->_anchor.isValid()) _owner->_anchor = current;
        const QList<int> order = _owner->visibleColumns();
        // Works in positions on screen instead of model columns, since columns can be moved. With
        // the visible order 0, 3, 1, going from row 2, column 3 to row 4, column 1 gives positions
        // 1 to 2 and rows 2 to 4.
        const int a = int(order.indexOf(_owner->_anchor.column()));
        const int b = int(order.indexOf(next.column()));
        // Tells the currentChanged handler to keep the anchor while the current cell moves.
        // Without it the anchor would follow each step and the selection could not grow.
        _owner->_extending = true;
        // NoUpdate moves the current cell and leaves the selection alone; _selectCells() then
        // replaces the selection with the whole rectangle.
        selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        _owner->_selectCells(std::min(_owner->_anchor.row(), next.row()), std::min(a, b),
                             std::max(_owner->_anchor.row(), next.row()), std::max(a, b));
        _owner->_extending = false;
        return;
    }
    QTableView::keyPressEvent(event);
}

void CatalogGridPart::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The focus coming back from an editor the reset took away: the reset
    // puts the current cell back itself.
    if (_owner->_resetting) return;
    const QModelIndex current = currentIndex();
    // The first focus on a table with rows but no current cell picks one in the top row: the first
    // column for the frozen grid, the second visible one for the other, or the first if there is
    // no second.
    if (!current.isValid() && model() && model()->rowCount() > 0) {
        const QList<int> order = _owner->visibleColumns();
        if (!order.isEmpty())
            _owner->setCurrentCell(0, _frozen ? order.first() : order.value(1, order.first()));
        return;
    }
    // Reached by Tab from outside while the current cell is in the other grid.
    if (current.isValid() && !showsColumn(current.column()) &&
        (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        CatalogGridPart* other = _frozen ? _owner->_scrolling : _owner->_frozen;
        // The focus goes on only if the other grid shows the column, so it cannot come straight
        // back. Focus changes made by this class itself use OtherFocusReason and so do not enter
        // this branch.
        if (other->showsColumn(current.column())) other->setFocus(event->reason());
    }
}

// ---------------------------------------------------------------------------

CatalogTableView::CatalogTableView(CatalogDetailViewModel* state, OpenFile openFile, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _openFile(std::move(openFile)) {
    setAccessibleName(QStringLiteral("Tabla de filas del catálogo"));
    // Kept as a copy because it names the saved column layout. Without a state it is empty, and
    // then layouts are neither read nor written.
    _catalogId = state ? state->catalog().id : QString();
    _model = new CatalogTableModel(state, this);
    _frozen = new CatalogGridPart(this, true);
    _scrolling = new CatalogGridPart(this, false);
    _frozen->setModel(_model);
    _scrolling->setModel(_model);
    // Each setModel() gave its view a selection model of its own. The scrolling grid takes over
    // the frozen one's, which is what lets one selection cross both, and the replaced one is
    // deleted here because the view does not do so.
    QItemSelectionModel* unused = _scrolling->selectionModel();
    _scrolling->setSelectionModel(_frozen->selectionModel());
    delete unused;
    // Both delegates report to the same handler, which reads the current cell from the shared
    // selection model and so need not know which grid the editor was in.
    auto editorKey = [this](int key, Qt::KeyboardModifiers mods) { _onEditorKey(key, mods); };
    auto open = [this](const QString& reference, const QString& title) {
        if (_openFile) _openFile(reference, title);
    };
    _frozen->setItemDelegate(new GridCellDelegate(_frozen, editorKey, open));
    _scrolling->setItemDelegate(new GridCellDelegate(_scrolling, editorKey, open));
    _scrolling->setFrameShape(QFrame::NoFrame);
    _frozen->setFrameShape(QFrame::NoFrame);

    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    leftColumn->addWidget(_frozen, 1);
    // As tall as the other grid's horizontal scroll bar, so that the rows of
    // both stay side by side down to the last one.
    _frozenSpacer = new QWidget;
    _frozenSpacer->setFixedHeight(0);
    leftColumn->addWidget(_frozenSpacer);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(left);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFixedWidth(2);
    row->addWidget(line);
    row->addWidget(_scrolling, 1);
    // The bar comes and goes as columns are resized or hidden; eventFilter() watches that to set
    // the height of the spacer.
    _scrolling->horizontalScrollBar()->installEventFilter(this);

    // One vertical position for both grids.
    connect(_scrolling->verticalScrollBar(), &QScrollBar::valueChanged, _frozen->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(_frozen->verticalScrollBar(), &QScrollBar::valueChanged, _scrolling->verticalScrollBar(),
            &QScrollBar::setValue);
    // The frozen grid is as wide as its column and the row numbers.
    connect(_frozen->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        _syncFrozenWidth();
        _saveColumns();
    });
    connect(_frozen->verticalHeader(), &QHeaderView::geometriesChanged, this, [this] { _syncFrozenWidth(); });

    // The current cell lives in the grid that shows its column.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // During a reset the current cell is in flux. Ignoring it keeps the key and the column
        // that the modelReset handler needs to find the row again.
        if (!current.isValid() || _resetting) return;
        if (!_extending) _anchor = current;
        // The row is remembered by key, as its number changes with a sort or when rows come and
        // go.
        _currentKey = _model->rowKey(current.row());
        _currentColumn = current.column();
        CatalogGridPart* owner = current.column() == 0 ? _frozen : _scrolling;
        CatalogGridPart* other = owner == _frozen ? _scrolling : _frozen;
        // Moves the focus only when the other grid has it. A change of current cell while the user
        // is in another control leaves the focus there.
        if (other->hasFocus()) owner->setFocus(Qt::OtherFocusReason);
        owner->scrollTo(current);
    });
    // Across a reset (a sort, rows added or taken out) the current cell stays with its row.
    connect(_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { _resetting = true; });
    // Connected after setModel(), so the views and the selection model have dealt with the reset
    // before this runs. The other way round, they would clear the current cell that is set here.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _resetting = false;
        // The number of columns may have changed with the reset, so the split is made again: the
        // frozen grid hides the columns after 0, and the other hides column 0.
        for (int c = 0; c < _model->columnCount(); ++c) {
            _frozen->setColumnHidden(c, c != 0);
            if (c == 0) _scrolling->setColumnHidden(0, true);
        }
        // The anchor points into the rows as they were before the reset, so it is dropped;
        // restoring the current cell below sets a new one.
        _anchor = QModelIndex();
        _showSortIndicator();
        // A key of 0 stands for no row. A row that was removed or filtered out gives a negative
        // index, and then no cell is made current here.
        if (_currentKey && _state) {
            const int row = _state->orderedIndexOfKey(_currentKey);
            if (row >= 0 && _currentColumn >= 0 && _currentColumn < _model->columnCount())
                selectionModel()->setCurrentIndex(_model->index(row, _currentColumn),
                                                  QItemSelectionModel::ClearAndSelect);
        }
        _syncFrozenWidth();
    });
    connect(_model, &CatalogTableModel::editRefused, this,
            [this](const QString& reason) { _tellRefused(1, reason); });
    // A click on a column's header sorts by it, as on the cards.
    for (CatalogGridPart* part : {_frozen, _scrolling}) {
        connect(part->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
            // Shift+click adds the column to the sort as a further level.
            sortByColumn(section, QApplication::keyboardModifiers() & Qt::ShiftModifier);
        });
        connect(part->horizontalHeader(), &QWidget::customContextMenuRequested, this,
                [this, part](const QPoint& at) {
                    QMenu* menu = buildColumnsMenu(this);
                    menu->exec(part->horizontalHeader()->mapToGlobal(at));
                    // exec() returns once the menu has closed. The menu is a child of the table,
                    // and without this one more would stay in memory for each opening until the
                    // table went.
                    menu->deleteLater();
                });
        connect(part, &QWidget::customContextMenuRequested, this,
                [this, part](const QPoint& at) { _showCellMenu(part, at); });
        // The Menu key and Shift+F10: the menu at the current cell.
        appOnMenuKey(part, [this, part] {
            const QRect cell = part->visualRect(currentIndex());
            // With the current cell outside this grid the rect is empty, and the menu opens near
            // the corner of the viewport.
            _showCellMenu(part, cell.isValid() ? cell.center() : QPoint(8, 8));
        });
    }
    // Only the scrolling grid's columns can be moved, and the frozen header's resizing is already
    // connected above.
    for (QHeaderView* header : {_scrolling->horizontalHeader()}) {
        connect(header, &QHeaderView::sectionMoved, this, [this] { _saveColumns(); });
        connect(header, &QHeaderView::sectionResized, this, [this] { _saveColumns(); });
    }
    for (int c = 0; c < _model->columnCount(); ++c)
        _frozen->setColumnHidden(c, c != 0);
    _scrolling->setColumnHidden(0, true);
    // The saved layout comes after column 0 has been hidden and before the width is worked out,
    // since it may bring another width for the first column.
    _restoreColumns();
    _showSortIndicator();
    _syncFrozenWidth();
    setFocusProxy(_frozen);
}

void CatalogTableView::_showSortIndicator() {
    // The header's arrow shows the sort's first level, and nothing without a sort.
    const QList<rowfilter::SortLevel> levels = _state ? _state->sortLevels() : QList<rowfilter::SortLevel>{};
    // Gives -1 with no sort, and also when the sort's first column is not among those of the
    // table; either way the arrow is taken away.
    const int sorted = levels.isEmpty() ? -1 : int(_model->columns().indexOf(levels.first().column));
    for (CatalogGridPart* part : {_frozen, _scrolling}) {
        part->horizontalHeader()->setSortIndicatorShown(sorted >= 0);
        if (sorted >= 0)
            part->horizontalHeader()->setSortIndicator(
                sorted, levels.first().descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

void CatalogTableView::_leave(bool forward) {
    // The next control outside both grids, in the window's focus order.
    QWidget* from = forward ? static_cast<QWidget*>(_scrolling) : static_cast<QWidget*>(_frozen);
    QWidget* w = from;
    // The focus chain is a ring, so coming back to the start means there is nowhere else to go and
    // the focus stays. The count is a second limit on the walk.
    for (int guard = 0; guard < 10000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from) return;
        if (isAncestorOf(w) || w == this) continue;
        // Widgets with a focus proxy are passed over, as are those that are hidden, disabled or
        // not reachable by Tab.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window()) && w->isEnabled() &&
            !w->focusProxy()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void CatalogTableView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The widest the frozen grid may be depends on the width of the whole table.
    _syncFrozenWidth();
}

QItemSelectionModel* CatalogTableView::selectionModel() const {
    return _frozen->selectionModel();
}

QModelIndex CatalogTableView::currentIndex() const {
    return selectionModel()->currentIndex();
}

bool CatalogTableView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scrolling->horizontalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // A horizontal bar takes height from the scrolling grid's viewport. The spacer takes as
        // much from the frozen grid, so both show the same number of rows and can scroll equally
        // far.
        _frozenSpacer->setFixedHeight(
            event->type() == QEvent::Show ? _scrolling->horizontalScrollBar()->sizeHint().height() : 0);
    }
    return QWidget::eventFilter(watched, event);
}

void CatalogTableView::_syncFrozenWidth() {
    // Row numbers of 40 and a first column of 160 give 202 with no frame. The cap is half the
    // table but at least 200: a table 1000 wide allows 500, one 300 wide allows 200.
    const int width = _frozen->verticalHeader()->sizeHint().width() + _frozen->columnWidth(0) +
                      2 * _frozen->frameWidth() + 2;
    _frozen->setFixedWidth(std::min(width, std::max(200, this->width() / 2)));
}

// Returns model columns in the order they are seen, with the frozen one first. The rest of the
// class uses an index into this list as a position. With columns 0 to 3, column 3 dragged before 1
// and column 2 hidden, the result is 0, 3, 1.
QList<int> CatalogTableView::visibleColumns() const {
    QList<int> out;
    if (_model->columnCount() == 0) return out;
    out.append(0);
    QHeaderView* header = _scrolling->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        // Skips the hidden copy of column 0, which was added above, and logicalIndex()'s -1.
        if (logical <= 0 || header->isSectionHidden(logical)) continue;
        out.append(logical);
    }
    return out;
}

void CatalogTableView::setColumnHidden(int column, bool hidden) {
    if (column <= 0 || column >= _model->columnCount()) return; // the frozen column stays
    _scrolling->setColumnHidden(column, hidden);
    _saveColumns();
}

bool CatalogTableView::isColumnHidden(int column) const {
    return column > 0 && _scrolling->isColumnHidden(column);
}

// The counterpart of applyViewColumns(): names and widths of the visible columns in screen order.
// Names are used instead of numbers so that a view can still be applied after the catalog's
// columns have changed.
QList<views::ViewColumn> CatalogTableView::viewColumns() const {
    QList<views::ViewColumn> out;
    const QStringList& names = _model->columns();
    if (names.isEmpty()) return out;
    out << views::ViewColumn{names[0], _frozen->columnWidth(0)};
    const QHeaderView* header = _scrolling->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical <= 0 || logical >= names.size() || header->isSectionHidden(logical)) continue;
        out << views::ViewColumn{names[logical], header->sectionSize(logical)};
    }
    return out;
}

void CatalogTableView::applyViewColumns(const QList<views::ViewColumn>& shown) {
    const QStringList& names = _model->columns();
    QHeaderView* header = _scrolling->horizontalHeader();
    // Moves, resizes and hides would each ask for a save through the header's signals. The flag
    // holds those back, and the layout is saved once at the end.
    _restoring = true;
    int place = 1; // visual places after the hidden copy of the frozen column
    for (const views::ViewColumn& c : shown) {
        const int logical = int(names.indexOf(c.name));
        if (logical < 0) continue; // a column gone since the view was saved
        if (logical == 0) {
            // Takes the same limits as _restoreColumns(): below 48 the present width stays, above
            // 800 it becomes 800.
            if (c.width >= 48) _frozen->setColumnWidth(0, std::min(c.width, 800));
            continue;
        }
        // Each listed column goes to the next place, which pushes the rest to the right. For a
        // view listing columns 0, 3, 1, column 3 goes to place 1 and column 1 to place 2; an
        // unknown name uses up no place.
        header->moveSection(header->visualIndex(logical), place++);
        if (c.width > 0) header->resizeSection(logical, std::min(c.width, views::kMaxColumnWidth));
    }
    for (int logical = 1; logical < names.size(); ++logical) {
        const bool listed = std::any_of(shown.begin(), shown.end(),
                                        [&](const views::ViewColumn& c) { return c.name == names[logical]; });
        // An empty view says nothing about columns, so it shows them all instead of hiding them
        // all.
        _scrolling->setColumnHidden(logical, !shown.isEmpty() && !listed);
    }
    _restoring = false;
    _syncFrozenWidth();
    _saveColumns();
}

// The caller decides how long the menu lives: the header handler deletes it after use, and the
// cell menu owns it as a child. The marks show the state at the time it is built.
QMenu* CatalogTableView::buildColumnsMenu(QWidget* parent) {
    auto* menu = new QMenu(QStringLiteral("Columnas"), parent);
    menu->setAccessibleName(QStringLiteral("Columnas visibles"));
    for (int c = 0; c < _model->columnCount(); ++c) {
        QAction* a = menu->addAction(_model->columnTitle(c));
        a->setCheckable(true);
        // Set before toggled is connected, so that filling in the mark does not itself hide or
        // show a column.
        a->setChecked(!isColumnHidden(c));
        if (c == 0) {
            // The first column stays at the left, always shown.
            a->setText(QStringLiteral("%1 (fija)").arg(_model->columnTitle(c)));
            a->setEnabled(false);
            continue;
        }
        connect(a, &QAction::toggled, this, [this, c](bool on) { setColumnHidden(c, !on); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Mostrar todas las columnas"), this, [this] {
        // Goes to the grid directly instead of through setColumnHidden(), to ask for one save
        // after the loop.
        for (int c = 1; c < _model->columnCount(); ++c)
            _scrolling->setColumnHidden(c, false);
        _saveColumns();
    });
    return menu;
}

QString CatalogTableView::_columnsKey() const {
    return kColumnsKeyPrefix + _catalogId;
}

void CatalogTableView::_saveColumns() {
    // Without an id there is no key to save under, and while a layout is being applied the
    // intermediate states are not worth keeping.
    if (_restoring || _catalogId.isEmpty()) return;
    auto prefs = PluginRegistry::instance().get<PreferencesStore>();
    if (!prefs) return;
    // Widths change by the pixel while a divider is dragged: written once it rests.
    static const char* const kTimer = "columnsSaveTimer";
    // One timer per table, created on the first save and found again by its name. Each call
    // restarts it, so the write comes 300 ms after the last change.
    auto* timer = findChild<QTimer*>(QLatin1String(kTimer));
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QLatin1String(kTimer));
        timer->setSingleShot(true);
        timer->setInterval(300);
        connect(timer, &QTimer::timeout, this, [this] {
            // Looked up again, as the store may no longer be registered when the timer fires.
            auto store = PluginRegistry::instance().get<PreferencesStore>();
            if (!store) return;
            // The first column's width, a semicolon and the header's state in base64, so a width
            // of 240 starts the text with "240;". Base64 has no semicolon, which is why
            // _restoreColumns() can cut at the first one.
            const QString value =
                QStringLiteral("%1;%2")
                    .arg(_frozen->columnWidth(0))
                    .arg(QString::fromLatin1(_scrolling->horizontalHeader()->saveState().toBase64()));
            try {
                store->setString(_columnsKey(), value);
            } catch (const PreferencesError& e) {
                Log::line(QStringLiteral("⚠️ No se pudieron guardar las columnas de la tabla: %1")
                              .arg(e.what()));
            }
        });
    }
    timer->start();
}

void CatalogTableView::_restoreColumns() {
    auto prefs = PluginRegistry::instance().get<PreferencesStore>();
    if (!prefs || _catalogId.isEmpty()) return;
    std::optional<QString> value;
    try {
        value = prefs->getString(_columnsKey());
    } catch (const PreferencesError& e) {
        Log::line(QStringLiteral("⚠️ No se pudieron leer las columnas de la tabla: %1").arg(e.what()));
    }
    // Nothing saved and a failed read both end here, and the table keeps its default columns. So
    // does a value without the separator.
    if (!value) return;
    const qsizetype cut = value->indexOf(QLatin1Char(';'));
    if (cut < 0) return;
    // Applying the layout fires the same signals as the user's changes do, and these must not set
    // off a save.
    _restoring = true;
    bool ok = false;
    const int width = value->left(cut).toInt(&ok);
    if (ok && width >= 48) _frozen->setColumnWidth(0, std::min(width, 800));
    // A state saved for another number of columns is refused by the header.
    QHeaderView* header = _scrolling->horizontalHeader();
    if (header->restoreState(QByteArray::fromBase64(value->mid(cut + 1).toLatin1()))) {
        // The state just restored carries its own hidden columns, so column 0 is hidden again to
        // keep it from showing in both grids.
        header->setSectionHidden(0, true);
    }
    _restoring = false;
}

void CatalogTableView::setCurrentCell(int row, int column) {
    // Cells outside the table are ignored, so callers can pass a row or column without checking it
    // first.
    if (row < 0 || row >= _model->rowCount() || column < 0 || column >= _model->columnCount()) return;
    CatalogGridPart* owner = column == 0 ? _frozen : _scrolling;
    // The focus is handed over only if one of the grids already has it, so setting a cell from
    // code does not take the focus from another control.
    if (_frozen->hasFocus() || _scrolling->hasFocus()) owner->setFocus(Qt::OtherFocusReason);
    selectionModel()->setCurrentIndex(_model->index(row, column), QItemSelectionModel::ClearAndSelect);
}

// The one place that decides where a move leads, used for plain moves, Shift selections and the
// keys that end an edit. It works in screen positions, so hidden columns are skipped and moved
// ones follow their new order. At the edges it stays where it is.
QModelIndex CatalogTableView::neighbour(const QModelIndex& from, QAbstractItemView::CursorAction action,
                                        Qt::KeyboardModifiers modifiers) const {
    const QList<int> order = visibleColumns();
    const int rows = _model->rowCount();
    if (!from.isValid() || order.isEmpty() || rows == 0) return from;
    int row = from.row();
    int pos = int(order.indexOf(from.column()));
    // A current column that has since been hidden has no position, and moves then start from the
    // first column.
    if (pos < 0) pos = 0;
    const int last = int(order.size()) - 1;
    // One row less than fit on screen, so that a row of context remains: a viewport 300 high holds
    // 10 rows and moves by 9. It is at least 1, or a very low table could not be paged.
    const int page = std::max(1, _scrolling->viewport()->height() / kRowHeight - 1);
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (action) {
    case QAbstractItemView::MoveLeft:
        pos = std::max(0, pos - 1);
        break;
    case QAbstractItemView::MoveRight:
        pos = std::min(last, pos + 1);
        break;
    case QAbstractItemView::MoveUp:
        row = std::max(0, row - 1);
        break;
    case QAbstractItemView::MoveDown:
        row = std::min(rows - 1, row + 1);
        break;
    case QAbstractItemView::MovePageUp:
        row = std::max(0, row - page);
        break;
    case QAbstractItemView::MovePageDown:
        row = std::min(rows - 1, row + page);
        break;
    case QAbstractItemView::MoveHome:
        pos = 0;
        if (ctrl) row = 0;
        break;
    case QAbstractItemView::MoveEnd:
        pos = last;
        if (ctrl) row = rows - 1;
        break;
    case QAbstractItemView::MoveNext:
        // Goes on to the first column of the next row at the end of a row, and stays put on the
        // last cell of the table. MovePrevious does the same in reverse.
        if (pos < last) {
            ++pos;
        } else if (row < rows - 1) {
            ++row;
            pos = 0;
        }
        break;
    case QAbstractItemView::MovePrevious:
        if (pos > 0) {
            --pos;
        } else if (row > 0) {
            --row;
            pos = last;
        }
        break;
    }
    return _model->index(row, order[pos]);
}

// Runs once the editor has saved and closed. Tab and Shift+Tab go along the row, Enter goes down
// and Shift+Enter up. The modifiers are not passed on, since neighbour() would read Ctrl as a
// jump.
void CatalogTableView::_onEditorKey(int key, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return;
    QModelIndex next = current;
    if (key == Qt::Key_Tab)
        next = neighbour(current, QAbstractItemView::MoveNext, {});
    else if (key == Qt::Key_Backtab)
        next = neighbour(current, QAbstractItemView::MovePrevious, {});
    else
        next = neighbour(
            current, modifiers & Qt::ShiftModifier ? QAbstractItemView::MoveUp : QAbstractItemView::MoveDown,
            {});
    // The row may have moved with the edit (a sorted column): the current
    // cell followed it through the reset.
    setCurrentCell(next.row(), next.column());
}

// Gives the smallest rectangle that holds the selection, with rows from the model and columns as
// screen positions. Cells inside it need not be selected, so callers test them one by one. A
// bottom above the top tells them there is nothing to act on.
CatalogTableView::Range CatalogTableView::_selectedRange() const {
    Range r;
    const QList<int> order = visibleColumns();
    const QItemSelection selection = selectionModel()->selection();
    bool any = false;
    for (const QItemSelectionRange& range : selection) {
        for (int c = range.left(); c <= range.right(); ++c) {
            const int pos = int(order.indexOf(c));
            // Hidden columns can be part of a selection but have no place on screen, so they do
            // not count.
            if (pos < 0) continue;
            if (!any) {
                r = Range{range.top(), range.bottom(), pos, pos};
                any = true;
            }
            r.top = std::min(r.top, range.top());
            r.bottom = std::max(r.bottom, range.bottom());
            r.left = std::min(r.left, pos);
            r.right = std::max(r.right, pos);
        }
    }
    // With nothing selected, the current cell stands as a range of one. Callers recognise that
    // case by hasSelection() and then skip the test for selected cells.
    if (!any) {
        const QModelIndex current = currentIndex();
        const int pos = current.isValid() ? int(order.indexOf(current.column())) : -1;
        if (pos >= 0) r = Range{current.row(), current.row(), pos, pos};
    }
    return r;
}

void CatalogTableView::_selectCells(int top, int left, int bottom, int right) {
    const QList<int> order = visibleColumns();
    top = std::max(0, top);
    bottom = std::min(_model->rowCount() - 1, bottom);
    right = std::min(int(order.size()) - 1, right);
    // A left of -1 comes from an anchor whose column is now hidden. The selection is then left as
    // it was.
    if (top > bottom || left > right || left < 0) return;
    QItemSelection selection;
    // One block per column, because neighbours on screen may be far apart in the model. A single
    // block from first to last would take in columns that lie between them in the model only.
    for (int pos = left; pos <= right; ++pos)
        selection.select(_model->index(top, order[pos]), _model->index(bottom, order[pos]));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QString CatalogTableView::selectionText() const {
    const Range r = _selectedRange();
    if (r.bottom < r.top) return {};
    const QList<int> order = visibleColumns();
    const bool single = !selectionModel()->hasSelection();
    QList<QStringList> rows;
    rows.reserve(r.bottom - r.top + 1);
    for (int row = r.top; row <= r.bottom; ++row) {
        QStringList cells;
        for (int pos = r.left; pos <= r.right; ++pos) {
            // Takes the edit text, the form a cell is typed in, so that pasting can put it through
            // the columns' conversion again.
            const QModelIndex index = _model->index(row, order[pos]);
            // Cells inside the range that are not selected travel empty.
            cells << (single || selectionModel()->isSelected(index) ? index.data(Qt::EditRole).toString()
                                                                    : QString());
        }
        rows << cells;
    }
    return TabSeparatedText::write(rows);
}

void CatalogTableView::copy() {
    const QString text = selectionText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
}

void CatalogTableView::cut() {
    copy();
    clearSelectedCells();
}

void CatalogTableView::paste() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) return;
    pasteText(mime->text());
}

// Works out the whole paste first and hands it over in one call. One value over a larger selection
// fills it; otherwise the text is laid out from the range's top left cell, running past the
// selection if it is larger and adding rows at the end if needed.
void CatalogTableView::pasteText(const QString& text) {
    if (!_state) return;
    const QList<QStringList> cells = TabSeparatedText::read(text);
    if (cells.isEmpty()) return;
    const Range r = _selectedRange();
    if (r.bottom < r.top) return;
    const QList<int> order = visibleColumns();
    const QStringList& columns = _model->columns();
    QList<CatalogDetailViewModel::CellChange> changes;
    QList<CatalogDetailViewModel::NewRow> added;
    int refused = 0;
    QString reason;
    // Each value as its column stores it; a value the column refuses leaves its cell as it is.
    auto convert = [&](int column, const QString& value) -> std::optional<QString> {
        const CatalogTableModel::Entered e = _model->entered(column, value);
        // Counts each refused value but keeps the reason of the first, which is the one shown in
        // the message.
        if (!e.value && refused++ == 0) reason = e.error;
        return e.value;
    };
    const bool fill = cells.size() == 1 && cells.first().size() == 1 &&
                      (r.bottom > r.top || r.right > r.left) && selectionModel()->hasSelection();
    int width = 0;
    int height = 0;
    int clipped = 0;
    if (fill) {
        // One value over a selected range: every selected cell takes it.
        for (int row = r.top; row <= r.bottom; ++row)
            for (int pos = r.left; pos <= r.right; ++pos) {
                const QModelIndex index = _model->index(row, order[pos]);
                if (_model->isFilesColumn(order[pos]) || !selectionModel()->isSelected(index)) continue;
                if (const std::optional<QString> v = convert(order[pos], cells.first().first()))
                    changes.append({_model->rowKey(row), columns[order[pos]], *v});
            }
        width = r.right - r.left + 1;
        height = r.bottom - r.top + 1;
    } else {
        // The files column takes no text: the range goes over the text columns only.
        QList<int> targets;
        // Pasted columns are matched to the text columns from the range's left edge on. With Name,
        // Files and Price on screen, two values pasted at Name go to Name and Price.
        for (int pos = r.left; pos < order.size(); ++pos)
            if (!_model->isFilesColumn(order[pos])) targets.append(order[pos]);
        const int rows = _model->rowCount();
        for (int i = 0; i < cells.size(); ++i) {
            const int row = r.top + i;
            const QStringList& line = cells[i];
            // With 10 rows, three lines pasted at index 8 change rows 8 and 9, and the third, at
            // index 10, becomes a new row.
            if (row >= rows) {
                // Rows past the last one are added, with every column (blank
                // where the text gives nothing, as an import adds them).
                CatalogDetailViewModel::NewRow fresh;
                for (const QString& name : columns)
                    fresh.data.append(name, QString());
                added.append(fresh);
            }
            for (int j = 0; j < line.size(); ++j) {
                if (j >= targets.size()) {
                    // Counts the columns that did not fit in the longest line: five values for
                    // three targets end at j = 4, and 4 - 3 + 1 = 2.
                    clipped = std::max(clipped, j - int(targets.size()) + 1);
                    continue;
                }
                // Measured on screen and not in values, so that the selection made afterwards
                // covers a files column in between: Name and Price around Files give a width of 3.
                width = std::max(width, int(order.indexOf(targets[j])) - r.left + 1);
                const int column = targets[j];
                // In a new row the blank is already there. Converting it would make a required
                // column refuse and count as an error.
                if (row >= rows && line[j].trimmed().isEmpty()) continue;
                const std::optional<QString> v = convert(column, line[j]);
                if (!v) continue;
                if (row < rows)
                    changes.append({_model->rowKey(row), columns[column], *v});
                else
                    added.last().data.insert(columns[column], *v);
            }
        }
        height = int(cells.size());
    }
    _state->changeCells(changes, added, QStringLiteral("pegar"));
    // _selectCells() cuts the range to the rows and columns there are. The width is at least 1
    // because a paste with no text column to go to leaves it at 0.
    _selectCells(r.top, r.left, r.top + height - 1, r.left + std::max(1, width) - 1);
    // One message at a time: refused values come before columns that were left out.
    if (refused > 0)
        _tellRefused(refused, reason);
    else if (clipped > 0)
        AppSnackBar::show(
            this,
            clipped == 1
                ? QStringLiteral("1 columna del texto pegado no cabe en la tabla: se dejó fuera")
                : QStringLiteral("%1 columnas del texto pegado no caben en la tabla: se dejaron fuera")
                      .arg(clipped),
            AppColors::of(this).warning, 4000);
}

// Empties cells by putting an empty text through each column's own conversion, so a column decides
// what empty means or refuses it. Files columns are passed over, and the changes go to the view
// model in one call.
void CatalogTableView::clearSelectedCells() {
    if (!_state) return;
    const Range r = _selectedRange();
    if (r.bottom < r.top) return;
    const QList<int> order = visibleColumns();
    const bool single = !selectionModel()->hasSelection();
    QList<CatalogDetailViewModel::CellChange> changes;
    int refused = 0;
    QString reason;
    for (int row = r.top; row <= r.bottom; ++row)
        for (int pos = r.left; pos <= r.right; ++pos) {
            const int column = order[pos];
            if (_model->isFilesColumn(column)) continue;
            if (!single && !selectionModel()->isSelected(_model->index(row, column))) continue;
            // A required column keeps its value, as in the row editor.
            const CatalogTableModel::Entered e = _model->entered(column, QString());
            if (!e.value) {
                if (refused++ == 0) reason = e.error;
                continue;
            }
            changes.append({_model->rowKey(row), _model->columns()[column], *e.value});
        }
    _state->changeCells(changes, {}, QStringLiteral("vaciar celdas"));
    if (refused > 0) _tellRefused(refused, reason);
}

// Without addLevel the view model decides how the sort toggles. With it, a column goes from
// ascending to descending to absent on repeated calls, and the other levels keep their order.
void CatalogTableView::sortByColumn(int column, bool addLevel) {
    if (!_state || column < 0 || _model->isFilesColumn(column)) return;
    const QString name = _model->columns().value(column);
    if (!addLevel) {
        _state->toggleSort(name);
        return;
    }
    // A column already in the sort turns round, then leaves it; another one goes last.
    QList<rowfilter::SortLevel> levels = _state->sortLevels();
    const auto it = std::find_if(levels.begin(), levels.end(),
                                 [&](const rowfilter::SortLevel& l) { return l.column == name; });
    if (it == levels.end())
        levels.append(rowfilter::SortLevel{name, false});
    else if (!it->descending)
        it->descending = true;
    else
        levels.erase(it);
    _state->setSortLevels(levels);
}

void CatalogTableView::editCurrentRow() {
    const QModelIndex current = currentIndex();
    if (current.isValid() && _editRow) _editRow(_model->rowKey(current.row()));
}

QList<quint64> CatalogTableView::selectedRowKeys() const {
    QList<quint64> keys;
    // A row can be in several ranges, since _selectCells() makes one for each column, and its key
    // must be listed once. The keys come in the order of the ranges, not of the rows.
    QSet<int> seen;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!seen.contains(row)) {
                seen.insert(row);
                keys.append(_model->rowKey(row));
            }
    const QModelIndex current = currentIndex();
    // With nothing selected, the current cell's row is the one meant.
    if (keys.isEmpty() && current.isValid()) keys.append(_model->rowKey(current.row()));
    return keys;
}

void CatalogTableView::confirmDeleteSelectedRows() {
    const QList<quint64> keys = selectedRowKeys();
    if (keys.isEmpty() || !_state) return;
    // The lambda captures nothing and takes its data as parameters, because a coroutine copies its
    // parameters but not its closure, which is gone once this function returns.
    auto ask = [](QPointer<CatalogTableView> table, QPointer<CatalogDetailViewModel> state,
                  QList<quint64> keys) -> QCoro::Task<void> {
        const QString message =
            keys.size() == 1 ? QStringLiteral("¿Eliminar esta fila? Puedes deshacerlo con Deshacer.")
                             : QStringLiteral("¿Eliminar estas %1 filas? Puedes deshacerlo con Deshacer.")
                                   .arg(keys.size());
        const QString title =
            keys.size() == 1 ? QStringLiteral("Eliminar fila") : QStringLiteral("Eliminar filas");
        const bool yes = co_await AppDialog::confirm(table, QStringLiteral("Eliminar"), message, title, true);
        // The dialog is awaited, and the page may have closed in the meantime, hence the guarded
        // pointers. The keys were collected before asking, so the rows deleted are those the
        // question was about.
        if (!yes || !state) co_return;
        state->deleteRows(keys, keys.size() == 1 ? QStringLiteral("eliminar fila")
                                                 : QStringLiteral("eliminar filas"));
    };
    startDetached(ask(QPointer<CatalogTableView>(this), _state, keys), QStringLiteral("eliminar filas"));
}

void CatalogTableView::_tellRefused(int cells, const QString& reason) {
    const QString message = cells == 1
                                ? QStringLiteral("No se cambió 1 celda: %1").arg(reason)
                                : QStringLiteral("No se cambiaron %1 celdas: %2").arg(cells).arg(reason);
    // Keeps the text of the last refusal after the message on screen has gone.
    _lastRefusal = message;
    AppSnackBar::show(this, message, AppColors::of(this).danger, 5000);
}

void CatalogTableView::openFilesOfCurrent() {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !_model->isFilesColumn(current.column())) return;
    const QVariantList chips = current.data(CatalogTableModel::FileChipsRole).toList();
    // An empty files cell does nothing on Enter.
    if (chips.isEmpty()) return;
    // Reads the same two fields that layChips() does, so the keyboard opens a file just as a click
    // on its chip would.
    auto openChip = [this](const QVariant& chip) {
        const QVariantMap m = chip.toMap();
        if (_openFile)
            _openFile(m.value(QStringLiteral("reference")).toString(),
                      m.value(QStringLiteral("title")).toString());
    };
    if (chips.size() == 1) {
        openChip(chips.first());
        return;
    }
    // Several files: the user picks one from a menu at the cell.
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Archivos de la fila %1").arg(current.row() + 1));
    for (const QVariant& chip : chips)
        menu.addAction(chip.toMap().value(QStringLiteral("title")).toString(), this,
                       [openChip, chip] { openChip(chip); });
    const QRect cell = _scrolling->visualRect(current);
    menu.exec(_scrolling->viewport()->mapToGlobal(cell.bottomLeft()));
}

// Row keys start above 0 as far as this class is concerned: a key of 0 means no row, as in the
// modelReset handler.
std::optional<quint64> CatalogTableView::currentRowKey() const {
    const QModelIndex current = currentIndex();
    const quint64 key = current.isValid() ? _model->rowKey(current.row()) : 0;
    return key ? std::optional<quint64>(key) : std::nullopt;
}

// A click on an unselected cell makes it current and the sole selection; one inside the selection
// leaves it alone, so that the entries can act on many cells. Below the rows, the current cell is
// used.
void CatalogTableView::_showCellMenu(CatalogGridPart* part, const QPoint& at) {
    QModelIndex index = part->indexAt(at);
    if (!index.isValid())
        index = currentIndex();
    else if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Acciones de las celdas"));
    if (index.isValid() && _model->isFilesColumn(index.column()) &&
        !index.data(CatalogTableModel::FileChipsRole).toList().isEmpty())
        menu.addAction(QStringLiteral("Abrir archivo…"), this, [this] { openFilesOfCurrent(); });
    // The keys are shown next to each entry (the grid handles them itself).
    if (index.isValid() && !_model->isFilesColumn(index.column()) && _state) {
        // The header cannot take the focus: sorting from the keyboard goes through here.
        const int column = index.column();
        const QString name = _model->columnTitle(column);
        menu.addAction(QStringLiteral("Ordenar por «%1»").arg(name), this,
                       [this, column] { sortByColumn(column, false); });
        menu.addAction(QStringLiteral("Añadir «%1» al orden").arg(name), this,
                       [this, column] { sortByColumn(column, true); });
        menu.addAction(QStringLiteral("Tipo de «%1»…").arg(name), this, [this, name] {
            startDetached(editColumnSettings(QPointer<QWidget>(this), _state, name),
                          QStringLiteral("ajustes de columna"));
        });
        menu.addSeparator();
    }
    if (index.isValid() && _editRow)
        menu.addAction(QStringLiteral("Editar fila…"), this, [this] { editCurrentRow(); })
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    if (const std::optional<quint64> key = index.isValid() ? currentRowKey() : std::nullopt) {
        const quint64 k = *key;
        if (_resolveConflict && _state && _state->orderedRowInConflict(index.row()))
            menu.addAction(QStringLiteral("Resolver conflicto"), this, [this, k] { _resolveConflict(k); });
        if (_rowHistory)
            menu.addAction(QStringLiteral("Historial"), this, [this, k] { _rowHistory(k); })
                ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    }
    const int rows = int(selectedRowKeys().size());
    if (rows > 0)
        menu.addAction(rows == 1 ? QStringLiteral("Eliminar fila…")
                                 : QStringLiteral("Eliminar %1 filas…").arg(rows),
                       this, [this] { confirmDeleteSelectedRows(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Copiar"), this, [this] { copy(); })->setShortcut(QKeySequence::Copy);
    menu.addAction(QStringLiteral("Cortar"), this, [this] { cut(); })->setShortcut(QKeySequence::Cut);
    menu.addAction(QStringLiteral("Pegar"), this, [this] { paste(); })->setShortcut(QKeySequence::Paste);
    menu.addAction(QStringLiteral("Vaciar celdas"), this, [this] { clearSelectedCells(); })
        ->setShortcut(QKeySequence::Delete);
    menu.addSeparator();
    // Made as a child of the local menu, so it goes when that one does at the end of the function.
    QMenu* columns = buildColumnsMenu(&menu);
    menu.addMenu(columns);
    menu.exec(part->viewport()->mapToGlobal(at));
}
