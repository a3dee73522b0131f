/*
 * Picks a Qt style name by platform and installs that style on the whole application.
 */
#include "StyledControlsPlugin.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

QString StyledControlsPlugin::baseStyleName() const {
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("Fusion");
#endif
}

bool StyledControlsPlugin::applyBaseStyle() {
    QStyle* style = QStyleFactory::create(baseStyleName());
    if (!style) return false;
    // The application takes ownership of the style.
    QApplication::setStyle(style);
    return true;
}
