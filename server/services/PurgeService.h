#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ObjectStore;
namespace storage {
class Storage;
}

// Removes accounts whose scheduled deletion time has come, with their
// catalogs, sessions, tokens, file rows and stored objects.
class PurgeService {
public:
    PurgeService(storage::Storage& storage, ObjectStore* objects)
        : _storage(storage)
        , _objects(objects) {}
    ~PurgeService();

    // Row history (replaced states, deleted rows, op answers) older than
    // this is dropped by each pass; 0 keeps it all.
    void setHistoryRetention(qint64 micros) { _historyMicros = micros; }

    // One pass as of the given instant (microseconds since the epoch, UTC).
    // Returns the number of accounts removed.
    int runOnce(qint64 asOfMicros);

    // Runs a pass now and then every interval on a background thread.
    void startPeriodic(std::chrono::seconds interval);
    void stop();

private:
    storage::Storage& _storage;
    ObjectStore* _objects;
    qint64 _historyMicros = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _stopping = false;
};
