/*
 * Runs the application start-up with recording plugins in place of the real window and update
 * ones, then judges it by their call lists and by the captured log. AppMain, PluginRegistry,
 * EnvConfig, UpdateService and the error handler hold process-wide state, so the fixture resets
 * what it uses around each test. The update set-up finishes on the event loop after main() has
 * returned, so its effects are awaited with waitUntil, while window and root steps can be checked
 * at once.
 */
#include "BinaryMessenger.h"
#include "EngineContext.h"
#include "FrameworkErrors.h"
#include "PlatformTestSupport.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "WindowUtilities.h"
#include "main/AppMain.h"
#include "services/UpdateService.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using testing_support::runTask;

namespace {

// Window utilities that record the calls; `applied` says which ones the
// "platform" offers, `failOn` makes one throw.
class FakeWindowUtilities : public WindowUtilities {
public:
    QStringList calls;
    QString failOn;
    void initialize() override { record(QStringLiteral("initialize")); }
    bool setMaterial(int raw) override { return record(QStringLiteral("material %1").arg(raw)); }
    bool enableFullSizeContentView() override { return record(QStringLiteral("fullSize")); }
    bool makeTitlebarTransparent() override { return record(QStringLiteral("transparent")); }
    bool hideTitle() override { return record(QStringLiteral("hideTitle")); }
    bool addToolbar(const QString& name) override { return record(QStringLiteral("toolbar ") + name); }
    bool setToolbarStyle(const QString& style) override { return record(QStringLiteral("style ") + style); }

private:
    // The call is recorded before the throw, so a failing step is the last entry in the list.
    // failOn must equal the whole record, argument included; left empty it matches nothing,
    // because no record is empty.
    bool record(const QString& call) {
        calls << call;
        if (call == failOn) throw WindowUtilitiesError("la ventana no responde");
        // Only the toolbar exists on this pretend platform.
        return call.startsWith(QStringLiteral("toolbar"));
    }
};

// recordingRoot is a free function without access to the fixture, so it records here. The list
// outlives each test and is cleared in SetUp.
QStringList g_rootCalls;
QCoro::Task<void> recordingRoot(QWidget* host) {
    g_rootCalls << (host ? QStringLiteral("root with view") : QStringLiteral("root without view"));
    // The log line gives this step a position that can be compared with the lines of the other
    // start-up steps.
    Log::line(QStringLiteral("🧪 raíz instalada"));
    co_return;
}

// Gives each test a start-up environment of its own: a temporary home, recording plugins, a live
// messenger and a log capture. The engine context has no view, so the root is installed with a
// null host.
class AppMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HOME", home.path().toUtf8());
        EnvConfig::resetForTests();
        PluginRegistry::instance().clear();
        // The registry receives the same shared objects that the fixture holds, so a test can read
        // their records even after clearing the registry.
        PluginRegistry::instance().registerPlugin<WindowUtilities>(QStringLiteral("WindowUtilitiesPlugin"),
                                                                   window);
        PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                                   updates);
        AppMain::setEngineContext(&messenger, nullptr);
        AppMain::setRootInstaller(nullptr);
        UpdateService::resetForTests();
        g_rootCalls.clear();
    }
    void TearDown() override {
        AppMain::setRootInstaller(nullptr);
        // The context holds a plain pointer to a messenger that is destroyed with the fixture, so
        // it is dropped first.
        AppMain::setEngineContext(nullptr, nullptr);
        PluginRegistry::instance().clear();
        UpdateService::resetForTests();
        // A handler installed by one test would otherwise still receive the errors of the next.
        FrameworkErrors::setHandler({});
    }
    // Returns the position of the first log line containing the fragment, or -1 when there is
    // none. Tests compare positions to prove the order of steps.
    int indexOf(const QString& fragment) const {
        const QStringList lines = log.lines();
        for (int i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(fragment)) return i;
        return -1;
    }

    QTemporaryDir home;
    std::shared_ptr<FakeWindowUtilities> window = std::make_shared<FakeWindowUtilities>();
    std::shared_ptr<FakeUpdateFramework> updates = std::make_shared<FakeUpdateFramework>();
    BinaryMessenger messenger;
    Log::Capture log;
};

TEST_F(AppMainTest, RunsTheStepsInOrderAndStartsUpdatesWithoutWaiting) {
    AppMain::setRootInstaller(&recordingRoot);
    runTask(AppMain::main());

    // Of these seven calls, initialize returns nothing and the toolbar call returns true. The
    // other five (material, fullSize, transparent, hideTitle, style) return false, which gives the
    // five "no disponible" lines counted below.
    EXPECT_EQ(
        window->calls,
        (QStringList{QStringLiteral("initialize"), QStringLiteral("material 7"), QStringLiteral("fullSize"),
                     QStringLiteral("transparent"), QStringLiteral("hideTitle"),
                     QStringLiteral("toolbar DefaultToolbar"), QStringLiteral("style unified")}));
    // What the platform lacks is logged; the toolbar it has is not.
    EXPECT_EQ(log.count(QStringLiteral("no disponible en esta plataforma")), 5)
        << log.lines().join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("No se pudo configurar la ventana")));

    const int windowLine = indexOf(QStringLiteral("📋 Ventana"));
    const int searchLine = indexOf(QStringLiteral("🔍 Intentando cargar .env desde assets..."));
    const int rootLine = indexOf(QStringLiteral("🧪 raíz instalada"));
    // A missing line has position -1, which would pass the "less than" checks as the earlier step,
    // so presence is asserted first.
    ASSERT_GE(windowLine, 0);
    ASSERT_GE(searchLine, 0);
    ASSERT_GE(rootLine, 0);
    EXPECT_LT(windowLine, searchLine);
    EXPECT_LT(searchLine, rootLine);
    EXPECT_EQ(g_rootCalls, QStringList{QStringLiteral("root without view")});

    // main() does not wait for the updates, so the loop must run until feed, interval and
    // background check have been recorded.
    ASSERT_TRUE(waitUntil([&] { return updates->calls.size() == 3; }));
    EXPECT_EQ(updates->calls.last(), QStringLiteral("check background"));
    EXPECT_TRUE(UpdateService::isInitialized());
}

TEST_F(AppMainTest, AWindowSetUpFailureIsLoggedAndStartUpGoesOn) {
    window->failOn = QStringLiteral("fullSize");
    AppMain::configureWindow();
    // record() notes the call before throwing, so the last entry is the failing step and the later
    // ones (transparent and so on) were not tried.
    EXPECT_EQ(window->calls.last(), QStringLiteral("fullSize")) << "stops at the failing step";
    EXPECT_TRUE(log.contains(
        QStringLiteral("⚠️ No se pudo configurar la ventana de macOS: la ventana no responde")));

    // Clearing the registry removes the window utilities and the update framework together, so
    // main() has to get past two independent failures.
    PluginRegistry::instance().clear();
    log.clear();
    runTask(AppMain::main());
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ No se pudo configurar la ventana de macOS: ")));
    EXPECT_GE(indexOf(QStringLiteral("🔍 Intentando cargar .env desde assets...")), 0)
        << "the search still runs";
    // Without the bridge, the update set-up fails on its own and says so.
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(QStringLiteral("⚠️ No se pudieron configurar las actualizaciones"));
    }));
}

TEST_F(AppMainTest, ScreenErrorsAreLoggedWithTheirStackWhenKnown) {
    AppMain::installScreenErrorHandler();
    AppMain::installScreenErrorHandler(); // installing twice changes nothing

    // A single report must give a single error line; if the second installation had stacked
    // another handler, there would be two.
    FrameworkErrors::report(
        FrameworkError{QStringLiteral("RenderFlex desbordado"), QStringLiteral("#0 paint\n#1 layout")});
    EXPECT_EQ(log.count(QStringLiteral("❌")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("RenderFlex desbordado")));
    // The stack goes into one log entry with its line break kept, not one entry per frame.
    EXPECT_EQ(log.count(QStringLiteral("📋 Stack trace: #0 paint\n#1 layout")), 1);

    log.clear();
    // An empty stack means it is unknown: the error is still logged, without a stack entry.
    FrameworkErrors::report(FrameworkError{QStringLiteral("sin pila"), QString()});
    EXPECT_TRUE(log.contains(QStringLiteral("❌")));
    EXPECT_FALSE(log.contains(QStringLiteral("📋 Stack trace:")));

    // Qt's critical messages are screen errors too; warnings are not.
    log.clear();
    qWarning("solo un aviso");
    EXPECT_FALSE(log.contains(QStringLiteral("❌")));
    qCritical("QPainter::begin: dispositivo no válido");
    EXPECT_EQ(log.count(QStringLiteral("❌")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("QPainter::begin: dispositivo no válido")));
}

TEST_F(AppMainTest, TheEntryRefusesAForeignEngineAndRunsWithOurs) {
    // A version one above ours and a null context are both refused with the same message, hence a
    // count of 2.
    OrquelEngineContext foreign{kOrquelEngineAbiVersion + 1, &messenger, nullptr};
    orquel_app_main(&foreign);
    orquel_app_main(nullptr);
    EXPECT_EQ(log.count(QStringLiteral("❌ Motor incompatible")), 2);
    // Start-up could have been queued instead of run at once, so the loop gets a moment before the
    // empty call list counts as proof.
    settle();
    EXPECT_TRUE(window->calls.isEmpty());

    BinaryMessenger other;
    OrquelEngineContext ours{kOrquelEngineAbiVersion, &other, nullptr};
    orquel_app_main(&ours);
    // The entry has replaced the fixture's messenger by the time it returns, before the loop has
    // run; the rest of start-up is awaited below.
    EXPECT_EQ(AppMain::messenger(), &other);
    ASSERT_TRUE(waitUntil([&] { return updates->calls.size() == 3; }));
    EXPECT_FALSE(window->calls.isEmpty());
    // The update channel is registered on the messenger from the context passed in, not on the one
    // set in SetUp.
    EXPECT_TRUE(other.hasMessageHandler(QStringLiteral("orquelcatalogo/updates")));
}

} // namespace
