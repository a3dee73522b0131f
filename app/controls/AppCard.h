#pragma once

#include <QWidget>
#include <functional>

// A rounded panel (radius 10) filled with `surface` and outlined with
// `border`, holding one child clipped to its shape. With a tap action the
// whole card reacts to clicks (and to Space or Return when focused).
class AppCard : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit AppCard(QWidget* child, const QMargins& margin = {}, Action onTap = {},
                     QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    void setOnTap(Action onTap);
    bool hasTapAction() const { return bool(_onTap); }
    // Runs the tap action, as a click or the accessibility interface's "press" does.
    void tap() {
        if (_onTap) _onTap();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF _cardRect() const;

    QWidget* _child = nullptr;
    QWidget* _outline = nullptr;
    Action _onTap;
    bool _pressed = false;
};
