// The credential storage on the real system keychain (Secret Service through
// QtKeychain), inside a private D-Bus session with an unlocked gnome-keyring.
#include "KeychainStorePlugin.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "SettingsPreferencesPlugin.h"
#include "services/KeychainService.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runTask;

TEST(RealKeychainTest, RoundTripWithoutFallback) {
    QTemporaryDir dir;
    PluginRegistry::instance().clear();
    PluginRegistry::instance().registerPlugin<SecureStore>("keychain",
                                                           std::make_shared<KeychainStorePlugin>());
    PluginRegistry::instance().registerPlugin<PreferencesStore>(
        "preferences", std::make_shared<SettingsPreferencesPlugin>(dir.filePath("prefs.ini")));
    KeychainService::resetForTests();
    KeychainService& svc = KeychainService::instance();

    const QString token = QStringLiteral("tok-ñ-%1").arg(QDateTime::currentMSecsSinceEpoch());
    EXPECT_TRUE(runTask(svc.set("accessToken", token)));
    EXPECT_EQ(runTask(svc.get("accessToken")), token);
    EXPECT_FALSE(svc.isUsingFallback()) << "the keychain did not answer";
    EXPECT_TRUE(runTask(svc.remove("accessToken")));
    EXPECT_FALSE(runTask(svc.get("accessToken")).has_value());
    EXPECT_TRUE(runTask(svc.remove("never-stored")));
    EXPECT_FALSE(svc.isUsingFallback());

    // A second service object (a new run) still reads what the keychain keeps.
    EXPECT_TRUE(runTask(svc.set("userId", "u-42")));
    KeychainService::resetForTests();
    EXPECT_EQ(runTask(KeychainService::instance().get("userId")), QString("u-42"));
    runTask(KeychainService::instance().remove("userId"));
    KeychainService::resetForTests();
    PluginRegistry::instance().clear();
}
