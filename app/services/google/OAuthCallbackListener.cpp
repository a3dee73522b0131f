/*
 * Takes loopback HTTP connections, gathers each request head and turns the first decisive callback
 * into one result on a future. Data goes from _onConnection through _onReadable, which buffers
 * bytes on the socket, to the static answerFor, which decides without touching the listener;
 * _answer then writes the page and _settle completes the promise. The `_settled` flag guards that
 * promise, so a later outcome, including the one from close(), is ignored. Call listen() after
 * construction and wait on outcome().
 */
#include "OAuthCallbackListener.h"

#include <QHash>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A request line and headers longer than this are not a browser's redirect.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

QByteArray statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    default:
        return "Error";
    }
}

// The query's parameters, decoded ('+' is a space, as forms send it); the first
// of a repeated name wins.
QHash<QByteArray, QString> queryParams(const QByteArray& query) {
    // A name without '=' gets an empty value, and only the first '=' splits, so x=1=2 gives "1=2".
    QHash<QByteArray, QString> out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Must come before percent-decoding: a+b%2Bc becomes "a b+c"; the other way round the
        // encoded plus would turn into a space too.
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QByteArray name = QByteArray::fromPercentEncoding(key);
        if (!out.contains(name)) out.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

} // namespace

OAuthCallbackListener::OAuthCallbackListener(QString path, QString expectedState)
    : _path(std::move(path))
    , _state(std::move(expectedState)) {
    _promise.start();
    _future = _promise.future();
    connect(&_server, &QTcpServer::newConnection, this, &OAuthCallbackListener::_onConnection);
}

OAuthCallbackListener::~OAuthCallbackListener() {
    // Settling here gives a waiter the `closed` outcome; a promise destroyed unfinished would
    // cancel its future instead.
    close();
}

bool OAuthCallbackListener::listen(quint16 port, QString* error) {
    if (_server.listen(QHostAddress::LocalHost, port)) return true;
    if (error) *error = _server.errorString();
    return false;
}

void OAuthCallbackListener::close() {
    _server.close();
    for (const QPointer<QTcpSocket>& s : std::as_const(_sockets)) {
        // Answered sockets finish sending and close themselves; the rest are dropped.
        if (s && s->property("answered").toBool() == false) s->abort();
    }
    _sockets.clear();
    _settle({Outcome::closed, {}});
}

void OAuthCallbackListener::_settle(Outcome outcome) {
    if (_settled) return;
    // Set before the result is published, so a waiter that reacts by calling close() does not
    // deliver a second one.
    _settled = true;
    _promise.addResult(std::move(outcome));
    _promise.finish();
}

void OAuthCallbackListener::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Not a child of the server: an answered socket may outlive the listener
        // while its last bytes go out.
        socket->setParent(nullptr);
        // The socket has no parent now, so this connection is what frees an accepted socket after
        // it disconnects.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Deleted sockets leave null pointers in the list; without this sweep they would still
        // count towards the limit.
        _sockets.removeAll(QPointer<QTcpSocket>());
        if (_sockets.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { _onReadable(socket); });
        // A connection that does not finish its request in time is dropped;
        // an answered one gets as long again to take its page.
        QTimer::singleShot(_idleTimeoutMs, socket, [socket, idle = _idleTimeoutMs] {
            // With 10000 ms, a request answered at 9 s passes this check at 10 s and its socket is
            // aborted at 20 s if still open.
            if (!socket->property("answered").toBool()) return socket->abort();
            QTimer::singleShot(idle, socket, [socket] { socket->abort(); });
        });
        _sockets << QPointer<QTcpSocket>(socket);
    }
}

void OAuthCallbackListener::_answer(QTcpSocket* socket, int status, const QByteArray& contentType,
                                    const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    // Marks the socket for close() and the idle timer, which then let it finish.
    socket->setProperty("answered", true);
    // No more bytes are read once the answer is chosen; the `disconnected` connection has the
    // socket itself as receiver and stays in place.
    socket->disconnect(this);
    socket->write(out);
    // Closes only after the written bytes have gone out, unlike abort().
    socket->disconnectFromHost();
}

void OAuthCallbackListener::_onReadable(QTcpSocket* socket) {
    // A request may arrive in pieces, so earlier bytes are kept in the socket's property until the
    // blank line is found.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHead) {
            socket->abort();
            return;
        }
        socket->setProperty("head", head);
        return;
    }
    const Answer answer = answerFor(head.left(end), _path, _state, _settled);
    _answer(socket, answer.status, answer.contentType, answer.body);
    if (answer.outcome) {
        _settle(*answer.outcome);
        _server.close();
    }
}

OAuthCallbackListener::Answer OAuthCallbackListener::answerFor(const QByteArray& head, const QString& path,
                                                               const QString& state, bool settled) {
    // value() gives an empty array for a missing part, so a malformed line ends in the 404 below
    // instead of reading past the list.
    const qsizetype eol = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = (eol < 0 ? head : head.left(eol)).split(' ');
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    const QByteArray html = "text/html; charset=utf-8";

    if (requestLine.value(0) != "GET" || target.path() != path)
        return {404, "text/plain; charset=utf-8", "Not found", std::nullopt};
    // The outcome is known: whatever this callback carries is not used, and
    // the page must not say it was.
    if (settled)
        return {410, html,
                QStringLiteral("<html><body><h1>Autorización ya terminada</h1><p>Esta respuesta llegó "
                               "después de terminar la autorización y no se ha usado. Vuelve a la "
                               "aplicación.</p></body></html>")
                    .toUtf8(),
                std::nullopt};
    const QHash<QByteArray, QString> params = queryParams(target.query(QUrl::FullyEncoded).toLatin1());
    const auto param = [&params](const char* key) -> std::optional<QString> {
        const auto it = params.constFind(QByteArray(key));
        return it == params.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    // Checked before `error` and `code`, so a response with the wrong state cannot end the wait; a
    // missing state is nullopt, which differs even from an empty expected one.
    if (param("state") != std::optional<QString>(state))
        return {
            400, html,
            QStringLiteral("<html><body><h1>Solicitud no válida</h1><p>Esta respuesta no corresponde a la "
                           "autorización en curso.</p></body></html>")
                .toUtf8(),
            std::nullopt};
    // The page shows the error escaped because it comes from the request; the outcome keeps the
    // raw text.
    if (const auto error = param("error"))
        return {400, html,
                QStringLiteral("<html><body><h1>Error de autorización</h1><p>%1</p></body></html>")
                    .arg(error->toHtmlEscaped())
                    .toUtf8(),
                Outcome{Outcome::error, *error}};
    const auto code = param("code");
    if (!code || code->isEmpty())
        return {400, html,
                QStringLiteral("<html><body><h1>Falta el código de autorización</h1></body></html>").toUtf8(),
                std::nullopt};
    return {200, html,
            QStringLiteral(
                "<html><body><h1>Autorización exitosa</h1><p>Puedes cerrar esta ventana.</p></body></html>")
                .toUtf8(),
            Outcome{Outcome::code, *code}};
}
