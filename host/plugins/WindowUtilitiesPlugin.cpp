/*
 * Applies the look of a main window it does not own. initialize() must come first: the other
 * operations go through window(), which throws before that or once the window has been destroyed.
 */
#include "WindowUtilitiesPlugin.h"

#include <QMainWindow>
#include <QToolBar>

WindowUtilitiesPlugin::WindowUtilitiesPlugin(QMainWindow* window)
    : _window(window) {}

QMainWindow* WindowUtilitiesPlugin::window() const {
    if (!_initialized) throw WindowUtilitiesError("las utilidades de ventana no están inicializadas");
    // The QPointer turns null when the window is deleted, even after a successful initialize().
    if (!_window) throw WindowUtilitiesError("la ventana principal ya no existe");
    return _window;
}

void WindowUtilitiesPlugin::initialize() {
    if (!_window) throw WindowUtilitiesError("no hay ventana principal");
    _initialized = true;
}

bool WindowUtilitiesPlugin::setMaterial(int) {
    // Called for its checks alone, so misuse still throws although the answer is fixed.
    window();
    return false;
}

bool WindowUtilitiesPlugin::enableFullSizeContentView() {
    window();
    return false;
}

bool WindowUtilitiesPlugin::makeTitlebarTransparent() {
    window();
    return false;
}

bool WindowUtilitiesPlugin::hideTitle() {
    window();
    return false;
}

bool WindowUtilitiesPlugin::addToolbar(const QString& name) {
    QMainWindow* w = window();
    // The object name set below is what this search finds, so asking twice for one name adds a
    // single toolbar.
    if (w->findChild<QToolBar*>(name)) return true;
    QToolBar* bar = w->addToolBar(name);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setFloatable(false);
    // Keeps the user from hiding the toolbar through the window's context menu.
    bar->toggleViewAction()->setEnabled(false);
    return true;
}

bool WindowUtilitiesPlugin::setToolbarStyle(const QString& style) {
    QMainWindow* w = window();
#ifdef Q_OS_MACOS
    // Any style other than "unified" switches the unified look off, and the answer is still true.
    w->setUnifiedTitleAndToolBarOnMac(style == QLatin1String("unified"));
    return true;
#else
    Q_UNUSED(w);
    Q_UNUSED(style);
    return false;
#endif
}
