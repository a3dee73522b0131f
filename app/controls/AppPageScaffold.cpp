/*
 * Builds a page from an options struct and a body widget: an optional toolbar on top, with the
 * body filling the rest. The toolbar and its labels exist only when the options ask for them, so
 * later code tests their pointers first. The leading button and Escape share one route, which asks
 * the enclosing AppPageStack to close this page. Whether that button shows is worked out again
 * when the page is shown or gets another parent.
 */
#include "AppPageScaffold.h"

#include "AppIconButton.h"
#include "AppKeyboard.h"
#include "AppPageStack.h"
#include "AppText.h"
#include "theme/AppAppearance.h"
#include "theme/AppColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int toolbarHeight = 52;

class Toolbar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppColors c = AppColors::of(this);
        p.fillRect(rect(), c.background);
        p.fillRect(QRect(0, height() - 1, width(), 1), c.border);
    }
};
} // namespace

AppPageScaffold::AppPageScaffold(const AppPageScaffoldOptions& options, QWidget* body, QWidget* parent)
    : QWidget(parent)
    , _options(options)
    , _body(body) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (_options.toolbar) {
        _toolbar = new Toolbar(this);
        _toolbar->setFixedHeight(toolbarHeight);
        auto* row = new QHBoxLayout(_toolbar);
        // The bottom margin of 1 keeps the controls off the border that Toolbar paints on its last
        // row: of the 52 px, 51 are left for them.
        row->setContentsMargins(12, 0, 12, 1);
        row->setSpacing(8);
        const bool back = _options.leading == AppPageLeading::back;
        _leading = new AppIconButton(
            back ? AppIconKind::chevronLeft : AppIconKind::close,
            back ? QStringLiteral("Volver") : QStringLiteral("Cerrar"),
            [this] {
                // The stack and the page's position are looked up at click time, since a page can
                // enter a stack after it is built. If no position is found, value(-1) yields null,
                // which popPage ignores.
                if (AppPageStack* stack = AppPageStack::of(this))
                    stack->popPage(stack->pages().value(stack->indexOfPageContaining(this)));
            },
            QColor(), 18, _toolbar);
        _leading->hide();
        _leading->setProperty(appSkipFirstFocusProperty, true);
        row->addWidget(_leading);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(0);
        _title = new AppText(_options.title, AppTextStyle::title, _toolbar);
        _title->setMaximumLines(1);
        // An ignored width keeps a long title from forcing the page wider; it takes the room the
        // row leaves.
        _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addStretch(1);
        titles->addWidget(_title);
        _subtitle = new AppText(_options.subtitle, AppTextStyle::small, _toolbar);
        _subtitle->setMaximumLines(1);
        _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _subtitle->setColorRole(AppText::secondary());
        _subtitle->setVisible(!_options.subtitle.isEmpty());
        titles->addWidget(_subtitle);
        titles->addStretch(1);
        row->addLayout(titles, 1);
        for (QWidget* action : _options.toolbarActions) {
            action->setParent(_toolbar);
            row->addWidget(action, 0, Qt::AlignVCenter);
        }
        column->addWidget(_toolbar);
    }
    if (_body) {
        _body->setParent(this);
        // Raises only a smaller minimum: 0 becomes 300, while 420 stays 420.
        _body->setMinimumWidth(qMax(_body->minimumWidth(), 300));
        column->addWidget(_body, 1);
    } else {
        column->addStretch(1);
    }
    followAppearance(this);
}

void AppPageScaffold::setTitle(const QString& title) {
    _options.title = title;
    if (_title) _title->setText(title);
}

void AppPageScaffold::setSubtitle(const QString& subtitle) {
    _options.subtitle = subtitle;
    if (_subtitle) {
        _subtitle->setText(subtitle);
        _subtitle->setVisible(!subtitle.isEmpty());
    }
}

void AppPageScaffold::keyPressEvent(QKeyEvent* event) {
    // Escape that no control of the page took goes back one page.
    if (event->key() == Qt::Key_Escape && _leading && _leading->isVisible() && _leading->isEnabled()) {
        // A pop only queues the page's deletion, so this object still exists when click() returns.
        _leading->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AppPageScaffold::event(QEvent* event) {
    // ParentChange reaches only the widget whose own parent changed; Show covers a page whose
    // wrapper joins the stack later.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) _refreshLeading();
    return QWidget::event(event);
}

void AppPageScaffold::_refreshLeading() {
    if (!_leading) return;
    const AppPageStack* stack = AppPageStack::of(this);
    // The first page has position 0 and so gets no button, nor does a page outside a stack.
    _leading->setVisible(stack && stack->canPopFrom(this));
}

void AppPageScaffold::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::of(this).background);
}
