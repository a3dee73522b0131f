/*
 * Shows one address at a time as a small state machine: setAddress leads to startLoad, which
 * settles at once on empty, failed or a cached picture, or else goes to loading and leaves the end
 * to deliver. Each change of state passes through setState, which keeps the spinner in step and
 * repaints, and paintEvent draws from the state alone. A generation counter ties each asynchronous
 * result to the request that started it.
 */
#include "PresignedAvatar.h"

#include "controls/AppLoadingIndicator.h"
#include "theme/AppAppearance.h"
#include "theme/AppIcon.h"

#include <QCoroTask>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Text and symbols in a colour that reads on the circle's background.
QColor contentColor(const QColor& background) {
    // The grey value weighs the three channels by perceived brightness: a white background (255)
    // gets near-black ink, a mid grey of 128 gets white.
    return qGray(background.rgb()) > 160 ? QColor(0x1d, 0x1d, 0x1f) : QColor(Qt::white);
}

} // namespace

PresignedAvatar::PresignedAvatar(std::optional<QString> address, int radius, const QColor& background,
                                 std::optional<QString> fallbackText, QWidget* parent)
    : QWidget(parent)
    , _radius(std::max(1, radius))
    , _background(background)
    , _fallbackText(std::move(fallbackText)) {
    setFixedSize(2 * _radius, 2 * _radius);
    _spinner = new AppLoadingIndicator(_radius, QStringLiteral("Cargando"), this);
    _spinner->move(_radius / 2, _radius / 2);
    _spinner->hide();
    followAppearance(this);
    updateAccessibleName();
    // Comes last because a load changes the state, and setState uses the spinner created above.
    setAddress(std::move(address));
}

void PresignedAvatar::setAddress(std::optional<QString> address) {
    const QString next = address.value_or(QString());
    // The state starts as empty, so the first call gets through even when its address equals the
    // initial empty _address. Later, the same address returns here whether it is loading, loaded
    // or failed.
    if (next == _address && _state != PictureState::empty) return;
    _address = next;
    startLoad();
}

void PresignedAvatar::setFallbackText(std::optional<QString> text) {
    _fallbackText = std::move(text);
    updateAccessibleName();
    update();
}

void PresignedAvatar::setBackgroundColor(const QColor& color) {
    _background = color;
    update();
}

QSize PresignedAvatar::deviceSize() const {
    // Rounded up so that the decode is not smaller than the area drawn: radius 15 at a ratio of
    // 1.25 gives 37.5, hence 38 pixels.
    const int side = int(std::ceil(2 * _radius * devicePixelRatioF()));
    return {side, side};
}

void PresignedAvatar::startLoad() {
    ++_generation; // whatever was on its way is for an address no longer shown
    _picture = QImage();
    if (_address.isEmpty()) {
        setState(PictureState::empty);
        return;
    }
    if (!ImageDecoder::isFetchable(_address)) {
        setState(PictureState::failed);
        return;
    }
    const QSize size = deviceSize();
    // A picture already in the cache is shown at once, without passing through the loading state
    // and its spinner.
    if (std::optional<QImage> hit = ImageDecoder::instance().cached(_address, size)) {
        _picture = *hit;
        setState(PictureState::loaded);
        return;
    }
    setState(PictureState::loading);
    const quint64 generation = _generation;
    // Passing this as context drops the callback if the avatar is destroyed before the load ends.
    QCoro::connect(
        ImageDecoder::instance().load(_address, size), this,
        [this, generation](std::optional<QImage> picture) { deliver(generation, std::move(picture)); });
}

void PresignedAvatar::deliver(quint64 generation, std::optional<QImage> picture) {
    // If address B replaces A during A's load, A's callback carries an older number than
    // _generation and ends here, leaving B's state untouched.
    if (generation != _generation) return;
    if (picture) {
        _picture = std::move(*picture);
        setState(PictureState::loaded);
    } else {
        setState(PictureState::failed);
    }
}

void PresignedAvatar::setState(PictureState state) {
    _state = state;
    _spinner->setVisible(state == PictureState::loading);
    update();
}

void PresignedAvatar::updateAccessibleName() {
    const bool hasText = _fallbackText && !_fallbackText->trimmed().isEmpty();
    setAccessibleName(hasText ? *_fallbackText : QStringLiteral("Foto de perfil"));
}

void PresignedAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, 2 * _radius, 2 * _radius);
    p.setPen(Qt::NoPen);
    p.setBrush(_background);
    p.drawEllipse(circle);
    if (_state == PictureState::loading) return;
    if (_state == PictureState::loaded && !_picture.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addEllipse(circle);
        p.setClipPath(clip);
        p.drawImage(circle, _picture);
        return;
    }
    const QColor ink = contentColor(_background);
    if (_fallbackText && !_fallbackText->isEmpty()) {
        QFont f = font();
        // The text grows with the circle but stays at 8 pixels or more: radius 20 gives 16, radius
        // 5 would give 4 and is raised to 8.
        f.setPixelSize(std::max(8, int(_radius * 0.8)));
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(circle, Qt::AlignCenter, *_fallbackText);
    } else if (_state == PictureState::failed) {
        const qreal side = _radius;
        AppIcon(AppIconKind::brokenImage)
            .paint(p, QRectF(_radius - side / 2, _radius - side / 2, side, side), ink);
    }
}
