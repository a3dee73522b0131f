/*
 * Keeps pages in a QStackedLayout with the last one on show. _pages and _wrapped run in parallel,
 * so a change must touch both at the same index, while _returnFocus gains an entry per push and
 * gives one back per pop. popPage and popToFirst work by repeated pop(), so focus and depthChanged
 * are handled at each step.
 */
#include "AppPageStack.h"

#include "AppKeyboard.h"
#include "theme/MacosThemeScope.h"

#include <QApplication>

#include <QStackedLayout>

AppPageStack::AppPageStack(QWidget* firstPage, QWidget* parent)
    : QWidget(parent) {
    _layout = new QStackedLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    if (firstPage) setFirstPage(firstPage);
}

void AppPageStack::setFirstPage(QWidget* page) {
    auto* scope = new MacosThemeScope(page);
    if (_pages.isEmpty()) {
        _pages << page;
        _wrapped << scope;
        _layout->addWidget(scope);
        _layout->setCurrentWidget(scope);
        emit depthChanged(depth());
        return;
    }
    QWidget* old = _wrapped.first();
    _layout->insertWidget(0, scope);
    _layout->removeWidget(old);
    old->deleteLater();
    _pages[0] = page;
    _wrapped[0] = scope;
    // Pushed pages stay on top, and the depth is the same, so no signal is sent.
    _layout->setCurrentWidget(_wrapped.last());
}

void AppPageStack::push(QWidget* page) {
    auto* scope = new MacosThemeScope(page);
    // Read before the layout switches pages, because hiding the old page takes the focus away from
    // its controls.
    _returnFocus << QPointer<QWidget>(QApplication::focusWidget());
    _pages << page;
    _wrapped << scope;
    _layout->addWidget(scope);
    _layout->setCurrentWidget(scope);
    if (!appFocusFirstControl(page)) page->setFocus(Qt::OtherFocusReason);
    emit depthChanged(depth());
}

void AppPageStack::pop() {
    if (_pages.size() <= 1) return;
    QWidget* top = _wrapped.takeLast();
    _pages.removeLast();
    _layout->removeWidget(top);
    top->hide();
    top->deleteLater();
    _layout->setCurrentWidget(_wrapped.last());
    // Back where the user was before the page opened.
    const QPointer<QWidget> previous = _returnFocus.isEmpty() ? nullptr : _returnFocus.takeLast();
    // A control on the page beneath is visible only once that page is current again, so this test
    // comes after setCurrentWidget.
    if (previous && previous->isVisible() && previous->isEnabled())
        previous->setFocus(Qt::OtherFocusReason);
    else
        appFocusFirstControl(_pages.last());
    emit depthChanged(depth());
}

void AppPageStack::popPage(QWidget* page) {
    const int index = int(_pages.indexOf(page));
    if (index <= 0) return;
    // With four pages and index 2, two pops leave pages 0 and 1.
    while (_pages.size() > index)
        pop();
}

void AppPageStack::popToFirst() {
    while (_pages.size() > 1)
        pop();
}

int AppPageStack::indexOfPageContaining(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const int i = int(_wrapped.indexOf(const_cast<QWidget*>(w)));
        if (i >= 0) return i;
        if (w == this) break;
    }
    return -1;
}

AppPageStack* AppPageStack::of(const QWidget* widget) {
    // Starts at the parent, so a stack passed in gets the one around it, not itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<AppPageStack*>(w)) return stack;
    return nullptr;
}
