/*
 * Presents the state's ordered rows to Qt's table views and sends cell edits back to the state.
 * Cell contents are read from the state on demand; only the column names and the row count are
 * copied, so that the shape a view sees changes only inside a model reset. An edit is checked by
 * entered(), handed to the state under the row's key, and comes back through the state's signals.
 * The files column has no counterpart among the catalog's columns, so its index equals their
 * count.
 */
#include "CatalogTableModel.h"

#include "ColumnTypes.h"
#include "theme/AppIcon.h"
#include "viewmodels/CatalogDetailViewModel.h"

namespace {

const QString kFilesTitle = QStringLiteral("Archivos");
// Indexed by a chip's kind, so the order must match the numbers passed to add() in chipsOf.
const char* const kCategoryWords[] = {"Imagen", "Documento", "Multimedia"};

} // namespace

QList<CatalogTableModel::FileChip> CatalogTableModel::chipsOf(const RowFiles& f) {
    QList<FileChip> out;
    // Each category gives its single file first, then its list. With no single image, images "a"
    // and "", and a document "d" titled "Ficha", the chips are "a" as "Imagen" and "d" as "Ficha".
    // A reference found in both places gives two chips.
    auto add = [&out, &f](int kind, const std::optional<QString>& one, const QStringList& many) {
        auto push = [&](const QString& reference) {
            if (reference.isEmpty()) return;
            const QString title = f.fileTitles.value(reference);
            out.append({reference, title.isEmpty() ? QString::fromUtf8(kCategoryWords[kind]) : title, kind});
        };
        if (one) push(*one);
        for (const QString& r : many)
            push(r);
    };
    add(0, f.image, f.images);
    add(1, f.document, f.documents);
    add(2, f.multimedia, f.multimediaFiles);
    return out;
}

CatalogTableModel::CatalogTableModel(CatalogDetailViewModel* state, QObject* parent)
    : QAbstractTableModel(parent)
    , _state(state) {
    // Without a state nothing is connected; the model then has no rows and only the files column.
    if (!state) return;
    _columns = state->catalog().columns;
    _rows = state->orderedRowCount();
    // The order or the set of rows changed: every row may stand elsewhere.
    connect(state, &CatalogDetailViewModel::pageReset, this, [this] {
        beginResetModel();
        _columns = _state->catalog().columns;
        _rows = _state->orderedRowCount();
        endResetModel();
    });
    connect(state, &CatalogDetailViewModel::rowChanged, this, [this](quint64 key) {
        const int row = _state->orderedIndexOfKey(key);
        // The row may lie outside the range the views know of, and a change reported there would
        // give them an invalid index.
        if (row < 0 || row >= _rows) return;
        // The range runs through the files column, since a changed row may have other files too.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    // Columns renamed or added on another device, without a change of rows.
    connect(state, &ViewModel::changed, this, [this] { _resetIfShapeChanged(); });
}

void CatalogTableModel::_resetIfShapeChanged() {
    if (!_state) return;
    // The general signal also comes for changes that leave the shape alone. A reset costs the
    // views their selection and current cell, so it is done only when the columns or the row count
    // differ from the copies. After a page reset the copies already match, and no second reset
    // follows.
    if (_state->catalog().columns == _columns && _state->orderedRowCount() == _rows) return;
    beginResetModel();
    _columns = _state->catalog().columns;
    _rows = _state->orderedRowCount();
    endResetModel();
}

int CatalogTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, hence 0 under a valid parent. The count also falls to 0 once the
    // state is destroyed, because _state is a QPointer.
    return parent.isValid() || !_state ? 0 : _rows;
}

int CatalogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_columns.size()) + 1;
}

QString CatalogTableModel::columnTitle(int column) const {
    if (column == filesColumn()) return kFilesTitle;
    // An index out of range gives an empty title.
    return _columns.value(column);
}

quint64 CatalogTableModel::rowKey(int row) const {
    if (!_state || row < 0 || row >= _rows) return 0;
    return _state->orderedRowKey(row);
}

QString CatalogTableModel::describeCell(const QString& column, int rowNumber, const QString& value,
                                        bool inConflict) {
    return QStringLiteral("%1, fila %2%3: %4")
        .arg(column)
        .arg(rowNumber)
        .arg(inConflict ? QStringLiteral(", en conflicto") : QString())
        .arg(value.isEmpty() ? QStringLiteral("vacía") : value);
}

// Answers the row key for any cell, then treats the files column apart, because its text is built
// from the chips and not from a stored value.
QVariant CatalogTableModel::data(const QModelIndex& index, int role) const {
    if (!_state || !index.isValid() || index.row() >= _rows || index.column() > filesColumn()) return {};
    const CatalogRow& row = _state->orderedRow(index.row());
    if (role == RowKeyRole) return QVariant::fromValue(_state->orderedRowKey(index.row()));
    if (isFilesColumn(index.column())) {
        if (role == FileChipsRole) {
            QVariantList chips;
            for (const FileChip& chip : chipsOf(row.files))
                chips.append(QVariantMap{{QStringLiteral("reference"), chip.reference},
                                         {QStringLiteral("title"), chip.title},
                                         {QStringLiteral("kind"), chip.kind}});
            return chips;
        }
        // Other roles get an empty answer here, StoredValueRole among them, as this column has no
        // single stored value.
        if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::AccessibleTextRole &&
            role != Qt::ToolTipRole)
            return {};
        QStringList titles;
        for (const FileChip& chip : chipsOf(row.files))
            titles << chip.title;
        const QString text = titles.join(QStringLiteral(", "));
        if (role == Qt::AccessibleTextRole)
            return describeCell(kFilesTitle, index.row() + 1,
                                text.isEmpty() ? QStringLiteral("sin archivos") : text,
                                _state->orderedRowInConflict(index.row()));
        return text;
    }
    const QString& column = _columns[index.column()];
    // A row may lack a value for a column; it then reads the same as an empty one.
    const QString* value = row.data.find(column);
    const QString stored = value ? *value : QString();
    const columns::ColumnType type = _state->catalog().columnSettings.typeOf(column);
    switch (role) {
    case StoredValueRole:
        return stored;
    case Qt::DisplayRole:
    case Qt::EditRole:
        return columns::displayText(type, stored);
    case Qt::ToolTipRole:
        // An invalid variant means no tooltip at all for an empty cell.
        return stored.isEmpty() ? QVariant() : QVariant(columns::displayText(type, stored));
    case Qt::AccessibleTextRole:
        // A screen reader moving along the cells hears the row's conflict in each.
        return describeCell(column, index.row() + 1, columns::accessibleText(type, stored),
                            _state->orderedRowInConflict(index.row()));
    default:
        return {};
    }
}

QVariant CatalogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= _rows) return {};
        if (role == Qt::DisplayRole) return section + 1;
        // The state is asked about a conflict only for the three roles that use the answer, as
        // views ask for many others while painting.
        const bool conflict =
            (role == Qt::AccessibleTextRole || role == Qt::DecorationRole || role == Qt::ToolTipRole) &&
            _state && _state->orderedRowInConflict(section);
        if (role == Qt::AccessibleTextRole)
            return conflict ? QStringLiteral("Fila %1, en conflicto").arg(section + 1)
                            : QStringLiteral("Fila %1").arg(section + 1);
        // A row in conflict is marked by its number, as its card is by its badge.
        if (role == Qt::DecorationRole && conflict)
            return AppIcon(AppIconKind::errorCircle).pixmap(14, QColor(0xD7, 0x37, 0x2F));
        if (role == Qt::ToolTipRole && conflict)
            return QStringLiteral("En conflicto: «Resolver conflicto» en el menú de la fila");
        return {};
    }
    if (section < 0 || section > filesColumn()) return {};
    const QString title = columnTitle(section);
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return title;
    if (role == Qt::AccessibleTextRole) {
        QString order = QStringLiteral("sin ordenar");
        const QList<rowfilter::SortLevel> levels =
            _state ? _state->sortLevels() : QList<rowfilter::SortLevel>{};
        // The level number is spoken only when several columns sort. With "Marca" ascending and
        // then "Precio" descending, the third column "Precio" reads "Precio, columna 3, orden
        // descendente, nivel 2 de 2".
        for (qsizetype i = 0; i < levels.size() && !isFilesColumn(section); ++i) {
            if (levels[i].column != title) continue;
            order = levels[i].descending ? QStringLiteral("orden descendente")
                                         : QStringLiteral("orden ascendente");
            if (levels.size() > 1) order += QStringLiteral(", nivel %1 de %2").arg(i + 1).arg(levels.size());
        }
        if (isFilesColumn(section)) return QStringLiteral("%1, columna %2").arg(title).arg(section + 1);
        return QStringLiteral("%1, columna %2, %3").arg(title).arg(section + 1).arg(order);
    }
    return {};
}

Qt::ItemFlags CatalogTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Files are not edited as text, and setData refuses this column as well.
    if (!isFilesColumn(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

columns::ColumnSetting CatalogTableModel::settingOf(int column) const {
    if (!_state || column < 0 || column >= _columns.size()) return {};
    return _state->catalog().columnSettings.of(_columns[column]);
}

// Checks first and converts second, so a refused text comes back with its reason and no value. A
// text that passes the check but has no canonical form is kept as typed. Nothing is changed here,
// so callers can try a text before storing it.
CatalogTableModel::Entered CatalogTableModel::entered(int column, const QString& text) const {
    if (!_state || column < 0 || column >= _columns.size()) return {};
    const QString& name = _columns[column];
    const columns::ColumnSetting setting = _state->catalog().columnSettings.of(name);
    if (const std::optional<QString> error = columns::valueError(name, setting, text))
        return {std::nullopt, *error};
    const std::optional<QString> canonical = columns::toCanonical(setting, text, columns::Form::entered);
    return {canonical.value_or(text), QString()};
}

bool CatalogTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The files column is refused before entered() is called, so editRefused is not emitted for
    // it.
    if (!_state || role != Qt::EditRole || !index.isValid() || index.row() >= _rows ||
        isFilesColumn(index.column()))
        return false;
    const Entered e = entered(index.column(), value.toString());
    // The test is for a missing value, not an empty one: an empty text that passes the check is
    // stored and clears the cell.
    if (!e.value) {
        emit editRefused(e.error);
        return false;
    }
    // The state announces the change itself (a changed row or a reset).
    _state->changeCells({{_state->orderedRowKey(index.row()), _columns[index.column()], *e.value}}, {},
                        QStringLiteral("editar celda"));
    return true;
}
