#pragma once

#include "AppError.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

// Where the process runs: what the configuration search looks at. Tests give
// temporary trees instead of the real process values.
struct StartupEnvironment {
    QString executablePath;   // resolved path of the running program ("" when unknown)
    QString workingDirectory; // current working directory
    QString home;             // value of HOME ("" when unset)

    static StartupEnvironment fromProcess();
};

class EnvFileError : public AppError {
public:
    using AppError::AppError;
};

// The process-wide configuration store filled from `.env` text at start-up, and
// the typed getters the application reads its settings through.
//
// Two maps: the loaded map (filled only by the whole-file load, with a ready mark)
// and `globalEnvMap` (filled by _parseEnvContent and the manual readings).
class EnvConfig {
public:
    // The file that marks the root of a source checkout.
    static constexpr const char* kProjectManifest = "CMakePresets.json";

    static QString getEnvVariable(const QString& key, const QString& defaultValue = QString());
    static bool validate();
    static QString bucketName();
    static QString googleClientId();
    static QString googleClientSecret();
    static QString googleDriveFolder();
    // Google's OAuth 2.0 authorisation and token endpoints and the Drive API's
    // base address; Google's own unless the settings name others (the tests' fake).
    static QString googleAuthUrl();
    static QString googleTokenUrl();
    static QString googleDriveApiUrl();

    // --- the store
    static QHash<QString, QString>& globalEnvMap();
    static bool isLoadedMapReady();
    // Throws EnvFileError("NotInitializedError") while the loaded map is not ready.
    static const QHash<QString, QString>& loadedMap();
    // Whole-file load into the loaded map. Throws EnvFileError when the file cannot
    // be read or is empty (the map then stays empty and not ready).
    static void load(const QString& path);
    // Replaces globalEnvMap with the entries of `text` (and writes them to the
    // loaded map too when it is ready). Returns the number of entry lines stored.
    static int _parseEnvContent(const QString& text);
    // Applies the line rules to `text`, calling `store` for each entry; returns the count.
    template <typename Store> static int forEachEntry(const QString& text, Store store);
    // Adds the entries of `text` to globalEnvMap without clearing it.
    static int addToGlobalEnvMap(const QString& text);

    // --- loaders
    static QCoro::Task<bool> loadEnvFromAssets();
    static QCoro::Task<std::optional<QString>> findProjectEnvPath(StartupEnvironment env);
    static QCoro::Task<bool> loadEnvFromFile(QString path);

    // Built-in assets live under this prefix (":/env" by default, a folder in tests).
    static void setAssetPrefix(const QString& prefix);
    // Empties both maps; for tests.
    static void resetForTests();
};

// One parsed `.env` line: key and value, or nothing for lines that hold no entry.
std::optional<std::pair<QString, QString>> parseEnvLine(const QString& rawLine);

template <typename Store> int EnvConfig::forEachEntry(const QString& text, Store store) {
    int n = 0;
    for (const QString& raw : text.split(u'\n')) {
        if (auto entry = parseEnvLine(raw)) {
            store(entry->first, entry->second);
            ++n;
        }
    }
    return n;
}
