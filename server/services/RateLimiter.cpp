#include "services/RateLimiter.h"

#include <algorithm>

namespace {
// No window is longer than this; older events can always be dropped.
constexpr std::chrono::hours kLongestWindow{1};
} // namespace

int RateLimiter::retryAfterLocked(const QString& key, Rule rule, Clock::time_point now) {
    auto it = _events.find(key);
    if (it == _events.end()) return 0;
    auto& q = it.value();
    while (!q.empty() && q.front() + rule.window <= now)
        q.pop_front();
    if (int(q.size()) < rule.limit) return 0;
    // The oldest event inside the window decides when a slot frees up.
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(q[q.size() - size_t(rule.limit)] +
                                                                       rule.window - now);
    return std::max<int>(1, int(wait.count()) + 1);
}

void RateLimiter::sweepLocked(Clock::time_point now) {
    if (++_sinceSweep < 1000) return;
    _sinceSweep = 0;
    for (auto it = _events.begin(); it != _events.end();) {
        auto& q = it.value();
        while (!q.empty() && q.front() + kLongestWindow <= now)
            q.pop_front();
        it = q.empty() ? _events.erase(it) : std::next(it);
    }
}

int RateLimiter::retryAfter(const QString& key, Rule rule) {
    if (!_enabled) return 0;
    std::lock_guard lock(_mutex);
    return retryAfterLocked(key, rule, Clock::now());
}

void RateLimiter::record(const QString& key, Rule rule) {
    if (!_enabled) return;
    std::lock_guard lock(_mutex);
    const auto now = Clock::now();
    sweepLocked(now);
    auto& q = _events[key];
    q.push_back(now);
    // Keep no more than needed to answer for this rule.
    while (int(q.size()) > rule.limit * 2)
        q.pop_front();
}

int RateLimiter::attempt(const QString& key, Rule rule) {
    if (!_enabled) return 0;
    std::lock_guard lock(_mutex);
    const auto now = Clock::now();
    sweepLocked(now);
    const int wait = retryAfterLocked(key, rule, now);
    if (wait > 0) return wait;
    auto& q = _events[key];
    q.push_back(now);
    return 0;
}

void RateLimiter::reset(const QString& key) {
    if (!_enabled) return;
    std::lock_guard lock(_mutex);
    _events.remove(key);
}
