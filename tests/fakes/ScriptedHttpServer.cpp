/*
 * Serves HTTP on a loopback port and lets a handler supplied by the test decide each answer. Bytes
 * are gathered per connection until a whole request is there; it is then parsed, recorded and
 * passed to the handler, whose response goes out at once, after a delay or not at all. Everything
 * runs on the event loop, so a test must keep that running while it waits.
 */
#include "ScriptedHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , _handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

int ScriptedHttpServer::count(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : _requests)
        if (r.path == path) ++n;
    return n;
}

void ScriptedHttpServer::onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Shared with the lambda because one request may arrive over several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer]() {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            Request req;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            const QByteArray target = first.value(1);
            const qsizetype q = target.indexOf('?');
            req.path = q < 0 ? target : target.left(q);
            req.query = q < 0 ? QByteArray() : target.mid(q + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Splitting at the line feed leaves a carriage return, which trimmed() removes.
                // Lower-case names make the lookup of content-length below independent of the
                // client's spelling.
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = req.headers.value("content-length", "0").toLongLong();
            // The 4 is the blank line's separator: with headerEnd at 100 and a length of 20,
            // parsing waits for 124 bytes. A missing Content-Length means no body.
            if (buffer->size() < headerEnd + 4 + length) return;
            req.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            // Recorded before the handler runs, so a handler that calls count() finds the current
            // request included.
            _requests << req;
            const Response resp = _handler(req);
            // The socket stays open, so the client sees silence and not a closed connection.
            if (resp.neverAnswer) return;
            // The client may disconnect during a delay, and the socket then deletes itself.
            QPointer<QTcpSocket> guard(socket);
            auto answer = [guard, resp]() {
                if (!guard) return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
                out += "Content-Type: " + resp.contentType + "\r\n";
                out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n";
                out += resp.body;
                guard->write(out);
                // Closes only after the pending bytes are written, so the answer is not cut short.
                guard->disconnectFromHost();
            };
            if (resp.delayMs > 0)
                QTimer::singleShot(resp.delayMs, this, answer);
            else
                answer();
        });
    }
}
