#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback proxy in front of a real server that can fail the way a server
// or the way to it fails: refusing connections (the server stopped), answering
// 503, answering too late (the request is handled, its answer held back past
// the client's time limit) or losing the answer (the connection closes once the
// server has handled the request, as when the server dies mid-answer), losing
// the request (the connection closes once part of it reached the server), or
// slowly (each answer reaches the client some time after the server gave it,
// so a test can act while a request is handled but not yet answered).
class FaultProxy : public QObject {
    Q_OBJECT
public:
    enum class Mode { pass, refuse, answer503, lateAnswer, dropAnswer, slowAnswer, dropRequest };

    explicit FaultProxy(int upstreamPort, QObject* parent = nullptr);
    ~FaultProxy() override;

    // Listens on a free loopback port; false when it cannot.
    bool listen();
    int port() const { return _port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    void setUpstreamPort(int port) { _upstream = port; }
    // Takes effect for new connections; open ones are closed.
    void setMode(Mode mode);
    Mode mode() const { return _mode; }
    // How long slowAnswer holds each answer back.
    void setAnswerDelay(int ms) { _answerDelayMs = ms; }
    // Requests that reached the server through the proxy.
    int forwarded() const { return _forwarded; }
    // Their request lines ("POST /api/… HTTP/1.1"), in order.
    const QStringList& requestLines() const { return _requestLines; }
    // Answers the server began to send back (whatever the mode then does with them).
    int answersFromServer() const { return _answersFromServer; }
    // Connections accepted in a mode other than pass.
    int faulted() const { return _faulted; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        Mode mode = Mode::pass;
        QByteArray pending; // client bytes read before the server connection opened
        QByteArray head;    // for answer503: the request head read so far
        bool answered = false;
        bool dropAfterPending = false; // dropRequest: close once the pending part is written
    };
    void _accept();
    void _closeAll();

    QTcpServer _server;
    int _port = 0;
    int _upstream = 0;
    Mode _mode = Mode::pass;
    int _forwarded = 0;
    int _answersFromServer = 0;
    int _faulted = 0;
    int _answerDelayMs = 1000;
    QStringList _requestLines;
    QList<Link*> _links;
};
