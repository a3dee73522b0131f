/*
 * Exercises Google Drive backups end to end, from OAuth consent to listing, upload, download and
 * deletion, with in-process fakes in place of Google, the backend, the stores and the browser.
 * initialize() hands the consent address to the opener plugin; a detached coroutine fetches it and
 * follows the redirect to the loopback listener, whose code the service exchanges for credentials
 * and saves. The service, the API classes, the plugin registry and the environment map are global,
 * so the fixture sets them up for each test and resets them afterwards. Restarting the service
 * while keeping the stores plays a second program run. The last tests drive the callback listener
 * alone over plain sockets.
 */
#include "FakeGoogle.h"
#include "FakeSecureStore.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "ScriptedHttpServer.h"
#include "UrlOpener.h"
#include "services/GoogleDriveBackupService.h"
#include "services/KeychainService.h"
#include "services/api/ApiBackend.h"
#include "services/api/ApiClient.h"
#include "services/google/DriveClient.h"
#include "services/google/OAuthCallbackListener.h"
#include "utils/Async.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using testing_support::runTask;

namespace {

// Callers see this one text for a refused consent, a timeout and a busy port alike. The cause goes
// only to the log, so the failure tests check both.
const QString kAuthFailure =
    QStringLiteral("No se pudo autenticar con Google Drive. Verifica las credenciales OAuth.");

GoogleDriveBackupService& drive() {
    return GoogleDriveBackupService::instance();
}

// Port 0 lets the system choose a free port. The probe closes when the function returns, which
// leaves the number usable for the listener.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An exception can be read only by throwing it again. A null pointer, meaning no failure, gives an
// empty text; something not derived from std::exception passes through to the caller.
QString failureText(std::exception_ptr p) {
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

// Runs the task to its end and returns what it threw, or nullptr if it succeeded. Keeping the
// pointer instead of the text preserves the exception's type, which isAuthError() decides on.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct Visit {
    QString url;
    // Stays 0 when no HTTP answer came, because a missing status attribute converts to 0.
    int status = 0;
    QString body;
    QByteArray location;
};

// GET without following redirects.
QCoro::Task<Visit> fetch(QNetworkAccessManager* nam, QUrl url) {
    QNetworkRequest req(url);
    // The Location header must stay visible: the browser double may rewrite the redirect before
    // visiting it, which automatic following would prevent.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setTransferTimeout(5000);
    QNetworkReply* reply = nam->get(req);
    co_await reply;
    Visit v;
    v.url = url.toString();
    v.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    v.body = QString::fromUtf8(reply->readAll());
    v.location = reply->rawHeader("Location");
    // The reply has to be read before this, and deleteLater leaves the deletion to the event loop
    // instead of destroying the reply while its own signal may still be on the stack.
    reply->deleteLater();
    co_return v;
}

// The default browser as the tests play it: first the requests in `before`
// (paths on the listener), then Google's consent page and its redirect,
// possibly rewritten by `tamper`.
class BrowsingOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    // When false the address is recorded but never visited, as with a user who ignores the consent
    // page.
    bool browse = true;
    QStringList before;
    // Receives Google's redirect and returns the address to visit instead; an empty URL means no
    // callback is sent at all.
    std::function<QUrl(QUrl)> tamper;
    QList<Visit> visits;
    quint16 port = 0;
    // Number of browser runs under way. It is raised before the coroutine starts and lowered after
    // its last visit, and waitForBrowser() watches it.
    int running = 0;

    bool openUrl(const QUrl& url) override {
        opened << url;
        if (browse) {
            ++running;
            // The visit is detached so that openUrl() can return and let the service go on to wait
            // for the callback. Browser, fakes and listener share one event loop, so blocking here
            // would stop them all.
            startDetached(run(this, url), QStringLiteral("navegador de prueba"));
        }
        return true;
    }

    // The browser may still be reading the last page when the flow has ended.
    void waitForBrowser() const {
        QElapsedTimer t;
        t.start();
        // Keeps the event loop turning so the run can finish, but gives up after 10 seconds so
        // that a stuck request cannot hang the tests.
        while (running > 0 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    // A static coroutine with the URL taken by value: the copy lives in the coroutine frame and
    // survives each suspension. Only the opener itself must outlive the run, which the wait in
    // TearDown sees to.
    static QCoro::Task<void> run(BrowsingOpener* self, QUrl url) {
        QNetworkAccessManager nam;
        for (const QString& path : self->before) {
            const QUrl target(QStringLiteral("http://127.0.0.1:%1%2").arg(self->port).arg(path));
            self->visits << co_await fetch(&nam, target);
        }
        // The consent page is visited after the extra paths, so its place in visits is
        // before.size(): index 0 with no extra paths, index 4 with four.
        const Visit consent = co_await fetch(&nam, url);
        self->visits << consent;
        QUrl callback(QString::fromLatin1(consent.location));
        if (self->tamper) callback = self->tamper(callback);
        if (!callback.isEmpty()) self->visits << co_await fetch(&nam, callback);
        --self->running;
    }
};

// The backend's user and catalog listings, for the backup documents; its users
// carry password fields a correct backend never sends.
ScriptedHttpServer::Response backendAnswer(const ScriptedHttpServer::Request& r) {
    if (r.path == "/api/user")
        return {200, R"([{"id":"u1","email":"ana@example.com","username":"ana","name":"Ana","isAdmin":true,)"
                     R"("password":"secreto","passwordHash":"$argon2id$hash"},)"
                     R"({"id":"u2","email":"luis@example.com","username":"luis","name":"Luis"}])"};
    // Only the query scope=all is answered. A listing without it gets 404, so the backup must ask
    // for the catalogs of all users.
    if (r.path == "/api/catalog" && r.query == "scope=all")
        return {200, R"({"catalogs":[{"id":"c1","name":"Orquídeas","userId":"u1","headers":["Nombre"],)"
                     R"("rows":[{"_id":"r1","data":{"Nombre":"Phalaenopsis"}}]}]})"};
    return {404, R"({"message":"no"})"};
}

// The stores are shared pointers created once per test, so credentials saved by one service
// instance are there for the next. The port is chosen once too, and the opener and every fresh
// service use the same number.
class GoogleDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        google = std::make_unique<FakeGoogle>(QStringLiteral("client-1.apps"), QStringLiteral("secret-1"));
        backend = std::make_unique<ScriptedHttpServer>(backendAnswer);
        // Both fake servers must exist by now, since configure() reads their addresses.
        configure(QStringLiteral("Backups_ZedivaviVurudu"));
        opener->port = port;
    }
    void TearDown() override {
        // Comes first: a browser run still under way uses the opener and the fake servers, and the
        // resets below would pull the service from under it.
        opener->waitForBrowser();
        GoogleDriveBackupService::resetForTests();
        ApiClient::resetForTests();
        ApiBackend::resetForTests();
        KeychainService::resetForTests();
        PluginRegistry::instance().clear();
        EnvConfig::resetForTests();
    }

    // Rebuilds the environment and the plugins and ends with a fresh service. A test may call it
    // again to change the folder name; the saved credentials stay, because the same store objects
    // are registered again.
    void configure(const QString& folder) {
        EnvConfig::resetForTests();
        auto& env = EnvConfig::globalEnvMap();
        env.insert(QStringLiteral("GOOGLE_CLIENT_ID"), QStringLiteral("client-1.apps"));
        env.insert(QStringLiteral("GOOGLE_CLIENT_SECRET"), QStringLiteral("secret-1"));
        env.insert(QStringLiteral("GOOGLE_DRIVE_FOLDER"), folder);
        env.insert(QStringLiteral("GOOGLE_OAUTH_AUTH_URL"), google->authUrl());
        env.insert(QStringLiteral("GOOGLE_OAUTH_TOKEN_URL"), google->tokenUrl());
        env.insert(QStringLiteral("GOOGLE_DRIVE_API_URL"), google->baseUrl());
        env.insert(QStringLiteral("API_BASE_URL"), backend->baseUrl());
        PluginRegistry::instance().clear();
        PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"), keychain);
        PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"), prefs);
        PluginRegistry::instance().registerPlugin<UrlOpener>(QStringLiteral("opener"), opener);
        restartService();
    }

    // A new program run: same stores, a fresh service.
    void restartService() {
        GoogleDriveBackupService::resetForTests();
        // The port is set again after each reset. Without it a new service would not listen where
        // the redirect checks and the browser's extra paths expect it.
        drive().setCallbackPortForTests(port);
    }

    QString saved(const char* key) const { return keychain->items.value(QString::fromLatin1(key)); }

    // Writes the three keychain entries as an earlier run would have left them. The expiry is UTC
    // text with milliseconds and a final Z, the form the authorisation test finds after a real
    // save.
    void saveCredentials(const QString& refresh, const QString& access, const QDateTime& expiry) {
        keychain->items.insert(QStringLiteral("google_drive_refresh_token"), refresh);
        keychain->items.insert(QStringLiteral("google_drive_access_token"), access);
        keychain->items.insert(QStringLiteral("google_drive_token_expiry"),
                               expiry.toUTC().toString(Qt::ISODateWithMs));
    }

    // Tries to bind the port, which fails while a listener still holds it; the probe lets go again
    // on return.
    bool portIsFree() const {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, port);
    }

    // Looks the folder up by name in the fake's own files, independently of what the service
    // reports; empty if none has been created.
    QString folderId() const {
        const auto folders = google->filesNamed(EnvConfig::googleDriveFolder());
        return folders.isEmpty() ? QString() : folders.first().id;
    }

    std::unique_ptr<FakeGoogle> google;
    std::unique_ptr<ScriptedHttpServer> backend;
    std::shared_ptr<FakeSecureStore> keychain = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakePreferences> prefs = std::make_shared<FakePreferences>();
    std::shared_ptr<BrowsingOpener> opener = std::make_shared<BrowsingOpener>();
    quint16 port = freePort();
};

// ---------------------------------------------------------------- authorisation

TEST_F(GoogleDriveTest, FirstAuthorisationThroughTheLoopbackListener) {
    Log::Capture log;
    QString announced;
    runTask(drive().initialize([&announced](const QString& url) { announced = url; }));

    ASSERT_EQ(opener->opened.size(), 1);
    // The callback given to initialize() gets the very address that is opened, so a caller can
    // show it to the user if the browser does not start.
    EXPECT_EQ(opener->opened.first().toString(QUrl::FullyEncoded), announced);
    const QUrl auth = opener->opened.first();
    const QList<QPair<QString, QString>> params = QUrlQuery(auth).queryItems(QUrl::FullyDecoded);
    QStringList names;
    for (const auto& p : params)
        names << p.first;
    // A list comparison, so the order of the parameters counts as well as their presence.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type",
                                  "prompt", "state", "code_challenge", "code_challenge_method"}));
    const QUrlQuery q(auth);
    EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1/oauth2callback").arg(port));
    EXPECT_EQ(q.queryItemValue("scope", QUrl::FullyDecoded), "https://www.googleapis.com/auth/drive.file");
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_GE(q.queryItemValue("state").size(), 32);

    // The browser saw the consent redirect and the listener's success page.
    ASSERT_EQ(opener->visits.size(), 2);
    EXPECT_EQ(opener->visits[0].status, 302);
    EXPECT_EQ(opener->visits[1].status, 200);
    EXPECT_TRUE(opener->visits[1].body.contains("<h1>Autorización exitosa</h1>"));

    // Code exchanged with the PKCE verifier (the fake checks it), credentials saved.
    EXPECT_EQ(google->tokenRequests("authorization_code"), 1);
    EXPECT_TRUE(saved("google_drive_refresh_token").startsWith("1//refresh-"));
    EXPECT_TRUE(saved("google_drive_access_token").startsWith("ya29."));
    EXPECT_TRUE(saved("google_drive_token_expiry").endsWith('Z'));
    EXPECT_TRUE(drive().isReady());
    EXPECT_EQ(drive().backupFolderId(), folderId());
    EXPECT_EQ(google->filesNamed("Backups_ZedivaviVurudu").size(), 1);
    EXPECT_TRUE(log.contains("🔒 Servidor OAuth cerrado"));
    // The listener may live only as long as the flow; a port left open would block the next
    // authorisation.
    EXPECT_TRUE(portIsFree());

    // Nothing secret reaches the log.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(saved("google_drive_refresh_token"))) << line.toStdString();
        EXPECT_FALSE(line.contains(saved("google_drive_access_token"))) << line.toStdString();
        EXPECT_FALSE(line.contains("secret-1")) << line.toStdString();
    }

    // Ready: a second call does nothing, even with the saved keys gone.
    keychain->items.clear();
    runTask(drive().initialize());
    EXPECT_EQ(opener->opened.size(), 1);
}

TEST_F(GoogleDriveTest, CallbacksThatAreNotTheAnswerKeepTheWaitGoing) {
    opener->before = {
        QStringLiteral("/favicon.ico"), QStringLiteral("/oauth2callback?code=forged&state=wrong"),
        QStringLiteral("/oauth2callback?code=forged"), QStringLiteral("/oauth2callback?state=")};
    runTask(drive().initialize());

    // Four stray requests, the consent page at index 4 and the true callback at index 5 make six
    // visits.
    ASSERT_EQ(opener->visits.size(), 6);
    EXPECT_EQ(opener->visits[0].status, 404);
    EXPECT_EQ(opener->visits[0].body, "Not found");
    EXPECT_EQ(opener->visits[1].status, 400); // another state
    EXPECT_EQ(opener->visits[2].status, 400); // no state
    // An empty state is refused like a missing or a wrong one.
    EXPECT_EQ(opener->visits[3].status, 400);
    EXPECT_EQ(opener->visits[5].status, 200);
    // The forged code was never exchanged.
    EXPECT_EQ(google->tokenRequests("authorization_code"), 1);
    EXPECT_TRUE(drive().isReady());
}

TEST_F(GoogleDriveTest, RefusedConsentShowsTheEscapedErrorAndFails) {
    struct Case {
        const char* name;
        bool deny;
        QString forgedError; // sent with the right state instead of following Google
        QString page;
    };
    const QList<Case> cases{
        {"Google says access_denied", true, {}, "<h1>Error de autorización</h1><p>access_denied</p>"},
        {"markup in the error", false, "<b>x</b>", "<p>&lt;b&gt;x&lt;/b&gt;</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a service that has not failed yet. The keychain needs no clearing,
        // since no code is exchanged in either case.
        restartService();
        opener->visits.clear();
        google->denyConsent = c.deny;
        const QString forged = c.forgedError;
        // An empty forged text leaves Google's redirect as it is. Otherwise the query is replaced,
        // keeping the state so that the listener accepts the request as the answer.
        opener->tamper = [forged](QUrl url) {
            if (forged.isEmpty()) return url;
            QUrlQuery q(url);
            const QString state = q.queryItemValue("state");
            QUrl out = url;
            // Both values go into one arg() call, which fills the markers in a single pass. The
            // encoded text "%3Cb%3Ex%3C%2Fb%3E" contains "%2", which a second chained arg() would
            // take for the marker of the state. The code beside the error must be ignored.
            out.setQuery(QStringLiteral("error=%1&code=abc&state=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(forged)), state));
            return out;
        };
        Log::Capture log;
        EXPECT_EQ(failureText(failureOf(drive().initialize())), kAuthFailure);
        // initialize() may fail while the error page is still on its way, and a visit is recorded
        // only once its page is read.
        opener->waitForBrowser();
        ASSERT_EQ(opener->visits.size(), 2);
        EXPECT_EQ(opener->visits[1].status, 400);
        EXPECT_TRUE(opener->visits[1].body.contains(c.page)) << opener->visits[1].body.toStdString();
        EXPECT_TRUE(log.contains("❌ Error en autenticación OAuth: Error de autorización:"));
        EXPECT_TRUE(log.contains("💡 Asegúrate de:"));
        EXPECT_FALSE(drive().isReady());
        EXPECT_TRUE(portIsFree());
    }
    // Counted over both cases: an error in the callback wins over a code sent with it.
    EXPECT_EQ(google->tokenRequests("authorization_code"), 0);
}

TEST_F(GoogleDriveTest, NoCallbackInTimeClosesTheListener) {
    opener->browse = false;
    // Shortens the wait to 300 ms so the test need not sit through the normal authorisation time.
    drive().setAuthTimeoutMsForTests(300);
    Log::Capture log;
    EXPECT_EQ(failureText(failureOf(drive().initialize())), kAuthFailure);
    EXPECT_TRUE(log.contains("⏱️ Tiempo de autorización de Google Drive agotado"));
    EXPECT_TRUE(log.contains("No se recibió la autorización de Google"));
    EXPECT_TRUE(log.contains("🔒 Servidor OAuth cerrado"));
    EXPECT_TRUE(portIsFree());
}

TEST_F(GoogleDriveTest, BusyPort8080FailsTheAuthorisation) {
    // The program's own port: held here so that the flow cannot listen.
    drive().setCallbackPortForTests(GoogleDriveBackupService::kCallbackPort);
    QTcpServer holder;
    holder.listen(QHostAddress::LocalHost, GoogleDriveBackupService::kCallbackPort);
    Log::Capture log;
    EXPECT_EQ(failureText(failureOf(drive().initialize())), kAuthFailure);
    EXPECT_TRUE(log.contains("El puerto 8080 está ocupado por otra aplicación"));
    EXPECT_FALSE(log.contains("🔒 Servidor OAuth cerrado")); // it never opened
    // The listener has to be open before the browser is called; otherwise the user would give
    // consent and the redirect would find nobody listening.
    EXPECT_TRUE(opener->opened.isEmpty());
}

// QCoro tasks start when called, so both flows are under way before the first co_await. Each is
// awaited in its own try block, so a failure of one still lets the other finish, and the result is
// the number that succeeded.
QCoro::Task<int> twoInitializeCalls() {
    auto a = drive().initialize();
    auto b = drive().initialize();
    int ok = 0;
    for (auto* t : {&a, &b}) {
        try {
            co_await std::move(*t);
            ++ok;
        } catch (const std::exception&) {
        }
    }
    co_return ok;
}

TEST_F(GoogleDriveTest, OverlappingInitializeCallsShareOneFlow) {
    EXPECT_EQ(runTask(twoInitializeCalls()), 2);
    EXPECT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(google->tokenRequests("authorization_code"), 1);
    EXPECT_EQ(google->filesNamed("Backups_ZedivaviVurudu").size(), 1);
}

TEST_F(GoogleDriveTest, SavedCredentialsWithAnExpiredAccessTokenAreRenewedWithoutBrowser) {
    const QString refresh = google->issueRefreshToken();
    // The expiry lies an hour in the past, so the service must renew the access token. The refresh
    // token was issued by the fake, which therefore accepts it.
    saveCredentials(refresh, QStringLiteral("ya29.stale"), QDateTime::currentDateTimeUtc().addSecs(-3600));
    Log::Capture log;
    runTask(drive().initialize());

    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_TRUE(log.contains("✅ Token de Google Drive restaurado desde almacenamiento seguro"));
    EXPECT_EQ(google->tokenRequests("refresh_token"), 1);
    // The renewed set is saved; the refresh token stays.
    EXPECT_EQ(saved("google_drive_refresh_token"), refresh);
    EXPECT_NE(saved("google_drive_access_token"), "ya29.stale");
    const QDateTime expiry = QDateTime::fromString(saved("google_drive_token_expiry"), Qt::ISODateWithMs);
    // The saved expiry must be more than 3000 seconds ahead, which shows that it belongs to the
    // new token and was not carried over.
    EXPECT_GT(expiry, QDateTime::currentDateTimeUtc().addSecs(3000));
    EXPECT_TRUE(drive().isReady());
}

TEST_F(GoogleDriveTest, RefreshTokenKeptInPreferencesMovesToTheSecureStore) {
    const QString refresh = google->issueRefreshToken();
    // Only the refresh token is present, without access token or expiry. That is enough to renew
    // without a browser, and the preferences entry is removed once the token is in the secure
    // store.
    prefs->values.insert(QStringLiteral("google_drive_refresh_token"), refresh);
    runTask(drive().initialize());
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_EQ(saved("google_drive_refresh_token"), refresh);
    EXPECT_FALSE(prefs->values.contains(QStringLiteral("google_drive_refresh_token")));
}

TEST_F(GoogleDriveTest, RefusedSavedRefreshTokenIsClearedAndTheBrowserFlowRunsInTheSameCall) {
    // The fake never issued this refresh token, so renewal is refused with invalid_grant and the
    // service falls back to the browser without a second call.
    saveCredentials(QStringLiteral("1//revoked"), QStringLiteral("ya29.stale"),
                    QDateTime::currentDateTimeUtc().addSecs(-60));
    prefs->values.insert(QStringLiteral("google_drive_access_token"), QStringLiteral("old"));
    Log::Capture log;
    runTask(drive().initialize());

    EXPECT_TRUE(log.contains("🔑 La autorización guardada de Google Drive ya no es válida (invalid_grant"));
    EXPECT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(drive().isReady());
    EXPECT_NE(saved("google_drive_refresh_token"), "1//revoked");
    // Clearing a refused authorisation covers the preferences as well, so old values cannot come
    // back on a later run.
    EXPECT_FALSE(prefs->values.contains(QStringLiteral("google_drive_access_token")));
}

TEST_F(GoogleDriveTest, TokenAnswerWithoutRefreshTokenOrLifetime) {
    google->omitRefreshToken = true;
    google->omitExpiresIn = true;
    runTask(drive().initialize());
    EXPECT_TRUE(drive().isReady());
    // Without a refresh token the session works but nothing is saved, so the next run has to ask
    // for consent again: two openings in all.
    EXPECT_TRUE(keychain->items.isEmpty()); // nothing to keep for the next run

    restartService();
    runTask(drive().initialize());
    EXPECT_EQ(opener->opened.size(), 2);
}

TEST_F(GoogleDriveTest, MissingClientIdentityFailsBeforeAnyRequest) {
    // The client id is still set; lacking one of the two values is enough to stop before any
    // request goes out.
    EnvConfig::globalEnvMap().remove(QStringLiteral("GOOGLE_CLIENT_SECRET"));
    EXPECT_EQ(failureText(failureOf(drive().initialize())),
              "GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados en .env");
    EXPECT_TRUE(google->requests.isEmpty());
}

TEST_F(GoogleDriveTest, ResetForgetsTheAuthorisation) {
    runTask(drive().initialize());
    runTask(drive().resetAuthorization());
    EXPECT_FALSE(drive().isReady());
    // The saved entries must go along with the state in memory, or the next initialize() would
    // restore them and never open the browser.
    EXPECT_TRUE(keychain->items.isEmpty());
    runTask(drive().initialize());
    EXPECT_EQ(opener->opened.size(), 2);
}

// Starts two listings before awaiting either, so both go out with the same access token. It counts
// successes as twoInitializeCalls() does.
QCoro::Task<int> twoListings() {
    auto a = drive().listUserBackups();
    auto b = drive().listCatalogBackups();
    int ok = 0;
    for (auto* t : {&a, &b}) {
        try {
            co_await std::move(*t);
            ++ok;
        } catch (const std::exception&) {
        }
    }
    co_return ok;
}

TEST_F(GoogleDriveTest, AccessTokenRefusedMidSessionIsRenewedOnceForConcurrentRequests) {
    runTask(drive().initialize());
    const QString before = saved("google_drive_access_token");
    google->expireAccessTokens();
    EXPECT_EQ(runTask(twoListings()), 2);
    // Both listings are refused with the expired token, yet they must share one renewal and then
    // both succeed.
    EXPECT_EQ(google->tokenRequests("refresh_token"), 1);
    EXPECT_NE(saved("google_drive_access_token"), before);

    // A refresh token revoked meanwhile: the call fails with an authorisation error.
    google->expireAccessTokens();
    google->revokeRefreshTokens();
    const std::exception_ptr failure = failureOf(drive().listUserBackups());
    EXPECT_TRUE(GoogleDriveBackupService::isAuthError(failure)) << failureText(failure).toStdString();
}

TEST(GoogleTokenAnswer, LifetimeAndRefreshTokenDefaults) {
    const QStringList scopes{QStringLiteral("s")};
    const GoogleCredentials noLifetime = credentialsFromTokenAnswer(json::parse(R"({"access_token":"a"})"),
                                                                    scopes, QStringLiteral("old-refresh"));
    const qint64 seconds =
        (noLifetime.expiry.microsecondsSinceEpoch() - DateTime::nowUtc().microsecondsSinceEpoch()) / 1000000;
    EXPECT_NEAR(double(seconds), 3600.0, 5.0);
    EXPECT_EQ(noLifetime.refreshToken, QStringLiteral("old-refresh")); // kept when the answer has none
    EXPECT_TRUE(noLifetime.expiry.isUtc());

    const GoogleCredentials full = credentialsFromTokenAnswer(
        json::parse(R"({"access_token":"a","expires_in":120,"refresh_token":"new"})"), scopes, std::nullopt);
    EXPECT_EQ(full.refreshToken, QStringLiteral("new"));
    // An answer without an access token is an error even if it has a lifetime.
    EXPECT_THROW(credentialsFromTokenAnswer(json::parse(R"({"expires_in":120})"), scopes, std::nullopt),
                 AppError);
}

TEST(GoogleDriveAuthErrors, WhatCountsAsARefusedAuthorisation) {
    ApiResponse r401;
    r401.status = 401;
    ApiResponse r403;
    r403.status = 403;
    const HttpClientError drive401(HttpClientError::Kind::badResponse, "x", r401);
    EXPECT_TRUE(GoogleDriveBackupService::isAuthError(DriveRequestError(drive401)));
    // A 403 from Drive is no refused authorisation; among the two statuses tried here only 401
    // counts.
    EXPECT_FALSE(GoogleDriveBackupService::isAuthError(
        DriveRequestError(HttpClientError(HttpClientError::Kind::badResponse, "x", r403))));
    EXPECT_TRUE(GoogleDriveBackupService::isAuthError(GoogleOAuthError(400, "invalid_client", "")));
    // Only types count: a text naming a token error is no refused authorisation.
    EXPECT_FALSE(GoogleDriveBackupService::isAuthError(AppError("algo invalid_token algo")));
    // A failure to connect says nothing about the credentials, so it must not be taken for a
    // refused authorisation.
    EXPECT_FALSE(GoogleDriveBackupService::isAuthError(
        HttpClientError(HttpClientError::Kind::connectionError, "Connection refused")));
    EXPECT_FALSE(GoogleDriveBackupService::isAuthError(AppError("otra cosa")));
}

// ---------------------------------------------------------------- backup store

TEST_F(GoogleDriveTest, ListingsFollowEveryPageWithSizesAndLocalTimes) {
    runTask(drive().initialize());
    const QString folder = folderId();
    // Four files match the users listing, so pages of two force a second request with the page
    // token.
    google->pageSize = 2;
    // Adds one file to the fake. With no parent given it goes into the backup folder; hasSize
    // false makes Drive keep quiet about the size although the content has one.
    auto add = [&](const QString& name, const QString& mime, qsizetype bytes, std::optional<QString> created,
                   bool hasSize = true, bool trashed = false, QString parent = {}) {
        FakeGoogle::File f;
        f.name = name;
        f.mimeType = mime;
        f.parents = {parent.isEmpty() ? folder : parent};
        f.content = QByteArray(bytes, 'x');
        f.createdTime = created;
        f.hasSize = hasSize;
        f.trashed = trashed;
        return google->addFile(f);
    };
    const QString jsonMime = QStringLiteral("application/json");
    add("users_backup_a.json", jsonMime, 10, QStringLiteral("2025-03-05T08:07:01.123Z"));
    add("users_backup_b.json", jsonMime, 2048, QStringLiteral("2025-03-06T08:00:00.000Z"));
    const QString noSize =
        add("users_backup_c.json", jsonMime, 99, QStringLiteral("2025-03-04T08:00:00.000Z"), false);
    add("users_backup_d.json", jsonMime, 5, std::nullopt);
    add("users_backup_trashed.json", jsonMime, 5, QStringLiteral("2025-03-07T08:00:00Z"), true, true);
    add("users_backup_zip.zip", QStringLiteral("application/zip"), 5, QStringLiteral("2025-03-07T08:00:00Z"));
    add("catalogs_backup_a.json", jsonMime, 5, QStringLiteral("2025-03-07T08:00:00Z"));
    add("users_backup_elsewhere.json", jsonMime, 5, QStringLiteral("2025-03-07T08:00:00Z"), true, false,
        "other");

    const QList<BackupInfo> list = runTask(drive().listUserBackups());
    // Eight files were added and four are left out, each for one reason: in the trash, another
    // type, another name prefix, another folder.
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].name, "users_backup_b.json");
    // 2048 bytes divided by 1024 give "2.00 KB". This file comes first because 6 March is the
    // newest date among the matches.
    EXPECT_EQ(list[0].sizeFormatted(), "2.00 KB");
    EXPECT_EQ(list[1].name, "users_backup_a.json");
    EXPECT_EQ(list[1].size, 10);
    EXPECT_EQ(list[1].formattedDate(), "5/3/2025 9:07"); // Madrid, one hour ahead of UTC in March
    EXPECT_EQ(list[2].name, "users_backup_c.json");
    EXPECT_EQ(list[2].size, 0); // Drive gives none, even when asked by id
    EXPECT_EQ(list[2].id, noSize);
    EXPECT_EQ(list[3].name, "users_backup_d.json");
    // A file without a creation time is given the current time, in local form, within a minute
    // here. It is still listed last, so the order is Drive's and not a new sort by this value.
    EXPECT_LE(std::abs(list[3].createdTime.millisecondsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()),
              60000);
    EXPECT_FALSE(list[3].createdTime.isUtc());

    // Two pages, each asking for the fields; the missing size asked for by id.
    int listCalls = 0;
    for (const FakeGoogle::Request& r : google->requests) {
        if (r.path != "/drive/v3/files" || r.method != "GET") continue;
        // Skips the search for the backup folder, which uses the same path, and the listings of
        // other kinds.
        if (!r.query.value("q").contains("users_backup")) continue;
        ++listCalls;
        EXPECT_EQ(r.query.value("fields"), "nextPageToken,files(id,name,size,createdTime,mimeType)");
        EXPECT_EQ(r.query.value("orderBy"), "createdTime desc");
        EXPECT_EQ(r.query.value("spaces"), "drive");
    }
    EXPECT_EQ(listCalls, 2);
    EXPECT_EQ(google->count("GET", "/drive/v3/files/" + noSize.toUtf8()), 1);

    EXPECT_EQ(runTask(drive().listCatalogBackups()).size(), 1);
    // The only zip here is named users_backup_zip.zip, so the project listing must also go by name
    // and not by type alone.
    EXPECT_TRUE(runTask(drive().listProjectBackups()).isEmpty());
}

TEST_F(GoogleDriveTest, FolderNameWithQuoteAndBackslashIsFoundAgain) {
    // A quote ends a string in Drive's search language and a backslash escapes, so both must be
    // escaped in the query. If they were not, the second run would miss the folder and create
    // another. The name holds one backslash; the literal doubles it.
    const QString name = QStringLiteral("Copias d'Ana \\ 2025");
    configure(name);
    runTask(drive().initialize());
    const QString first = drive().backupFolderId();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(google->filesNamed(name).size(), 1);

    restartService(); // next run, from the saved credentials
    runTask(drive().initialize());
    EXPECT_EQ(drive().backupFolderId(), first);
    EXPECT_EQ(google->filesNamed(name).size(), 1);
    EXPECT_EQ(opener->opened.size(), 1);
}

TEST_F(GoogleDriveTest, UsersAndCatalogsDocumentsRoundTrip) {
    runTask(drive().initialize());
    const QString usersId = runTask(drive().backupUsers());
    const QString catalogsId = runTask(drive().backupCatalogs());

    const FakeGoogle::File users = google->files.value(usersId);
    EXPECT_TRUE(users.name.startsWith("users_backup_")) << users.name.toStdString();
    EXPECT_TRUE(users.name.endsWith(".json"));
    // A time of day normally has colons, which Windows does not allow in file names, so the
    // timestamp in the name must do without them.
    EXPECT_FALSE(users.name.contains(':'));
    EXPECT_EQ(users.mimeType, "application/json");
    EXPECT_EQ(users.parents, QStringList{folderId()});
    // The search covers passwordHash too, since it contains "password". The backend sent both
    // fields for the first user, so they must have been dropped on the way into the document.
    EXPECT_FALSE(users.content.contains("password")) << users.content.constData();
    EXPECT_FALSE(users.content.contains("secreto"));

    const json::Object doc = runTask(drive().downloadBackup(usersId));
    // The keys are compared as a list, so their order in the document is fixed along with their
    // names.
    EXPECT_EQ(doc.keys(), (QStringList{"timestamp", "version", "count", "users"}));
    EXPECT_EQ(doc.value(u"version").toString(), "1.0");
    EXPECT_EQ(doc.value(u"count").toInt(), 2);
    // No final Z: the document's timestamp is not marked as UTC, unlike the saved token expiry.
    EXPECT_FALSE(doc.value(u"timestamp").toString().endsWith('Z'));
    const json::Value usersValue = doc.value(u"users");
    ASSERT_EQ(usersValue.toArray().size(), 2u);
    EXPECT_EQ(usersValue.toArray()[0].toObject().value(u"email").toString(), "ana@example.com");

    const json::Object catalogs = runTask(drive().downloadBackup(catalogsId));
    EXPECT_EQ(catalogs.keys(), (QStringList{"timestamp", "version", "count", "catalogs"}));
    EXPECT_EQ(catalogs.value(u"count").toInt(), 1);
    EXPECT_TRUE(google->files.value(catalogsId).content.contains("Phalaenopsis"));
    EXPECT_EQ(backend->count("/api/catalog"), 1);

    // An empty user list still makes a document.
    const json::Object empty = GoogleDriveBackupService::usersBackupDocument({});
    EXPECT_EQ(empty.value(u"count").toInt(), 0);
    EXPECT_TRUE(empty.value(u"users").isArray());
}

TEST_F(GoogleDriveTest, DeletionAndItsFailure) {
    runTask(drive().initialize());
    const QString id = runTask(drive().backupUsers());
    runTask(drive().deleteBackup(id));
    EXPECT_FALSE(google->files.contains(id));

    Log::Capture log;
    // The second deletion of the same id finds nothing. Its error must keep the 404 in the text
    // and must not pass for an authorisation problem, which would send the user to sign in again
    // for no reason.
    const QString text = failureText(failureOf(drive().deleteBackup(id)));
    EXPECT_TRUE(text.contains("404")) << text.toStdString();
    EXPECT_TRUE(log.contains("❌ Error eliminando backup: "));
    EXPECT_FALSE(GoogleDriveBackupService::isAuthError(failureOf(drive().deleteBackup(id))));
}

TEST_F(GoogleDriveTest, ProjectZipIsUploadedResumablyFromDiskAndDownloaded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("project_backup_2025-03-05T09-07-01.123.zip");
    QByteArray content;
    // Two bytes per turn give 600,000 bytes. The letter repeats every 26 turns and the digit every
    // 7, so the pattern repeats only every 182 turns or 364 bytes, and an upload resumed at a
    // wrong offset would almost surely differ.
    for (int i = 0; i < 300000; ++i)
        content += char('a' + i % 26) + QByteArray::number(i % 7);
    {
        // The inner block closes the file, which writes out its buffer; the upload would otherwise
        // read a shorter file.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    runTask(drive().initialize());
    google->failUploadChunks = 1; // the first transfer breaks off half way

    Log::Capture log;
    const QString id = runTask(drive().uploadProjectBackup(path));
    const FakeGoogle::File stored = google->files.value(id);
    EXPECT_EQ(stored.name, "project_backup_2025-03-05T09-07-01.123.zip");
    EXPECT_EQ(stored.mimeType, "application/zip");
    EXPECT_EQ(stored.content, content);
    // One POST opens the upload session. A second one would mean that the broken transfer was
    // started over and not resumed.
    EXPECT_EQ(google->count("POST", "/upload/drive/v3/files"), 1);
    EXPECT_EQ(google->count("PUT", "/upload/drive/v3/files"), 3); // content, status, the rest
    EXPECT_TRUE(log.contains("📤 Subiendo backup del proyecto a Google Drive: project_backup_"));

    const QList<BackupInfo> listed = runTask(drive().listProjectBackups());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].size, content.size());
    EXPECT_EQ(runTask(drive().downloadProjectBackup(id)), content);

    const QString fromBytes = runTask(drive().uploadProjectBackupFromBytes(
        QByteArray("PK\x05\x06", 4), QStringLiteral("project_backup_b.zip")));
    EXPECT_EQ(google->files.value(fromBytes).content, QByteArray("PK\x05\x06", 4));

    // A missing file is reported with its path, so the caller can tell which one was meant.
    EXPECT_EQ(failureText(failureOf(drive().uploadProjectBackup(dir.filePath("missing.zip")))),
              "El archivo ZIP no existe: " + dir.filePath("missing.zip"));
}

TEST_F(GoogleDriveTest, DriveOperationsInitializeFirst) {
    const QString refresh = google->issueRefreshToken();
    saveCredentials(refresh, QStringLiteral("ya29.stale"), QDateTime::currentDateTimeUtc().addSecs(-60));
    // No initialize() call comes before this. The listing itself restores the saved credentials
    // and renews the expired token; the empty result is right, as the folder holds no backups.
    EXPECT_TRUE(runTask(drive().listUserBackups()).isEmpty());
    EXPECT_TRUE(drive().isReady());
    EXPECT_TRUE(opener->opened.isEmpty());
}

} // namespace

// ---------------------------------------------------------------- the listener alone

namespace {

// Runs the event loop until `done` or `ms` have passed.
bool within(int ms, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more after the loop, so a condition met by the last events counts even when the
    // time is up; false means it was not met in time.
    return done();
}

// A client connection that keeps what it reads.
struct Client {
    explicit Client(quint16 port) {
        // The handler keeps a pointer to this object, so a Client must not move once built; the
        // crowd below holds its clients by unique_ptr for that reason.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // True also after a refused connection, but not while connecting, since connectToHost() leaves
    // the unconnected state at once.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // Sends a request and waits for the answer and the end of the connection.
    QByteArray ask(const QByteArray& target) {
        // May be called right after construction: Qt holds the written bytes until the connection
        // is made.
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The end of the connection marks the end of the answer, so no length is parsed. After 5
        // seconds whatever has arrived is returned, perhaps nothing.
        within(5000, [this] { return closed(); });
        return received;
    }
    QTcpSocket socket;
    QByteArray received;
};

} // namespace

// Connections that send nothing, or never finish their request, are closed
// after the idle time; past kMaxConnections new ones are closed at once; and
// the listener still takes the real callback afterwards.
TEST(OAuthListener, IdleAndCrowdingConnectionsAreClosed) {
    const quint16 port = freePort();
    OAuthCallbackListener listener(QStringLiteral("/oauth2callback"), QStringLiteral("st"));
    listener.setIdleTimeoutMsForTests(400);
    ASSERT_TRUE(listener.listen(port, nullptr));
    Client silent(port);
    Client partial(port);
    ASSERT_TRUE(within(2000, [&] { return partial.socket.state() == QAbstractSocket::ConnectedState; }));
    // The path and state are right, but the request line has no end, so the listener must wait for
    // more and the idle time closes the connection. No answer is sent, as the next check shows.
    partial.socket.write("GET /oauth2callback?state=st&code=");
    EXPECT_TRUE(within(5000, [&] { return silent.closed() && partial.closed(); }));
    EXPECT_TRUE(partial.received.isEmpty());

    // A minute is far longer than the test, so from here a closed connection can only be due to
    // the limit on their number.
    listener.setIdleTimeoutMsForTests(60000);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < OAuthCallbackListener::kMaxConnections + 4; ++i)
        crowd.push_back(std::make_unique<Client>(port));
    auto closedCount = [&] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto& c) { return c->closed(); });
    };
    // The first wait ends once four are closed; the extra turn of the event loop then gives a
    // wrongly closed fifth time to show before the exact count.
    EXPECT_TRUE(within(5000, [&] { return closedCount() >= 4; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(closedCount(), 4);
    crowd.clear();

    // The condition is never true, so this simply runs the event loop for 500 ms. The listener
    // needs it to notice the closed sockets and free their places; otherwise the next client would
    // be turned away as one too many.
    within(500, [] { return false; }); // the crowd's sockets go
    Client callback(port);
    const QByteArray answer = callback.ask("/oauth2callback?state=st&code=c-1");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    // The page can reach the client before the outcome is set, so it is waited for and not read at
    // once.
    ASSERT_TRUE(within(2000, [&] { return listener.outcome().isFinished(); }));
    EXPECT_EQ(listener.outcome().result().kind, OAuthCallbackListener::Outcome::code);
    EXPECT_EQ(listener.outcome().result().value, QStringLiteral("c-1"));
}

// A callback that arrives once the outcome is known (on a connection opened
// before) is not used, and its page does not say it was.
TEST(OAuthListener, ALateCallbackIsToldItWasNotUsed) {
    const quint16 port = freePort();
    OAuthCallbackListener listener(QStringLiteral("/oauth2callback"), QStringLiteral("st"));
    ASSERT_TRUE(listener.listen(port, nullptr));
    Client late(port);
    // The late client must be connected before the first callback settles the outcome, because the
    // case under test is a connection that was already open at that moment.
    ASSERT_TRUE(within(2000, [&] { return late.socket.state() == QAbstractSocket::ConnectedState; }));
    Client first(port);
    EXPECT_TRUE(first.ask("/oauth2callback?state=st&code=primero").startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(within(2000, [&] { return listener.outcome().isFinished(); }));

    const QByteArray answer = late.ask("/oauth2callback?state=st&code=segundo");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 410")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("no se ha usado")) << answer.toStdString();
    EXPECT_FALSE(answer.contains("Autorización exitosa"));
    // The outcome is set once: the second code changes neither the kind nor the value already
    // given out.
    EXPECT_EQ(listener.outcome().result().value, QStringLiteral("primero"));
}
