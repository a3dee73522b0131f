#pragma once

#include <QColor>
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

    bool operator==(const AppColors&) const = default;
};

Q_DECLARE_METATYPE(AppColors)

// Channel-wise linear interpolation of two colours in ARGB.
QColor lerpColor(const QColor& a, const QColor& b, double t);
