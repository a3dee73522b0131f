/*
 * Drives KeychainService and TokenStorage against the fixture's controllable keychain and
 * preferences stores, to check where a value ends up: keychain, preferences or memory. Tests set
 * failure flags on the stores, run the service's coroutines to completion with runTask, then
 * inspect raw items, write counters and the captured log. The switch to memory is state of the
 * service itself, so the client is built and torn down around each test.
 */
#include "ClientFixture.h"
#include "utils/Log.h"

using testing_support::runTask;

namespace {

class KeychainTest : public ::testing::Test, public ClientFixture {
protected:
    void SetUp() override { setUpClient(QString()); }
    void TearDown() override { tearDownClient(); }
    KeychainService& svc() { return KeychainService::instance(); }
    // Tests that plant or inspect raw preferences entries need the prefixed key, since the service
    // looks items up under that name and not under the short one.
    static QString full(const char* k) { return KeychainService::fullName(QString::fromLatin1(k)); }
};

TEST_F(KeychainTest, WorkingKeychainStoresUnderTheFullName) {
    Log::Capture log;
    EXPECT_TRUE(runTask(svc().set("userId", "u-1")));
    EXPECT_EQ(keychain->items.value("OrquelZovororeMultiplatform.userId"), "u-1");
    EXPECT_TRUE(log.contains("✅ Valor guardado en Keychain"));
    EXPECT_EQ(runTask(svc().get("userId")), QString("u-1"));
    EXPECT_TRUE(runTask(svc().remove("nowhere"))); // removing what does not exist succeeds
    EXPECT_FALSE(svc().isUsingFallback());
    EXPECT_EQ(prefs->writes, 0);
}

TEST_F(KeychainTest, OneFailedReadMovesTheRunToMemory) {
    Log::Capture log;
    keychain->failReads = true;
    EXPECT_FALSE(runTask(svc().get("accessToken")).has_value());
    EXPECT_TRUE(log.contains("⚠️ Keychain no disponible, intentando UserDefaults"));
    EXPECT_TRUE(svc().isUsingFallback());

    keychain->failReads = false; // even once the keychain answers again, the run stays in memory
    // The store works again from here on, so an unchanged counter proves that set() skipped it and
    // did not merely fail.
    const int writesBefore = keychain->writes;
    EXPECT_TRUE(runTask(svc().set("accessToken", "a1")));
    EXPECT_EQ(keychain->writes, writesBefore);
    // The log line names UserDefaults, yet the fallback writes nothing there: the value is held in
    // memory.
    EXPECT_EQ(prefs->writes, 0);
    EXPECT_EQ(runTask(svc().get("accessToken")), QString("a1"));
    // One message for the whole run: the later set and get go to memory without trying the
    // keychain and logging again.
    EXPECT_EQ(log.count("⚠️ Keychain no disponible"), 1);
}

TEST_F(KeychainTest, ValueLeftInPreferencesIsFoundWhileKeychainWorks) {
    Log::Capture log;
    prefs->values.insert(full("email"), "old@example.com");
    EXPECT_EQ(runTask(svc().get("email")), QString("old@example.com"));
    EXPECT_TRUE(log.contains("📋"));
    EXPECT_FALSE(svc().isUsingFallback());
    // Removing the item also cleans the preferences.
    EXPECT_TRUE(runTask(svc().remove("email")));
    EXPECT_FALSE(prefs->values.contains(full("email")));
}

TEST_F(KeychainTest, FailingWritesAndRemoves) {
    Log::Capture log;
    keychain->failWrites = true;
    // The failed keychain write still reports success because the value went to memory, as the
    // read below shows.
    EXPECT_TRUE(runTask(svc().set("userId", "u-9")));
    EXPECT_TRUE(svc().isUsingFallback());
    EXPECT_EQ(runTask(svc().get("userId")), QString("u-9"));

    // A fresh client leaves fallback mode. Without it the remove below would not try the keychain,
    // and its error would not be logged.
    tearDownClient();
    setUpClient(QString());
    keychain->failRemoves = true;
    prefs->values.insert(full("userId"), "stale");
    EXPECT_TRUE(runTask(svc().remove("userId")));
    EXPECT_TRUE(log.contains("⚠️ Error eliminando de Keychain, usando fallback: keychain locked"));
    EXPECT_FALSE(prefs->values.contains(full("userId")));
    // With the keychain refusing too, the preferences decide the result, so their failure turns it
    // into false.
    prefs->fail = true;
    EXPECT_FALSE(runTask(svc().remove("userId")));
    EXPECT_TRUE(log.contains("❌ Error eliminando de UserDefaults"));
    EXPECT_FALSE(runTask(svc().get("userId")).has_value()); // a failing store reads as nothing
}

TEST_F(KeychainTest, TokensAndAuthData) {
    Log::Capture log;
    runTask(TokenStorage::instance().saveTokens("acc", ""));
    EXPECT_EQ(runTask(TokenStorage::instance().getRefreshToken()), QString("")); // empty, not absent
    EXPECT_TRUE(runTask(svc().saveToken("ana@example.com")));
    EXPECT_TRUE(log.contains("🔑 Guardando token en almacenamiento seguro"));
    EXPECT_TRUE(log.contains("✅ Token guardado exitosamente"));
    EXPECT_EQ(runTask(svc().getToken()), QString("ana@example.com"));
    runTask(svc().saveUserId("u-1"));
    runTask(svc().saveEmail("ana@example.com"));
    runTask(svc().clearAuthData());
    EXPECT_TRUE(log.contains("✅ Token eliminado exitosamente"));
    EXPECT_FALSE(runTask(svc().getToken()).has_value());
    EXPECT_TRUE(log.contains("⚠️ No hay token guardado"));
    EXPECT_FALSE(hasItem("userId"));
    EXPECT_FALSE(hasItem("email"));
    EXPECT_TRUE(hasItem("accessToken")); // tokens are TokenStorage's
    runTask(TokenStorage::instance().clearTokens());
    EXPECT_TRUE(keychain->items.isEmpty());
}

} // namespace
