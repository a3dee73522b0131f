/*
 * Paints a small tag that takes its size from its label. sizeHint() and paintEvent() share one
 * font and the same spacing constants and have to stay in step, or the text no longer fits. A new
 * label therefore asks for a new layout, while a new colour only repaints.
 */
#include "AppBadge.h"

#include <QPainter>

namespace {
constexpr int hPad = 7;
constexpr int vPad = 3;
constexpr int iconPx = 12;
constexpr int gap = 4;
} // namespace

AppBadge::AppBadge(const QString& label, const QColor& color, const AppIcon& icon, QWidget* parent)
    : QWidget(parent)
    , _label(label)
    , _color(color)
    , _icon(icon) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

void AppBadge::setLabel(const QString& label) {
    _label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void AppBadge::setColor(const QColor& color) {
    _color = color;
    update();
}

QFont AppBadge::_font() const {
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    return f;
}

QSize AppBadge::sizeHint() const {
    const QFontMetrics fm(_font());
    // A label 40 px wide with an icon gives 40 + 14 + 16 = 70 px.
    int w = fm.horizontalAdvance(_label) + 2 * hPad;
    if (!_icon.isNull()) w += iconPx + gap;
    return {w, qMax(fm.height(), iconPx) + 2 * vPad};
}

void AppBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = _color;
    fill.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    qreal x = hPad;
    if (!_icon.isNull()) {
        _icon.paint(p, QRectF(x, (height() - iconPx) / 2.0, iconPx, iconPx), _color);
        // The text starts at 7 px without an icon and at 7 + 12 + 4 = 23 px with one.
        x += iconPx + gap;
    }
    p.setFont(_font());
    p.setPen(_color);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
}
