#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

// The server's live signal of changes (GET /api/changes/stream, Server-Sent
// Events): the newest cursor of the changes feed, each time something the
// signed-in user may see changes. It says only that; the changes themselves
// are read from the feed. A dropped connection is opened again after the
// pause the server asks for ("retry", 3 s by default); a refused session (401)
// ends it until it is started again.
class ChangeStream : public QObject {
    Q_OBJECT
public:
    explicit ChangeStream(QObject* parent = nullptr);
    ~ChangeStream() override;

    void start();
    void stop();
    bool isRunning() const { return _running; }
    bool isConnected() const { return _connected; }

signals:
    void cursorChanged(qint64 cursor);
    // Connected, or dropped (the feed is then polled until it connects again).
    void connectedChanged(bool connected);

private:
    void _open(const QString& token);
    void _read();
    void _finished();
    void _setConnected(bool connected);

    QNetworkAccessManager _http;
    QPointer<QNetworkReply> _reply;
    QByteArray _buffer;
    QTimer _retry;
    int _retryMs = 3000;
    bool _running = false;
    bool _connected = false;
    int _generation = 0; // a start or stop makes earlier token reads stale
};
