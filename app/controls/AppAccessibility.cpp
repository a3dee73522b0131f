#include "AppAccessibility.h"

#include "AppCard.h"
#include "AppListRow.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QComboBox>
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

// A check box or tab that lets its owner decide the value (it acts on
// `clicked` or on a wish reported from nextCheckState()). Qt's own interface
// gives such a button a "toggle" action that flips `checked` without either,
// so a screen reader's press changed the look and not the state. Here every
// action is a click.
class ClickingAccessible : public QAccessibleWidget {
public:
    ClickingAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
        , _button(button) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty() && _button) {
            s = _button->text();
            s.remove(QLatin1Char('&'));
        }
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (!_button) return s;
        s.checkable = true;
        s.checked = _button->isChecked();
        if (role() == QAccessible::PageTab) {
            s.selectable = true;
            s.selected = _button->isChecked();
        }
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (_button && _button->isEnabled()) {
            names << pressAction();
            if (role() != QAccessible::PageTab) names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (!_button) return;
        if (name == pressAction() || name == toggleAction()) {
            if (_button->isEnabled()) _button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QPointer<QAbstractButton> _button;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (className == QLatin1String("AppCheckboxTile") || className == QLatin1String("AppSwitch")) {
        if (auto* box = qobject_cast<QAbstractButton*>(object))
            return new ClickingAccessible(box, QAccessible::CheckBox);
    }
    if (className == QLatin1String("QAbstractButton") && object->property(appPageTabProperty).toBool()) {
        if (auto* tab = qobject_cast<QAbstractButton*>(object))
            return new ClickingAccessible(tab, QAccessible::PageTab);
    }
    if (className == QLatin1String("AppSegmentedControl")) {
        if (auto* w = qobject_cast<QWidget*>(object))
            return new QAccessibleWidget(w, QAccessible::PageTabList);
    }
    if (className == QLatin1String("AppListRow")) {
        auto* row = qobject_cast<AppListRow*>(object);
        if (row && row->hasTapAction()) return new TappableAccessible<AppListRow>(row);
    }
    if (className == QLatin1String("AppCard")) {
        auto* card = qobject_cast<AppCard*>(object);
        if (card && card->hasTapAction()) return new TappableAccessible<AppCard>(card);
    }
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

void describeUnlabelledCombo(QComboBox* box) {
    box->setAccessibleDescription(box->accessibleName());
}
