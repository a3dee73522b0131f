/*
 * Relays TCP connections on the local host between a client and an upstream server, and spoils
 * them as the current mode asks. Each accepted connection gets a link that joins its two sockets
 * and keeps the mode in force when it was accepted. Signal handlers then move the bytes, so all
 * work needs a running event loop. A change of mode first breaks every open link, so the client
 * must connect again and meets the new behaviour.
 */
#include "FaultProxy.h"

#include <QHostAddress>
#include <QTimer>

FaultProxy::FaultProxy(int upstreamPort, QObject* parent)
    : QObject(parent)
    , _upstream(upstreamPort) {
    connect(&_server, &QTcpServer::newConnection, this, &FaultProxy::_accept);
}

FaultProxy::~FaultProxy() {
    // Links are plain heap objects that only _closeAll deletes.
    _closeAll();
}

bool FaultProxy::listen() {
    if (!_server.listen(QHostAddress::LocalHost, quint16(_port))) return false;
    // Remembers the port really bound, so setMode can reopen the same one after a refusal.
    _port = _server.serverPort();
    return true;
}

void FaultProxy::setMode(Mode mode) {
    // A kept-alive connection would otherwise go on under the mode copied into its link.
    _closeAll();
    const Mode before = _mode;
    _mode = mode;
    if (mode == Mode::refuse) {
        _server.close();
    } else if (before == Mode::refuse) {
        // The same port again, as a server restarted in place.
        _server.listen(QHostAddress::LocalHost, quint16(_port));
    }
}

void FaultProxy::_closeAll() {
    // The list is emptied first, and each link is deleted only after both aborts, because abort()
    // emits disconnected and the server's handler still reads the link.
    const QList<Link*> links = std::exchange(_links, {});
    for (Link* l : links) {
        if (l->client) l->client->abort();
        if (l->server) l->server->abort();
        if (l->client) l->client->deleteLater();
        if (l->server) l->server->deleteLater();
        delete l;
    }
}

void FaultProxy::_accept() {
    // One newConnection signal may stand for several waiting sockets, so the queue is drained.
    while (QTcpSocket* client = _server.nextPendingConnection()) {
        auto* link = new Link;
        link->client = client;
        link->mode = _mode;
        // Counts connections, not requests.
        if (_mode != Mode::pass) ++_faulted;
        _links.append(link);
        if (link->mode == Mode::answer503) {
            connect(client, &QTcpSocket::readyRead, this, [link, client] {
                link->head += client->readAll();
                // Waits for the blank line that ends the request head, which may take several
                // reads; `answered` stops a body arriving later from drawing a second reply. The
                // upstream server is never contacted here.
                if (link->answered || !link->head.contains("\r\n\r\n")) return;
                link->answered = true;
                client->write(
                    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                    "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                client->disconnectFromHost();
            });
            continue;
        }
        auto* server = new QTcpSocket(this);
        link->server = server;
        connect(server, &QTcpSocket::connected, this, [link, server] {
            if (!link->pending.isEmpty()) server->write(std::exchange(link->pending, {}));
            if (link->dropAfterPending) {
                // abort() throws away unsent bytes, so they are flushed first.
                server->flush();
                server->abort();
            }
        });
        connect(client, &QTcpSocket::readyRead, this, [this, link, client, server] {
            QByteArray bytes = client->readAll();
            if (link->mode == Mode::dropRequest) {
                if (link->answered) return;
                // Half of what came first reaches the server, then the line breaks.
                link->answered = true;
                // Integer division: of 101 bytes, 50 go on.
                bytes.truncate(bytes.size() / 2);
                if (server->state() == QAbstractSocket::ConnectedState) {
                    server->write(bytes);
                    server->flush();
                    server->abort();
                } else {
                    link->pending += bytes;
                    link->dropAfterPending = true;
                }
                client->abort();
                return;
            }
            // Counted per request head (keep-alive connections carry several).
            _forwarded += int(bytes.count("HTTP/1.1\r\n"));
            for (qsizetype at = bytes.indexOf(" HTTP/1.1\r\n"); at >= 0;
                 at = bytes.indexOf(" HTTP/1.1\r\n", at + 1)) {
                const qsizetype start = bytes.lastIndexOf('\n', at) + 1;
                // For "GET /a HTTP/1.1", `at` is 6 and `start` is 0, as no newline precedes it;
                // the 9 adds " HTTP/1.1", giving 15 characters.
                _requestLines << QString::fromUtf8(bytes.mid(start, at - start + 9));
            }
            if (server->state() == QAbstractSocket::ConnectedState)
                server->write(bytes);
            else
                link->pending += bytes;
        });
        connect(server, &QTcpSocket::readyRead, this, [this, link, client, server] {
            // Read in every mode, so an answer is counted even when the client never gets it; by
            // then the server has already handled the request.
            const QByteArray bytes = server->readAll();
            // An answer's status line opens a read (the server writes each answer whole).
            if (bytes.startsWith("HTTP/1.1 ")) ++_answersFromServer;
            switch (link->mode) {
            case Mode::pass:
                if (client) client->write(bytes);
                break;
            case Mode::slowAnswer:
                if (!client) break;
                // Timers of one length fire in the order they were started:
                // the answer's pieces arrive in order.
                QTimer::singleShot(_answerDelayMs, client, [client, bytes] {
                    if (client) client->write(bytes);
                });
                break;
            case Mode::lateAnswer:
                // Held back: the client's time limit runs out first.
                break;
            case Mode::dropAnswer:
                if (client) client->abort();
                server->abort();
                break;
            case Mode::refuse:
            case Mode::answer503:
            case Mode::dropRequest:
                break;
            }
        });
        connect(client, &QTcpSocket::disconnected, this, [server] {
            if (server) server->disconnectFromHost();
        });
        // In lateAnswer the client's side stays open, so it sees silence and not a closed line. In
        // slowAnswer the close waits as long as the data, so it cannot overtake the last piece.
        connect(server, &QTcpSocket::disconnected, this, [this, link, client] {
            if (client && link->mode == Mode::pass) client->disconnectFromHost();
            if (client && link->mode == Mode::slowAnswer)
                QTimer::singleShot(_answerDelayMs, client, [client] {
                    if (client) client->disconnectFromHost();
                });
        });
        server->connectToHost(QHostAddress::LocalHost, quint16(_upstream));
    }
}
