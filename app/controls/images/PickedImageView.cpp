/*
 * Reads a picked picture once, from the constructor, in a detached coroutine, and draws it clipped
 * to the chosen shape. The two halves meet in _image: the coroutine fills it and asks for a
 * repaint, and painting shows the plain surface colour while it is null.
 */
#include "PickedImageView.h"

#include "theme/AppColors.h"
#include "utils/Async.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

PickedImageView::PickedImageView(const PickedFile& file, int side, Shape shape, const QString& accessibleName,
                                 QWidget* parent)
    : QWidget(parent)
    , _shape(shape) {
    setFixedSize(side, side);
    setAccessibleName(accessibleName);
    // Twice the drawn size keeps the picture sharp on high-density screens.
    auto load = [](QPointer<PickedImageView> view, PickedFile f, int size) -> QCoro::Task<void> {
        const QImage image = co_await f.loadImage(QSize(size, size));
        // The view can be deleted while the read is suspended; the guarded pointer is then null
        // and the picture is dropped.
        if (!view) co_return;
        view->_image = image;
        view->update();
    };
    startDetached(load(QPointer<PickedImageView>(this), file, 2 * side),
                  QStringLiteral("imagen seleccionada"));
}

void PickedImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    if (_shape == Shape::circle)
        clip.addEllipse(QRectF(rect()));
    else
        clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), AppColors::of(this).surface);
    if (_image.isNull()) return;
    // A 200x100 picture in a 50x50 box scales to 100x50 and is drawn from x = -25, so the clip
    // cuts both sides equally.
    const QSize scaled = _image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                      scaled.height()),
                _image);
}
