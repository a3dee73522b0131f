#include "StateFixture.h"
#include "theme/ThemeController.h"
#include "utils/Log.h"

#include <QSignalSpy>

using testing_support::runTask;

namespace {

class ThemeControllerTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override { setUpState(QString()); }
    void TearDown() override { tearDownState(); }
};

TEST_F(ThemeControllerTest, FirstRunAndStoredValues) {
    prefs->values.insert("app_theme_mode", "dark"); // the older global setting
    ThemeController t;
    QSignalSpy spy(&t, &ViewModel::changed);
    runTask(t.load());
    EXPECT_EQ(t.mode(), AppearanceMode::system);
    EXPECT_FALSE(t.userId().has_value());
    EXPECT_FALSE(prefs->values.contains("app_theme_mode")); // discarded at every start
    EXPECT_EQ(spy.count(), 1);

    struct {
        const char* stored;
        AppearanceMode mode;
    } cases[] = {{"dark", AppearanceMode::dark},
                 {"light", AppearanceMode::light},
                 {"system", AppearanceMode::system},
                 {"Dark", AppearanceMode::system},
                 {"sepia", AppearanceMode::system}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        prefs->values.insert("app_theme_last_user", "u1");
        prefs->values.insert("app_theme_mode:u1", c.stored);
        ThemeController t2;
        runTask(t2.load());
        EXPECT_EQ(t2.userId(), QString("u1"));
        EXPECT_EQ(t2.mode(), c.mode);
    }
}

TEST_F(ThemeControllerTest, ModesFollowUsers) {
    ThemeController t;
    runTask(t.load());
    // No user: the look changes, nothing is stored.
    runTask(t.setThemeMode(AppearanceMode::dark));
    EXPECT_EQ(t.mode(), AppearanceMode::dark);
    EXPECT_EQ(prefs->writes, 0);

    // Ana signs in: her stored mode (none yet) replaces it.
    runTask(t.setUser(QString("ana")));
    EXPECT_EQ(t.mode(), AppearanceMode::system);
    EXPECT_EQ(prefs->values.value("app_theme_last_user"), "ana");
    runTask(t.setThemeMode(AppearanceMode::light));
    EXPECT_EQ(prefs->values.value("app_theme_mode:ana"), "light");

    // Luis on the same machine keeps his own.
    runTask(t.setUser(QString("luis")));
    runTask(t.setThemeMode(AppearanceMode::dark));
    runTask(t.setUser(QString("ana")));
    EXPECT_EQ(t.mode(), AppearanceMode::light);

    // Sign-out: back to system, the last user forgotten.
    QSignalSpy spy(&t, &ViewModel::changed);
    runTask(t.setUser(std::nullopt));
    EXPECT_EQ(t.mode(), AppearanceMode::system);
    EXPECT_FALSE(prefs->values.contains("app_theme_last_user"));
    EXPECT_EQ(prefs->values.value("app_theme_mode:luis"), "dark");
    EXPECT_EQ(spy.count(), 1);
    runTask(t.setUser(std::nullopt)); // the same user again: nothing
    EXPECT_EQ(spy.count(), 1);

    // The next start shows the last user's mode until the restore ends.
    runTask(t.setUser(QString("luis")));
    ThemeController next;
    runTask(next.load());
    EXPECT_EQ(next.mode(), AppearanceMode::dark);
}

TEST_F(ThemeControllerTest, FailingStoreKeepsWorking) {
    prefs->fail = true;
    Log::Capture log;
    ThemeController t;
    runTask(t.load());
    EXPECT_EQ(t.mode(), AppearanceMode::system);
    EXPECT_TRUE(log.contains("⚠️ No se pudo cargar la preferencia de tema: "));
    runTask(t.setUser(QString("ana")));
    EXPECT_EQ(t.userId(), QString("ana"));
    runTask(t.setThemeMode(AppearanceMode::dark));
    EXPECT_EQ(t.mode(), AppearanceMode::dark); // kept in memory
    EXPECT_TRUE(log.contains("⚠️ No se pudo guardar la preferencia de tema: "));
}

} // namespace
