#pragma once

#include <QList>
#include <QRect>

class QSettings;
class QWidget;

// Where a window saved at `saved` (its geometry on the desktop) goes on the
// screens there are now (`screens`: their available areas, the primary one
// first). A window that fits on a screen comes back where it was; one partly
// on a screen is moved (and shrunk, if it has to be) until it lies inside that
// screen; one on no screen at all (a monitor unplugged since) goes to the
// middle of the primary screen. A null result: nothing saved, or no screen.
QRect placeOnScreens(const QRect& saved, const QList<QRect>& screens);

// The main window's size, position and maximised state in the settings.
void saveWindowPlacement(const QWidget* window, QSettings& settings);
// Puts `window` where it was saved (see placeOnScreens), before it is shown.
// Returns whether it should be shown maximised.
bool restoreWindowPlacement(QWidget* window, QSettings& settings);

inline constexpr const char* kWindowGeometryKey = "MainWindow/geometry";
inline constexpr const char* kWindowMaximizedKey = "MainWindow/maximized";
