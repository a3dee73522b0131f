/*
 * Holds one screen saver inhibition at a time, identified by the cookie the service returns. A
 * non-zero cookie is the whole state: setEnabled() asks for it or gives it back, and isEnabled()
 * only tests it.
 */
#include "WakeLockPlugin.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace {
QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}
constexpr int kTimeoutMs = 2000;
} // namespace

WakeLockPlugin::~WakeLockPlugin() {
    // Gives back an inhibition still held.
    setEnabled(false);
}

bool WakeLockPlugin::setEnabled(bool enabled) {
    // A repeated request stops here; a second Inhibit would overwrite the cookie needed to release
    // the first.
    if (enabled == isEnabled()) return isEnabled();
    if (enabled) {
        QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
        call << QCoreApplication::applicationName() << QStringLiteral("Reproduciendo contenido");
        // Blocks the calling thread for up to 2000 ms. An error or timeout leaves the cookie at 0,
        // so the method returns false.
        const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
            _cookie = answer.arguments().first().toUInt();
    } else {
        QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
        call << _cookie;
        QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
        _cookie = 0;
    }
    return isEnabled();
}
