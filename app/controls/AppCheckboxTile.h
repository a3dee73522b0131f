#pragma once

#include <QCheckBox>
#include <functional>

class AppText;

// A check box followed by its title and optional subtitle. A click anywhere
// on the row calls the action with the negated value; the owner shows the new
// value by passing it back. Without an action the tile is disabled.
class AppCheckboxTile : public QCheckBox {
    Q_OBJECT
public:
    using Action = std::function<void(bool)>;

    AppCheckboxTile(const QString& title, const QString& subtitle, bool value, Action onChanged = {},
                    QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const { return isChecked(); }
    void setAction(Action onChanged);
    bool hasAction() const { return bool(_action); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void _refreshTitleColor();

    AppText* _title = nullptr;
    AppText* _subtitle = nullptr;
    Action _action;
};

// Paints a check box 16 px square at `box` (shared with other controls).
class QPainter;
void paintAppCheckBox(QPainter& painter, const QRectF& box, bool checked, bool enabled,
                      const QWidget* context);
