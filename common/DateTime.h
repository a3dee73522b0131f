#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// A point in time with microsecond precision that remembers whether it is a
// UTC or a local (wall-clock) value. QDateTime keeps only milliseconds, and our
// stored documents carry microseconds, so this type is the one dates travel in.
class DateTime {
public:
    DateTime() = default;

    static DateTime now();    // local
    static DateTime nowUtc(); // UTC
    static DateTime fromMicrosecondsSinceEpoch(qint64 us, bool utc = false);
    static DateTime fromMillisecondsSinceEpoch(qint64 ms, bool utc = false);
    static DateTime fromQDateTime(const QDateTime& dt);

    // ISO-8601: [+-]YYYY[YY]-?MM-?DD, optionally "T" or a blank and
    // HH[:?MM[:?SS[(.|,)fraction]]], optionally a zone ( ?Z| ?(+|-)HH[:?MM]).
    // Out-of-range fields roll over into the next unit. No zone: local time.
    static std::optional<DateTime> parse(QStringView text);

    qint64 microsecondsSinceEpoch() const { return _us; }
    qint64 millisecondsSinceEpoch() const;
    bool isUtc() const { return _utc; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(_us, false); }
    QDateTime toQDateTime() const;

    // Fields as seen in this value's own kind (local wall clock or UTC).
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int microsecond() const;

    // YYYY-MM-DDTHH:MM:SS.mmm[uuu][Z]: microseconds only when not zero, "Z" only
    // for UTC values. Years outside 0..9999 are written with a sign and six digits.
    QString toIso8601() const;

    DateTime addMicroseconds(qint64 us) const { return fromMicrosecondsSinceEpoch(_us + us, _utc); }

    bool operator==(const DateTime& o) const { return _us == o._us && _utc == o._utc; }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
    bool isBefore(const DateTime& o) const { return _us < o._us; }
    bool isAfter(const DateTime& o) const { return _us > o._us; }

private:
    QDateTime wallClock() const;
    qint64 _us = 0;
    bool _utc = false;
};
