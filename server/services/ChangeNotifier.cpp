/*
 * Wakes waiting streams through a generation counter guarded by one mutex and a condition
 * variable. A stream reads generation(), looks for changes, then passes that value to wait(), so a
 * notification arriving in between ends the wait at once. The same mutex guards the stream slots
 * handed out by enter() and returned by leave(). An optional thread holds a PostgreSQL connection
 * and feeds its notifications into notify().
 */
#include "services/ChangeNotifier.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QTimer>
#include <cstdio>

ChangeNotifier::ChangeNotifier(int perUserCap, int totalCap)
    : _perUserCap(perUserCap)
    , _totalCap(totalCap) {}

ChangeNotifier::~ChangeNotifier() {
    stop();
    // The thread holds a reference to this object, so it has to finish before the members are
    // destroyed.
    if (_listener) {
        _listener->quit();
        _listener->wait();
    }
}

void ChangeNotifier::notify() {
    {
        std::lock_guard lock(_mutex);
        ++_generation;
    }
    _cv.notify_all();
}

quint64 ChangeNotifier::wait(quint64 seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // The predicate is checked before sleeping and after each wake-up, which covers spurious ones.
    // Several notifications may pass during one wait; the returned generation covers them all.
    // After a timeout or stop() it can still equal `seen`.
    _cv.wait_for(lock, timeout, [&] { return _stopping || _generation != seen; });
    return _generation;
}

quint64 ChangeNotifier::generation() {
    std::lock_guard lock(_mutex);
    return _generation;
}

void ChangeNotifier::stop() {
    {
        // Set under the mutex so that a waiter cannot miss the flag between testing its predicate
        // and going to sleep.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _cv.notify_all();
}

bool ChangeNotifier::stopping() {
    std::lock_guard lock(_mutex);
    return _stopping;
}

bool ChangeNotifier::enter(const QString& userId) {
    std::lock_guard lock(_mutex);
    // Looking the user up inserts a zero count, so a refusal has to remove it again, or refused
    // users would pile up in the map.
    int& mine = _perUser[userId];
    if (mine >= _perUserCap || _total >= _totalCap) {
        if (mine == 0) _perUser.remove(userId);
        return false;
    }
    ++mine;
    ++_total;
    return true;
}

// Call once for each enter() that returned true; a refused enter() took no slot. The user's entry
// goes away with the last open stream.
void ChangeNotifier::leave(const QString& userId) {
    std::lock_guard lock(_mutex);
    auto it = _perUser.find(userId);
    if (it != _perUser.end() && --*it <= 0) _perUser.erase(it);
    --_total;
}

namespace {

// The listening connection lives on this thread: QtSql delivers
// notifications through the thread's event loop.
class ListenerThread : public QThread {
public:
    ListenerThread(ChangeNotifier& notifier, QString host, int port, QString user, QString password,
                   QString database, QString options)
        : _notifier(notifier)
        , _host(std::move(host))
        , _port(port)
        , _user(std::move(user))
        , _password(std::move(password))
        , _database(std::move(database))
        , _options(std::move(options)) {}

protected:
    void run() override {
        // The inner block destroys the QSqlDatabase handle before removeDatabase(), which Qt
        // requires to be called with no handle to that connection left.
        const QString name = QStringLiteral("orquel-listen");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(_host);
            db.setPort(_port);
            db.setUserName(_user);
            db.setPassword(_password);
            db.setDatabaseName(_database);
            if (!_options.isEmpty()) db.setConnectOptions(_options);
            // On failure the thread reports the first line of the error and ends; direct calls of
            // notify() keep working.
            if (!db.open() || !db.driver()->subscribeToNotification(QStringLiteral("orquel_changes"))) {
                std::fprintf(stderr, "change notifications from other servers are off: %s\n",
                             qPrintable(db.lastError().text().section(QLatin1Char('\n'), 0, 0)));
            } else {
                QObject::connect(db.driver(), &QSqlDriver::notification, db.driver(),
                                 [this](const QString&, QSqlDriver::NotificationSource, const QVariant&) {
                                     _notifier.notify();
                                 });
                // Also a wake-up now and then, should a notification be lost
                // with a dropped connection.
                QTimer tick;
                QObject::connect(&tick, &QTimer::timeout, [this] { _notifier.notify(); });
                tick.start(5000);
                exec();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    ChangeNotifier& _notifier;
    QString _host;
    int _port;
    QString _user, _password, _database, _options;
};

} // namespace

// Call once per notifier: assigning again destroys the earlier thread object, which Qt does not
// allow while it runs.
void ChangeNotifier::listenTo(const QString& host, int port, const QString& user, const QString& password,
                              const QString& database, const QString& options) {
    _listener = std::make_unique<ListenerThread>(*this, host, port, user, password, database, options);
    _listener->start();
}
