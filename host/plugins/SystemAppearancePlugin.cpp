/*
 * Keeps three appearance values, first taken from the platform palette and then corrected over
 * D-Bus. The constructor subscribes to changes and starts three portal reads; replies and change
 * signals both end in _apply(), which updates one value and notifies. Until a reply arrives, or if
 * none does, the palette's values and the defaults stand.
 */
#include "SystemAppearancePlugin.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceNs = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in one or more variants.
QVariant unwrap(QVariant v) {
    // The type test stops the loop at the first value that is not a D-Bus variant; a variant
    // holding a variant holding 1 takes two turns and gives 1.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

// Qt's built-in highlight: a platform that sets none leaves this one.
bool isQtDefaultHighlight(const QColor& c) {
    return c == QColor(0x30, 0x8c, 0xc6);
}
} // namespace

SystemAppearancePlugin::SystemAppearancePlugin(QObject* parent)
    : QObject(parent) {
    const QPalette platform = QGuiApplication::palette();
    // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and 128 as light.
    _dark = platform.color(QPalette::Window).lightness() < 128;
    const QColor highlight = platform.color(QPalette::Highlight);
    // Otherwise the accent stays an invalid QColor, which tells callers that none is known.
    if (!isQtDefaultHighlight(highlight)) _accent = highlight;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribing before the reads means a change made while they are under way is not missed. The
    // slot is found by its text signature, so renaming it or changing its parameters breaks this
    // without a compile error.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_onSettingChanged(QString, QString, QDBusVariant)));
    _readPortal(appearanceNs, QStringLiteral("color-scheme"));
    _readPortal(appearanceNs, QStringLiteral("accent-color"));
    _readPortal(gnomeInterfaceNs, QStringLiteral("enable-animations"));
}

void SystemAppearancePlugin::_readPortal(const QString& ns, const QString& key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << ns << key;
    // The call returns at once and gives up after 2000 ms; as a child of this object the watcher
    // cannot outlive it.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, ns, key] {
        // Deletion is deferred because the watcher is still emitting its signal and is read just
        // below; placed here, it also covers the error return.
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) return; // no portal, or the key is unknown there: keep what Qt said
        _apply(ns, key, unwrap(QVariant::fromValue(reply.value())));
    });
}

void SystemAppearancePlugin::_onSettingChanged(const QString& ns, const QString& key,
                                               const QDBusVariant& value) {
    _apply(ns, key, unwrap(value.variant()));
}

void SystemAppearancePlugin::_apply(const QString& ns, const QString& key, const QVariant& value) {
    if (ns == appearanceNs && key == QLatin1String("color-scheme")) {
        // 1 prefers dark, 2 prefers light, 0 has no preference (keep the palette's).
        const uint scheme = value.toUInt();
        if (scheme == 1)
            _dark = true;
        else if (scheme == 2)
            _dark = false;
    } else if (ns == appearanceNs && key == QLatin1String("accent-color")) {
        // A structure arrives as a QDBusArgument still to be unpacked; a value of another type is
        // ignored without notifying.
        if (value.userType() != qMetaTypeId<QDBusArgument>()) return;
        const QDBusArgument arg = value.value<QDBusArgument>();
        double r = -1, g = -1, b = -1;
        // The three doubles sit inside a structure, which has to be entered before they can be
        // read.
        arg.beginStructure();
        arg >> r >> g >> b;
        arg.endStructure();
        // Values outside 0..1 mean the user chose no accent colour.
        if (r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1) _accent = QColor::fromRgbF(r, g, b);
    } else if (ns == gnomeInterfaceNs && key == QLatin1String("enable-animations")) {
        // The setting says that animations are on, the opposite of the stored flag: false gives
        // reduced motion.
        _reducedMotion = !value.toBool();
    } else {
        // The change signal carries other desktop settings too; those must not wake the listeners.
        return;
    }
    // Reached for each handled key even when the value stays as it was, so listeners may be told
    // without a real change.
    notifyChanged();
}
