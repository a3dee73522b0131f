/*
 * Keeps named strings in the secure store and falls back to a map in memory, with the preferences
 * store as a second place to look. get(), set() and remove() first turn the key into its full
 * name, then pick a path by _useFallback. A failed store call raises that flag, and it stays
 * raised for the life of the instance. The token, user id and email methods, and TokenStorage,
 * pass fixed keys to these three, so they share the same flag and map.
 */
#include "KeychainService.h"

#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "SecureStore.h"
#include "utils/Log.h"

namespace {
std::unique_ptr<KeychainService>& holder() {
    static std::unique_ptr<KeychainService> p;
    return p;
}
} // namespace

KeychainService& KeychainService::instance() {
    auto& p = holder();
    if (!p) p.reset(new KeychainService());
    return *p;
}

// The next instance() call builds a new object that asks the registry for its stores again.
// References obtained before the reset must not be used afterwards.
void KeychainService::resetForTests() {
    holder().reset();
}

KeychainService::KeychainService()
    : _store(PluginRegistry::instance().get<SecureStore>())
    , _prefs(PluginRegistry::instance().get<PreferencesStore>()) {
    // Without a secure store there is nothing to try: keep values in memory.
    if (!_store) _useFallback = true;
}

void KeychainService::switchToFallback() {
    if (!_useFallback) {
        Log::line(QStringLiteral("⚠️ Keychain no disponible, intentando %1")
                      .arg(_prefs ? _prefs->storeName() : QStringLiteral("UserDefaults")));
    }
    _useFallback = true;
}

// Memory comes first because a value set during this run is newer than one left in the
// preferences. A preferences store that throws counts as "not found".
std::optional<QString> KeychainService::readFallback(const QString& name) {
    auto it = _memoryStore.constFind(name);
    if (it != _memoryStore.constEnd()) return *it;
    if (!_prefs) return std::nullopt;
    try {
        return _prefs->getString(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Cleans both places that readFallback() looks in. If the preferences store throws, the result is
// false, but the copy in memory is already gone.
bool KeychainService::removeFallback(const QString& name) {
    _memoryStore.remove(name);
    if (!_prefs) return true;
    try {
        _prefs->remove(name);
        return true;
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("❌ Error eliminando de %1: %2")
                      .arg(_prefs->storeName(), QString::fromUtf8(e.what())));
        return false;
    }
}

// The key is taken by value because the coroutine may be suspended while the caller's string goes
// away.
QCoro::Task<std::optional<QString>> KeychainService::get(QString key) {
    const QString name = fullName(key);
    if (_useFallback) co_return readFallback(name);
    const SecureStoreResult r = co_await _store->read(name);
    // A failed read is not the same as a missing value: only the failure raises the flag. A
    // successful read without a value stays with the secure store and goes on to the preferences
    // below.
    if (!r.ok) {
        switchToFallback();
        co_return readFallback(name);
    }
    if (r.value) co_return r.value;
    // Not in the keychain: an earlier run may have left it in the preferences.
    if (!_prefs) co_return std::nullopt;
    try {
        if (auto v = _prefs->getString(name)) {
            Log::line(QStringLiteral("📋 Valor encontrado en %1 (respaldo)").arg(_prefs->storeName()));
            co_return v;
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<bool> KeychainService::set(QString key, QString value) {
    const QString name = fullName(key);
    if (!_useFallback) {
        const SecureStoreResult r = co_await _store->write(name, value);
        if (r.ok) {
            Log::line(QStringLiteral("✅ Valor guardado en Keychain"));
            co_return true;
        }
        switchToFallback();
    }
    // Reached when the fallback was already on and also when the write above has just failed. Here
    // true means that the value is held for this run.
    _memoryStore.insert(name, value);
    co_return true;
}

QCoro::Task<bool> KeychainService::remove(QString key) {
    const QString name = fullName(key);
    if (!_useFallback) {
        const SecureStoreResult r = co_await _store->remove(name);
        if (r.ok) {
            // get() looks in the preferences after a miss in the secure store, so a copy left
            // there would bring the removed value back.
            if (_prefs) {
                try {
                    _prefs->remove(name);
                } catch (const std::exception&) {
                }
            }
            co_return true;
        }
        Log::line(QStringLiteral("⚠️ Error eliminando de Keychain, usando fallback: %1").arg(r.error));
        // Set directly because the line above has already logged the failure with its error;
        // switchToFallback() would log it a second time.
        _useFallback = true;
    }
    co_return removeFallback(name);
}

QCoro::Task<bool> KeychainService::saveToken(QString token) {
    Log::line(QStringLiteral("🔑 Guardando token en almacenamiento seguro"));
    const bool ok = co_await set(QStringLiteral("authToken"), token);
    Log::line(ok ? QStringLiteral("✅ Token guardado exitosamente")
                 : QStringLiteral("❌ Error al guardar token"));
    co_return ok;
}

QCoro::Task<std::optional<QString>> KeychainService::getToken() {
    Log::line(QStringLiteral("🔑 Obteniendo token del almacenamiento seguro"));
    const std::optional<QString> v = co_await get(QStringLiteral("authToken"));
    Log::line(v ? QStringLiteral("✅ Token encontrado") : QStringLiteral("⚠️ No hay token guardado"));
    co_return v;
}

QCoro::Task<bool> KeychainService::deleteToken() {
    Log::line(QStringLiteral("🔑 Eliminando token del almacenamiento seguro"));
    const bool ok = co_await remove(QStringLiteral("authToken"));
    Log::line(ok ? QStringLiteral("✅ Token eliminado exitosamente")
                 : QStringLiteral("⚠️ No se pudo eliminar el token (puede que no existiera)"));
    co_return ok;
}

QCoro::Task<bool> KeychainService::saveUserId(QString id) {
    co_return co_await set(QStringLiteral("userId"), id);
}

QCoro::Task<bool> KeychainService::saveEmail(QString email) {
    co_return co_await set(QStringLiteral("email"), email);
}

// The results are not checked, so one failed removal does not keep the next from running. The
// access and refresh tokens have other keys and are removed by TokenStorage::clearTokens().
QCoro::Task<void> KeychainService::clearAuthData() {
    co_await deleteToken();
    co_await remove(QStringLiteral("userId"));
    co_await remove(QStringLiteral("email"));
}

TokenStorage& TokenStorage::instance() {
    static TokenStorage t;
    return t;
}

QCoro::Task<std::optional<QString>> TokenStorage::getAccessToken() {
    co_return co_await KeychainService::instance().get(QStringLiteral("accessToken"));
}

QCoro::Task<std::optional<QString>> TokenStorage::getRefreshToken() {
    co_return co_await KeychainService::instance().get(QStringLiteral("refreshToken"));
}

// The writes run one after the other. If the first one fails, the fallback is on by the time the
// second starts, so both tokens end up in memory.
QCoro::Task<void> TokenStorage::saveTokens(QString access, QString refresh) {
    co_await KeychainService::instance().set(QStringLiteral("accessToken"), access);
    co_await KeychainService::instance().set(QStringLiteral("refreshToken"), refresh);
}

QCoro::Task<void> TokenStorage::clearTokens() {
    co_await KeychainService::instance().remove(QStringLiteral("accessToken"));
    co_await KeychainService::instance().remove(QStringLiteral("refreshToken"));
}
