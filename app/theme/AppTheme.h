#pragma once

#include "AppColors.h"

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QPalette>
#include <optional>

class QWidget;

// A theme: the palette for Qt's standard widgets plus what our own controls
// read. The general themes (light, dark) carry the token set; the macOS-styled
// themes replace canvas and divider by the tokens and use the accent colour
// as their primary colour.
struct AppTheme {
    bool isDark = false;
    QPalette palette;
    std::optional<AppColors> colors; // the attached token set, if any
    QColor primary;                  // accent of the controls drawn with this theme
    QColor canvas;
    QColor divider;
    bool mainWindow = true; // false draws controls in their inactive look

    // The general themes, seeded from blue.
    static AppTheme light();
    static AppTheme dark();
    static AppTheme forBrightness(bool isDark) { return isDark ? dark() : light(); }
    // The macOS-styled themes with the given accent colour.
    static AppTheme macosLight(const QColor& accent);
    static AppTheme macosDark(const QColor& accent);

    // A palette for the standard widgets built from a token set.
    static QPalette paletteFrom(const AppColors& colors, bool dark, const QColor& primary);

    // Attaches `theme` to `widget` and its children (AppColors::of and
    // appAccentColor find it); the widget repaints.
    static void attach(QWidget* widget, const AppTheme& theme);
    // The theme attached to the widget or its nearest parent, if any.
    static std::optional<AppTheme> attachedTo(const QWidget* widget);
};

Q_DECLARE_METATYPE(AppTheme)

// The seed colour of the general themes and the accent used when the desktop
// reports none.
QColor appSeedBlue(bool dark);

// The primary colour of the macOS-styled theme in effect for `context`: the
// user's accent colour, or red under withDestructiveAccent.
QColor appAccentColor(const QWidget* context);

// True unless `context` sits in a window that is in the background.
bool appWindowIsMain(const QWidget* context);

// Makes every control in `child` use red as its accent colour (destructive
// buttons and confirmations). Returns `child`.
QWidget* withDestructiveAccent(QWidget* child);

// Text styles of the controls, in logical pixels: body 13, small 11,
// headline 13 semibold, title 15 semibold.
enum class AppTextStyle { body, small, headline, title };
QFont appFont(AppTextStyle style);

// True while `widget` has the keyboard focus and the user moves focus with the
// keyboard: controls draw their focus ring then, not after a mouse click.
bool appShowsFocusRing(const QWidget* widget);
