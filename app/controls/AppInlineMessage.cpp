/*
 * Shows or removes one message by animating the widget's own height and the opacity of its
 * content. setMessage stores the message, sizes the content to its final height and hands over to
 * _animateTo; the height animation writes _height, which the size hints report, so the surrounding
 * layout follows. Resizing calls _targetHeight again, because wrapping depends on the width, and
 * redirects a running animation or settles at once. An empty _message marks the closing state
 * throughout, so it has to be stored before a height is computed.
 */
#include "AppInlineMessage.h"

#include "AppIconButton.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// The message row; paints the tinted box when boxed.
class MessageBox : public QWidget {
public:
    MessageBox(const AppInlineMessage* owner, bool boxed, QWidget* parent)
        : QWidget(parent)
        , _owner(owner)
        , _boxed(boxed) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!_boxed) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tone is read from the owner at paint time, so a change of tone needs only an
        // update() here.
        const QColor tone = AppInlineMessage::toneColor(_owner->tone(), this);
        QColor fill = tone;
        fill.setAlphaF(0.10);
        QColor edge = tone;
        edge.setAlphaF(0.40);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    const AppInlineMessage* _owner;
    bool _boxed;
};

} // namespace

QColor AppInlineMessage::toneColor(AppMessageTone tone, const QWidget* context) {
    const AppColors c = AppColors::of(context);
    switch (tone) {
    case AppMessageTone::error:
        return c.danger;
    case AppMessageTone::success:
        return c.success;
    case AppMessageTone::warning:
        return c.warning;
    }
    return c.danger;
}

AppInlineMessage::AppInlineMessage(const std::optional<QString>& message,
                                   const AppInlineMessageOptions& options, QWidget* parent)
    : QWidget(parent)
    , _options(options) {
    // The height is driven by setFixedHeight; a layout must not stretch it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _content = new MessageBox(this, _options.boxed, this);
    auto* row = new QHBoxLayout(_content);
    row->setContentsMargins(_options.boxed ? QMargins(12, 10, 8, 10) : QMargins(0, 2, 0, 2));
    row->setSpacing(8);
    if (!_options.icon.isNull()) {
        _icon = new QLabel(_content);
        const int px = _options.boxed ? 20 : 16;
        _icon->setFixedSize(px, px);
        row->addWidget(_icon, 0, Qt::AlignTop);
    }
    _text = new AppText(QString(), AppTextStyle::body, _content);
    QFont f = _text->font();
    f.setPixelSize(_options.fontSize);
    _text->setFont(f);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_text, 1, Qt::AlignVCenter);
    if (_options.onDismiss) {
        _dismiss = new AppIconButton(AppIconKind::close, QStringLiteral("Cerrar"), _options.onDismiss,
                                     QColor(), 18, _content);
        row->addWidget(_dismiss, 0, Qt::AlignTop);
    }
    _opacity = new QGraphicsOpacityEffect(_content);
    _opacity->setOpacity(0);
    _content->setGraphicsEffect(_opacity);
    _content->hide();

    _heightAnimation = new QVariantAnimation(this);
    _heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_heightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _height = v.toInt();
        setFixedHeight(_height);
    });
    connect(_heightAnimation, &QVariantAnimation::finished, this, [this] {
        // An emptied message is hidden here, once the closing height animation has run to its end;
        // stop() does not lead here, so a message that returns midway stays shown.
        if (!_message) _content->hide();
        // The width may have changed meanwhile: settle on the height it needs now.
        _height = _targetHeight();
        setFixedHeight(_height);
    });
    _fadeAnimation = new QVariantAnimation(this);
    connect(_fadeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _opacity->setOpacity(v.toReal()); });

    followAppearance(this, [this] { _applyTone(); });
    _applyTone();
    setFixedHeight(0);
    // A message given at creation is simply there; only later changes animate.
    if (message) {
        // Stored first, since _targetHeight answers 0 without a message. The height is measured at
        // the width the widget has before any layout; resizeEvent corrects it later.
        _message = message;
        _text->setText(*message);
        setAccessibleName(*message);
        _content->show();
        _opacity->setOpacity(1);
        _height = _targetHeight();
        setFixedHeight(_height);
    }
}

// Needed after each change of tone: the text role captures the tone by value and the icon pixmap
// has its colour drawn in, so neither follows by itself.
void AppInlineMessage::_applyTone() {
    const QColor c = toneColor(_options.tone, this);
    // The text in a shade of the tone that reads on its tint (the pale green
    // of a success box left green text hard to read); the icon keeps the tone.
    _text->setColorRole([tone = _options.tone, this](const AppColors& colors) {
        return colors.readableText(toneColor(tone, this));
    });
    if (_icon) _icon->setPixmap(_options.icon.pixmap(_icon->width(), c, devicePixelRatioF()));
    if (_dismiss) _dismiss->setColor(c);
    _content->update();
}

void AppInlineMessage::setTone(AppMessageTone tone) {
    _options.tone = tone;
    _applyTone();
}

bool AppInlineMessage::isAnimating() const {
    return _heightAnimation->state() == QAbstractAnimation::Running ||
           _fadeAnimation->state() == QAbstractAnimation::Running;
}

// The height needed at the current width, margins included: 300 px wide with side margins of 10
// leaves 280 for the content, and if that wraps to 40 px, vertical margins of 4 each give 48.
int AppInlineMessage::_targetHeight() const {
    if (!_message) return 0;
    const int w = qMax(1, width() - _options.margin.left() - _options.margin.right());
    const int h = _content->hasHeightForWidth() ? _content->heightForWidth(w) : _content->sizeHint().height();
    return h + _options.margin.top() + _options.margin.bottom();
}

// Reports the animated height and not the target, so a layout sees each frame's value.
QSize AppInlineMessage::sizeHint() const {
    return {_content->sizeHint().width(), _height};
}
QSize AppInlineMessage::minimumSizeHint() const {
    return {0, _height};
}

// Setting the same message again does nothing, so repeating an error does not restart the fade. An
// empty string still counts as a message; only nullopt closes it.
void AppInlineMessage::setMessage(const std::optional<QString>& message) {
    const bool wasShown = _message.has_value();
    const bool changed = message != _message;
    _message = message;
    if (!changed && (wasShown || !message)) return;
    if (_message) {
        _text->setText(*_message);
        setAccessibleName(*_message);
        _content->show();
        // The content gets its full final height at once, and the widget growing around it
        // uncovers it; otherwise the text would be squeezed in the first frames.
        _content->setGeometry(
            QRect(QPoint(_options.margin.left(), _options.margin.top()),
                  QSize(qMax(1, width() - _options.margin.left() - _options.margin.right()),
                        _targetHeight() - _options.margin.top() - _options.margin.bottom())));
        _animateTo(_targetHeight(), true);
        QAccessibleEvent ev(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&ev);
    } else {
        setAccessibleName(QString());
        _animateTo(0, false);
    }
}

void AppInlineMessage::_animateTo(int height, bool fadeIn) {
    const int duration = AppMotion::of(this);
    _heightAnimation->stop();
    _fadeAnimation->stop();
    // With no duration the end state is set directly; the animations do not run on this path, so
    // the content is hidden here too.
    if (duration == 0) {
        _height = height;
        setFixedHeight(height);
        _opacity->setOpacity(fadeIn ? 1 : 0);
        if (!_message) _content->hide();
        return;
    }
    _heightAnimation->setDuration(duration);
    // Starts from the height shown now: a closing message interrupted at 20 px grows from 20
    // without a jump.
    _heightAnimation->setStartValue(_height);
    _heightAnimation->setEndValue(height);
    _heightAnimation->start();
    _fadeAnimation->setDuration(duration);
    // A new text fades in from nothing, as a fresh message does.
    _fadeAnimation->setStartValue(fadeIn ? 0.0 : _opacity->opacity());
    _fadeAnimation->setEndValue(fadeIn ? 1.0 : 0.0);
    _fadeAnimation->start();
}

void AppInlineMessage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A different width wraps the text differently, so the target is computed anew on each resize.
    const int target = _targetHeight();
    _content->setGeometry(QRect(QPoint(_options.margin.left(), _options.margin.top()),
                                QSize(qMax(1, width() - _options.margin.left() - _options.margin.right()),
                                      qMax(0, target - _options.margin.top() - _options.margin.bottom()))));
    if (!_message) return;
    if (_heightAnimation->state() == QAbstractAnimation::Running) {
        _heightAnimation->setEndValue(target);
    } else if (_height != target) {
        // Stored before setFixedHeight: the resize that follows then finds the height equal to the
        // target and goes no further.
        _height = target;
        setFixedHeight(target);
    }
}
