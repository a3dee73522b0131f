#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

// How far the clock of this process is moved, in microseconds. Zero unless
// ORQUEL_SERVER_TEST_CLOCK names a file: its text, a number of seconds
// (may be fractional), is read on every call and added to the real time, so
// that tests of expiry (tokens, reset links, grace periods, the purge, rate
// windows) move time forward instead of sleeping.
inline qint64 clockOffsetMicros() {
    static const QByteArray file = qgetenv("ORQUEL_SERVER_TEST_CLOCK");
    if (file.isEmpty()) return 0;
    std::FILE* f = std::fopen(file.constData(), "re");
    if (!f) return 0;
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    return qint64(std::strtod(text, nullptr) * 1e6);
}

// Current time in microseconds since the Unix epoch (UTC).
inline qint64 nowMicros() {
    return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000 + clockOffsetMicros();
}

constexpr qint64 kMicrosPerSecond = 1000000;

inline qint64 nowSeconds() {
    return nowMicros() / kMicrosPerSecond;
}
