#pragma once

#include "WindowUtilities.h"

#include <QPointer>

class QMainWindow;

// The main window's look with what Qt offers: a toolbar, and on macOS the
// unified title and toolbar. Visual-effect materials, a full-size content view
// and a transparent or hidden title bar have no Qt equivalent: those answer
// false and change nothing.
class WindowUtilitiesPlugin : public WindowUtilities {
public:
    explicit WindowUtilitiesPlugin(QMainWindow* window);

    void initialize() override;
    bool setMaterial(int rawMaterial) override;
    bool enableFullSizeContentView() override;
    bool makeTitlebarTransparent() override;
    bool hideTitle() override;
    bool addToolbar(const QString& name) override;
    bool setToolbarStyle(const QString& style) override;

private:
    QMainWindow* window() const;
    QPointer<QMainWindow> _window;
    bool _initialized = false;
};
