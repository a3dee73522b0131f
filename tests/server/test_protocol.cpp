// Request-level behaviour shared by every route: JSON errors for unknown
// routes and malformed bodies, the 64 MiB body limit (with and without a
// length), and the request log.

#include "ServerHarness.h"

#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace srvtest;

namespace {

constexpr qsizetype kLimit = 64LL * 1024 * 1024;

} // namespace

class ProtocolTest : public ServerTest {};

TEST_F(ProtocolTest, UnknownRoutesAnswerJson404) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET", "/"},
        {"GET", "/api/nothing"},
        {"GET", "/api/catalogs"},
        {"POST", "/api/auth/me"},
        {"PATCH", "/api/catalog"},
        {"GET", "/api/user/x/role"},
    };
    for (const auto& [method, path] : cases) {
        SCOPED_TRACE(method + " " + path);
        const HttpResult r = call(method, path, {}, ana.access);
        EXPECT_EQ(r.status, 404);
        EXPECT_NE(r.contentType.find("application/json"), std::string::npos);
        EXPECT_FALSE(r.message().isEmpty());
    }
}

TEST_F(ProtocolTest, MalformedBodiesAndWrongTypesAre400WithAMessage) {
    const Account ana = registerUser(QStringLiteral("ana"));
    struct Case {
        std::string path;
        QByteArray body;
    };
    QByteArray deep(10000, '['); // nesting past the reader's bound, within the route's body limit
    const std::vector<Case> cases = {
        {"/api/auth/login", "{bad json"},
        {"/api/auth/login", ""},
        {"/api/auth/login", "[1,2]"},
        {"/api/auth/login", "\"text\""},
        {"/api/auth/login", R"({"emailOrUsername": 5, "password": "x"})"},
        {"/api/auth/login", R"({"emailOrUsername": "ana", "password": ["x"]})"},
        {"/api/auth/register",
         R"({"username": {"a":1}, "name": "n", "email": "e@x.com", "password": "123456"})"},
        {"/api/contact", R"({"name": true, "email": "a@b.c", "subject": "s", "message": "m"})"},
        {"/api/auth/login", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.left(60).toStdString());
        const HttpResult r = server().rawBody("POST", c.path, c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_FALSE(r.message().isEmpty()) << r.body.toStdString();
    }
    // Authenticated routes reject bad bodies the same way.
    const HttpResult put =
        server().call("PUT", "/api/user/profile", json::Value(json::Array{1, 2}), ana.access);
    EXPECT_EQ(put.status, 400);
    // And the server is still serving.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
}

TEST_F(ProtocolTest, BodiesAboveTheLimitAre413WhetherOrNotTheyDeclareALength) {
    const Account ana = registerUser(QStringLiteral("ana"));

    // Declared length above the limit, answered before the body is sent.
    {
        const int fd = connectTo(server().port());
        ASSERT_GE(fd, 0);
        const QByteArray head = "POST /api/catalog HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                "Expect: 100-continue\r\nContent-Length: " +
                                QByteArray::number(kLimit + 1) + "\r\n\r\n";
        ASSERT_TRUE(sendAll(fd, head));
        const QByteArray answer = receiveHead(fd);
        ::close(fd);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
    }
    // A real body one byte over the limit, with Content-Length.
    {
        QByteArray body(kLimit + 1, ' ');
        const HttpResult r = server().rawBody("POST", "/api/catalog", body);
        EXPECT_EQ(r.status, 413);
        EXPECT_FALSE(r.message().isEmpty());
    }
    // Chunked: no length up front; the server counts.
    {
        const int fd = connectTo(server().port());
        ASSERT_GE(fd, 0);
        const QByteArray head = "PUT /api/catalog/x HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                                "Authorization: Bearer " +
                                ana.access.toUtf8() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
        ASSERT_TRUE(sendAll(fd, head));
        const QByteArray chunk(1024 * 1024, ' ');
        const QByteArray chunkHead = QByteArray::number(chunk.size(), 16) + "\r\n";
        for (int i = 0; i < 65; ++i) {
            if (!sendAll(fd, chunkHead) || !sendAll(fd, chunk) || !sendAll(fd, "\r\n")) break;
        }
        sendAll(fd, "0\r\n\r\n");
        const QByteArray answer = receiveHead(fd);
        ::close(fd);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
    }
    // A large body under the limit goes through.
    {
        json::Array rows;
        const QString cell(1000, QLatin1Char('x'));
        for (int i = 0; i < 2000; ++i)
            rows.push_back(json::Object{{"_id", QString::number(i)}, {"Data", json::Object{{"a", cell}}}});
        const HttpResult r = call("POST", "/api/catalog",
                                  json::Value(json::Object{{"name", "Grande"},
                                                           {"description", "Un catálogo grande"},
                                                           {"headers", json::Array{"a"}},
                                                           {"rows", rows}}),
                                  ana.access);
        EXPECT_EQ(r.status, 201);
    }
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
}

TEST_F(ProtocolTest, OneLogLinePerRequestWithoutQueryBodiesOrSecrets) {
    const Account ana = registerUser(QStringLiteral("ana"));
    ASSERT_EQ(call("GET", "/api/catalog?scope=secretquery", {}, ana.access).status, 400);
    ASSERT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
    ASSERT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong-password-xyz"))).status,
              401);
    const HttpResult refreshed =
        call("POST", "/api/auth/refresh", json::Value(json::Object{{"refreshToken", ana.refresh}}));
    ASSERT_EQ(refreshed.status, 200);
    ASSERT_EQ(call("GET", "/reset-password?token=tok-in-query-123").status, 200);
    // A decoded line break in the path must not start a forged line.
    ASSERT_EQ(call("GET", "/api/x%0AGET%20/api/forged%20200%201.00ms").status, 404);

    const QStringList expected = {
        "POST /api/auth/register 201 ", "GET /api/catalog 400 ",       "GET /api/auth/me 200 ",
        "POST /api/auth/login 401 ",    "POST /api/auth/refresh 200 ", "GET /reset-password 200 ",
    };
    auto logged = [](const QString& log, const QString& line) {
        return log.contains(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(line) +
                                                   QStringLiteral("[0-9.]+ms$"),
                                               QRegularExpression::MultilineOption));
    };
    // A line is written once its answer has gone out, so the last may lag a little.
    QString log;
    for (int i = 0; i < 200; ++i) {
        log = QString::fromUtf8(server().log());
        if (std::all_of(expected.begin(), expected.end(), [&](const QString& l) { return logged(log, l); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const QString& line : expected)
        EXPECT_TRUE(logged(log, line)) << line.toStdString() << "\n" << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("GET /api/auth/me ")), 1) << "one line per request";
    EXPECT_FALSE(log.contains(
        QRegularExpression(QStringLiteral("^GET /api/forged"), QRegularExpression::MultilineOption)))
        << log.toStdString();
    const QStringList secrets = {ana.password,
                                 "wrong-password-xyz",
                                 ana.access,
                                 ana.refresh,
                                 refreshed.object().value(u"refreshToken").toString(),
                                 refreshed.object().value(u"accessToken").toString(),
                                 "secretquery",
                                 "tok-in-query-123"};
    for (const QString& s : secrets)
        EXPECT_FALSE(log.contains(s)) << "log leaks " << s.toStdString();
}

// Every answer carries one restrictive Content-Security-Policy: JSON answers
// and errors the default one, the reset page and stored files their own.
TEST_F(ProtocolTest, EveryAnswerCarriesOneRestrictivePolicy) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const struct {
        const char* what;
        HttpResult answer;
        const char* mustHave;
    } cases[] = {
        {"health", call("GET", "/api/health"), "default-src 'none'"},
        {"a JSON answer", call("GET", "/api/auth/me", {}, ana.access), "default-src 'none'"},
        {"unknown route", call("GET", "/api/nothing"), "default-src 'none'"},
        {"no session", call("GET", "/api/auth/me"), "default-src 'none'"},
        {"malformed body", server().rawBody("POST", "/api/auth/login", "{"), "default-src 'none'"},
        {"reset page", call("GET", "/reset-password?token=x"), "script-src 'sha256-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string policy = c.answer.header("Content-Security-Policy");
        EXPECT_NE(policy.find(c.mustHave), std::string::npos) << policy;
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        EXPECT_EQ(std::count_if(c.answer.headers.begin(), c.answer.headers.end(),
                                [](const auto& h) {
                                    return strcasecmp(h.first.c_str(), "Content-Security-Policy") == 0;
                                }),
                  1);
    }
}
