/*
 * Builds themes and finds the one that applies to a widget. A theme is assembled from a token set
 * and a primary colour, then stored on a widget as a dynamic property. Readers climb the parent
 * chain until they meet that property, so a theme attached nearer wins over one further out. The
 * red accent travels the same way, through a second property that holds only a flag. The font and
 * focus-ring helpers at the end use no theme.
 */
#include "AppTheme.h"

#include "AppAppearance.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr const char* themeProperty = "orquelAppTheme";
constexpr const char* destructiveProperty = "orquelDestructiveAccent";

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// Flattens a translucent token onto the background (palettes of some styles
// ignore alpha in places, and the standard widgets expect opaque colours).
QColor over(const QColor& top, const QColor& bottom) {
    // Building the top colour from rgb() makes it opaque, so its alpha counts only once, as the
    // blend weight. White at alpha 0x1A has weight 26/255, about a tenth of the way from the
    // bottom colour to white.
    return lerpColor(bottom, QColor(top.rgb()), top.alphaF());
}
} // namespace

QColor appSeedBlue(bool dark) {
    return dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

QPalette AppTheme::paletteFrom(const AppColors& c, bool dark, const QColor& primary) {
    QPalette p;
    const QColor borderSolid = over(c.border, c.background);
    const QColor button = dark ? over(withAlpha(Qt::white, 0x1A), c.surface) : c.background;
    // These roles are the same in focused and background windows; only the selection colours, set
    // after the loop, tell the two groups apart.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.background);
        p.setColor(group, QPalette::WindowText, c.textPrimary);
        p.setColor(group, QPalette::Base, dark ? c.surface : c.background);
        p.setColor(group, QPalette::AlternateBase, dark ? c.background : c.surface);
        p.setColor(group, QPalette::Text, c.textPrimary);
        p.setColor(group, QPalette::PlaceholderText, c.textSecondary);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, c.textPrimary);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, dark ? c.surface : c.textPrimary);
        p.setColor(group, QPalette::ToolTipText, dark ? c.textPrimary : c.background);
        p.setColor(group, QPalette::Light, dark ? over(withAlpha(Qt::white, 0x33), c.surface) : Qt::white);
        p.setColor(group, QPalette::Midlight, dark ? c.surface : c.surface);
        p.setColor(group, QPalette::Mid, borderSolid);
        p.setColor(group, QPalette::Dark,
                   dark ? over(withAlpha(Qt::black, 0x66), c.surface) : c.textSecondary);
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, primary.darker(120));
    }
    p.setColor(QPalette::Active, QPalette::Highlight, primary);
    p.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    // Background windows show selections in grey, as the desktop does.
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               dark ? QColor(0x46, 0x46, 0x46) : QColor(0xDC, 0xDC, 0xDC));
    // White text would be hard to read on the light grey selection, so the normal text colour is
    // used here.
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c.textPrimary);

    // Disabled text takes the secondary text colour, and the selection falls back to the flattened
    // border colour, so a disabled control shows no accent in its selection.
    const QColor disabledText = c.textSecondary;
    p.setColor(QPalette::Disabled, QPalette::Window, c.background);
    p.setColor(QPalette::Disabled, QPalette::Base, dark ? c.surface : c.background);
    p.setColor(QPalette::Disabled, QPalette::Button, button);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, borderSolid);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Mid, borderSolid);
    p.setColor(QPalette::Disabled, QPalette::Light, p.color(QPalette::Active, QPalette::Light));
    return p;
}

AppTheme AppTheme::light() {
    AppTheme t;
    t.isDark = false;
    t.colors = AppColors::light();
    t.primary = appSeedBlue(false);
    // Canvas and divider are copies of tokens. Code that replaces colors later has to copy them
    // again, as MacosThemeScope does.
    t.canvas = t.colors->background;
    t.divider = t.colors->border;
    t.palette = paletteFrom(*t.colors, false, t.primary);
    return t;
}

AppTheme AppTheme::dark() {
    AppTheme t;
    t.isDark = true;
    t.colors = AppColors::dark();
    t.primary = appSeedBlue(true);
    t.canvas = t.colors->background;
    t.divider = t.colors->border;
    t.palette = paletteFrom(*t.colors, true, t.primary);
    return t;
}

AppTheme AppTheme::macosLight(const QColor& accent) {
    AppTheme t = light();
    t.primary = accent.isValid() ? accent : appSeedBlue(false);
    // The palette from light() already has the seed blue in its highlight and link roles, so
    // changing primary alone would leave those roles blue.
    t.palette = paletteFrom(*t.colors, false, t.primary);
    return t;
}

AppTheme AppTheme::macosDark(const QColor& accent) {
    AppTheme t = dark();
    t.primary = accent.isValid() ? accent : appSeedBlue(true);
    t.palette = paletteFrom(*t.colors, true, t.primary);
    return t;
}

void AppTheme::attach(QWidget* widget, const AppTheme& theme) {
    if (!widget) return;
    // The property holds a copy of the theme: later changes to the caller's object have no effect
    // until attach is called again, which replaces the stored copy.
    widget->setProperty(themeProperty, QVariant::fromValue(theme));
    widget->update();
    // findChildren searches recursively, so deeper descendants are repainted too. They hold no
    // copy of their own and find the theme by climbing to this widget.
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->update();
}

std::optional<AppTheme> AppTheme::attachedTo(const QWidget* widget) {
    // The search starts at the widget itself. A null widget skips the loop and gives no theme.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(themeProperty);
        if (v.isValid()) return v.value<AppTheme>();
    }
    return std::nullopt;
}

QColor appAccentColor(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        // The flag is tested before the theme on each level, so a widget carrying both gives red.
        // A flag further out than a theme with a valid primary is not reached. The red itself is
        // looked up from the widget that asked, not from the one that carries the flag.
        if (w->property(destructiveProperty).toBool()) return AppColors::of(context).danger;
        const QVariant v = w->property(themeProperty);
        if (v.isValid()) {
            const QColor primary = v.value<AppTheme>().primary;
            // A theme without a valid primary does not end the search; an outer theme, or finally
            // the desktop accent, supplies the colour.
            if (primary.isValid()) return primary;
        }
    }
    return AppAppearance::instance().accentColor();
}

bool appWindowIsMain(const QWidget* context) {
    if (auto theme = AppTheme::attachedTo(context)) return theme->mainWindow;
    return true;
}

QWidget* withDestructiveAccent(QWidget* child) {
    if (child) {
        child->setProperty(destructiveProperty, true);
        child->update();
    }
    return child;
}

QFont appFont(AppTextStyle style) {
    // Starts from the application's default font, so only size and weight are changed and the
    // family is kept.
    QFont f;
    switch (style) {
    case AppTextStyle::body:
        f.setPixelSize(13);
        break;
    case AppTextStyle::small:
        f.setPixelSize(11);
        break;
    case AppTextStyle::headline:
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        break;
    case AppTextStyle::title:
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        break;
    }
    return f;
}

bool appShowsFocusRing(const QWidget* widget) {
    // Qt sets this attribute on the top-level window when focus moves by keyboard, so it is read
    // from window() and not from the widget itself.
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}
