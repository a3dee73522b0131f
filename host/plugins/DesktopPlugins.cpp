#include "DesktopPlugins.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

bool UrlOpenerPlugin::openUrl(const QUrl& url) {
    // Only outside addresses reach the desktop: a file:, smb: or javascript:
    // address (or any scheme an application registered) would open or run
    // something on this machine.
    const QString scheme = url.scheme().toLower();
    const bool web =
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    if (!url.isValid() || !(web || scheme == QLatin1String("mailto"))) {
        qWarning("Dirección rechazada (solo http, https y mailto): %s", qPrintable(scheme));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool SharePlugin::shareFiles(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    QStringList uris;
    for (const QString& p : paths)
        uris << QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath()).toString();
    // The file manager's own "show these items", where one answers on the session bus.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}
