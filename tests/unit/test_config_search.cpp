/*
 * Runs the startup search for a .env file against folder trees built in a temporary directory.
 * Tests describe a machine with a StartupEnvironment, made of program path, working directory and
 * home folder, then check the search result, the captured log and the values in EnvConfig. The
 * built-in assets come first, and the disk is searched only when they hold no entry. Some tests
 * call buildConfigurationCandidates directly to see the list before repeated paths are removed.
 */
#include "RunTask.h"
#include "main/ConfigurationSearch.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

// Gives each test its own directory tree and a clean EnvConfig. EnvConfig is global, so values or
// an asset prefix left by one test would otherwise reach the next.
class ConfigSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnvConfig::resetForTests();
        // Built-in assets: only the comments-only example, so the disk search runs.
        assets = root.filePath("assets");
        QDir().mkpath(assets);
        write(assets + "/.env.example", "# API_BASE_URL=\n");
        EnvConfig::setAssetPrefix(assets);
    }
    void TearDown() override {
        EnvConfig::resetForTests();
        // Goes back to the embedded assets, because the folder set in SetUp is deleted together
        // with root.
        EnvConfig::setAssetPrefix(QStringLiteral(":/env"));
    }

    // Creates the folder with all its parents and returns its absolute path. write() creates no
    // folders, so this has to come first.
    QString mk(const QString& rel) {
        const QString p = root.filePath(rel);
        QDir().mkpath(p);
        return p;
    }
    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        // ASSERT needs a function returning void, and a failure leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A program inside a bundle: <base>/X.app/Contents/MacOS/X.
    QString bundleExe(const QString& base) {
        // Only the folder is made. The program itself never exists, since the search needs just
        // its path.
        mk(base + "/X.app/Contents/MacOS");
        return root.filePath(base + "/X.app/Contents/MacOS/X");
    }

    QTemporaryDir root;
    QString assets;
};

// The program path is a full bundle, so the disk search would have places to look; the absent log
// lines show that it was skipped altogether.
TEST_F(ConfigSearchTest, AssetWithAnEntrySkipsTheDiskSearch) {
    write(assets + "/.env", "API_BASE_URL=http://127.0.0.1:8088\n");
    Log::Capture log;
    const StartupEnvironment env{bundleExe("a/b/c/d"), mk("cwd"), QString()};
    EXPECT_TRUE(runTask(runConfigurationSearch(env)));
    EXPECT_FALSE(log.contains("🔍 Buscando .env en bundle"));
    EXPECT_FALSE(log.contains("🔍 Buscando archivo .env en:"));
    EXPECT_FALSE(log.contains("🔍 Ruta calculada del proyecto"));
    EXPECT_EQ(EnvConfig::getEnvVariable("API_BASE_URL"), "http://127.0.0.1:8088");
}

TEST_F(ConfigSearchTest, NothingAnywhereListsEveryCandidateAndWarns) {
    Log::Capture log;
    const QString cwd = mk("w/x/y/z/cwd");
    const StartupEnvironment env{bundleExe("p/q/r/s"), cwd, mk("home")};
    EXPECT_FALSE(runTask(runConfigurationSearch(env)));

    const QStringList lines = log.lines();
    const qsizetype start = lines.indexOf("🔍 Buscando archivo .env en:");
    // indexOf gives -1 when the heading is missing, and the loop would then start at the first
    // line of the log.
    ASSERT_GE(start, 0);
    int listed = 0;
    // Every candidate takes two lines, its path and the outcome, hence the step of two and the
    // check that i + 1 is still inside the list.
    for (qsizetype i = start + 1; i + 1 < lines.size() && lines[i].startsWith("   - "); i += 2, ++listed)
        EXPECT_EQ(lines[i + 1], "      ❌ NO existe") << lines[i].toStdString();
    // project path, cwd, ".env", app/Resources, six bundle dirs, three relative
    // ones; the project path (sixth ancestor) is also one of the bundle dirs.
    EXPECT_EQ(listed, 12);
    EXPECT_EQ(
        lines.mid(lines.size() - 2),
        (QStringList{
            "⚠️ No se encontró el archivo .env. La aplicación puede no funcionar correctamente sin "
            "configuración.",
            "💡 Ejecuta: ./scripts/setup-dev.sh  o copia .env desde OrquelZovororeMultiplatform"}));
    EXPECT_TRUE(log.contains("⚠️ .env no encontrado en bundle: " +
                             root.filePath("p/q/r/s/X.app/Contents") + "/Resources/.env"));
}

TEST_F(ConfigSearchTest, DuplicateCandidatesAreTriedOnceAtTheirFirstPlace) {
    // The working directory is the bundle folder itself: "{cwd}/.env" and the
    // bundle walk's "{app}/.env" are the same path.
    const QString exe = bundleExe("dup");
    const QString app = root.filePath("dup/X.app");
    Log::Capture log;
    // The result does not matter here. No .env exists in the tree, so the search goes through
    // every candidate and lists it, which is what the count needs.
    runTask(runConfigurationSearch({exe, app, QString()}));
    EXPECT_EQ(log.count("   - " + app + "/.env"), 1);
    const QStringList candidates = buildConfigurationCandidates({exe, app, QString()});
    EXPECT_EQ(candidates.count(app + "/.env"), 2); // present twice before de-duplication
}

// The known folder is also the working directory, so the same path is reached in two ways and must
// still be tried once.
TEST_F(ConfigSearchTest, KnownHomeFolderIsFoundAndLoaded) {
    const QString home = mk("home");
    const QString folder = mk("home/Projects/OrquelZovororeMultiplatform");
    write(folder + "/.env", "API_BASE_URL=http://home\n");
    Log::Capture log;
    EXPECT_TRUE(runTask(runConfigurationSearch({QString(), folder, home})));
    EXPECT_TRUE(log.contains("✅ Encontrado .env en ruta conocida: " + folder + "/.env"));
    EXPECT_EQ(log.count("   - " + folder + "/.env"), 1); // also "{cwd}/.env", tried once
    EXPECT_TRUE(log.contains("✅ Variables de entorno cargadas desde: " + folder + "/.env"));
    EXPECT_EQ(EnvConfig::getEnvVariable("API_BASE_URL"), "http://home");
}

// The walk for the project root ends at the nearest CMakePresets.json, even with no .env beside
// it. It stops at inner and adds inner/.env as a candidate although that file is absent;
// outer/.env is not added.
TEST_F(ConfigSearchTest, ManifestWithoutEnvStopsTheRootWalk) {
    const QString outer = mk("outer");
    const QString inner = mk("outer/inner");
    write(outer + "/CMakePresets.json", "{}");
    write(outer + "/.env", "API_BASE_URL=http://outer\n");
    write(inner + "/CMakePresets.json", "{}");
    Log::Capture log;
    const QStringList candidates = buildConfigurationCandidates({QString(), inner, QString()});
    EXPECT_FALSE(candidates.contains(outer + "/.env"));
    EXPECT_FALSE(log.contains("✅ Encontrado .env en raíz del proyecto"));
    EXPECT_TRUE(log.contains("🔍 Añadida ruta del directorio actual (raíz del proyecto): " + inner + "/.env"));
    // The checkout search of the loaders does not stop there and finds it.
    EXPECT_EQ(runTask(EnvConfig::findProjectEnvPath({QString(), inner, QString()})), outer + "/.env");
}

TEST_F(ConfigSearchTest, CheckoutRootAboveWorkingDirectoryIsLoaded) {
    const QString top = mk("checkout");
    write(top + "/CMakePresets.json", "{}");
    write(top + "/.env", "API_BASE_URL=http://checkout\n");
    Log::Capture log;
    // The working directory is two levels below the checkout and has no manifest of its own, so
    // the walk has to climb to reach the .env.
    EXPECT_TRUE(runTask(runConfigurationSearch({QString(), mk("checkout/build/dev"), QString()})));
    EXPECT_TRUE(log.contains("🔍 Cargando .env desde: " + top + "/.env"));
    EXPECT_EQ(EnvConfig::getEnvVariable("API_BASE_URL"), "http://checkout");
}

// The project path is the sixth ancestor of the program, or its parent when the name ends in
// lower-case "build". bundleExe adds X.app/Contents/MacOS/X, so from "ws/mybuild/a/b" the
// ancestors are MacOS, Contents, X.app, b, a and then mybuild.
TEST_F(ConfigSearchTest, ProjectPathBuildSuffixRule) {
    struct {
        const char* base;
        const char* expected;
    } cases[] = {
        {"ws/mybuild/a/b", "ws"},           // sixth ancestor "mybuild" -> its parent
        {"ws2/myBuild/a/b", "ws2/myBuild"}, // capital B: used unchanged
        {"ws3/plain/a/b", "ws3/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // A new capture for each case, so a path logged for an earlier one can't satisfy the
        // check.
        Log::Capture log;
        const QStringList candidates =
            buildConfigurationCandidates({bundleExe(c.base), mk("cwd"), QString()});
        const QString expected = root.filePath(c.expected);
        EXPECT_TRUE(log.contains("🔍 Ruta calculada del proyecto: " + expected));
        EXPECT_TRUE(candidates.contains(expected + "/.env"));
    }
}

TEST_F(ConfigSearchTest, BundleResourcesEnvIsLoaded) {
    const QString exe = bundleExe("bundle");
    mk("bundle/X.app/Contents/Resources");
    write(root.filePath("bundle/X.app/Contents/Resources/.env"), "API_BASE_URL=http://bundle\n");
    Log::Capture log;
    EXPECT_TRUE(runTask(runConfigurationSearch({exe, mk("elsewhere"), QString()})));
    // The bundle is looked at before the candidate list is built, so a hit there ends the search
    // without this heading.
    EXPECT_FALSE(log.contains("🔍 Buscando archivo .env en:"));
    EXPECT_EQ(EnvConfig::getEnvVariable("API_BASE_URL"), "http://bundle");
}

// Unlike a comments-only asset, which lets the search go on, a comments-only file on disk ends it
// with success. The missing critical variables are reported as warnings and do not change the
// result.
TEST_F(ConfigSearchTest, CommentsOnlyFileOnDiskStillCountsAsLoaded) {
    const QString cwd = mk("comments");
    write(cwd + "/.env", "# nothing here\n\n");
    Log::Capture log;
    EXPECT_TRUE(runTask(runConfigurationSearch({QString(), cwd, QString()})));
    EXPECT_TRUE(log.contains("✅ Variables de entorno cargadas desde: " + cwd + "/.env"));
    EXPECT_TRUE(log.contains("   MONGO_URI: ❌ Vacía"));
    EXPECT_TRUE(
        log.contains("⚠️ Advertencia: Algunas variables de entorno críticas no están configuradas"));
}

} // namespace
