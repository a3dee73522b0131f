/*
 * Hands the update framework its feed address and check interval, then answers update requests
 * that arrive over a method channel. init() finds the bridge in the plugin registry, configures
 * it, installs _handleCall on the channel and starts a first check; a later channel call goes
 * through _handleCall to checkNow(). Two static flags guard the order: checkNow() does nothing
 * until init() has set _initialized.
 */
#include "UpdateService.h"

#include "MethodChannel.h"
#include "PluginRegistry.h"
#include "UpdateFramework.h"
#include "main/AppMain.h"
#include "utils/AppError.h"
#include "utils/Log.h"

#ifndef ORQUEL_APPCAST_URL
#define ORQUEL_APPCAST_URL "https://updates.orquel.example/appcast.xml"
#endif

bool UpdateService::_initialized = false;
bool UpdateService::_initializing = false;

namespace {
std::shared_ptr<UpdateFramework> framework() {
    auto bridge = PluginRegistry::instance().get<UpdateFramework>();
    if (!bridge)
        throw AppError(QStringLiteral("el puente del framework de actualizaciones no está registrado"));
    return bridge;
}
} // namespace

QString UpdateService::feedUrl() {
    const QString fromEnvironment = qEnvironmentVariable("ORQUEL_APPCAST_URL");
    return fromEnvironment.isEmpty() ? QStringLiteral(ORQUEL_APPCAST_URL) : fromEnvironment;
}

void UpdateService::resetForTests() {
    _initialized = false;
    _initializing = false;
}

QCoro::Task<void> UpdateService::init() {
    // The second flag covers the time init() is suspended at a co_await: a call arriving then
    // returns at once. After a failure before _initialized is set, both flags end up false and
    // init() can run again.
    if (_initialized || _initializing) co_return;
    _initializing = true;
    try {
        std::shared_ptr<UpdateFramework> bridge = framework();
        QString url = feedUrl();
        co_await bridge->setFeedUrl(std::move(url));
        co_await bridge->setUpdateCheckInterval(kCheckIntervalSeconds);

        BinaryMessenger* messenger = AppMain::messenger();
        if (!messenger) throw AppError(QStringLiteral("no hay mensajero del motor"));
        MethodChannel channel(messenger, QString::fromLatin1(kChannelName));
        channel.setMethodCallHandler(&UpdateService::_handleCall);
        // Set before the first check, so that checkNow() still works if that check throws.
        _initialized = true;

        co_await bridge->checkForUpdates(true);
    } catch (const std::exception& e) {
        Log::line(
            QStringLiteral("⚠️ No se pudieron configurar las actualizaciones: %1").arg(errorText(e)));
    }
    _initializing = false;
}

QCoro::Task<void> UpdateService::checkNow() {
    if (!_initialized) co_return;
    std::shared_ptr<UpdateFramework> bridge = framework();
    co_await bridge->checkForUpdates(false);
}

QCoro::Task<MethodResult> UpdateService::_handleCall(MethodCall call) {
    if (call.method == QLatin1String(kCheckForUpdatesMethod)) {
        try {
            co_await checkNow();
        } catch (const std::exception& e) {
            Log::line(QStringLiteral("⚠️ No se pudo buscar actualizaciones: %1").arg(errorText(e)));
        }
    }
    co_return MethodResult::success();
}
