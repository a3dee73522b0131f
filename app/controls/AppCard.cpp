/*
 * Shows a child on a rounded panel and turns clicks or keys into one tap action. The panel is
 * painted by the card, beneath the child, and a second widget above the child covers the square
 * corners and draws the outline. Setting the action also switches the cursor, the focus policy and
 * the accessible role, so these follow setOnTap() and should not be set separately.
 */
#include "AppCard.h"

#include "AppAccessibility.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr qreal radius = 10;

// Drawn above the child: paints the canvas outside the rounded corners (so the
// child looks clipped to the card) and the thin outline on top.
class CardOutline : public QWidget {
public:
    explicit CardOutline(QWidget* parent)
        : QWidget(parent) {
        // The outline lies over the whole child, so mouse events must pass through it to reach the
        // child and the card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a background of its own, the middle of this widget stays see-through.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath inside;
        inside.addRoundedRect(QRectF(rect()), radius, radius);
        // The rectangle minus the rounded shape leaves just the four corners, filled with the
        // background colour.
        p.fillPath(outside.subtracted(inside), c.background);
        // The 0.5 px hairline outline.
        p.setPen(QPen(c.border, 0.5));
        p.setBrush(Qt::NoBrush);
        // A quarter pixel is half the pen width, which keeps the whole line inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
    }
};
} // namespace

AppCard::AppCard(QWidget* child, const QMargins& margin, Action onTap, QWidget* parent)
    : QWidget(parent)
    , _child(child) {
    // Comes before setOnTap() below, whose refresh may already ask for this card's interface.
    installAppAccessibility();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin);
    layout->setSpacing(0);
    if (_child) layout->addWidget(_child);
    _outline = new CardOutline(this);
    followAppearance(this, [this] { _outline->update(); });
    setOnTap(std::move(onTap));
}

void AppCard::setOnTap(Action onTap) {
    // Swapping one action for another needs no refresh, since the interface calls tap(), which
    // reads the current action.
    const bool had = bool(_onTap);
    _onTap = std::move(onTap);
    // Tappable, it reads as a button: the accessibility layer is asked again.
    if (had != bool(_onTap)) refreshAppAccessible(this);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(_onTap ? Qt::TabFocus : Qt::NoFocus);
}

QRectF AppCard::_cardRect() const {
    return QRectF(contentsRect().marginsRemoved(QMargins()));
}

void AppCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Follows the panel, not the widget: a 300 by 100 card with 8 px margins gets an outline of
    // 284 by 84 at (8, 8). If the margins leave no valid area, it covers the whole widget.
    _outline->setGeometry(
        layout()->contentsRect().isValid() ? rect().marginsRemoved(layout()->contentsMargins()) : rect());
    // Keeps the outline above the child; below it, the child's square corners would show.
    _outline->raise();
}

void AppCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    const QRectF r = QRectF(rect().marginsRemoved(layout()->contentsMargins()));
    QColor fill = c.surface;
    if (_pressed) fill = lerpColor(fill, c.textPrimary, 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    if (appShowsFocusRing(this)) {
        QColor ring = appAccentColor(this);
        ring.setAlpha(160);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

// A press arrives here when the child under the pointer ignores it, so a button inside the card
// keeps its own clicks.
void AppCard::mousePressEvent(QMouseEvent* event) {
    if (_onTap && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppCard::mouseReleaseEvent(QMouseEvent* event) {
    if (_pressed && event->button() == Qt::LeftButton) {
        _pressed = false;
        update();
        // Releasing outside the widget cancels the tap. The margins count as inside, because the
        // test uses the full rectangle.
        if (rect().contains(event->position().toPoint()) && _onTap) _onTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AppCard::keyPressEvent(QKeyEvent* event) {
    if (_onTap &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}
