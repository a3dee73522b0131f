/*
 * Checks how DateTime reads ISO-style text, compares values and writes them back. A value is an
 * instant in microseconds plus a kind, UTC or local, and both take part in equality. Text with a
 * zone or offset becomes UTC, and text without one becomes local, so the expected local results
 * depend on the pinned time zone. The table drives parse and toIso8601 together; the other tests
 * look at kind, equality and the writer on their own.
 */
#include "DateTime.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    const char* expectedIso; // nullptr: the text must not parse
};

// TZ is pinned to Europe/Madrid for the tests: local texts are written back
// as local wall-clock times, zoned ones as UTC.
const ParseCase kParseCases[] = {
    {"2024-05-06T07:08:09.123Z", "2024-05-06T07:08:09.123Z"},
    {"2024-05-06T07:08:09.123456Z", "2024-05-06T07:08:09.123456Z"},
    {"2024-05-06T07:08:09.1234567891Z", "2024-05-06T07:08:09.123456Z"}, // nanoseconds dropped
    {"2024-05-06T07:08:09,5Z", "2024-05-06T07:08:09.500Z"},
    {"2024-05-06 07:08:09Z", "2024-05-06T07:08:09.000Z"},
    {"20240506T070809Z", "2024-05-06T07:08:09.000Z"},
    {"2024-05-06T0708Z", "2024-05-06T07:08:00.000Z"},
    {"2024-05-06T07Z", "2024-05-06T07:00:00.000Z"},
    {"2024-05-06T07:08:09+02:00", "2024-05-06T05:08:09.000Z"},
    {"2024-05-06T07:08:09-0130", "2024-05-06T08:38:09.000Z"},
    {"2024-05-06T07:08:09 +02", "2024-05-06T05:08:09.000Z"},
    {"2024-05-06T07:08:09 z", "2024-05-06T07:08:09.000Z"},
    {"2024-05-06", "2024-05-06T00:00:00.000"},
    {"2024-05-06T07:08:09.000001", "2024-05-06T07:08:09.000001"},
    {"+002024-05-06T00:00:00Z", "2024-05-06T00:00:00.000Z"},
    {"-000001-01-01T00:00:00Z", "-000001-01-01T00:00:00.000Z"},
    {"+12024-01-01T00:00:00Z", "+012024-01-01T00:00:00.000Z"},
    {"2024-13-01T00:00:00Z", "2025-01-01T00:00:00.000Z"}, // fields roll over
    {"2024-05-06T24:00:00Z", "2024-05-07T00:00:00.000Z"},
    {"", nullptr},
    {"hello", nullptr},
    {"24-05-06", nullptr},
    {"2024-5-6", nullptr},
    {"2024-05-06T", nullptr},
    {"2024-05-06T07:08:09.", nullptr},
    {"2024-05-06T07:08:09Zjunk", nullptr},
    {"2024-05-06T07:08:09+2", nullptr},
    {"2024-05-06X07:08", nullptr},
};

// An offset is subtracted to reach UTC: 07:08:09+02:00 gives 05:08:09Z, and 07:08:09-0130 gives
// 08:38:09Z. Out-of-range fields carry over instead of failing, so month 13 of 2024 becomes
// January 2025, whereas wrong digit counts and trailing text are refused.
TEST(DateTimeTest, ParsesTheIsoGrammar) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        const auto d = DateTime::parse(QString::fromUtf8(c.text));
        if (!c.expectedIso) {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        // The value is dereferenced next, so a text that fails to parse has to stop the test here.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->toIso8601().toStdString(), c.expectedIso);
    }
}

TEST(DateTimeTest, LocalTextsAreLocalAndZonedTextsAreUtc) {
    const auto local = DateTime::parse(u"2024-01-15T10:00:00");
    const auto utc = DateTime::parse(u"2024-01-15T10:00:00Z");
    ASSERT_TRUE(local && utc);
    EXPECT_FALSE(local->isUtc());
    EXPECT_TRUE(utc->isUtc());
    // Madrid is UTC+1 in January.
    EXPECT_EQ(utc->microsecondsSinceEpoch() - local->microsecondsSinceEpoch(), qint64(3600) * 1000000);
    // hour() reads the clock of the value's own kind: 10 as local time, 9 for the same instant
    // after toUtc().
    EXPECT_EQ(local->hour(), 10);
    EXPECT_EQ(local->toUtc().hour(), 9);
}

// 10:00 at +01:00 is 09:00 UTC, so both texts give one instant, and both are of the UTC kind.
TEST(DateTimeTest, EqualityComparesInstantAndKind) {
    const auto a = DateTime::parse(u"2024-01-15T09:00:00Z");
    const auto b = DateTime::parse(u"2024-01-15T10:00:00+01:00");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, a->toLocal()); // same instant, different kind
    EXPECT_EQ(a->toLocal().microsecondsSinceEpoch(), a->microsecondsSinceEpoch());
}

TEST(DateTimeTest, WriterPrintsMicrosecondsOnlyWhenPresent) {
    const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0, true);
    EXPECT_EQ(epoch.toIso8601(), QStringLiteral("1970-01-01T00:00:00.000Z"));
    EXPECT_EQ(epoch.addMicroseconds(1).toIso8601(), QStringLiteral("1970-01-01T00:00:00.000001Z"));
    // One microsecond before the epoch must borrow from the seconds and the date, not print a
    // negative fraction.
    EXPECT_EQ(epoch.addMicroseconds(-1).toIso8601(), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    EXPECT_EQ(epoch.toLocal().toIso8601(), QStringLiteral("1970-01-01T01:00:00.000"));
    // Round trip keeps every microsecond.
    const DateTime t = DateTime::fromMicrosecondsSinceEpoch(1715000000123456, false);
    // The value is local, so its text has no zone and is read as local again; instant and kind
    // both match.
    EXPECT_EQ(DateTime::parse(t.toIso8601()), t);
}

} // namespace
