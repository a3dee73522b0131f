/*
 * Supplies the light and dark token sets and the colour arithmetic that keeps text legible on
 * them. Contrast adjustments go through withContrast, which tries lerpColor blends and measures
 * each with contrastRatio; the accent and readable-text helpers choose the background and target
 * to pass. textPairs calls the same helpers, so its list holds adjusted colours, not raw tones.
 * AppColors::of picks the set for a widget: an attached theme first, then the installed
 * AppAppearance, then the light set.
 */
#include "AppColors.h"

#include "AppAppearance.h"
#include "AppTheme.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
QColor argb(quint32 v) {
    // fromRgba keeps the alpha byte; the plain QColor(QRgb) constructor drops it and would turn
    // the translucent borders opaque.
    return QColor::fromRgba(v);
}

int mix(int a, int b, double t) {
    // Rounds to nearest, since a bare int() would truncate: 255 to 30 at 0.5 is 142.5 and gives
    // 143. t is not clamped.
    return int(std::lround(a + (b - a) * t));
}
} // namespace

const AppColors& AppColors::light() {
    // Values are matched to the tokens by position, in the order AppColors declares them; a swap
    // still compiles.
    static const AppColors set{argb(0xFFFFFFFF), argb(0xFFF5F5F7), argb(0xFF1D1D1F), argb(0xFF6E6E73),
                               argb(0xFFFF3B30), argb(0xFF34C759), argb(0xFFFF9500), argb(0x1F000000)};
    return set;
}

const AppColors& AppColors::dark() {
    static const AppColors set{argb(0xFF1E1E1E), argb(0xFF2A2A2C), argb(0xFFF5F5F7), argb(0xFF98989D),
                               argb(0xFFFF453A), argb(0xFF30D158), argb(0xFFFF9F0A), argb(0x33FFFFFF)};
    return set;
}

namespace {
double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& color) {
    // Translucent colours are blended onto white first: the light border, black at alpha 31,
    // counts as grey 224.
    const QColor c = color.alpha() == 255 ? color : lerpColor(Qt::white, QColor(color.rgb()), color.alphaF());
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes argument order irrelevant; black on white gives 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withContrast(const QColor& color, const QColor& background, const QColor& target, double ratio) {
    // Step 0 tests the colour itself, then each step moves 2.5% further, so the first hit is the
    // smallest tested change.
    for (int step = 0; step <= 40; ++step) {
        const QColor c = lerpColor(color, target, step / 40.0);
        if (contrastRatio(c, background) >= ratio) return c;
    }
    // Reached when even the target misses the ratio; the caller gets no sign of it.
    return target;
}

QColor appAccentText(const QColor& accent, const QColor& background) {
    const QColor under(background.rgb());
    return withContrast(QColor(accent.rgb()), under,
                        luminance(under) > 0.4 ? QColor(Qt::black) : QColor(Qt::white));
}

QColor appAccentFill(const QColor& accent) {
    // The light danger red has about 3.55:1 against white; step 5 (12.5% towards black) gives
    // (223, 52, 42), just over 4.5:1.
    return withContrast(QColor(accent.rgb()), Qt::white, Qt::black);
}

QColor appToastBackground(bool dark) {
    return dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0x32, 0x32, 0x34);
}

QColor appToastText() {
    return Qt::white;
}

QColor AppColors::toneTint(const QColor& tone, const QColor& under) {
    return lerpColor(QColor(under.rgb()), QColor(tone.rgb()), 0.10);
}

QColor AppColors::readableText(const QColor& tone) const {
    // Against the page, the cards and the tinted box of a message in this tone.
    QColor c = QColor(tone.rgb());
    // Each pass starts from the previous result, so the shifts towards textPrimary add up, while
    // the tints still come from the original tone.
    for (const QColor& under : {background, surface, toneTint(tone, background), toneTint(tone, surface)})
        c = withContrast(c, QColor(under.rgb()), textPrimary);
    return c;
}

QList<AppColors::TextPair> AppColors::textPairs(bool dark) const {
    // Yields 26 pairs: 10 texts on surfaces, 6 messages on tints, 1 toast text, 6 for buttons and
    // 3 toast icons.
    QList<TextPair> pairs;
    const struct {
        const char* name;
        QColor color;
    } surfaces[] = {{"background", background}, {"surface", surface}};
    const struct {
        const char* name;
        QColor color;
    } texts[] = {{"textPrimary", textPrimary},
                 {"textSecondary", textSecondary},
                 {"danger text", readableText(danger)},
                 {"success text", readableText(success)},
                 {"warning text", readableText(warning)}};
    for (const auto& s : surfaces)
        for (const auto& t : texts)
            pairs.append({QStringLiteral("%1 on %2").arg(QLatin1String(t.name), QLatin1String(s.name)),
                          t.color, s.color});
    const struct {
        const char* name;
        QColor tone;
    } tones[] = {{"danger", danger}, {"success", success}, {"warning", warning}};
    for (const auto& s : surfaces)
        for (const auto& t : tones)
            pairs.append({QStringLiteral("%1 message on its tint over %2")
                              .arg(QLatin1String(t.name), QLatin1String(s.name)),
                          readableText(t.tone), toneTint(t.tone, s.color)});
    pairs.append({QStringLiteral("toast text"), appToastText(), appToastBackground(dark)});
    // Buttons in the default accent and in red: plain ones on the page, filled ones with a white label.
    for (const QColor& accent : {appSeedBlue(dark), danger}) {
        const QString name = accent == danger ? QStringLiteral("destructive") : QStringLiteral("accent");
        for (const auto& s : surfaces)
            pairs.append({QStringLiteral("%1 button text on %2").arg(name, QLatin1String(s.name)),
                          appAccentText(accent, s.color), s.color});
        // Added once per accent, because the label lies on the fill and not on either surface.
        pairs.append({QStringLiteral("%1 button label").arg(name), QColor(Qt::white), appAccentFill(accent)});
    }
    // A toast's tone shows as its icon and its edge, readable on the bar.
    for (const auto& t : tones)
        pairs.append({QStringLiteral("%1 icon on a toast").arg(QLatin1String(t.name)),
                      withContrast(t.tone, appToastBackground(dark), Qt::white, 3.0),
                      appToastBackground(dark)});
    return pairs;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // Halfway from the light border to the dark one gives grey 128 at alpha 41.
    return QColor(mix(a.red(), b.red(), t), mix(a.green(), b.green(), t), mix(a.blue(), b.blue(), t),
                  mix(a.alpha(), b.alpha(), t));
}

AppColors AppColors::lerp(const AppColors& other, double t) const {
    // Also positional: a token added to the struct but not here would come out as an invalid
    // QColor.
    return {lerpColor(background, other.background, t),   lerpColor(surface, other.surface, t),
            lerpColor(textPrimary, other.textPrimary, t), lerpColor(textSecondary, other.textSecondary, t),
            lerpColor(danger, other.danger, t),           lerpColor(success, other.success, t),
            lerpColor(warning, other.warning, t),         lerpColor(border, other.border, t)};
}

AppColors AppColors::of(const QWidget* context) {
    // An attached theme without colours ends the search with the light set, even when the
    // application is dark.
    if (auto attached = AppTheme::attachedTo(context)) return attached->colors.value_or(light());
    // exists() comes first because instance() would create the object just to answer a colour
    // query.
    if (AppAppearance::exists() && AppAppearance::instance().isInstalled())
        return AppAppearance::instance().colors();
    return light();
}
