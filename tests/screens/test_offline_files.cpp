// Offscreen widget tests of "Mantener sin conexión" on the catalog detail
// screen and of the offline files on the profile, against the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeSystemAppearance.h"
#include "ModelTester.h"
#include "controls/AppButton.h"
#include "controls/AppIconButton.h"
#include "controls/AppPageStack.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "theme/AppAppearance.h"
#include "viewmodels/AuthViewModel.h"
#include "views/account/OfflineFilesPanel.h"
#include "views/account/ProfileView.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/KeepOfflineAction.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a real server process per test and drives the detail and profile screens against it, with
// the file cache as the state both sides share. SetUp starts the server, points the app's state at
// it and signs in a user; catalogWithPictures then uploads files and returns a catalog holding
// their addresses. The tests click the screen's button, wait for the cache to finish, and compare
// the cache's contents with the texts shown. Widgets live in locals of each test, so they are gone
// before TearDown takes the state and the server down.
class OfflineFilesScreensTest : public ::testing::Test, public StateFixture {
protected:
    // The order matters: the state needs the server's base URL, the S3 settings are in place
    // before the service is reset, and the fake appearance is registered before AppAppearance is
    // installed. Registration comes before restoreSession, which is what signs the view model in.
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        EnvConfig::globalEnvMap().insert(QStringLiteral("S3_BUCKET_NAME"), QStringLiteral("orquel-catalogo"));
        S3Service::resetForTests();
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
        testing_support::runTask(
            ApiBackend::instance().registerUser("ana@example.com", "Nombre ana", "secreto-ana", "ana"));
        testing_support::runTask(auth.restoreSession());
        // catalogWithPictures dereferences auth.currentUser(), so no test may go on without a
        // signed-in user.
        ASSERT_TRUE(auth.isAuthenticated());
    }
    // Deferred deletions are flushed while the state and the server still exist, so widgets and
    // jobs left by the test do not outlive what they use. The server goes last.
    void TearDown() override {
        settle(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }
    // A catalog on the server whose one row has `count` pictures.
    Catalog catalogWithPictures(int count) {
        Catalog c =
            testing_support::runTask(ApiBackend::instance().createCatalog({"A"}, "con fotos", "Fotos"));
        CatalogRow row;
        row.id = "r1";
        row.data = OrderedStringMap{{"A", "uno"}};
        for (int i = 0; i < count; ++i) {
            const QString path = work.filePath(QStringLiteral("f%1.png").arg(i));
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // Size and content both depend on i: f0.png is 4096 bytes of 'a', f1.png is 4097 bytes
            // of 'b'. No two pictures of a catalog are equal, and the sizes add up to a known
            // total.
            f.write(QByteArray(4096 + i, char('a' + i)));
            f.close();
            row.files.images << testing_support::runTask(S3Service::instance().uploadFile(
                c.id, QStringLiteral("f%1.png").arg(i), path, FileType::image, auth.currentUser()->id));
        }
        // With a count of 0 the row is dropped altogether, so the catalog comes back with no rows.
        // Otherwise the row is set on the local copy as well as saved, which lets tests read the
        // picture addresses from the returned catalog.
        if (count > 0) {
            c.rows = {row};
            testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(c));
        }
        return c;
    }
    // Gives an empty string when no snack bar is up, so a missing message fails a comparison
    // instead of crashing, and waits can test for isEmpty().
    static QString snack(const QWidget* w) {
        AppSnackBar* bar = AppSnackBar::current(w);
        return bar ? bar->options().message : QString();
    }

    AuthViewModel auth;
    std::unique_ptr<srvtest::ServerProcess> server;
    QTemporaryDir work;
};

TEST_F(OfflineFilesScreensTest, KeepingACatalogOfflineFromItsDetailScreen) {
    const Catalog catalog = catalogWithPictures(2);
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, [](const CatalogSummary&) {});
    checkModelForItsLife(page->rowsModel());
    stack.push(page);
    auto* action = page->findChild<KeepOfflineAction*>();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->button()->accessibleName(), "Mantener sin conexión");
    EXPECT_TRUE(action->button()->isVisible());

    QTest::mouseClick(action->button(), Qt::LeftButton);
    // Nothing waits between the click and these checks, so they see the run at its very start,
    // with none of the two files counted yet.
    EXPECT_TRUE(action->progressText()->isVisible());
    EXPECT_EQ(action->progressText()->text(), "0/2");
    // Pressed again while it runs: nothing more starts.
    QTest::mouseClick(action->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !FileCacheService::instance().isKeepingOffline(catalog.id); }, 20000));
    EXPECT_FALSE(action->progressText()->isVisible());
    EXPECT_EQ(snack(page), "✅ 2 archivos disponibles sin conexión");
    EXPECT_EQ(action->button()->accessibleName(), "Mantener sin conexión");
    // The end of the run is not taken as the end of the cache's file work; that is waited for
    // separately before looking at the entries.
    FileCacheService::instance().waitForFileWork();
    for (const QString& a : catalog.rows[0].files.images)
        EXPECT_TRUE(FileCacheService::instance().contains(a));
    EXPECT_EQ(FileCacheService::instance().entryCount(), 2);

    // The server is gone: the run reports the files it could not fetch.
    testing_support::runTask(FileCacheService::instance().clear());
    // The cache was emptied first, so both pictures have to be fetched again and both fail, which
    // gives the "2 de 2" in the message.
    server->stop();
    QTest::mouseClick(action->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !FileCacheService::instance().isKeepingOffline(catalog.id); }, 20000));
    EXPECT_EQ(snack(page),
              "No se pudieron guardar 2 de 2 archivos sin conexión. Inténtalo de nuevo con conexión.");
}

TEST_F(OfflineFilesScreensTest, ACatalogWithoutFilesHasNothingToKeep) {
    const Catalog catalog = catalogWithPictures(0);
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* page = new CatalogDetailView(catalog, [](const CatalogSummary&) {});
    checkModelForItsLife(page->rowsModel());
    stack.push(page);
    auto* action = page->findChild<KeepOfflineAction*>();
    ASSERT_TRUE(action);
    QTest::mouseClick(action->button(), Qt::LeftButton);
    // Checked straight after the click, without waiting: with no addresses to fetch, no run may be
    // in progress and the message is already up.
    EXPECT_FALSE(FileCacheService::instance().isKeepingOffline(catalog.id));
    EXPECT_EQ(snack(page), "Este catálogo no tiene archivos que guardar sin conexión");
}

TEST_F(OfflineFilesScreensTest, TheProfileShowsAndEmptiesTheOfflineFiles) {
    const Catalog catalog = catalogWithPictures(3);
    // Fills the cache through the service instead of the button, and before the profile is built,
    // so the panel has three files to show from the start.
    testing_support::runTask(
        FileCacheService::instance().keepOffline(FileCacheService::offlineAddresses(catalog)));
    FileCacheService::instance().waitForFileWork();
    settle(20);
    ASSERT_EQ(FileCacheService::instance().entryCount(), 3);

    AppPageStack stack(new QWidget);
    // The profile keeps working with the fixture's view model, which outlives the local stack.
    auto* profile = new ProfileView(&auth);
    stack.setFirstPage(profile);
    stack.resize(1024, 700);
    stack.show();
    auto* panel = profile->findChild<OfflineFilesPanel*>();
    ASSERT_TRUE(panel);
    // The three pictures take 4096 + 4097 + 4098 = 12291 bytes, and 12291 / 1024 is 12.003, shown
    // as 12.00 KB.
    EXPECT_EQ(panel->sizeText()->text(), "Ocupan 12.00 KB de 1.00 GB (3 archivos).");
    EXPECT_TRUE(panel->emptyButton()->isEnabled());
    EXPECT_EQ(panel->emptyButton()->label(), "Vaciar archivos sin conexión");

    QTest::mouseClick(panel->emptyButton(), Qt::LeftButton);
    // Waits for both the empty cache and the message, since the checks below depend on each and
    // one may come before the other.
    ASSERT_TRUE(waitUntil(
        [&] { return FileCacheService::instance().entryCount() == 0 && !snack(profile).isEmpty(); }));
    EXPECT_EQ(panel->sizeText()->text(), "No hay archivos guardados para usar sin conexión.");
    EXPECT_FALSE(panel->emptyButton()->isEnabled());
    EXPECT_EQ(snack(profile), "✅ Archivos sin conexión vaciados");
}

} // namespace
