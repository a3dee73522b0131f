/*
 * Keeps a decoded picture that matches both the current address and the box's size in device
 * pixels. startLoad is the single way to a new picture: setAddress calls it for another address,
 * and the resize and show events call it when the size differs from _requestedSize. Results come
 * back through deliver, which ignores those of an older generation. setState then chooses between
 * the two optional child controls, and paintEvent fills in whatever they do not cover.
 */
#include "PresignedCachedImage.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppIcon.h"

#include <QCoroTask>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>

PresignedCachedImage::PresignedCachedImage(QString address, std::optional<int> width,
                                           std::optional<int> height, QWidget* placeholder, QWidget* error,
                                           QWidget* parent)
    : QWidget(parent)
    , _width(width)
    , _height(height)
    , _placeholder(placeholder)
    , _error(error) {
    // A negative size is taken as 0; such a box has no device pixels, so nothing is requested for
    // it.
    if (_width) setFixedWidth(std::max(0, *_width));
    if (_height) setFixedHeight(std::max(0, *_height));
    if (!_width || !_height)
        setSizePolicy(_width ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                      _height ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // The children must be adopted before setAddress runs below, because its first change of state
    // already shows one of them.
    for (QWidget* child : {placeholder, error}) {
        if (!child) continue;
        child->setParent(this);
        child->setGeometry(rect());
        child->hide();
    }
    setAccessibleName(QStringLiteral("Imagen"));
    followAppearance(this);
    setAddress(address);
}

QSize PresignedCachedImage::sizeHint() const {
    // A missing side borrows the other one: width 80 alone suggests 80x80, and with neither the
    // hint is 60x60.
    return {_width.value_or(_height.value_or(60)), _height.value_or(_width.value_or(60))};
}

void PresignedCachedImage::setAddress(const QString& address) {
    // The initial state is empty, so the constructor's call gets through even with an empty
    // address.
    if (address == _address && _state != PictureState::empty) return;
    _address = address;
    startLoad(false);
}

bool PresignedCachedImage::sizeKnown() const {
    // A box sized by its layout has its real size once shown.
    return (_width && _height) || isVisible();
}

QSize PresignedCachedImage::deviceSize() const {
    const qreal dpr = devicePixelRatioF();
    return {int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))};
}

void PresignedCachedImage::startLoad(bool keepPicture) {
    ++_generation; // whatever was on its way is for an address or size no longer shown
    // On a mere change of size the old picture stays, and is drawn rescaled until the new decode
    // arrives, so the box does not flash back to its placeholder.
    if (!keepPicture) _picture = QImage();
    // The default size is invalid and so differs from every real device size. A load put off below
    // is therefore still recognised as due by the resize and show events.
    _requestedSize = QSize();
    if (_address.isEmpty()) {
        setState(PictureState::empty);
        return;
    }
    if (!ImageDecoder::isFetchable(_address)) {
        setState(PictureState::failed);
        return;
    }
    if (!sizeKnown() || deviceSize().isEmpty()) {
        // Asked for once the box has its size (resizeEvent, showEvent).
        if (!keepPicture) setState(PictureState::loading);
        return;
    }
    const QSize size = deviceSize();
    // Noted before the load begins, so that further events at this same size do not start it
    // again.
    _requestedSize = size;
    if (std::optional<QImage> hit = ImageDecoder::instance().cached(_address, size)) {
        _picture = *hit;
        setState(PictureState::loaded);
        return;
    }
    if (!keepPicture) setState(PictureState::loading);
    const quint64 generation = _generation;
    QCoro::connect(
        ImageDecoder::instance().load(_address, size), this,
        [this, generation](std::optional<QImage> picture) { deliver(generation, std::move(picture)); });
}

void PresignedCachedImage::deliver(quint64 generation, std::optional<QImage> picture) {
    // During a drag of the window's edge several sizes may be under way; only the result of the
    // latest request is accepted.
    if (generation != _generation) return;
    if (picture) {
        _picture = std::move(*picture);
        setState(PictureState::loaded);
    } else {
        // A picture kept from the previous size is dropped too, since the failed state must leave
        // picture() null.
        _picture = QImage();
        setState(PictureState::failed);
    }
}

void PresignedCachedImage::setState(PictureState state) {
    _state = state;
    if (_placeholder) _placeholder->setVisible(state == PictureState::loading);
    // Having no address counts as an error for display, so the same control serves both cases.
    if (_error) _error->setVisible(state == PictureState::empty || state == PictureState::failed);
    update();
}

void PresignedCachedImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QWidget* child : {_placeholder.data(), _error.data()})
        if (child) child->setGeometry(rect());
    // A new size asks for the picture at that size (its bytes are cached);
    // a failed address is not asked for again.
    const bool waiting = _state == PictureState::loading || _state == PictureState::loaded;
    // While hidden, a change of size is left to showEvent. A loaded picture is kept during the new
    // request; one still loading has nothing to keep.
    if (waiting && isVisible() && !deviceSize().isEmpty() && deviceSize() != _requestedSize)
        startLoad(_state == PictureState::loaded);
}

// Starts the load put off while a layout-sized box was hidden. A box of fixed size may have loaded
// already, and asks again only if its device size has changed since, for instance on a screen with
// another pixel ratio.
void PresignedCachedImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const bool waiting = _state == PictureState::loading || _state == PictureState::loaded;
    if (waiting && !deviceSize().isEmpty() && deviceSize() != _requestedSize)
        startLoad(_state == PictureState::loaded);
}

void PresignedCachedImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box = rect();
    if (_state == PictureState::loaded && !_picture.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (_picture.size() == deviceSize()) {
            p.drawImage(box, _picture);
        } else {
            // A size the picture was not decoded for (while its new decode
            // runs): cover the box from the picture's centre.
            const QSizeF scaled = QSizeF(_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            const qreal fx = _picture.width() / scaled.width();
            const qreal fy = _picture.height() / scaled.height();
            // Maps the visible part of the scaled picture back to its own pixels. For a 200x100
            // picture in a 50x50 box, scaled is 100x50 and both factors are 2, so the source
            // starts at (50, 0) and measures 100x100.
            const QRectF source((scaled.width() - box.width()) / 2 * fx,
                                (scaled.height() - box.height()) / 2 * fy, box.width() * fx,
                                box.height() * fy);
            p.drawImage(box, _picture, source);
        }
        return;
    }
    const bool showsError = _state == PictureState::empty || _state == PictureState::failed;
    if ((_state == PictureState::loading && _placeholder) || (showsError && _error)) return;
    const AppColors c = AppColors::of(this);
    p.fillRect(box, c.border);
    if (showsError) {
        // Half the shorter side, up to 24: a 100x60 box gets 24, a 40x20 box gets 10.
        const qreal side = std::min<qreal>(24, std::min(box.width(), box.height()) * 0.5);
        AppIcon(AppIconKind::brokenImage)
            .paint(p, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                   c.textSecondary);
    }
}
