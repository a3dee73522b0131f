#pragma once

#include "AppColors.h"
#include "AppTheme.h"

#include <QObject>
#include <functional>
#include <memory>

class QVariantAnimation;
class SystemAppearance;

// Applies the look to the whole application: Fusion as the base style, the
// palette generated from the tokens, the accent colour and reduced motion of
// the desktop. Whoever decides the appearance mode (light, dark or following
// the desktop) drives it through setBrightness; a change of brightness
// animates the tokens over 200 ms unless the desktop asks for reduced motion.
//
// One instance for the whole run, created on first use; it takes the desktop
// appearance from the plug-in registry (SystemAppearance) when created.
class AppAppearance : public QObject {
    Q_OBJECT
public:
    enum class Brightness { system, light, dark };
    Q_ENUM(Brightness)

    static AppAppearance& instance();
    static bool exists();
    // Drops the instance so that the next use reads the registry again (tests).
    static void resetForTests();

    // Sets the Fusion style and the palette on the application and starts
    // following the desktop. Call once at start-up, after the QApplication exists.
    void install();
    bool isInstalled() const { return _installed; }

    // The brightness to show: follow the desktop, or always light or dark.
    void setBrightness(Brightness brightness);
    Brightness brightness() const { return _brightness; }
    // The brightness in effect after resolving `system`.
    bool isDark() const { return _dark; }

    // The general theme of the brightness in effect.
    AppTheme theme() const;
    // The tokens in effect now; during a change of brightness, the
    // interpolated set of the current animation frame.
    AppColors colors() const { return _colors; }
    // The desktop's accent colour, or the seed blue when it reports none.
    QColor accentColor() const;
    bool reducedMotion() const;
    bool isAnimating() const;

signals:
    // After any change of tokens (every animation frame), accent or motion.
    void changed();

private:
    AppAppearance();
    ~AppAppearance() override;
    void _onSystemChanged();
    void _resolve(bool animate);
    void _applyColors(const AppColors& colors);

    std::shared_ptr<SystemAppearance> _system;
    int _listenerId = 0;
    bool _installed = false;
    Brightness _brightness = Brightness::system;
    bool _dark = false;
    AppColors _colors = AppColors::light();
    AppColors _from = AppColors::light();
    QVariantAnimation* _animation = nullptr;
};

class QWidget;
// Repaints `widget` (and runs `refresh`, when given) whenever the tokens,
// the accent or the motion setting change; stops when the widget goes away.
void followAppearance(QWidget* widget, std::function<void()> refresh = {});
