/*
 * Tests StandardMethodCodec by itself, without a messenger, by encoding calls and results to bytes
 * and decoding them again. A table of CBOR values passes through the three places a value can
 * travel: call arguments, success value and error details. The other tests fix the edges: an
 * omitted value stays undefined, "not implemented" is an empty message, and malformed bytes give
 * no call or an Error result.
 */
#include "StandardMethodCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>
#include <limits>

namespace {

// One row of the round-trip table; the name goes into the failure trace, so a broken type can be
// told apart.
struct ValueCase {
    const char* name;
    QCborValue value;
};

// Builds the table with plain, nested, empty and extreme values as well as the extended types. The
// binary sample passes its length of 12 explicitly because it starts with a zero byte, which would
// otherwise end the literal at once.
std::vector<ValueCase> everyValueType() {
    QCborMap nested;
    nested.insert(QStringLiteral("año"), 2026);
    // CBOR maps, unlike JSON objects, may have keys that are not text, so an integer key is mixed
    // in.
    nested.insert(7, QStringLiteral("clave entera"));
    nested.insert(QStringLiteral("lista"),
                  QCborArray{1, QStringLiteral("dos"), 3.5, QCborValue(QCborValue::Null)});
    return {
        {"null", QCborValue(QCborValue::Null)},
        {"false", QCborValue(false)},
        {"true", QCborValue(true)},
        {"zero", QCborValue(0)},
        {"negative", QCborValue(qint64(-42))},
        {"int64 max", QCborValue(std::numeric_limits<qint64>::max())},
        {"int64 min", QCborValue(std::numeric_limits<qint64>::min())},
        {"double", QCborValue(3.141592653589793)},
        {"negative double", QCborValue(-0.5e-300)},
        {"infinity", QCborValue(std::numeric_limits<double>::infinity())},
        {"empty text", QCborValue(QString())},
        {"text", QCborValue(QStringLiteral("Catálogo ñandú 🎉 \"comillas\"\n"))},
        {"bytes", QCborValue(QByteArray("\x00\x01\xff\xfe binario", 12))},
        {"empty bytes", QCborValue(QByteArray())},
        {"array", QCborValue(QCborArray{1, QStringLiteral("a"), QCborArray{true, false}})},
        {"empty array", QCborValue(QCborArray())},
        {"map", QCborValue(nested)},
        {"empty map", QCborValue(QCborMap())},
        {"date-time", QCborValue(QDateTime(QDate(2026, 12, 16), QTime(8, 50, 1, 250), Qt::UTC))},
        {"url", QCborValue(QUrl(QStringLiteral("https://updates.orquel.example/appcast.xml?x=1")))},
        {"uuid", QCborValue(QUuid(QStringLiteral("{6f1b6d3e-8e1c-4b8e-9c33-2f4a0a7d1e55}")))},
        {"regex", QCborValue(QRegularExpression(QStringLiteral("^[a-z]+\\d*$")))},
        {"tagged", QCborValue(QCborTag(40001), QCborValue(QStringLiteral("etiquetado")))},
        {"simple", QCborValue(QCborSimpleType(99))},
    };
}

TEST(StandardMethodCodec, EveryValueTypeRoundTripsAsArgumentsResultAndErrorDetails) {
    for (const ValueCase& c : everyValueType()) {
        SCOPED_TRACE(c.name);
        const auto call = StandardMethodCodec::decodeMethodCall(
            StandardMethodCodec::encodeMethodCall(MethodCall{QStringLiteral("método"), c.value}));
        // An assertion and not an expectation, because the lines below dereference the optional.
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(call->method, QStringLiteral("método"));
        EXPECT_EQ(call->arguments, c.value);
        // Dates, URLs, UUIDs and regular expressions are tagged items in CBOR. The type check
        // makes sure they come back as their own type and not as a bare tag.
        EXPECT_EQ(call->arguments.type(), c.value.type());

        const MethodResult ok = StandardMethodCodec::decodeResult(
            StandardMethodCodec::encodeResult(MethodResult::success(c.value)));
        EXPECT_EQ(ok.kind, MethodResult::Kind::Success);
        EXPECT_EQ(ok.value, c.value);

        const MethodResult error = StandardMethodCodec::decodeResult(StandardMethodCodec::encodeResult(
            MethodResult::error(QStringLiteral("E1"), QStringLiteral("falló"), c.value)));
        EXPECT_EQ(error.kind, MethodResult::Kind::Error);
        EXPECT_EQ(error.errorCode, QStringLiteral("E1"));
        EXPECT_EQ(error.errorMessage, QStringLiteral("falló"));
        // Error details use the same value field as a success result; kind tells the two apart.
        EXPECT_EQ(error.value, c.value);
    }
}

TEST(StandardMethodCodec, CallsWithoutArgumentsAndEmptyResults) {
    // The empty braces make an undefined argument value, which must stay distinct from the
    // explicit null in the table.
    const auto call = StandardMethodCodec::decodeMethodCall(
        StandardMethodCodec::encodeMethodCall(MethodCall{QStringLiteral("checkForUpdates"), {}}));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->method, QStringLiteral("checkForUpdates"));
    EXPECT_TRUE(call->arguments.isUndefined());

    // A success without a value must still encode to some bytes, because an empty message already
    // means "not implemented".
    const MethodResult empty =
        StandardMethodCodec::decodeResult(StandardMethodCodec::encodeResult(MethodResult::success()));
    EXPECT_TRUE(empty.isSuccess());
    EXPECT_TRUE(empty.value.isUndefined());

    // "Not implemented" travels as an empty message and back.
    EXPECT_TRUE(StandardMethodCodec::encodeResult(MethodResult::notImplemented()).isEmpty());
    EXPECT_EQ(StandardMethodCodec::decodeResult(QByteArray()).kind, MethodResult::Kind::NotImplemented);
}

TEST(StandardMethodCodec, UnreadableMessagesAreRejected) {
    // The length is explicit because of the embedded zero byte: 2 bytes plus the 7 of "garbage"
    // make 9. A leading 0xff is a CBOR "break", which is invalid outside an indefinite-length
    // item.
    const QByteArray notCbor("\xff\x00garbage", 9);
    // Well-formed CBOR, but an array where a call has to be a map.
    const QByteArray notACall = QCborValue(QCborArray{1, 2}).toCbor();
    QCborMap methodNotText;
    // The expected key is present, but its value is a number and not a method name.
    methodNotText.insert(QStringLiteral("method"), 5);
    for (const QByteArray& bytes : {QByteArray(), notCbor, notACall, QCborValue(methodNotText).toCbor()})
        EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(bytes).has_value()) << bytes.toHex().constData();

    // The empty message is left out of this list, unlike the one above, because as a result it is
    // valid and decodes to NotImplemented.
    for (const QByteArray& bytes :
         {notCbor, QCborValue(QStringLiteral("x")).toCbor(), QCborValue(QCborArray()).toCbor()})
        EXPECT_EQ(StandardMethodCodec::decodeResult(bytes).kind, MethodResult::Kind::Error)
            << bytes.toHex().constData();
}

} // namespace
