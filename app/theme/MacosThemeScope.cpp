/*
 * Keeps a theme attached to a wrapper widget, so controls below it find it by climbing their
 * parents. Appearance changes, activation changes and a move to another window all lead to
 * _rebuild, which makes the whole theme anew and attaches it over the old one.
 */
#include "MacosThemeScope.h"

#include "AppAppearance.h"
#include "AppTheme.h"

#include <QEvent>
#include <QVBoxLayout>

MacosThemeScope::MacosThemeScope(QWidget* child, QWidget* parent)
    : QWidget(parent)
    , _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout makes this widget the child's parent, which also gives it ownership.
    if (_child) layout->addWidget(_child);
    connect(&AppAppearance::instance(), &AppAppearance::changed, this, &MacosThemeScope::_rebuild);
    _rebuild();
}

bool MacosThemeScope::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) _watchWindow();
    if (event->type() == QEvent::ActivationChange) _rebuild();
    return QWidget::event(event);
}

void MacosThemeScope::_watchWindow() {
    QWidget* w = window();
    if (w == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    // When the scope is itself the window, its own event() already sees the activation change, so
    // a filter would be redundant.
    if (_watchedWindow && _watchedWindow != this) _watchedWindow->installEventFilter(this);
    _rebuild();
}

bool MacosThemeScope::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow && event->type() == QEvent::ActivationChange) _rebuild();
    return QWidget::eventFilter(watched, event);
}

void MacosThemeScope::_rebuild() {
    const AppAppearance& appearance = AppAppearance::instance();
    AppTheme theme = appearance.isDark() ? AppTheme::macosDark(appearance.accentColor())
                                         : AppTheme::macosLight(appearance.accentColor());
    // During a change of brightness the tokens are those of the animation frame.
    theme.colors = appearance.colors();
    theme.canvas = theme.colors->background;
    theme.divider = theme.colors->border;
    // A window that was never shown counts as main: only a window the user has
    // sent to the background draws inactive.
    QWidget* w = window();
    // A visible window that is not active gives false; a hidden one gives true whatever its active
    // state.
    _windowIsMain = !w || !w->isVisible() || w->isActiveWindow();
    theme.mainWindow = _windowIsMain;
    AppTheme::attach(this, theme);
}
