/*
 * Checks an address against the allowed schemes, then passes it to the registered UrlOpener; a
 * refusal, a missing opener and the opener's own failure all come back as false.
 */
#include "ExternalLinks.h"

#include "PluginRegistry.h"
#include "UrlOpener.h"
#include "utils/Log.h"

bool isAllowedExternalUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    return scheme == QLatin1String("mailto");
}

bool openExternalUrl(const QUrl& url) {
    if (!isAllowedExternalUrl(url)) {
        Log::line(
            QStringLiteral("⚠️ Dirección rechazada (solo http, https y mailto): %1").arg(url.scheme()));
        return false;
    }
    auto opener = PluginRegistry::instance().get<UrlOpener>();
    if (!opener) {
        Log::line(QStringLiteral("⚠️ No hay forma de abrir direcciones en este sistema"));
        return false;
    }
    return opener->openUrl(url);
}
