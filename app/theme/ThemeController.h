#pragma once

#include "viewmodels/ViewModel.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class PreferencesStore;

enum class AppearanceMode { system, light, dark };

QString appearanceModeName(AppearanceMode mode);

// The appearance mode (follow the system, light, dark), remembered for each
// user in the preferences store. One instance for the whole run.
class ThemeController : public ViewModel {
    Q_OBJECT
public:
    static inline const QString kLegacyKey = QStringLiteral("app_theme_mode");
    static inline const QString kLastUserKey = QStringLiteral("app_theme_last_user");
    static QString userKey(const QString& userId) { return kLegacyKey + u':' + userId; }

    explicit ThemeController(AppearanceMode mode = AppearanceMode::system, QObject* parent = nullptr);

    AppearanceMode mode() const { return _mode; }
    const std::optional<QString>& userId() const { return _userId; }

    QCoro::Task<void> load();
    QCoro::Task<void> setThemeMode(AppearanceMode mode);
    QCoro::Task<void> setUser(std::optional<QString> id);

private:
    AppearanceMode _stored();

    std::shared_ptr<PreferencesStore> _prefs;
    AppearanceMode _mode;
    std::optional<QString> _userId;
};
