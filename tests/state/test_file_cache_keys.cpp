// The keys and folders of the offline file copies, and copies kept and
// emptied without a server.

#include "RunTask.h"
#include "services/FileCacheService.h"
#include "services/S3Service.h"
#include "utils/EnvConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

// Each test gets its own temporary cache root, so copies and an index left by one test cannot be
// found by the next.
class FileCacheKeysTest : public ::testing::Test {
protected:
    // The cache variable is set before the services are reset, so the instances created afterwards
    // work under the temporary directory. The bucket name goes in after EnvConfig is reset, as the
    // reset would otherwise come after it.
    void SetUp() override {
        qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
        EnvConfig::resetForTests();
        EnvConfig::globalEnvMap().insert("S3_BUCKET_NAME", "orquel-catalogo");
        S3Service::resetForTests();
        FileCacheService::resetForTests();
    }
    // Runs before cacheHome is destroyed and its directory removed, so the services let go of
    // their files first.
    void TearDown() override {
        FileCacheService::resetForTests();
        S3Service::resetForTests();
        EnvConfig::resetForTests();
    }
    // One wait is not enough: the events delivered in between can start further file work, which
    // the second wait covers.
    static void landed() {
        FileCacheService::instance().waitForFileWork();
        QCoreApplication::processEvents();
        FileCacheService::instance().waitForFileWork();
    }
    QTemporaryDir cacheHome;
};

TEST_F(FileCacheKeysTest, AddressesGiveTheirLastingKey) {
    const QString stored =
        "https://orquel-catalogo.s3.eu-central-1.amazonaws.com/users/u1/catalogs/c1/image/a.png";
    const QString key = "object:users/u1/catalogs/c1/image/a.png";
    // The first six addresses must end as one key. Host, bucket, the "/objects/" prefix and the
    // signing query go away, leaving "object:" plus the path in the bucket; otherwise each newly
    // signed address would miss the copy already kept. Other web files keep their address under
    // "url:", without fragment and signing parameters: "?v=2&Expires=1&..." becomes "?v=2".
    struct {
        const char* what;
        QString address;
        QString key;
    } cases[] = {
        {"stored address", stored, key},
        {"store presigned (virtual host)",
         stored + "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20240101T000000Z&X-Amz-Signature=abc", key},
        {"backend presigned",
         "http://127.0.0.1:4000/objects/users/u1/catalogs/c1/image/a.png?expires=17&signature=ff", key},
        {"backend presigned, other signature",
         "http://127.0.0.1:4000/objects/users/u1/catalogs/c1/image/a.png?expires=99&signature=00", key},
        {"s3 scheme", "s3://orquel-catalogo/users/u1/catalogs/c1/image/a.png", key},
        {"bare key", "users/u1/catalogs/c1/image/a.png", key},
        {"web file keeps its own query", "https://example.com/p.jpg?id=5#top",
         "url:https://example.com/p.jpg?id=5"},
        {"web file loses the signing part only",
         "https://cdn.example.com/p.jpg?v=2&Expires=1&Signature=x&AWSAccessKeyId=k",
         "url:https://cdn.example.com/p.jpg?v=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileCacheService::cacheKey(c.address), c.key);
    }
}

TEST_F(FileCacheKeysTest, NoOutsideTextBecomesAPath) {
    const QString root = FileCacheService::rootDirectory();
    ASSERT_TRUE(root.startsWith(cacheHome.path()));
    // A plain id such as "u1" is treated like the hostile-looking ones: each becomes 40 hex
    // digits, so no separator or ".." survives into the path.
    for (const QString id : {"../../etc", "a/b", "u1", ".."}) {
        const QString dir = FileCacheService::userDirectory(id);
        // absolutePath() of the folder is its parent, which has to be the root itself and not
        // something above or below it.
        EXPECT_EQ(QFileInfo(dir).absolutePath(), QFileInfo(root).absoluteFilePath()) << id.toStdString();
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{40}$").match(QFileInfo(dir).fileName()).hasMatch());
    }
    // An empty id gets no folder at all, so copies without an owner have nowhere to land.
    EXPECT_TRUE(FileCacheService::userDirectory("").isEmpty());

    FileCacheService& files = FileCacheService::instance();
    files.setUser("../../etc");
    runTask(files.store("../../../../tmp/x", "uno"));
    runTask(files.store("https://example.com/a/../../b.png?x=1", "dos"));
    landed();
    EXPECT_EQ(files.entryCount(), 2);
    const QStringList names = QDir(FileCacheService::userDirectory("../../etc")).entryList(QDir::Files);
    // Two copies and index.json make three. Had a name escaped the folder, the count would fall
    // short.
    ASSERT_EQ(names.size(), 3);
    for (const QString& n : names)
        EXPECT_TRUE(n == "index.json" || QRegularExpression("^[0-9a-f]{64}$").match(n).hasMatch())
            << n.toStdString();
}

TEST_F(FileCacheKeysTest, WithoutAUserNothingIsKept) {
    FileCacheService& files = FileCacheService::instance();
    runTask(files.store("users/u1/a.png", "uno"));
    EXPECT_FALSE(files.contains("users/u1/a.png"));
    EXPECT_FALSE(files.copyPath("users/u1/a.png"));
    EXPECT_FALSE(runTask(files.read("users/u1/a.png")).has_value());
    // Not even the root folder is created, so the refusal comes before any disk work.
    EXPECT_FALSE(QDir(FileCacheService::rootDirectory()).exists());
}

TEST_F(FileCacheKeysTest, AStrayFileOrATamperedIndexIsNotTrusted) {
    FileCacheService& files = FileCacheService::instance();
    files.setUser("u1");
    runTask(files.store("users/u1/a.png", "contenido"));
    landed();
    const QString dir = FileCacheService::userDirectory("u1");
    // A file no entry names, and an index entry naming a file outside its key.
    QFile stray(dir + "/stray");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("x");
    stray.close();
    QFile index(dir + "/index.json");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    QByteArray text = index.readAll();
    index.close();
    // The forged entry goes in front of the real one, so the load has to skip it and carry on. The
    // searched text must match the index as written, without spaces, because replace() leaves the
    // text alone when nothing matches.
    text.replace("\"entries\":[",
                 "\"entries\":[{\"key\":\"object:b\",\"file\":\"../../x\",\"size\":1,"
                 "\"sha256\":\"0000000000000000000000000000000000000000000000000000000000000000\","
                 "\"used\":1},");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write(text);
    index.close();

    // The running service holds its entries in memory; a new instance has to read the altered
    // index from disk.
    FileCacheService::resetForTests();
    FileCacheService& again = FileCacheService::instance();
    again.setUser("u1");
    // The forged entry is gone and the real one remains: one bad entry does not cost the user the
    // rest of the index.
    EXPECT_EQ(again.entryCount(), 1);
    EXPECT_EQ(runTask(again.read("users/u1/a.png")), std::optional<QByteArray>("contenido"));
    EXPECT_FALSE(QFile::exists(dir + "/stray"));
}

TEST_F(FileCacheKeysTest, AKeptCopyAsAFileForViewersThatReadFiles) {
    FileCacheService& files = FileCacheService::instance();
    files.setUser("u1");
    const QString stored = "https://orquel-catalogo.s3.eu-central-1.amazonaws.com/users/u1/v.mp4";
    runTask(files.store(stored, "video"));
    landed();
    // Asked for by a presigned address: the same copy.
    const std::optional<QString> path =
        files.copyPath("http://127.0.0.1:1/objects/users/u1/v.mp4?expires=1&signature=a");
    ASSERT_TRUE(path);
    QFile f(*path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "video");
    f.close();
    // A key that was never stored gives an empty optional, not a path to a file that does not
    // exist.
    EXPECT_FALSE(files.copyPath("users/u1/otro.mp4"));
    // Cut short: no longer offered, and dropped.
    QFile::resize(*path, 2);
    // The copy had 5 bytes and now has 2. Asking for the path comes first, so that contains() then
    // shows the entry itself was dropped.
    EXPECT_FALSE(files.copyPath(stored));
    EXPECT_FALSE(files.contains(stored));
}

} // namespace
