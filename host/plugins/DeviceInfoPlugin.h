#pragma once

#include "DeviceInfo.h"

// The machine as QSysInfo reports it.
class DeviceInfoPlugin : public DeviceInfo {
public:
    DeviceDescription describe() const override;
};
