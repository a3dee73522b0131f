#include "BinaryMessenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>

namespace {

// Calls the sender's callback exactly once, on a later turn of the event loop:
// with the handler's answer, or with an empty answer when nobody answers (no
// handler, a handler that lets go of its reply, a messenger that goes away
// before delivering).
class ReplyOnce {
public:
    explicit ReplyOnce(BinaryMessenger::Reply reply)
        : _reply(std::move(reply)) {}
    ~ReplyOnce() { answer(QByteArray()); }
    void answer(const QByteArray& data) {
        if (_done) return;
        _done = true;
        QCoreApplication* app = QCoreApplication::instance();
        if (!_reply || !app) return;
        QMetaObject::invokeMethod(
            app, [reply = std::move(_reply), data] { reply(data); }, Qt::QueuedConnection);
    }

private:
    BinaryMessenger::Reply _reply;
    bool _done = false;
};

// Awaits one answer of BinaryMessenger::send.
struct ReplyAwaiter {
    BinaryMessenger* messenger;
    QString channel;
    QByteArray message;
    QByteArray result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        messenger->send(channel, message, [this, h](const QByteArray& reply) {
            result = reply;
            h.resume();
        });
    }
    QByteArray await_resume() { return std::move(result); }
};

} // namespace

BinaryMessenger::BinaryMessenger(QObject* parent)
    : QObject(parent) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply onReply) {
    // Undelivered messages die with the messenger; their senders then get an empty answer.
    auto once = std::make_shared<ReplyOnce>(std::move(onReply));
    QMetaObject::invokeMethod(
        this, [this, channel, message, once] { _deliver(channel, message, once); }, Qt::QueuedConnection);
}

void BinaryMessenger::_deliver(const QString& channel, const QByteArray& message,
                               std::shared_ptr<void> pending) {
    auto once = std::static_pointer_cast<ReplyOnce>(std::move(pending));
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) return; // `once` answers empty when the last reference goes
    Handler handler = it.value();           // a copy: the handler may replace itself
    handler(message, [once](const QByteArray& reply) { once->answer(reply); });
}

QCoro::Task<QByteArray> BinaryMessenger::sendAwaiting(QString channel, QByteArray message) {
    ReplyAwaiter awaiter{this, std::move(channel), std::move(message), {}};
    co_return co_await awaiter;
}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler) {
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}
