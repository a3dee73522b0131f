/*
 * Draws one button in two families: push buttons with a filled, outlined shape, and plain `text`
 * buttons that are just coloured content. QAbstractButton handles the input; its pressed and
 * released signals drive the fade of plain buttons, and its clicked signal runs the stored action.
 * Whether the button is enabled follows from whether it has an action, so both change together in
 * setAction. sizeHint and paintEvent measure the label with the same font and the same spacing
 * constants, and have to stay in step or the content no longer fits the size the layout gave it.
 */
#include "AppButton.h"

#include "AppKeyboard.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "theme/AppTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr int pushHeight = 32; // the large control size of push buttons
constexpr int pushPadding = 16;
constexpr int iconPx = 16;
constexpr int iconGap = 6;
} // namespace

AppButton::AppButton(const QString& label, Action action, const AppIcon& icon, AppButtonVariant variant,
                     AppButtonSize size, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
    , _variant(variant)
    , _size(size) {
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    installAppKeyboard();
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _fade = new QVariantAnimation(this);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _opacity = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { _fadeTo(0.5); });
    connect(this, &QAbstractButton::released, this, [this] { _fadeTo(1.0); });
    // Mouse, keyboard and accessibility presses that end in click() all arrive here, so the action
    // has a single place where it is run.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_action) _action();
    });
    followAppearance(this);
    // _variant already holds this value; the call is needed for the dynamic property that
    // setVariant sets along with it.
    setVariant(variant);
    setAction(std::move(action));
}

void AppButton::setLabel(const QString& label) {
    setText(label);
    updateGeometry();
}

// Overrides any earlier setEnabled call: a non-empty action enables the button, an empty one
// disables it.
void AppButton::setAction(Action action) {
    _action = std::move(action);
    setEnabled(bool(_action));
}

void AppButton::setAppIcon(const AppIcon& icon) {
    _icon = icon;
    updateGeometry();
    update();
}

void AppButton::setVariant(AppButtonVariant variant) {
    _variant = variant;
    // A destructive button is a push button under the red accent.
    setProperty("orquelDestructiveAccent", variant == AppButtonVariant::destructive);
    updateGeometry();
    update();
}

void AppButton::setSize(AppButtonSize size) {
    _size = size;
    updateGeometry();
    update();
}

// Push buttons show a press through their fill, so they leave here at once. A plain button starts
// from the opacity it has now, not from a fixed end: released when it has only reached 0.7, it
// goes from 0.7 back to 1.0 without a jump. A duration of 0 sets the end value directly.
void AppButton::_fadeTo(qreal opacity) {
    if (_variant != AppButtonVariant::text) return;
    _fade->stop();
    const int duration = AppMotion::of(this, AppMotion::pressMs);
    if (duration == 0) {
        _opacity = opacity;
        update();
        return;
    }
    _fade->setDuration(duration);
    _fade->setStartValue(_opacity);
    _fade->setEndValue(opacity);
    _fade->start();
}

// AppButtonSize counts for plain buttons only (11, 13 or 15 px); push buttons keep the body size
// and get a medium weight.
QFont AppButton::_labelFont() const {
    QFont f = appFont(AppTextStyle::body);
    if (_variant == AppButtonVariant::text) {
        f.setPixelSize(_size == AppButtonSize::small ? 11 : _size == AppButtonSize::large ? 15 : 13);
    } else {
        f.setWeight(QFont::Medium);
    }
    return f;
}

// A push button with a 40 px label and an icon needs 40 + 16 + 6 = 62, plus 32 of padding, so 94
// by 32. A 30 px label without an icon comes to 62 and is widened to 72. The gap counts only when
// there is both an icon and a label.
QSize AppButton::sizeHint() const {
    const QFontMetrics fm(_labelFont());
    int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    if (!_icon.isNull()) w += iconPx + (text().isEmpty() ? 0 : iconGap);
    if (_variant == AppButtonVariant::text) return {w + 8, qMax(fm.height(), iconPx) + 6};
    return {qMax(w + 2 * pushPadding, 72), pushHeight};
}

void AppButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AppButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors c = AppColors::of(this);
    const QColor accent = appAccentColor(this);
    const bool enabled = isEnabled();
    // The 2 px left free on each side make room for the focus ring, which is drawn outside the
    // button's shape.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);

    QColor fg;
    if (_variant == AppButtonVariant::text) {
        // Readable on the page and on cards (a bright accent is darkened for text).
        fg = enabled ? appAccentText(appAccentText(accent, c.background), c.surface) : c.textSecondary;
        // On a coloured bar (snack bars) a plain button reads in white.
        if (property("orquelOnColor").toBool()) fg = Qt::white;
        p.setOpacity(_opacity);
    } else {
        // Primary and destructive buttons fill with the accent while the
        // window is the main one; otherwise they look like secondary ones.
        const bool filled = enabled && _variant != AppButtonVariant::secondary && appWindowIsMain(this);
        QColor fill;
        QColor outline = c.border;
        if (filled) {
            fill = appAccentFill(accent); // dark enough for the white label
            if (isDown())
                fill = fill.darker(115);
            else if (_hovered)
                fill = fill.lighter(108);
            outline = Qt::transparent;
            fg = Qt::white;
        } else {
            fill = AppAppearance::instance().isDark() ? lerpColor(c.surface, Qt::white, 0.10) : c.background;
            if (isDown())
                fill = lerpColor(fill, c.textPrimary, 0.10);
            else if (_hovered && enabled)
                fill = lerpColor(fill, c.textPrimary, 0.04);
            fg = enabled ? c.textPrimary : c.textSecondary;
            if (!enabled) fill = c.surface;
        }
        QPainterPath path;
        // Half a pixel inwards, the 1 px outline falls on whole pixels instead of being smeared
        // over two.
        path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        p.fillPath(path, fill);
        if (outline.alpha() > 0) p.strokePath(path, QPen(outline, 1));
    }

    // Content: icon then label, centred.
    const QFont font = _labelFont();
    const QFontMetrics fm(font);
    const int textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int contentW = textW + (_icon.isNull() ? 0 : iconPx + (text().isEmpty() ? 0 : iconGap));
    // With the 94 px button from sizeHint, the centre is 47 and the content 62 wide, so the icon
    // starts at 16 and the label at 16 + 22 = 38.
    qreal x = r.center().x() - contentW / 2.0;
    if (!_icon.isNull()) {
        _icon.paint(p, QRectF(x, r.center().y() - iconPx / 2.0, iconPx, iconPx), fg);
        x += iconPx + iconGap;
    }
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QRectF(x, r.top(), textW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());

    if (appShowsFocusRing(this)) {
        // Undoes the opacity set for a plain button's content, so the ring stays at full strength
        // while the content is faded.
        p.setOpacity(1.0);
        QColor ring = accent;
        ring.setAlpha(140);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}
