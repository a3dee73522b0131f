// Files kept on disk for offline use, against a real orquel-server: a file
// opened once opens again from its copy when the server is gone or the link
// is down, copies are bounded, damaged copies are fetched again, each user
// has their own, and a presigned address never names a copy.

#include "BackendStateFixture.h"
#include "services/FileCacheService.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrlQuery>
#include <sys/stat.h>

using testing_support::runTask;

namespace {

class FileCacheTest : public BackendStateTest {
protected:
    void SetUp() override {
        BackendStateTest::SetUp();
        EnvConfig::globalEnvMap().insert("USE_S3", "true");
        EnvConfig::globalEnvMap().insert("S3_BUCKET_NAME", "orquel-catalogo");
        ClientFixture::resetServices();
    }
    static FileCacheService& files() { return FileCacheService::instance(); }

    // Recognisable bytes of `size`, different for each `seed`.
    static QByteArray content(int size, int seed) {
        QByteArray b(size, '\0');
        for (int i = 0; i < size; ++i)
            b[i] = char((i * 31 + seed * 7) & 0xff);
        return b;
    }
    // Uploads `bytes` as a picture; the stored address.
    QString upload(const QString& name, const QByteArray& bytes, const QString& userId) {
        const QString path = work.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        if (!catalogs.contains(userId))
            catalogs.insert(
                userId, runTask(ApiBackend::instance().createCatalog({"A"}, "con archivos", "Archivos")).id);
        return runTask(
            S3Service::instance().uploadFile(catalogs.value(userId), name, path, FileType::image, userId));
    }
    // Opens a file as a newly started program would (nothing in memory yet),
    // and lets the copy land on disk.
    LoadedFile open(const QString& address) {
        clearS3BytesCacheForTests();
        LoadedFile file = runTask(loadS3File(address));
        landed();
        return file;
    }
    static void landed() {
        files().waitForFileWork();
        settle(20);
        files().waitForFileWork();
    }
    // The data files of a user's folder (the index left out).
    static QStringList dataFiles(const QString& userId) {
        QStringList out = QDir(FileCacheService::userDirectory(userId)).entryList(QDir::Files | QDir::Hidden);
        out.removeAll("index.json");
        return out;
    }

    QTemporaryDir work;
    QHash<QString, QString> catalogs; // user id -> a catalog of theirs
};

TEST_F(FileCacheTest, AFileOpenedOnceOpensFromItsCopyWhenTheServerIsGone) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    const QByteArray bytes = content(100 * 1024, 1);
    const QString address = upload("foto.png", bytes, ana.id);

    const LoadedFile first = open(address);
    EXPECT_FALSE(first.fromCache);
    EXPECT_EQ(first.bytes, bytes);
    EXPECT_TRUE(files().contains(address));
    EXPECT_FALSE(files().isCachedCopy(address));
    EXPECT_EQ(files().sizeBytes(), bytes.size());

    QSignalSpy used(&files(), &FileCacheService::cachedCopyUsed);
    server->stop();
    const LoadedFile again = open(address);
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(again.bytes, bytes);
    EXPECT_TRUE(files().isCachedCopy(address));
    EXPECT_EQ(used.count(), 1);
    EXPECT_EQ(runTask(loadS3FileBytes(address)), bytes);

    // A file never opened has no copy: the failure comes through as before.
    const QString never =
        S3Service::instance().storeAddress("users/" + ana.id + "/catalogs/c1/image/otro.png");
    clearS3BytesCacheForTests();
    const std::exception_ptr failure = failureOf(loadS3File(never));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isNetworkFailure(failure));
}

// The copies name and hold what a user opened: other local accounts may not
// read them. A folder an older version made 0755 is narrowed.
TEST_F(FileCacheTest, CopiesAreReadableOnlyByTheirOwner) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    ASSERT_TRUE(QDir().mkpath(FileCacheService::userDirectory(ana.id)));
    ::chmod(QFile::encodeName(FileCacheService::rootDirectory()).constData(), 0755);
    ::chmod(QFile::encodeName(FileCacheService::userDirectory(ana.id)).constData(), 0755);
    const QString address = upload("foto.png", content(4096, 2), ana.id);
    open(address);
    ASSERT_TRUE(files().contains(address));
    landed(); // the index too
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString dir = FileCacheService::userDirectory(ana.id);
    ASSERT_EQ(dataFiles(ana.id).size(), 1);
    const struct {
        QString path;
        int mode;
    } cases[] = {
        {FileCacheService::rootDirectory(), 0700},
        {dir, 0700},
        {dir + "/" + dataFiles(ana.id).first(), 0600},
        {dir + "/index.json", 0600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode(c.path), c.mode) << c.path.toStdString();
}

TEST_F(FileCacheTest, WithoutALinkTheCopyAnswersAndTheServerIsNotAsked) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    const QByteArray bytes = content(40 * 1024, 2);
    const QString address = upload("plano.png", bytes, ana.id);
    open(address);

    link->setOnline(false);
    settle(100);
    const qsizetype requestsBefore = server->log().count('\n');
    const LoadedFile offline = open(address);
    EXPECT_TRUE(offline.fromCache);
    EXPECT_EQ(offline.bytes, bytes);
    EXPECT_EQ(server->log().count('\n'), requestsBefore);

    // Back online: fetched from the server again, and no longer a kept copy.
    link->setOnline(true);
    const LoadedFile online = open(address);
    EXPECT_FALSE(online.fromCache);
    EXPECT_FALSE(files().isCachedCopy(address));
}

TEST_F(FileCacheTest, ADamagedCopyIsDroppedAndFetchedAgain) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    const QByteArray bytes = content(64 * 1024, 3);
    const QString address = upload("dañada.png", bytes, ana.id);
    struct {
        const char* name;
        std::function<void(const QString&)> damage;
    } cases[] = {
        {"same size, other bytes",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(100);
             f.write("XXXXXXXX");
         }},
        {"cut short", [](const QString& p) { QFile::resize(p, 1000); }},
        {"gone", [](const QString& p) { QFile::remove(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->setOnline(true);
        open(address);
        ASSERT_TRUE(files().contains(address));
        const QStringList kept = dataFiles(ana.id);
        ASSERT_EQ(kept.size(), 1);
        const QString path = FileCacheService::userDirectory(ana.id) + "/" + kept[0];
        c.damage(path);

        // Without a link the copy would answer; damaged, it is dropped and
        // the file comes from the server once more.
        link->setOnline(false);
        Log::Capture log;
        const LoadedFile file = open(address);
        EXPECT_FALSE(file.fromCache);
        EXPECT_EQ(file.bytes, bytes);
        EXPECT_TRUE(log.contains("Copia sin conexión dañada"));
        // ...and kept sound again.
        EXPECT_TRUE(files().contains(address));
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), bytes);
    }
}

TEST_F(FileCacheTest, TheLeastRecentlyUsedCopiesGoAtTheBound) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    files().setLimitBytes(250 * 1024);
    const QString a = upload("a.png", content(100 * 1024, 10), ana.id);
    const QString b = upload("b.png", content(100 * 1024, 11), ana.id);
    const QString c = upload("c.png", content(100 * 1024, 12), ana.id);
    open(a);
    open(b);
    open(a); // used again: now b is the oldest
    open(c);
    EXPECT_TRUE(files().contains(a));
    EXPECT_FALSE(files().contains(b));
    EXPECT_TRUE(files().contains(c));
    EXPECT_EQ(files().sizeBytes(), 200 * 1024);
    EXPECT_EQ(dataFiles(ana.id).size(), 2);

    // A file larger than the whole bound is not kept, and pushes nothing out.
    const QString big = upload("grande.png", content(300 * 1024, 13), ana.id);
    open(big);
    EXPECT_FALSE(files().contains(big));
    EXPECT_EQ(files().entryCount(), 2);

    // The index outlives the program; a smaller bound evicts at once.
    FileCacheService::resetForTests();
    files().setUser(ana.id);
    EXPECT_TRUE(files().contains(a));
    EXPECT_TRUE(files().contains(c));
    files().setLimitBytes(150 * 1024);
    EXPECT_FALSE(files().contains(a));
    EXPECT_TRUE(files().contains(c));
    landed();
    EXPECT_EQ(dataFiles(ana.id).size(), 1);
}

TEST_F(FileCacheTest, APresignedAddressIsNeverPartOfTheKey) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    const QByteArray bytes = content(30 * 1024, 4);
    const QString address = upload("firmado.png", bytes, ana.id);
    const QString presigned = runTask(resolveS3Url(address));
    ASSERT_NE(presigned, address);
    ASSERT_TRUE(QUrl(presigned).hasQuery());
    const QString key = FileCacheService::cacheKey(presigned);
    EXPECT_EQ(key, FileCacheService::cacheKey(address));
    EXPECT_FALSE(key.contains('?'));

    // Opened through its presigned address (as the viewer does)...
    const LoadedFile first = open(presigned);
    EXPECT_EQ(first.bytes, bytes);
    EXPECT_EQ(files().entryCount(), 1);
    EXPECT_TRUE(files().contains(address));

    // ...and found again by its stored address and by another signature.
    QUrl resigned(presigned);
    QUrlQuery q(resigned);
    q.removeAllQueryItems("expires");
    q.removeAllQueryItems("signature");
    q.addQueryItem("expires", "1");
    q.addQueryItem("signature", "otra");
    resigned.setQuery(q);
    server->stop();
    EXPECT_TRUE(open(address).fromCache);
    const LoadedFile viaOther = open(resigned.toString());
    EXPECT_TRUE(viaOther.fromCache);
    EXPECT_EQ(viaOther.bytes, bytes);
}

TEST_F(FileCacheTest, EachUserHasTheirOwnCopiesAndTheyGoWithTheAccount) {
    const User luis = signUp("luis");
    files().setUser(luis.id);
    const QString forLuis = upload("luis.png", content(20 * 1024, 5), luis.id);
    open(forLuis);
    ASSERT_TRUE(files().contains(forLuis));

    const User ana = signUp("ana"); // the session is Ana's now
    AuthViewModel vm;
    runTask(vm.restoreSession());
    ASSERT_TRUE(vm.isAuthenticated());
    EXPECT_EQ(files().user(), ana.id);
    EXPECT_FALSE(files().contains(forLuis));
    EXPECT_EQ(files().sizeBytes(), 0);
    const QString forAna = upload("ana.png", content(20 * 1024, 6), ana.id);
    open(forAna);
    EXPECT_TRUE(files().contains(forAna));
    const QString anaDir = FileCacheService::userDirectory(ana.id);
    const QString luisDir = FileCacheService::userDirectory(luis.id);
    EXPECT_NE(anaDir, luisDir);
    EXPECT_TRUE(QDir(anaDir).exists());

    // Ana deletes her account: her copies go, Luis's stay.
    EXPECT_FALSE(runTask(vm.deleteAccount("secreto-ana")).has_value());
    landed();
    EXPECT_TRUE(files().user().isEmpty());
    EXPECT_FALSE(QDir(anaDir).exists());
    EXPECT_TRUE(QDir(luisDir).exists());
    files().setUser(luis.id);
    EXPECT_TRUE(files().contains(forLuis));
    EXPECT_FALSE(files().contains(forAna));

    // Emptied from the profile: the folder holds nothing afterwards.
    QSignalSpy size(&files(), &FileCacheService::sizeChanged);
    runTask(files().clear());
    EXPECT_EQ(files().sizeBytes(), 0);
    EXPECT_TRUE(dataFiles(luis.id).isEmpty());
    ASSERT_FALSE(size.isEmpty());
    EXPECT_EQ(size.last().at(0).toLongLong(), 0);
}

TEST_F(FileCacheTest, KeepingACatalogOfflineFetchesItsFilesWithProgress) {
    const User ana = signUp("ana");
    files().setUser(ana.id);
    const QString picture = upload("portada.png", content(10 * 1024, 7), ana.id);
    const QString doc = upload("doc.png", content(12 * 1024, 8), ana.id);
    const QString already = upload("vista.png", content(8 * 1024, 9), ana.id);
    open(already);
    Catalog catalog;
    catalog.id = "cat-1";
    catalog.miniatura = picture;
    CatalogRow row;
    row.files.images = {already, picture}; // repeated: fetched once
    row.files.documents = {doc};
    row.files.multimediaFiles = {"https://www.youtube.com/watch?v=abc"}; // a video page: not kept
    catalog.rows = {row};
    EXPECT_EQ(FileCacheService::offlineAddresses(catalog), (QStringList{picture, already, doc}));

    QSignalSpy progress(&files(), &FileCacheService::keepOfflineProgressed);
    QSignalSpy finished(&files(), &FileCacheService::keepOfflineFinished);
    ASSERT_TRUE(files().startKeepOffline(catalog));
    EXPECT_TRUE(files().isKeepingOffline("cat-1"));
    EXPECT_FALSE(files().startKeepOffline(catalog)); // one run per catalog at a time
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_EQ(finished[0], (QList<QVariant>{"cat-1", 3, 0, 3}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), (QList<QVariant>{"cat-1", 3, 3}));
    EXPECT_FALSE(files().isKeepingOffline("cat-1"));
    landed();
    for (const QString& a : {picture, doc, already})
        EXPECT_TRUE(files().contains(a)) << a.toStdString();

    // With the server gone, each opens from its copy; a file that cannot be
    // fetched counts as failed.
    server->stop();
    EXPECT_TRUE(open(doc).fromCache);
    row.files.documents << S3Service::instance().storeAddress("users/" + ana.id + "/catalogs/c1/image/x.png");
    catalog.rows = {row};
    const auto result = runTask(files().keepOffline(FileCacheService::offlineAddresses(catalog)));
    EXPECT_EQ(result.total, 4);
    EXPECT_EQ(result.saved, 3);
    EXPECT_EQ(result.failed, 1);
}

} // namespace
