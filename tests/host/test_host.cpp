/*
 * Tests the desktop host around the app: the main window, its menu, the plug-in registry and the
 * engine that loads the app's library. Several tests build a MainWindow on a temporary Frameworks
 * folder, whose content decides whether the updates channel and the menu item exist. The registry,
 * the update service and the engine context are shared by the whole process, so the fixture resets
 * them around each test. One test uses the built bundle instead, and there a menu choice travels
 * through the loaded library to the real update framework.
 */
#include "BinaryMessenger.h"
#include "Connectivity.h"
#include "DeviceInfo.h"
#include "EmbeddedDatabase.h"
#include "Engine.h"
#include "EngineView.h"
#include "FilePicker.h"
#include "FileSelector.h"
#include "HostTestSupport.h"
#include "MainWindow.h"
#include "MethodChannel.h"
#include "PackageInfo.h"
#include "PdfViewer.h"
#include "PluginRegistry.h"
#include "PreferencesStore.h"
#include "RegisterGeneratedPlugins.h"
#include "RunTask.h"
#include "SecureStore.h"
#include "ShareSheet.h"
#include "StyledControls.h"
#include "SystemAppearance.h"
#include "UpdaterApi.h"
#include "UrlOpener.h"
#include "VideoPlayer.h"
#include "WakeLock.h"
#include "WebView.h"
#include "WindowUtilities.h"
#include "main/AppMain.h"
#include "services/UpdateService.h"
#include "utils/Log.h"

#include "AppcastUpdater.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

const QString kItem = QStringLiteral("Buscar actualizaciones…");

// Resets the shared state at both ends. The reset before a test protects it from whatever ran
// earlier in this process; the one after it drops plug-ins and the messenger pointer of a window
// that the test body has already destroyed.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        PluginRegistry::instance().clear();
        UpdateService::resetForTests();
        AppMain::setEngineContext(nullptr, nullptr);
    }
    void TearDown() override {
        // A dialog left open could be taken by a later test for its own, since dialogs are looked
        // up by name.
        closeAllWindows();
        AppMain::setEngineContext(nullptr, nullptr);
        UpdateService::resetForTests();
        PluginRegistry::instance().clear();
    }
    // A Frameworks folder with the update framework's folder in it (and no App).
    void addUpdateFramework() {
        // mkdir() returns false when the folder is already there, so a test may call this once. A
        // failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(QDir(frameworks.path()).mkdir(QStringLiteral("OrquelUpdater.framework")));
    }
    static QStringList applicationMenuTexts(QMainWindow& w) {
        QStringList texts;
        // Needs at least one top-level entry, and that entry must have a submenu. A separator has
        // no text and shows up as an empty string in the list.
        for (QAction* a : w.menuBar()->actions().first()->menu()->actions())
            texts << a->text();
        return texts;
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // folder of its own.
    QTemporaryDir frameworks;
};

// Building the window is what fills the registry, so the list can be read right after the
// constructor. The order is compared with two sources, the registry's record and
// generatedPluginNames(); a plug-in added to just one of them fails here.
TEST_F(HostTest, RegistersEveryRoleInOrderEachWithARealImplementation) {
    MainWindow window(frameworks.path());
    const QStringList expected{
        QStringLiteral("SystemAppearancePlugin"),    // 1 system colours
        QStringLiteral("UpdateFrameworkPlugin"),     // 2 update framework bridge
        QStringLiteral("ConnectivityPlugin"),        // 3 connectivity monitor
        QStringLiteral("DeviceInfoPlugin"),          // 4 device information
        QStringLiteral("FilePickerPlugin"),          // 5 file picker
        QStringLiteral("FileSelectorPlugin"),        // 6 open and save panels
        QStringLiteral("KeychainStorePlugin"),       // 7 secure credential store
        QStringLiteral("StyledControlsPlugin"),      // 8 styled controls
        QStringLiteral("WindowUtilitiesPlugin"),     // 9 window utilities
        QStringLiteral("VideoOutputPlugin"),         // 10 video output (registrar only)
        QStringLiteral("PackageInfoPlugin"),         // 11 package information
        QStringLiteral("SharePlugin"),               // 12 share sheet
        QStringLiteral("SettingsPreferencesPlugin"), // 13 preferences
        QStringLiteral("SqlDatabasePlugin"),         // 14 embedded database
        QStringLiteral("PdfViewerPlugin"),           // 15 PDF viewer
        QStringLiteral("UrlOpenerPlugin"),           // 16 URL opener
        QStringLiteral("VideoPlayerPlugin"),         // 17 video player
        QStringLiteral("WakeLockPlugin"),            // 18 wake lock
        QStringLiteral("WebViewPlugin"),             // 19 web view
    };
    EXPECT_EQ(PluginRegistry::instance().registrationOrder(), expected);
    EXPECT_EQ(generatedPluginNames(), expected);

    auto& r = PluginRegistry::instance();
    // get<T>() asks by interface, so an entry that has a name but no implementation would pass the
    // order check and fail here.
    EXPECT_TRUE(r.get<SystemAppearance>());
    EXPECT_TRUE(r.get<UpdateFramework>());
    EXPECT_TRUE(r.get<Connectivity>());
    EXPECT_TRUE(r.get<FilePicker>());
    EXPECT_TRUE(r.get<FileSelector>());
    EXPECT_TRUE(r.get<SecureStore>());
    EXPECT_TRUE(r.get<ShareSheet>());
    EXPECT_TRUE(r.get<PreferencesStore>());
    EXPECT_TRUE(r.get<PdfViewer>());
    EXPECT_TRUE(r.get<UrlOpener>());
    EXPECT_TRUE(r.get<VideoPlayer>());
    EXPECT_TRUE(r.get<WebView>());

    // The least real ones answer from Qt.
    ASSERT_TRUE(r.get<DeviceInfo>());
    // Guarded by an ASSERT because the pointer is dereferenced: a null one would crash the whole
    // run instead of failing this test.
    EXPECT_FALSE(r.get<DeviceInfo>()->describe().architecture.isEmpty());
    ASSERT_TRUE(r.get<PackageInfo>());
    EXPECT_EQ(r.get<PackageInfo>()->describe().version, QCoreApplication::applicationVersion());
    ASSERT_TRUE(r.get<StyledControls>());
    EXPECT_EQ(r.get<StyledControls>()->baseStyleName(), QStringLiteral("Fusion"));
    ASSERT_TRUE(r.get<WakeLock>());
    EXPECT_FALSE(r.get<WakeLock>()->isEnabled());
    ASSERT_TRUE(r.get<EmbeddedDatabase>());
    const QString name =
        r.get<EmbeddedDatabase>()->open(frameworks.filePath(QStringLiteral("prueba.sqlite")));
    EXPECT_FALSE(name.isEmpty());
    r.get<EmbeddedDatabase>()->close(name);
    // The file must be on disk after a bare open and close, with no table written.
    EXPECT_TRUE(QFile::exists(frameworks.filePath(QStringLiteral("prueba.sqlite"))));

    // The window utilities work on this window: the toolbar is real, the rest is not offered here.
    auto utilities = r.get<WindowUtilities>();
    ASSERT_TRUE(utilities);
    utilities->initialize();
    EXPECT_TRUE(utilities->addToolbar(QStringLiteral("DefaultToolbar")));
    EXPECT_TRUE(window.findChild<QToolBar*>(QStringLiteral("DefaultToolbar")));
    EXPECT_FALSE(utilities->setMaterial(7));
    EXPECT_FALSE(utilities->setToolbarStyle(QStringLiteral("unified")));
}

// Takes one folder through its states: empty, with some other framework, then with the right one,
// so that each answer depends on a single change. A null path and a folder that does not exist
// must answer false too.
TEST_F(HostTest, HasUpdateFrameworkLooksForTheFrameworkFolder) {
    EXPECT_FALSE(MainWindow::hasUpdateFramework(frameworks.path())) << "empty Frameworks folder";
    EXPECT_FALSE(MainWindow::hasUpdateFramework(QString())) << "no Frameworks folder";
    EXPECT_FALSE(MainWindow::hasUpdateFramework(frameworks.filePath(QStringLiteral("no-existe"))));
    {
        // A near miss with the same ending, on which a search by suffix alone would succeed.
        QFile other(frameworks.filePath(QStringLiteral("OtherUpdater.framework")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(MainWindow::hasUpdateFramework(frameworks.path()));
    addUpdateFramework();
    EXPECT_TRUE(MainWindow::hasUpdateFramework(frameworks.path()));

    // A file of that name counts too.
    QTemporaryDir second;
    QFile file(second.filePath(QStringLiteral("OrquelUpdater.framework")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(MainWindow::hasUpdateFramework(second.path()));
}

// insertIntoApplicationMenu() puts the action at index 1 of the first top-level entry's submenu
// and returns whether it did. {A, B} becomes {A, item, B}, and {A} becomes {A, item}. With no
// entry, or a first entry that has no submenu, nothing is inserted and the answer is false.
TEST_F(HostTest, TheItemGoesUnderTheFirstEntryOfTheApplicationMenuOnly) {
    struct Case {
        const char* name;
        // Some of the builders hold a and b by reference, so they must not be used beyond this
        // test body.
        std::function<void(QMenuBar&)> build;
        bool inserted;
        QStringList texts; // of the first submenu afterwards
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B");
    const std::vector<Case> cases{
        {"empty main menu", [](QMenuBar&) {}, false, {}},
        {"first item without submenu",
         [&](QMenuBar& bar) {
             bar.addAction(a);
             // This second entry does have a submenu, but it must not be used in place of the
             // first.
             bar.addMenu(QStringLiteral("Ventana"))->addAction(b);
         },
         false,
         {}},
        {"two entries",
         [&](QMenuBar& bar) {
             QMenu* m = bar.addMenu(QStringLiteral("App"));
             m->addAction(a);
             m->addAction(b);
         },
         true,
         {a, kItem, b}},
        {"one entry",
         [&](QMenuBar& bar) { bar.addMenu(QStringLiteral("App"))->addAction(a); },
         true,
         {a, kItem}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMenuBar bar;
        c.build(bar);
        // The bar is its parent and frees it, also in the cases where it ends up in no menu.
        auto* action = new QAction(kItem, &bar);
        EXPECT_EQ(MainWindow::insertIntoApplicationMenu(&bar, action), c.inserted);
        if (!c.inserted) {
            // A false answer must also mean that the action was not put somewhere else, so the
            // submenu of each top-level entry is searched.
            for (QAction* top : bar.actions())
                if (top->menu()) {
                    EXPECT_FALSE(top->menu()->actions().contains(action));
                }
            continue;
        }
        QStringList texts;
        for (QAction* entry : bar.actions().first()->menu()->actions())
            texts << entry->text();
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(HostTest, WithoutTheFrameworkThereIsNoItemAndNoChannel) {
    MainWindow window(frameworks.path());
    // The item is added from the event loop, not in the constructor. Without this turn of the loop
    // its absence would be checked before it could have appeared.
    settle();
    EXPECT_EQ(window.updatesChannel(), nullptr);
    EXPECT_EQ(window.checkForUpdatesAction(), nullptr);
    EXPECT_FALSE(applicationMenuTexts(window).contains(kItem));
    EXPECT_FALSE(window.engineView()->started()) << "no App in this Frameworks folder";

    // The application menu as the interface file has it.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orquel Catálogo"));
    EXPECT_EQ(applicationMenuTexts(window),
              (QStringList{QStringLiteral("Acerca de Orquel Catálogo"), QString(),
                           QStringLiteral("Salir de Orquel Catálogo")}));
    // The first entry is the about item. Its box counts whether it is found by name or as the
    // active modal window.
    window.menuBar()->actions().first()->menu()->actions().first()->trigger();
    EXPECT_TRUE(waitUntil(
        [] { return visibleWindow("aboutBox") != nullptr || QApplication::activeModalWidget() != nullptr; }));
}

// Follows a menu choice from the action over the window's channel to UpdateService and on to a
// recording framework. The steps add one link at a time: the item appears, a choice without a
// handler changes nothing, init() connects the service, and from then on each choice gives one
// call.
TEST_F(HostTest, EachMenuChoiceSendsOneCheckForUpdatesThatUpdateServiceAnswers) {
    addUpdateFramework();
    MainWindow window(frameworks.path());
    ASSERT_NE(window.updatesChannel(), nullptr);
    EXPECT_EQ(window.updatesChannel()->name(), QStringLiteral("orquelcatalogo/updates"));
    EXPECT_EQ(window.checkForUpdatesAction(), nullptr) << "added only once the event loop runs";
    ASSERT_TRUE(waitUntil([&] { return window.checkForUpdatesAction() != nullptr; }));
    const QStringList texts = applicationMenuTexts(window);
    // Protects at(1) below, which must not be given an index past the end.
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.at(1), kItem);
    EXPECT_EQ(texts.count(kItem), 1);

    // App's side: the update service on the window's messenger, with a recording framework.
    auto framework = std::make_shared<FakeUpdateFramework>();
    // Comes after the window, whose constructor has filled the registry, so that init() finds the
    // fake and not the real bridge.
    PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                               framework);
    // The service has to listen on the window's own messenger; on another one the menu's message
    // would reach nobody.
    AppMain::setEngineContext(window.engineView()->messenger(), nullptr);

    // Before init nothing is handled.
    window.checkForUpdatesAction()->trigger();
    settle();
    EXPECT_TRUE(framework->calls.isEmpty());

    runTask(UpdateService::init());
    // init() makes three framework calls of its own. They are cleared so that the list then holds
    // menu choices alone.
    ASSERT_EQ(framework->calls.size(), 3);
    framework->calls.clear();

    window.checkForUpdatesAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return framework->calls.size() >= 1; }));
    // The wait ends at the first call; settling afterwards gives a duplicate time to show up.
    settle();
    EXPECT_EQ(framework->calls, QStringList{QStringLiteral("check user")});

    window.checkForUpdatesAction()->trigger();
    window.checkForUpdatesAction()->trigger();
    // The list was not cleared since the first choice: one call from then and two from now make 3.
    ASSERT_TRUE(waitUntil([&] { return framework->calls.size() >= 3; }));
    settle();
    EXPECT_EQ(framework->count(QStringLiteral("check user")), 3);
}

TEST_F(HostTest, TheEngineLoadsAppFromTheBundleAndTheMenuReachesTheFrameworkThroughIt) {
    // Nothing listens at the feed: the background check at start-up fails
    // silently, the user's check shows the framework's error window.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the probe releases it, so a later
    // connection to it is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    // Has to be set before the window is built, because the app starts its update service as soon
    // as the engine runs it.
    qputenv("ORQUEL_APPCAST_URL", QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port).toUtf8());
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    Log::Capture log;

    MainWindow window(QStringLiteral(ORQUEL_FRAMEWORKS_DIR));
    ASSERT_TRUE(window.engineView()->started()) << window.engineView()->engine()->errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return window.engineView()->engine()->hasRun(); }));
    // Shows that the loaded library and this test share one AppMain. If the library had its own
    // copy of that state, these would still be null from SetUp().
    EXPECT_EQ(AppMain::messenger(), window.engineView()->messenger());
    EXPECT_EQ(AppMain::hostView(), window.engineView());
    // App set up the window through the window-utilities plug-in.
    EXPECT_TRUE(window.findChild<QToolBar*>(QStringLiteral("DefaultToolbar")));
    ASSERT_TRUE(waitUntil([] { return UpdateService::isInitialized(); }, 5000))
        << log.lines().join(u'\n').toStdString();

    ASSERT_TRUE(waitUntil([&] { return window.checkForUpdatesAction() != nullptr; }));
    // Leaves the background check time to fail before the absence of an error window is checked.
    settle(300);
    EXPECT_EQ(visibleWindow(AppcastUpdater::kErrorDialogName), nullptr)
        << "background failures are not shown";
    window.checkForUpdatesAction()->trigger();
    EXPECT_TRUE(waitUntil([] { return visibleWindow(AppcastUpdater::kErrorDialogName) != nullptr; }, 8000));
    qunsetenv("ORQUEL_APPCAST_URL");
}

// Uses an engine without a view. run() returns false and leaves a text in errorString(), and
// hasRun() stays false even after the event loop has turned, so nothing was queued to start later.
TEST(Engine, ReportsAMissingAppLibrary) {
    QTemporaryDir empty;
    Engine engine(nullptr, empty.path());
    EXPECT_FALSE(engine.run());
    EXPECT_FALSE(engine.errorString().isEmpty());
    EXPECT_EQ(Engine::appLibraryPath(empty.path()), empty.path() + QStringLiteral("/libApp.so"));
    settle();
    EXPECT_FALSE(engine.hasRun());
}

// Runs a real event loop and expects exit code 0. The window closes after 50 ms, which should end
// the loop. If it does not, the watchdog ends it after 10 seconds with code 3, so the test fails
// instead of hanging.
TEST_F(HostTest, ClosingTheLastWindowEndsTheProgram) {
    // On the heap because WA_DeleteOnClose makes the window delete itself; one on the stack would
    // be destroyed twice.
    auto* window = new MainWindow(frameworks.path());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QTimer::singleShot(50, window, &QWidget::close);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop did not end when the window closed";
}

} // namespace
