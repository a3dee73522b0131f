/*
 * Lets a test look up a visible top-level window by object name and close whatever is still open.
 */
#pragma once

#include "../platform/PlatformTestSupport.h"

#include <QApplication>
#include <QWidget>

// The visible top-level window named `objectName`, or null.
inline QWidget* visibleWindow(const char* objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(objectName)) return w;
    return nullptr;
}

inline void closeAllWindows() {
    QApplication::closeAllWindows();
    // closeAllWindows() stops at a window that refuses to close; this pass still asks the others.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->close();
    settle(20);
}
