#pragma once

#include "StyledControls.h"

// The base style of the macOS-styled controls: the native one on macOS, Fusion elsewhere.
class StyledControlsPlugin : public StyledControls {
public:
    QString baseStyleName() const override;
    bool applyBaseStyle() override;
};
