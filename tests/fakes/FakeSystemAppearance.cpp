/*
 * Each setter stores its value before notifying, so listeners that read back see the new one, and
 * an unchanged value notifies too.
 */
#include "FakeSystemAppearance.h"

void FakeSystemAppearance::setAccentColor(const QColor& color) {
    _accent = color;
    notifyChanged();
}

void FakeSystemAppearance::setPrefersDark(bool dark) {
    _dark = dark;
    notifyChanged();
}

void FakeSystemAppearance::setReducedMotion(bool reduced) {
    _reducedMotion = reduced;
    notifyChanged();
}
