#include "BinaryMessenger.h"

#include <QMetaObject>
#include <coroutine>

namespace {

// Calls the sender's callback exactly once: with the handler's answer, or with
// an empty answer when the handler lets go of it without answering.
class ReplyOnce {
public:
    explicit ReplyOnce(BinaryMessenger::Reply reply, std::shared_ptr<bool> alive, QObject* context)
        : _reply(std::move(reply)), _alive(std::move(alive)), _context(context) {}
    ~ReplyOnce() { answer(QByteArray()); }
    void answer(const QByteArray& data) {
        if (_done) return;
        _done = true;
        if (!_reply || !*_alive) return;
        // Answers travel back on a later turn of the event loop, like the messages.
        QMetaObject::invokeMethod(
            _context, [reply = std::move(_reply), data, alive = _alive] {
                if (*alive) reply(data);
            },
            Qt::QueuedConnection);
    }

private:
    BinaryMessenger::Reply _reply;
    std::shared_ptr<bool> _alive;
    QObject* _context;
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

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

BinaryMessenger::~BinaryMessenger() { *_alive = false; }

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply onReply) {
    QMetaObject::invokeMethod(
        this, [this, channel, message, onReply = std::move(onReply)]() mutable { _deliver(channel, message, std::move(onReply)); },
        Qt::QueuedConnection);
}

void BinaryMessenger::_deliver(const QString& channel, const QByteArray& message, Reply onReply) {
    auto once = std::make_shared<ReplyOnce>(std::move(onReply), _alive, this);
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) return; // `once` answers empty as it goes away
    Handler handler = it.value(); // a copy: the handler may replace itself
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
