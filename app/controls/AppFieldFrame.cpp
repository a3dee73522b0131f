/*
 * Draws a rounded box whose outline shows the error state and whose ring shows the focus of
 * another widget. An event filter on that widget records its focus changes in _focused. paintEvent
 * combines them with the error flag and the enabled state, so a disabled field has no ring.
 */
#include "AppFieldFrame.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppTheme.h"

#include <QEvent>
#include <QPainter>

AppFieldFrame::AppFieldFrame(QWidget* parent)
    : QWidget(parent) {
    followAppearance(this);
}

void AppFieldFrame::setError(bool error) {
    if (_error == error) return;
    _error = error;
    update();
}

void AppFieldFrame::setFocusSource(QWidget* source) {
    // The old source loses the filter first, so its focus changes no longer reach this frame.
    if (_focusSource) _focusSource->removeEventFilter(this);
    _focusSource = source;
    if (_focusSource) _focusSource->installEventFilter(this);
}

bool AppFieldFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _focusSource && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        _focused = event->type() == QEvent::FocusIn;
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void AppFieldFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    const bool dark = AppAppearance::instance().isDark();
    QColor fill = dark ? lerpColor(c.surface, Qt::white, 0.05) : c.background;
    if (!isEnabled()) fill = c.surface;
    // The 1 px outline, centred 2.5 px in, covers 2 to 3 px from the edge. The 3 px ring, centred
    // at 1.5, covers 0 to 3, so it stays inside the widget and overlaps the outline.
    const QRectF r = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    p.setBrush(fill);
    if (_error) {
        p.setPen(QPen(c.danger, 1));
    } else {
        QColor edge = dark ? QColor(255, 255, 255, 0x40) : QColor(0, 0, 0, 0x38);
        p.setPen(QPen(edge, 1));
    }
    p.drawRoundedRect(r, 6, 6);
    if (_focused && isEnabled()) {
        QColor ring = _error ? c.danger : appAccentColor(this);
        ring.setAlpha(_error ? 110 : 130);
        p.setPen(QPen(ring, 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 7.5, 7.5);
    }
}
