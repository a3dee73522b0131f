/*
 * Adds keyboard behaviour through event filters and picks the control that gets a page's first
 * focus. One filter on the application sees key presses and shortcut events before their
 * receivers; smaller filters belong to a single page or widget and are deleted with it. In each of
 * them true swallows the event and false lets it go on. appFocusFirstControl acts at once on a
 * visible page and otherwise leaves a FocusOnShow behind that does the same later.
 */
#include "AppKeyboard.h"

#include "AppSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>

namespace {

// A container counts as inside itself; a null on either side gives false.
bool inside(const QWidget* widget, const QWidget* container) {
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

class KeyboardFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) return _pressOnReturn(watched, static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::Shortcut) return _coveredShortcut(watched);
        return false;
    }

private:
    static bool _pressOnReturn(QObject* watched, QKeyEvent* key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Enter on the numeric keypad carries KeypadModifier and still counts; Ctrl+Return goes on
        // untouched.
        if (key->modifiers() & ~(Qt::KeypadModifier)) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // A push button of Qt's own answers Return itself.
        if (!button || qobject_cast<QPushButton*>(button) || !button->hasFocus()) return false;
        // A held key presses once: its repeats are swallowed.
        if (key->isAutoRepeat()) return true;
        if (button->isEnabled()) button->animateClick();
        return true;
    }

    // Swallows a shortcut whose parent widget lies outside the topmost open sheet. With no sheet
    // open, or a parent that is not a widget, it goes through.
    static bool _coveredShortcut(QObject* watched) {
        auto* shortcut = qobject_cast<QShortcut*>(watched);
        auto* owner = shortcut ? qobject_cast<QWidget*>(shortcut->parent()) : nullptr;
        if (!owner) return false;
        const QList<AppSheet*> sheets = AppSheet::openSheets(owner);
        if (sheets.isEmpty()) return false;
        // The top sheet's own shortcuts work (Ctrl+S in the row editor).
        return !inside(owner, sheets.last());
    }
};

QWidget* firstControl(QWidget* page) {
    if (QWidget* proxy = page->focusProxy()) return proxy;
    QWidget* w = page;
    // The focus chain is a ring through the whole window, so it may leave the page and come back;
    // the search ends when it is back at the page, or after 10000 steps.
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == page) break;
        if (!page->isAncestorOf(w)) continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled()) continue;
        // A scrolling frame is not where a user starts: what it holds is.
        if (qobject_cast<QScrollArea*>(w)) continue;
        bool skipped = false;
        // A mark on a container skips all that it holds; the page itself is not tested.
        for (QWidget* up = w; up && up != page; up = up->parentWidget())
            if (up->property(appSkipFirstFocusProperty).toBool()) skipped = true;
        if (!skipped) return w;
    }
    return nullptr;
}

// Waits for a page to be shown, then gives the focus to its first control,
// unless a control of the page took it meanwhile (a field with autofocus).
class FocusOnShow : public QObject {
public:
    explicit FocusOnShow(QWidget* page)
        : QObject(page)
        , _page(page) {
        // Marks the page as waiting, so appFocusFirstControl does not add a second watcher.
        page->setProperty(waitingProperty, true);
        page->installEventFilter(this);
    }
    static constexpr char waitingProperty[] = "appFocusOnShow";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _page && event->type() == QEvent::Show) {
            _page->removeEventFilter(this);
            _page->setProperty(waitingProperty, false);
            QPointer<QWidget> page(_page);
            // Runs from the event loop, after the show has been handled, so an autofocus has had
            // its turn. The timer hangs on the page and not on this object, which is deleted
            // meanwhile.
            QTimer::singleShot(0, _page, [page] {
                if (!page || !page->isVisible()) return;
                // The window's focus child: the window need not be active yet.
                QWidget* now = page->window()->focusWidget();
                if (now && page->isAncestorOf(now) && (now->focusPolicy() & Qt::TabFocus)) return;
                if (QWidget* target = firstControl(page)) target->setFocus(Qt::TabFocusReason);
            });
            deleteLater();
        }
        return false;
    }

private:
    QWidget* _page;
};

// The Menu key and Shift+F10 on one widget.
class MenuKeyFilter : public QObject {
public:
    MenuKeyFilter(QWidget* widget, std::function<void()> open)
        : QObject(widget)
        , _open(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool menuKey = key->key() == Qt::Key_Menu && mods == Qt::NoModifier;
        const bool shiftF10 = key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier;
        if (!menuKey && !shiftF10) return QObject::eventFilter(watched, event);
        key->accept();
        if (_open) _open();
        return true;
    }

private:
    std::function<void()> _open;
};

} // namespace

void appOnMenuKey(QWidget* widget, std::function<void()> open) {
    if (!widget) return;
    // The filter is a child of the widget. A second call adds another, and the one installed last
    // answers first and swallows the key.
    widget->installEventFilter(new MenuKeyFilter(widget, std::move(open)));
}

void installAppKeyboard() {
    // Becomes null when the application deletes the filter, so a later QApplication gets its own.
    static QPointer<KeyboardFilter> installed;
    if (installed || !qApp) return;
    installed = new KeyboardFilter(qApp);
    qApp->installEventFilter(installed);
}

bool appFocusFirstControl(QWidget* page) {
    if (!page) return false;
    if (!page->isVisible()) {
        if (!page->property(FocusOnShow::waitingProperty).toBool()) new FocusOnShow(page);
        return true;
    }
    QWidget* target = firstControl(page);
    if (!target) return false;
    // Focus arrives as if by Tab, so a QLineEdit selects its text.
    target->setFocus(Qt::TabFocusReason);
    return true;
}
