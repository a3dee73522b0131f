// Stored files with the local driver: both upload routes, the limits of each
// kind, presigned addresses (expiry, tampering, one PUT), the access rule,
// Range downloads, and objects going away with their catalog or account.

#include "FileHelpers.h"
#include "ServerHarness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <thread>
#include <unistd.h>

using namespace srvtest;

namespace {

const QString kAddressPrefix = QStringLiteral("https://orquel-catalogo.s3.eu-central-1.amazonaws.com/");

// Returns the new catalog's id, taken from "data" in the answer. It uses EXPECT because the ASSERT
// macros return without a value and so cannot stand in a function that returns one. After a
// failure the test goes on, most likely with an empty id, which the upload routes refuse with 400.
QString createCatalog(ServerProcess& server, const Account& a, const QString& name) {
    const HttpResult r =
        server.call("POST", "/api/catalog",
                    json::Value(json::Object{{"name", name},
                                             {"description", "Catálogo con archivos adjuntos"},
                                             {"headers", json::Array{"Nombre"}},
                                             {"rows", json::Array{}}}),
                    a.access);
    EXPECT_EQ(r.status, 201) << r.body.toStdString();
    return r.object().value(u"data").toObject().value(u"id").toString();
}

// Asks for an upload address and checks the status on the way. On success the object has two
// addresses: "url" is the signed one for the PUT, and "publicUrl" is the lasting one used for
// downloads. With another expectStatus the object is the error answer, and callers ignore it.
json::Object presignUpload(ServerProcess& server, const Account& a, const QString& catalogId,
                           const QString& fileName, const QString& fileType, int expectStatus = 200) {
    const HttpResult r = server.call("POST", "/api/files/presign-upload",
                                     json::Value(json::Object{{"catalogId", catalogId},
                                                              {"fileName", fileName},
                                                              {"contentType", "application/octet-stream"},
                                                              {"fileType", fileType}}),
                                     a.access);
    EXPECT_EQ(r.status, expectStatus) << r.body.toStdString();
    return r.object();
}

// Every regular file below <data>/objects/users.
QStringList storedObjects(const ServerProcess& server) {
    QStringList out;
    // A folder that does not exist yet gives an empty list, so this also works before the first
    // upload. Bodies still being received sit in objects/.tmp, outside this folder, and are not
    // counted. The order of the result is not defined.
    QDirIterator it(server.dataDir() + QStringLiteral("/objects/users"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Computes a signature as the server does, so a test can make an address that is correctly signed
// and yet expired. The signed text is method, object key, expiry in seconds and size limit, joined
// by line breaks. A GET has no limit and signs 0 in its place. The result is lower-case hex.
QString signLocal(const QByteArray& key, const QString& method, const QString& objectKey, qint64 expires,
                  qint64 max) {
    const QByteArray message = method.toUtf8() + '\n' + objectKey.toUtf8() + '\n' +
                               QByteArray::number(expires) + '\n' + QByteArray::number(max);
    // The buffer is big enough for any digest the library offers. HMAC with SHA-256 sets len to
    // 32, so 32 bytes are turned into 64 hex digits and the rest of the buffer is not read.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()), out, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex());
}

// The file holds the key as base64url without padding, which is why both options are needed. An
// unreadable file gives an empty key, so callers should check the size before signing with it.
QByteArray localSigningKey(const ServerProcess& server) {
    QFile f(server.dataDir() + QStringLiteral("/objects-key"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QByteArray::fromBase64(f.readAll().trimmed(),
                                  QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

class FilesTest : public ServerTest {};

TEST_F(FilesTest, MultipartUploadAnswersTheLastingAddressAndTheBytesComeBack) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString catalog = createCatalog(server(), ana, QStringLiteral("Fotos"));
    // 307207 bytes is not a multiple of 1024, so a lost or padded last block would show. The 1
    // after the size is the seed of the generated content; the download check gets the same seed
    // and can compare the bytes without keeping a copy.
    const HttpResult up = uploadGenerated(server().port(), ana.access, catalog, QStringLiteral("image"),
                                          QStringLiteral("Foto Final.JPG"), 300 * 1024 + 7, 1, "image/jpeg");
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    const QString address = up.object().value(u"publicUrl").toString();
    EXPECT_EQ(up.object().value(u"url").toString(), address);
    // The file is stored under a random version 4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b. Of the sent name only the extension is left, in lower case, so
    // "Foto Final.JPG" ends in ".jpg". The two captures are the owner's id and the catalog's id.
    static const QRegularExpression layout(
        QStringLiteral("^https://orquel-catalogo\\.s3\\.eu-central-1\\.amazonaws\\.com/users/"
                       "([A-Za-z0-9_-]+)/catalogs/([A-Za-z0-9_-]+)/"
                       "image/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg$"));
    const auto m = layout.match(address);
    ASSERT_TRUE(m.hasMatch()) << address.toStdString();
    EXPECT_EQ(m.captured(1), ana.id);
    EXPECT_EQ(m.captured(2), catalog);

    // Through the server, with the type the file was sent with.
    const Download d = getChecked(server().baseUrl() + QString::fromStdString(filesPath("download", address)),
                                  1, ana.access);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.bytes, 300 * 1024 + 7);
    EXPECT_TRUE(d.matches);
    EXPECT_EQ(d.contentType, "image/jpeg");

    // And by a presigned GET, without a session.
    const HttpResult pre = server().call("GET", filesPath("presign-download", address), {}, ana.access);
    ASSERT_EQ(pre.status, 200) << pre.body.toStdString();
    // No token is passed: the signature in the address is the whole permission.
    const Download direct = getChecked(pre.object().value(u"url").toString(), 1);
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(direct.bytes, 300 * 1024 + 7);
    EXPECT_TRUE(direct.matches);

    // The profile picture goes under "profile".
    const HttpResult profile =
        uploadGenerated(server().port(), ana.access, QStringLiteral("profile"), QStringLiteral("image"),
                        QStringLiteral("yo.png"), 1000, 2, "image/png");
    ASSERT_EQ(profile.status, 200) << profile.body.toStdString();
    // "profile" takes the place of a catalog id in the path, although no catalog of that name was
    // created.
    EXPECT_TRUE(profile.object()
                    .value(u"publicUrl")
                    .toString()
                    .startsWith(kAddressPrefix + QStringLiteral("users/") + ana.id +
                                QStringLiteral("/catalogs/profile/image/")));
}

TEST_F(FilesTest, UploadRouteTakesFilesBelow20MiBOnly) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    // This route's limit is exclusive: 20971519 bytes pass and 20971520 are refused below. A
    // presigned PUT of an image differs, since it takes exactly 20 MiB.
    const HttpResult below = uploadGenerated(server().port(), ana.access, c1, QStringLiteral("other"),
                                             QStringLiteral("a.bin"), 20 * kMiB - 1, 3);
    ASSERT_EQ(below.status, 200) << below.body.toStdString();
    const Download d =
        getChecked(server().baseUrl() +
                       QString::fromStdString(filesPath("download", below.object().value(u"url").toString())),
                   3, ana.access);
    EXPECT_EQ(d.bytes, 20 * kMiB - 1);
    EXPECT_TRUE(d.matches);

    const HttpResult at = uploadGenerated(server().port(), ana.access, c1, QStringLiteral("other"),
                                          QStringLiteral("a.bin"), 20 * kMiB, 3);
    EXPECT_EQ(at.status, 413);
    EXPECT_FALSE(at.message().isEmpty());
    // A length announced with "Expect: 100-continue" is refused before the body.
    const QByteArray head = "POST /api/files/upload HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                            ana.access.toUtf8() +
                            "\r\nContent-Type: multipart/form-data; boundary=x\r\nExpect: 100-continue\r\n"
                            "Content-Length: " +
                            QByteArray::number(30 * kMiB) + "\r\n\r\n";
    // No byte of the announced 30 MiB is sent, so the answer has to come from the head alone, and
    // its first line must be the refusal and not "100 Continue".
    EXPECT_TRUE(rawExchange(server().port(), head).startsWith("HTTP/1.1 413"));
    // Nothing of the refused files stays behind.
    EXPECT_EQ(storedObjects(server()).size(), 1);
    // The refused body may have been partly received, so the folder for unfinished uploads has to
    // be empty too, not just the one for stored objects.
    EXPECT_TRUE(QDir(server().dataDir() + QStringLiteral("/objects/.tmp")).isEmpty());
}

TEST_F(FilesTest, UploadRequestsThatBreakTheRulesAreRefused) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account bea = registerUser(QStringLiteral("bea"));
    const QString own = createCatalog(server(), ana, QStringLiteral("Propio"));
    const QString foreign = createCatalog(server(), bea, QStringLiteral("Ajeno"));
    struct Case {
        QString catalogId;
        const char* fileType;
        int status;
    };
    // A malformed id or an unknown kind gives 400, and a well-formed id that the caller cannot
    // write to gives 404. Kinds are compared exactly, so "IMAGE" is refused. Answering 404 for
    // another user's catalog keeps its existence from showing.
    const Case cases[] = {
        {"../../etc", "image", 400},
        {"c1/x", "image", 400},
        {"", "image", 400},
        {own, "exe", 400},
        {own, "", 400},
        {own, "IMAGE", 400},
        // Anchored at both ends: no line break or NUL after a valid id.
        {own + QStringLiteral("\n"), "image", 400},
        {own + QChar(0), "image", 400},
        {QStringLiteral("profile\n"), "image", 400},
        // Only an existing catalog the caller may write; another user's
        // answers like a missing one.
        {QStringLiteral("no-such-catalog"), "image", 404},
        {foreign, "image", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogId.toStdString() + " " + c.fileType);
        // Both upload routes are given the same row and must answer with the same status, so a
        // check added to one of them alone would fail here.
        const HttpResult up =
            uploadGenerated(server().port(), ana.access, c.catalogId, QString::fromLatin1(c.fileType),
                            QStringLiteral("a.png"), 10, 1);
        EXPECT_EQ(up.status, c.status);
        EXPECT_FALSE(up.message().isEmpty());
        presignUpload(server(), ana, c.catalogId, QStringLiteral("a.png"), QString::fromLatin1(c.fileType),
                      c.status);
    }
    // File names that could not be stored as sent (on both routes where
    // the name can travel: a multipart head cannot hold a line break or NUL).
    for (const QString& name :
         {QStringLiteral("a\n.png"), QStringLiteral("a") + QChar(0) + QStringLiteral(".png"),
          QStringLiteral("a\x1b.png")}) {
        SCOPED_TRACE(name.toStdString());
        // Line break, NUL and escape are all refused here, since JSON can carry the three of them
        // escaped.
        presignUpload(server(), ana, own, name, QStringLiteral("image"), 400);
    }
    // The escape character is the one of the three that fits in a multipart head, so it is tried
    // on this route as well.
    EXPECT_EQ(uploadGenerated(server().port(), ana.access, own, QStringLiteral("image"),
                              QStringLiteral("a\x1b.png"), 10, 1)
                  .status,
              400);
    // No session, no upload.
    EXPECT_EQ(uploadGenerated(server().port(), QString(), QStringLiteral("c1"), QStringLiteral("image"),
                              QStringLiteral("a.png"), 10, 1)
                  .status,
              401);
    // The body lacks fields and the catalog does not exist, yet the answer is 401: the session is
    // checked before the content.
    EXPECT_EQ(
        call("POST", "/api/files/presign-upload", json::Value(json::Object{{"catalogId", "c1"}})).status,
        401);
    // Not multipart.
    EXPECT_EQ(server().rawBody("POST", "/api/files/upload", "{}", "application/json", ana.access).status,
              400);
    // None of the refused requests above may leave an object, whichever check stopped it.
    EXPECT_TRUE(storedObjects(server()).isEmpty());
}

TEST_F(FilesTest, FileNamesGiveOnlyACleanExtension) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    // Only the part after the last dot counts, in lower case: "x.tar.GZ" gives ".gz". Characters
    // outside plain letters and digits are dropped, so "%2f" becomes ".2f" and the accented
    // letters around the "x" vanish. An extension that is too long is left out as a whole rather
    // than cut. No folder from the sent name gets into the address, as the check of the prefix
    // below confirms.
    const std::pair<const char*, const char*> cases[] = {
        {"foto.JPG", ".jpg"},
        {"../../etc/passwd", ""},
        {"archivo", ""},
        {"x.tar.GZ", ".gz"},
        {"a.p/h..%2f", ".2f"},
        {"c:\\x.y\\informe.PDF", ".pdf"},
        {"evil.\xc3\xa9x\xc3\xa9", ".x"},
        {"a.verylongextension", ""},
        {"..", ""},
    };
    for (const auto& [name, ext] : cases) {
        SCOPED_TRACE(name);
        const json::Object r =
            presignUpload(server(), ana, c1, QString::fromUtf8(name), QStringLiteral("document"));
        const QString address = r.value(u"publicUrl").toString();
        ASSERT_TRUE(address.startsWith(kAddressPrefix + QStringLiteral("users/") + ana.id +
                                       QStringLiteral("/catalogs/") + c1 + QStringLiteral("/document/")))
            << address.toStdString();
        const QString file = address.section(QLatin1Char('/'), -1);
        // A UUID in text form has 36 characters, so what follows is the extension with its dot, or
        // nothing.
        EXPECT_EQ(file.mid(36), QString::fromLatin1(ext));
    }
}

TEST_F(FilesTest, PresignedPutTakesExactlyTheKindsLimit) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    struct Case {
        const char* kind;
        int64_t limit;
    };
    // Unlike the multipart route, a presigned PUT may be exactly as large as its limit. The values
    // are 64-bit, so 1024 MiB and the one byte more tried below cannot overflow.
    const Case cases[] = {{"image", 20 * kMiB},
                          {"document", 50 * kMiB},
                          {"text", 50 * kMiB},
                          {"multimedia", 1024 * kMiB},
                          {"other", 1024 * kMiB}};
    // Raised for each kind, from 11 to 15, so content left from one kind could not pass for
    // another's.
    int seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ++seed;
        // Over the limit: bodies of up to 50 MiB are sent whole; for the
        // largest kinds the declared length is refused before the body.
        const json::Object over =
            presignUpload(server(), ana, c1, QStringLiteral("f.bin"), QString::fromLatin1(c.kind));
        if (c.limit <= 50 * kMiB) {
            // One byte over, for example 20971521 for an image, and the whole body is really sent.
            const HttpResult r = putGenerated(over.value(u"url").toString(), c.limit + 1, seed);
            EXPECT_EQ(r.status, 413);
            EXPECT_FALSE(r.message().isEmpty());
        } else {
            // The request line takes just path and query, so scheme and host are cut off. Full
            // encoding keeps the signed parts as they were issued. The head then declares
            // 1073741825 bytes and none of them follow.
            const QUrl u(over.value(u"url").toString());
            const QByteArray head =
                "PUT " +
                u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toLatin1() +
                " HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                QByteArray::number(c.limit + 1) + "\r\n\r\n";
            EXPECT_TRUE(rawExchange(server().port(), head).startsWith("HTTP/1.1 413"));
        }
        // The lasting address was handed out before the PUT was refused. It must lead to nothing,
        // so no shortened object has been stored under it.
        EXPECT_EQ(getChecked(server().baseUrl() + QString::fromStdString(filesPath(
                                                      "download", over.value(u"publicUrl").toString())),
                             seed, ana.access)
                      .status,
                  404);

        // Exactly at the limit (the 1 GiB kinds once: it is the same limit).
        if (QLatin1String(c.kind) == QLatin1String("other")) continue;
        // A new address is asked for, so this step does not depend on whether a refused PUT uses
        // up the old one.
        const json::Object at =
            presignUpload(server(), ana, c1, QStringLiteral("f.bin"), QString::fromLatin1(c.kind));
        const HttpResult put = putGenerated(at.value(u"url").toString(), c.limit, seed);
        ASSERT_EQ(put.status, 200) << put.body.toStdString();
        // The last bytes come back where they belong.
        const Download tail =
            getChecked(server().baseUrl() +
                           QString::fromStdString(filesPath("download", at.value(u"publicUrl").toString())),
                       seed, ana.access, "bytes=-100000", c.limit - 100000);
        EXPECT_EQ(tail.status, 206);
        EXPECT_EQ(tail.bytes, 100000);
        EXPECT_TRUE(tail.matches);
        EXPECT_EQ(tail.contentRange, "bytes " + std::to_string(c.limit - 100000) + "-" +
                                         std::to_string(c.limit - 1) + "/" + std::to_string(c.limit));
        // Free the disk before the next kind.
        ASSERT_TRUE(QFile::remove(storedObjects(server()).value(0)));
    }
}

TEST_F(FilesTest, ChunkedBodiesOverTheLimitAre413) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    const json::Object p = presignUpload(server(), ana, c1, QStringLiteral("f.png"), QStringLiteral("image"));
    const QUrl u(p.value(u"url").toString());
    const QByteArray path =
        u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toLatin1();
    QByteArray body;
    const QByteArray chunk(1024 * 1024, 'x');
    // 21 chunks of 1 MiB make 22020096 bytes, over the image limit of 20971520. A chunked request
    // declares no total, so the server can notice this only by counting what arrives. Each chunk
    // opens with its size in hex, here 100000.
    for (int i = 0; i < 21; ++i)
        body += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    // The zero-size chunk ends the body properly, so the request is well formed and its size is
    // the only ground for refusal.
    body += "0\r\n\r\n";
    const QByteArray head = "PUT " + path + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    EXPECT_TRUE(rawExchange(server().port(), head, body).startsWith("HTTP/1.1 413"));
    // With "Expect: 100-continue" and a length over the image limit, before any byte.
    const QByteArray expect = "PUT " + path +
                              " HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                              QByteArray::number(20 * kMiB + 1) + "\r\n\r\n";
    EXPECT_TRUE(rawExchange(server().port(), expect).startsWith("HTTP/1.1 413"));
    // Neither the body cut off while it arrived nor the one that was just announced may leave an
    // object.
    EXPECT_TRUE(storedObjects(server()).isEmpty());
    // The address still takes a body within the limit.
    EXPECT_EQ(putGenerated(p.value(u"url").toString(), 5000, 4).status, 200);
}

TEST_F(FilesTest, PresignedAddressesAreRefusedWhenAlteredExpiredOrUsedAgain) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    const json::Object first =
        presignUpload(server(), ana, c1, QStringLiteral("a.pdf"), QStringLiteral("document"));
    const json::Object second =
        presignUpload(server(), ana, c1, QStringLiteral("b.pdf"), QStringLiteral("document"));
    const QUrl u(first.value(u"url").toString());
    const QUrlQuery q(u);
    // The path is "/objects/" plus the object key, and the signature covers the key without that
    // prefix.
    const QString objectKey = u.path().mid(QStringLiteral("/objects/").size());
    const QString otherPath = QUrl(second.value(u"url").toString()).path();

    // Rebuilds the first address with chosen parts, so a row can change one value and keep the
    // others as issued. A null max leaves the parameter out. A null signature is still added, as
    // an empty value, and that is what the "no signature" row sends.
    auto withQuery = [&](const QString& path, const QString& expires, const QString& max,
                         const QString& signature) {
        QUrl v(u);
        v.setPath(path);
        QUrlQuery vq;
        vq.addQueryItem(QStringLiteral("expires"), expires);
        if (!max.isNull()) vq.addQueryItem(QStringLiteral("max"), max);
        vq.addQueryItem(QStringLiteral("signature"), signature);
        v.setQuery(vq);
        return v.toString();
    };
    const QString expires = q.queryItemValue(QStringLiteral("expires"));
    const QString max = q.queryItemValue(QStringLiteral("max"));
    QString signature = q.queryItemValue(QStringLiteral("signature"));
    QString flipped = signature;
    // Swaps one hex digit for another valid one. Length and alphabet stay right, so nothing but
    // the comparison of the signature can refuse it.
    flipped[5] = flipped[5] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    const QByteArray key = localSigningKey(server());
    // Also catches a key file that could not be read, which would give an empty key. Signatures
    // made with that would be refused for the wrong reason, and the expiry checks would pass
    // without testing expiry.
    ASSERT_EQ(key.size(), 32);
    const qint64 past = QDateTime::currentSecsSinceEpoch() - 1;
    // Signed properly for a time one second ago, so the expiry is the only thing wrong with it.
    // The signed limit has to equal the one in the query: 52428800 is the 50 MiB of a document.
    const QString expiredButSigned =
        withQuery(u.path(), QString::number(past), max,
                  signLocal(key, QStringLiteral("PUT"), objectKey, past, 52428800));

    // The rows in the middle keep the genuine signature and change what it covers: the limit
    // raised from 50 MiB to 1 GiB, the expiry moved by an hour, the path taken from the second
    // address. They pass only if all those values are part of the signed text.
    const std::pair<const char*, QString> refused[] = {
        {"signature altered", withQuery(u.path(), expires, max, flipped)},
        {"no signature", withQuery(u.path(), expires, max, QString())},
        {"limit raised", withQuery(u.path(), expires, QStringLiteral("1073741824"), signature)},
        {"expiry moved", withQuery(u.path(), QString::number(expires.toLongLong() + 3600), max, signature)},
        {"another key", withQuery(otherPath, expires, max, signature)},
        {"expired", expiredButSigned},
    };
    for (const auto& [what, url] : refused) {
        SCOPED_TRACE(what);
        // These attempts come before the genuine PUT. That one still gets 200 below, which shows
        // that a refused request does not use up the address.
        const HttpResult r = putGenerated(url, 1000, 5);
        EXPECT_EQ(r.status, 403);
        EXPECT_FALSE(r.message().isEmpty());
    }
    // A PUT address does not read the object, nor a GET address write it.
    ASSERT_EQ(putGenerated(first.value(u"url").toString(), 1000, 5).status, 200);
    EXPECT_EQ(getChecked(first.value(u"url").toString(), 5).status, 403);
    const HttpResult pre = server().call(
        "GET", filesPath("presign-download", first.value(u"publicUrl").toString()), {}, ana.access);
    ASSERT_EQ(pre.status, 200);
    // The method is part of the signed text, so an address signed for GET cannot be used to write,
    // even to the same object.
    EXPECT_EQ(putGenerated(pre.object().value(u"url").toString(), 10, 6).status, 403);
    // One PUT only.
    EXPECT_EQ(putGenerated(first.value(u"url").toString(), 1000, 6).status, 403);
    // Checked with seed 5, that of the first PUT. The later attempts sent seed 6, so a match shows
    // that none of them replaced the content.
    const Download d = getChecked(pre.object().value(u"url").toString(), 5);
    EXPECT_EQ(d.bytes, 1000);
    EXPECT_TRUE(d.matches);
    // An expired GET address.
    const qint64 then = QDateTime::currentSecsSinceEpoch() - 1;
    // The genuine GET address with a new query. It has no max parameter, and 0 takes its place in
    // the signed text, so the signature is right and the address is refused for its age.
    QUrl g(pre.object().value(u"url").toString());
    QUrlQuery gq;
    gq.addQueryItem(QStringLiteral("expires"), QString::number(then));
    gq.addQueryItem(QStringLiteral("signature"), signLocal(key, QStringLiteral("GET"), objectKey, then, 0));
    g.setQuery(gq);
    EXPECT_EQ(getChecked(g.toString(), 5).status, 403);
}

TEST_F(FilesTest, OnlyTheUploaderAndAdministratorsReadAFile) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    const Account bea = registerUser(QStringLiteral("bea"));
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const HttpResult up = uploadGenerated(server().port(), ana.access, c1, QStringLiteral("document"),
                                          QStringLiteral("informe.pdf"), 4096, 7, "application/pdf");
    ASSERT_EQ(up.status, 200);
    const QString address = up.object().value(u"publicUrl").toString();
    // Same folder and a well-formed name, but no such object, so the 404 cannot come from a
    // malformed address.
    const QString unknown = address.left(address.lastIndexOf(QLatin1Char('/')) + 1) +
                            QStringLiteral("00000000-0000-4000-8000-000000000000.pdf");

    struct Case {
        const char* who;
        QString token;
        QString address;
        int status;
    };
    // The statuses follow a pattern: 401 without a session, 403 for an object that exists but
    // belongs to someone else, 404 when the address leads to no object here. An address on another
    // host or in another bucket is simply unknown, and dot segments in the key get the same 404.
    const Case cases[] = {
        {"uploader", ana.access, address, 200},
        {"administrator", admin.access, address, 200},
        {"another user", bea.access, address, 403},
        {"anonymous", QString(), address, 401},
        {"unknown object", ana.access, unknown, 404},
        {"another host", ana.access,
         QStringLiteral("https://example.com/") + address.mid(kAddressPrefix.size()), 404},
        {"another bucket", ana.access,
         QString(address).replace(QStringLiteral("orquel-catalogo"), QStringLiteral("otro")), 404},
        {"traversal", ana.access,
         kAddressPrefix + QStringLiteral("users/") + ana.id + QStringLiteral("/../../objects-key"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // A presigned address works without a session, so handing one out must follow the same
        // rule as the download itself. Both routes are therefore held to one expected status.
        const HttpResult pre = server().call("GET", filesPath("presign-download", c.address), {}, c.token);
        EXPECT_EQ(pre.status, c.status);
        const Download d = getChecked(
            server().baseUrl() + QString::fromStdString(filesPath("download", c.address)), 7, c.token);
        EXPECT_EQ(d.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(d.bytes, 4096);
            EXPECT_TRUE(d.matches);
            EXPECT_EQ(d.contentType, "application/pdf");
        } else {
            EXPECT_FALSE(pre.message().isEmpty());
        }
    }
    // Without an address the request itself is wrong, hence 400 and not 404.
    EXPECT_EQ(call("GET", "/api/files/download", {}, ana.access).status, 400);
}

TEST_F(FilesTest, RangeRequestsGetTheirPart) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    const int64_t size = 1000;
    const HttpResult up = uploadGenerated(server().port(), ana.access, c1, QStringLiteral("text"),
                                          QStringLiteral("notas.txt"), size, 8, "text/plain");
    ASSERT_EQ(up.status, 200);
    const QString url =
        server().baseUrl() +
        QString::fromStdString(filesPath("download", up.object().value(u"publicUrl").toString()));
    struct Case {
        const char* range;
        int64_t from;
        int64_t length;
    };
    // The object is 1000 bytes, so positions run from 0 to 999. "bytes=-5" means the last five:
    // 1000 - 5 = 995. An end past the object is cut back to 999, and a suffix longer than the
    // object gives all of it. Both still answer 206, not 200.
    const Case cases[] = {{"bytes=0-0", 0, 1},     {"bytes=10-19", 10, 10},   {"bytes=-5", 995, 5},
                          {"bytes=990-", 990, 10}, {"bytes=0-5000", 0, 1000}, {"bytes=-5000", 0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Download d = getChecked(url, 8, ana.access, c.range, c.from);
        EXPECT_EQ(d.status, 206);
        EXPECT_EQ(d.bytes, c.length);
        EXPECT_TRUE(d.matches);
        // Both ends are inclusive, hence the minus one: "bytes=-5" has to answer "bytes
        // 995-999/1000".
        EXPECT_EQ(d.contentRange, "bytes " + std::to_string(c.from) + "-" +
                                      std::to_string(c.from + c.length - 1) + "/" + std::to_string(size));
        EXPECT_EQ(d.contentType, "text/plain");
    }
    // Position 1000 is the first one past the end, so no byte can be given and the answer is 416.
    const Download beyond = getChecked(url, 8, ana.access, "bytes=1000-");
    EXPECT_EQ(beyond.status, 416);
    // Failures are never cut into ranges.
    const Download denied = getChecked(url, 8, QString(), "bytes=0-3");
    EXPECT_EQ(denied.status, 401);
    // The error must arrive as whole JSON. If the range were applied to it, four bytes would be
    // left and parsing would give no message.
    EXPECT_EQ(json::parse(QByteArray::fromStdString(denied.body)).toObject().value(u"message").isString(),
              true);
}

TEST_F(FilesTest, DeletingACatalogRemovesItsObjects) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const QString doomed = createCatalog(server(), ana, QStringLiteral("Se va"));
    const QString kept = createCatalog(server(), ana, QStringLiteral("Se queda"));

    // The doomed catalog gets one file by each upload route, because objects stored by a direct
    // PUT have to be found at deletion too.
    const HttpResult viaUpload = uploadGenerated(server().port(), ana.access, doomed, QStringLiteral("image"),
                                                 QStringLiteral("a.png"), 2000, 9);
    const json::Object viaPut =
        presignUpload(server(), ana, doomed, QStringLiteral("b.mp4"), QStringLiteral("multimedia"));
    ASSERT_EQ(putGenerated(viaPut.value(u"url").toString(), 3000, 9).status, 200);
    const HttpResult other = uploadGenerated(server().port(), ana.access, kept, QStringLiteral("image"),
                                             QStringLiteral("c.png"), 1000, 9);
    ASSERT_EQ(viaUpload.status, 200);
    ASSERT_EQ(other.status, 200);
    // Makes sure all three are there first; otherwise the single one left below would prove
    // little.
    ASSERT_EQ(storedObjects(server()).size(), 3);

    ASSERT_EQ(call("DELETE", "/api/catalog/" + doomed.toStdString(), {}, ana.access).status, 200);
    const QStringList left = storedObjects(server());
    ASSERT_EQ(left.size(), 1);
    // The catalog's id is part of the stored path, so the path tells which catalog the survivor
    // belongs to.
    EXPECT_TRUE(left[0].contains(kept));
    for (const QString& gone :
         {viaUpload.object().value(u"url").toString(), viaPut.value(u"publicUrl").toString()})
        EXPECT_EQ(server().call("GET", filesPath("download", gone), {}, admin.access).status, 404);
    EXPECT_EQ(server()
                  .call("GET", filesPath("download", other.object().value(u"url").toString()), {}, ana.access)
                  .status,
              200);
}

TEST_F(FilesTest, ThePurgeRemovesAllObjectsOfTheAccount) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString c1 = createCatalog(server(), ana, QStringLiteral("C1"));
    // The second user is the control: a purge that removed too much would take her file as well.
    const Account bea = registerUser(QStringLiteral("bea"));
    const QString c2 = createCatalog(server(), bea, QStringLiteral("C2"));
    ASSERT_EQ(uploadGenerated(server().port(), ana.access, c1, QStringLiteral("image"),
                              QStringLiteral("a.png"), 100, 1)
                  .status,
              200);
    // The profile picture belongs to no catalog, so removing the account's catalogs one by one
    // would miss it.
    ASSERT_EQ(uploadGenerated(server().port(), ana.access, QStringLiteral("profile"), QStringLiteral("image"),
                              QStringLiteral("yo.png"), 100, 1)
                  .status,
              200);
    ASSERT_EQ(uploadGenerated(server().port(), bea.access, c2, QStringLiteral("image"),
                              QStringLiteral("b.png"), 100, 1)
                  .status,
              200);
    ASSERT_EQ(call("POST", "/api/auth/delete-account", json::Value(json::Object{{"password", ana.password}}),
                   ana.access)
                  .status,
              200);
    // Lets the purge run as though sixteen days had passed, instead of waiting. The time is taken
    // in UTC, so the text carries its zone and does not depend on the local one.
    const QString asOf = QDateTime::currentDateTimeUtc().addDays(16).toString(Qt::ISODate);
    const CommandResult purge = server().command({"purge", "--as-of", asOf});
    ASSERT_EQ(purge.exitCode, 0) << purge.err.toStdString();
    const QStringList left = storedObjects(server());
    // Exactly one object, under the other user's id: both files of the deleted account are gone
    // and hers is untouched.
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains(bea.id));
}

TEST_F(FilesTest, DownloadsThatCouldActAsPagesComeAsAttachments) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString catalog = createCatalog(server(), ana, QStringLiteral("Adjuntos"));
    // SVG is an image type but can contain scripts, so it comes as an attachment, unlike PNG.
    // Plain text and unknown binary data are also sent as attachments. What may be shown in place
    // here is PNG, PDF, audio and video.
    const struct {
        const char* name;
        const char* type;
        bool shownInline;
    } cases[] = {
        {"pagina.html", "text/html", false},
        {"dibujo.svg", "image/svg+xml", false},
        {"script.js", "text/javascript", false},
        {"notas.txt", "text/plain", false},
        {"datos.bin", "application/octet-stream", false},
        {"foto.png", "image/png", true},
        {"informe.pdf", "application/pdf", true},
        {"cancion.mp3", "audio/mpeg", true},
        {"video.mp4", "video/mp4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All of them go up under the kind "other", so the declared type is what makes the
        // difference between the rows.
        const HttpResult up = uploadGenerated(server().port(), ana.access, catalog, QStringLiteral("other"),
                                              QString::fromLatin1(c.name), 100, 1, c.type);
        ASSERT_EQ(up.status, 200) << up.body.toStdString();
        const QString address = up.object().value(u"url").toString();
        const HttpResult pre = server().call("GET", filesPath("presign-download", address), {}, ana.access);
        ASSERT_EQ(pre.status, 200);
        // call() takes a path on the server, so scheme and host are removed below and the signed
        // query stays. No token goes with that request.
        const QUrl direct(pre.object().value(u"url").toString());
        // Through the server and by the presigned address alike.
        for (const HttpResult& d :
             {server().call("GET", filesPath("download", address), {}, ana.access),
              server().call("GET",
                            direct.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString())}) {
            EXPECT_EQ(d.status, 200);
            EXPECT_EQ(d.contentType, c.type);
            // For a type shown in place the header must be missing or empty. The two checks that
            // follow hold for all rows: the browser must not guess another type, and the content
            // is sandboxed even when it is shown.
            EXPECT_EQ(d.header("Content-Disposition"), c.shownInline ? "" : "attachment");
            EXPECT_EQ(d.header("X-Content-Type-Options"), "nosniff");
            EXPECT_NE(d.header("Content-Security-Policy").find("sandbox"), std::string::npos);
        }
    }
}

TEST_F(FilesTest, AUserReadsTheProfilePictureAnAdministratorSetForThem) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account bea = registerUser(QStringLiteral("bea"));
    const Account admin = createAdmin(QStringLiteral("jefa"));
    // The user-detail flow: the administrator uploads, then sets the address.
    const HttpResult up =
        uploadGenerated(server().port(), admin.access, QStringLiteral("profile"), QStringLiteral("image"),
                        QStringLiteral("ana.png"), 2048, 3, "image/png");
    ASSERT_EQ(up.status, 200);
    const QString address = up.object().value(u"publicUrl").toString();
    // Reads as the given user and gives back just the status, so the same address can be tried
    // again after each change of the profile.
    auto reads = [&](const Account& who) {
        return server().call("GET", filesPath("download", address), {}, who.access).status;
    };
    // The administrator uploaded the file, so before the profile points to it the user is refused
    // like anyone else. This makes the 200 below an effect of the profile change.
    EXPECT_EQ(reads(ana), 403);
    ASSERT_EQ(call("PUT", "/api/user/" + ana.id.toStdString() + "/profile",
                   json::Value(json::Object{{"profileImageUrl", address}}), admin.access)
                  .status,
              200);
    EXPECT_EQ(reads(ana), 200);
    EXPECT_EQ(server().call("GET", filesPath("presign-download", address), {}, ana.access).status, 200);
    // The grant is for the user whose profile shows the picture, not for whoever has a session.
    EXPECT_EQ(reads(bea), 403);
    // Saving the own profile sends the picture again with the other fields.
    const HttpResult edit = call(
        "PUT", "/api/user/profile",
        json::Value(json::Object{{"phone", "+34 600 000 000"}, {"profileImageUrl", address}}), ana.access);
    EXPECT_EQ(edit.status, 200) << edit.body.toStdString();
    EXPECT_EQ(reads(ana), 200);

    // Another user cannot claim the picture (or any file not theirs) to read it.
    auto setOwn = [&](const Account& who, const QString& value) {
        // Sets the user's own picture address and returns the status. Since a profile picture
        // opens the file to its user, this route has to check who may claim an address.
        return call("PUT", "/api/user/profile", json::Value(json::Object{{"profileImageUrl", value}}),
                    who.access)
            .status;
    };
    EXPECT_EQ(setOwn(bea, address), 403);
    // Writing the same file without its prefix must not get round the check on full addresses.
    EXPECT_EQ(setOwn(bea, address.mid(kAddressPrefix.size())), 403); // the object key alone
    // The refused claims must not have been stored either; if one had been, this read would
    // succeed.
    EXPECT_EQ(reads(bea), 403);
    // Their own files and addresses elsewhere are fine.
    const HttpResult own =
        uploadGenerated(server().port(), bea.access, QStringLiteral("profile"), QStringLiteral("image"),
                        QStringLiteral("bea.png"), 100, 4, "image/png");
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(setOwn(bea, own.object().value(u"url").toString()), 200);
    // An address on another host names no stored file, so there is nothing to claim and it is
    // accepted.
    EXPECT_EQ(setOwn(bea, QStringLiteral("https://example.com/bea.png")), 200);
    // A picture changed away no longer opens the old file.
    ASSERT_EQ(call("PUT", "/api/user/" + ana.id.toStdString() + "/profile",
                   json::Value(json::Object{{"profileImageUrl", json::Value()}}), admin.access)
                  .status,
              200);
    // The permission comes from the present value of the profile, so clearing it takes effect at
    // once and nothing remembers the earlier picture.
    EXPECT_EQ(reads(ana), 403);
}

TEST_F(FilesTest, AdministratorsFileUploadsUnderAnyCatalogTheyMayWrite) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const QString catalog = createCatalog(server(), ana, QStringLiteral("De Ana"));
    // The catalog is Ana's and the uploader is the administrator, so owner and uploader differ
    // here.
    const HttpResult up = uploadGenerated(server().port(), admin.access, catalog, QStringLiteral("image"),
                                          QStringLiteral("a.png"), 100, 1);
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    // Deleting the catalog removes it with the others.
    ASSERT_EQ(call("DELETE", "/api/catalog/" + catalog.toStdString(), {}, ana.access).status, 200);
    // The list covers the folders of all users, so an empty one shows that the deletion found the
    // file whoever had uploaded it.
    EXPECT_TRUE(storedObjects(server()).isEmpty());
}

TEST_F(FilesTest, BodiesLeftByAServerKilledDuringAPutAreRemovedAtStart) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QString catalog = createCatalog(server(), ana, QStringLiteral("Vídeos"));
    // A finished upload, to show later that the cleanup at start does not touch stored objects.
    const HttpResult kept = uploadGenerated(server().port(), ana.access, catalog, QStringLiteral("image"),
                                            QStringLiteral("a.png"), 100, 1);
    ASSERT_EQ(kept.status, 200);
    const json::Object p =
        presignUpload(server(), ana, catalog, QStringLiteral("v.mp4"), QStringLiteral("multimedia"));
    const QUrl u(p.value(u"url").toString());

    // Half of a 8 MiB body, then the server is killed.
    const QString tmp = server().dataDir() + QStringLiteral("/objects/.tmp");
    // A plain socket is used because the request has to stop halfway and stay open.
    const int fd = connectTo(server().port());
    ASSERT_GE(fd, 0);
    // Declares 8 MiB while 4 MiB are sent, so the request cannot complete and the server keeps a
    // partial file.
    const QByteArray head =
        "PUT " + u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toLatin1() +
        " HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(8 * kMiB) + "\r\n\r\n";
    ASSERT_TRUE(sendAll(fd, head + QByteArray(4 * kMiB, 'v')));
    // Until the partial file is on disk (bounded).
    for (int i = 0; i < 500 && QDir(tmp).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 500 rounds of 10 ms, about five seconds. Without a partial
    // file the rest would test nothing. SIGKILL follows because a process cannot catch it, so the
    // server gets no chance to tidy up by itself.
    ASSERT_FALSE(QDir(tmp).isEmpty());
    ::kill(server().pid(), SIGKILL);
    ::close(fd);

    // The restart uses the same data folder, so this start finds what the killed process left
    // behind.
    ASSERT_TRUE(server().restart({}));
    EXPECT_TRUE(QDir(tmp).isEmpty());
    // The count in the log must be one: the partial body and not the finished upload.
    EXPECT_TRUE(server().log().contains("removed 1 unfinished upload(s)")) << server().log().toStdString();
    // Stored objects stay.
    EXPECT_EQ(storedObjects(server()).size(), 1);
    EXPECT_EQ(server()
                  .call("GET", filesPath("download", kept.object().value(u"url").toString()), {}, ana.access)
                  .status,
              200);
}

// Uses no fixture, since these servers are expected to stop before they listen. Every row starts a
// process of its own.
TEST(FileSettingsTest, BadObjectStoreSettingsStopTheServerAtStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A subfolder that does not exist yet, inside a temporary folder that is removed when the test
    // ends.
    const QString data = dir.path() + QStringLiteral("/data");
    struct Case {
        const char* what;
        QStringList args;
        std::map<QString, QString> env;
        const char* error;
    };
    // The row without credentials expects the error to name the missing variable. In the row with
    // the bad endpoint both credentials are set, so the endpoint is left as the only wrong value.
    const Case cases[] = {
        {"unknown driver", {"--object-store", "ftp"}, {}, "invalid --object-store"},
        {"bad bucket", {"--bucket", "Mi Bucket"}, {}, "invalid bucket"},
        {"bad region", {"--region", "eu/central"}, {}, "invalid region"},
        {"s3 without credentials", {"--object-store", "s3"}, {}, "ORQUEL_SERVER_S3_ACCESS_KEY"},
        {"s3 with a bad endpoint",
         {"--object-store", "s3"},
         {{"ORQUEL_SERVER_S3_ENDPOINT", "ftp://store"},
          {"ORQUEL_SERVER_S3_ACCESS_KEY", "AK"},
          {"ORQUEL_SERVER_S3_SECRET_KEY", "very-secret-value"}},
         "invalid ORQUEL_SERVER_S3_ENDPOINT"},
        {"bad path-style flag",
         {},
         {{"ORQUEL_SERVER_S3_PATH_STYLE", "maybe"}},
         "ORQUEL_SERVER_S3_PATH_STYLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's own arguments come after the valid basic ones, so the listening address and
        // the data folder are in order and the object store setting is what fails.
        const CommandResult r = runServerCommand(
            QStringList{"serve", "--listen", "127.0.0.1:0", "--data", data} + c.args, {}, c.env);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(c.error)) << r.err.toStdString();
        // An error about the store settings must not print the secret. The row with the bad
        // endpoint is the one that sets this value, so the check has its weight there.
        EXPECT_FALSE(r.err.contains("very-secret-value"));
    }
}
