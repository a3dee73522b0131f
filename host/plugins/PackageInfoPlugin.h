#pragma once

#include "PackageInfo.h"

// The application's names and version as the application object holds them.
class PackageInfoPlugin : public PackageInfo {
public:
    PackageDescription describe() const override;
};
