#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// One running program per user. A launch first offers its files to a running
// instance over a local socket in the user's runtime folder; when one takes
// them, that launch ends. Otherwise it listens on that socket itself, and each
// later launch's files arrive as `activationRequested`.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: defaultSocketPath().
    explicit SingleInstance(QString socketPath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `files` (possibly none) to a running instance and waits up to
    // `timeoutMs` for its receipt. True when one took them.
    bool handOver(const QStringList& files, int timeoutMs = 5000);
    // Listens for later launches; false (and logged) when the socket cannot be
    // made. A socket left behind by an instance that ended abnormally is replaced.
    bool listen();
    bool isListening() const;
    QString socketPath() const { return _socketPath; }

    // $XDG_RUNTIME_DIR/orquel-catalogo.socket (a folder only the user can
    // enter), or a name with the user's id in the temporary folder.
    static QString defaultSocketPath();

signals:
    // Another launch asked for the window (and these files, possibly none).
    void activationRequested(const QStringList& files);

private:
    void _onConnection();

    QString _socketPath;
    QLocalServer* _server = nullptr;
};
