/*
 * Cross-fades between a button and a busy view stacked in the same place. One progress value
 * drives both opacities, one being the complement of the other, and setBusy() moves it with an
 * animation or, when the motion duration is zero, in one step. The two views are not in a layout
 * of the switcher, so they are placed again on each resize.
 */
#include "AppBusySwitcher.h"

#include "AppButton.h"
#include "AppLoadingIndicator.h"
#include "AppText.h"
#include "theme/AppMotion.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>
#include <QVariantAnimation>

AppBusySwitcher::AppBusySwitcher(bool busy, AppButton* idleButton, const QString& busyLabel, QWidget* parent)
    : QWidget(parent)
    , _busy(busy)
    , _button(idleButton) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The switcher becomes the button's parent and deletes it with itself.
    _button->setParent(this);
    _busyView = new QWidget(this);
    auto* column = new QVBoxLayout(_busyView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new AppLoadingIndicator(20, busyLabel, _busyView), 0, Qt::AlignHCenter);
    if (!busyLabel.isEmpty()) {
        auto* label = new AppText(busyLabel, AppTextStyle::small, _busyView);
        label->setColorRole(AppText::secondary());
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label, 0, Qt::AlignHCenter);
    }
    _buttonOpacity = new QGraphicsOpacityEffect(_button);
    _button->setGraphicsEffect(_buttonOpacity);
    _busyOpacity = new QGraphicsOpacityEffect(_busyView);
    _busyView->setGraphicsEffect(_busyOpacity);

    _fade = new QVariantAnimation(this);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _progress = v.toReal();
        _buttonOpacity->setOpacity(1 - _progress);
        _busyOpacity->setOpacity(_progress);
    });
    // Hides the view that has faded out, so it can't take clicks or focus. Reading _busy here, not
    // a value captured at the start, keeps this right after a reversal.
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        _button->setVisible(!_busy);
        _busyView->setVisible(_busy);
    });
    // The first state is set without a fade.
    _progress = busy ? 1 : 0;
    _buttonOpacity->setOpacity(1 - _progress);
    _busyOpacity->setOpacity(_progress);
    _button->setVisible(!busy);
    _busyView->setVisible(busy);
}

bool AppBusySwitcher::isAnimating() const {
    return _fade->state() == QAbstractAnimation::Running;
}

void AppBusySwitcher::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    _fade->stop();
    const int duration = AppMotion::of(this);
    if (duration == 0) {
        _progress = busy ? 1 : 0;
        _buttonOpacity->setOpacity(1 - _progress);
        _busyOpacity->setOpacity(_progress);
        _button->setVisible(!busy);
        _busyView->setVisible(busy);
        return;
    }
    // Both stay visible while they cross-fade.
    _button->setVisible(true);
    _busyView->setVisible(true);
    _fade->setDuration(duration);
    // A reversal starts from where the last fade stopped: set idle at 0.4, it runs from 0.4 to 0
    // and nothing jumps.
    _fade->setStartValue(_progress);
    _fade->setEndValue(busy ? 1.0 : 0.0);
    _fade->start();
}

QSize AppBusySwitcher::sizeHint() const {
    // The larger of the two in each direction, so switching does not change the size asked for.
    return _button->sizeHint().expandedTo(_busyView->sizeHint());
}

void AppBusySwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

void AppBusySwitcher::_place() {
    QSize b = _button->sizeHint();
    // A button that asks to grow fills the width.
    if (_button->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) b.setWidth(width());
    // A button 100 px wide in a 300 px switcher lands at x = 100.
    _button->setGeometry(QRect(QPoint((width() - b.width()) / 2, (height() - b.height()) / 2), b));
    const QSize v = _busyView->sizeHint();
    _busyView->setGeometry(QRect(QPoint((width() - v.width()) / 2, (height() - v.height()) / 2), v));
}
