/*
 * Tests the message path between host and application. BinaryMessenger queues raw bytes for the
 * handler registered under a channel name and carries one reply back; MethodChannel puts encoded
 * calls and results on top of it. When nobody answers, the sender gets empty bytes, which
 * MethodChannel reports as NotImplemented, so awaiting callers do not hang. Deliveries need a
 * running event loop, which runTask, waitUntil and settle provide.
 */
#include "BinaryMessenger.h"
#include "MethodChannel.h"
#include "PlatformTestSupport.h"
#include "RunTask.h"

#include <QCborArray>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using testing_support::runTask;

namespace {

const QString kChannel = QStringLiteral("orquelcatalogo/test");

TEST(BinaryMessenger, DeliversOnALaterTurnAndCarriesTheReplyBack) {
    BinaryMessenger messenger;
    QStringList seen;
    messenger.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryMessenger::Reply reply) {
        seen << QString::fromUtf8(message);
        reply("eco:" + message);
    });
    std::optional<QByteArray> answer;
    messenger.send(kChannel, "hola", [&](const QByteArray& r) { answer = r; });
    EXPECT_TRUE(seen.isEmpty()) << "delivered inside send()";
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(seen, QStringList{QStringLiteral("hola")});
    EXPECT_EQ(*answer, QByteArray("eco:hola"));
}

TEST(BinaryMessenger, AnswersEmptyWithoutHandlerAndWhenAHandlerDropsItsReply) {
    BinaryMessenger messenger;
    EXPECT_EQ(runTask(messenger.sendAwaiting(kChannel, "x")), QByteArray());

    // This handler returns without using its reply. Dropping it must still complete the sender
    // with empty bytes, or the await below would not end.
    messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply) {});
    EXPECT_EQ(runTask(messenger.sendAwaiting(kChannel, "x")), QByteArray());

    // A handler answers once; a second answer is dropped.
    int replies = 0;
    messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply reply) {
        reply("uno");
        reply("dos");
    });
    messenger.send(kChannel, "x", [&](const QByteArray& r) {
        ++replies;
        EXPECT_EQ(r, QByteArray("uno"));
    });
    // Waiting for the first reply would end too early to notice a second one, so the loop runs for
    // a fixed time instead.
    settle();
    EXPECT_EQ(replies, 1);

    // Removing the handler: empty answers again.
    messenger.setMessageHandler(kChannel, {});
    EXPECT_FALSE(messenger.hasMessageHandler(kChannel));
    EXPECT_EQ(runTask(messenger.sendAwaiting(kChannel, "x")), QByteArray());
}

TEST(BinaryMessenger, AMessengerThatGoesAwayStillAnswersItsPendingSenders) {
    auto* messenger = new BinaryMessenger;
    // This answer must not arrive: the messenger is deleted before the loop can deliver the
    // message, so the sender gets empty bytes instead of "nunca".
    messenger->setMessageHandler(kChannel, [](const QByteArray&, BinaryMessenger::Reply r) { r("nunca"); });
    std::optional<QByteArray> answer;
    messenger->send(kChannel, "x", [&](const QByteArray& r) { answer = r; });
    delete messenger;
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QByteArray());
}

TEST(BinaryMessenger, ChannelsAreSeparate) {
    BinaryMessenger messenger;
    messenger.setMessageHandler(QStringLiteral("a"),
                                [](const QByteArray&, BinaryMessenger::Reply r) { r("A"); });
    messenger.setMessageHandler(QStringLiteral("b"),
                                [](const QByteArray&, BinaryMessenger::Reply r) { r("B"); });
    EXPECT_EQ(runTask(messenger.sendAwaiting(QStringLiteral("a"), {})), QByteArray("A"));
    EXPECT_EQ(runTask(messenger.sendAwaiting(QStringLiteral("b"), {})), QByteArray("B"));
    // No handler is registered for "c", so the answer is empty and not that of a neighbouring
    // channel.
    EXPECT_EQ(runTask(messenger.sendAwaiting(QStringLiteral("c"), {})), QByteArray());
}

// Picks a kind of answer by method name: a sum, an error result, a thrown exception or, for other
// names, "not implemented". The call is taken by value, so it lives in the coroutine's own frame.
QCoro::Task<MethodResult> answerByMethod(MethodCall call) {
    if (call.method == QLatin1String("sumar")) {
        const QCborArray args = call.arguments.toArray();
        co_return MethodResult::success(args.at(0).toInteger() + args.at(1).toInteger());
    }
    if (call.method == QLatin1String("fallar"))
        co_return MethodResult::error(QStringLiteral("E"), QStringLiteral("no"));
    // Thrown and not returned, to check that the channel turns an exception into an error result.
    if (call.method == QLatin1String("lanzar")) throw std::runtime_error("excepción del manejador");
    co_return MethodResult::notImplemented();
}

TEST(MethodChannel, CallsReachTheHandlerAndAnswersComeBack) {
    BinaryMessenger messenger;
    // Both ends share one messenger and one channel name. Here host just sends calls and app just
    // handles them.
    MethodChannel host(&messenger, kChannel);
    MethodChannel app(&messenger, kChannel);

    // With no handler on the channel yet, the messenger answers empty, which decodes to
    // NotImplemented.
    EXPECT_EQ(runTask(host.invokeMethod(QStringLiteral("sumar"), QCborArray{2, 40})).kind,
              MethodResult::Kind::NotImplemented)
        << "answered before a handler was set";

    app.setMethodCallHandler(&answerByMethod);
    // The arguments travel as a CBOR array: 2 and 40 reach the handler and come back as 42.
    const MethodResult sum = runTask(host.invokeMethod(QStringLiteral("sumar"), QCborArray{2, 40}));
    ASSERT_TRUE(sum.isSuccess());
    EXPECT_EQ(sum.value.toInteger(), 42);

    const MethodResult failed = runTask(host.invokeMethod(QStringLiteral("fallar")));
    EXPECT_EQ(failed.kind, MethodResult::Kind::Error);
    EXPECT_EQ(failed.errorCode, QStringLiteral("E"));

    const MethodResult thrown = runTask(host.invokeMethod(QStringLiteral("lanzar")));
    EXPECT_EQ(thrown.kind, MethodResult::Kind::Error);
    // The exception's what() text becomes the error message.
    EXPECT_EQ(thrown.errorMessage, QStringLiteral("excepción del manejador"));

    EXPECT_EQ(runTask(host.invokeMethod(QStringLiteral("desconocido"))).kind,
              MethodResult::Kind::NotImplemented);

    // A null handler unregisters the channel, so even a known method is again NotImplemented.
    app.setMethodCallHandler(nullptr);
    EXPECT_EQ(runTask(host.invokeMethod(QStringLiteral("sumar"), QCborArray{1, 1})).kind,
              MethodResult::Kind::NotImplemented);
}

TEST(MethodChannel, UnreadableCallsGetAnErrorAndAGoneMessengerAnswersNothing) {
    BinaryMessenger messenger;
    MethodChannel app(&messenger, kChannel);
    app.setMethodCallHandler(&answerByMethod);
    // The bytes bypass MethodChannel's encoding, so the reply is decoded by hand. The handler's
    // side must answer with an encoded error, since empty bytes would read as NotImplemented.
    const MethodResult r =
        StandardMethodCodec::decodeResult(runTask(messenger.sendAwaiting(kChannel, "no es CBOR")));
    EXPECT_EQ(r.kind, MethodResult::Kind::Error);

    auto* gone = new BinaryMessenger;
    // The channel does not keep its messenger alive. It has to notice the deletion and answer
    // NotImplemented instead of using the dead pointer.
    MethodChannel orphan(gone, kChannel);
    delete gone;
    EXPECT_EQ(runTask(orphan.invokeMethod(QStringLiteral("sumar"))).kind, MethodResult::Kind::NotImplemented);
}

} // namespace
