#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Named channels between the host and App. A message sent on a channel reaches
// the handler set for that channel on a later turn of the event loop; its reply
// comes back the same way. A channel without a handler answers with an empty
// reply, and so does a handler that drops its reply callback without calling it,
// and so does a message still undelivered when the messenger goes away: a
// sender never waits for an answer that cannot come.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const QByteArray& reply)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    // Sends `message` on `channel`; `onReply` (optional) is called once with the answer.
    void send(const QString& channel, const QByteArray& message, Reply onReply = {});
    // The same, awaited: the answer, empty when nobody handles the channel.
    QCoro::Task<QByteArray> sendAwaiting(QString channel, QByteArray message);

    // Sets the handler of `channel`; an empty handler removes it.
    void setMessageHandler(const QString& channel, Handler handler);
    bool hasMessageHandler(const QString& channel) const { return _handlers.contains(channel); }

private:
    void _deliver(const QString& channel, const QByteArray& message, std::shared_ptr<void> pending);

    QHash<QString, Handler> _handlers;
};
