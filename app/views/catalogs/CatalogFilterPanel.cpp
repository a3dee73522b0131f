/*
 * Lets the user filter and sort a catalog's rows and manage its saved views, with the controls
 * themselves as the only store of the current state. filters() and sortLevels() read that state
 * from the widgets, and setState() and setSortState() write it back. User edits pass through
 * _filtersEdited() or _sortEdited() to the callbacks, while the setters raise _quiet so that their
 * own changes are not reported as edits. setColumns() has to come before setState(), which can
 * only fill lines that exist. Column names tie filters, sort levels and lines together across a
 * rebuild.
 */
#include "CatalogFilterPanel.h"

#include "controls/AppAccessibility.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using columns::ColumnType;
using rowfilter::ColumnFilter;
using rowfilter::Op;

namespace {

QString star() {
    return QString(QChar(0x2605));
}

} // namespace

CatalogFilterPanel::CatalogFilterPanel(Callbacks callbacks, QWidget* parent)
    : QFrame(parent)
    , _callbacks(std::move(callbacks))
    , _typing(new QTimer(this)) {
    setObjectName(QStringLiteral("catalogFilterPanel"));
    setAccessibleName(QStringLiteral("Filtros"));
    setFrameShape(QFrame::StyledPanel);
    // Each start() begins the 250 ms again, so a burst of typing is sent once: keys at 0, 100 and
    // 200 ms give one call at about 450 ms.
    _typing->setSingleShot(true);
    _typing->setInterval(250);
    connect(_typing, &QTimer::timeout, this, [this] { _filtersEdited(true); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 8);
    outer->setSpacing(6);

    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Filtros"));
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    top->addWidget(title);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("filterCount"));
    _count->setAccessibleName(QStringLiteral("Filas encontradas"));
    top->addWidget(_count);
    top->addStretch(1);
    auto* clear = new QPushButton(QStringLiteral("Quitar filtros"));
    clear->setObjectName(QStringLiteral("clearFilters"));
    clear->setAccessibleName(QStringLiteral("Quitar filtros"));
    connect(clear, &QPushButton::clicked, this, [this] { clearFilters(); });
    top->addWidget(clear);
    outer->addLayout(top);

    // The lines scroll when a catalog has many columns, so that the rows keep the room.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(170);
    _gridHolder = new QWidget;
    _grid = new QGridLayout(_gridHolder);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(8);
    _grid->setVerticalSpacing(4);
    scroll->setWidget(_gridHolder);
    outer->addWidget(scroll);

    auto* sort = new QHBoxLayout;
    sort->setSpacing(6);
    // The column boxes stay empty here and get their entries in _build(). Both lists grow in step,
    // so one index finds a level's column and its direction.
    for (int level = 0; level < kSortLevels; ++level) {
        auto* label = new QLabel(level == 0 ? QStringLiteral("Ordenar por") : QStringLiteral("y luego por"));
        sort->addWidget(label);
        auto* column = new QComboBox;
        const QString which = level == 0 ? QStringLiteral("Ordenar por")
                                         : QStringLiteral("Ordenar después (nivel %1) por").arg(level + 1);
        column->setAccessibleName(which);
        label->setBuddy(column);
        auto* direction = new QComboBox;
        direction->addItem(QStringLiteral("ascendente"));
        direction->addItem(QStringLiteral("descendente"));
        direction->setAccessibleName(QStringLiteral("%1: sentido").arg(which));
        // The line has no room for a label of its own at 1024 pixels.
        describeUnlabelledCombo(direction);
        // Connected after the directions are added: the first item put in an empty combo box
        // changes its index from -1 to 0 and would already call _sortEdited().
        connect(column, &QComboBox::currentIndexChanged, this, [this] { _sortEdited(); });
        connect(direction, &QComboBox::currentIndexChanged, this, [this] { _sortEdited(); });
        sort->addWidget(column);
        sort->addWidget(direction);
        _sortColumns << column;
        _sortDirections << direction;
    }
    sort->addStretch(1);
    outer->addLayout(sort);

    // Saved views: one to show, and what is shown kept under a name.
    auto* saved = new QHBoxLayout;
    saved->setSpacing(6);
    auto* viewsLabel = new QLabel(QStringLiteral("Vista"));
    saved->addWidget(viewsLabel);
    _views = new QComboBox;
    _views->setAccessibleName(QStringLiteral("Vista guardada"));
    _views->setMinimumContentsLength(14);
    viewsLabel->setBuddy(_views);
    // `activated` comes only from the user's choice, not from setCurrentIndex(), so setViews()
    // cannot apply a view by itself. Entry 0 is "(ninguna)": it applies nothing and only disables
    // the remove button.
    connect(_views, &QComboBox::activated, this, [this](int at) {
        if (at > 0 && _callbacks.applyView) _callbacks.applyView(_views->itemData(at).toString());
        _removeView->setEnabled(at > 0);
    });
    saved->addWidget(_views);
    _removeView = new QPushButton(QStringLiteral("Eliminar vista"));
    _removeView->setAccessibleName(QStringLiteral("Eliminar la vista elegida"));
    _removeView->setEnabled(false);
    connect(_removeView, &QPushButton::clicked, this, [this] {
        // The name comes from the item's data, since the text shown may end in "(predeterminada)".
        // The data of "(ninguna)" is empty, so nothing is removed for it.
        const QString name = _views->currentData().toString();
        if (!name.isEmpty() && _callbacks.removeView) _callbacks.removeView(name);
    });
    saved->addWidget(_removeView);
    saved->addSpacing(12);
    _viewName = new QLineEdit;
    _viewName->setAccessibleName(QStringLiteral("Nombre de la vista"));
    _viewName->setPlaceholderText(QStringLiteral("Nombre de la vista"));
    _viewName->setMaxLength(views::kMaxViewNameLength);
    saved->addWidget(_viewName, 1);
    _viewDefault = new QCheckBox(QStringLiteral("Predeterminada"));
    _viewDefault->setAccessibleName(QStringLiteral("Vista predeterminada al abrir el catálogo"));
    saved->addWidget(_viewDefault);
    auto* save = new QPushButton(QStringLiteral("Guardar vista"));
    save->setObjectName(QStringLiteral("saveView"));
    save->setAccessibleName(QStringLiteral("Guardar vista"));
    auto doSave = [this] {
        const QString name = _viewName->text().trimmed();
        if (name.isEmpty()) {
            // setStatus() replaces both texts, so the present count is handed back to keep it. The
            // message stays until the next setStatus().
            setStatus(_count->text(), {QStringLiteral("Escribe un nombre para la vista")});
            _viewName->setFocus();
            return;
        }
        if (_callbacks.saveView) _callbacks.saveView(name, _viewDefault->isChecked());
    };
    connect(save, &QPushButton::clicked, this, doSave);
    connect(_viewName, &QLineEdit::returnPressed, this, doSave);
    saved->addWidget(save);
    outer->addLayout(saved);

    _errors = new QLabel;
    _errors->setObjectName(QStringLiteral("filterErrors"));
    _errors->setWordWrap(true);
    _errors->setStyleSheet(QStringLiteral("color: #b3261e;"));
    _errors->hide();
    outer->addWidget(_errors);
}

void CatalogFilterPanel::setColumns(const QStringList& columns, const columns::ColumnSettings& settings) {
    // Rebuilding would replace the field being typed in, so an unchanged call does nothing. With
    // no lines yet it always builds, which gives the sort boxes their first entry even for a
    // catalog without columns.
    if (columns == _columns && settings == _settings && !_lines.isEmpty()) return;
    // Both are read before anything changes: filters() needs the old lines, and sortLevels() turns
    // box positions into names through the old _columns. With A, B sorted by B (entry 2), a change
    // to C, A, B restores B at entry 3.
    const QList<ColumnFilter> kept = filters();
    const QList<rowfilter::SortLevel> levels = sortLevels();
    _columns = columns;
    _settings = settings;
    _build();
    // Filters return by column name, without calling back. Those of columns that are gone are
    // dropped, and a value that does not fit a column's new type falls back to that control's
    // default.
    setState(kept, levels);
}

// Makes one line per column, in the order of _columns, and refills the sort boxes. The new
// controls start without any filter or sort, so the caller has to restore the state, as
// setColumns() does.
void CatalogFilterPanel::_build() {
    while (QLayoutItem* item = _grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _lines.clear();
    int r = 0;
    for (const QString& column : std::as_const(_columns)) {
        // Only the controls the type uses are set; the others stay null, and setState() and
        // firstControl() rely on that to know what a line has.
        Line line;
        line.column = column;
        line.type = _settings.typeOf(column);
        const QString name = QStringLiteral("Filtro de %1").arg(column);
        auto* label = new QLabel(column);
        _grid->addWidget(label, r, 0);
        auto* controls = new QHBoxLayout;
        controls->setSpacing(6);
        auto edit = [&](const QString& part, const QString& placeholder) {
            auto* e = new QLineEdit;
            e->setAccessibleName(QStringLiteral("%1: %2").arg(name, part));
            e->setPlaceholderText(placeholder);
            e->setClearButtonEnabled(true);
            // `textEdited` is emitted for the user's typing but not for setText(), so filling the
            // field from setState() starts no timer. Enter skips the wait.
            connect(e, &QLineEdit::textEdited, this, [this] { _filtersEdited(false); });
            connect(e, &QLineEdit::returnPressed, this, [this] { _filtersEdited(true); });
            controls->addWidget(e, 1);
            return e;
        };
        switch (line.type) {
        case ColumnType::text:
        case ColumnType::link:
            line.mode = new QComboBox;
            // The operator is stored as the item's data; filters() casts it back and setState()
            // looks it up, so neither depends on the label or position.
            line.mode->addItem(rowfilter::opLabel(Op::contains), int(Op::contains));
            line.mode->addItem(rowfilter::opLabel(Op::equals), int(Op::equals));
            line.mode->setAccessibleName(QStringLiteral("%1: modo").arg(name));
            controls->addWidget(line.mode);
            line.text = edit(QStringLiteral("texto"), QStringLiteral("Texto"));
            // The column's label goes with the first control of its line. On
            // Linux a combo box is named by what it shows, and screen readers
            // take its label from this relation; the text field is read by its
            // own name, which holds the column.
            label->setBuddy(line.mode);
            break;
        case ColumnType::number:
            line.min = edit(QStringLiteral("mínimo"), QStringLiteral("Mínimo (p. ej. 12,50)"));
            line.max = edit(QStringLiteral("máximo"), QStringLiteral("Máximo"));
            label->setBuddy(line.min);
            break;
        case ColumnType::date:
            line.min = edit(QStringLiteral("desde"), QStringLiteral("Desde (dd/mm/aaaa)"));
            line.max = edit(QStringLiteral("hasta"), QStringLiteral("Hasta (dd/mm/aaaa)"));
            label->setBuddy(line.min);
            break;
        case ColumnType::boolean:
            line.mode = new QComboBox;
            // -1 stands for no filter; filters() tests for it before casting the data to an Op.
            line.mode->addItem(QStringLiteral("Cualquiera"), -1);
            line.mode->addItem(QStringLiteral("Sí"), int(Op::isTrue));
            line.mode->addItem(QStringLiteral("No"), int(Op::isFalse));
            line.mode->setAccessibleName(name);
            controls->addWidget(line.mode);
            controls->addStretch(1);
            label->setBuddy(line.mode);
            break;
        case ColumnType::list: {
            line.values = new QToolButton;
            line.values->setPopupMode(QToolButton::InstantPopup);
            line.values->setToolButtonStyle(Qt::ToolButtonTextOnly);
            auto* menu = new QMenu(line.values);
            menu->setAccessibleName(QStringLiteral("%1: valores").arg(name));
            for (const QString& option : _settings.of(column).options) {
                QAction* a = menu->addAction(option);
                a->setCheckable(true);
                // `toggled` also fires when setState() checks the action; _quiet keeps that from
                // being reported.
                connect(a, &QAction::toggled, this, [this] { _filtersEdited(true); });
            }
            line.values->setMenu(menu);
            controls->addWidget(line.values);
            controls->addStretch(1);
            label->setBuddy(line.values);
            break;
        }
        case ColumnType::rating:
            line.mode = new QComboBox;
            line.mode->addItem(QStringLiteral("Cualquiera"), 0);
            for (int n = 1; n <= columns::kRatingMax; ++n)
                line.mode->addItem(QStringLiteral("al menos %1").arg(star().repeated(n)), n);
            // Entry n is rating n because "Cualquiera" takes entry 0. Screen readers get a number
            // instead of a row of stars: entry 3 is read as "al menos 3 de" and the maximum.
            for (int n = 1; n <= columns::kRatingMax; ++n)
                line.mode->setItemData(n, QStringLiteral("al menos %1 de %2").arg(n).arg(columns::kRatingMax),
                                       Qt::AccessibleTextRole);
            line.mode->setAccessibleName(QStringLiteral("%1: valoración mínima").arg(name));
            controls->addWidget(line.mode);
            controls->addStretch(1);
            label->setBuddy(line.mode);
            break;
        }
        // Connected only once the items are in, because adding the first one changes the current
        // index and would report an edit in the middle of the build.
        if (line.mode)
            connect(line.mode, &QComboBox::currentIndexChanged, this, [this] { _filtersEdited(true); });
        _grid->addLayout(controls, r, 1);
        _lines << line;
        ++r;
    }
    _grid->setColumnStretch(1, 1);
    for (int level = 0; level < kSortLevels; ++level) {
        QComboBox* c = _sortColumns[level];
        // clear() and addItem() change the index, and _quiet is not raised here; without the
        // blocker, _sortEdited() would report a sort read from half-filled boxes.
        const QSignalBlocker block(c);
        c->clear();
        // The placeholder takes entry 0, so column i sits at entry i + 1. sortLevels() and
        // setSortState() both count on this shift.
        c->addItem(level == 0 ? QStringLiteral("(sin orden)") : QStringLiteral("(nada más)"));
        c->addItems(_columns);
    }
    for (Line& line : _lines)
        if (line.values) _updateValuesLabel(line);
}

void CatalogFilterPanel::_updateValuesLabel(Line& line) {
    QStringList chosen;
    for (QAction* a : line.values->menu()->actions())
        if (a->isChecked()) chosen << a->text();
    const QString shown =
        chosen.isEmpty() ? QStringLiteral("Todos los valores") : chosen.join(QStringLiteral(", "));
    line.values->setText(shown);
    line.values->setAccessibleName(QStringLiteral("Filtro de %1: valores, %2").arg(line.column, shown));
}

// Gives at most one filter per line, in column order. Each `continue` skips a line that asks for
// nothing, so an empty list means that all rows are wanted.
QList<ColumnFilter> CatalogFilterPanel::filters() const {
    QList<ColumnFilter> out;
    for (const Line& line : _lines) {
        ColumnFilter f;
        f.column = line.column;
        switch (line.type) {
        case ColumnType::text:
        case ColumnType::link:
            f.op = Op(line.mode->currentData().toInt());
            f.text = line.text->text();
            // Only blank text is skipped; other text is passed on as typed, with its outer spaces.
            if (f.text.trimmed().isEmpty()) continue;
            break;
        case ColumnType::number:
        case ColumnType::date:
            f.op = Op::range;
            f.min = line.min->text();
            f.max = line.max->text();
            // One bound is enough for a range. Bounds stay as text here and are not parsed, so a
            // bad one still reaches the callback.
            if (f.min.trimmed().isEmpty() && f.max.trimmed().isEmpty()) continue;
            break;
        case ColumnType::boolean:
            if (line.mode->currentData().toInt() < 0) continue;
            f.op = Op(line.mode->currentData().toInt());
            break;
        case ColumnType::list:
            f.op = Op::anyOf;
            for (QAction* a : line.values->menu()->actions())
                if (a->isChecked()) f.values << a->text();
            if (f.values.isEmpty()) continue;
            break;
        case ColumnType::rating:
            if (line.mode->currentData().toInt() <= 0) continue;
            f.op = Op::atLeast;
            // The least rating travels in `min` as text: three stars give "3", which setState()
            // turns back into entry 3.
            f.min = QString::number(line.mode->currentData().toInt());
            break;
        }
        out << f;
    }
    return out;
}

QList<rowfilter::SortLevel> CatalogFilterPanel::sortLevels() const {
    QList<rowfilter::SortLevel> out;
    for (int level = 0; level < _sortColumns.size(); ++level) {
        const int at = _sortColumns[level]->currentIndex();
        // With the first box on "(sin orden)" and the second on Precio, the result is empty: later
        // levels do not move up.
        if (at <= 0) break; // a level left empty ends the sort
        out << rowfilter::SortLevel{_columns.value(at - 1), _sortDirections[level]->currentIndex() == 1};
    }
    return out;
}

void CatalogFilterPanel::setState(const QList<ColumnFilter>& filters,
                                  const QList<rowfilter::SortLevel>& levels) {
    _quiet = true;
    for (Line& line : _lines) {
        const ColumnFilter* f = nullptr;
        // There is no break, so if a column has several filters the last one is shown.
        for (const ColumnFilter& g : filters)
            if (g.column == line.column) f = &g;
        if (line.text) line.text->setText(f ? f->text : QString());
        if (line.min) line.min->setText(f ? f->min : QString());
        if (line.max) line.max->setText(f ? f->max : QString());
        if (line.mode) {
            // The default when the line has no filter: "Cualquiera" for a boolean, contains for
            // text and links. A rating takes its number from `min`, with 0 for none.
            int data = line.type == ColumnType::boolean ? -1 : int(Op::contains);
            if (line.type == ColumnType::rating)
                data = f ? f->min.toInt() : 0;
            else if (f)
                data = int(f->op);
            // findData() gives -1 for a value this box does not offer, such as a text operator on
            // a column that is now boolean; the first entry is then chosen.
            const int at = line.mode->findData(data);
            line.mode->setCurrentIndex(std::max(0, at));
        }
        if (line.values) {
            for (QAction* a : line.values->menu()->actions())
                a->setChecked(f && f->values.contains(a->text()));
            _updateValuesLabel(line);
        }
    }
    // Lowered before the sort is set because setSortState() raises and lowers the flag itself.
    _quiet = false;
    setSortState(levels);
}

void CatalogFilterPanel::setSortState(const QList<rowfilter::SortLevel>& levels) {
    // Compares what the boxes mean, not how they stand: a level set after an empty one does not
    // count and is left as it is.
    if (levels == sortLevels()) return;
    _quiet = true;
    for (int level = 0; level < _sortColumns.size(); ++level) {
        const bool set = level < levels.size();
        // A column that is not found gives -1 + 1 = 0, the placeholder, which ends the sort at
        // that level. Levels beyond the given list are reset to the placeholder and ascending.
        _sortColumns[level]->setCurrentIndex(
            set ? std::max(0, int(_columns.indexOf(levels[level].column)) + 1) : 0);
        _sortDirections[level]->setCurrentIndex(set && levels[level].descending ? 1 : 0);
    }
    _quiet = false;
}

void CatalogFilterPanel::setStatus(const QString& count, const QStringList& errors) {
    _count->setText(count);
    _errors->setText(errors.join(QLatin1Char('\n')));
    // One reason per line on screen, but joined as sentences for screen readers.
    _errors->setAccessibleName(errors.join(QStringLiteral(". ")));
    _errors->setVisible(!errors.isEmpty());
}

void CatalogFilterPanel::clearFilters() {
    // The present sort is passed back, so only the filters are emptied. setState() is silent,
    // hence the explicit call after it, which reports even if nothing was set.
    setState({}, sortLevels());
    _filtersEdited(true);
}

void CatalogFilterPanel::_filtersEdited(bool now) {
    if (_quiet) return;
    // The buttons are refreshed at once, even when the report itself waits for the timer.
    for (Line& line : _lines)
        if (line.values) _updateValuesLabel(line);
    if (!now) {
        _typing->start();
        return;
    }
    // Enter or another control may come while the timer runs; stopping it avoids a second report
    // of the same filters.
    _typing->stop();
    if (_callbacks.filtersChanged) _callbacks.filtersChanged(filters());
}

// Sorting is reported without delay. Changing the direction of an unset level also gets here, so
// the callback can receive the levels it already has.
void CatalogFilterPanel::_sortEdited() {
    if (_quiet) return;
    if (_callbacks.sortChanged) _callbacks.sortChanged(sortLevels());
}

// Follows the order in which _build() adds the controls: the mode box for text, link, boolean and
// rating, the lower bound for numbers and dates, the button for lists. Without columns the first
// sort box is used.
QWidget* CatalogFilterPanel::firstControl() const {
    if (_lines.isEmpty()) return _sortColumns.value(0);
    const Line& line = _lines.first();
    if (line.mode) return line.mode;
    if (line.min) return line.min;
    return line.values;
}

void CatalogFilterPanel::setViews(const QList<views::SavedView>& saved, const QString& current) {
    const QSignalBlocker block(_views);
    _views->clear();
    _views->addItem(QStringLiteral("(ninguna)"), QString());
    for (const views::SavedView& v : saved)
        _views->addItem(v.isDefault ? QStringLiteral("%1 (predeterminada)").arg(v.name) : v.name, v.name);
    // An unknown name gives -1, which shows "(ninguna)" and leaves the remove button disabled,
    // just as an empty name does.
    const int at = current.isEmpty() ? 0 : _views->findData(current);
    _views->setCurrentIndex(std::max(0, at));
    _removeView->setEnabled(at > 0);
    // The name and the default box are filled only for a view that was found, so that saving again
    // goes to the same name. Otherwise what the user typed there is kept.
    if (at > 0) {
        _viewName->setText(current);
        for (const views::SavedView& v : saved)
            if (v.name == current) _viewDefault->setChecked(v.isDefault);
    }
}
