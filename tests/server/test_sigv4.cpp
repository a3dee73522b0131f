// The SigV4 query signer of the s3 driver: the known answer of the AWS
// documentation, and byte-for-byte agreement with the official JavaScript
// SDK's presigner (run through node from tests/server/js when installed).

#include "objectstore/SigV4.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#ifndef ORQUEL_TEST_JS_DIR
#error "ORQUEL_TEST_JS_DIR must name tests/server/js"
#endif

namespace {

// The presigned GET of the "Authenticating Requests: Using Query Parameters"
// page: examplebucket/test.txt, us-east-1, 24 May 2013 00:00:00 UTC, 86400 s.
TEST(SigV4, MatchesTheAwsDocumentationExample) {
    sigv4::PresignRequest r;
    r.method = QStringLiteral("GET");
    r.scheme = QStringLiteral("https");
    r.host = QStringLiteral("examplebucket.s3.amazonaws.com");
    r.path = QStringLiteral("/test.txt");
    r.region = QStringLiteral("us-east-1");
    r.accessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    r.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    r.timeSeconds = 1369353600;
    r.expiresSeconds = 86400;
    r.contentSha256InQuery = false;
    EXPECT_EQ(sigv4::presign(r).toStdString(),
              "https://examplebucket.s3.amazonaws.com/test.txt"
              "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
              "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
              "&X-Amz-Date=20130524T000000Z"
              "&X-Amz-Expires=86400"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"
              "&X-Amz-SignedHeaders=host");
}

struct SdkCase {
    const char* method;
    const char* endpoint;
    bool pathStyle;
    const char* key;
    const char* region;
    qint64 time;
    qint64 expires;
};

TEST(SigV4, MatchesTheJavaScriptSdkPresignerByteForByte) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString js = QStringLiteral(ORQUEL_TEST_JS_DIR);
    if (node.isEmpty() ||
        !QFileInfo::exists(js + QStringLiteral("/node_modules/@aws-sdk/s3-request-presigner")))
        GTEST_SKIP() << "node or the npm test peers are missing; install them with: npm ci --prefix "
                     << js.toStdString();

    const SdkCase cases[] = {
        {"GET", "http://127.0.0.1:4569", true,
         "users/u1/catalogs/c1/image/0b4c6fca-91c2-4492-a7d6-f04c5cfb5aad.jpg", "eu-central-1", 1700000000,
         900},
        {"PUT", "http://127.0.0.1:4569", true, "users/u1/catalogs/profile/multimedia/x.mp4", "eu-central-1",
         1700000000, 900},
        {"GET", "https://s3.us-west-2.amazonaws.com", false, "users/u 1/a+b(c)~d.pdf", "us-west-2",
         1767225599, 3600},
        {"PUT", "https://s3.eu-central-1.amazonaws.com", false, "users/ñ/é.txt", "eu-central-1", 1735689600,
         604800},
    };
    for (const SdkCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.endpoint + " " + c.key);
        const QString bucket = QStringLiteral("orquel-test");
        QJsonObject args{{"method", c.method},
                         {"endpoint", c.endpoint},
                         {"bucket", bucket},
                         {"key", c.key},
                         {"region", c.region},
                         {"accessKey", "AKIDORQUELTEST"},
                         {"secretKey", "s3cr3t/Key+with=symbols"},
                         {"time", c.time},
                         {"expires", c.expires},
                         {"pathStyle", c.pathStyle}};
        QProcess p;
        p.setWorkingDirectory(js);
        p.start(node, {js + QStringLiteral("/presign.mjs"),
                       QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QString sdk = QString::fromUtf8(p.readAllStandardOutput()).trimmed();

        sigv4::PresignRequest r;
        r.method = QString::fromLatin1(c.method);
        const QUrl endpoint(QString::fromLatin1(c.endpoint));
        r.scheme = endpoint.scheme();
        const QString host =
            endpoint.host() + (endpoint.port() > 0 ? QStringLiteral(":%1").arg(endpoint.port()) : QString());
        r.host = c.pathStyle ? host : bucket + QLatin1Char('.') + host;
        r.path = (c.pathStyle ? QLatin1Char('/') + bucket : QString()) + QLatin1Char('/') +
                 QString::fromUtf8(c.key);
        r.region = QString::fromLatin1(c.region);
        r.accessKey = QStringLiteral("AKIDORQUELTEST");
        r.secretKey = "s3cr3t/Key+with=symbols";
        r.timeSeconds = c.time;
        r.expiresSeconds = c.expires;
        // The SDK names the operation in the query.
        r.extraQuery = {{"x-id", QByteArray(c.method) == "PUT" ? "PutObject" : "GetObject"}};
        EXPECT_EQ(sigv4::presign(r).toStdString(), sdk.toStdString());
    }
}

} // namespace
