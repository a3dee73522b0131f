#pragma once

#include <QColor>
#include <functional>
#include <map>

// What the desktop says about appearance: the accent colour the user chose,
// whether it prefers a dark look, and whether it asks for reduced motion.
// The host registers the real implementation; tests register a fake.
// Implementations call notifyChanged() whenever any of the three changes.
class SystemAppearance {
public:
    using Listener = std::function<void()>;

    virtual ~SystemAppearance() = default;

    // The user's accent colour; an invalid colour when the desktop has none.
    virtual QColor accentColor() const = 0;
    // True when the desktop prefers a dark appearance.
    virtual bool prefersDark() const = 0;
    // True when the desktop asks applications to avoid animations.
    virtual bool reducedMotion() const = 0;

    // Calls `listener` after every change; the returned id removes it again.
    int addChangeListener(Listener listener) {
        const int id = ++_lastListenerId;
        _listeners.emplace(id, std::move(listener));
        return id;
    }
    void removeChangeListener(int id) { _listeners.erase(id); }

protected:
    void notifyChanged() {
        // Copy first: a listener may add or remove listeners.
        const auto listeners = _listeners;
        for (const auto& [id, listener] : listeners)
            listener();
    }

private:
    std::map<int, Listener> _listeners;
    int _lastListenerId = 0;
};
