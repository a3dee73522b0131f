/*
 * Passes each preference operation to one QSettings object and turns a bad status into a
 * PreferencesError.
 */
#include "SettingsPreferencesPlugin.h"

SettingsPreferencesPlugin::SettingsPreferencesPlugin(const QString& iniPath)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

void SettingsPreferencesPlugin::check() {
    if (_settings->status() != QSettings::NoError)
        throw PreferencesError("las preferencias no están disponibles");
}

std::optional<QString> SettingsPreferencesPlugin::getString(const QString& key) {
    check();
    const QVariant v = _settings->value(key);
    // An absent key must be told apart here, since toString() would turn it into an empty string.
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

void SettingsPreferencesPlugin::setString(const QString& key, const QString& value) {
    _settings->setValue(key, value);
    // setValue() only changes the copy in memory; syncing first lets check() see a failed write.
    _settings->sync();
    check();
}

void SettingsPreferencesPlugin::remove(const QString& key) {
    _settings->remove(key);
    _settings->sync();
    check();
}
