/*
 * Draws an on/off switch and a tile that sets a title beside it. A click does not change the
 * switch: it calls the action with the wanted value, and the owner answers through setValue, which
 * toggles the box and slides the knob. The knob position, from 0 to 1, is written by the animation
 * and read by painting for both the track colour and the knob's place. The tile passes its calls
 * on to its switch.
 */
#include "AppSwitchTile.h"

#include "AppAccessibility.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "theme/AppTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

AppSwitch::AppSwitch(bool value, Action onChanged, QWidget* parent)
    : QCheckBox(parent) {
    installAppAccessibility();
    setChecked(value);
    // Set by hand because toggled is not connected yet; the first value appears without a slide.
    _knob = value ? 1 : 0;
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide = new QVariantAnimation(this);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _knob = v.toReal();
        update();
    });
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        _slide->stop();
        const int duration = AppMotion::of(this, AppMotion::pressMs * 2);
        if (duration == 0) {
            _knob = on ? 1 : 0;
            update();
            return;
        }
        _slide->setDuration(duration);
        // Starts from where the knob is now, so a change of value at 0.3 of the way turns back
        // from 0.3 instead of jumping to an end.
        _slide->setStartValue(_knob);
        _slide->setEndValue(on ? 1.0 : 0.0);
        _slide->start();
    });
    followAppearance(this);
    setAction(std::move(onChanged));
}

void AppSwitch::setValue(bool value) {
    // Does not call the action, so an owner can answer from inside it without a loop. An unchanged
    // value emits no toggled and starts no slide.
    setChecked(value);
}

void AppSwitch::setAction(Action onChanged) {
    _action = std::move(onChanged);
    setEnabled(bool(_action));
}

// Replaces the check box's own flip on a click. With the switch off, a click calls the action with
// true while isChecked stays false until the owner sets it; an owner that refuses simply does
// nothing.
void AppSwitch::nextCheckState() {
    if (_action) _action(!isChecked());
}

void AppSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    QColor on = appWindowIsMain(this) ? appAccentColor(this) : c.textSecondary;
    QColor off = AppAppearance::instance().isDark() ? QColor(255, 255, 255, 0x40) : QColor(0, 0, 0, 0x24);
    QColor track = lerpColor(off, on, _knob);
    if (!isEnabled()) track.setAlphaF(track.alphaF() * 0.5);
    const QRectF r(0.5, 0.5, 37, 21);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(r, 10.5, 10.5);
    const qreal d = 19;
    // The knob travels 37 - 2 - 19 = 16 pixels: x is 1.5 when off, 9.5 halfway and 17.5 when on,
    // which leaves one pixel of track at either end.
    const qreal x = 1.5 + _knob * (37 - 2 - d);
    // The same circle half a pixel lower, drawn first, leaves a thin shadow under the knob.
    p.setBrush(QColor(0, 0, 0, 0x30));
    p.drawEllipse(QRectF(x, 2.0, d, d));
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF0, 0xF0, 0xF0));
    p.drawEllipse(QRectF(x, 1.5, d, d));
    if (appShowsFocusRing(this)) {
        QColor ring = appAccentColor(this);
        ring.setAlpha(140);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
}

AppSwitchTile::AppSwitchTile(const QString& title, bool value, Action onChanged, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    _title = new AppText(title, AppTextStyle::body, this);
    _switch = new AppSwitch(value, std::move(onChanged), this);
    // The switch has no text of its own, so a screen reader needs the title as its name.
    _switch->setAccessibleName(title);
    row->addWidget(_title, 1);
    row->addWidget(_switch, 0, Qt::AlignVCenter);
}

void AppSwitchTile::setValue(bool value) {
    _switch->setValue(value);
}
bool AppSwitchTile::value() const {
    return _switch->value();
}
void AppSwitchTile::setAction(Action onChanged) {
    _switch->setAction(std::move(onChanged));
}
