/*
 * Exercises the API client and the S3 byte cache over HTTP against a server scripted inside the
 * test process. A test supplies a handler that answers by path, start points the client at that
 * server with an old token pair in the store, and the test then compares results, stored tokens
 * and the requests the server recorded. The cases go from token refresh and replay through request
 * encoding and error texts to shared downloads and eviction.
 */
#include "ClientFixture.h"
#include "ScriptedHttpServer.h"
#include "utils/Log.h"

#include <QCoroTask>

using testing_support::runTask;
using Req = ScriptedHttpServer::Request;
using Resp = ScriptedHttpServer::Response;

namespace {

class ApiClientTest : public ::testing::Test, public ClientFixture {
protected:
    // The server has to exist first, because its address goes into the client's settings. A test
    // may call this repeatedly: the server is replaced, so request counts start again at zero, the
    // services are reset and both tokens go back to their old values.
    void start(ScriptedHttpServer::Handler h, QString suffix = {}) {
        server = std::make_unique<ScriptedHttpServer>(std::move(h));
        setUpClient(server->baseUrl() + suffix);
        setItem("accessToken", "old-access");
        setItem("refreshToken", "old-refresh");
    }
    void TearDown() override { tearDownClient(); }
    std::unique_ptr<ScriptedHttpServer> server;
};

// Counts how many of two overlapping requests succeed, from 0 to 2. QCoro tasks start running when
// they are created, so both requests are under way before the first co_await.
QCoro::Task<int> twoAtOnce() {
    auto a = ApiClient::instance().get(QStringLiteral("/api/a"));
    auto b = ApiClient::instance().get(QStringLiteral("/api/b"));
    int ok = 0;
    for (auto* t : {&a, &b}) {
        // Failures are caught inside the loop so that the second task is still awaited when the
        // first one throws.
        try {
            co_await std::move(*t);
            ++ok;
        } catch (const std::exception&) {
        }
    }
    co_return ok;
}

// Protected routes accept only the new token; the refresh answers as scripted.
ScriptedHttpServer::Handler refreshScript(Resp refreshAnswer) {
    // The answer is captured by value because the handler outlives this function. A request with
    // "Bearer old-access" falls through to the 401, which is what sets off the refresh; its replay
    // with "Bearer new-access" gets the 200.
    return [refreshAnswer](const Req& r) -> Resp {
        if (r.path == "/api/auth/refresh") return refreshAnswer;
        if (r.headers.value("authorization") == "Bearer new-access") return {200, R"({"ok":true})"};
        return {401, R"({"message":"Token expirado"})"};
    };
}

TEST_F(ApiClientTest, ConcurrentUnauthorisedRequestsShareOneRefreshAndBothReplay) {
    start(refreshScript(
        {200, R"({"accessToken":"new-access","refreshToken":"new-refresh"})", "application/json", 100}));
    EXPECT_EQ(runTask(twoAtOnce()), 2);
    EXPECT_EQ(server->count("/api/auth/refresh"), 1);
    // Two per route: the attempt refused with the old token and the replay with the new one.
    EXPECT_EQ(server->count("/api/a"), 2);
    EXPECT_EQ(server->count("/api/b"), 2);
    EXPECT_EQ(item("accessToken"), "new-access");
    EXPECT_EQ(item("refreshToken"), "new-refresh");
    // The refresh itself carries no bearer token and sends the stored refresh token.
    for (const Req& r : server->requests()) {
        if (r.path != "/api/auth/refresh") continue;
        EXPECT_FALSE(r.headers.contains("authorization"));
        EXPECT_EQ(r.body, R"({"refreshToken":"old-refresh"})");
    }
}

// Separates a refresh the server rejects from one that merely fails. In all four rows both
// requests fail after a single shared refresh, but only the 401 row removes the tokens and reports
// an expired session; a 500, an empty access token or an array instead of an object leaves the old
// pair in place for a later try.
TEST_F(ApiClientTest, RefreshOutcomes) {
    struct Case {
        const char* name;
        Resp refresh;
        bool cleared;
        const char* access;
        const char* refreshToken;
        int expiredCalls;
    } cases[] = {
        {"server error keeps both tokens",
         {500, R"({"message":"x"})"},
         false,
         "old-access",
         "old-refresh",
         0},
        {"rejected clears both and ends the session", {401, R"({"message":"no"})"}, true, "", "", 2},
        {"empty access token is a failure",
         {200, R"({"accessToken":"","refreshToken":"r2"})"},
         false,
         "old-access",
         "old-refresh",
         0},
        {"answer of the wrong shape is a failure",
         {200, R"(["accessToken"])"},
         false,
         "old-access",
         "old-refresh",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(refreshScript(c.refresh));
        int expired = 0;
        // Registered after start, because start resets ApiClient. The counter is local to this
        // pass of the loop, so one row's calls don't add to the next.
        ApiClient::instance().setOnSessionExpired([&] { ++expired; }, this);
        EXPECT_EQ(runTask(twoAtOnce()), 0);
        EXPECT_EQ(server->count("/api/auth/refresh"), 1);
        EXPECT_EQ(hasItem("accessToken"), !c.cleared);
        // In the cleared row the key is gone and item gives a null string, which compares equal to
        // the "" in the table.
        EXPECT_EQ(item("accessToken"), c.access);
        EXPECT_EQ(item("refreshToken"), c.refreshToken);
        EXPECT_EQ(expired, c.expiredCalls); // once per request that waited on the refresh
    }
}

TEST_F(ApiClientTest, RefreshWithoutNewRefreshTokenKeepsTheOldOne) {
    // The answer has no refreshToken field, so only the access token may be overwritten; losing
    // the old refresh token here would make the next refresh impossible.
    start(refreshScript({200, R"({"accessToken":"new-access"})"}));
    runTask(ApiClient::instance().get(QStringLiteral("/api/a")));
    EXPECT_EQ(item("accessToken"), "new-access");
    EXPECT_EQ(item("refreshToken"), "old-refresh");
}

TEST_F(ApiClientTest, ReplayIsBoundedToOnce) {
    // The backend hands out new tokens but keeps rejecting them.
    start([](const Req& r) -> Resp {
        if (r.path == "/api/auth/refresh") return {200, R"({"accessToken":"new-access","refreshToken":"r"})"};
        return {401, R"({"message":"nunca"})"};
    });
    std::optional<HttpClientError> held;
    const HttpClientError* e =
        asHttpError(failureOf(ApiClient::instance().get(QStringLiteral("/api/loop"))), held);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), 401);
    // One original attempt plus one replay. The handler never accepts a token, so without the
    // bound the client would go on refreshing and replaying for ever.
    EXPECT_EQ(server->count("/api/loop"), 2);
    EXPECT_EQ(server->count("/api/auth/refresh"), 1);
}

TEST_F(ApiClientTest, NoRefreshFor403SkipAuthOrSkipRefresh) {
    start([](const Req& r) -> Resp {
        if (r.path == "/api/forbidden") return {403, R"({"message":"Prohibido"})"};
        // A 401 would normally lead to a refresh, so for /api/x and /api/y it is the request
        // option that holds it back. /api/forbidden needs no option, since 403 is not a reason to
        // refresh.
        return {401, "{}"};
    });
    EXPECT_TRUE(failureOf(ApiClient::instance().get(QStringLiteral("/api/forbidden"))));
    RequestOptions skipAuth;
    skipAuth.skipAuth = true;
    EXPECT_TRUE(failureOf(ApiClient::instance().get(QStringLiteral("/api/x"), {}, skipAuth)));
    RequestOptions skipRefresh;
    skipRefresh.skipRefresh = true;
    EXPECT_TRUE(failureOf(ApiClient::instance().get(QStringLiteral("/api/y"), {}, skipRefresh)));
    EXPECT_EQ(server->count("/api/auth/refresh"), 0);
    // The three calls ran one after another, so indices 0, 1 and 2 are /api/forbidden, /api/x and
    // /api/y. skipAuth drops the bearer header, while skipRefresh still sends it.
    const auto& reqs = server->requests();
    EXPECT_EQ(reqs[0].headers.value("authorization"), "Bearer old-access");
    EXPECT_FALSE(reqs[1].headers.contains("authorization"));
    EXPECT_EQ(reqs[2].headers.value("authorization"), "Bearer old-access");
}

TEST_F(ApiClientTest, BaseAddressHeadersAndBodies) {
    // The suffix makes the base address end in "/" while the paths begin with one, so simple
    // joining would give "//api/auth/me".
    start([](const Req&) -> Resp { return {200, R"({"b":1,"a":2})"}; }, QStringLiteral("/"));
    json::Object body;
    // "z" goes in before "a", and the answer has "b" before "a": key order must survive both
    // writing and reading, and sorted keys would fail the checks below.
    body.append(QStringLiteral("z"), 1);
    body.append(QStringLiteral("a"), QStringLiteral("ñ"));
    const ApiResponse resp =
        runTask(ApiClient::instance().post(QStringLiteral("/api/auth/me"), json::Value(body)));
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.data.toObject().keys(), (QStringList{"b", "a"}));
    const Req& r = server->requests().first();
    EXPECT_EQ(r.path, "/api/auth/me"); // one "/" between base and path
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_EQ(r.headers.value("accept"), "application/json");
    EXPECT_EQ(r.body, QByteArray(R"({"z":1,"a":"ñ"})"));

    ApiClient::Query q;
    q << qMakePair(QStringLiteral("url"), QStringLiteral("https://b.s3.x/a b&c=d+e"));
    runTask(ApiClient::instance().get(QStringLiteral("/api/q"), q));
    // The value has to stay a single parameter, so "&" and "=" are escaped. A space becomes %20
    // and "+" becomes %2B, because a bare "+" in a query is often read as a space.
    EXPECT_EQ(server->requests().last().query, "url=https%3A%2F%2Fb.s3.x%2Fa%20b%26c%3Dd%2Be");
}

TEST_F(ApiClientTest, FailureKindsAndTexts) {
    start([](const Req& r) -> Resp {
        if (r.path == "/api/slow") return {200, "{}", "application/json", 0, true};
        if (r.path == "/api/limited") return {429, R"({"message":"  Espera 30 segundos.  "})"};
        if (r.path == "/api/limited-plain") return {429, "too many"};
        if (r.path == "/api/blank-message") return {500, R"({"message":"   "})"};
        return {200, "{}"};
    });
    const QString fallback = QStringLiteral("fallback");
    ApiClient::instance().setDefaultTimeouts(30000, 300);
    // A message from the server is trimmed and wins over the built-in text. A 429 whose body is
    // not JSON gets the built-in waiting text, and a message of blanks counts as none, so the
    // caller's fallback appears.
    struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/api/slow", "El servidor tarda demasiado en responder. Inténtalo de nuevo."},
        {"/api/limited", "Espera 30 segundos."},
        {"/api/limited-plain", "Demasiados intentos. Espera un minuto y vuelve a probar."},
        {"/api/blank-message", "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(
            describeApiError(failureOf(ApiClient::instance().get(QString::fromLatin1(c.path))), fallback),
            QString::fromUtf8(c.text));
    }
    std::optional<HttpClientError> held;
    const HttpClientError* slow =
        asHttpError(failureOf(ApiClient::instance().get(QStringLiteral("/api/slow"))), held);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->kind, HttpClientError::Kind::receiveTimeout);

    // Nothing listens on the port any more: a connection error.
    const QString base = server->baseUrl();
    server.reset();
    // Sets the client up again with the address of the server just destroyed; base was copied
    // beforehand because the server object can no longer be asked.
    setUpClient(base);
    std::optional<HttpClientError> held2;
    const HttpClientError* refused =
        asHttpError(failureOf(ApiClient::instance().get(QStringLiteral("/api/x"))), held2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, HttpClientError::Kind::connectionError);
    EXPECT_EQ(
        describeApiError(std::make_exception_ptr(*refused), fallback),
        "No se puede conectar con el servidor. Comprueba que la API está en marcha y la conexión de red.");
    // The remaining kinds are built by hand, with no network involved. connectionTimeout shares
    // its text with connectionError, sendTimeout shares its text with receiveTimeout, and an
    // AppError that is not an HTTP error gives the fallback.
    EXPECT_EQ(
        describeApiError(
            std::make_exception_ptr(HttpClientError(HttpClientError::Kind::connectionTimeout, "t")),
            fallback),
        "No se puede conectar con el servidor. Comprueba que la API está en marcha y la conexión de red.");
    EXPECT_EQ(
        describeApiError(std::make_exception_ptr(HttpClientError(HttpClientError::Kind::sendTimeout, "t")),
                         fallback),
        "El servidor tarda demasiado en responder. Inténtalo de nuevo.");
    EXPECT_EQ(describeApiError(std::make_exception_ptr(AppError("otro")), fallback), fallback);
}

TEST_F(ApiClientTest, AnswersOfTheWrongShapeFailTheCall) {
    // The answers are all status 200 with valid JSON, so a failure can only come from checking the
    // content.
    start([](const Req& r) -> Resp {
        if (r.path == "/api/catalog") return {200, R"([{"name":"x"}])"};
        if (r.path == "/api/user") return {200, R"({"users":[]})"};
        if (r.path == "/api/contact") return {200, R"([1])"};
        return {200, R"({"data":"nope"})"};
    });
    EXPECT_TRUE(failureOf(ApiBackend::instance().getCatalogs(false, false)));
    EXPECT_TRUE(failureOf(ApiBackend::instance().getAllUsers()));
    EXPECT_TRUE(failureOf(ApiBackend::instance().getContactMessages()));
    EXPECT_TRUE(failureOf(ApiBackend::instance().getCatalogById(QStringLiteral("c1"))));
    EXPECT_TRUE(failureOf(ApiBackend::instance().createCatalog({}, QString(), QStringLiteral("n"))));
}

TEST_F(ApiClientTest, InvalidBaseAddressFailsEveryCall) {
    start([](const Req&) -> Resp { return {}; });
    setUpClient(QStringLiteral("no-host-here"));
    EXPECT_TRUE(failureOf(ApiClient::instance().get(QStringLiteral("/api/x"))));
    // The scripted server is still running, so an empty list shows that the client did not fall
    // back to the earlier address.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ApiClientTest, NoSecretReachesTheLog) {
    // Created before start so that lines logged during setup are captured too.
    Log::Capture log;
    start(refreshScript({200, R"({"accessToken":"new-access","refreshToken":"new-refresh"})"}));
    runTask(ApiClient::instance().get(QStringLiteral("/api/a")));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("access")) << line.toStdString();
        // Also matches the path /api/auth/refresh, so not even the name of that route may be
        // logged.
        EXPECT_FALSE(line.contains("refresh")) << line.toStdString();
        EXPECT_FALSE(line.contains("Bearer")) << line.toStdString();
    }
}

// ---------------------------------------------------------------- byte cache

class BytesCacheTest : public ApiClientTest {};

// Takes the address by value, since a coroutine's reference parameter could dangle once it
// suspends. Gives the size when both results match and -1 when they differ, so a ten-byte body
// gives 10.
QCoro::Task<int> loadTwice(QString address) {
    auto a = loadS3FileBytes(address);
    auto b = loadS3FileBytes(address);
    const QByteArray x = co_await std::move(a);
    const QByteArray y = co_await std::move(b);
    co_return x == y ? int(x.size()) : -1;
}

TEST_F(BytesCacheTest, ConcurrentRequestsShareOneDownload) {
    start([](const Req&) -> Resp { return {200, "0123456789", "application/octet-stream", 100}; });
    const QString address = server->baseUrl() + "/files/one.bin";
    EXPECT_EQ(runTask(loadTwice(address)), 10);
    EXPECT_EQ(server->count("/files/one.bin"), 1);
    runTask(loadS3FileBytes(address)); // cached
    EXPECT_EQ(server->count("/files/one.bin"), 1);
}

TEST_F(BytesCacheTest, LeastRecentlyUsedLeavesAfter150) {
    start([](const Req& r) -> Resp { return {200, r.path, "application/octet-stream"}; });
    const QString base = server->baseUrl() + "/f/";
    runTask(loadS3FileBytes(base + "0"));
    runTask(loadS3FileBytes(base + "1"));
    // Addresses 0 to 150 make 151 entries, one more than the cache keeps. Address 1 is used again
    // at i = 100, which leaves 0 as the one unused for longest, so storing 150 pushes out 0.
    for (int i = 2; i < 151; ++i) {
        runTask(loadS3FileBytes(base + QString::number(i)));
        if (i == 100) runTask(loadS3FileBytes(base + "1")); // used again in between: stays
    }
    EXPECT_EQ(s3BytesCacheSize(), 150);
    EXPECT_FALSE(s3BytesCacheContains(base + "0"));
    EXPECT_TRUE(s3BytesCacheContains(base + "1"));
    runTask(loadS3FileBytes(base + "0"));
    // Address 0 was downloaded again after it was dropped, whereas the second use of address 1 was
    // answered from the cache.
    EXPECT_EQ(server->count("/f/0"), 2);
    EXPECT_EQ(server->count("/f/1"), 1);
}

TEST_F(BytesCacheTest, FailedDownloadIsRetriedNextTime) {
    int calls = 0;
    // Only the first request is refused, so the second load can succeed only if the failure was
    // not cached.
    start([&calls](const Req&) -> Resp { return ++calls == 1 ? Resp{403, "denied"} : Resp{200, "ok"}; });
    const QString address = server->baseUrl() + "/private.jpg";
    const std::exception_ptr failure = failureOf(loadS3FileBytes(address));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), "HTTP 403");
    }
    EXPECT_FALSE(s3BytesCacheContains(address));
    EXPECT_EQ(runTask(loadS3FileBytes(address)), QByteArray("ok"));
    EXPECT_EQ(calls, 2);
}

} // namespace
