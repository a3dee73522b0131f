#pragma once

#include "Connectivity.h"

#include <QCoroTimer>
#include <QMap>
#include <QTimer>
#include <stdexcept>

// A connectivity monitor whose answers, delays, failures and change events the test controls.
class FakeConnectivity : public Connectivity {
public:
    QList<LinkKind> kinds{LinkKind::wifi};
    int delayMs = 0;   // answer after this long
    bool fail = false; // the check throws
    bool failSubscribe = false;
    int checks = 0;

    void setOnline(bool online) {
        kinds = online ? QList<LinkKind>{LinkKind::wifi} : QList<LinkKind>{LinkKind::none};
    }

    QCoro::Task<QList<LinkKind>> checkConnectivity() override {
        ++checks;
        if (delayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delayMs);
            co_await timer;
        }
        if (fail) throw std::runtime_error("monitor unavailable");
        // A copy: GCC 12 moves a member named in co_return out of the object.
        const QList<LinkKind> answer = kinds;
        co_return answer;
    }
    int subscribe(Listener onChange, ErrorListener onError) override {
        if (failSubscribe) throw std::runtime_error("no D-Bus");
        const int id = _next++;
        _listeners.insert(id, {std::move(onChange), std::move(onError)});
        return id;
    }
    void unsubscribe(int id) override { _listeners.remove(id); }

    // Changes the link and tells the subscribers.
    void change(bool online) {
        setOnline(online);
        const auto ls = _listeners;
        for (const auto& l : ls)
            l.first(kinds);
    }
    void streamError(const QString& e) {
        const auto ls = _listeners;
        for (const auto& l : ls)
            l.second(e);
    }
    int subscribers() const { return int(_listeners.size()); }

private:
    QMap<int, std::pair<Listener, ErrorListener>> _listeners;
    int _next = 1;
};
