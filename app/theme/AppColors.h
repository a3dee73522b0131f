#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>

class QWidget;

// The eight colour tokens every control paints with, in a light and a dark set.
struct AppColors {
    QColor background;
    QColor surface;
    QColor textPrimary;
    QColor textSecondary;
    QColor danger;
    QColor success;
    QColor warning;
    QColor border;

    static const AppColors& light();
    static const AppColors& dark();

    // The set attached to the theme in effect for `context` (the nearest theme
    // attached to the widget or one of its parents, else the application's);
    // the light set when that theme carries none or no theme is attached.
    static AppColors of(const QWidget* context);

    // Each token interpolated channel by channel (alpha included) towards
    // `other` at t (0 gives this set, 1 gives `other`).
    AppColors lerp(const AppColors& other, double t) const;
    // Without another set, this set unchanged.
    AppColors lerp(const AppColors* other, double t) const { return other ? lerp(*other, t) : *this; }

    // `tone` (danger, success, warning) as text on this set's background and
    // surface: moved towards textPrimary just as far as WCAG AA asks (4.5:1).
    // Fills and icons keep the tone itself.
    QColor readableText(const QColor& tone) const;
    // The tinted box of an inline message in `tone`, flattened on `under`.
    static QColor toneTint(const QColor& tone, const QColor& under);

    // A text colour on the background it is drawn on.
    struct TextPair {
        QString name;
        QColor text;
        QColor background;
    };
    // Every text-on-background pair the controls paint with this set (the
    // tones on the page, inline messages on their tint, toasts, the accent
    // buttons), for checking contrast.
    QList<TextPair> textPairs(bool dark) const;

    bool operator==(const AppColors&) const = default;
};

// WCAG 2 contrast ratio of two colours (translucent ones flattened on white), 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `color` moved towards `target` in small steps until it reaches `ratio`
// against `background` (opaque), or `target` itself.
QColor withContrast(const QColor& color, const QColor& background, const QColor& target, double ratio = 4.5);
// The accent (or a tone) as the label of a plain button on `background`:
// moved towards black on light backgrounds, white on dark ones, as far as AA asks.
QColor appAccentText(const QColor& accent, const QColor& background);
// The accent (or a tone) as the fill of a button with a white label: darkened as far as AA asks.
QColor appAccentFill(const QColor& accent);
// The one toast colour (the neutral dark bar) and its text.
QColor appToastBackground(bool dark);
QColor appToastText();

Q_DECLARE_METATYPE(AppColors)

// Channel-wise linear interpolation of two colours in ARGB.
QColor lerpColor(const QColor& a, const QColor& b, double t);
