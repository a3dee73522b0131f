#pragma once

#include <QWidget>

// The look shared by text and search fields: a rounded box with a thin
// `border` outline, a focus ring in the accent colour, and a 1 px `danger`
// outline while the field shows an error.
class AppFieldFrame : public QWidget {
    Q_OBJECT
public:
    explicit AppFieldFrame(QWidget* parent = nullptr);

    void setError(bool error);
    bool hasError() const { return _error; }
    // The widget whose focus shows the ring.
    void setFocusSource(QWidget* source);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _error = false;
    bool _focused = false;
    QWidget* _focusSource = nullptr;
};
