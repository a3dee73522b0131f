#pragma once

#include "UpdateFramework.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <functional>

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// Lets queued deliveries run for a moment (for "nothing happens" checks).
inline void settle(int ms = 50) {
    waitUntil([] { return false; }, ms);
}

// An update framework that records what it is asked, as "feed <url>",
// "interval <s>", "check background" / "check user"; `failOn` makes the call
// whose record starts with it throw.
class FakeUpdateFramework : public UpdateFramework {
public:
    QStringList calls;
    QString failOn;

    QCoro::Task<void> setFeedUrl(QString url) override {
        record(QStringLiteral("feed ") + url);
        co_return;
    }
    QCoro::Task<void> setUpdateCheckInterval(int seconds) override {
        record(QStringLiteral("interval %1").arg(seconds));
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override {
        record(inBackground ? QStringLiteral("check background") : QStringLiteral("check user"));
        co_return;
    }
    int count(const QString& call) const { return int(calls.count(call)); }

private:
    void record(const QString& call) {
        calls << call;
        if (!failOn.isEmpty() && call.startsWith(failOn))
            throw UpdateFrameworkError("el framework no responde");
    }
};
