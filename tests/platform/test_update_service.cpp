/*
 * Tests the update service between its two neighbours: the recording framework it configures and
 * the method channel on which it takes requests. init() sends the feed address, the interval and a
 * background check, and from then on a "checkForUpdates" message starts a user check. The
 * service's state is static, so the fixture resets it and supplies the environment variable,
 * registry entry and engine context that init() depends on.
 */
#include "BinaryMessenger.h"
#include "MethodChannel.h"
#include "PlatformTestSupport.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "main/AppMain.h"
#include "services/UpdateService.h"
#include "utils/Log.h"

#include <gtest/gtest.h>
#include <memory>

using testing_support::runTask;

namespace {

// The recording framework just notes this address, so nothing is fetched from it.
const QString kFeed = QStringLiteral("http://127.0.0.1:9/appcast.xml");

class UpdateServiceTest : public ::testing::Test {
protected:
    // Also called directly by the failure test, so it has to be repeatable: it replaces the
    // messenger and resets the service, but leaves the framework's records and failOn as they are.
    void SetUp() override {
        qputenv("ORQUEL_APPCAST_URL", kFeed.toUtf8());
        PluginRegistry::instance().clear();
        PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                                   framework);
        messenger = std::make_unique<BinaryMessenger>();
        AppMain::setEngineContext(messenger.get(), nullptr);
        UpdateService::resetForTests();
    }
    void TearDown() override {
        // The context is cleared while the messenger still exists, since it holds a plain pointer
        // to it.
        AppMain::setEngineContext(nullptr, nullptr);
        PluginRegistry::instance().clear();
        UpdateService::resetForTests();
        qunsetenv("ORQUEL_APPCAST_URL");
    }
    // Plays the host: sends one method call on the service's channel and waits for the answer,
    // which is NotImplemented when the service is not listening.
    MethodResult call(const QString& method) {
        MethodChannel host(messenger.get(), QString::fromLatin1(UpdateService::kChannelName));
        return runTask(host.invokeMethod(method));
    }

    // Held here as well as in the registry, so it survives a clear() and can be registered again.
    std::shared_ptr<FakeUpdateFramework> framework = std::make_shared<FakeUpdateFramework>();
    std::unique_ptr<BinaryMessenger> messenger;
    Log::Capture log;
};

TEST_F(UpdateServiceTest, InitConfiguresTheFrameworkInOrderThenChecksInTheBackground) {
    runTask(UpdateService::init());
    // The interval is in seconds: 24 × 60 × 60 = 86400, one day.
    EXPECT_EQ(framework->calls,
              (QStringList{QStringLiteral("feed ") + kFeed, QStringLiteral("interval 86400"),
                           QStringLiteral("check background")}));
    EXPECT_TRUE(UpdateService::isInitialized());
    EXPECT_TRUE(messenger->hasMessageHandler(QStringLiteral("orquelcatalogo/updates")));

    // A second init sends nothing.
    runTask(UpdateService::init());
    // Still the three calls of the first init; a repeated set-up would make six.
    EXPECT_EQ(framework->calls.size(), 3);
}

TEST_F(UpdateServiceTest, FeedAddressIsTheBuildSettingUnlessTheEnvironmentSetsOne) {
    EXPECT_EQ(UpdateService::feedUrl(), kFeed);
    // With the variable gone the built-in address applies. Just its scheme and ending are checked,
    // so the host can change without breaking the test.
    qunsetenv("ORQUEL_APPCAST_URL");
    EXPECT_TRUE(UpdateService::feedUrl().startsWith(QStringLiteral("https://")))
        << UpdateService::feedUrl().toStdString();
    EXPECT_TRUE(UpdateService::feedUrl().endsWith(QStringLiteral("/appcast.xml")));
}

TEST_F(UpdateServiceTest, EachCheckForUpdatesCallStartsOneUserCheckAndIsAnsweredEmpty) {
    runTask(UpdateService::init());
    // Drops the three set-up records, so that the counts below concern the channel calls alone.
    framework->calls.clear();

    for (int i = 1; i <= 2; ++i) {
        const MethodResult answer = call(QStringLiteral("checkForUpdates"));
        EXPECT_TRUE(answer.isSuccess());
        EXPECT_TRUE(answer.value.isUndefined());
        // The count follows i (1, then 2), so the check has been recorded by the time the caller
        // gets its answer.
        EXPECT_EQ(framework->count(QStringLiteral("check user")), i);
    }
    EXPECT_EQ(framework->calls.size(), 2);
}

TEST_F(UpdateServiceTest, OtherMethodsAreAnsweredEmptyAndStartNothing) {
    runTask(UpdateService::init());
    framework->calls.clear();
    // Method names are case-sensitive, so the lower-case spelling counts as another method.
    // Unknown names get an empty success, not NotImplemented, because a handler is listening.
    for (const QString& method : {QStringLiteral("checkforupdates"), QStringLiteral("install"), QString()}) {
        const MethodResult answer = call(method);
        EXPECT_TRUE(answer.isSuccess()) << method.toStdString();
        EXPECT_TRUE(answer.value.isUndefined());
    }
    EXPECT_TRUE(framework->calls.isEmpty()) << framework->calls.join(u',').toStdString();
}

TEST_F(UpdateServiceTest, NothingIsHandledBeforeInitAndCheckNowDoesNothing) {
    // No handler is on the channel before init(), so the empty reply decodes to NotImplemented.
    EXPECT_EQ(call(QStringLiteral("checkForUpdates")).kind, MethodResult::Kind::NotImplemented);
    runTask(UpdateService::checkNow());
    EXPECT_TRUE(framework->calls.isEmpty());
}

TEST_F(UpdateServiceTest, FailuresAreLoggedOnceAndDecideWhetherTheChannelIsListenedTo) {
    // failOn is matched as a prefix of the recorded call, so "feed" stops the first step whatever
    // the address. The second field says whether the service should still count as initialized.
    struct Case {
        const char* failOn;
        bool initialized;
    };
    // A failing feed or interval leaves the service uninitialized and the channel unhandled. The
    // background check comes after the configuration, so its failure is logged but user checks
    // still work.
    for (const Case& c : {Case{"feed", false}, Case{"interval", false}, Case{"check background", true}}) {
        SCOPED_TRACE(c.failOn);
        // Each round needs an uninitialized service and a new messenger, or a handler from an
        // earlier round could answer.
        SetUp();
        log.clear();
        framework->calls.clear();
        framework->failOn = QString::fromLatin1(c.failOn);
        runTask(UpdateService::init());
        EXPECT_EQ(log.count(QStringLiteral(
                      "⚠️ No se pudieron configurar las actualizaciones: el framework no responde")),
                  1)
            << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(UpdateService::isInitialized(), c.initialized);
        // With the failure removed, the answer depends on whether init() left a handler on the
        // channel.
        framework->failOn.clear();
        framework->calls.clear();
        const MethodResult answer = call(QStringLiteral("checkForUpdates"));
        if (c.initialized) {
            EXPECT_TRUE(answer.isSuccess());
            EXPECT_EQ(framework->calls, QStringList{QStringLiteral("check user")});
        } else {
            EXPECT_EQ(answer.kind, MethodResult::Kind::NotImplemented);
            EXPECT_TRUE(framework->calls.isEmpty());
        }
    }
}

TEST_F(UpdateServiceTest, WithoutTheBridgeOrTheEngineTheSetUpFailsAndIsLogged) {
    PluginRegistry::instance().clear();
    runTask(UpdateService::init());
    EXPECT_FALSE(UpdateService::isInitialized());
    EXPECT_TRUE(
        log.contains(QStringLiteral("⚠️ No se pudieron configurar las actualizaciones: el puente")));

    // The framework is registered again so that the missing messenger is the one cause left. The
    // earlier failed init() must not prevent this new attempt.
    PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                               framework);
    AppMain::setEngineContext(nullptr, nullptr);
    runTask(UpdateService::init());
    EXPECT_FALSE(UpdateService::isInitialized());
    EXPECT_TRUE(log.contains(
        QStringLiteral("⚠️ No se pudieron configurar las actualizaciones: no hay mensajero")));
}

} // namespace
