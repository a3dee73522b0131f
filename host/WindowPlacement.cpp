/*
 * Keeps a window's geometry and maximised flag in the settings and brings them back on the screens
 * present at the next start. Saving writes two keys; restoring reads them, lets placeOnScreens
 * correct the rectangle, and leaves showing the window to the caller.
 */
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <algorithm>

QRect placeOnScreens(const QRect& saved, const QList<QRect>& screens) {
    if (!saved.isValid() || screens.isEmpty()) return {};
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(saved);
        const qint64 area = common.isValid() ? qint64(common.width()) * common.height() : 0;
        // Strictly greater: on a tie the earlier screen wins, and a screen without overlap is not
        // chosen.
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (best && best->contains(saved)) return saved;
    const QRect screen = best ? *best : screens.first();
    // Shrinking comes first, so that the clamps below have a lower bound no greater than the
    // upper. On a 1920x1080 screen at 0,0, a window of 800x600 saved at x 1800 moves to 1919 - 800
    // + 1 = 1120.
    QRect placed(QPoint(), saved.size().boundedTo(screen.size()));
    if (best) {
        // Partly visible: moved inside the screen it is most on.
        placed.moveTo(std::clamp(saved.x(), screen.left(), screen.right() - placed.width() + 1),
                      std::clamp(saved.y(), screen.top(), screen.bottom() - placed.height() + 1));
    } else {
        placed.moveCenter(screen.center());
    }
    return placed;
}

void saveWindowPlacement(const QWidget* window, QSettings& settings) {
    const bool maximized = window->isMaximized() || window->isFullScreen();
    // A maximised window keeps the size it had before, for when it is restored.
    settings.setValue(QLatin1String(kWindowGeometryKey),
                      maximized ? window->normalGeometry() : window->geometry());
    settings.setValue(QLatin1String(kWindowMaximizedKey), maximized);
}

bool restoreWindowPlacement(QWidget* window, QSettings& settings) {
    QList<QRect> screens;
    // The primary screen goes first because placeOnScreens falls back on the first of the list.
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
    const QRect saved = settings.value(QLatin1String(kWindowGeometryKey)).toRect();
    QRect placed = placeOnScreens(saved, screens);
    if (placed.isValid()) {
        placed.setSize(placed.size().expandedTo(window->minimumSize()));
        window->setGeometry(placed);
    }
    return settings.value(QLatin1String(kWindowMaximizedKey), false).toBool();
}
