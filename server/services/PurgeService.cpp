/*
 * Runs purge passes, on demand through runOnce() or repeatedly on a background thread. A pass
 * drops expired tokens and old history, then removes due accounts one by one: rows first, then the
 * stored objects whose keys the removal returned. The lock is not held during a pass, so stop()
 * can ask for the end meanwhile; it then waits for that pass.
 */
#include "services/PurgeService.h"

#include "objectstore/ObjectStore.h"
#include "services/Clock.h"
#include "storage/Storage.h"

#include <cstdio>

PurgeService::~PurgeService() {
    stop();
}

int PurgeService::runOnce(qint64 asOfMicros) {
    // Expired tokens and rate-limit counters go by the server's clock, whatever
    // instant the accounts are purged as of.
    _storage.removeExpiredTokens(nowMicros());
    if (_historyMicros > 0) _storage.dropHistoryBefore(nowMicros() - _historyMicros);
    int removed = 0;
    for (const QString& id : _storage.usersDueForRemoval(asOfMicros)) {
        const auto keys = _storage.removeUser(id, asOfMicros);
        if (!keys) continue; // restored in the meantime
        ++removed;
        for (const QString& key : *keys) {
            // A failed removal is logged and not tried again here; the account still counts as
            // removed.
            if (!_objects || !_objects->remove(key))
                std::fprintf(stderr, "purge: could not remove stored object %s\n", qPrintable(key));
        }
    }
    return removed;
}

void PurgeService::startPeriodic(std::chrono::seconds interval) {
    // Start once: assigning over a thread that has not been joined ends the program.
    _thread = std::thread([this, interval] {
        std::unique_lock lock(_mutex);
        while (!_stopping) {
            lock.unlock();
            // An exception leaving the thread would end the program; caught here, it costs one
            // pass.
            try {
                const int n = runOnce(nowMicros());
                if (n > 0) std::fprintf(stderr, "purge: removed %d account(s)\n", n);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "purge failed: %s\n", e.what());
            }
            lock.lock();
            _cv.wait_for(lock, interval, [this] { return _stopping; });
        }
    });
}

void PurgeService::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _cv.notify_all();
    if (_thread.joinable()) _thread.join();
}
