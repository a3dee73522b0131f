/*
 * Writes each line to standard output and copies it to every live Capture. One mutex guards the
 * output, the list of captures and their stored lines, so lines from several threads do not mix.
 */
#include "Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>
#include <vector>

namespace Log {

namespace {
QMutex& mutex() {
    static QMutex m;
    return m;
}
std::vector<Capture*>& captures() {
    static std::vector<Capture*> c;
    return c;
}
std::atomic<bool> echo{true};
// Follows the size of the capture list, so enabled() can answer without taking the mutex.
std::atomic<int> captureCount{0};
} // namespace

void line(const QString& text) {
    QMutexLocker lock(&mutex());
    if (echo.load(std::memory_order_relaxed)) {
        const QByteArray utf8 = text.toUtf8();
        std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    for (Capture* c : captures())
        c->add(text);
}

bool enabled() {
    return echo.load(std::memory_order_relaxed) || captureCount.load() > 0;
}

void setEcho(bool on) {
    echo.store(on);
}

Capture::Capture() {
    QMutexLocker lock(&mutex());
    captures().push_back(this);
    ++captureCount;
}

Capture::~Capture() {
    QMutexLocker lock(&mutex());
    auto& c = captures();
    std::erase(c, this);
    --captureCount;
}

// Takes no lock: line() already holds the mutex, which is not recursive, so locking again would
// deadlock.
void Capture::add(const QString& text) {
    _lines << text;
}

QStringList Capture::lines() const {
    QMutexLocker lock(&mutex());
    return _lines;
}

bool Capture::contains(const QString& fragment) const {
    // count() does the locking, so none is taken here.
    return count(fragment) > 0;
}

int Capture::count(const QString& fragment) const {
    QMutexLocker lock(&mutex());
    int n = 0;
    for (const QString& l : _lines)
        if (l.contains(fragment)) ++n;
    return n;
}

void Capture::clear() {
    QMutexLocker lock(&mutex());
    _lines.clear();
}

} // namespace Log
