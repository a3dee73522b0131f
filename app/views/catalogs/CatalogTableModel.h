#pragma once

#include "ColumnTypes.h"
#include "models/Catalog.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <optional>

class CatalogDetailViewModel;

// Every row of a catalog's detail state in the order shown (sorted, not
// paged), one column per catalog column and a last one with the row's files.
// Typed values are shown and edited the Spanish way (1.234,5 · 31/12/2026 ·
// Sí) and stored in their canonical form.
// Edits go to the state as undoable changes; the state's own changes come
// back as single rows changed or as a reset.
class CatalogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role {
        RowKeyRole = Qt::UserRole + 1, // the row's key in the state (quint64)
        FileChipsRole,                 // QVariantList of {reference, title, kind}
        StoredValueRole,               // the value as stored (canonical for typed columns)
    };

    // A file of a row as its chip shows it (kind 0 picture, 1 document, 2 media).
    struct FileChip {
        QString reference;
        QString title;
        int kind = 0;
    };
    // The row's files in chip order: pictures, documents, media; empty
    // references skipped; a file without a title gets its category's word.
    static QList<FileChip> chipsOf(const RowFiles& files);

    explicit CatalogTableModel(CatalogDetailViewModel* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    CatalogDetailViewModel* state() const { return _state; }
    const QStringList& columns() const { return _columns; }
    int filesColumn() const { return int(_columns.size()); }
    bool isFilesColumn(int column) const { return column == filesColumn(); }
    QString columnTitle(int column) const;
    quint64 rowKey(int row) const;

    // What a screen reader says of a cell: "Precio, fila 12: 9,50"; a row in
    // conflict says so ("Precio, fila 12, en conflicto: 9,50").
    static QString describeCell(const QString& column, int rowNumber, const QString& value,
                                bool inConflict = false);

    // A text typed or pasted into a column, as it is stored (typed columns
    // take the Spanish and the canonical forms), or the reason it is refused
    // (a required column left blank, a value that does not convert).
    struct Entered {
        std::optional<QString> value;
        QString error;
    };
    Entered entered(int column, const QString& text) const;
    // The column's settings (type, whether required, a list's options).
    columns::ColumnSetting settingOf(int column) const;

signals:
    // An edit of a cell was refused, and why.
    void editRefused(const QString& reason);

private:
    void _resetIfShapeChanged();

    QPointer<CatalogDetailViewModel> _state;
    QStringList _columns;
    int _rows = 0;
};
