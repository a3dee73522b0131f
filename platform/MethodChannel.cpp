/*
 * Carries method calls over one named messenger channel, with StandardMethodCodec turning calls
 * and results into bytes. An outgoing call is encoded and sent, and its reply decoded; an incoming
 * one is decoded, run through the handler as a coroutine, and its result encoded as the reply.
 * Without a messenger, invokeMethod gives notImplemented and the other methods do nothing.
 */
#include "MethodChannel.h"

#include "BinaryMessenger.h"

#include <exception>

namespace {

// Takes its parameters by value so that they live in the coroutine frame: the messenger's callback
// has returned by the time a suspended handler resumes.
QCoro::Task<void> answerCall(MethodChannel::Handler handler, MethodCall call, BinaryMessenger::Reply reply) {
    MethodResult result;
    try {
        result = co_await handler(std::move(call));
    } catch (const std::exception& e) {
        result = MethodResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
    } catch (...) {
        result = MethodResult::error(QStringLiteral("error"), QStringLiteral("error desconocido"));
    }
    reply(StandardMethodCodec::encodeResult(result));
}

} // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : _messenger(messenger)
    , _name(std::move(name)) {}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QCborValue arguments) {
    if (!_messenger) co_return MethodResult::notImplemented();
    MethodCall call{std::move(method), std::move(arguments)};
    QByteArray message = StandardMethodCodec::encodeMethodCall(call);
    // The reply is empty when the channel has no handler or the messenger goes away first;
    // decodeResult gets that empty array too.
    const QByteArray reply = co_await _messenger->sendAwaiting(_name, std::move(message));
    co_return StandardMethodCodec::decodeResult(reply);
}

void MethodChannel::invokeMethodIgnoringResult(const QString& method, const QCborValue& arguments) {
    if (!_messenger) return;
    _messenger->send(_name, StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}));
}

void MethodChannel::setMethodCallHandler(Handler handler) {
    if (!_messenger) return;
    if (!handler) {
        _messenger->setMessageHandler(_name, {});
        return;
    }
    _messenger->setMessageHandler(_name, [handler](const QByteArray& message, BinaryMessenger::Reply reply) {
        std::optional<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
            reply(StandardMethodCodec::encodeResult(
                MethodResult::error(QStringLiteral("codec"), QStringLiteral("llamada ilegible"))));
            return;
        }
        // Runs to its first suspension now; the task frees itself when done.
        answerCall(handler, std::move(*call), std::move(reply));
    });
}
