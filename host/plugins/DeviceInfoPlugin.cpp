/*
 * Reads QSysInfo on each call; the five values are positional and must keep the order
 * DeviceDescription expects.
 */
#include "DeviceInfoPlugin.h"

#include <QSysInfo>

DeviceDescription DeviceInfoPlugin::describe() const {
    return DeviceDescription{QSysInfo::prettyProductName(), QSysInfo::productVersion(),
                             QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture(),
                             QSysInfo::machineHostName()};
}
