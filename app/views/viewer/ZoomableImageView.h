#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

// A picture fitted inside the widget (contain) and zoomable between 0.5x and
// 4x with the wheel, a pinch or the page's keys; dragged around when larger
// than the widget.
class ZoomableImageView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 4.0;

    explicit ZoomableImageView(QImage image, QWidget* parent = nullptr);

    QImage image() const { return _image; }
    double zoom() const { return _zoom; }
    // Kept within 0.5 and 4.
    void setZoom(double zoom);
    void zoomBy(double factor) { setZoom(_zoom * factor); }
    // Back to the fitted picture.
    void resetZoom();
    // Where the picture is drawn now.
    QRectF pictureRect() const;

signals:
    void zoomChanged(double zoom);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _clampPan();

    QImage _image;
    double _zoom = 1.0;
    QPointF _pan;
    QPointF _dragFrom;
    bool _dragging = false;
};
