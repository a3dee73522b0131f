#pragma once

#include "../integration/ClientFixture.h"
#include "FakeConnectivity.h"
#include "services/FileCacheService.h"
#include "services/LocalStorageService.h"
#include "services/SyncService.h"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

// Client fixture plus a controllable link, a private data folder for the
// local cache and queue, and fresh synchronisation services.
class StateFixture : public ClientFixture {
public:
    std::shared_ptr<FakeConnectivity> link = std::make_shared<FakeConnectivity>();
    QTemporaryDir dataHome;

    void setUpState(const QString& baseUrl) {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        // Files kept for offline use land here too, never in the real cache.
        qputenv("XDG_CACHE_HOME", (dataHome.path() + "/cache").toUtf8());
        FileCacheService::resetForTests();
        setUpClient(baseUrl);
        PluginRegistry::instance().registerPlugin<Connectivity>(QStringLiteral("connectivity"), link);
        LocalStorageService::resetForTests();
        SyncService::resetForTests();
    }
    static void tearDownState() {
        FileCacheService::resetForTests();
        SyncService::resetForTests();
        LocalStorageService::resetForTests();
        tearDownClient();
    }
    static LocalStorageService& storage() { return LocalStorageService::instance(); }
    static SyncService& sync() { return SyncService::instance(); }
};

// Lets the event loop run for `ms` (timers, replies, listeners).
inline QCoro::Task<void> pause(int ms) {
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

inline void settle(int ms = 50) {
    testing_support::runTask(pause(ms));
}

// Waits until `done` holds or `ms` passes; true when it holds.
template <typename F> bool waitUntil(F done, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        settle(20);
    }
    return done();
}
