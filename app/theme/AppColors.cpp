/*
 * Supplies the light and dark token sets, blends between them and picks the set for a widget: an
 * attached theme first, then the installed application appearance, then light.
 */
#include "AppColors.h"

#include "AppAppearance.h"
#include "AppTheme.h"

#include <QWidget>
#include <cmath>

namespace {
// fromRgba keeps the alpha byte, which the border tokens need: 0x1F000000 is black at alpha 31 of
// 255.
QColor argb(quint32 v) {
    return QColor::fromRgba(v);
}

int mix(int a, int b, double t) {
    // Rounds instead of truncating: 255 to 30 at 0.5 is 142.5 and gives 143.
    return int(std::lround(a + (b - a) * t));
}
} // namespace

const AppColors& AppColors::light() {
    static const AppColors set{argb(0xFFFFFFFF), argb(0xFFF5F5F7), argb(0xFF1D1D1F), argb(0xFF6E6E73),
                               argb(0xFFFF3B30), argb(0xFF34C759), argb(0xFFFF9500), argb(0x1F000000)};
    return set;
}

const AppColors& AppColors::dark() {
    static const AppColors set{argb(0xFF1E1E1E), argb(0xFF2A2A2C), argb(0xFFF5F5F7), argb(0xFF98989D),
                               argb(0xFFFF453A), argb(0xFF30D158), argb(0xFFFF9F0A), argb(0x33FFFFFF)};
    return set;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(mix(a.red(), b.red(), t), mix(a.green(), b.green(), t), mix(a.blue(), b.blue(), t),
                  mix(a.alpha(), b.alpha(), t));
}

AppColors AppColors::lerp(const AppColors& other, double t) const {
    return {lerpColor(background, other.background, t),   lerpColor(surface, other.surface, t),
            lerpColor(textPrimary, other.textPrimary, t), lerpColor(textSecondary, other.textSecondary, t),
            lerpColor(danger, other.danger, t),           lerpColor(success, other.success, t),
            lerpColor(warning, other.warning, t),         lerpColor(border, other.border, t)};
}

AppColors AppColors::of(const QWidget* context) {
    // An attached theme without colours gives the light set, not the application's.
    if (auto attached = AppTheme::attachedTo(context)) return attached->colors.value_or(light());
    // exists() comes first because instance() would create the object.
    if (AppAppearance::exists() && AppAppearance::instance().isInstalled())
        return AppAppearance::instance().colors();
    return light();
}
