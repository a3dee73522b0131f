#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <mutex>

namespace storage {
class Storage;
}

// Counters of events keyed by a text such as "login-account:<id>", each
// under a rule (so many events per window). This one keeps sliding windows
// in memory: they vanish with the process and are not shared, which suits a
// server that is alone on its database (SQLite). SharedRateLimiter keeps
// them in the database for servers that share one (PostgreSQL).
// Time is the server's clock (services/Clock.h).
class RateLimiter {
public:
    struct Rule {
        int limit;
        std::chrono::seconds window;
    };

    explicit RateLimiter(bool enabled)
        : _enabled(enabled) {}
    virtual ~RateLimiter() = default;
    bool enabled() const { return _enabled; }

    // Seconds until another event under this key is allowed; 0 when allowed now.
    virtual int retryAfter(const QString& key, Rule rule);
    // Counts one event under this key.
    virtual void record(const QString& key, Rule rule);
    // Counts one attempt if allowed. Returns 0 when the attempt may proceed,
    // otherwise the seconds to wait.
    virtual int attempt(const QString& key, Rule rule);
    virtual void reset(const QString& key);

protected:
    // Whole seconds to wait for `micros`, at least 1 (the value of Retry-After).
    static int waitSeconds(qint64 micros);

private:
    int retryAfterLocked(const QString& key, Rule rule, qint64 now);
    void sweepLocked(qint64 now);

    bool _enabled;
    std::mutex _mutex;
    QHash<QString, std::deque<qint64>> _events; // event times, microseconds
    int _sinceSweep = 0;
};

// Counters in the database, one row per key with a fixed window that starts
// at the key's first event; every server on the database counts into the
// same rows with one atomic statement. The purge drops expired rows.
class SharedRateLimiter final : public RateLimiter {
public:
    SharedRateLimiter(bool enabled, storage::Storage& storage)
        : RateLimiter(enabled)
        , _storage(storage) {}

    int retryAfter(const QString& key, Rule rule) override;
    void record(const QString& key, Rule rule) override;
    int attempt(const QString& key, Rule rule) override;
    void reset(const QString& key) override;

private:
    storage::Storage& _storage;
};
