/*
 * Draws an image fitted to the widget, scaled by _zoom and shifted by _pan. Wheel, pinch and
 * native zoom gestures all end in setZoom(), which limits the factor, clamps the pan, repaints and
 * emits zoomChanged. Painting and _clampPan() both take their geometry from pictureRect(), so the
 * drawn picture and its drag limits agree.
 */
#include "ZoomableImageView.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>

ZoomableImageView::ZoomableImageView(QImage image, QWidget* parent)
    : QWidget(parent)
    , _image(std::move(image)) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(100, 100);
    grabGesture(Qt::PinchGesture);
    setCursor(Qt::OpenHandCursor);
}

void ZoomableImageView::setZoom(double zoom) {
    const double z = qBound(kMinZoom, zoom, kMaxZoom);
    // Zooming in further at 4x stops here, without a repaint or a signal.
    if (qFuzzyCompare(z, _zoom)) return;
    _zoom = z;
    _clampPan();
    update();
    emit zoomChanged(_zoom);
}

void ZoomableImageView::resetZoom() {
    _pan = {};
    _zoom = 0; // forces the change below
    setZoom(1.0);
}

QRectF ZoomableImageView::pictureRect() const {
    if (_image.isNull() || width() <= 0 || height() <= 0) return {};
    const QSizeF own = _image.deviceIndependentSize();
    // A 1600x900 picture in an 800x600 widget gives min(0.5, 0.67) = 0.5: 800x450 at zoom 1,
    // 1600x900 at zoom 2.
    const double fit = qMin(width() / own.width(), height() / own.height());
    const QSizeF shown = own * fit * _zoom;
    const QPointF topLeft((width() - shown.width()) / 2 + _pan.x(),
                          (height() - shown.height()) / 2 + _pan.y());
    return {topLeft, shown};
}

void ZoomableImageView::_clampPan() {
    const QRectF r = pictureRect().translated(-_pan);
    // Half the overhang on each side: 1600 wide in 800 allows a pan of 400 either way. A picture
    // that fits gets 0 and stays centred.
    const double maxX = qMax(0.0, (r.width() - width()) / 2);
    const double maxY = qMax(0.0, (r.height() - height()) / 2);
    _pan = QPointF(qBound(-maxX, _pan.x(), maxX), qBound(-maxY, _pan.y(), maxY));
}

bool ZoomableImageView::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* ge = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
            // scaleFactor() is the change since the last step, so it multiplies the current zoom.
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) zoomBy(pinch->scaleFactor());
            ge->accept(pinch);
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* ng = static_cast<QNativeGestureEvent*>(event);
        if (ng->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(1.0 + ng->value());
            return true;
        }
    }
    if (event->type() == QEvent::Resize) _clampPan();
    return QWidget::event(event);
}

void ZoomableImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(pictureRect(), _image);
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    // One wheel notch is 120 units, so a notch up gives 1.15, two give 1.3225, and a notch down
    // undoes a notch up.
    if (steps != 0) zoomBy(std::pow(1.15, steps));
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _dragging = true;
        _dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
    setFocus(Qt::MouseFocusReason);
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return;
    _pan += event->position() - _dragFrom;
    // Moves on even when the pan is clamped, so dragging back from an edge takes effect at once.
    _dragFrom = event->position();
    _clampPan();
    update();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent*) {
    _dragging = false;
    setCursor(Qt::OpenHandCursor);
}
