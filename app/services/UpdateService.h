#pragma once

#include "StandardMethodCodec.h"

#include <QCoroTask>
#include <QString>

// Connects App to the update framework the host ships: at start-up it gives the
// framework the feed address and the check interval, listens on the updates
// channel for checks the user starts from the host's menu, and starts a silent
// check. Static operations only.
class UpdateService {
public:
    static constexpr const char* kChannelName = "orquelcatalogo/updates";
    static constexpr const char* kCheckForUpdatesMethod = "checkForUpdates";
    static constexpr int kCheckIntervalSeconds = 86400;

    // Once per process; a second call does nothing. Failures are logged.
    static QCoro::Task<void> init();
    // A check started by the user; nothing before init() has succeeded.
    static QCoro::Task<void> checkNow();

    // The feed address: the build setting, or ORQUEL_APPCAST_URL from the environment.
    static QString feedUrl();
    static bool isInitialized() { return _initialized; }
    // Back to "never initialised"; for tests (does not remove the channel handler).
    static void resetForTests();

private:
    UpdateService() = delete;
    static QCoro::Task<MethodResult> _handleCall(MethodCall call);

    static bool _initialized;
    static bool _initializing;
};
