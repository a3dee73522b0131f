/*
 * Converts between an instant, held as microseconds since 1970 plus a UTC flag, and its calendar
 * parts and ISO 8601 text. The factories and parse all end in fromMicrosecondsSinceEpoch, which
 * sets both fields. Calendar parts are read through wallClock, a QDateTime in UTC or local time,
 * while the sub-second parts come from the stored count, since QDateTime stops at milliseconds.
 * Years are shifted wherever they cross to or from QDate.
 */
#include "DateTime.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

namespace {

// ISO years count a year 0; QDate does not (year -1 is 1 BC).
int isoToQtYear(int y) {
    // ISO 0 becomes -1 and ISO -1 becomes -2; qtToIsoYear undoes this.
    return y <= 0 ? y - 1 : y;
}
int qtToIsoYear(int y) {
    return y < 0 ? y + 1 : y;
}

qint64 floorDiv(qint64 a, qint64 b) {
    // C++ division truncates toward zero, so one is subtracted when there is a remainder and the
    // signs differ: -1 by 1000 gives -1, and floorMod then gives 999.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
qint64 floorMod(qint64 a, qint64 b) {
    return a - floorDiv(a, b) * b;
}

bool isDigit(QChar c) {
    // ASCII only, because QChar::isDigit also accepts digits of other scripts, which subtracting
    // '0' would turn into wrong values.
    return c >= u'0' && c <= u'9';
}

// Reads exactly n digits at pos; false when fewer are there.
bool digits(QStringView s, qsizetype& pos, int n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        QChar c = s[pos + i];
        if (!isDigit(c)) return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    // out and pos change only on success, so a caller can try, fail and go on from where it was.
    out = v;
    pos += n;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (ISO years, with a year 0).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Taking off 399 rounds negative years down: -1 falls in
    // era -1 as its year 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01: that date has era 4, yoe 369, doy 306 and doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + qint64(doe) - 719468;
}

QString pad(qint64 v, int width) {
    // The width is a minimum and longer numbers are not cut. v must not be negative, or the zeros
    // would land before the minus sign.
    return QString::number(v).rightJustified(width, u'0');
}

} // namespace

DateTime DateTime::now() {
    return fromQDateTime(QDateTime::currentDateTime());
}

DateTime DateTime::nowUtc() {
    return fromQDateTime(QDateTime::currentDateTimeUtc());
}

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 us, bool utc) {
    DateTime d;
    d._us = us;
    d._utc = utc;
    return d;
}

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 ms, bool utc) {
    return fromMicrosecondsSinceEpoch(ms * 1000, utc);
}

DateTime DateTime::fromQDateTime(const QDateTime& dt) {
    // The instant is kept, but a time spec other than UTC, a fixed offset included, ends up as
    // local time.
    return fromMillisecondsSinceEpoch(dt.toMSecsSinceEpoch(), dt.timeSpec() == Qt::UTC);
}

qint64 DateTime::millisecondsSinceEpoch() const {
    // Rounds down, so instants before 1970 stay consistent: -1 µs is millisecond -1 with
    // microsecond() 999.
    return floorDiv(_us, 1000);
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), _utc ? Qt::UTC : Qt::LocalTime);
}

QDateTime DateTime::wallClock() const {
    return toQDateTime();
}

int DateTime::year() const {
    return qtToIsoYear(wallClock().date().year());
}
int DateTime::month() const {
    return wallClock().date().month();
}
int DateTime::day() const {
    return wallClock().date().day();
}
int DateTime::hour() const {
    return wallClock().time().hour();
}
int DateTime::minute() const {
    return wallClock().time().minute();
}
int DateTime::second() const {
    return wallClock().time().second();
}
int DateTime::millisecond() const {
    return int(floorMod(millisecondsSinceEpoch(), 1000));
}
int DateTime::microsecond() const {
    return int(floorMod(_us, 1000));
}

QString DateTime::toIso8601() const {
    const QDateTime wc = wallClock();
    const QDate d = wc.date();
    const QTime t = wc.time();
    const int y = qtToIsoYear(d.year());
    QString out;
    out.reserve(32);
    // Years outside 0 to 9999 get a sign and six digits: -5 is written -000005 and 12345 is
    // written +012345.
    if (y >= 0 && y <= 9999) {
        out += pad(y, 4);
    } else {
        out += (y < 0 ? u'-' : u'+');
        out += pad(y < 0 ? -qint64(y) : y, 6);
    }
    out += u'-' + pad(d.month(), 2) + u'-' + pad(d.day(), 2) + u'T' + pad(t.hour(), 2) + u':' +
           pad(t.minute(), 2) + u':' + pad(t.second(), 2) + u'.' + pad(millisecond(), 3);
    // Six decimals only when they are needed: .123 or .123456.
    if (microsecond() != 0) out += pad(microsecond(), 3);
    // Local times carry no suffix, and parse reads text without a zone back as local.
    if (_utc) out += u'Z';
    return out;
}

std::optional<DateTime> DateTime::parse(QStringView s) {
    qsizetype pos = 0;
    const qsizetype n = s.size();

    // Year: optional sign, 4 to 6 digits.
    bool negative = false;
    if (pos < n && (s[pos] == u'+' || s[pos] == u'-')) {
        negative = s[pos] == u'-';
        ++pos;
    }
    qsizetype yStart = pos;
    while (pos < n && isDigit(s[pos]) && pos - yStart < 6)
        ++pos;
    // The year takes as many digits as it can while leaving room for month and
    // day; with no separators "20240506" must split as 2024-05-06.
    qsizetype yLen = pos - yStart;
    if (yLen < 4) return std::nullopt;
    // Tries one length for the year and parses all the rest from there. Fields are checked for
    // digits, not for range: month 13 rolls into the next January.
    auto tryFrom = [&](qsizetype len) -> std::optional<DateTime> {
        qsizetype p = yStart + len;
        qint64 year = s.mid(yStart, len).toLongLong();
        if (negative) year = -year;
        int month = 0, day = 0;
        if (p < n && s[p] == u'-') ++p;
        if (!digits(s, p, 2, month)) return std::nullopt;
        if (p < n && s[p] == u'-') ++p;
        if (!digits(s, p, 2, day)) return std::nullopt;

        int hh = 0, mm = 0, ss = 0;
        qint64 fractionUs = 0;
        bool utc = false;
        qint64 zoneMinutes = 0;
        if (p < n) {
            if (s[p] != u'T' && s[p] != u' ') return std::nullopt;
            ++p;
            if (!digits(s, p, 2, hh)) return std::nullopt;
            auto optionalTwo = [&](int& out) {
                // Works on a copy of the position, so a colon with no two digits after it is not
                // consumed.
                qsizetype q = p;
                if (q < n && s[q] == u':') ++q;
                if (digits(s, q, 2, out)) {
                    p = q;
                    return true;
                }
                return false;
            };
            if (optionalTwo(mm)) {
                if (optionalTwo(ss)) {
                    if (p < n && (s[p] == u'.' || s[p] == u',')) {
                        qsizetype q = p + 1;
                        qsizetype fStart = q;
                        while (q < n && isDigit(s[q]))
                            ++q;
                        if (q == fStart) return std::nullopt;
                        qint64 v = 0;
                        // Scales to microseconds: .5 becomes 500000, and digits past the sixth are
                        // dropped.
                        for (int i = 0; i < 6; ++i) {
                            v *= 10;
                            if (fStart + i < q) v += s[fStart + i].unicode() - u'0';
                        }
                        fractionUs = v;
                        p = q;
                    }
                }
            }
            if (p < n) {
                qsizetype q = p;
                if (s[q] == u' ') ++q;
                if (q < n && (s[q] == u'Z' || s[q] == u'z')) {
                    utc = true;
                    p = q + 1;
                } else if (q < n && (s[q] == u'+' || s[q] == u'-')) {
                    const int sign = s[q] == u'-' ? -1 : 1;
                    ++q;
                    int zh = 0, zm = 0;
                    if (!digits(s, q, 2, zh)) return std::nullopt;
                    qsizetype r = q;
                    if (r < n && s[r] == u':') ++r;
                    // Zone minutes may be missing, so +05, +0530 and +05:30 are all accepted.
                    if (digits(s, r, 2, zm)) q = r;
                    utc = true;
                    // The offset is applied and not kept: 12:00+02:00 gives 120 here and ends as
                    // 10:00 UTC.
                    zoneMinutes = sign * (zh * 60 + zm);
                    p = q;
                } else {
                    return std::nullopt;
                }
            }
        }
        // Leftover text rejects this split, and the loop below then tries a shorter year.
        if (p != n) return std::nullopt;
        if (year > 275760 || year < -271821) return std::nullopt;

        const qint64 secondsOfDay = qint64(hh) * 3600 + qint64(mm) * 60 + ss;
        if (utc) {
            // Plain arithmetic: months roll into years, the rest are durations.
            qint64 y = year + (month - 1) / 12;
            int m0 = (month - 1) % 12;
            // Month 0 gives -1 here, which becomes December of the year before.
            if (m0 < 0) {
                m0 += 12;
                --y;
            }
            const qint64 days = daysFromCivil(y, unsigned(m0 + 1), 1) + (day - 1);
            const qint64 seconds = days * 86400 + secondsOfDay - zoneMinutes * 60;
            return fromMicrosecondsSinceEpoch(seconds * 1000000 + fractionUs, true);
        }
        // Months, days, hours... roll over like the calendar arithmetic they describe.
        QDate date(isoToQtYear(int(year)), 1, 1);
        // Months are added from the first of January, so addMonths never has to shorten the day;
        // 2023-02-30 becomes 2 March.
        date = date.addMonths(month - 1).addDays(day - 1);
        if (!date.isValid()) return std::nullopt;
        // Whole days are moved to the date first, since QTime wraps at midnight: 24:00 becomes
        // 00:00 of the next day.
        date = date.addDays(secondsOfDay / 86400);
        const QTime time = QTime(0, 0).addSecs(int(secondsOfDay % 86400));
        const qint64 ms = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
        return fromMicrosecondsSinceEpoch(ms * 1000 + fractionUs, false);
    };
    // Longest year first. "20240506" fails with six and five year digits, as too few remain for
    // the day, and succeeds with four.
    for (qsizetype len = yLen; len >= 4; --len) {
        if (auto r = tryFrom(len)) return r;
    }
    return std::nullopt;
}
