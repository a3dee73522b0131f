#include "Json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonTest, KeepsMemberOrderAndWritesCompactly) {
    const QByteArray text = R"({"z":1,"a":[true,false,null],"m":{"y":"x","b":-2.5}})";
    const json::Value v = json::parse(text);
    EXPECT_EQ(v.toObject().keys(), (QStringList{"z", "a", "m"}));
    EXPECT_EQ(json::serialize(v), text);
}

TEST(JsonTest, RepeatedNamesKeepFirstPlaceAndLastValue) {
    QByteArray text = R"({"a":1,"b":2,"a":3})";
    EXPECT_EQ(json::serialize(json::parse(text)), QByteArray(R"({"a":3,"b":2})"));
    // Same rule for large objects, which are indexed while parsing.
    QByteArray big = "{";
    for (int i = 0; i < 40; ++i)
        big += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    big += "\"k3\":99}";
    const json::Value v = json::parse(big);
    EXPECT_EQ(v.toObject().size(), 40);
    EXPECT_EQ(v.toObject().value(u"k3").toInt(), 99);
    EXPECT_EQ(v.toObject().keys().indexOf("k3"), 3);
}

TEST(JsonTest, StringsAndEscapes) {
    const json::Value v = json::parse(R"(["a\"b\\c\/\n\t\u00e9\ud83d\ude00", "ñandú"])");
    EXPECT_EQ(v.toArray()[0].toString(), QString::fromUtf8("a\"b\\c/\n\té😀"));
    EXPECT_EQ(v.toArray()[1].toString(), QString::fromUtf8("ñandú"));
    EXPECT_EQ(json::serialize(v),
              QByteArray("[\"a\\\"b\\\\c/\\n\\t\xC3\xA9\xF0\x9F\x98\x80\",\"\xC3\xB1\x61ndú\"]"));
    EXPECT_EQ(json::serialize(json::Value(QString(QChar(1)))), QByteArray("\"\\u0001\""));
}

TEST(JsonTest, NumbersKeepIntegerOrDoubleForm) {
    const json::Value v = json::parse("[5, 5.0, 1e3, -0.25, 12345678901234567890]");
    const json::Array& a = v.toArray();
    EXPECT_TRUE(a[0].isInt());
    EXPECT_TRUE(a[1].isDouble());
    EXPECT_EQ(a[0].textForm(), "5");
    EXPECT_EQ(a[1].textForm(), "5.0");
    EXPECT_EQ(a[2].textForm(), "1000.0");
    EXPECT_EQ(a[3].textForm(), "-0.25");
    EXPECT_TRUE(a[4].isDouble());
    EXPECT_EQ(json::doubleText(1e21), "1e+21");
    EXPECT_EQ(json::doubleText(0.1), "0.1");
}

TEST(JsonTest, TextFormOfContainers) {
    const json::Value v = json::parse(R"({"l":["a",1,null],"o":{"k":"v","n":true}})");
    EXPECT_EQ(v.toObject().value(u"l").textForm(), "[a, 1, null]");
    EXPECT_EQ(v.toObject().value(u"o").textForm(), "{k: v, n: true}");
}

TEST(JsonTest, RejectsMalformedInput) {
    const char* bad[] = {"",    "{",     "[1,]",     "{\"a\" 1}", "{'a':1}",    "01",      "1.",       "-",
                         "tru", "\"abc", "\"a\nb\"", "[1] x",     "{\"a\":1,}", "\"\\x\"", "\"\\u12\""};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json::parse(QByteArray(text)), json::ParseError);
    }
    QByteArray deep(1000, '[');
    deep += QByteArray(1000, ']');
    EXPECT_THROW(json::parse(deep), json::ParseError);
}

TEST(JsonTest, CopiesAreIndependent) {
    json::Value a = json::parse(R"({"k":[1]})");
    json::Value b = a;
    b.objectRef().insert("k", json::Value(2));
    EXPECT_EQ(a.toObject().value(u"k").toArray().size(), 1u);
    EXPECT_EQ(b.toObject().value(u"k").toInt(), 2);
}

} // namespace
