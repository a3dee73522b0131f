// The command line: listening line, settings from flags and environment,
// the generated signing key, graceful stop, "admin create" and usage errors.

#include "ServerHarness.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace srvtest;

namespace {

// Gives only the nine permission bits: the mask 0777 drops the file type and the set-id bits, so a
// regular file readable and writable by its owner alone compares equal to 0600. A path that cannot
// be examined gives -1, which equals no mode, so a missing file fails the comparison.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// An unreadable file and an empty one both give an empty array. Two failed reads would therefore
// compare equal, so check the size or existence before comparing contents.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class CommandLineTest : public ServerTest {};

TEST_F(CommandLineTest, GeneratesSigningKeyOnceWithOwnerOnlyModeAndKeepsItAcrossRestarts) {
    const QString keyFile = server().dataDir() + QStringLiteral("/jwt-secret");
    ASSERT_TRUE(QFileInfo::exists(keyFile));
    EXPECT_EQ(fileMode(keyFile), 0600);
    // 32 bytes need 43 base64 characters (256 / 6 rounded up), or 44 with padding, so 43 is the
    // floor for either spelling. Trimming keeps a final line break from counting.
    EXPECT_GE(readFile(keyFile).trimmed().size(), 43); // 256 bits, base64
    // Kept untrimmed, so the comparison after the restart covers the file byte for byte.
    const QByteArray key = readFile(keyFile);

    const Account ana = registerUser(QStringLiteral("ana"));
    ASSERT_TRUE(server().restart({}));
    EXPECT_EQ(readFile(keyFile), key);
    // Tokens signed before the restart still verify, so the key was reused.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
    // The refresh token is tried as well, so the whole session, not just its access token, has to
    // outlive the restart.
    EXPECT_EQ(
        call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", ana.refresh}})).status,
        200);
}

TEST_F(CommandLineTest, SigningKeyFromEnvironmentIsUsedInsteadOfAFile) {
    // 43 characters, above the 32-byte minimum that ShortSigningKeyIsRefused checks.
    const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef-env-secret");
    ServerOptions withSecret;
    withSecret.env[QStringLiteral("ORQUEL_SERVER_JWT_SECRET")] = secret;
    ServerProcess first(withSecret);
    ASSERT_TRUE(first.started()) << first.startError().toStdString();
    // A key from the environment must not be written to disk, where a later start without the
    // variable could pick it up.
    EXPECT_FALSE(QFileInfo::exists(first.dataDir() + QStringLiteral("/jwt-secret")));

    const HttpResult reg = first.call("POST", "/api/auth/register",
                                      json::Value(json::Object{{"username", "envuser"},
                                                               {"name", "Env"},
                                                               {"email", "env@example.com"},
                                                               {"password", "secret-123"}}));
    ASSERT_EQ(reg.status, 201);
    const QString access = reg.object().value(u"accessToken").toString();
    // The same key in another start accepts the token; a different key does not.
    ASSERT_TRUE(first.restart(withSecret));
    // This 200 also shows that the account survives a restart, so the 401 further down can be put
    // down to the changed key.
    EXPECT_EQ(first.call("GET", "/api/auth/me", {}, access).status, 200);
    ServerOptions otherSecret;
    otherSecret.env[QStringLiteral("ORQUEL_SERVER_JWT_SECRET")] = secret + QStringLiteral("-other");
    ASSERT_TRUE(first.restart(otherSecret));
    EXPECT_EQ(first.call("GET", "/api/auth/me", {}, access).status, 401);
}

TEST_F(CommandLineTest, ShortSigningKeyIsRefused) {
    ServerOptions weak;
    weak.env[QStringLiteral("ORQUEL_SERVER_JWT_SECRET")] = QStringLiteral("short");
    // The constructor launches the server, and a failed launch is reported through started() and
    // startError(). That is why the object is still usable for the checks below.
    ServerProcess p(weak);
    EXPECT_FALSE(p.started());
    EXPECT_TRUE(p.startError().contains(QStringLiteral("at least 32 bytes"))) << p.startError().toStdString();
}

TEST_F(CommandLineTest, SettingsComeFromEnvironmentAndDefaultsWhenNoFlagsAreGiven) {
    // Declared before the server object, so it is destroyed after it and the folder is still there
    // while the server is being taken down.
    QTemporaryDir xdg;
    ServerOptions o;
    // Without this the harness passes its own flags, such as --listen, and those would hide the
    // environment values under test.
    o.useFlags = false;
    o.env[QStringLiteral("XDG_DATA_HOME")] = xdg.path();
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    o.env[QStringLiteral("ORQUEL_SERVER_LISTEN")] = QStringLiteral("127.0.0.1:0");
    o.env[QStringLiteral("ORQUEL_SERVER_ACCESS_TTL")] = QStringLiteral("2");
    ServerProcess p(o);
    ASSERT_TRUE(p.started()) << p.startError().toStdString();
    // Default data folder and SQLite database under $XDG_DATA_HOME/orquel-server.
    const QString data = xdg.path() + QStringLiteral("/orquel-server");
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/orquel.db")));
    EXPECT_EQ(fileMode(data + QStringLiteral("/jwt-secret")), 0600);

    const HttpResult reg = p.call(
        "POST", "/api/auth/register",
        json::Value(json::Object{
            {"username", "ttl"}, {"name", "Ttl"}, {"email", "ttl@example.com"}, {"password", "secret-123"}}));
    ASSERT_EQ(reg.status, 201);
    const QString access = reg.object().value(u"accessToken").toString();
    // The token has to work before the clock moves; otherwise the 401 below could have another
    // cause than expiry.
    EXPECT_EQ(p.call("GET", "/api/auth/me", {}, access).status, 200);
    // ORQUEL_SERVER_ACCESS_TTL=2: the token lives between two and three seconds.
    p.advanceClock(3.2);
    // 3.2 seconds lies past the upper bound of three, so the result does not depend on where
    // within a second the token was issued.
    EXPECT_EQ(p.call("GET", "/api/auth/me", {}, access).status, 401);
}

TEST_F(CommandLineTest, FlagsWinOverEnvironment) {
    ServerOptions o;
    // The server could not listen on this value, so its starting at all shows that the flag
    // replaced it.
    o.env[QStringLiteral("ORQUEL_SERVER_LISTEN")] = QStringLiteral("not-an-address");
    o.env[QStringLiteral("ORQUEL_SERVER_ACCESS_TTL")] = QStringLiteral("1");
    o.extraArgs = {QStringLiteral("--access-ttl"), QStringLiteral("600")};
    ServerProcess p(o); // passes --listen 127.0.0.1:0
    ASSERT_TRUE(p.started()) << p.startError().toStdString();
    const HttpResult reg = p.call("POST", "/api/auth/register",
                                  json::Value(json::Object{{"username", "flag"},
                                                           {"name", "Flag"},
                                                           {"email", "flag@example.com"},
                                                           {"password", "secret-123"}}));
    ASSERT_EQ(reg.status, 201);
    p.advanceClock(2.2);
    // 2.2 seconds is past the one-second lifetime from the environment, even with a second of
    // rounding, and far inside the 600 from the flag. A 200 is possible only if the flag was used.
    EXPECT_EQ(p.call("GET", "/api/auth/me", {}, reg.object().value(u"accessToken").toString()).status, 200);
}

TEST_F(CommandLineTest, StopSignalsFinishTheRequestInFlightAndExitZero) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        ServerProcess p;
        ASSERT_TRUE(p.started());
        // A complete request first, so that the signal meets a server already known to answer this
        // route.
        ASSERT_EQ(p.call("POST", "/api/contact",
                         json::Value(json::Object{
                             {"name", "A"}, {"email", "a@b.c"}, {"subject", "S"}, {"message", "M"}}))
                      .status,
                  201);

        // Send the head and half of the body, signal, then the rest.
        const QByteArray body = R"({"name":"Inflight","email":"x@y.z","subject":"S","message":"M"})";
        const int fd = connectTo(p.port());
        ASSERT_GE(fd, 0);
        // Content-Length announces the whole body but only ten bytes of it follow, so the server
        // has to keep waiting and the request is still open when the signal comes. "Connection:
        // close" lets the answer end with the connection.
        sendAll(
            fd,
            "POST /api/contact HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body.left(10));
        // Gives the server time to accept the connection and read the head; a signal that came
        // earlier might find no request in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(p.pid(), sig);
        // Gives the stop time to begin before the body is completed, so the answer has to be
        // produced during the shutdown.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sendAll(fd, body.mid(10));
        const QByteArray answer = receiveAll(fd);
        ::close(fd);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 201")) << answer.toStdString();
        // An exit code of 0 tells an orderly end from a process that simply died of the signal.
        EXPECT_EQ(p.stop(), 0);
    }
}

TEST_F(CommandLineTest, AdminCreateReadsThePasswordFromStandardInput) {
    // The address has a capital letter and the password ends in a line break. The login below uses
    // lower case and no line break, so it succeeds only if case is disregarded and the line ending
    // is not part of the password.
    const CommandResult created = server().command(
        {"admin", "create", "--email", "Jefa@Example.com", "--username", "jefa", "--name", "Jefa"},
        "clave-segura-1\n");
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();

    const Account jefa = login(QStringLiteral("jefa@example.com"), QStringLiteral("clave-segura-1"));
    EXPECT_EQ(jefa.user.value(u"role").toString(), QStringLiteral("Admin"));
    EXPECT_TRUE(jefa.user.value(u"isActive").toBool());
    EXPECT_EQ(call("GET", "/api/user", {}, jefa.access).status, 200);

    struct Case {
        QStringList args;
        QByteArray password;
        int exitCode;
        const char* errorPart;
    };
    // Exit code 1 stands for a well-formed command that was refused, 2 for a wrong command line.
    // The first two rows rely on the account created above and repeat just one of its values each,
    // the email or the username. "12345" is one character short of six, and its line break must
    // not make up the difference.
    const std::vector<Case> failures = {
        {{"admin", "create", "--email", "jefa@example.com", "--username", "otra", "--name", "Otra"},
         "clave-segura-1\n",
         1,
         "Ya existe una cuenta con ese email"},
        {{"admin", "create", "--email", "otra@example.com", "--username", "jefa", "--name", "Otra"},
         "clave-segura-1\n",
         1,
         "Ese nombre de usuario ya está en uso"},
        {{"admin", "create", "--email", "corta@example.com", "--username", "corta", "--name", "Corta"},
         "12345\n",
         1,
         "al menos 6 caracteres"},
        {{"admin", "create", "--username", "sinmail", "--name", "X"},
         "clave-segura-1\n",
         2,
         "missing --email"},
        {{"admin", "create", "--email", "x@example.com", "--username", "xx1", "--name", "X", "--bogus", "1"},
         "clave-segura-1\n",
         2,
         "unknown option --bogus"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = server().command(c.args, c.password);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Decoded as UTF-8 on both sides because some expected texts hold accented letters.
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.errorPart))) << r.err.toStdString();
    }
}

TEST_F(CommandLineTest, UnknownCommandsAndBadValuesAreUsageErrors) {
    const std::vector<QStringList> cases = {
        {"frobnicate"},
        {"serve", "--listen", "nohostport"},
        {"serve", "--access-ttl", "-5"},
        {"serve", "--rate-limits", "maybe"},
        {"serve", "--database", "mysql://x"},
        {"purge", "--as-of", "yesterday"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The data folder is one no server here uses, so a command accepted by mistake would not
        // touch the running server's files. Only a non-zero code and some error text are required,
        // not a particular code.
        const CommandResult r =
            runServerCommand(args + QStringList{"--data", server().dataDir() + "-unused"}, {});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST_F(CommandLineTest, AdminAndPurgeIgnoreSettingsOnlyServeUses) {
    const std::map<QString, QString> env = {
        {QStringLiteral("ORQUEL_SERVER_LISTEN"), QStringLiteral("bogus")},
        {QStringLiteral("ORQUEL_SERVER_ACCESS_TTL"), QStringLiteral("never")}};
    // Folder and database are those of the running server, so both commands also have to work
    // while it is up.
    const QStringList where = {"--data", server().dataDir(), "--database", server().databaseUrl()};
    const CommandResult purge = runServerCommand(QStringList{"purge"} + where, {}, env);
    EXPECT_EQ(purge.exitCode, 0) << purge.err.toStdString();
    const CommandResult admin = runServerCommand(
        QStringList{"admin", "create", "--email", "e@example.com", "--username", "envadmin", "--name", "E"} +
            where,
        "clave-segura\n", env);
    EXPECT_EQ(admin.exitCode, 0) << admin.err.toStdString();
}
