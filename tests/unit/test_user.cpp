/*
 * Checks how a user record is read from JSON documents in more than one spelling and written back
 * as one fixed form. Two tests read whole documents from fixture files, a table of one-line
 * documents pins which key is chosen, and the date parser is tried directly. Reading and writing
 * are not mirror images: admin rights are read from a role but written as "isAdmin", so the round
 * trip has to restore that flag by hand before comparing.
 */
#include "Fixtures.h"
#include "models/User.h"
#include "utils/AppError.h"

#include <gtest/gtest.h>

namespace {

TEST(UserTest, ReadsLegacyCapitalisedDocument) {
    const User u = User::fromJson(fixtureObject("records/legacy_user.json"));
    EXPECT_EQ(u.id, "65f0aaaa");
    EXPECT_EQ(u.email, "ana@example.com");
    EXPECT_EQ(u.username, "ana");
    EXPECT_TRUE(u.isAdmin);
    EXPECT_EQ(u.fullName, QString("Ana Pérez"));
    EXPECT_EQ(u.phone, QString("")); // an empty text stays a text
    EXPECT_FALSE(u.company.has_value());
    EXPECT_FALSE(u.isActive);
    ASSERT_TRUE(u.createdAt.has_value());
    EXPECT_EQ(*u.createdAt, DateTime::fromMillisecondsSinceEpoch(0, false)); // "$date": 0 as local time
    EXPECT_EQ(u.lastLoginAt->toIso8601(), "2024-01-02T03:04:05.678Z");
    EXPECT_FALSE(u.deletionScheduledAt.has_value());
}

TEST(UserTest, ReadsRestDocument) {
    const User u = User::fromJson(fixtureObject("records/rest_user.json"));
    EXPECT_EQ(u.id, "u-7");
    EXPECT_FALSE(u.isAdmin);
    EXPECT_EQ(u.company, QString("Orquel"));
    EXPECT_TRUE(u.isActive);
    // An unparsable "CreatedAt" falls back to "createdAt".
    EXPECT_EQ(u.createdAt->toIso8601(), "2024-02-03T04:05:06.000Z");
    EXPECT_EQ(u.deletionScheduledAt->toIso8601(), "2024-03-01T00:00:00.000001Z");
}

TEST(UserTest, FieldRules) {
    struct {
        const char* doc;
        const char* id;
        bool admin;
        const char* email;
    } cases[] = {
        {R"({"_id": {"$oid": "abc"}})", "abc", false, ""},
        {R"({"_id": {"other": 1}})", "{other: 1}", false, ""},
        {R"({"_id": 42})", "42", false, ""},
        {R"({"_id": null, "id": 7})", "7", false, ""},
        {R"({"Role": null, "role": "aDmIn"})", "", true, ""},
        {R"({"role": "administrator"})", "", false, ""},
        {R"({"Email": "", "email": "x@y.z"})", "", false, ""},
        {R"({"Email": null, "email": "x@y.z"})", "", false, "x@y.z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const User u = User::fromJson(obj(c.doc));
        EXPECT_EQ(u.id, QString::fromUtf8(c.id));
        EXPECT_EQ(u.isAdmin, c.admin);
        EXPECT_EQ(u.email, QString::fromUtf8(c.email));
        EXPECT_TRUE(u.isActive); // absent means active
    }
    // A quoted "true" is refused with an exception; it neither counts as a boolean nor falls back
    // to the default for an absent flag.
    EXPECT_THROW(User::fromJson(obj(R"({"isActive": "true"})")), AppError);
}

TEST(UserTest, WriterOrderAndRoundTrip) {
    User u = User::fromJson(fixtureObject("records/rest_user.json"));
    u.isAdmin = true;
    // The comparison is byte for byte, so moving a key in the writer breaks it even when the
    // values are the same.
    EXPECT_EQ(
        json::serialize(json::Value(u.toJson())),
        QByteArray(
            R"({"_id":"u-7","email":"luis@example.com","username":"luis_m","name":"Luis","isAdmin":true,)"
            R"("company":"Orquel","profileImageUrl":"users/u-7/catalogs/profile/image/p.png",)"
            R"("isActive":true,"createdAt":"2024-02-03T04:05:06.000Z",)"
            R"("deletionScheduledAt":"2024-03-01T00:00:00.000001Z"})"));
    // "isAdmin" is not read back: everything else is equal.
    User back = User::fromJson(u.toJson());
    EXPECT_FALSE(back.isAdmin);
    back.isAdmin = true;
    EXPECT_EQ(back, u);
}

// A value that is no date gives an empty result, not an exception. The bare number 5 is not taken
// as milliseconds, whereas {"$date": 1000} is one second after the epoch.
TEST(UserTest, ParseDateTimeForms) {
    EXPECT_FALSE(User::_parseDateTime(json::Value()).has_value());
    EXPECT_FALSE(User::_parseDateTime(json::Value(5)).has_value());
    EXPECT_FALSE(User::_parseDateTime(json::Value(obj(R"({"x": 1})"))).has_value());
    EXPECT_FALSE(User::_parseDateTime(json::Value(obj(R"({"$date": 1.5})"))).has_value());
    const DateTime dt = DateTime::nowUtc();
    EXPECT_EQ(User::_parseDateTime(json::Value(dt)), dt);
    EXPECT_EQ(User::_parseDateTime(json::Value(obj(R"({"$date": 1000})")))->millisecondsSinceEpoch(), 1000);
}

} // namespace
