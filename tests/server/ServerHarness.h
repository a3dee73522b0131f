#pragma once

// Starts the real orquel-server binary on a free loopback port with a
// temporary data folder (and, for the PostgreSQL run, a fresh database), and
// talks HTTP to it.

#include "Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace srvtest {

// True when this run targets PostgreSQL (ORQUEL_TEST_DATABASE=postgres).
bool wantsPostgres();
// The admin URL of the throwaway cluster, or empty when none is running.
QString postgresAdminUrl();

struct HttpResult {
    int status = 0; // 0: no answer (connection failed)
    QByteArray body;
    std::multimap<std::string, std::string> headers;
    std::string contentType;

    json::Value json() const;
    json::Object object() const { return json().toObject(); }
    QString message() const { return object().value(u"message").toString(); }
    std::string header(const std::string& name) const;
};

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

struct ServerOptions {
    bool rateLimits = false;
    int accessTtlSeconds = 0; // 0: the server's default
    QStringList extraArgs;
    std::map<QString, QString> env; // extra environment for the process
    // false: pass only "serve" and extraArgs, so settings come from the
    // environment and the defaults.
    bool useFlags = true;
    // Another server's database (databaseUrl()), shared instead of a new one.
    QString sharedDatabaseUrl;
};

class ServerProcess {
public:
    // Starts a server on a new data folder and database.
    explicit ServerProcess(ServerOptions options = {});
    ~ServerProcess();

    bool started() const { return _port > 0; }
    QString startError() const { return _startError; }
    int port() const { return _port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString dataDir() const { return _dataDir; }
    QString databaseUrl() const { return _databaseUrl; }

    // Starts the server again on the same data and database (after stop()).
    bool restart(ServerOptions options);
    // SIGTERM, then waits; returns the exit status (or -1 on timeout/crash).
    int stop();
    pid_t pid() const { return _pid; }

    // One request on a new connection; every helper below goes through it.
    // `body` (when set) is sent as given with `contentType`.
    HttpResult request(const std::string& method, const std::string& path,
                       const std::optional<QByteArray>& body, const std::string& contentType,
                       const QString& token = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
    // A JSON body, serialised.
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<json::Value>& body = {}, const QString& token = {},
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Bytes as given, e.g. JSON text that our serialiser would not write.
    HttpResult rawBody(const std::string& method, const std::string& path, const QByteArray& body,
                       const std::string& contentType = "application/json", const QString& token = {});

    // Moves this server's clock (and that of its commands) forward: tests of
    // expiry set the time instead of sleeping. Cumulative.
    void advanceClock(double seconds);
    QString clockFile() const { return _tmp.path() + QStringLiteral("/clock"); }

    // Runs another orquel-server command against the same data and database.
    CommandResult command(const QStringList& args, const QByteArray& stdinData = {});

    // Everything the server has written to standard error so far.
    QByteArray log() const;
    QString outboxDir() const { return _dataDir + QStringLiteral("/outbox"); }

private:
    bool launch(const ServerOptions& options);

    QTemporaryDir _tmp;
    QString _dataDir;
    QString _databaseUrl;
    QString _pgDatabase;
    pid_t _pid = -1;
    int _port = 0;
    int _runs = 0;
    double _clockOffset = 0;
    QString _startError;
};

CommandResult runServerCommand(const QStringList& args, const QByteArray& stdinData,
                               const std::map<QString, QString>& env = {});

// A signed-in account.
struct Account {
    QString id;
    QString email;
    QString username;
    QString name;
    QString password;
    QString access;
    QString refresh;
    json::Object user;
};

// Base for tests that need one running server: starts it in SetUp (skips the
// test when the PostgreSQL run has no cluster) and offers account helpers.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { _server.reset(); }
    virtual ServerOptions options() const { return {}; }

    ServerProcess& server() { return *_server; }
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<json::Value>& body = {}, const QString& token = {}) {
        return _server->call(method, path, body, token);
    }

    // Registers a new user (name-based, unique per test) and signs it in.
    Account registerUser(const QString& tag);
    // Creates an administrator through "admin create" and signs it in.
    Account createAdmin(const QString& tag);
    Account login(const QString& emailOrUsername, const QString& password);
    json::Object loginBody(const QString& who, const QString& password);

    std::unique_ptr<ServerProcess> _server;
};

// Raw connections to a server on loopback, for what ordinary clients do not
// send. connectTo answers -1 when the connection fails; reads and writes on
// it give up after `timeoutSeconds`.
int connectTo(int port, int timeoutSeconds = 30);
bool sendAll(int fd, QByteArrayView data);
// Reads until the end of the first answer's head (and what came with it).
QByteArray receiveHead(int fd);
// Reads until the server closes the connection (or the time limit).
QByteArray receiveAll(int fd);
// Sends a request head (and optionally a raw body) on a new connection and
// returns the first answer's head.
QByteArray rawExchange(int port, const QByteArray& head, const QByteArray& body = {});

// A catalog answer's text without the "revision" members the server adds
// (as the last member of each row object and of the catalog).
QByteArray withoutRevisions(const QByteArray& text);

// Helpers for dates in answers.
qint64 isoToMicros(const QString& iso);
qint64 nowMicros();

} // namespace srvtest
