#pragma once

#include <QString>

// What the machine is: operating system, version, architecture and host name.
struct DeviceDescription {
    QString osName;    // "macOS", "Debian GNU/Linux 12 (bookworm)", ...
    QString osVersion; // "12", "14.2", ...
    QString kernelVersion;
    QString architecture; // "x86_64", "arm64", ...
    QString hostName;
};

class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    virtual DeviceDescription describe() const = 0;
};
