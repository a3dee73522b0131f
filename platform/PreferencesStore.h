#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's key-value preferences. Operations may throw PreferencesError.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<QString> getString(const QString& key) = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Name of the store as shown in log lines.
    virtual QString storeName() const { return QStringLiteral("UserDefaults"); }
};
