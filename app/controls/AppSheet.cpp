#include "AppSheet.h"

#include "AppKeyboard.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "theme/MacosThemeScope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

namespace {
constexpr int windowMargin = 24;
constexpr int slideDistance = 28;

// The rounded panel the content sits on.
class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors c = AppColors::of(this);
        const bool dark = AppAppearance::instance().isDark();
        p.setPen(QPen(dark ? QColor(255, 255, 255, 0x2A) : QColor(0, 0, 0, 0x26), 1));
        p.setBrush(dark ? c.surface : c.background);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// Carries the result of a sheet to the coroutine waiting for it. The result
// is delivered through the event loop, so the waiting code never resumes in
// the middle of a sheet's or window's destruction.
// The outcome of one sheet, handed to the awaiting caller through a future:
// resuming the caller from inside a signal handler could free the awaiter while
// the handler still runs, whereas a future resumes it from the event loop.
class SheetResult {
public:
    SheetResult() { _promise.start(); }
    QFuture<QVariant> future() { return _promise.future(); }
    void deliver(const QVariant& result) {
        if (_delivered) return;
        _delivered = true;
        _promise.addResult(result);
        _promise.finish();
    }

private:
    QPromise<QVariant> _promise;
    bool _delivered = false;
};
} // namespace

AppSheet* AppSheet::present(QWidget* context, QWidget* content, bool dismissOnOutsideClick) {
    // A sheet needs a window to cover.
    if (!context || !content) {
        delete content;
        return nullptr;
    }
    return new AppSheet(context->window(), content, dismissOnOutsideClick);
}

AppSheet::AppSheet(QWidget* window, QWidget* content, bool dismissible)
    : QWidget(window)
    , _window(window)
    , _content(content)
    , _dismissible(dismissible) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    installAppKeyboard();
    _previousFocus = QApplication::focusWidget();

    _panel = new SheetPanel(this);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scope = new MacosThemeScope(content, _panel);
    layout->addWidget(scope);

    _slide = new QVariantAnimation(this);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The shadow lies outside the panel: its old place is painted again too.
        const QRect before = _panel->geometry();
        _panel->move(_panel->x(), v.toInt());
        update((before | _panel->geometry()).adjusted(-12, -12, 12, 14));
    });
    // The content may have settled on another size while sliding in.
    connect(_slide, &QVariantAnimation::finished, this, [this] { _layoutPanel(false); });

    if (_window) {
        _window->installEventFilter(this);
        setGeometry(_window->rect());
    }
    qApp->installEventFilter(this);
    followAppearance(this);
    raise();
    show();
    _layoutPanel(true);
    // Focus the control that asked for it as it was shown (an autofocus
    // field), else the first control of the sheet.
    QWidget* first = _content->focusWidget();
    if (!first || !first->isVisible() || !first->isEnabled()) {
        first = _content;
        for (QWidget* w : _content->findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                first = w;
                break;
            }
    }
    first->setFocus(Qt::TabFocusReason);
}

AppSheet::~AppSheet() {
    qApp->removeEventFilter(this);
    if (!_closed) {
        _closed = true;
        emit finished(QVariant());
    }
}

AppSheet* AppSheet::of(const QWidget* widget) {
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (auto* sheet = qobject_cast<AppSheet*>(w)) return sheet;
    return nullptr;
}

QList<AppSheet*> AppSheet::openSheets(const QWidget* context) {
    QList<AppSheet*> out;
    if (!context) return out;
    for (AppSheet* s : context->window()->findChildren<AppSheet*>(Qt::FindDirectChildrenOnly))
        if (!s->isClosed()) out << s;
    return out;
}

void AppSheet::closeAll(const QWidget* context) {
    const QList<AppSheet*> sheets = openSheets(context);
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
        (*it)->closeWith();
}

bool AppSheet::isAnimating() const {
    return _slide->state() == QAbstractAnimation::Running;
}

void AppSheet::closeWith(const QVariant& result) {
    if (_closed) return;
    _closed = true;
    qApp->removeEventFilter(this);
    hide();
    // Give focus back to where it was before the sheet opened.
    if (_previousFocus && _previousFocus->isVisible()) _previousFocus->setFocus(Qt::OtherFocusReason);
    emit finished(result);
    deleteLater();
}

QRect AppSheet::_panelTarget() const {
    const QSize limit = size() - QSize(2 * windowMargin, 2 * windowMargin);
    QSize s = _panel->sizeHint();
    if (_panel->hasHeightForWidth())
        s.setHeight(qMax(s.height(), _panel->heightForWidth(qMin(s.width(), limit.width()))));
    // Content that says how far it may grow takes more of a larger window
    // (the row editor scrolled in its 600 x 700 on a 1920 x 1080 screen).
    const QSize growTo = _content->property(appSheetGrowsToProperty).toSize();
    if (growTo.isValid())
        s = s.expandedTo(
            QSize(qMin(growTo.width(), width() * 6 / 10), qMin(growTo.height(), height() * 85 / 100)));
    s = s.boundedTo(limit).expandedTo(_panel->minimumSizeHint().boundedTo(limit));
    const int x = (width() - s.width()) / 2;
    const int y = qMax(windowMargin, (height() - s.height()) / 3);
    return QRect(QPoint(x, y), s);
}

void AppSheet::_layoutPanel(bool animate) {
    const QRect target = _panelTarget();
    const int duration = animate ? AppMotion::of(this, AppMotion::pressMs) : 0;
    if (duration == 0) {
        _slide->stop();
        _panel->setGeometry(target);
        return;
    }
    _panel->setGeometry(target.translated(0, -slideDistance));
    _slide->setDuration(duration);
    _slide->setStartValue(target.y() - slideDistance);
    _slide->setEndValue(target.y());
    _slide->start();
}

bool AppSheet::event(QEvent* event) {
    // The panel asks for another size when its content changes.
    if (event->type() == QEvent::LayoutRequest && !isAnimating() && !_closed) _layoutPanel(false);
    return QWidget::event(event);
}

void AppSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppAppearance::instance().isDark();
    p.fillRect(rect(), QColor(0, 0, 0, dark ? 0x66 : 0x33));
    // A soft shadow under the panel.
    const QRectF r = QRectF(_panel->geometry());
    for (int i = 1; i <= 8; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10 - i));
        p.drawRoundedRect(r.adjusted(-i, -i + 3, i, i + 3), 10 + i, 10 + i);
    }
}

void AppSheet::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint())) {
        if (_dismissible) closeWith();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (_dismissible) {
            closeWith();
        } else {
            // A sheet that holds edits goes through its own "Cancelar", which
            // may ask before changes are lost or refuse while files go up.
            for (auto* button : _content->findChildren<QAbstractButton*>())
                if (button->property(appCancelProperty).toBool() && button->isVisible()) {
                    if (button->isEnabled()) button->click();
                    break;
                }
        }
        event->accept();
        return;
    }
    event->accept(); // keys never fall through to the page beneath
}

void AppSheet::_keepFocusInside(QWidget* focused) {
    if (!focused || focused->window() != _window || isAncestorOf(focused)) return;
    // A newer sheet on top owns the focus.
    const QList<AppSheet*> sheets = openSheets(this);
    if (!sheets.isEmpty() && sheets.last() != this) return;
    for (AppSheet* s : sheets)
        if (s->isAncestorOf(focused)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_closed) return;
            QWidget* target = _content->focusWidget() ? _content->focusWidget() : _content;
            for (QWidget* w : _content->findChildren<QWidget*>())
                if (!_content->focusWidget() && w->isVisible() && w->isEnabled() &&
                    (w->focusPolicy() & Qt::TabFocus)) {
                    target = w;
                    break;
                }
            target->setFocus(Qt::TabFocusReason);
        },
        Qt::QueuedConnection);
}

bool AppSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) {
        setGeometry(_window->rect());
        if (!isAnimating()) _layoutPanel(false);
    } else if (event->type() == QEvent::FocusIn && !_closed) {
        _keepFocusInside(qobject_cast<QWidget*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

namespace {
QCoro::Task<QVariant> awaitResult(std::shared_ptr<SheetResult> carrier) {
    QFuture<QVariant> outcome = carrier->future();
    const QVariant result = co_await outcome;
    co_return result;
}
} // namespace

QCoro::Task<QVariant> showAppDialog(QWidget* context, std::function<QWidget*()> builder,
                                    bool dismissOnOutsideClick) {
    auto carrier = std::make_shared<SheetResult>();
    QWidget* content = builder ? builder() : nullptr;
    if (!content || !context) {
        delete content;
        carrier->deliver(QVariant());
    } else {
        AppSheet* sheet = AppSheet::present(context, content, dismissOnOutsideClick);
        QObject::connect(sheet, &AppSheet::finished, sheet,
                         [carrier](const QVariant& result) { carrier->deliver(result); });
    }
    return awaitResult(std::move(carrier));
}
