/*
 * Turns method calls and their answers into CBOR bytes and back. Both directions share the map
 * keys and status numbers below, so changing one breaks a peer that still uses the old form. Bad
 * input shows in the return value: an unreadable call gives nothing, an unreadable answer gives an
 * error result.
 */
#include "StandardMethodCodec.h"

#include <QCborArray>
#include <QCborMap>

namespace {
const QString kMethod = QStringLiteral("method");
const QString kArgs = QStringLiteral("args");
constexpr qint64 kSuccess = 0;
constexpr qint64 kError = 1;
} // namespace

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    QCborMap map;
    map.insert(kMethod, call.method);
    // Null is not undefined, so a null argument is still sent and stays distinct from none.
    if (!call.arguments.isUndefined()) map.insert(kArgs, call.arguments);
    return map.toCborValue().toCbor();
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue method = map.value(kMethod);
    if (!method.isString()) return std::nullopt;
    return MethodCall{method.toString(), map.contains(kArgs) ? map.value(kArgs) : QCborValue()};
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result) {
    QCborArray envelope;
    switch (result.kind) {
    case MethodResult::Kind::NotImplemented:
        // An encoded array has at least one byte, so empty bytes cannot be confused with the other
        // two kinds.
        return {};
    case MethodResult::Kind::Success:
        envelope << kSuccess << result.value;
        break;
    case MethodResult::Kind::Error:
        envelope << kError << result.errorCode << result.errorMessage << result.value;
        break;
    }
    return envelope.toCborValue().toCbor();
}

MethodResult StandardMethodCodec::decodeResult(const QByteArray& bytes) {
    if (bytes.isEmpty()) return MethodResult::notImplemented();
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    // toArray() gives an empty array for other types, so the check below also rejects those.
    const QCborArray envelope = value.toArray();
    if (error.error != QCborError::NoError || envelope.isEmpty() || !envelope.at(0).isInteger())
        return MethodResult::error(QStringLiteral("codec"), QStringLiteral("respuesta ilegible"));
    // at() past the end gives an undefined value, so a bare [0] decodes as a success without a
    // value.
    if (envelope.at(0).toInteger() == kSuccess) return MethodResult::success(envelope.at(1));
    return MethodResult::error(envelope.at(1).toString(), envelope.at(2).toString(), envelope.at(3));
}
