/*
 * Gives integration tests a client that starts clean, talks to a chosen base address and keeps its
 * credentials in fake stores. Settings and plugins are put in place first and the services are
 * reset last, so that no service carries on with state from an earlier setup. Tests then reach
 * into the credential store directly and turn failed tasks into exceptions they can examine.
 */
#pragma once

#include "FakeSecureStore.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "services/KeychainService.h"
#include "services/S3Service.h"
#include "services/api/ApiBackend.h"
#include "services/api/ApiClient.h"
#include "services/api/ApiFileService.h"
#include "utils/EnvConfig.h"

#include <gtest/gtest.h>

// Fresh single instances over fake credential stores, pointed at `baseUrl`.
class ClientFixture {
public:
    std::shared_ptr<FakeSecureStore> keychain = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakePreferences> prefs = std::make_shared<FakePreferences>();

    void setUpClient(const QString& baseUrl, const QHash<QString, QString>& extraEnv = {}) {
        EnvConfig::resetForTests();
        if (!baseUrl.isNull()) EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), baseUrl);
        // Runs after the base address, so an API_BASE_URL entry in extraEnv replaces it.
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            EnvConfig::globalEnvMap().insert(it.key(), it.value());
        PluginRegistry::instance().clear();
        PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"), keychain);
        PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"), prefs);
        resetServices();
    }

    // Leaves settings, plugins and stored credentials alone, so calling it by itself acts like
    // restarting the program.
    static void resetServices() {
        ApiClient::resetForTests();
        ApiBackend::resetForTests();
        KeychainService::resetForTests();
        ApiFileService::resetForTests();
        S3Service::resetForTests();
        clearS3BytesCacheForTests();
    }

    static void tearDownClient() {
        resetServices();
        PluginRegistry::instance().clear();
        EnvConfig::resetForTests();
    }

    // A missing key gives a null string, which equals ""; hasItem tells absent from empty.
    QString item(const char* key) const {
        return keychain->items.value(KeychainService::fullName(QString::fromLatin1(key)));
    }
    bool hasItem(const char* key) const {
        return keychain->items.contains(KeychainService::fullName(QString::fromLatin1(key)));
    }
    void setItem(const char* key, const QString& v) {
        keychain->items.insert(KeychainService::fullName(QString::fromLatin1(key)), v);
    }
};

// Runs a task and gives the exception it failed with (nullptr when it succeeded).
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        testing_support::runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The error is copied into holder and the result points there, so holder must outlive it. Null p
// and other exception types give nullptr.
inline const HttpClientError* asHttpError(const std::exception_ptr& p,
                                          std::optional<HttpClientError>& holder) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const HttpClientError& e) {
        holder = e;
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}
