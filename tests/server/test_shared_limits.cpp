// Two orquel-server processes on one PostgreSQL database with one signing
// secret act as one service: a token of one is accepted by the other, a
// refresh token reused across them closes its session, and the sign-in
// limits count the failures made at either (PostgreSQL run only).

#include "ServerHarness.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

using namespace srvtest;

namespace {

ServerOptions sharedOptions(const QString& databaseUrl) {
    ServerOptions o;
    o.rateLimits = true;
    o.env[QStringLiteral("ORQUEL_SERVER_JWT_SECRET")] =
        QStringLiteral("one-secret-for-both-servers-0123456789");
    o.sharedDatabaseUrl = databaseUrl;
    return o;
}

// Rows left in the shared counters table.
int counterRows(const QString& databaseUrl) {
    const QUrl url(databaseUrl);
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("counters"));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(url.path().mid(1));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT count(*) FROM rate_limits")) && q.next())
                rows = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("counters"));
    return rows;
}

class SharedServersTest : public ServerTest {
protected:
    ServerOptions options() const override { return sharedOptions({}); }
    void SetUp() override {
        if (!wantsPostgres()) GTEST_SKIP() << "servers share counters only on PostgreSQL";
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        _second = std::make_unique<ServerProcess>(sharedOptions(server().databaseUrl()));
        ASSERT_TRUE(_second->started()) << _second->startError().toStdString();
    }
    void TearDown() override {
        _second.reset();
        ServerTest::TearDown();
    }
    ServerProcess& second() { return *_second; }
    std::unique_ptr<ServerProcess> _second;
};

} // namespace

TEST_F(SharedServersTest, FailedSignInsCountAtEitherServer) {
    const Account ana = registerUser(QStringLiteral("ana"));
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        ServerProcess& at = i % 2 ? server() : second();
        const HttpResult r = at.call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong")));
        if (i < 6) {
            EXPECT_EQ(r.status, 401);
        } else {
            EXPECT_EQ(r.status, 429);
            const int retryAfter = std::atoi(r.header("Retry-After").c_str());
            EXPECT_GT(retryAfter, 0);
            EXPECT_LE(retryAfter, 901);
        }
    }
    // The right password waits too, at both.
    EXPECT_EQ(second().call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status,
              429);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 429);

    // When the window has ended, at both servers' clocks, the account signs in
    // again, and the purge drops the expired counters.
    EXPECT_GT(counterRows(server().databaseUrl()), 0);
    server().advanceClock(901);
    second().advanceClock(901);
    EXPECT_EQ(second().call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status,
              200);
    // The registration's counter has an hour's window.
    server().advanceClock(3600);
    ASSERT_EQ(server().command({QStringLiteral("purge")}).exitCode, 0);
    EXPECT_EQ(counterRows(server().databaseUrl()), 0);
}

TEST_F(SharedServersTest, TokensAndRefreshReuseHoldAcrossServers) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // An access token of one server is accepted by the other.
    EXPECT_EQ(second().call("GET", "/api/auth/me", {}, ana.access).status, 200);

    // Rotated at the first server, the old refresh token presented at the
    // second is a reuse: the whole session closes, at both.
    const HttpResult rotated =
        call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", ana.refresh}}));
    ASSERT_EQ(rotated.status, 200);
    const QString access2 = rotated.object().value(u"accessToken").toString();
    const QString refresh2 = rotated.object().value(u"refreshToken").toString();
    EXPECT_EQ(second().call("GET", "/api/auth/me", {}, access2).status, 200);
    EXPECT_EQ(second()
                  .call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", ana.refresh}}))
                  .status,
              401);
    EXPECT_EQ(call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", refresh2}})).status,
              401);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, access2).status, 401);
    EXPECT_EQ(second().call("GET", "/api/auth/me", {}, access2).status, 401);
}
