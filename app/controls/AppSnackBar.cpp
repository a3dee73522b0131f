/*
 * Shows a short message bar at the bottom of a top-level window. Both show overloads lead to the
 * constructor, which builds the row, places the bar, starts the timer and fades it in. The timer,
 * the action button, the close button and hideCurrent all end in dismiss, which fades the bar out
 * and deletes it. The _dismissed flag ties these together: current skips bars that carry it, and
 * the end of a fade deletes the bar only when it is set. An event filter on the window keeps the
 * bar at the bottom and in front.
 */
#include "AppSnackBar.h"

#include "AppButton.h"
#include "AppIconButton.h"
#include "AppLoadingIndicator.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int bottomMargin = 16;
constexpr int maxWidth = 560;

QColor neutralBackground() {
    return appToastBackground(AppAppearance::instance().isDark());
}
} // namespace

// Any widget of the window will do as context. Bars are direct children of the window, so deeper
// widgets are not searched. A bar that is fading out is still a child but no longer counts, so the
// result is null while it disappears.
AppSnackBar* AppSnackBar::current(const QWidget* context) {
    if (!context) return nullptr;
    for (AppSnackBar* bar : context->window()->findChildren<AppSnackBar*>(Qt::FindDirectChildrenOnly))
        if (!bar->_dismissed) return bar;
    return nullptr;
}

void AppSnackBar::hideCurrent(const QWidget* context) {
    if (AppSnackBar* bar = current(context)) bar->dismiss();
}

AppSnackBar* AppSnackBar::show(QWidget* context, const QString& message, const QColor& background,
                               int durationMs) {
    // Details, icon and action keep their defaults, so this gives a plain text bar through the
    // same path as the full overload.
    AppSnackBarOptions o;
    o.message = message;
    o.background = background;
    o.durationMs = durationMs;
    return show(context, o);
}

AppSnackBar* AppSnackBar::show(QWidget* context, const AppSnackBarOptions& options) {
    if (!context) return nullptr;
    QWidget* window = context->window();
    // The current bar gives way at once.
    if (AppSnackBar* old = current(window)) {
        // Marked first, so that current passes over this bar until its deferred deletion happens,
        // and a late timeout or button press finds dismiss already done.
        old->_dismissed = true;
        old->hide();
        // Deletion waits for the event loop because the old bar's own action may be what opened
        // the new one, and its handler still has to return.
        old->deleteLater();
    }
    auto* bar = new AppSnackBar(window, options);
    return bar;
}

AppSnackBar::AppSnackBar(QWidget* window, const AppSnackBarOptions& options)
    : QWidget(window)
    , _options(options)
    , _window(window) {
    setAttribute(Qt::WA_NoSystemBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(10);
    const QColor fg = Qt::white;
    // Progress wins over the icon: with both set, only the indicator is shown.
    if (_options.showsProgress) {
        auto* spinner = new AppLoadingIndicator(16, _options.message, this);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
    } else if (!_options.icon.isNull()) {
        auto* icon = new QLabel(this);
        icon->setFixedSize(20, 20);
        icon->setPixmap(_options.icon.pixmap(20, fg, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* message = new AppText(_options.message, AppTextStyle::body, this);
    message->setColorRole([](const AppColors&) { return QColor(Qt::white); });
    message->setWordWrap(true);
    texts->addWidget(message);
    _messageLabel = message;
    for (const QString& line : _options.details) {
        auto* detail = new AppText(line, AppTextStyle::small, this);
        detail->setColorRole([](const AppColors&) { return QColor(255, 255, 255, 0xE0); });
        detail->setMaximumLines(2);
        texts->addWidget(detail);
    }
    row->addLayout(texts, 1);
    if (!_options.actionLabel.isEmpty()) {
        auto* action = new AppButton(
            _options.actionLabel,
            [this] {
                // The action runs before the bar goes. If it opens another bar, this one is
                // already marked as dismissed and the call below returns at once.
                if (_options.action) _options.action();
                dismiss();
            },
            {}, AppButtonVariant::text, AppButtonSize::regular, this);
        // On a coloured bar the action reads in white, bold.
        action->setProperty("orquelOnColor", true);
        row->addWidget(action, 0, Qt::AlignVCenter);
        action->setObjectName(QStringLiteral("snackAction"));
    }
    if (_options.showsCloseButton) {
        auto* close = new AppIconButton(
            AppIconKind::close, QStringLiteral("Cerrar"), [this] { dismiss(); }, QColor(Qt::white), 16, this);
        row->addWidget(close, 0, Qt::AlignVCenter);
    }
    setAccessibleName(_options.message);

    _opacity = new QGraphicsOpacityEffect(this);
    // Starts fully transparent, so the bar does not flash at full strength before the fade begins.
    _opacity->setOpacity(0);
    setGraphicsEffect(_opacity);
    _fade = new QVariantAnimation(this);
    connect(_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _opacity->setOpacity(v.toReal()); });
    // The same animation serves both fades. At the end of the fade-in _dismissed is still false
    // and the bar stays; at the end of the fade-out it is true and the bar is deleted.
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        if (_dismissed) deleteLater();
    });

    // Created even for a bar without a time limit, because dismiss stops it without a null check.
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &AppSnackBar::dismiss);
    if (_options.durationMs > 0) _timer->start(_options.durationMs);

    _window->installEventFilter(this);
    followAppearance(this);
    _place();
    // Qualified because the static show overloads of this class hide the one inherited from
    // QWidget.
    QWidget::show();
    raise();
    const int duration = AppMotion::of(this);
    if (duration == 0) {
        // Without animation no value change would arrive, so the opacity is set here or the bar
        // would stay invisible.
        _opacity->setOpacity(1);
    } else {
        _fade->setDuration(duration);
        _fade->setStartValue(0.0);
        _fade->setEndValue(1.0);
        _fade->start();
    }
    // Sent last, when the bar is visible and has its accessible name, so that a screen reader has
    // something to announce.
    QAccessibleEvent ev(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&ev);
}

void AppSnackBar::dismiss() {
    if (_dismissed) return;
    _dismissed = true;
    _timer->stop();
    const int duration = AppMotion::of(this);
    if (duration == 0) {
        // No fade runs here, so its finished handler cannot do the deletion.
        hide();
        deleteLater();
        return;
    }
    _fade->stop();
    _fade->setDuration(duration);
    // Begins at the opacity reached so far: a bar dismissed at 0.4 during its fade-in goes from
    // 0.4 to 0 without jumping to 1 first.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(0.0);
    _fade->start();
}

void AppSnackBar::_place() {
    const int available = _window->width() - 2 * bottomMargin;
    // As wide as the message on one line (wrapping only past the widest bar).
    const int messageWidth = QFontMetrics(_messageLabel->font()).horizontalAdvance(_options.message) + 4;
    // Takes the label's hinted width out of the row's and puts the one-line width in, so margins,
    // icon and buttons stay counted.
    const int natural = sizeHint().width() - _messageLabel->sizeHint().width() + messageWidth;
    // The window limit beats the 280 minimum. In a window 800 wide a natural width of 400 is kept,
    // 900 becomes 560 and 100 becomes 280; in a window 300 wide the bar gets 268 at most.
    const int w = qMin(qMin(maxWidth, available), qMax(280, natural));
    // Wrapped text needs more height in a narrower bar, so the height is asked for only once the
    // width is settled.
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
    setGeometry((_window->width() - w) / 2, _window->height() - h - bottomMargin, w, h);
    raise();
}

bool AppSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        // A resize needs a new place at once. A new child would lie above the bar, but it is still
        // being added when this event arrives, so the raise is queued until control is back in the
        // event loop.
        if (event->type() == QEvent::Resize)
            _place();
        else
            QMetaObject::invokeMethod(
                this, [this] { raise(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void AppSnackBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One look for every toast: the neutral bar (white on a green or orange
    // bar did not read); a toast's colour marks its leading edge.
    const QColor bg = neutralBackground();
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (_options.background.isValid()) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(rect()), 8, 8);
        // The strip is a plain rectangle 5 pixels wide; clipping to the bar's outline makes it
        // follow the rounded corners.
        p.setClipPath(bar);
        p.fillRect(QRectF(0, 0, 5, height()), withContrast(_options.background, bg, Qt::white, 3.0));
    }
}
