#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

// The loopback HTTP listener that receives the browser's redirect after the
// user answers Google's consent page. It listens on 127.0.0.1 only and takes
// requests one after another:
// - another path: 404 "Not found", the wait goes on;
// - the callback with another `state` (or none): 400, the wait goes on (it is
//   not the answer to our request: another page, or a forged one);
// - the callback with `error`: 400 and an HTML page with the escaped error;
//   the outcome is that error;
// - the callback without `code`: 400, the wait goes on;
// - the callback with `code`: 200 and the success page; the outcome is the code;
// - any callback once the outcome is known (a connection opened before it,
//   answered after): 410 and a page that says it was not used.
// close() ends the wait (outcome `closed`) when no outcome came yet.
// A connection gets kIdleTimeoutMs to send its request, and at most
// kMaxConnections are open at once (others are closed at once): a local
// program cannot hold the listener's sockets.
class OAuthCallbackListener : public QObject {
public:
    struct Outcome {
        enum Kind { code, error, closed } kind = closed;
        QString value;
    };

    OAuthCallbackListener(QString path, QString expectedState);
    ~OAuthCallbackListener() override;

    // Binds 127.0.0.1:`port`. False (with the socket error's text) when it cannot.
    bool listen(quint16 port, QString* error);
    QFuture<Outcome> outcome() const { return _future; }
    // Stops listening and drops connections not answered yet.
    void close();

    // What the listener answers to one request head (request line and
    // headers), for the path and state it waits on; `settled` once the
    // outcome is known. `outcome` is set when the answer settles it.
    struct Answer {
        int status = 404;
        QByteArray contentType;
        QByteArray body;
        std::optional<Outcome> outcome;
    };
    static Answer answerFor(const QByteArray& head, const QString& path, const QString& state, bool settled);

    static constexpr int kIdleTimeoutMs = 10000;
    static constexpr int kMaxConnections = 16;
    void setIdleTimeoutMsForTests(int ms) { _idleTimeoutMs = ms; }

private:
    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body);
    void _settle(Outcome outcome);

    QString _path;
    QString _state;
    QTcpServer _server;
    QList<QPointer<QTcpSocket>> _sockets;
    QPromise<Outcome> _promise;
    QFuture<Outcome> _future;
    bool _settled = false;
    int _idleTimeoutMs = kIdleTimeoutMs;
};
