#pragma once

#include "PreferencesStore.h"

#include <QSettings>

// The key-value preferences store on QSettings (the platform's native format).
class SettingsPreferencesPlugin : public PreferencesStore {
public:
    SettingsPreferencesPlugin() = default;
    // A settings file of its own (tests).
    explicit SettingsPreferencesPlugin(const QString& iniPath);

    std::optional<QString> getString(const QString& key) override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    void check();
    std::unique_ptr<QSettings> _settings = std::make_unique<QSettings>();
};
