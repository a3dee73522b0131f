#pragma once

#include "WakeLock.h"

// Keeps the screen awake through the desktop's screen saver service
// (org.freedesktop.ScreenSaver on the session bus); without it nothing happens.
class WakeLockPlugin : public WakeLock {
public:
    ~WakeLockPlugin() override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() const override { return _cookie != 0; }

private:
    unsigned int _cookie = 0;
};
