// The application's backend operations against the real orquel-server.
#include "../server/ServerHarness.h"
#include "ClientFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <iostream>

using testing_support::runTask;

namespace {

// Runs the client against a server process of its own for each test. SetUp starts one with default
// options, and a test may stop it or start another; the fake credential store belongs to the
// fixture and keeps its tokens across such a change, which the session tests depend on.
class BackendTest : public ::testing::Test, public ClientFixture {
protected:
    void SetUp() override { startServer({}); }
    void TearDown() override {
        tearDownClient();
        // A test may have stopped the server itself, hence the null check. The log has to be read
        // before the reset below destroys the process object, and only its tail is printed.
        if (HasFailure() && server)
            std::cerr << "--- server log ---\n" << server->log().right(4000).toStdString();
        server.reset();
    }
    void startServer(srvtest::ServerOptions options) {
        server = std::make_unique<srvtest::ServerProcess>(options);
        // ASSERT_TRUE leaves only this function, not the calling test, and skips setUpClient when
        // there is no server to point at.
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpClient(server->baseUrl());
    }
    ApiBackend& api() { return ApiBackend::instance(); }

    User registerUser(const QString& name) {
        const auto user =
            runTask(api().registerUser(name + "@example.com", "Nombre " + name, "secreto-" + name, name));
        EXPECT_TRUE(user.has_value());
        return user.value_or(User());
    }
    // Goes through the server's own command instead of the API, so no administrator has to exist
    // beforehand. The password is passed apart from the argument list and ends with a newline. The
    // client is not signed in by this; signIn has to follow.
    void createAdmin(const QString& name) {
        const auto r = server->command({"admin", "create", "--email", name + "@example.com", "--username",
                                        name, "--name", "Admin " + name},
                                       ("secreto-" + name + "\n").toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    User signIn(const QString& name) {
        const auto user = runTask(api().login(name, "secreto-" + name));
        EXPECT_TRUE(user.has_value());
        // An empty user instead of an empty optional lets the test go on to its other checks after
        // the failure is recorded.
        return user.value_or(User());
    }

    std::unique_ptr<srvtest::ServerProcess> server;
};

// Gives the exception's own text without describeApiError's rewording, and a null string when the
// task succeeded.
QString httpMessage(const std::exception_ptr& p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

TEST_F(BackendTest, RegisterSignInAndCurrentUser) {
    const User ana = registerUser("ana");
    EXPECT_EQ(ana.username, "ana");
    EXPECT_EQ(ana.email, "ana@example.com");
    EXPECT_FALSE(ana.isAdmin);
    EXPECT_FALSE(item("accessToken").isEmpty());
    EXPECT_FALSE(item("refreshToken").isEmpty());
    EXPECT_EQ(item("userId"), ana.id);
    EXPECT_EQ(item("email"), "ana@example.com");
    // The authToken item holds the e-mail address, not a token.
    EXPECT_EQ(item("authToken"), "ana@example.com");
    EXPECT_EQ(api().currentUserId(), ana.id);
    EXPECT_EQ(runTask(api().fetchCurrentUser()).id, ana.id);

    // Taken user name: the backend's message comes through.
    const auto taken = failureOf(api().registerUser("otra@example.com", "Otra", "secreto-x", "ana"));
    EXPECT_FALSE(describeApiError(taken, "x").isEmpty());
    // "x" is the fallback, so any other text shows that the error had a description of its own.
    EXPECT_NE(describeApiError(taken, "x"), "x");

    runTask(api().clearSession());
    // Wrong credentials give an empty optional, not an exception. The session was cleared just
    // before, so a token found afterwards could only come from this failed attempt.
    EXPECT_FALSE(runTask(api().login("ana", "wrong-password")).has_value());
    EXPECT_FALSE(hasItem("accessToken")); // 401 stores nothing
    EXPECT_EQ(signIn("ana").id, ana.id);
    // Signing in works with the e-mail address as well as the user name, and its letter case does
    // not matter.
    EXPECT_EQ(runTask(api().login("ANA@example.com", "secreto-ana"))->id, ana.id);
    EXPECT_EQ(runTask(api().getUserByEmail("Ana@Example.com"))->id, ana.id);
    EXPECT_FALSE(runTask(api().getUserByEmail("someone@example.com")).has_value());
}

TEST_F(BackendTest, RestoreSessionWithValidAndExpiredAccessToken) {
    // SetUp has already started a server with default options; this one replaces it so that access
    // tokens live for just one second.
    server.reset();
    srvtest::ServerOptions shortLived;
    shortLived.accessTtlSeconds = 1;
    startServer(shortLived);
    const User luis = registerUser("luis");

    // A valid access token: no refresh (the rotating refresh token stays the same).
    const QString refreshBefore = item("refreshToken");
    // Has to run within the one-second lifetime, otherwise the client would refresh and the
    // comparison below would fail.
    EXPECT_EQ(runTask(api().restoreSession())->id, luis.id);
    EXPECT_EQ(item("refreshToken"), refreshBefore);

    // Expired: one refresh, new tokens stored, the user fetched again.
    QThread::msleep(2100);
    const QString accessBefore = item("accessToken");
    // Only the services forget their state; the tokens remain in the fake store, just as saved
    // credentials would after a restart.
    ClientFixture::resetServices(); // a new run of the program
    EXPECT_EQ(runTask(api().restoreSession())->id, luis.id);
    EXPECT_NE(item("accessToken"), accessBefore);
    EXPECT_NE(item("refreshToken"), refreshBefore);

    // Nothing stored: no session, nothing sent.
    runTask(api().clearSession());
    EXPECT_FALSE(runTask(api().restoreSession()).has_value());
}

TEST_F(BackendTest, RestoreWithoutAnAnswerKeepsTheTokensAndARefusedRefreshClearsThem) {
    registerUser("olga");
    const QString refresh = item("refreshToken");
    const QString userId = api().currentUserId().value_or(QString());
    // An empty id would make the comparison with the offline user below meaningless.
    ASSERT_FALSE(userId.isEmpty());
    // Started without the server: the user kept with the tokens opens the
    // session on this computer, and the tokens stay.
    server.reset();
    ClientFixture::resetServices();
    const auto offline = runTask(api().restoreSession());
    ASSERT_TRUE(offline.has_value());
    EXPECT_EQ(offline->id, userId);
    EXPECT_TRUE(api().isOfflineSession());
    EXPECT_EQ(item("refreshToken"), refresh);
    EXPECT_TRUE(hasItem("accessToken"));

    // A server that refuses the refresh token ends the session.
    startServer({});
    EXPECT_FALSE(runTask(api().restoreSession()).has_value());
    EXPECT_FALSE(hasItem("refreshToken"));
    EXPECT_FALSE(hasItem("accessToken"));
}

TEST_F(BackendTest, LogoutRevokesTheRefreshToken) {
    registerUser("marta");
    // Copied now, because logout removes it from the store and the check at the end needs it.
    const QString refresh = item("refreshToken");
    runTask(api().logout());
    EXPECT_FALSE(hasItem("accessToken"));
    EXPECT_FALSE(hasItem("refreshToken"));
    EXPECT_FALSE(hasItem("userId"));
    EXPECT_FALSE(api().currentUserId().has_value());
    json::Object body;
    body.append("refreshToken", refresh);
    // Sent directly through the harness, not the client. The 401 shows that the server itself no
    // longer accepts the token, not merely that the client forgot it.
    EXPECT_EQ(server->call("POST", "/api/auth/refresh", json::Value(body)).status, 401);
}

TEST_F(BackendTest, ChangePasswordAndDeleteAccount) {
    registerUser("pablo");
    // A wrong current password has to surface as ChangePasswordException; the catch-all below
    // turns any other type into a test failure.
    const auto wrong = failureOf(api().changePassword("nope-nope", "nuevo-secreto"));
    ASSERT_TRUE(wrong);
    try {
        std::rethrow_exception(wrong);
    } catch (const ChangePasswordException& e) {
        EXPECT_FALSE(e.message().isEmpty());
    } catch (...) {
        ADD_FAILURE() << "expected ChangePasswordException";
    }
    const QString accessBefore = item("accessToken");
    runTask(api().changePassword("secreto-pablo", "nuevo-secreto"));
    // Changing the password also replaces the stored access token, so the session continues
    // without a new sign-in.
    EXPECT_NE(item("accessToken"), accessBefore);
    EXPECT_TRUE(runTask(api().login("pablo", "nuevo-secreto")).has_value());

    EXPECT_TRUE(failureOf(api().deleteAccount("wrong-password")));
    EXPECT_TRUE(hasItem("accessToken")); // still signed in
    runTask(api().deleteAccount("nuevo-secreto"));
    EXPECT_FALSE(hasItem("accessToken"));
    // Deactivated at once: signing in fails with the backend's message.
    const auto blocked = failureOf(api().login("pablo", "nuevo-secreto"));
    EXPECT_TRUE(blocked);
    EXPECT_NE(describeApiError(blocked, "x"), "x");
}

TEST_F(BackendTest, UserAdministration) {
    const User bea = registerUser("bea");
    // Registration left bea signed in, and the calls below need an administrator's session.
    runTask(api().clearSession());
    createAdmin("root");
    const User admin = signIn("root");
    EXPECT_TRUE(admin.isAdmin);

    runTask(api().adminCreateUser("carl@example.com", false, "Carl", "secreto-carl", "carl"));
    const QList<User> all = runTask(api().getAllUsers());
    QStringList names;
    for (const User& u : all)
        names << u.username;
    EXPECT_TRUE(names.contains("carl") && names.contains("bea") && names.contains("root"));

    // Role only.
    EXPECT_TRUE(runTask(api().updateUser(bea.id, json::Object{{"Role", "admin"}})));
    EXPECT_TRUE(runTask(api().getUserById(bea.id)).isAdmin);
    // Status only, already in that state: nothing changes.
    EXPECT_TRUE(runTask(api().updateUser(bea.id, json::Object{{"IsActive", true}})));
    EXPECT_TRUE(runTask(api().getUserById(bea.id)).isActive);
    EXPECT_TRUE(runTask(api().updateUser(bea.id, json::Object{{"IsActive", false}})));
    EXPECT_FALSE(runTask(api().getUserById(bea.id)).isActive);
    // Profile of another user with a role that is already right: only the profile changes.
    EXPECT_TRUE(runTask(
        api().updateUser(bea.id, json::Object{{"Name", "Beatriz"}, {"Role", "Admin"}, {"Phone", "600"}})));
    const User changed = runTask(api().getUserById(bea.id));
    EXPECT_EQ(changed.name, "Beatriz");
    EXPECT_EQ(changed.phone, QString("600"));
    EXPECT_TRUE(changed.isAdmin);
    // Nothing to do.
    EXPECT_FALSE(runTask(api().updateUser(bea.id, json::Object{{"Unknown", 1}})));
    // Own profile goes to /api/user/profile; own role and status are never touched this way.
    EXPECT_TRUE(runTask(api().updateUser(admin.id, json::Object{{"FullName", "Raíz"}, {"Role", "User"}})));
    const User me = runTask(api().fetchCurrentUser());
    EXPECT_EQ(me.fullName, QString("Raíz"));
    EXPECT_TRUE(me.isAdmin);

    // Deletion with its grace period, and restore.
    EXPECT_TRUE(runTask(api().deleteUser(bea.id)));
    const User deleted = runTask(api().getUserById(bea.id));
    EXPECT_FALSE(deleted.isActive);
    ASSERT_TRUE(deleted.deletionScheduledAt.has_value());
    // Whole days by integer division: 86400 s times 1000000 is 86400000000 microseconds a day,
    // which needs qint64. A fifteen-day period has already lost a moment by now, so it usually
    // truncates to 14; 15 is allowed for clocks that do not quite agree.
    const qint64 days = (deleted.deletionScheduledAt->microsecondsSinceEpoch() -
                         DateTime::nowUtc().microsecondsSinceEpoch()) /
                        (qint64(86400) * 1000000);
    EXPECT_GE(days, 14);
    EXPECT_LE(days, 15);
    EXPECT_TRUE(runTask(api().restoreUser(bea.id)));
    const User restored = runTask(api().getUserById(bea.id));
    EXPECT_TRUE(restored.isActive);
    EXPECT_FALSE(restored.deletionScheduledAt.has_value());
}

TEST_F(BackendTest, Catalogs) {
    const User ana = registerUser("anac");
    const Catalog created = runTask(api().createCatalog({"Nombre", "Precio"}, "abc", "Herramientas"));
    EXPECT_FALSE(created.id.isEmpty());
    // Three letters, a space and six dots make the ten.
    EXPECT_EQ(created.description, "abc ......"); // padded to 10 characters
    EXPECT_EQ(created.userId, ana.id);
    EXPECT_EQ(created.columns, (QStringList{"Nombre", "Precio"}));

    // Starting from a copy keeps the id and the owner, so the update reaches the catalog just
    // created.
    Catalog edited = created;
    edited.name = "Herramientas de taller";
    CatalogRow row;
    row.id = "r1";
    row.originalId = "r1";
    row.data.insert("Nombre", "Martillo");
    row.data.insert("Precio", "12");
    row.files.images = {"https://bucket.s3.eu-central-1.amazonaws.com/users/u/catalogs/c/image/a.jpg"};
    // Titles are keyed by the address of the file, so the key must be the same string as the entry
    // in images.
    row.files.fileTitles.insert(row.files.images.first(), "Vista");
    row.createdAt = *DateTime::parse(u"2024-05-06T07:08:09.123456Z");
    row.updatedAt = row.createdAt;
    edited.rows = {row};
    edited.miniatura = "users/u/catalogs/c/image/thumb.jpg";
    EXPECT_TRUE(runTask(api().updateCatalogFromObject(edited)));
    const auto back = runTask(api().getCatalogById(created.id));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "Herramientas de taller");
    ASSERT_EQ(back->rows.size(), 1);
    // Rows come back exactly as sent, with the revision the server gave them.
    CatalogRow stored = back->rows[0];
    EXPECT_TRUE(stored.revision.has_value());
    // The row was sent without a revision, so the server's value is removed before the two are
    // compared as a whole.
    stored.revision.reset();
    EXPECT_EQ(stored, row);
    EXPECT_EQ(back->miniatura, edited.miniatura);

    // Another user's catalogs are listed only with scope=all, for administrators.
    runTask(api().clearSession());
    registerUser("otro");
    runTask(api().createCatalog({"A"}, "una descripción larga", "Del otro"));
    // Seeing other users' catalogs takes both flags: (true, false) gives only the caller's own
    // one, (false, true) gives none for an administrator who has created nothing, and (true, true)
    // gives both.
    EXPECT_EQ(runTask(api().getCatalogs(true, false)).size(), 1); // not an administrator: no scope sent
    runTask(api().clearSession());
    createAdmin("jefa");
    signIn("jefa");
    EXPECT_EQ(runTask(api().getCatalogs(false, true)).size(), 0);
    EXPECT_EQ(runTask(api().getCatalogs(true, true)).size(), 2);

    EXPECT_TRUE(runTask(api().deleteCatalog(created.id)));
    // Looking up a deleted catalog throws instead of giving an empty optional. The administrator
    // was able to delete it although it belongs to another user, and the total drops from 2 to 1.
    EXPECT_TRUE(failureOf(api().getCatalogById(created.id)));
    EXPECT_EQ(runTask(api().getCatalogs(true, true)).size(), 1);
}

TEST_F(BackendTest, ContactFormAndMessages) {
    // No session at all.
    runTask(EmailService::instance().sendContactMessage("visita@example.com", "Hola, una consulta", "Visita",
                                                        "Consulta"));
    // Anyone may send a message, but reading them needs an administrator, so one is created only
    // after the form has been sent.
    createAdmin("boss");
    signIn("boss");
    QList<ContactMessage> messages = runTask(api().getContactMessages());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].subject, "Consulta");
    EXPECT_EQ(messages[0].email, "visita@example.com");
    EXPECT_FALSE(messages[0].isRead);
    // The time is given in local time, ready for display, not in UTC.
    EXPECT_FALSE(messages[0].createdAt.isUtc());
    runTask(api().setContactMessageRead(messages[0].id, true));
    EXPECT_TRUE(runTask(api().getContactMessages())[0].isRead);
    runTask(api().deleteContactMessage(messages[0].id));
    EXPECT_TRUE(runTask(api().getContactMessages()).isEmpty());

    // A bad form: the backend's message, wrapped.
    const auto bad = failureOf(EmailService::instance().sendContactMessage("not-an-email", "x", "y", "z"));
    EXPECT_TRUE(httpMessage(bad).startsWith("Error al enviar el mensaje de contacto: "));

    // Without API_BASE_URL nothing is sent.
    EnvConfig::resetForTests();
    const auto noApi = failureOf(EmailService::instance().sendContactMessage("a@b.co", "m", "n", "s"));
    EXPECT_EQ(httpMessage(noApi), "El formulario de contacto requiere API_BASE_URL configurado");
}

} // namespace

// ---------------------------------------------------------------- files

namespace {

class FilesClientTest : public BackendTest {
protected:
    void SetUp() override {
        // Must come first: it ends in setUpClient, which empties the settings, so S3 entries made
        // earlier would be lost. For the same reason a test that calls startServer again has to
        // insert them again.
        BackendTest::SetUp();
        EnvConfig::globalEnvMap().insert("USE_S3", "true");
        EnvConfig::globalEnvMap().insert("S3_BUCKET_NAME", "orquel-catalogo");
        // Lets the services start over with the S3 settings in place.
        ClientFixture::resetServices();
    }
    // A file of `size` bytes with a recognisable pattern.
    QString makeFile(const QString& name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, '\0');
        // The first bytes are 7, 38 and 69, and the sequence repeats every 256 bytes. Unlike a
        // file of zeros, this shows up shifted or missing pieces.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 31 + 7) & 0xff);
        // Writes blocks of 1 MiB and a shorter last one: 153600 bytes take one partial block,
        // 20971521 bytes take twenty full blocks and one byte. A size of 0 leaves an empty file.
        for (qint64 left = size; left > 0; left -= block.size())
            f.write(block.constData(), std::min<qint64>(left, block.size()));
        // The file is closed when f goes out of scope, so its contents are complete by the time
        // the caller opens it.
        return path;
    }
    static QByteArray digest(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    // Reads through the device in pieces, so a large file is not loaded whole just to be hashed.
    static QByteArray fileDigest(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(&f);
        return h.result();
    }
    // Removes the directory and the generated files when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(FilesClientTest, BothUploadRoutesAndBothDownloadWays) {
    const User ana = registerUser("filesana");
    const Catalog cat = runTask(api().createCatalog({"A"}, "con archivos adjuntos", "Con archivos"));
    // The sizes are 153600 and 20 × 1048576 = 20971520 bytes. An image one byte larger than the
    // second is refused in LimitsAndAccess.
    struct {
        const char* name;
        qint64 size;
        FileType kind;
    } cases[] = {
        {"foto.png", 150 * 1024, FileType::image},     // through the backend (multipart)
        {"video.mp4", 20971520, FileType::multimedia}, // exactly 20 MiB: presigned PUT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeFile(QString::fromLatin1(c.name), c.size);
        const QString address = runTask(
            S3Service::instance().uploadFile(cat.id, QString::fromLatin1(c.name), path, c.kind, ana.id));
        EXPECT_TRUE(S3Service::instance().isS3Url(address)) << address.toStdString();
        // The address contains the owner's id and the catalog's id, so uploads of different users
        // and catalogs stay apart.
        EXPECT_TRUE(address.contains("/users/" + ana.id + "/catalogs/" + cat.id + "/"));
        // Through the backend with the bearer token...
        EXPECT_EQ(digest(runTask(ApiFileService::instance().downloadFileBytes(address))), fileDigest(path));
        // ...and by a presigned address with the plain client.
        const QString presigned = runTask(resolveS3Url(address));
        // If resolving returned the address unchanged, the plain download below would not be
        // testing a presigned one.
        EXPECT_NE(presigned, address);
        // Not a store address: fetched as it is, without the backend's headers.
        const QByteArray viaPlain = runTask(_downloadS3FileBytes(presigned));
        EXPECT_EQ(digest(viaPlain), fileDigest(path));
    }
}

TEST_F(FilesClientTest, LimitsAndAccess) {
    const User ana = registerUser("limitana");
    // One byte over 20 × 1024 × 1024 = 20971520, the limit that the message shows as 20.00 MB.
    const QString tooBig = makeFile("grande.jpg", 20971521);
    // No catalog "c1" has been created; the upload is turned down for its size before that
    // matters, and the next one because the local file does not exist.
    const auto failure =
        failureOf(S3Service::instance().uploadFile("c1", "grande.jpg", tooBig, FileType::image, ana.id));
    EXPECT_EQ(httpMessage(failure), "El archivo excede el tamaño máximo permitido: 20.00 MB");
    const auto missing = failureOf(S3Service::instance().uploadFile(
        "c1", "nada.jpg", dir.filePath("nada.jpg"), FileType::image, ana.id));
    EXPECT_EQ(httpMessage(missing), "Archivo no encontrado: " + dir.filePath("nada.jpg"));

    // Another user cannot read Ana's file.
    const Catalog cat = runTask(api().createCatalog({"A"}, "privado de Ana", "Privado"));
    const QString address = runTask(S3Service::instance().uploadFile(
        cat.id, "doc.pdf", makeFile("doc.pdf", 4096), FileType::document, ana.id));
    // The address is kept while the session changes, so the second user asks for exactly the file
    // that Ana uploaded.
    runTask(api().clearSession());
    registerUser("limitluis");
    // With the cache empty, the outcome has to come from a request made as the second user and not
    // from bytes loaded earlier.
    clearS3BytesCacheForTests();
    std::optional<HttpClientError> held;
    const HttpClientError* denied =
        asHttpError(failureOf(ApiFileService::instance().downloadFileBytes(address)), held);
    ASSERT_TRUE(denied);
    // 403 and not 401: the second user's session is valid, but it gives no right to this file.
    EXPECT_EQ(denied->status(), 403);
}

} // namespace
