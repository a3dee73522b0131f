#pragma once

#include "SystemAppearance.h"

#include <QObject>

class QDBusVariant;

// The desktop's appearance as Qt and the desktop report it: the platform
// palette (brightness and, where the platform sets one, the highlight colour),
// and on Linux the settings portal (org.freedesktop.appearance color-scheme
// and accent-color, GNOME's enable-animations), read without blocking and
// followed as they change.
class SystemAppearancePlugin : public QObject, public SystemAppearance {
    Q_OBJECT
public:
    // Reads the platform palette now; create it before the application sets its own.
    explicit SystemAppearancePlugin(QObject* parent = nullptr);

    QColor accentColor() const override { return _accent; }
    bool prefersDark() const override { return _dark; }
    bool reducedMotion() const override { return _reducedMotion; }

private slots:
    void _onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void _readPortal(const QString& ns, const QString& key);
    void _apply(const QString& ns, const QString& key, const QVariant& value);

    QColor _accent;
    bool _dark = false;
    bool _reducedMotion = false;
};
