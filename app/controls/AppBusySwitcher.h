#pragma once

#include <QWidget>

class AppButton;
class AppLoadingIndicator;
class QGraphicsOpacityEffect;
class QVariantAnimation;

// Shows the idle button, or while busy a loading indicator with the busy
// label under it; the two cross-fade over the default motion duration,
// centred on each other.
class AppBusySwitcher : public QWidget {
    Q_OBJECT
public:
    AppBusySwitcher(bool busy, AppButton* idleButton, const QString& busyLabel = {},
                    QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    AppButton* idleButton() const { return _button; }
    QWidget* busyView() const { return _busyView; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place();

    bool _busy;
    AppButton* _button;
    QWidget* _busyView = nullptr;
    QGraphicsOpacityEffect* _buttonOpacity = nullptr;
    QGraphicsOpacityEffect* _busyOpacity = nullptr;
    QVariantAnimation* _fade = nullptr;
    qreal _progress = 0; // 0 idle, 1 busy
};
