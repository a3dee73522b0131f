#pragma once

#include <QDateTime>

// Current time in microseconds since the Unix epoch (UTC).
inline qint64 nowMicros() {
    return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
}

constexpr qint64 kMicrosPerSecond = 1000000;
