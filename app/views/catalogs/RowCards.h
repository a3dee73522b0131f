#pragma once

#include "models/Catalog.h"

#include <QListView>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

namespace columns {
class ColumnSettings;
}

class RowCardListAccessible;

// Where the parts of one row card sit, for drawing, for clicks and for the
// accessibility interface.
struct RowCardLayout {
    struct Cell {
        QRect rect;
        QString column;
        QString value;       // the whole value as shown (typed values the Spanish way)
        QStringList lines;   // what fits of it: wrapped, a bounded number of lines
        bool elided = false; // the lines leave part of the value out
    };
    struct Chip {
        QRect rect;
        QString reference;
        QString title;
        int kind = 0; // 0 image, 1 document, 2 multimedia
    };
    // What a user can press inside a card, in reading order.
    struct Part {
        enum Kind { resolveConflict, editRow, deleteRow, file };
        Kind kind = file;
        QRect rect;
        QString name; // as a screen reader reads it
        QString key;  // stays the same while the part exists (for the accessibility layer)
        int chip = -1;
    };
    QRect card;
    QList<Cell> cells;
    QRect editButton;    // empty outside edit mode
    QRect deleteButton;  // empty outside edit mode
    QRect divider;       // empty without files
    QRect conflictBadge; // empty unless the row is in conflict
    QList<Chip> chips;
    int height = 0;

    QList<Part> parts() const;
    // The part under `pos` (card coordinates), or -1.
    int partAt(const QPoint& pos) const;

    // Lines a value takes at most in its card; past them it ends in "…".
    static constexpr int maxValueLines = 4;
    // Typed values are shown the Spanish way (1.234,5 · 31/12/2026 · Sí) when
    // the columns' settings are given.
    static RowCardLayout of(const CatalogRow& row, const QStringList& columns, bool editing, int width,
                            const QFont& font, bool inConflict = false,
                            const columns::ColumnSettings* settings = nullptr);
    // The width of each column's cell, from the column names alone and bounded,
    // so that a column sits at the same place in every card of the catalog.
    static QList<int> columnWidths(const QStringList& columns, const QFont& font);
    // The row's files in chip order: images, documents, multimedia (kind, reference).
    static QList<std::pair<int, QString>> filesOf(const RowFiles& files);
};

// The cards of a catalog's rows. Each card's buttons and file chips are
// parts of it: Left and Right move between them in the current card, Return
// and Space press the one chosen, and the accessibility interface lists them
// as the card's children, each with its name and a press action.
class RowCardList : public QListView {
    Q_OBJECT
public:
    using LayoutOf = std::function<RowCardLayout(int row, int width, const QFont& font)>;
    using PressPart = std::function<void(int row, const RowCardLayout::Part& part)>;

    RowCardList(LayoutOf layoutOf, PressPart pressPart, QWidget* parent = nullptr);
    ~RowCardList() override;

    // The card of a row at the viewport's width.
    RowCardLayout cardLayout(int row) const;
    RowCardLayout cardLayout(int row, int width, const QFont& font) const;
    // The part of the current card the keyboard is on; -1 for the card itself.
    int focusedPart() const { return _part; }
    void setFocusedPart(int part);
    // What a click, Return or the accessibility interface does on a part.
    void pressPart(int row, int part);
    // A click at `pos` inside the card of `row` (card coordinates).
    void clickCard(int row, const QPoint& pos);

    // The cards gained or lost parts without a change of their rows (edit
    // mode): they are laid out again, and screen readers read them anew.
    void partsChanged();

    void setModel(QAbstractItemModel* model) override;
    void reset() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    friend class RowCardListAccessible;
    void _announceFocus();
    void _forgetAccessibleRows(int from = 0, int to = -1);

    LayoutOf _layoutOf;
    PressPart _pressPart;
    int _part = -1;
    RowCardListAccessible* _accessible = nullptr;
};
