/*
 * Shows the current page of a catalog's rows as a scrolling grid of cards and turns mouse and
 * keyboard input on them into callbacks. The state announces a page reset or a changed row,
 * _rebuild or _update reads it, and setContent hands the strings to a card. A card reports back
 * through signals carrying its page index, which the view answers by moving the focus or calling
 * its Actions. A card's place in _cards, its page index and the row's place on the page must
 * therefore stay the same number.
 */
#include "CatalogGalleryView.h"

#include "controls/AppKeyboard.h"
#include "controls/AppText.h"
#include "controls/images/PresignedCachedImage.h"
#include "models/Catalog.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"
#include "theme/AppTheme.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 14;

// What a card without a picture shows in its place.
class NoPicture : public QWidget {
public:
    NoPicture() {
        // The 16 is the card's left and right margins of 8 each, so this box is 184 wide and takes
        // the same room as the picture it replaces.
        setFixedSize(CatalogGalleryView::kCardWidth - 16, CatalogGalleryView::kPictureHeight);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        const QColor fill = lerpColor(c.surface, c.textSecondary, 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // Icon and words are centred as one block: in a box of 184 by 150 the icon spans y 49 to
        // 81 and the text 85 to 105.
        const QRectF icon(width() / 2.0 - 16, height() / 2.0 - 26, 32, 32);
        AppIcon(AppIconKind::image).paint(p, icon, c.textSecondary);
        p.setPen(c.textSecondary);
        p.drawText(QRectF(0, icon.bottom() + 4, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Sin imagen"));
    }
};

} // namespace

CatalogGalleryCard::CatalogGalleryCard(int pageIndex, QWidget* parent)
    : QWidget(parent)
    , _pageIndex(pageIndex) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(CatalogGalleryView::kCardWidth);
    // A right click, the Menu key or Shift+F10: the row's menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A point outside the card is replaced by one just inside its lower left corner. The
        // signal carries screen coordinates, so the receiver needs no knowledge of the card.
        emit menuRequested(_pageIndex, mapToGlobal(rect().contains(at) ? at : QPoint(8, height() - 8)));
    });
    appOnMenuKey(this, [this] { emit menuRequested(_pageIndex, mapToGlobal(QPoint(8, height() - 8))); });
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    _image = new PresignedCachedImage(QString(), CatalogGalleryView::kCardWidth - 16,
                                      CatalogGalleryView::kPictureHeight);
    // The card itself receives the clicks, in its own coordinates, and compares them with the
    // picture's geometry.
    _image->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(_image);
    _noPicture = new NoPicture;
    column->addWidget(_noPicture);
    auto* caption = new AppText(QString(), AppTextStyle::body);
    caption->setMaximumLines(2);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    _caption = caption;
    column->addWidget(caption);
    // Takes the spare height when a neighbour's longer caption makes the line of cards taller, so
    // picture and caption stay at the top.
    column->addStretch(1);
}

// Cards are refilled for other rows, so each call sets every part anew and leaves nothing of the
// previous row. A blank title in row 12 shows "Fila 12", while title() stays empty.
void CatalogGalleryCard::setContent(int rowNumber, const QString& title, const QString& picture,
                                    const QString& pictureTitle, bool inConflict) {
    _title = title;
    _picture = picture;
    _pictureTitle = pictureTitle;
    const QString shown = title.isEmpty() ? QStringLiteral("Fila %1").arg(rowNumber) : title;
    // The cast holds because the constructor stores an AppText in _caption; a different widget
    // there would break it.
    static_cast<AppText*>(_caption)->setText(shown);
    _image->setVisible(!picture.isEmpty());
    _noPicture->setVisible(picture.isEmpty());
    _image->setAddress(picture);
    // A row in conflict says so first, as its card and its table cells do.
    const QString row = inConflict ? QStringLiteral("Fila %1, en conflicto").arg(rowNumber)
                                   : QStringLiteral("Fila %1").arg(rowNumber);
    // Both texts go into one arg() call, so a title that itself contains "%1" or "%2" is not taken
    // for a placeholder.
    setAccessibleName(picture.isEmpty() ? QStringLiteral("%1: %2, sin imagen").arg(row, shown)
                                        : QStringLiteral("%1: %2").arg(row, shown));
    setAccessibleDescription(picture.isEmpty()
                                 ? QStringLiteral("Intro abre la fila")
                                 : QStringLiteral("Intro abre la fila; Espacio abre la imagen"));
    setToolTip(shown);
}

void CatalogGalleryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    const bool focused = hasFocus();
    p.setPen(QPen(focused ? appAccentColor(this) : c.border, focused ? 2 : 1));
    p.setBrush(c.surface);
    // The inset of 1 leaves room for the 2 pixel focus border, half of which falls outside the
    // rectangle; without it the edge would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

// Keys handled here end here, so the arrows do not also scroll the area around the card. Space is
// consumed even without a picture. Anything else goes to the base class, which passes it on to the
// parent.
void CatalogGalleryCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit activated(_pageIndex);
        return;
    case Qt::Key_Space:
        if (!_picture.isEmpty()) emit pictureOpened(_pageIndex);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        emit moveRequested(_pageIndex, event->key());
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CatalogGalleryCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The picture opens in the viewer, as a row's chip does; elsewhere the card is chosen.
    if (!_picture.isEmpty() && _image->geometry().contains(event->position().toPoint()))
        emit pictureOpened(_pageIndex);
}

void CatalogGalleryCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image->geometry().contains(event->position().toPoint()))
        emit activated(_pageIndex);
}

void CatalogGalleryCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Tells the view which card is current however the focus arrived, so after a click Tab comes
    // back to the clicked card.
    emit focused(_pageIndex);
    update();
}

void CatalogGalleryCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// ---------------------------------------------------------------------------

QString CatalogGalleryView::firstPicture(const RowFiles& files) {
    // An empty reference counts as no picture: with an empty single image and a list of "" and
    // "b", the result is "b". Without any, the result is an empty string.
    if (files.image && !files.image->isEmpty()) return *files.image;
    for (const QString& r : files.images)
        if (!r.isEmpty()) return r;
    return {};
}

CatalogGalleryView::CatalogGalleryView(CatalogDetailViewModel* state, Actions actions, QWidget* parent)
    : QScrollArea(parent)
    , _state(state)
    , _actions(std::move(actions)) {
    setAccessibleName(QStringLiteral("Galería de filas"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _holder = new QWidget;
    _holder->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(_holder);
    outer->setContentsMargins(0, 4, 0, 4);
    _grid = new QGridLayout;
    _grid->setSpacing(kSpacing);
    _grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addLayout(_grid);
    outer->addStretch(1);
    setWidget(_holder);
    viewport()->setAutoFillBackground(false);
    if (state) {
        connect(state, &CatalogDetailViewModel::pageReset, this, [this] { _rebuild(); });
        connect(state, &CatalogDetailViewModel::pageRowChanged, this, [this](int i) { _update(i); });
    }
    // The first fill does not wait for a signal, as the state may already hold a page. Without a
    // state the gallery stays empty.
    _rebuild();
}

// Brings the cards in line with the page: note the focus, trim or add cards at the end, refill
// them all, then lay them out and give the focus back. The focus is read first because hiding a
// focused card takes it away.
void CatalogGalleryView::_rebuild() {
    if (!_state) return;
    const int count = _state->pageRowCount();
    // The cards are kept and refilled; only the difference is made or dropped.
    const bool hadFocus = std::any_of(_cards.begin(), _cards.end(), [](QWidget* w) { return w->hasFocus(); });
    int focused = -1;
    for (int i = 0; i < _cards.size(); ++i)
        if (_cards[i]->hasFocus()) focused = i;
    // Cards leave only from the end, so those that remain keep a page index equal to their
    // position.
    while (_cards.size() > count) {
        CatalogGalleryCard* card = _cards.takeLast();
        _grid->removeWidget(card);
        // Deletion waits for the event loop, since the rebuild may have been set off from within a
        // signal of this very card.
        card->deleteLater();
        card->hide();
    }
    while (_cards.size() < count) {
        auto* card = new CatalogGalleryCard(int(_cards.size()), _holder);
        connect(card, &CatalogGalleryCard::activated, this, [this](int i) {
            if (_actions.openRow) _actions.openRow(i);
        });
        connect(card, &CatalogGalleryCard::pictureOpened, this, [this](int i) {
            // A dropped card lives on until it is deleted, so its index is checked against the
            // list before use.
            if (i < 0 || i >= _cards.size() || !_actions.openFile) return;
            _actions.openFile(_cards[i]->picture(), _cards[i]->pictureTitle());
        });
        connect(card, &CatalogGalleryCard::moveRequested, this, [this](int i, int key) { _move(i, key); });
        connect(card, &CatalogGalleryCard::focused, this, [this](int i) { _setCurrent(i); });
        connect(card, &CatalogGalleryCard::menuRequested, this, [this](int i, const QPoint& global) {
            if (_actions.rowMenu) _actions.rowMenu(i, global);
        });
        _cards.append(card);
    }
    for (int i = 0; i < count; ++i)
        _update(i);
    // The current card stays within the page: index 7 on a page now of 5 rows becomes 4, and an
    // empty page gives 0.
    _setCurrent(std::clamp(_current, 0, std::max(0, count - 1)));
    // Forced, because new cards are not in the grid yet even when the number across is unchanged.
    _layOut(true);
    // Focus is restored only if a card had it, so a reset does not pull it from another part of
    // the window. If the focused card is gone, the last one takes over.
    if (hadFocus && !_cards.isEmpty()) _cards[std::clamp(focused, 0, int(_cards.size()) - 1)]->setFocus();
}

// Refills one card in place, without touching the grid or the focus.
void CatalogGalleryView::_update(int pageIndex) {
    // The index is checked against both lists, which can differ in length until a reset has
    // rebuilt the cards.
    if (!_state || pageIndex < 0 || pageIndex >= _cards.size() || pageIndex >= _state->pageRowCount()) return;
    const CatalogRow& row = _state->pageRow(pageIndex);
    const QStringList& columns = _state->catalog().columns;
    const QString title = columns.isEmpty() ? QString() : row.data.value(columns.first());
    const QString picture = firstPicture(row.files);
    QString pictureTitle = picture.isEmpty() ? QString() : row.files.fileTitles.value(picture);
    if (pictureTitle.isEmpty()) pictureTitle = QStringLiteral("Imagen");
    // Numbers run on across pages and start at 1: if a page held 50 rows, index 3 on page 2 would
    // be row 54.
    const int number = (_state->currentPage() - 1) * CatalogDetailViewModel::kPageSize + pageIndex + 1;
    _cards[pageIndex]->setContent(number, title, picture, pictureTitle,
                                  !_state->pageRowConflicts(pageIndex).empty());
}

void CatalogGalleryView::_layOut(bool force) {
    const int width = viewport()->width();
    // Each card needs its width plus a gap, except that the last has no gap, hence the added
    // kSpacing. Three cards need 628 pixels: (628 + 14) / 214 is 3, while 627 gives 2. A very
    // narrow view still gets one.
    const int perLine = std::max(1, (width + kSpacing) / (kCardWidth + kSpacing));
    // Most resizes leave the number across unchanged and need no new grid positions.
    if (!force && perLine == _perLine) return;
    _perLine = perLine;
    for (CatalogGalleryCard* card : std::as_const(_cards))
        _grid->removeWidget(card);
    for (int i = 0; i < _cards.size(); ++i) {
        _grid->addWidget(_cards[i], i / perLine, i % perLine);
        // A child added to a parent already on screen stays hidden until it is shown.
        _cards[i]->show();
    }
}

void CatalogGalleryView::_setCurrent(int index) {
    // The gallery is one stop of Tab: only its current card takes it; the
    // arrows move between the cards.
    _current = index;
    // The other cards keep ClickFocus rather than none, so the mouse and _move can still focus
    // them.
    for (int i = 0; i < _cards.size(); ++i)
        _cards[i]->setFocusPolicy(i == _current ? Qt::StrongFocus : Qt::ClickFocus);
}

void CatalogGalleryView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    _layOut(false);
}

// Works on the flat index, so Left from the first card of a line goes to the last card of the line
// above.
void CatalogGalleryView::_move(int from, int key) {
    const int n = int(_cards.size());
    if (n == 0) return;
    int to = from;
    switch (key) {
    case Qt::Key_Left:
        to = from - 1;
        break;
    case Qt::Key_Right:
        to = from + 1;
        break;
    case Qt::Key_Up:
        to = from - _perLine;
        break;
    case Qt::Key_Down:
        to = from + _perLine;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = n - 1;
        break;
    default:
        break;
    }
    // A move past either end does nothing: with 7 cards, 3 across, Down from index 4 would give 7
    // and the focus stays.
    if (to < 0 || to >= n) return;
    _setCurrent(to);
    _cards[to]->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(_cards[to], 8, 8);
}
