/*
 * Turns a base duration into 0 under reduced motion, asking at each call and ignoring the widget.
 */
#include "AppMotion.h"

#include "AppAppearance.h"

int AppMotion::of(const QWidget* /*context*/, int baseMs) {
    return AppAppearance::instance().reducedMotion() ? 0 : baseMs;
}
