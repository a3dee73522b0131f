/*
 * Loads the updater library on first use and forwards each operation to the object it exports. The
 * three operations reach it through updater(), which keeps the pointer once it is obtained. A
 * failure is thrown inside a coroutine, so the caller meets it when awaiting the task.
 */
#include "UpdateFrameworkPlugin.h"

#include "Engine.h"
#include "PluginRegistry.h"
#include "UpdaterApi.h"
#include "UrlOpener.h"

#include <QFileInfo>

UpdateFrameworkPlugin::UpdateFrameworkPlugin(QString frameworksDir)
    : _frameworksDir(frameworksDir.isEmpty() ? Engine::bundleFrameworksDir() : std::move(frameworksDir)) {}

QString UpdateFrameworkPlugin::frameworkPath(const QString& frameworksDir) {
    return frameworksDir + u'/' + QString::fromLatin1(kOrquelUpdaterFolderName);
}

UpdaterApi* UpdateFrameworkPlugin::updater() {
    // Set only after every loading step has succeeded, so a call that failed while loading is
    // tried again from the start by the next one.
    if (_updater) return _updater;
    const QString path =
        frameworkPath(_frameworksDir) + u'/' + QString::fromLatin1(kOrquelUpdaterLibraryName);
    if (!QFileInfo::exists(path))
        throw UpdateFrameworkError(
            QStringLiteral("el framework de actualizaciones no está en el paquete (%1)")
                .arg(path)
                .toStdString());
    _library.setFileName(path);
    if (!_library.load()) throw UpdateFrameworkError(_library.errorString().toStdString());
    // The library is reached through one exported function found by name; the cast is unchecked,
    // so its signature must match OrquelUpdaterInstanceFunction.
    auto instance =
        reinterpret_cast<OrquelUpdaterInstanceFunction>(_library.resolve(kOrquelUpdaterInstanceSymbol));
    if (!instance) throw UpdateFrameworkError(_library.errorString().toStdString());
    _updater = instance();
    if (!_updater) throw UpdateFrameworkError("el framework de actualizaciones no arrancó");
    // Downloads leave through the same checked opener as every other address
    // the application hands to the desktop (the registry's URL opener, looked
    // up when used so that a later registration counts).
    _updater->setUrlOpener([](const QUrl& url) {
        const std::shared_ptr<UrlOpener> opener = PluginRegistry::instance().get<UrlOpener>();
        // With no opener registered this answers false and opens nothing.
        return opener && opener->openUrl(url);
    });
    return _updater;
}

QCoro::Task<void> UpdateFrameworkPlugin::setFeedUrl(QString url) {
    const QUrl feed(url);
    // QUrl accepts a relative address such as "feed.xml" as valid, so the scheme is tested as
    // well. This comes before updater(), so a bad address does not load the library.
    if (!feed.isValid() || feed.scheme().isEmpty())
        throw UpdateFrameworkError(QStringLiteral("dirección de feed no válida: %1").arg(url).toStdString());
    updater()->setFeedUrl(feed);
    co_return;
}

QCoro::Task<void> UpdateFrameworkPlugin::setUpdateCheckInterval(int seconds) {
    updater()->setUpdateCheckInterval(seconds);
    co_return;
}

QCoro::Task<void> UpdateFrameworkPlugin::checkForUpdates(bool inBackground) {
    updater()->checkForUpdates(inBackground);
    co_return;
}
