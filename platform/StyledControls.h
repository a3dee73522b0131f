#pragma once

#include <QString>

// Support of the macOS-styled controls: the base style they paint over.
class StyledControls {
public:
    virtual ~StyledControls() = default;
    // Name of the base widget style ("macos" on macOS, "Fusion" elsewhere).
    virtual QString baseStyleName() const = 0;
    // Makes the base style the application's style; false when it is not available.
    virtual bool applyBaseStyle() = 0;
};
