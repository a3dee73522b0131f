#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <unistd.h>

namespace {
// The first thing a launch sends: who it is and which version of this exchange.
const QString kGreeting = QStringLiteral("orquel-catalogo/1");
// The running instance's receipt.
constexpr char kReceipt = '1';
// A hand-over is a few paths; anything far larger is not one.
constexpr qint64 kMaxMessageBytes = 1024 * 1024;
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , _socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime + QStringLiteral("/orquel-catalogo.socket");
    return QDir::tempPath() + QStringLiteral("/orquel-catalogo-%1.socket").arg(::getuid());
}

bool SingleInstance::handOver(const QStringList& files, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kGreeting << files;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // Taken only once the running instance says so.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    char receipt = 0;
    socket.getChar(&receipt);
    socket.disconnectFromServer();
    return receipt == kReceipt;
}

bool SingleInstance::listen() {
    if (_server) return _server->isListening();
    _server = new QLocalServer(this);
    // Only the user may connect (the folder is the user's too, where there is one).
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    if (_server->listen(_socketPath)) return true;
    // Nobody answered on it (handOver came first): what is there was left by an
    // instance that did not end cleanly.
    QLocalServer::removeServer(_socketPath);
    if (_server->listen(_socketPath)) return true;
    qWarning().noquote() << QStringLiteral("⚠️ No se pudo abrir el canal de instancia única (%1): %2")
                                .arg(_socketPath, _server->errorString());
    return false;
}

bool SingleInstance::isListening() const {
    return _server && _server->isListening();
}

void SingleInstance::_onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            QDataStream in(socket);
            in.setVersion(QDataStream::Qt_6_0);
            in.startTransaction();
            QString greeting;
            QStringList files;
            in >> greeting >> files;
            if (!in.commitTransaction()) return; // the rest is still on its way
            if (greeting != kGreeting) {
                socket->abort();
                return;
            }
            socket->putChar(kReceipt);
            socket->flush();
            emit activationRequested(files);
        });
    }
}
