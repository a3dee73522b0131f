/*
 * Builds a description from the names and version held by the application object, splitting the
 * version at its first "+".
 */
#include "PackageInfoPlugin.h"

#include <QGuiApplication>

PackageDescription PackageInfoPlugin::describe() const {
    const QString version = QCoreApplication::applicationVersion();
    // "1.2.3+45": the part after "+" is the build number.
    const qsizetype plus = version.indexOf(u'+');
    // For "1.2.3+45" plus is 5, so left(5) and mid(6) drop the sign itself.
    return PackageDescription{QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName(),
                              plus < 0 ? version : version.left(plus),
                              plus < 0 ? QString() : version.mid(plus + 1)};
}
