#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <mutex>

// Sliding-window counters in memory, keyed by a text such as
// "login-account:ana@example.com". Counters vanish with the process.
class RateLimiter {
public:
    struct Rule {
        int limit;
        std::chrono::seconds window;
    };

    explicit RateLimiter(bool enabled)
        : _enabled(enabled) {}
    bool enabled() const { return _enabled; }

    // Seconds until another event under this key is allowed; 0 when allowed now.
    int retryAfter(const QString& key, Rule rule);
    // Counts one event under this key.
    void record(const QString& key, Rule rule);
    // Counts one attempt if allowed. Returns 0 when the attempt may proceed,
    // otherwise the seconds to wait (the attempt is not counted).
    int attempt(const QString& key, Rule rule);
    void reset(const QString& key);

private:
    using Clock = std::chrono::steady_clock;
    int retryAfterLocked(const QString& key, Rule rule, Clock::time_point now);
    void sweepLocked(Clock::time_point now);

    bool _enabled;
    std::mutex _mutex;
    QHash<QString, std::deque<Clock::time_point>> _events;
    int _sinceSweep = 0;
};
