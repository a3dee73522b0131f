#pragma once

#include "SystemAppearance.h"

// A desktop appearance that tests set by hand; every setter notifies.
class FakeSystemAppearance : public SystemAppearance {
public:
    QColor accentColor() const override { return _accent; }
    bool prefersDark() const override { return _dark; }
    bool reducedMotion() const override { return _reducedMotion; }

    void setAccentColor(const QColor& color);
    void setPrefersDark(bool dark);
    void setReducedMotion(bool reduced);

private:
    QColor _accent;
    bool _dark = false;
    bool _reducedMotion = false;
};
