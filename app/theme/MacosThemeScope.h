#pragma once

#include <QWidget>

// Wraps a page so that our controls inside it follow the brightness in effect
// and the window's active state: while the window is in the background they
// draw in their inactive look (primary buttons turn neutral).
class MacosThemeScope : public QWidget {
    Q_OBJECT
public:
    explicit MacosThemeScope(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    bool windowIsMain() const { return _windowIsMain; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild();
    void _watchWindow();

    QWidget* _child = nullptr;
    QWidget* _watchedWindow = nullptr;
    bool _windowIsMain = true;
};
