// The s3 driver against a signature-checking S3-compatible server
// (@20minutes/s3rver from tests/server/js, path-style), started and stopped
// here: uploads through the server and by presigned PUT, downloads through
// the server and by presigned GET, and objects going away with their catalog.

#include "FileHelpers.h"
#include "ServerHarness.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

using namespace srvtest;

namespace {

// Both processes get this name, the store to create the bucket and the server to use it. The test
// body repeats it as plain text in its expected URLs, so a rename has to reach those too.
const QString kBucket = QStringLiteral("orquel-test");

// Runs two processes per test, the store and the server under test. The store has to come up first
// because its port is known only once it listens, and options() builds the server's endpoint from
// that port.
class S3DriverTest : public ServerTest {
protected:
    void SetUp() override {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString js = QStringLiteral(ORQUEL_TEST_JS_DIR);
        if (node.isEmpty() || !QFileInfo::exists(js + QStringLiteral("/node_modules/@20minutes/s3rver")))
            GTEST_SKIP()
                << "node or @20minutes/s3rver is missing; install the test peers with: npm ci --prefix "
                << js.toStdString();
        ASSERT_TRUE(_storeDir.isValid());
        // Error output joins standard output, so readAll() below sees both and the failure message
        // can show why the store did not start.
        _store.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the real
        // number is read back from the store's output.
        _store.start(node, {js + QStringLiteral("/s3rver.cjs"), QStringLiteral("-d"), _storeDir.path(),
                            QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                            QStringLiteral("0"), QStringLiteral("--configure-bucket"), kBucket});
        ASSERT_TRUE(_store.waitForStarted(10000));
        static const QRegularExpression ready(QStringLiteral("S3rver listening on [0-9.]+:([0-9]+)"));
        QByteArray out;
        QDeadlineTimer deadline(30000);
        // Each round waits at most 500 ms, which keeps the 30 s deadline and the exit check below
        // in play even when the store prints nothing.
        while (!deadline.hasExpired()) {
            _store.waitForReadyRead(500);
            out += _store.readAll();
            const auto m = ready.match(QString::fromUtf8(out));
            if (m.hasMatch()) {
                _storePort = m.captured(1).toInt();
                break;
            }
            // Checked after reading and matching, so the last words of a store that has exited
            // still reach the assertion message.
            if (_store.state() != QProcess::Running) break;
        }
        ASSERT_GT(_storePort, 0) << out.toStdString();
        ServerTest::SetUp();
    }

    // GoogleTest calls this even after a skip or a failed assertion in SetUp, so the store may
    // never have started; hence the state check. The server stops first, while its store is still
    // up.
    void TearDown() override {
        ServerTest::TearDown();
        if (_store.state() != QProcess::NotRunning) {
            _store.terminate();
            if (!_store.waitForFinished(5000)) {
                _store.kill();
                _store.waitForFinished(5000);
            }
        }
    }

    ServerOptions options() const override {
        ServerOptions o;
        o.extraArgs = {QStringLiteral("--object-store"), QStringLiteral("s3"),
                       QStringLiteral("--bucket"),       kBucket,
                       QStringLiteral("--region"),       QStringLiteral("us-east-1")};
        // Valid only once SetUp has found the port. Both keys have the same text, so the log check
        // at the end of the test covers either one.
        o.env = {{QStringLiteral("ORQUEL_SERVER_S3_ENDPOINT"),
                  QStringLiteral("http://127.0.0.1:%1").arg(_storePort)},
                 {QStringLiteral("ORQUEL_SERVER_S3_ACCESS_KEY"), QStringLiteral("S3RVER")},
                 {QStringLiteral("ORQUEL_SERVER_S3_SECRET_KEY"), QStringLiteral("S3RVER")},
                 {QStringLiteral("ORQUEL_SERVER_S3_PATH_STYLE"), QStringLiteral("on")}};
        return o;
    }

    // Turns a stored object's public address into a full URL on the server's own download route,
    // as getChecked takes whole URLs while call() takes paths.
    QString downloadUrl(const QString& address) {
        return server().baseUrl() + QString::fromStdString(filesPath("download", address));
    }

    // Declared before the process so that it is destroyed after it: the directory is removed only
    // once the store is gone.
    QTemporaryDir _storeDir;
    QProcess _store;
    // Stays 0 until the store reports its port, which is how SetUp detects a timeout or an early
    // exit.
    int _storePort = 0;
};

} // namespace

TEST_F(S3DriverTest, FilesGoToTheStoreAndComeBackThroughTheServer) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account bea = registerUser(QStringLiteral("bea"));
    const HttpResult created = call("POST", "/api/catalog",
                                    json::Value(json::Object{{"name", "Remoto"},
                                                             {"description", "Catálogo con archivos en S3"},
                                                             {"headers", json::Array{"A"}},
                                                             {"rows", json::Array{}}}),
                                    ana.access);
    ASSERT_EQ(created.status, 201);
    const QString catalog = created.object().value(u"data").toObject().value(u"id").toString();
    // The public address has the AWS host form although the store is local. The test never fetches
    // it, but hands it back to the server to name the object.
    const QString prefix = QStringLiteral("https://orquel-test.s3.us-east-1.amazonaws.com/users/") + ana.id +
                           QStringLiteral("/catalogs/") + catalog;

    // Through the server: streamed on to the store by a presigned PUT.
    const HttpResult up = uploadGenerated(server().port(), ana.access, catalog, QStringLiteral("image"),
                                          QStringLiteral("foto.png"), 300 * 1024 + 3, 21, "image/png");
    ASSERT_EQ(up.status, 200) << up.body.toStdString() << server().log().toStdString();
    const QString viaServer = up.object().value(u"publicUrl").toString();
    EXPECT_TRUE(viaServer.startsWith(prefix + QStringLiteral("/image/"))) << viaServer.toStdString();
    Download d = getChecked(downloadUrl(viaServer), 21, ana.access);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.bytes, 300 * 1024 + 3);
    EXPECT_TRUE(d.matches);
    EXPECT_EQ(d.contentType, "image/png");

    // Straight to the store by presigned PUT.
    const HttpResult pre = call("POST", "/api/files/presign-upload",
                                json::Value(json::Object{{"catalogId", catalog},
                                                         {"fileName", "video.mp4"},
                                                         {"contentType", "video/mp4"},
                                                         {"fileType", "multimedia"}}),
                                ana.access);
    ASSERT_EQ(pre.status, 200) << pre.body.toStdString();
    const QString putUrl = pre.object().value(u"url").toString();
    EXPECT_TRUE(putUrl.startsWith(QStringLiteral("http://127.0.0.1:%1/orquel-test/users/").arg(_storePort)));
    // With only the host header signed and the payload unsigned, the client can send its own
    // content type and body without breaking the signature.
    EXPECT_TRUE(putUrl.contains(QStringLiteral("X-Amz-SignedHeaders=host")));
    EXPECT_TRUE(putUrl.contains(QStringLiteral("X-Amz-Content-Sha256=UNSIGNED-PAYLOAD")));
    // The store checks signatures: an altered one is refused.
    QString altered = putUrl;
    // 16 is the length of "X-Amz-Signature=", so this is the signature's first digit. A 0 becomes
    // 1 and anything else becomes 0, so the value always changes but stays valid hex of the same
    // length.
    const int at = altered.indexOf(QStringLiteral("X-Amz-Signature=")) + 16;
    altered[at] = altered[at] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    EXPECT_EQ(putGenerated(altered, 1000, 22, "video/mp4").status, 403);
    ASSERT_EQ(putGenerated(putUrl, 3 * kMiB + 5, 22, "video/mp4").status, 200);
    const QString direct = pre.object().value(u"publicUrl").toString();
    d = getChecked(downloadUrl(direct), 22, ana.access);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.bytes, 3 * kMiB + 5);
    EXPECT_TRUE(d.matches);
    // Both ends of a byte range are inclusive, so 1000-1999 is 1000 bytes; the last argument
    // repeats the range's first byte.
    const Download part = getChecked(downloadUrl(direct), 22, ana.access, "bytes=1000-1999", 1000);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.bytes, 1000);
    EXPECT_TRUE(part.matches);

    // A presigned GET reads it from the store without a session.
    const HttpResult get = server().call("GET", filesPath("presign-download", direct), {}, ana.access);
    ASSERT_EQ(get.status, 200);
    // No token is passed: the signature in the URL is the whole authorisation.
    d = getChecked(get.object().value(u"url").toString(), 22);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.bytes, 3 * kMiB + 5);
    EXPECT_TRUE(d.matches);

    // Same access rule as with the local driver.
    EXPECT_EQ(server().call("GET", filesPath("presign-download", direct), {}, bea.access).status, 403);
    EXPECT_EQ(getChecked(downloadUrl(direct), 22, bea.access).status, 403);

    // Deleting the catalog deletes both objects from the store.
    ASSERT_EQ(call("DELETE", "/api/catalog/" + catalog.toStdString(), {}, ana.access).status, 200);
    // Reuses the URL that worked before the deletion. A 404, not a 403, means the object is gone
    // rather than the signature refused.
    EXPECT_EQ(getChecked(get.object().value(u"url").toString(), 22).status, 404);
    const HttpResult again = server().call("GET", filesPath("presign-download", viaServer), {}, ana.access);
    EXPECT_EQ(again.status, 404);

    // The store's secret is never written to the log.
    EXPECT_FALSE(server().log().contains("S3RVER")) << server().log().toStdString();
}
