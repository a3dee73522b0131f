#pragma once

#include <QCoroTask>
#include <QString>
#include <stdexcept>

class UpdateFrameworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bridge to the update framework the host ships: where the feed is, how often
// to look, and a check. Operations throw UpdateFrameworkError when the
// framework is missing or refuses.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    virtual QCoro::Task<void> setFeedUrl(QString url) = 0;
    virtual QCoro::Task<void> setUpdateCheckInterval(int seconds) = 0;
    // Hands a check to the framework; returns once the framework has accepted
    // it (not when the check ends). `inBackground`: silent unless something is found.
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;
};
