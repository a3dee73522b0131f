#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// Outgoing mail. Without an SMTP relay, messages are written as RFC 5322
// files into the outbox folder (<data>/outbox), one .eml file each, readable
// only by the owner because they carry reset links. With a relay
// (smtp://host[:port]) they are handed to it from a background thread, so
// answers never wait for the relay; a message the relay does not take ends
// up in the outbox instead.
class Mailer {
public:
    struct Relay {
        QString host;
        int port = 25;
    };

    // Parses ORQUEL_SERVER_SMTP_URL. Only plain relays without credentials
    // are supported: sending a password over an unencrypted connection is
    // refused rather than done.
    static std::optional<Relay> parseRelay(const QString& url, QString* error);

    Mailer(QString outboxDir, QString fromAddress, std::optional<Relay> relay = std::nullopt);
    ~Mailer();

    // Returns false when the message could not be queued or stored.
    bool send(const QString& to, const QString& subject, const QString& textBody);

private:
    struct Message {
        QString to;
        QByteArray data;
    };
    QByteArray compose(const QString& to, const QString& subject, const QString& textBody) const;
    bool writeToOutbox(const QByteArray& data) const;
    bool deliver(const Message& m) const;
    void run();

    QString _outboxDir;
    QString _from;
    std::optional<Relay> _relay;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<Message> _queue;
    bool _stopping = false;
    std::thread _worker;
};
