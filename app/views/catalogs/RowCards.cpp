/*
 * Lays out, draws and operates a list of cards, one for each row of a model. RowCardLayout::of
 * turns a row into rectangles, and painting, clicks, tooltips, keyboard focus and accessibility
 * all work from them, so they agree as long as they ask with the same width and font. A press on a
 * part, by pointer, key or screen reader, ends in RowCardList::pressPart, which passes it to the
 * callback given at construction. The focused part is an index into parts(), with -1 for the card
 * itself. Accessible objects are made on demand, cached, and dropped when rows change.
 */
#include "RowCards.h"

#include "ColumnTypes.h"
#include "FileLabels.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <optional>

namespace {

constexpr int kPad = 12;
constexpr int kNameHeight = 16;
constexpr int kNameGap = 2;
constexpr int kCellGap = 8; // between cells of a line
constexpr int kLineGap = 6; // between lines of cells
constexpr int kChipHeight = 28;
constexpr int kButton = 26;
// A column's cell: as wide as its name, within these bounds; the cells of a
// line share its spare room, each up to kWideColumn.
constexpr int kNarrowColumn = 120;
// Upper bound of the width taken from the name while lines are being formed. std::clamp needs it
// to be no smaller than kNarrowColumn.
constexpr int kColumnFromName = 260;
constexpr int kWideColumn = 280;
const QChar kEllipsis(0x2026);

// columnWidths measures names in this font and paint draws them in it, so a change here moves both
// together.
QFont smallBold(QFont f) {
    f.setPointSizeF(9);
    f.setBold(true);
    return f;
}

QFont valueFont(QFont f) {
    f.setPointSizeF(10.5);
    return f;
}

// The layout sets a cell's height in steps of this value and paint moves down by the same steps.
// If the two differed, lines would run out of their cell.
int valueLineHeight(const QFontMetrics& m) {
    return std::max(20, m.lineSpacing());
}

// Measured by the layout and drawn by paint, so both take this one string.
const QString kConflictBadgeText = QStringLiteral("En conflicto · Resolver");

// `text` broken into the lines of a box `width` wide: at its line breaks and
// where a line is full, at most `maxLines`; the last one shown ends in "…"
// when some of the text is left out.
QStringList wrapText(const QString& text, const QFont& font, int width, int maxLines, bool* elided) {
    *elided = false;
    QString t = text;
    // The pairs go first: replacing a lone "\r" first would turn "\r\n" into two breaks and show
    // an empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Breaks at the end are dropped, so they neither add blank lines nor count as text left out.
    while (t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    const QStringList paragraphs = t.split(QLatin1Char('\n'));
    const QFontMetrics m(font);
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            while (shown.endsWith(QLatin1Char(' ')))
                shown.chop(1);
            // Text is left over when this line stops short of its paragraph or another paragraph
            // follows. With "a\nb" and one line allowed, "a" fills its paragraph, but "b" still
            // makes this true.
            const bool moreAfter =
                line.textStart() + line.textLength() < paragraph.size() || p + 1 < paragraphs.size();
            if (int(lines.size()) == maxLines - 1 && moreAfter) {
                // Elided to the width less one "…", because a short line that fits comes back
                // unchanged and gets its "…" added below. That leaves room for the mark in both
                // cases.
                shown = m.elidedText(shown, Qt::ElideRight, width - m.horizontalAdvance(kEllipsis));
                if (!shown.endsWith(kEllipsis)) shown += kEllipsis;
                lines << shown;
                *elided = true;
                layout.endLayout();
                return lines;
            }
            lines << shown;
        }
        layout.endLayout();
    }
    // The caller gets at least one line, so an empty value still takes the height of one.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// Draws the cards of a catalog's rows: values under their column names, the
// edit and delete buttons in edit mode, the files as chips, and a ring
// around the part of the current card the keyboard is on.
class RowCardDelegate : public QStyledItemDelegate {
public:
    explicit RowCardDelegate(RowCardList* list)
        : QStyledItemDelegate(list)
        , _list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // As wide as the list's viewport (without its scroll bar), as the clicks are measured.
        int width = _list->viewport()->width();
        // The height depends on the width, since values wrap. A viewport without a width yet falls
        // back to the option's rectangle, and then to 600, so that some height can be worked out.
        if (width <= 0) width = option.rect.width();
        if (width <= 0) width = 600;
        return {width, _list->cardLayout(index.row(), width, option.font).height};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const RowCardLayout l = _list->cardLayout(index.row(), option.rect.width(), option.font);
        const AppColors c = AppColors::of(option.widget);
        const QColor accent = option.palette.color(QPalette::Highlight);
        p->save();
        // The layout's rectangles start at the card's own corner, so the painter is moved there;
        // the restore at the end undoes this together with the pen, brush and font.
        p->translate(option.rect.topLeft());
        p->setRenderHint(QPainter::Antialiasing);
        const bool current = option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected;
        p->setPen(QPen(current ? accent : c.border, current ? 2 : 1));
        p->setBrush(c.surface);
        // A pen is centred on its path, so moving the edge in by half a pixel puts a 1-pixel
        // border on whole pixels rather than blurring it over two.
        p->drawRoundedRect(QRectF(l.card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

        const QFont nameFont = smallBold(option.font);
        const QFont cellFont = valueFont(option.font);
        const int lineHeight = valueLineHeight(QFontMetrics(cellFont));
        for (const RowCardLayout::Cell& cell : l.cells) {
            p->setFont(nameFont);
            p->setPen(c.textSecondary);
            const QRect top(cell.rect.x(), cell.rect.y(), cell.rect.width(), kNameHeight);
            p->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(nameFont).elidedText(cell.column, Qt::ElideRight, top.width()));
            p->setFont(cellFont);
            p->setPen(c.textPrimary);
            // The values start where the layout counted them: below the name and its gap, one line
            // height apart. A change to this spacing has to be made in RowCardLayout::of as well.
            int y = cell.rect.y() + kNameHeight + kNameGap;
            for (const QString& line : cell.lines) {
                p->drawText(QRect(cell.rect.x(), y, cell.rect.width(), lineHeight),
                            Qt::AlignLeft | Qt::AlignVCenter, line);
                y += lineHeight;
            }
        }
        if (!l.conflictBadge.isEmpty()) {
            QColor fill = c.danger;
            fill.setAlphaF(0.12);
            p->setPen(QPen(c.danger, 1));
            p->setBrush(fill);
            p->drawRoundedRect(QRectF(l.conflictBadge).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            AppIcon(AppIconKind::errorCircle)
                .paint(*p, QRectF(l.conflictBadge.x() + 8, l.conflictBadge.center().y() - 8, 16, 16),
                       c.danger);
            p->setFont(option.font);
            p->setPen(c.readableText(c.danger));
            // Leaves 30 at the left for the icon and 8 at the right, 38 in all; the layout allows
            // 40 beyond the text's width, so the text is shortened only when the badge itself was
            // narrowed.
            const QRect text = l.conflictBadge.adjusted(30, 0, -8, 0);
            p->drawText(
                text, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(option.font).elidedText(kConflictBadgeText, Qt::ElideRight, text.width()));
        }
        // The layout sets both buttons or neither, so testing one is enough.
        if (!l.editButton.isEmpty()) {
            AppIcon(AppIconKind::edit).paint(*p, QRectF(l.editButton).adjusted(3, 3, -3, -3), accent);
            AppIcon(AppIconKind::trash).paint(*p, QRectF(l.deleteButton).adjusted(3, 3, -3, -3), c.danger);
        }
        if (!l.divider.isEmpty()) {
            p->setPen(QPen(c.border, 1));
            p->drawLine(l.divider.topLeft(), l.divider.topRight());
        }
        p->setFont(option.font);
        for (const RowCardLayout::Chip& chip : l.chips) {
            QColor fill = accent;
            fill.setAlphaF(0.10);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(QRectF(chip.rect), 8, 8);
            AppIcon(FileLabels::iconOf(chip.reference, chip.kind))
                .paint(*p, QRectF(chip.rect.x() + 8, chip.rect.y() + 5, 18, 18), accent);
            p->setPen(c.textPrimary);
            // Takes 32 off for the icon at the left and 26 for the one at the right. A title 100
            // wide gets a chip of 32 + 100 + 30 = 162, which leaves 104 for the text, so it is cut
            // only in a chip that was limited to the card's width.
            const QRect text(chip.rect.x() + 32, chip.rect.y(), chip.rect.width() - 32 - 26,
                             chip.rect.height());
            p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(option.font).elidedText(chip.title, Qt::ElideRight, text.width()));
            AppIcon(FileLabels::iconOf(chip.reference, chip.kind))
                .paint(*p, QRectF(chip.rect.right() - 20, chip.rect.y() + 7, 14, 14), c.textSecondary);
        }
        // The part the keyboard is on (Left and Right in the current card).
        if (_list->hasFocus() && _list->currentIndex() == index && _list->focusedPart() >= 0) {
            const QList<RowCardLayout::Part> parts = l.parts();
            // The index was set against an earlier layout, and the row may have fewer parts by
            // now, so it is checked before use.
            if (_list->focusedPart() < parts.size()) {
                p->setPen(QPen(accent, 2));
                p->setBrush(Qt::NoBrush);
                p->drawRoundedRect(QRectF(parts[_list->focusedPart()].rect).adjusted(-2, -2, 2, 2), 9, 9);
            }
        }
        p->restore();
    }

    // Turns the release of the left button into a click in the card's own coordinates, as
    // clickCard expects. It returns false, so the view does not take the event as handled by an
    // editor.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton)
                _list->clickCard(index.row(), me->position().toPoint() - option.rect.topLeft());
        }
        return false;
    }

    // A value cut short shows whole under the pointer; a button or chip says what it does.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const RowCardLayout l = _list->cardLayout(index.row(), option.rect.width(), option.font);
        const QPoint at = event->pos() - option.rect.topLeft();
        QString text;
        const int part = l.partAt(at);
        if (part >= 0) text = l.parts()[part].name;
        // Looked at after the parts, so a shortened value under the pointer replaces a part's name
        // as the text.
        for (const RowCardLayout::Cell& cell : l.cells)
            if (cell.elided && cell.rect.contains(at))
                text = cell.column + QStringLiteral(":\n") + cell.value;
        // Nothing to say here, so a tooltip still up from another part is taken down.
        if (text.isEmpty()) {
            QToolTip::hideText();
            return false;
        }
        QToolTip::showText(event->globalPos(), text, view);
        return true;
    }

private:
    RowCardList* _list;
};

} // namespace

// ---------------------------------------------------------------- layout

QList<std::pair<int, QString>> RowCardLayout::filesOf(const RowFiles& f) {
    QList<std::pair<int, QString>> out;
    // Adds a kind's single reference and then its list, leaving out empty ones. Duplicates stay:
    // image "a" with images "a" and "b" gives (0, a), (0, a), (0, b). The number is the kind that
    // the chips later pass to FileLabels.
    auto add = [&out](int kind, const std::optional<QString>& one, const QStringList& many) {
        if (one && !one->isEmpty()) out.append({kind, *one});
        for (const QString& r : many)
            if (!r.isEmpty()) out.append({kind, r});
    };
    add(0, f.image, f.images);
    add(1, f.document, f.documents);
    add(2, f.multimedia, f.multimediaFiles);
    return out;
}

// Base widths, before any spare room is shared out. A name 90 wide gives 106, raised to 120; one
// 150 wide gives 166; one 400 wide gives 416, cut to 260.
QList<int> RowCardLayout::columnWidths(const QStringList& columns, const QFont& font) {
    const QFontMetrics names(smallBold(font));
    QList<int> widths;
    widths.reserve(columns.size());
    for (const QString& column : columns)
        widths << std::clamp(names.horizontalAdvance(column) + 16, kNarrowColumn, kColumnFromName);
    return widths;
}

// Works downwards with `y` as the next free position: the badge, the lines of cells, then the
// chips, and last the card that encloses them. Coordinates are relative to the card's top left
// corner. `settings` may be null, and values are then shown as stored.
RowCardLayout RowCardLayout::of(const CatalogRow& row, const QStringList& columns, bool editing, int width,
                                const QFont& font, bool inConflict, const columns::ColumnSettings* settings) {
    RowCardLayout l;
    const QFont cellFont = valueFont(font);
    const int lineHeight = valueLineHeight(QFontMetrics(cellFont));
    // The edge the cells are laid out against. Editing takes 2 * 26 + 8 = 60 off for the buttons,
    // so a card 600 wide has its edge at 528 rather than 588.
    const int right = width - kPad - (editing ? 2 * kButton + 8 : 0);
    int y = kPad;
    // A row in conflict opens with the badge that resolves it.
    if (inConflict) {
        const int w = std::min(QFontMetrics(font).horizontalAdvance(kConflictBadgeText) + 40, right - kPad);
        // On a very narrow card the width could come out negative; at 0 the badge counts as empty,
        // and it is neither drawn nor listed as a part.
        l.conflictBadge = QRect(kPad, y, std::max(w, 0), kChipHeight - 4);
        y += kChipHeight + 4;
    }
    // The cells flow into further lines when the card is too narrow for them.
    // Their widths come from the column names and the card's width alone, so
    // every card of the catalog puts a column at the same place; a value
    // wraps in its cell and the line is as tall as its tallest value.
    const QList<int> base = columnWidths(columns, font);
    // At least 40, so that even a tiny card passes a positive width to the text wrapping.
    const int room = std::max(right - kPad, 40);
    QList<QList<qsizetype>> lines;
    int x = kPad;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int w = std::min(base[i], room);
        // The first cell of a line is taken whatever its width, so no line is left empty. At width
        // 600 without editing, the edge is 588: three columns of 200 start at 12, 220 and 428, and
        // since 428 + 200 passes the edge, the third opens a new line at 12.
        if (lines.isEmpty() || (x > kPad && x + w > right)) {
            lines.append(QList<qsizetype>());
            x = kPad;
        }
        lines.last().append(i);
        x += w + kCellGap;
    }
    for (const QList<qsizetype>& line : lines) {
        int used = 0;
        for (qsizetype i : line)
            used += std::min(base[i], room);
        used += kCellGap * int(line.size() - 1);
        // The spare room is split evenly over the line. In the example above, two columns use 200
        // + 8 + 200 = 408 of 576, so each may grow by 84 to 284, which the limit of 280 cuts; they
        // end up at 12 and 300.
        const int extra = std::max(0, room - used) / int(line.size());
        x = kPad;
        int tallest = 1;
        const qsizetype first = l.cells.size();
        for (qsizetype i : line) {
            const int w = std::max(std::min(base[i], room), std::min(base[i] + extra, kWideColumn));
            const QString& column = columns[i];
            const QString stored = row.data.value(column);
            const QString value = settings ? columns::displayText(settings->typeOf(column), stored) : stored;
            Cell cell{QRect(x, y, w, 0), column, value, {}, false};
            cell.lines = wrapText(value, cellFont, w, maxValueLines, &cell.elided);
            tallest = std::max(tallest, int(cell.lines.size()));
            l.cells.append(cell);
            x += w + kCellGap;
        }
        const int height = kNameHeight + kNameGap + tallest * lineHeight;
        // The height is known only after the whole line has been wrapped, so the line's cells,
        // from `first` on, get it in a second pass.
        for (qsizetype c = first; c < l.cells.size(); ++c)
            l.cells[c].rect.setHeight(height);
        y += height + kLineGap;
    }
    // `y` is one gap past the last line of cells, and that gap is taken back. Without columns
    // there is no such gap, but a badge has its own spacing: it leaves `y` at 44 and the content
    // ending at 40.
    int bottom = lines.isEmpty() ? (inConflict ? y - 4 : y) : y - kLineGap;
    if (editing) {
        // At width 600 the buttons cover 532 to 558 and 562 to 588, to the right of the cells'
        // edge at 528.
        l.editButton = QRect(width - kPad - 2 * kButton - 4, kPad, kButton, kButton);
        l.deleteButton = QRect(width - kPad - kButton, kPad, kButton, kButton);
        // A card with little text still has to reach below its buttons, which end at 12 + 26 = 38.
        bottom = std::max(bottom, kPad + kButton);
    }
    const auto files = filesOf(row.files);
    if (!files.isEmpty()) {
        // The files come below the buttons, so the divider and the chips use the card's full inner
        // width even while editing.
        l.divider = QRect(kPad, bottom + 8, width - 2 * kPad, 1);
        y = bottom + 17;
        x = kPad;
        const QFontMetrics m(font);
        for (const auto& [kind, reference] : files) {
            const QString title = FileLabels::nameOf(row.files, reference, kind);
            // A long title is held to the inner width of the card, but not below 120; paint then
            // shortens the text to fit.
            const int w = std::min(32 + m.horizontalAdvance(title) + 30, std::max(120, width - 2 * kPad));
            // As with the cells, the first chip of a line stays there even if it is too wide,
            // which avoids an empty line.
            if (x > kPad && x + w > width - kPad) {
                x = kPad;
                y += kChipHeight + 8;
            }
            l.chips.append(Chip{QRect(x, y, w, kChipHeight), reference, title, kind});
            x += w + 8;
        }
        bottom = y + kChipHeight;
    }
    // The card ends before the item does: sizeHint returns `height`, and the 8 beyond the card
    // belong to the item but hold no part, so a click there presses nothing.
    l.card = QRect(0, 0, width, bottom + kPad);
    l.height = l.card.height() + 8; // the space between cards
    return l;
}

// The order here is the order of the Left and Right keys and of a card's accessible children:
// badge, edit, delete, files. Parts that are not there are left out, so an index is good only for
// the layout it came from, while the key names the same part across layouts.
QList<RowCardLayout::Part> RowCardLayout::parts() const {
    QList<Part> out;
    if (!conflictBadge.isEmpty())
        out.append(Part{Part::resolveConflict, conflictBadge, QStringLiteral("Resolver conflicto"),
                        QStringLiteral("resolve"), -1});
    if (!editButton.isEmpty())
        out.append(
            Part{Part::editRow, editButton, QStringLiteral("Editar fila"), QStringLiteral("edit"), -1});
    if (!deleteButton.isEmpty())
        out.append(Part{Part::deleteRow, deleteButton, QStringLiteral("Eliminar fila"),
                        QStringLiteral("delete"), -1});
    // A file listed twice gets two parts, told apart by their order.
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < chips.size(); ++i) {
        // Counts the earlier chips with this reference: "a" listed twice gives "file:a#0" and
        // "file:a#1". Equal keys would make both chips share one accessible object.
        const int n = seen[chips[i].reference]++;
        out.append(Part{Part::file, chips[i].rect, chips[i].title,
                        QStringLiteral("file:%1#%2").arg(chips[i].reference).arg(n), int(i)});
    }
    return out;
}

// Gives the same index that pressPart and the focused part use, or -1 between the parts, which
// pressPart ignores.
int RowCardLayout::partAt(const QPoint& pos) const {
    const QList<Part> all = parts();
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].rect.contains(pos)) return int(i);
    return -1;
}

// ---------------------------------------------------------------- accessibility

class RowCardAccessible;

// The list of cards: its children are the cards of the rows, in the rows'
// order (the index the list view's own focus and selection events name).
class RowCardListAccessible : public QAccessibleWidget {
public:
    // Leaves a pointer to itself in the list, which is how the list later tells it to drop rows.
    explicit RowCardListAccessible(RowCardList* list)
        : QAccessibleWidget(list, QAccessible::List) {
        list->_accessible = this;
    }
    ~RowCardListAccessible() override;

    // Null once the widget is gone, since an accessible object can outlive it; the methods here
    // check for that before using the list.
    RowCardList* cards() const { return qobject_cast<RowCardList*>(object()); }
    int rowCount() const {
        RowCardList* list = cards();
        return list && list->model() ? list->model()->rowCount(list->rootIndex()) : 0;
    }
    int childCount() const override { return rowCount(); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override {
        RowCardList* list = cards();
        if (!list) return nullptr;
        // The position arrives in screen coordinates, while indexAt expects those of the viewport.
        const QModelIndex at = list->indexAt(list->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        RowCardList* list = cards();
        if (!list || !list->hasFocus() || !list->currentIndex().isValid()) return nullptr;
        QAccessibleInterface* card = child(list->currentIndex().row());
        // With the keyboard on a part, that part is the focus; if it has no interface, the card
        // answers instead.
        if (card && list->focusedPart() >= 0)
            if (QAccessibleInterface* part = card->child(list->focusedPart())) return part;
        return card;
    }
    // The interfaces of rows `from`..`to` (-1: to the end) are dropped: their
    // row changed or moved, and a screen reader asks for them again.
    void forget(int from, int to) {
        for (auto it = _cards.begin(); it != _cards.end();) {
            if (it.key() >= from && (to < 0 || it.key() <= to)) {
                // The id is copied and the entry erased before the interface is deleted, so the
                // table does not name an object that is being destroyed.
                const QAccessible::Id id = it.value();
                it = _cards.erase(it);
                QAccessible::deleteAccessibleInterface(id);
            } else {
                ++it;
            }
        }
    }

private:
    // Ids by row number, not pointers: Qt's accessibility cache holds the registered objects, and
    // looking an id up tells whether its object still exists. Mutable because child() is const and
    // fills it.
    mutable QHash<int, QAccessible::Id> _cards;
};

class RowCardPartAccessible;

// One card: read as the row (its values and files), with its buttons and
// chips as children.
class RowCardAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowCardAccessible(RowCardListAccessible* owner, int row)
        : _owner(owner)
        , _row(row) {}
    // The parts keep a plain pointer to this card, so they have to go with it.
    ~RowCardAccessible() override {
        for (const QAccessible::Id id : std::as_const(_parts))
            QAccessible::deleteAccessibleInterface(id);
    }

    RowCardList* cards() const { return _owner->cards(); }
    int row() const { return _row; }
    const RowCardListAccessible* owner() const { return _owner; }
    QModelIndex index() const {
        RowCardList* list = cards();
        return list && list->model() ? list->model()->index(_row, 0, list->rootIndex()) : QModelIndex();
    }
    // Worked out again on each call, so it follows edit mode, files and width without any notice.
    QList<RowCardLayout::Part> parts() const {
        RowCardList* list = cards();
        return list && isValid() ? list->cardLayout(_row).parts() : QList<RowCardLayout::Part>{};
    }
    // The card's place on the screen.
    QRect screenRect() const {
        RowCardList* list = cards();
        if (!list || !isValid()) return {};
        const QRect r = list->visualRect(index());
        return QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    // Takes a rectangle in viewport coordinates. Invisible means that the list itself is not
    // shown; offscreen means that the list is, but this rectangle is scrolled out of view.
    QAccessible::State visibility(const QRect& inViewport) const {
        QAccessible::State s;
        RowCardList* list = cards();
        if (!list || !list->isVisible()) {
            s.invisible = true;
            return s;
        }
        if (!list->viewport()->rect().intersects(inViewport)) s.offscreen = true;
        return s;
    }

    // Compared with the model's row count each time, so a card kept past the removal of the last
    // rows reports itself as gone.
    bool isValid() const override { return cards() && _row >= 0 && _row < _owner->rowCount(); }
    // A card has no QObject behind it, so Qt knows it by the id it was registered under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        RowCardList* list = cards();
        return list ? list->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return _owner; }
    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        // The model supplies the spoken text through its accessible text role; other kinds of text
        // stay empty.
        return index().data(Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return screenRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        RowCardList* list = cards();
        if (!list || !isValid()) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        QAccessible::State s = visibility(list->visualRect(index()));
        s.selectable = true;
        s.focusable = true;
        s.selected = list->selectionModel() && list->selectionModel()->isSelected(index());
        // With the keyboard on a part, the part reports the focus and the card does not, so a
        // screen reader does not find two focused objects.
        s.focused = list->hasFocus() && list->currentIndex() == index() && list->focusedPart() < 0;
        return s;
    }
    // Qt asks for the action interface through this call; without it the press action could not be
    // reached.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    // Pressing a card does what a click on it does: it becomes the current row.
    QStringList actionNames() const override {
        return isValid() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) cards()->setCurrentIndex(index());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    RowCardListAccessible* _owner;
    // Fixed for the object's life. When rows move, the number would stand for another row, which
    // is why the list has such objects dropped.
    int _row;
    mutable QHash<QString, QAccessible::Id> _parts;
};

// A button or file chip of a card: a push button with the press action of a click.
class RowCardPartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds the key rather than an index: when edit mode ends, a chip may go from index 2 to 0,
    // and its key still finds it.
    RowCardPartAccessible(RowCardAccessible* card, QString key)
        : _card(card)
        , _key(std::move(key)) {}

    const QString& key() const { return _key; }
    const RowCardAccessible* card() const { return _card; }
    // The part's place among the card's parts now, or -1 once it is gone.
    int position(RowCardLayout::Part* found = nullptr) const {
        const QList<RowCardLayout::Part> all = _card->parts();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].key == _key) {
                // Filled in the same pass that finds the index, so the caller's part and position
                // come from one layout.
                if (found) *found = all[i];
                return int(i);
            }
        }
        return -1;
    }

    bool isValid() const override { return _card->isValid() && position() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return _card->window(); }
    QAccessibleInterface* parent() const override { return _card; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        RowCardLayout::Part part;
        if (position(&part) < 0) return {};
        if (t == QAccessible::Name) return part.name;
        if (t == QAccessible::Description && part.kind == RowCardLayout::Part::file)
            return QStringLiteral("Abre el archivo en el visor");
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        RowCardLayout::Part part;
        if (position(&part) < 0) return {};
        // The part's rectangle is relative to its card, so the card's corner on the screen is
        // added.
        return part.rect.translated(_card->screenRect().topLeft());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        RowCardLayout::Part part;
        const int at = position(&part);
        RowCardList* list = _card->cards();
        if (at < 0 || !list) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        const QRect card = list->visualRect(_card->index());
        // visibility() expects viewport coordinates, so the part is moved by the card's place
        // there. A chip at the foot of a half-visible card can thus be offscreen while its card is
        // not.
        QAccessible::State s = _card->visibility(part.rect.translated(card.topLeft()));
        s.focusable = true;
        s.focused = list->hasFocus() && list->currentIndex() == _card->index() && list->focusedPart() == at;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        return isValid() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const int at = position();
        // The index is looked up at the moment of the press and takes the same path as a click. A
        // part that is gone gives -1 and nothing happens.
        if (name == pressAction() && at >= 0) _card->cards()->pressPart(_card->row(), at);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    RowCardAccessible* _card;
    QString _key;
};

RowCardListAccessible::~RowCardListAccessible() {
    // The list's pointer is cleared first, so that it does not call into an object being
    // destroyed; the list may also be gone already.
    if (RowCardList* list = cards()) list->_accessible = nullptr;
    forget(0, -1);
}

QAccessibleInterface* RowCardListAccessible::child(int index) const {
    if (index < 0 || index >= rowCount()) return nullptr;
    // The known object is returned while Qt still has it, so a client sees one identity per card.
    // If the id no longer resolves, a new object is made and takes over the entry.
    if (const auto it = _cards.constFind(index); it != _cards.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(it.value())) return known;
    auto* card = new RowCardAccessible(const_cast<RowCardListAccessible*>(this), index);
    // Registering hands the object to Qt's cache; from here on it is removed by its id, as
    // forget() does.
    _cards.insert(index, QAccessible::registerAccessibleInterface(card));
    return card;
}

int RowCardListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* card = dynamic_cast<const RowCardAccessible*>(child);
    // An interface of another list, or of a row that no longer exists, gives -1.
    return card && card->owner() == this && card->isValid() ? card->row() : -1;
}

QAccessibleInterface* RowCardAccessible::child(int index) const {
    const QList<RowCardLayout::Part> all = parts();
    if (index < 0 || index >= all.size()) return nullptr;
    const QString& key = all[index].key;
    // Cached by key and not by index, because a button appearing or going shifts the indexes of
    // the chips after it.
    if (const auto it = _parts.constFind(key); it != _parts.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(it.value())) return known;
    auto* part = new RowCardPartAccessible(const_cast<RowCardAccessible*>(this), key);
    _parts.insert(key, QAccessible::registerAccessibleInterface(part));
    return part;
}

int RowCardAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* part = dynamic_cast<const RowCardPartAccessible*>(child);
    return part && part->card() == this ? part->position() : -1;
}

namespace {

QAccessibleInterface* rowCardListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("RowCardList"))
        if (auto* list = qobject_cast<RowCardList*>(object)) return new RowCardListAccessible(list);
    // Null tells Qt that this factory has nothing for the object, so it goes on to others.
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- list

RowCardList::RowCardList(LayoutOf layoutOf, PressPart pressPart, QWidget* parent)
    : QListView(parent)
    , _layoutOf(std::move(layoutOf))
    , _pressPart(std::move(pressPart)) {
    // A static initialiser runs once, so the factory is installed with the first list and not
    // again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(rowCardListFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The view does not take ownership of a delegate; this one is freed because its constructor
    // makes the list its parent.
    setItemDelegate(new RowCardDelegate(this));
}

// The cards' objects use this list through their owner, so they are dropped here, while it is
// still a complete RowCardList.
RowCardList::~RowCardList() {
    if (_accessible) _accessible->forget(0, -1);
}

RowCardLayout RowCardList::cardLayout(int row) const {
    // The width and font that sizeHint uses too, so a click is measured against the layout that
    // gave the item its height.
    return cardLayout(row, viewport()->width(), font());
}

RowCardLayout RowCardList::cardLayout(int row, int width, const QFont& font) const {
    // Without a callback the layout is empty: it has no parts, so there is nothing to focus or
    // press.
    return _layoutOf ? _layoutOf(row, width, font) : RowCardLayout{};
}

void RowCardList::setFocusedPart(int part) {
    const QModelIndex current = currentIndex();
    const int count = current.isValid() ? int(cardLayout(current.row()).parts().size()) : 0;
    // Keeps the part between -1 and the last one. On a card with 4 parts, Right from part 3 asks
    // for 4 and gets 3 again, and Left from part 0 gives -1, the card itself. Without a current
    // card the count is 0 and the result is -1.
    part = std::clamp(part, -1, count - 1);
    if (part == _part) return;
    _part = part;
    if (current.isValid()) {
        if (_part >= 0) scrollTo(current);
        viewport()->update(visualRect(current));
    }
    // Comes after `_part` is set, since the announcement reads it.
    _announceFocus();
}

void RowCardList::pressPart(int row, int part) {
    // The local list keeps the pressed part alive while the callback runs, even if the callback
    // changes the rows or leaves edit mode.
    const QList<RowCardLayout::Part> parts = cardLayout(row).parts();
    if (part < 0 || part >= parts.size() || !_pressPart) return;
    _pressPart(row, parts[part]);
}

void RowCardList::clickCard(int row, const QPoint& pos) {
    pressPart(row, cardLayout(row).partAt(pos));
}

void RowCardList::partsChanged() {
    // Other parts can mean other card heights, so the items are placed again before anything asks
    // where they are.
    doItemsLayout();
    if (_part >= 0) setFocusedPart(_part); // within the parts the card has now
    // New interfaces for the cards, and the list says its children changed
    // (AT-SPI clients keep what they read of a card until then).
    _forgetAccessibleRows();
    // The event is of use to an accessibility client only, so it is skipped when none is active.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    }
}

void RowCardList::setModel(QAbstractItemModel* model) {
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QListView::setModel(model);
    if (model) {
        // Sorting or moving keeps the number of rows but changes which row a number stands for.
        // Insertions, removals, changed data and resets are handled in the overrides below.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { _forgetAccessibleRows(); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { _forgetAccessibleRows(); });
    }
}

void RowCardList::reset() {
    // After a reset the old part index has no card to belong to, so the focus starts from the card
    // again.
    _part = -1;
    _forgetAccessibleRows();
    QListView::reset();
}

void RowCardList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Shift is not among these, so Shift with an arrow moves between parts as the plain arrow
    // does; combinations with Ctrl, Alt or Meta go to the list view.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (current.isValid() && plain) {
        switch (event->key()) {
        case Qt::Key_Right:
            setFocusedPart(_part + 1);
            event->accept();
            return;
        case Qt::Key_Left:
            setFocusedPart(_part - 1);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With the keyboard on the card itself there is no part to press, and the key goes on
            // to the list view.
            if (_part >= 0) {
                pressPart(current.row(), _part);
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void RowCardList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Another card: the keyboard starts on the card itself.
    _part = -1;
    // The card left behind may still show the ring around its part, so it is painted again.
    if (previous.isValid()) viewport()->update(visualRect(previous));
    QListView::currentChanged(current, previous);
}

void RowCardList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
    // Changed data does not move rows, so only the objects of the changed range are dropped.
    if (topLeft.isValid() && bottomRight.isValid()) _forgetAccessibleRows(topLeft.row(), bottomRight.row());
    QListView::dataChanged(topLeft, bottomRight, roles);
    // The changed card may have fewer parts now.
    const QModelIndex current = currentIndex();
    // With part 3 focused, a card that changes from 4 parts to 2 moves the focus to part 1; with
    // no parts left, it goes to -1, the card.
    if (_part >= 0 && current.isValid() && _part >= cardLayout(current.row()).parts().size())
        setFocusedPart(int(cardLayout(current.row()).parts().size()) - 1);
}

void RowCardList::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The rows after the new ones get higher numbers, so the objects cached by number would stand
    // for the wrong rows. They are all dropped, whatever the position.
    _forgetAccessibleRows();
    QListView::rowsInserted(parent, start, end);
}

void RowCardList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Done before the base class and while the rows still exist, so no cached object is left
    // holding a number that shifts.
    _forgetAccessibleRows();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void RowCardList::_forgetAccessibleRows(int from, int to) {
    // The pointer is null until something has asked for the list's accessible object, and then
    // there is nothing cached to drop.
    if (_accessible) _accessible->forget(from, to);
}

void RowCardList::_announceFocus() {
    if (!QAccessible::isActive() || !hasFocus() || !currentIndex().isValid()) return;
    // Creates the list's accessible object if there is none yet; the card and the part are then
    // made, or found, through child().
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* card = list ? list->child(currentIndex().row()) : nullptr;
    // The part if the keyboard is on one, otherwise the card. A part that can no longer be found
    // gives null, and nothing is announced.
    QAccessibleInterface* target = card && _part >= 0 ? card->child(_part) : card;
    if (!target) return;
    QAccessibleEvent event(target, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}
