#pragma once

#include <QWidget>
#include <functional>

class AppText;
class QHBoxLayout;
class QVariantAnimation;

// One line of a list: optional leading control, the title over the subtitle,
// and a trailing control. With an action, hovering fills the row with
// `border` (rounded 6) over 120 ms and a click runs the action.
class AppListRow : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    AppListRow(const QString& title, const QString& subtitle, QWidget* leading = nullptr,
               QWidget* trailing = nullptr, Action onTap = {}, QWidget* parent = nullptr);

    AppText* titleLabel() const { return _title; }
    AppText* subtitleLabel() const { return _subtitle; }
    void setOnTap(Action onTap);
    bool hasTapAction() const { return bool(_onTap); }
    // Runs the tap action, as a click or the accessibility interface's "press" does.
    void tap() {
        if (_onTap) _onTap();
    }
    // 0 without highlight, 1 fully highlighted.
    qreal hoverAmount() const { return _hover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _animateHover(qreal to);

    AppText* _title = nullptr;
    AppText* _subtitle = nullptr;
    Action _onTap;
    qreal _hover = 0;
    QVariantAnimation* _hoverAnimation = nullptr;
};
