#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

// Wakes the live change streams when something was written: at once for
// this server's own writes (notify()), and for writes of other servers
// sharing a PostgreSQL database through LISTEN/NOTIFY (listenTo()). The
// streams then look in the database for changes their user may see; the
// signal itself carries nothing.
class ChangeNotifier {
public:
    ChangeNotifier(int perUserCap, int totalCap);
    ~ChangeNotifier();

    void notify();
    // Waits until a notification newer than `seen` (a value of generation())
    // or the timeout; returns the generation then.
    quint64 wait(quint64 seen, std::chrono::milliseconds timeout);
    quint64 generation();

    // Ends every stream's wait for good (the server is stopping).
    void stop();
    bool stopping();

    // A stream slot for the user: false when the user has perUserCap open
    // streams or the server totalCap. leave() gives the slot back.
    bool enter(const QString& userId);
    void leave(const QString& userId);

    // Listens on the channel "orquel_changes" of this PostgreSQL database on
    // a thread of its own, calling notify() for each notification.
    void listenTo(const QString& host, int port, const QString& user, const QString& password,
                  const QString& database, const QString& options);

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    quint64 _generation = 0;
    bool _stopping = false;
    QHash<QString, int> _perUser;
    int _total = 0;
    int _perUserCap;
    int _totalCap;
    std::unique_ptr<QThread> _listener;
};
