#pragma once

// Keeps the screen from sleeping while something plays.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    // Returns whether the screen is now kept awake.
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};
