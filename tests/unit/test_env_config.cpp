/*
 * Checks the reading of .env text, the loading of whole files and assets, and the lookup of
 * values. EnvConfig keeps two global maps: a loaded one, filled by load(), and a global one, which
 * _parseEnvContent replaces and several tests fill by hand. getEnvVariable asks the loaded map
 * first and then the global one, so tests control precedence by choosing where a key goes. The
 * fixture resets this state around each test.
 */
#include "RunTask.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

// Returns void because ASSERT requires it. The file is closed when f goes out of scope, so its
// whole content is on disk before a loader reads it.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

class EnvConfigTest : public ::testing::Test {
protected:
    void SetUp() override { EnvConfig::resetForTests(); }
    // The asset test points the prefix at its temporary folder, which is deleted afterwards, so
    // the embedded path is put back along with the reset.
    void TearDown() override {
        EnvConfig::resetForTests();
        EnvConfig::setAssetPrefix(QStringLiteral(":/env"));
    }
    QTemporaryDir dir;
};

// When stored is false the line must give no entry at all, and key and value are not looked at.
struct LineCase {
    const char* line;
    bool stored;
    const char* key;
    const char* value;
};

// The line splits at its first "=", so later ones stay in the value, and the spaces around both
// parts are dropped. Double quotes come off before single ones, and a quote without a partner goes
// too: "'abc'" in double quotes loses both pairs and leaves abc. A "#" starts a comment only at
// the beginning of the line.
const LineCase kLines[] = {
    {"KEY=value", true, "KEY", "value"},
    {"  KEY  =  value  ", true, "KEY", "value"},
    {"KEY=value\r", true, "KEY", "value"},
    {"KEY=\"abc\"", true, "KEY", "abc"},
    {"KEY='abc'", true, "KEY", "abc"},
    {"KEY=\"abc", true, "KEY", "abc"},
    {"KEY=\"'abc'\"", true, "KEY", "abc"},
    {"KEY='\"abc\"'", true, "KEY", "\"abc\""}, // single quotes come off after the double ones
    {"URL=postgres://u:p@h/db?a=b=c", true, "URL", "postgres://u:p@h/db?a=b=c"},
    {"=orphan", true, "", "orphan"},
    {"KEY=value # not a comment", true, "KEY", "value # not a comment"},
    {"KEY=", true, "KEY", ""},
    {"export KEY=x", true, "export KEY", "x"},
    {"# KEY=value", false, "", ""},
    {"   # indented comment", false, "", ""},
    {"", false, "", ""},
    {"   ", false, "", ""},
    {"no equals sign", false, "", ""},
};

TEST_F(EnvConfigTest, LineRules) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        const auto entry = parseEnvLine(QString::fromUtf8(c.line));
        // entry is dereferenced below, so a mismatch has to end the test first.
        ASSERT_EQ(entry.has_value(), c.stored);
        if (!c.stored) continue;
        EXPECT_EQ(entry->first, QString::fromUtf8(c.key));
        EXPECT_EQ(entry->second, QString::fromUtf8(c.value));
    }
}

TEST_F(EnvConfigTest, ParseEnvContentReplacesGlobalMapAndCountsEveryEntryLine) {
    EnvConfig::globalEnvMap().insert("OLD", "x");
    // Comment and blank lines do not count. A, B and A make three entry lines but only two keys,
    // and the last value of A is the one kept.
    const int n = EnvConfig::_parseEnvContent("A=1\n# c\nB=2\nA=3\n\n");
    EXPECT_EQ(n, 3); // a repeated key counts twice
    EXPECT_FALSE(EnvConfig::globalEnvMap().contains("OLD"));
    EXPECT_EQ(EnvConfig::getEnvVariable("A"), "3");
}

// An empty value is treated differently in the two maps: in the loaded map it passes the question
// on to the global one, but in the global map it is the answer. The default is used only when
// neither map has an answer.
TEST_F(EnvConfigTest, GetEnvVariablePrecedence) {
    const QString path = dir.filePath("f.env");
    writeFile(path, "LOADED=from-file\nEMPTY_IN_LOADED=\nBOTH=file\n");
    EnvConfig::load(path);
    EnvConfig::globalEnvMap().insert("EMPTY_IN_LOADED", "from-global");
    EnvConfig::globalEnvMap().insert("BOTH", "global");
    EnvConfig::globalEnvMap().insert("GLOBAL_EMPTY", "");

    struct {
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"LOADED", "d", "from-file"},
        {"BOTH", "d", "file"},                   // the loaded map wins
        {"EMPTY_IN_LOADED", "d", "from-global"}, // an empty loaded value falls through
        {"GLOBAL_EMPTY", "d", ""},               // present but empty: not the default
        {"MISSING", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(EnvConfig::getEnvVariable(c.key, c.def), QString::fromUtf8(c.expected));
    }
}

TEST_F(EnvConfigTest, TypedGetters) {
    // bucketName() tries S3_BUCKET_NAME first and moves on to BUCKET_NAME when it is empty, even
    // though getEnvVariable would accept an empty value from the global map.
    EnvConfig::globalEnvMap().insert("S3_BUCKET_NAME", "");
    EnvConfig::globalEnvMap().insert("BUCKET_NAME", "fallback-bucket");
    EXPECT_EQ(EnvConfig::bucketName(), "fallback-bucket");
    EnvConfig::globalEnvMap().insert("S3_BUCKET_NAME", "main-bucket");
    EXPECT_EQ(EnvConfig::bucketName(), "main-bucket");
    // Nothing sets the folder in this test, so this is the built-in default.
    EXPECT_EQ(EnvConfig::googleDriveFolder(), "Backups_ZedivaviVurudu");
    // The bucket names alone are not enough; validate() turns true once API_BASE_URL has a value.
    EXPECT_FALSE(EnvConfig::validate());
    EnvConfig::globalEnvMap().insert("API_BASE_URL", "http://127.0.0.1:8088");
    EXPECT_TRUE(EnvConfig::validate());
}

// A missing file and a file of zero bytes both throw and leave the loaded map not ready. Asking
// for the map in that state throws as well, instead of returning an empty one.
TEST_F(EnvConfigTest, WholeFileLoadFailures) {
    EXPECT_THROW(EnvConfig::load(dir.filePath("missing.env")), EnvFileError);
    EXPECT_FALSE(EnvConfig::isLoadedMapReady());
    const QString empty = dir.filePath("empty.env");
    writeFile(empty, "");
    EXPECT_THROW(EnvConfig::load(empty), EnvFileError);
    EXPECT_FALSE(EnvConfig::isLoadedMapReady());
    EXPECT_THROW(EnvConfig::loadedMap(), EnvFileError);
}

TEST_F(EnvConfigTest, LoadEnvFromFile) {
    Log::Capture log;
    EXPECT_FALSE(runTask(EnvConfig::loadEnvFromFile(dir.filePath("absent.env"))));
    EXPECT_TRUE(log.lines().isEmpty()); // nothing logged for a missing file

    // Here the count in the log and the value found by getEnvVariable must both come from the
    // file: two entry lines, two variables.
    const QString good = dir.filePath("good.env");
    writeFile(good, "API_BASE_URL=http://x\nB=2\n");
    EXPECT_TRUE(runTask(EnvConfig::loadEnvFromFile(good)));
    EXPECT_TRUE(log.contains("🔍 Cargando .env desde: " + good));
    EXPECT_TRUE(log.contains("✅ Variables cargadas desde disco: 2"));
    EXPECT_EQ(EnvConfig::getEnvVariable("API_BASE_URL"), "http://x");

    // An empty file: the whole-file load fails, the manual reading stores nothing,
    // and the count falls back to the loaded map, which is not ready.
    EnvConfig::resetForTests();
    log.clear();
    const QString empty = dir.filePath("empty.env");
    writeFile(empty, "");
    EXPECT_FALSE(runTask(EnvConfig::loadEnvFromFile(empty)));
    EXPECT_TRUE(log.contains("❌ Error cargando .env desde " + empty + ": "));
}

// The three stages share one folder and build on each other: no asset, then only the example, then
// a real .env. The order matters, because once .env exists the example is no longer used.
TEST_F(EnvConfigTest, LoadEnvFromAssets) {
    Log::Capture log;
    EnvConfig::setAssetPrefix(dir.path());

    // Neither asset.
    EXPECT_FALSE(runTask(EnvConfig::loadEnvFromAssets()));
    EXPECT_TRUE(log.contains("❌ Error cargando .env desde assets: "));

    // Only the example, with comments only: loads nothing.
    log.clear();
    writeFile(dir.filePath(".env.example"), "# API_BASE_URL=\n# USE_S3=true\n");
    // The example is found and parsed, but zero variables count as a failed load.
    EXPECT_FALSE(runTask(EnvConfig::loadEnvFromAssets()));
    EXPECT_TRUE(log.contains(
        "ℹ️  Asset .env no embebido; usando .env.example (copia credenciales a .env y recompila)"));
    EXPECT_TRUE(log.contains("✅ Total de variables cargadas manualmente: 0"));

    // A real asset wins.
    log.clear();
    writeFile(dir.filePath(".env"), "MONGO_URI=mongodb://x\nAPI_BASE_URL=http://y\n");
    EXPECT_TRUE(runTask(EnvConfig::loadEnvFromAssets()));
    // The whole log is compared, so it had to be cleared just before. The length is 44 because
    // each of the two lines has 22 characters with its line break. A missing MONGO_DB is only
    // marked in the list; the load still returns true.
    const QStringList expected = {
        "🔍 Intentando cargar .env desde assets...",
        "✅ Asset .env cargado, longitud: 44 caracteres",
        "🔧 Parseando variables de entorno desde string...",
        "✅ Total de variables cargadas manualmente: 2",
        "📋 Verificando variables críticas:",
        "   MONGO_URI: ✅",
        "   MONGO_DB: ❌",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(EnvConfigTest, BuiltInAssetsAreEmbedded) {
    // The build embeds .env.example (comments only) when the checkout has no .env.
    Log::Capture log;
    // The result is ignored because it depends on which file the build embedded: a comments-only
    // example gives false, a filled .env true. Only a failure to read any asset is an error here.
    runTask(EnvConfig::loadEnvFromAssets());
    EXPECT_FALSE(log.contains("❌ Error cargando .env desde assets"));
}

} // namespace
