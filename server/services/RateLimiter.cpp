#include "services/RateLimiter.h"

#include "services/Clock.h"
#include "services/Crypto.h"
#include "storage/Storage.h"

#include <algorithm>

namespace {
// No window is longer than this; older events can always be dropped.
constexpr qint64 kLongestWindowMicros = 3600 * kMicrosPerSecond;

qint64 micros(std::chrono::seconds s) {
    return qint64(s.count()) * kMicrosPerSecond;
}
} // namespace

int RateLimiter::waitSeconds(qint64 micros) {
    return std::max<int>(1, int(micros / kMicrosPerSecond) + 1);
}

int RateLimiter::retryAfterLocked(const QString& key, Rule rule, qint64 now) {
    auto it = _events.find(key);
    if (it == _events.end()) return 0;
    auto& q = it.value();
    while (!q.empty() && q.front() + micros(rule.window) <= now)
        q.pop_front();
    if (int(q.size()) < rule.limit) return 0;
    // The oldest event inside the window decides when a slot frees up.
    return waitSeconds(q[q.size() - size_t(rule.limit)] + micros(rule.window) - now);
}

void RateLimiter::sweepLocked(qint64 now) {
    if (++_sinceSweep < 1000) return;
    _sinceSweep = 0;
    for (auto it = _events.begin(); it != _events.end();) {
        auto& q = it.value();
        while (!q.empty() && q.front() + kLongestWindowMicros <= now)
            q.pop_front();
        it = q.empty() ? _events.erase(it) : std::next(it);
    }
}

int RateLimiter::retryAfter(const QString& key, Rule rule) {
    if (!_enabled) return 0;
    std::lock_guard lock(_mutex);
    return retryAfterLocked(key, rule, nowMicros());
}

void RateLimiter::record(const QString& key, Rule rule) {
    if (!_enabled) return;
    std::lock_guard lock(_mutex);
    const qint64 now = nowMicros();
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
    const qint64 now = nowMicros();
    sweepLocked(now);
    const int wait = retryAfterLocked(key, rule, now);
    if (wait > 0) return wait;
    _events[key].push_back(now);
    return 0;
}

void RateLimiter::reset(const QString& key) {
    if (!_enabled) return;
    std::lock_guard lock(_mutex);
    _events.remove(key);
}

// Keys hold e-mail addresses and client addresses: rows are keyed by their
// hash, which also bounds the key's size.
int SharedRateLimiter::retryAfter(const QString& key, Rule rule) {
    if (!enabled()) return 0;
    const qint64 now = nowMicros();
    const auto count = _storage.findRateCount(crypto::sha256Hex(key), now);
    if (!count || count->hits < rule.limit) return 0;
    return waitSeconds(count->windowEnd - now);
}

void SharedRateLimiter::record(const QString& key, Rule rule) {
    if (!enabled()) return;
    _storage.countRateEvent(crypto::sha256Hex(key), nowMicros(), micros(rule.window));
}

int SharedRateLimiter::attempt(const QString& key, Rule rule) {
    if (!enabled()) return 0;
    // Counted either way: in a fixed window a refused attempt does not move
    // the moment the window ends.
    const qint64 now = nowMicros();
    const auto count = _storage.countRateEvent(crypto::sha256Hex(key), now, micros(rule.window));
    if (count.hits <= rule.limit) return 0;
    return waitSeconds(count.windowEnd - now);
}

void SharedRateLimiter::reset(const QString& key) {
    if (!enabled()) return;
    _storage.clearRateCount(crypto::sha256Hex(key));
}
