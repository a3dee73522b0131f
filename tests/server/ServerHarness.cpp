/*
 * Runs the server binary as a child process and talks to it over HTTP, raw sockets and its own
 * commands. The constructor settles the database, then launch() starts the child with its output
 * sent to files and polls the stdout file for the listening line, which is where the port comes
 * from. Server, commands and test clock meet in one data folder, database address and clock file.
 * A restart stops the old child first, and the destructor does the same before it drops a database
 * the constructor created. ServerTest wraps one such process per test.
 */
#include "ServerHarness.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace srvtest {

namespace {

const char* serverBinary() {
    return ORQUEL_BIN_DIR "/orquel-server";
}

// Copies the test's environment, minus the server's own settings and the names in `extra`, then
// appends `extra`. That order lets a caller still pass an ORQUEL_SERVER_ name: the copy drops it
// and the last loop adds it with the caller's value.
std::vector<std::string> environmentWith(const std::map<QString, QString>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // The server must not pick up settings from the test's own environment.
        if (name.rfind("ORQUEL_SERVER_", 0) == 0) continue;
        if (extra.count(QString::fromStdString(name))) continue;
        env.push_back(entry);
    }
    for (const auto& [k, v] : extra)
        env.push_back((k + QLatin1Char('=') + v).toStdString());
    return env;
}

// Spawns the binary with stdin from a file and stdout/stderr into files.
pid_t spawn(const QStringList& args, const std::map<QString, QString>& env, const QString& stdinPath,
            const QString& outPath, const QString& errPath) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const QByteArray in = QFile::encodeName(stdinPath), out = QFile::encodeName(outPath),
                     err = QFile::encodeName(errPath);
    posix_spawn_file_actions_addopen(&fa, 0, in.isEmpty() ? "/dev/null" : in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of the test's own: a server left behind by a crashed test
    // must not keep its files (such as a build lock) open.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    std::vector<std::string> argStore{serverBinary()};
    for (const QString& a : args)
        argStore.push_back(a.toStdString());
    // The pointers refer into argStore, so that vector has to be complete first: a later push_back
    // could move the strings and leave them dangling. The same holds for envStore and envp.
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto envStore = environmentWith(env);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, serverBinary(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for the process; returns its exit code, 128+signal, or -1 on timeout.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, which keeps the loop free to watch the
        // time limit. A successful call also reaps the child, so its id must not be waited for or
        // signalled again.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Qt ties a connection to the thread that made it, so each thread gets its own under a name built
// from its id. A failed open is not reported here: the caller checks isOpen().
QSqlDatabase adminConnection() {
    const QString name = QStringLiteral("pg-admin-%1").arg(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) return QSqlDatabase::database(name);
    const QUrl url(postgresAdminUrl());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setUserName(url.userName());
    db.setPassword(url.password());
    db.setDatabaseName(url.path().mid(1).isEmpty() ? QStringLiteral("postgres") : url.path().mid(1));
    db.open();
    return db;
}

// Writes to `error` on failure and leaves it alone on success. The SQL runs outside a transaction,
// which PostgreSQL demands for CREATE DATABASE and DROP DATABASE.
bool execAdmin(const QString& sql, QString* error) {
    QSqlDatabase db = adminConnection();
    if (!db.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool wantsPostgres() {
    return qEnvironmentVariable("ORQUEL_TEST_DATABASE") == QLatin1String("postgres");
}

QString postgresAdminUrl() {
    return qEnvironmentVariable("ORQUEL_TEST_POSTGRES_URL");
}

json::Value HttpResult::json() const {
    try {
        return json::parse(body);
    } catch (const json::ParseError&) {
        return {};
    }
}

// Scans the list because the map orders names by exact case while HTTP ignores it. A missing
// header gives an empty string.
std::string HttpResult::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

// Picks the database in this order: a shared one, a new PostgreSQL one, a SQLite file in the data
// folder. Failure does not throw; it leaves the port at 0 and a text in _startError, so callers
// must check started().
ServerProcess::ServerProcess(ServerOptions options) {
    _dataDir = _tmp.path() + QStringLiteral("/data");
    // _pgDatabase stays empty here, so the destructor leaves the shared database to the server
    // that made it.
    if (!options.sharedDatabaseUrl.isEmpty()) {
        _databaseUrl = options.sharedDatabaseUrl;
    } else if (wantsPostgres()) {
        if (postgresAdminUrl().isEmpty()) {
            _startError = QStringLiteral("no PostgreSQL cluster");
            return;
        }
        // A random 64-bit number in hexadecimal keeps runs on one cluster apart, and its digits
        // and lower-case letters need no quoting in the SQL below.
        _pgDatabase = QStringLiteral("orquel_test_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        QString error;
        if (!execAdmin(QStringLiteral("CREATE DATABASE %1").arg(_pgDatabase), &error)) {
            _startError = QStringLiteral("cannot create database: ") + error;
            _pgDatabase.clear();
            return;
        }
        QUrl url(postgresAdminUrl());
        url.setPath(QLatin1Char('/') + _pgDatabase);
        _databaseUrl = url.toString();
    } else {
        _databaseUrl = QStringLiteral("sqlite://") + _dataDir + QStringLiteral("/orquel.db");
    }
    launch(options);
}

// The server goes first so that it can shut down with its database still there. FORCE ends
// connections that remain, which would otherwise make the drop fail.
ServerProcess::~ServerProcess() {
    stop();
    if (!_pgDatabase.isEmpty()) {
        QString error;
        execAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(_pgDatabase), &error);
    }
}

bool ServerProcess::launch(const ServerOptions& options) {
    // Each run gets its own output files: the poll below cannot match the line of an earlier run,
    // and log() can join them in order.
    ++_runs;
    _port = 0;
    QStringList args = {QStringLiteral("serve"),
                        QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--data"),
                        _dataDir,
                        QStringLiteral("--database"),
                        _databaseUrl,
                        QStringLiteral("--rate-limits"),
                        options.rateLimits ? QStringLiteral("on") : QStringLiteral("off")};
    if (options.accessTtlSeconds > 0)
        args << QStringLiteral("--access-ttl") << QString::number(options.accessTtlSeconds);
    // This also drops the data folder and database flags, so such a caller has to supply them
    // itself to use this object's paths.
    if (!options.useFlags) args = {QStringLiteral("serve")};
    args << options.extraArgs;
    const QString out = _tmp.path() + QStringLiteral("/stdout-%1.txt").arg(_runs);
    const QString err = _tmp.path() + QStringLiteral("/stderr-%1.txt").arg(_runs);
    std::map<QString, QString> env = options.env;
    env.emplace(QStringLiteral("ORQUEL_SERVER_TEST_CLOCK"), clockFile());
    _pid = spawn(args, env, {}, out, err);
    if (_pid < 0) {
        _startError = QStringLiteral("spawn failed");
        return false;
    }
    static const QRegularExpression line(
        QStringLiteral("^orquel-server listening on http://127\\.0\\.0\\.1:(\\d+)$"),
        QRegularExpression::MultilineOption);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const auto m = line.match(QString::fromUtf8(readAll(out)));
        if (m.hasMatch()) {
            _port = m.captured(1).toInt();
            return true;
        }
        int status = 0;
        // The child is reaped at this point; with _pid cleared, stop() cannot signal a later
        // process that got the same id.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            _startError = QStringLiteral("server exited early: ") + QString::fromUtf8(readAll(err));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // _pid stays set: the child still runs, and stop() or the destructor has to end it.
    _startError = QStringLiteral("no listening line within 20 s");
    return false;
}

// The constructor alone reads sharedDatabaseUrl, so it has no effect here. The port may differ
// after a restart; ask port() again.
bool ServerProcess::restart(ServerOptions options) {
    stop();
    return launch(options);
}

int ServerProcess::stop() {
    if (_pid <= 0) return -1;
    ::kill(_pid, SIGTERM);
    int code = waitFor(_pid, std::chrono::seconds(20));
    // `code` keeps its -1 after the kill, so a caller can tell a forced end from an orderly one.
    // The second wait reaps the child.
    if (code == -1) {
        ::kill(_pid, SIGKILL);
        waitFor(_pid, std::chrono::seconds(5));
    }
    _pid = -1;
    _port = 0;
    return code;
}

// Reads no shared state but the port and builds a client per call, so tests may call it from
// several threads at once. A status of 0 means the exchange failed.
HttpResult ServerProcess::request(const std::string& method, const std::string& path,
                                  const std::optional<QByteArray>& body, const std::string& contentType,
                                  const QString& token,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
    httplib::Client cli("127.0.0.1", _port);
    cli.set_keep_alive(false);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(60, 0);
    cli.set_write_timeout(60, 0);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.set_header("Accept", "application/json");
    if (!token.isEmpty()) req.set_header("Authorization", "Bearer " + token.toStdString());
    for (const auto& [k, v] : headers)
        req.set_header(k, v);
    if (body) {
        req.body = body->toStdString();
        req.set_header("Content-Type", contentType);
    }
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    HttpResult out;
    if (!cli.send(req, res, error)) return out;
    out.status = res.status;
    out.body = QByteArray::fromStdString(res.body);
    for (const auto& [k, v] : res.headers)
        out.headers.emplace(k, v);
    out.contentType = res.get_header_value("Content-Type");
    return out;
}

HttpResult ServerProcess::call(const std::string& method, const std::string& path,
                               const std::optional<json::Value>& body, const QString& token,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
    std::optional<QByteArray> bytes;
    if (body) bytes = json::serialize(*body);
    return request(method, path, bytes, "application/json", token, headers);
}

HttpResult ServerProcess::rawBody(const std::string& method, const std::string& path, const QByteArray& body,
                                  const std::string& contentType, const QString& token) {
    return request(method, path, body, contentType, token);
}

// Files instead of pipes mean that long output cannot block the child while the harness waits. An
// exit code of -1 covers a failed start as well as a command killed after 60 seconds.
CommandResult runServerCommand(const QStringList& args, const QByteArray& stdinData,
                               const std::map<QString, QString>& env) {
    QTemporaryDir tmp;
    const QString in = tmp.path() + QStringLiteral("/stdin"), out = tmp.path() + QStringLiteral("/stdout"),
                  err = tmp.path() + QStringLiteral("/stderr");
    {
        // Closed at the end of this block, so the bytes are written out before the child opens the
        // file.
        QFile f(in);
        f.open(QIODevice::WriteOnly);
        f.write(stdinData);
    }
    CommandResult r;
    const pid_t pid = spawn(args, env, in, out, err);
    if (pid < 0) return r;
    r.exitCode = waitFor(pid, std::chrono::seconds(60));
    if (r.exitCode == -1) {
        ::kill(pid, SIGKILL);
        waitFor(pid, std::chrono::seconds(5));
    }
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

// The clock file is the server's own, so a command such as purge sees the time that advanceClock()
// has set.
CommandResult ServerProcess::command(const QStringList& args, const QByteArray& stdinData) {
    return runServerCommand(
        args + QStringList{QStringLiteral("--data"), _dataDir, QStringLiteral("--database"), _databaseUrl},
        stdinData, {{QStringLiteral("ORQUEL_SERVER_TEST_CLOCK"), clockFile()}});
}

void ServerProcess::advanceClock(double seconds) {
    // The file holds the total, not the step: 1.9 and then 1.2 leave 3.100000.
    _clockOffset += seconds;
    // Written whole and renamed into place: the server never reads half a number.
    const QString next = clockFile() + QStringLiteral(".next");
    QFile f(next);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(QByteArray::number(_clockOffset, 'f', 6));
    // Closing flushes the buffer; a rename before that could put an empty file in place.
    f.close();
    ::rename(QFile::encodeName(next).constData(), QFile::encodeName(clockFile()).constData());
}

QByteArray ServerProcess::log() const {
    QByteArray all;
    for (int i = 1; i <= _runs; ++i)
        all += readAll(_tmp.path() + QStringLiteral("/stderr-%1.txt").arg(i));
    return all;
}

// ---- ServerTest

void ServerTest::SetUp() {
    // A skip returns from SetUp, and GoogleTest then leaves out the test body, which would use a
    // null _server.
    if (wantsPostgres() && postgresAdminUrl().isEmpty())
        GTEST_SKIP() << "ORQUEL_TEST_POSTGRES_URL is not set: no PostgreSQL cluster for this run";
    _server = std::make_unique<ServerProcess>(options());
    ASSERT_TRUE(_server->started()) << _server->startError().toStdString();
}

json::Object ServerTest::loginBody(const QString& who, const QString& password) {
    return json::Object{{QStringLiteral("emailOrUsername"), who}, {QStringLiteral("password"), password}};
}

// EXPECT lets the test go on after a failed sign-in, with empty tokens in the account.
Account ServerTest::login(const QString& emailOrUsername, const QString& password) {
    Account a;
    const HttpResult r = call("POST", "/api/auth/login", json::Value(loginBody(emailOrUsername, password)));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    const json::Object o = r.object();
    a.access = o.value(u"accessToken").toString();
    a.refresh = o.value(u"refreshToken").toString();
    a.user = o.value(u"user").toObject();
    a.id = a.user.value(u"id").toString();
    a.email = a.user.value(u"email").toString();
    a.username = a.user.value(u"username").toString();
    a.name = a.user.value(u"name").toString();
    a.password = password;
    return a;
}

// The tag "ana" gives the password pw-ana-123. The tag doubles as the user name, so it has to meet
// the server's rules for one, such as at least 3 characters.
Account ServerTest::registerUser(const QString& tag) {
    Account a;
    a.username = tag;
    a.email = tag + QStringLiteral("@example.com");
    a.name = QStringLiteral("Usuaria ") + tag;
    a.password = QStringLiteral("pw-") + tag + QStringLiteral("-123");
    const HttpResult r = call("POST", "/api/auth/register",
                              json::Value(json::Object{{QStringLiteral("username"), a.username},
                                                       {QStringLiteral("name"), a.name},
                                                       {QStringLiteral("email"), a.email},
                                                       {QStringLiteral("password"), a.password}}));
    EXPECT_EQ(r.status, 201) << r.body.toStdString();
    const json::Object o = r.object();
    a.access = o.value(u"accessToken").toString();
    a.refresh = o.value(u"refreshToken").toString();
    a.user = o.value(u"user").toObject();
    a.id = a.user.value(u"id").toString();
    return a;
}

Account ServerTest::createAdmin(const QString& tag) {
    const QString password = QStringLiteral("admin-pw-") + tag;
    const CommandResult r =
        server().command({QStringLiteral("admin"), QStringLiteral("create"), QStringLiteral("--email"),
                          tag + QStringLiteral("@example.com"), QStringLiteral("--username"), tag,
                          QStringLiteral("--name"), QStringLiteral("Admin ") + tag},
                         password.toUtf8() + '\n');
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return login(tag, password);
}

int connectTo(int port, int timeoutSeconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The limit applies to each read or write, not to the whole exchange, and 0 would mean no
    // limit. It is set after connect(), which it does not cover.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, QByteArrayView data) {
    qsizetype off = 0;
    while (off < data.size()) {
        // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error; the default SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, data.data() + off, size_t(data.size() - off), MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += n;
    }
    return true;
}

QByteArray receiveHead(int fd) {
    QByteArray out;
    char buf[4096];
    while (!out.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

QByteArray receiveAll(int fd) {
    QByteArray out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

QByteArray rawExchange(int port, const QByteArray& head, const QByteArray& body) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    // The result is ignored because a server may refuse a request and close before taking all of
    // it, and its answer can still be read.
    sendAll(fd, head + body);
    const QByteArray out = receiveHead(fd);
    ::close(fd);
    return out;
}

qint64 isoToMicros(const QString& iso) {
    const auto t = DateTime::parse(iso);
    return t ? t->microsecondsSinceEpoch() : 0;
}

qint64 nowMicros() {
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

QByteArray withoutRevisions(const QByteArray& text) {
    // The lookahead keeps the closing brace: {"id":1,"revision":7} becomes {"id":1}. The comma is
    // optional for an object that holds nothing else.
    static const QRegularExpression added(QStringLiteral(R"(,?"revision":[0-9]+(?=\}))"));
    return QString::fromUtf8(text).remove(added).toUtf8();
}

} // namespace srvtest
