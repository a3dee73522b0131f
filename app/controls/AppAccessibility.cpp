/*
 * Gives tappable rows and cards a button interface for screen readers. Once installed, the factory
 * answers for the two class names it knows, provided the control has a tap action, and the
 * interface it returns forwards a press to the control's tap(). Qt caches the interface of each
 * widget, so a control that gains or loses its tap action has to be refreshed.
 */
#include "AppAccessibility.h"

#include "AppCard.h"
#include "AppListRow.h"

#include <QAccessibleWidget>
#include <QPointer>

namespace {

// A tappable row or card: a button with one "press" action. Without a tap
// action it stays what Qt would make of a plain widget.
template <typename Control> class TappableAccessible : public QAccessibleWidget {
public:
    explicit TappableAccessible(Control* control)
        : QAccessibleWidget(control, QAccessible::Button)
        , _control(control) {}

    QStringList actionNames() const override {
        return _control && _control->hasTapAction() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && _control) _control->tap();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = _control && _control->hasTapAction();
        return s;
    }

private:
    // Turns null when the control is destroyed, so a late query finds no control instead of a
    // dangling pointer.
    QPointer<Control> _control;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("AppListRow")) {
        auto* row = qobject_cast<AppListRow*>(object);
        if (row && row->hasTapAction()) return new TappableAccessible<AppListRow>(row);
    }
    if (className == QLatin1String("AppCard")) {
        auto* card = qobject_cast<AppCard*>(object);
        if (card && card->hasTapAction()) return new TappableAccessible<AppCard>(card);
    }
    // Null leaves the object to other factories and to Qt's own widget interface.
    return nullptr;
}

} // namespace

void installAppAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

void refreshAppAccessible(QWidget* widget) {
    // The query creates an interface if none was cached; deleting it makes the next query run the
    // factory again.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}
