#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <optional>

// A call of a named method with optional arguments.
struct MethodCall {
    QString method;
    QCborValue arguments; // undefined when the call has none
};

// The answer to a method call: success with a value (undefined for an empty
// result), an error with a code, a message and optional details, or "not
// implemented" when nobody handles the method (sent as an empty message).
struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QCborValue value; // success: the result; error: the details
    QString errorCode;
    QString errorMessage;

    static MethodResult success(QCborValue v = QCborValue()) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodResult error(QString code, QString message, QCborValue details = QCborValue()) {
        return {Kind::Error, std::move(details), std::move(code), std::move(message)};
    }
    static MethodResult notImplemented() { return {}; }
    bool isSuccess() const { return kind == Kind::Success; }
};

// The standard encoding of method calls and their answers on the platform
// channels, in CBOR. A call is the map {"method": text, "args": value} ("args"
// only when there are arguments); an answer is [0, value] for success and
// [1, code, message, details] for an error; an empty message means "not implemented".
// Every CBOR value (integers, doubles, texts, byte arrays, arrays, maps, dates,
// URLs, UUIDs, tagged and simple values) travels unchanged.
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    // Nothing when the bytes are not a method call.
    static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

    static QByteArray encodeResult(const MethodResult& result);
    // An empty or unreadable answer decodes as "not implemented" (unreadable ones as an error).
    static MethodResult decodeResult(const QByteArray& bytes);
};
