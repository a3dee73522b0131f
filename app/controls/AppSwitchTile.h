#pragma once

#include <QCheckBox>
#include <QWidget>
#include <functional>

class AppText;
class QVariantAnimation;

// An on/off switch of the regular size (38 x 22). A click asks for the other
// value through the action; the owner passes the new value back.
class AppSwitch : public QCheckBox {
    Q_OBJECT
public:
    using Action = std::function<void(bool)>;

    explicit AppSwitch(bool value = false, Action onChanged = {}, QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const { return isChecked(); }
    void setAction(Action onChanged);

    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Action _action;
    qreal _knob = 0; // 0 off, 1 on
    QVariantAnimation* _slide = nullptr;
};

// The title followed by a switch; without an action the switch is disabled.
class AppSwitchTile : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(bool)>;

    AppSwitchTile(const QString& title, bool value, Action onChanged = {}, QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const;
    void setAction(Action onChanged);
    AppSwitch* switchControl() const { return _switch; }
    AppText* titleLabel() const { return _title; }

private:
    AppText* _title = nullptr;
    AppSwitch* _switch = nullptr;
};
