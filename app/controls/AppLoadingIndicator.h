#pragma once

#include <QWidget>

class QTimer;

// An indeterminate progress circle of the given diameter, spinning while shown.
class AppLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingIndicator(int size = 20, const QString& accessibilityLabel = {},
                                 QWidget* parent = nullptr);

    int diameter() const { return _size; }
    QSize sizeHint() const override { return {_size, _size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _size;
    int _step = 0;
    QTimer* _timer = nullptr;
};

// Centred: a loading indicator labelled with the message, and the message under it.
class AppLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingView(const QString& message = {}, QWidget* parent = nullptr);
};
