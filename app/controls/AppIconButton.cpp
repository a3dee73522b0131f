/*
 * Paints a flat icon button and runs one stored callback on click. The callback also decides the
 * enabled state, so replacing it through setAction is enough to switch the button on or off. Hover
 * and colour changes are stored and followed by a repaint; paintEvent then reads them with the
 * pressed and focus state and the theme's colours, so no finished colour is kept.
 */
#include "AppIconButton.h"

#include "AppKeyboard.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppTheme.h"

#include <QPainter>

AppIconButton::AppIconButton(const AppIcon& icon, const QString& tooltip, Action action, const QColor& color,
                             int iconSize, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
    , _color(color)
    , _iconSize(iconSize) {
    // Reached with Tab only: a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTooltipText(tooltip);
    installAppKeyboard();
    // Looks up _action at click time, so a later setAction needs no new connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_action) _action();
    });
    followAppearance(this);
    setAction(std::move(action));
}

void AppIconButton::setAppIcon(const AppIcon& icon) {
    _icon = icon;
    update();
}

void AppIconButton::setTooltipText(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void AppIconButton::setAction(Action action) {
    _action = std::move(action);
    setEnabled(bool(_action));
}

void AppIconButton::setColor(const QColor& color) {
    _color = color;
    update();
}

QColor AppIconButton::effectiveColor() const {
    const AppColors c = AppColors::of(this);
    if (!isEnabled()) {
        // A disabled button ignores its own colour and shows textSecondary at half its alpha.
        QColor d = c.textSecondary;
        d.setAlphaF(d.alphaF() * 0.5);
        return d;
    }
    return _color.isValid() ? _color : c.textSecondary;
}

QSize AppIconButton::sizeHint() const {
    // Leaves 5 px around the icon, within limits: 18 gives 28, 8 is raised to 20, 24 is cut to 30.
    const int side = qBound(20, _iconSize + 10, 30);
    return {side, side};
}

void AppIconButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppIconButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AppIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isEnabled() && (_hovered || isDown())) {
        QColor fill = c.border;
        if (isDown()) fill.setAlphaF(qMin(1.0, fill.alphaF() * 2));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 6, 6);
    }
    const qreal side = qMin<qreal>(_iconSize, qMin(width(), height()));
    _icon.paint(p, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side),
                effectiveColor());
    if (appShowsFocusRing(this)) {
        QColor ring = appAccentColor(this);
        ring.setAlpha(140);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // The 2 px pen is centred on its path, so an inset of 1 px keeps the ring inside the
        // widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}
