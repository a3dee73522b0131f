#include "UiTestSupport.h"

#include "theme/AppAppearance.h"
#include "theme/AppColors.h"
#include "theme/AppMotion.h"
#include "theme/AppTheme.h"
#include "theme/AppTranslations.h"
#include "theme/MacosThemeScope.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QPalette>
#include <QWidget>
#include <cmath>

namespace {

// Gives the relative luminance of an sRGB colour, from 0 for black to 1 for white, since the three
// weights add up to 1. Alpha is ignored, so the result only suits opaque colours.
double luminance(const QColor& c) {
    // Undoes the sRGB gamma. The straight part near black and the power curve meet at 0.04045,
    // where both give about 0.0031, so there is no jump between them.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the arguments does not matter, because the lighter colour always goes on top. Black
// on white gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

using ThemeTest = UiTest;

TEST(AppColorsTokens, LightAndDarkSetsHoldTheFixedValues) {
    struct Row {
        const char* name;
        // A pointer to member lets one row read the same token from both sets.
        QColor AppColors::*token;
        // Written as 0xAARRGGBB, the layout QColor::rgba() returns. The border's light value
        // 0x1F000000 is therefore black with alpha 31 of 255, not an opaque colour.
        quint32 light;
        quint32 dark;
    };
    const Row rows[] = {
        {"background", &AppColors::background, 0xFFFFFFFF, 0xFF1E1E1E},
        {"surface", &AppColors::surface, 0xFFF5F5F7, 0xFF2A2A2C},
        {"textPrimary", &AppColors::textPrimary, 0xFF1D1D1F, 0xFFF5F5F7},
        {"textSecondary", &AppColors::textSecondary, 0xFF6E6E73, 0xFF98989D},
        {"danger", &AppColors::danger, 0xFFFF3B30, 0xFFFF453A},
        {"success", &AppColors::success, 0xFF34C759, 0xFF30D158},
        {"warning", &AppColors::warning, 0xFFFF9500, 0xFFFF9F0A},
        {"border", &AppColors::border, 0x1F000000, 0x33FFFFFF},
    };
    for (const Row& r : rows) {
        // Names the token in a failure message, which would otherwise show just two numbers.
        SCOPED_TRACE(r.name);
        EXPECT_EQ((AppColors::light().*r.token).rgba(), r.light);
        EXPECT_EQ((AppColors::dark().*r.token).rgba(), r.dark);
    }
}

TEST(AppColorsTokens, LerpInterpolatesEveryChannelIncludingAlpha) {
    const AppColors& l = AppColors::light();
    const AppColors& d = AppColors::dark();
    // Both ends must be exact, because a finished animation is compared for equality with a set
    // further down.
    EXPECT_EQ(l.lerp(d, 0), l);
    EXPECT_EQ(l.lerp(d, 1), d);
    const AppColors mid = l.lerp(d, 0.5);
    // background 0xFF..FF to 0x1E: (255 + 30) / 2 = 142.5, rounded away from zero
    EXPECT_EQ(mid.background, QColor(143, 143, 143, 255));
    // border: black at 0x1F to white at 0x33, alpha (31 + 51) / 2 = 41
    EXPECT_EQ(mid.border.alpha(), 41);
    // Red goes from 0 to 255, so the middle is 127.5 and rounds to 128. Colour and alpha are
    // interpolated separately; weighting red by alpha would give a higher value here.
    EXPECT_EQ(mid.border.red(), 128);
    // Without another set the set stays as it is.
    EXPECT_EQ(l.lerp(static_cast<const AppColors*>(nullptr), 0.7), l);
}

TEST(AppColorsTokens, TextTokensReadOnTheirBackgroundsAtLeast4_5To1) {
    // Two texts on two backgrounds in two sets make eight pairs, and a change to one of these
    // tokens can break several of them.
    for (const AppColors* set : {&AppColors::light(), &AppColors::dark()}) {
        for (const QColor& text : {set->textPrimary, set->textSecondary}) {
            for (const QColor& bg : {set->background, set->surface}) {
                SCOPED_TRACE((text.name() + " on " + bg.name()).toStdString());
                EXPECT_GE(contrast(text, bg), 4.5);
            }
        }
    }
}

TEST_F(ThemeTest, OfGivesTheLightSetWhereNoSetIsAttachedAlsoInDarkMode) {
    QWidget bare;
    // The reset must come before the first lookups, as an installed theme would supply a set of
    // its own and the fallback would not be reached.
    AppAppearance::resetForTests(); // nothing installed: no theme anywhere
    EXPECT_EQ(AppColors::of(&bare), AppColors::light());
    EXPECT_EQ(AppColors::of(nullptr), AppColors::light());

    AppAppearance::instance().install();
    AppAppearance::instance().setBrightness(AppAppearance::Brightness::dark);
    // The change may be animated, and a colour set read halfway would equal neither the light nor
    // the dark one.
    ASSERT_TRUE(waitUntil([] { return !AppAppearance::instance().isAnimating(); }));
    EXPECT_EQ(AppColors::of(&bare), AppColors::dark()); // the application's theme carries the dark set

    QWidget page;
    auto* child = new QWidget(&page);
    AppTheme noTokens = AppTheme::dark();
    // The page now has a theme of its own but no colours in it. The child's lookup stops at that
    // theme and falls back to light, although the application's theme is dark at this point.
    noTokens.colors.reset();
    AppTheme::attach(&page, noTokens);
    EXPECT_EQ(AppColors::of(child), AppColors::light());
}

TEST_F(ThemeTest, ReducedMotionGivesZeroForEveryDuration) {
    QWidget w;
    // With motion not reduced the base passes through unchanged, including values that are not
    // named constants.
    for (int base : {AppMotion::standardMs, AppMotion::hoverMs, AppMotion::pressMs, 1, 1000}) {
        EXPECT_EQ(AppMotion::of(&w, base), base);
    }
    // Without a base the duration is 200.
    EXPECT_EQ(AppMotion::of(&w), 200);
    setReducedMotion(true);
    for (int base : {AppMotion::standardMs, AppMotion::hoverMs, AppMotion::pressMs, 1, 1000}) {
        EXPECT_EQ(AppMotion::of(&w, base), 0) << base;
    }
}

TEST_F(ThemeTest, ChangeOfBrightnessAnimatesThroughLerpUnlessReducedMotion) {
    auto& appearance = AppAppearance::instance();
    // Gathers the colours at each change signal. The connection is made before the brightness is
    // set, so the first steps are recorded too.
    QList<AppColors> frames;
    QObject::connect(&appearance, &AppAppearance::changed, &appearance,
                     [&] { frames << appearance.colors(); });
    appearance.setBrightness(AppAppearance::Brightness::dark);
    // The target brightness is reported at once, while the colours are still on their way to it.
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.isAnimating());
    ASSERT_TRUE(waitUntil([&] { return !appearance.isAnimating(); }, 5000));
    EXPECT_EQ(appearance.colors(), AppColors::dark());
    // The application palette has to arrive at the dark set as well, not just the colours held by
    // AppAppearance.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppColors::dark().background);
    // Some frame lay strictly between the two sets.
    const bool sawMiddle = std::any_of(frames.begin(), frames.end(), [](const AppColors& c) {
        // A direct switch would record only the two end sets, so a colour set that differs from
        // both shows that interpolation took place.
        return c != AppColors::light() && c != AppColors::dark();
    });
    EXPECT_TRUE(sawMiddle);

    setReducedMotion(true);
    appearance.setBrightness(AppAppearance::Brightness::light);
    // No waiting here: with reduced motion the light set must be in place when setBrightness
    // returns.
    EXPECT_FALSE(appearance.isAnimating());
    EXPECT_EQ(appearance.colors(), AppColors::light());
}

TEST_F(ThemeTest, SystemBrightnessIsFollowedOnlyInSystemMode) {
    setReducedMotion(true);
    auto& appearance = AppAppearance::instance();
    EXPECT_EQ(appearance.brightness(), AppAppearance::Brightness::system);
    desktop->setPrefersDark(true);
    EXPECT_TRUE(appearance.isDark());
    appearance.setBrightness(AppAppearance::Brightness::light);
    EXPECT_FALSE(appearance.isDark());
    // The preference is already dark, so it goes to light and back to make real changes that a
    // fixed brightness has to ignore.
    desktop->setPrefersDark(false);
    desktop->setPrefersDark(true);
    EXPECT_FALSE(appearance.isDark());
    // Going back to system mode must pick up the desktop's present preference without waiting for
    // another change.
    appearance.setBrightness(AppAppearance::Brightness::system);
    EXPECT_TRUE(appearance.isDark());
}

TEST_F(ThemeTest, AccentFollowsTheDesktopAndTurnsRedUnderDestructiveAccent) {
    QWidget page;
    auto* plain = new QWidget(&page);
    auto* holder = withDestructiveAccent(new QWidget(&page));
    // The accent is looked up through the parents, so a widget inside the holder is affected while
    // its sibling's side of the page is not.
    auto* inner = new QWidget(holder);
    EXPECT_EQ(appAccentColor(plain), appSeedBlue(false)); // the desktop reports none
    desktop->setAccentColor(QColor("#AF52DE"));
    EXPECT_EQ(appAccentColor(plain), QColor("#AF52DE"));
    // The destructive accent wins over the desktop's purple, which is still set.
    EXPECT_EQ(appAccentColor(inner), AppColors::light().danger);
}

TEST_F(ThemeTest, ScopeFollowsTheWindowsActiveState) {
    QWidget first;
    auto* scope = new MacosThemeScope(new QWidget(), &first);
    auto* control = new QWidget(scope->child());
    first.resize(200, 100);
    QWidget second;
    second.resize(200, 100);
    EXPECT_TRUE(appWindowIsMain(control)); // never shown: counts as main
    first.show();
    first.activateWindow();
    // Activation is up to the window system and arrives later. Without it the following checks
    // would say nothing, so the test stops here if it fails.
    ASSERT_TRUE(waitUntil([&] { return first.isActiveWindow(); }));
    EXPECT_TRUE(appWindowIsMain(control));
    second.show();
    second.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return second.isActiveWindow(); }));
    // Waited for separately, because the scope may learn of the lost activation a little after the
    // second window reports its own.
    EXPECT_TRUE(waitUntil([&] { return !appWindowIsMain(control); }));
    first.activateWindow();
    EXPECT_TRUE(waitUntil([&] { return appWindowIsMain(control); }));
}

TEST(AppTranslationsTest, QtsOwnTextsComeInSpanish) {
    // Stops the test on failure, since the texts below depend on the installed translation.
    ASSERT_TRUE(AppTranslations::installQtSpanish());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    EXPECT_TRUE(AppTranslations::installQtSpanish()); // a second call changes nothing
    // The calendar of a date picker and number formats follow the Spanish locale.
    QCalendarWidget calendar;
    // Months and days count from 1 and Monday is day 1, so these are December and Monday.
    EXPECT_EQ(calendar.locale().monthName(12), QStringLiteral("diciembre"));
    EXPECT_EQ(calendar.locale().dayName(1, QLocale::ShortFormat), QStringLiteral("lun"));
    EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234,5"));
}

// Every text colour of the theme on the background it is drawn on reads at
// WCAG AA (4.5:1), in the light and the dark set; a toast's coloured edge and
// icons need 3:1 (non-text).
TEST(ThemeContrastTest, EveryTextOnItsBackgroundMeetsAA) {
    // The application's own formula is checked against known pairs before it is relied on. Grey
    // 0x77 on white gives 4.48, just short of 4.5, so a small error would show.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    for (bool dark : {false, true}) {
        const AppColors& set = dark ? AppColors::dark() : AppColors::light();
        const QList<AppColors::TextPair> pairs = set.textPairs(dark);
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(pairs.isEmpty());
        for (const AppColors::TextPair& pair : pairs) {
            // The pair's name decides the limit: one that contains "icon" in lower case needs 3.0,
            // another needs 4.5. Renaming a pair can therefore change what is asked of it.
            const double needed = pair.name.contains("icon") ? 3.0 : 4.5;
            const double ratio = contrastRatio(pair.text, pair.background);
            EXPECT_GE(ratio, needed) << (dark ? "dark: " : "light: ") << pair.name.toStdString() << " "
                                     << pair.text.name().toStdString() << " on "
                                     << pair.background.name().toStdString();
        }
    }
    // The success message's text on its pale green box, which was hard to read.
    const AppColors& light = AppColors::light();
    // Shows that the plain success colour falls short on its own tint, which is why readableText
    // has to adjust it before the next check can hold.
    EXPECT_LT(contrastRatio(light.success, AppColors::toneTint(light.success, light.background)), 3.0);
    EXPECT_GE(contrastRatio(light.readableText(light.success),
                            AppColors::toneTint(light.success, light.background)),
              4.5);
}
