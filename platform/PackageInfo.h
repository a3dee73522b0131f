#pragma once

#include <QString>

// The running application package: names and version.
struct PackageDescription {
    QString appName;     // "Orquel Catálogo"
    QString packageName; // the program's name
    QString version;     // "1.0.0"
    QString buildNumber; // "" when the build has none
};

class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual PackageDescription describe() const = 0;
};
