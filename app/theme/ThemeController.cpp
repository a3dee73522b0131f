/*
 * Holds the current appearance mode and user, and mirrors them in the preferences store. The last
 * user's id is saved under its own key, so load() can restore that user's mode before setUser() is
 * called. Storage errors are logged and not passed on to callers, and listeners are told after the
 * mode has been set.
 */
#include "ThemeController.h"

#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "utils/AppError.h"
#include "utils/Log.h"

// These names are also the stored format: _stored() compares saved text with them, so renaming one
// would make saved choices read as system.
QString appearanceModeName(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::system:
        return QStringLiteral("system");
    case AppearanceMode::light:
        return QStringLiteral("light");
    case AppearanceMode::dark:
        return QStringLiteral("dark");
    }
    return {};
}

ThemeController::ThemeController(AppearanceMode mode, QObject* parent)
    : ViewModel(parent)
    , _prefs(PluginRegistry::instance().get<PreferencesStore>())
    , _mode(mode) {}

namespace {
PreferencesStore& store(const std::shared_ptr<PreferencesStore>& p) {
    // Throwing turns a missing store into an ordinary storage error, which the callers' catch
    // blocks handle.
    if (!p) throw AppError(QStringLiteral("no hay almacén de preferencias"));
    return *p;
}
} // namespace

// Depends on _userId, so callers set that first. No user, no saved value or an unknown text all
// give system.
AppearanceMode ThemeController::_stored() {
    if (!_userId) return AppearanceMode::system;
    const std::optional<QString> text = store(_prefs).getString(userKey(*_userId));
    for (AppearanceMode m : {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark})
        if (text && *text == appearanceModeName(m)) return m;
    return AppearanceMode::system;
}

QCoro::Task<void> ThemeController::load() {
    try {
        PreferencesStore& prefs = store(_prefs);
        prefs.remove(kLegacyKey);
        _userId = prefs.getString(kLastUserKey);
        _mode = _stored();
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ No se pudo cargar la preferencia de tema: %1").arg(errorText(e)));
        _mode = AppearanceMode::system;
    }
    // Notifies even when the mode is unchanged, unlike setUser().
    notifyListeners();
    co_return;
}

QCoro::Task<void> ThemeController::setUser(std::optional<QString> id) {
    if (id == _userId) co_return;
    // Set before the store is touched, so the new user stays current even if saving the id fails.
    _userId = id;
    AppearanceMode next = AppearanceMode::system;
    try {
        PreferencesStore& prefs = store(_prefs);
        if (id)
            prefs.setString(kLastUserKey, *id);
        else
            prefs.remove(kLastUserKey);
        next = _stored();
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ No se pudo cargar la preferencia de tema: %1").arg(errorText(e)));
        next = AppearanceMode::system;
    }
    if (next != _mode) {
        _mode = next;
        notifyListeners();
    }
}

QCoro::Task<void> ThemeController::setThemeMode(AppearanceMode mode) {
    if (mode == _mode) co_return;
    _mode = mode;
    // The new mode takes effect before it is saved; if saving fails, it still holds for this run.
    // Without a user it is not saved at all.
    notifyListeners();
    if (!_userId) co_return;
    try {
        store(_prefs).setString(userKey(*_userId), appearanceModeName(mode));
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ No se pudo guardar la preferencia de tema: %1").arg(errorText(e)));
    }
}
