// Accounts and sessions: registration, sign-in, access tokens, refresh
// rotation with reuse detection, sign-out, password change, own-account
// deletion and the password reset through the outbox.

#include "ServerHarness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace srvtest;

namespace {

// Takes each field as given, so tests can send values the server must refuse.
json::Value registration(const QString& username, const QString& name, const QString& email,
                         const QString& password) {
    return json::Object{{"username", username}, {"name", name}, {"email", email}, {"password", password}};
}

json::Value refreshBody(const QString& token) {
    return json::Object{{"refreshToken", token}};
}

// A folder that does not exist yet gives an empty list. The order is by file name, which need not
// be the order of sending.
QStringList outboxFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

// Gives an empty string when the mail holds no link; callers that go on with the token depend on a
// match.
QString resetTokenFrom(const QByteArray& mail) {
    static const QRegularExpression re(QStringLiteral("/reset-password\\?token=([A-Za-z0-9_-]+)"));
    return re.match(QString::fromUtf8(mail)).captured(1);
}

} // namespace

// Runs with the default options, so rate limits are off and the many sign-ins and refreshes of one
// test are not held back by them.
class AuthTest : public ServerTest {};

TEST_F(AuthTest, RegistrationAnswersTheAuthenticationAnswerWithTheRestFormOfTheUser) {
    const HttpResult r = call("POST", "/api/auth/register",
                              registration("ana_1", "Ana", "Ana.Lopez@Example.com", "secreto-1"));
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    const json::Object o = r.object();
    EXPECT_FALSE(o.value(u"accessToken").toString().isEmpty());
    EXPECT_GE(o.value(u"refreshToken").toString().size(), 43);
    const json::Object user = o.value(u"user").toObject();
    // The whole list is compared, so a member added to or removed from the user answer fails here,
    // not just a wrong value.
    EXPECT_EQ(user.keys(), QStringList({"id", "email", "username", "name", "role", "fullName", "phone",
                                        "company", "address", "occupation", "profileImageUrl", "isActive",
                                        "createdAt", "lastLoginAt", "deletionScheduledAt"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$"))
                    .match(user.value(u"id").toString())
                    .hasMatch());
    // The address comes back as typed; letter case is ignored when accounts are compared, as the
    // tests of taken addresses and sign-in show.
    EXPECT_EQ(user.value(u"email").toString(), QStringLiteral("Ana.Lopez@Example.com"));
    EXPECT_EQ(user.value(u"username").toString(), QStringLiteral("ana_1"));
    EXPECT_EQ(user.value(u"role").toString(), QStringLiteral("User"));
    EXPECT_TRUE(user.value(u"isActive").toBool());
    EXPECT_TRUE(user.value(u"deletionScheduledAt").isNull());
    const QString created = user.value(u"createdAt").toString();
    EXPECT_TRUE(created.endsWith(QLatin1Char('Z'))) << created.toStdString();
    // isoToMicros() gives 0 for text it cannot parse, which is decades away from now and fails as
    // well. The minute leaves room for a slow run.
    EXPECT_LT(std::abs(isoToMicros(created) - nowMicros()), 60LL * 1000000);
    // No password or hash in any form.
    EXPECT_FALSE(r.body.contains("secreto-1"));
    EXPECT_FALSE(r.body.contains("argon2"));
    // Searches the whole lower-cased answer, so a member such as passwordHash would fail too.
    EXPECT_FALSE(r.body.toLower().contains("password"));

    // The user is signed in.
    const HttpResult me = call("GET", "/api/auth/me", {}, o.value(u"accessToken").toString());
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.object().value(u"id"), user.value(u"id"));
}

// Each row spoils one field and keeps the others valid, so the message shows which check answered.
TEST_F(AuthTest, RegistrationValidatesLikeTheSignUpScreen) {
    struct Case {
        QString username, name, email, password, message;
    };
    const QString longPassword(1025, QLatin1Char('p'));
    // The address can repeat because no row creates an account. A name of three spaces counts as
    // missing, while a trailing space makes the address invalid: registration does not trim it,
    // though sign-in does.
    const std::vector<Case> cases = {
        {"", "Ana", "a@example.com", "secreto", "El nombre de usuario es requerido"},
        {"ab", "Ana", "a@example.com", "secreto", "El nombre de usuario debe tener al menos 3 caracteres"},
        {QString(31, 'a'), "Ana", "a@example.com", "secreto",
         "El nombre de usuario debe tener máximo 30 caracteres"},
        {"ana lopez", "Ana", "a@example.com", "secreto",
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {"añá", "Ana", "a@example.com", "secreto",
         "El nombre de usuario solo puede contener letras, números, guiones y guiones bajos"},
        {"ana", "   ", "a@example.com", "secreto", "Nombre es requerido"},
        {"ana", "Ana", "", "secreto", "El email es requerido"},
        {"ana", "Ana", "not-an-email", "secreto", "Por favor ingresa un email válido"},
        {"ana", "Ana", "a@example.com ", "secreto", "Por favor ingresa un email válido"},
        {"ana", "Ana", "a@example.com", "", "La contraseña es requerida"},
        {"ana", "Ana", "a@example.com", "12345", "La contraseña debe tener al menos 6 caracteres"},
        {"ana", "Ana", "a@example.com", longPassword, "La contraseña no puede superar los 1024 bytes"},
        // 600 two-byte characters: 600 characters but 1,200 bytes.
        {"ana", "Ana", "a@example.com", QString(600, QChar(0x00F1)),
         "La contraseña no puede superar los 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const HttpResult r =
            call("POST", "/api/auth/register", registration(c.username, c.name, c.email, c.password));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    // Boundaries that pass: 3 and 30 characters, 6-character and 1,024-byte passwords.
    EXPECT_EQ(call("POST", "/api/auth/register", registration("a-_", "A", "a1@example.com", "123456")).status,
              201);
    EXPECT_EQ(call("POST", "/api/auth/register",
                   registration(QString(30, 'b'), "B", "b1@example.com", QString(1024, 'p')))
                  .status,
              201);
}

TEST_F(AuthTest, TakenEmailOrUserNameIs409IgnoringLetterCase) {
    registerUser(QStringLiteral("ana"));
    // Each attempt clashes in one field and uses a new value for the other, so the message must
    // name the right one.
    const HttpResult email =
        call("POST", "/api/auth/register", registration("otra", "Otra", "ANA@example.COM", "secreto"));
    EXPECT_EQ(email.status, 409);
    EXPECT_EQ(email.message(), QStringLiteral("Ya existe una cuenta con ese email"));
    const HttpResult name =
        call("POST", "/api/auth/register", registration("AnA", "Otra", "otra@example.com", "secreto"));
    EXPECT_EQ(name.status, 409);
    EXPECT_EQ(name.message(), QStringLiteral("Ese nombre de usuario ya está en uso"));
}

TEST_F(AuthTest, SignInByEmailIgnoringCaseOrByUserName) {
    const Account ana = registerUser(QStringLiteral("ana"));
    for (const QString& who : {QStringLiteral("ANA@EXAMPLE.COM"), QStringLiteral("ana@example.com"),
                               QStringLiteral("ana"), QStringLiteral("  ana@example.com ")}) {
        SCOPED_TRACE(who.toStdString());
        const Account s = login(who, ana.password);
        EXPECT_EQ(s.id, ana.id);
        EXPECT_FALSE(s.user.value(u"lastLoginAt").isNull());
        EXPECT_EQ(call("GET", "/api/auth/me", {}, s.access).status, 200);
    }

    struct Case {
        QString who, password;
        int status;
        QString message;
    };
    // An unknown account and a wrong password get the same status and text, so the answer does not
    // tell which accounts exist. The upper-case row sends PW-ANA-123 for pw-ana-123: passwords do
    // respect letter case. An empty field is an incomplete request, 400, not a failed sign-in.
    const std::vector<Case> failures = {
        {"ana", "wrong-password", 401, "Usuario/email o contraseña incorrectos"},
        {"nadie@example.com", ana.password, 401, "Usuario/email o contraseña incorrectos"},
        {"ana", ana.password.toUpper(), 401, "Usuario/email o contraseña incorrectos"},
        {"", ana.password, 400, "Por favor, introduce usuario/email y contraseña"},
        {"ana", "", 400, "Por favor, introduce usuario/email y contraseña"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.who.toStdString() + " / " + c.password.toStdString());
        const HttpResult r = call("POST", "/api/auth/login", json::Value(loginBody(c.who, c.password)));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message(), c.message);
    }
}

// Takes a real token apart into header, payload and signature and puts altered parts back
// together; a case that answered 200 would mean that a part goes unchecked.
TEST_F(AuthTest, MissingBadOrForgedAccessTokensAre401) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const QStringList parts = ana.access.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    // Tokens use the URL alphabet of Base64 without padding; in the standard form a forged part
    // could be refused for its encoding and not for its content.
    auto b64 = [](const QByteArray& s) {
        return QString::fromLatin1(
            s.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QByteArray adminPayload = payload;
    // If the payload no longer held the quoted role, this would change nothing, the rebuilt token
    // would be valid and the "role raised" case would fail with a 200.
    adminPayload.replace("\"User\"", "\"Admin\"");
    QString flipped = parts[2];
    // Swaps in a different letter whatever was there. A character near the start is used because
    // the last one may carry unused bits, and a change in those could decode to the same
    // signature.
    flipped[3] = flipped[3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    // "alg none" keeps the dot with an empty third part, while "no signature" has just two parts,
    // so both the algorithm and the shape are tried. "other scheme" carries an unchanged token
    // under the wrong scheme.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no header", ""},
        {"empty bearer", "Bearer "},
        {"garbage", "Bearer garbage"},
        {"other scheme", "Basic " + ana.access.toStdString()},
        {"changed signature", "Bearer " + (parts[0] + "." + parts[1] + "." + flipped).toStdString()},
        {"role raised", "Bearer " + (parts[0] + "." + b64(adminPayload) + "." + parts[2]).toStdString()},
        {"alg none", "Bearer " + (b64(R"({"alg":"none","typ":"JWT"})") + "." + parts[1] + ".").toStdString()},
        {"no signature", "Bearer " + (parts[0] + "." + parts[1]).toStdString()},
    };
    for (const auto& [label, header] : cases) {
        SCOPED_TRACE(label);
        std::vector<std::pair<std::string, std::string>> headers;
        if (!header.empty()) headers.emplace_back("Authorization", header);
        // The token argument stays empty, or request() would add a second Authorization header.
        // ServerTest::call() takes no headers, hence the call on the server itself.
        const HttpResult r = server().call("GET", "/api/auth/me", {}, {}, headers);
        EXPECT_EQ(r.status, 401);
        EXPECT_FALSE(r.message().isEmpty());
    }
}

TEST_F(AuthTest, RefreshRotatesTokensAndAReusedTokenClosesItsWholeSession) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // A second sign-in opens a session of its own, which must outlive the closing of the first.
    const Account otherDevice = login(QStringLiteral("ana"), ana.password);

    const HttpResult first = call("POST", "/api/auth/refresh", refreshBody(ana.refresh));
    ASSERT_EQ(first.status, 200);
    const QString access2 = first.object().value(u"accessToken").toString();
    const QString refresh2 = first.object().value(u"refreshToken").toString();
    EXPECT_NE(refresh2, ana.refresh);
    EXPECT_EQ(first.object().value(u"user").toObject().value(u"id").toString(), ana.id);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, access2).status, 200);

    // The old token again: theft signal. The whole family dies.
    const HttpResult reuse = call("POST", "/api/auth/refresh", refreshBody(ana.refresh));
    EXPECT_EQ(reuse.status, 401);
    EXPECT_FALSE(reuse.message().isEmpty());
    // refresh2 has not been used yet and would still be good; it fails because the reuse closed
    // the session it belongs to.
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(refresh2)).status, 401);
    // Both access tokens are within their lifetime, so a 401 shows that the server checks the
    // session behind a token and not just its signature and expiry.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, access2).status, 401);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 401);

    // The session of the other device is untouched.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, otherDevice.access).status, 200);
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(otherDevice.refresh)).status, 200);

    // Empty, unknown and overlong tokens are 401 like a used one, not 400 or a server error.
    for (const QString& bad : {QString(), QStringLiteral("unknown-token"), QString(300, QLatin1Char('x'))}) {
        SCOPED_TRACE(bad.left(20).toStdString());
        EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(bad)).status, 401);
    }
}

// Six threads present the same token, each on its own connection through request(). Rotation has
// to be one atomic step: if two requests could both find the token unused, one token would get two
// valid successors.
TEST_F(AuthTest, ConcurrentRefreshesWithOneTokenRotateItOnce) {
    const Account ana = registerUser(QStringLiteral("ana"));
    std::atomic<int> ok{0}, unauthorized{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            const int s = server().call("POST", "/api/auth/refresh", refreshBody(ana.refresh)).status;
            (s == 200 ? ok : unauthorized)++;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(unauthorized.load(), 5);
}

TEST_F(AuthTest, SignOutRevokesTheGivenRefreshTokenAndItsSession) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account phone = login(QStringLiteral("ana"), ana.password);

    EXPECT_EQ(
        call("POST", "/api/auth/logout", json::Value(json::Object{{"refreshToken", ana.refresh}})).status,
        401)
        << "sign-out needs the bearer token";
    const HttpResult out = call("POST", "/api/auth/logout",
                                json::Value(json::Object{{"refreshToken", ana.refresh}}), ana.access);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(ana.refresh)).status, 401);
    // Sign-out ends the access token too, before it would expire; the phone's session is a
    // separate one and stays.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 401);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, phone.access).status, 200);

    // Another account's refresh token cannot be revoked with my session.
    const Account bea = registerUser(QStringLiteral("bea"));
    // The answer is 200 even though nothing of bea's is revoked, so the status proves nothing; the
    // refresh after it does.
    EXPECT_EQ(call("POST", "/api/auth/logout", json::Value(json::Object{{"refreshToken", bea.refresh}}),
                   phone.access)
                  .status,
              200);
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(bea.refresh)).status, 200);
}

TEST_F(AuthTest, ChangePasswordClosesEveryOtherSessionAndAnswersAFreshOne) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account laptop = login(QStringLiteral("ana"), ana.password);

    struct Case {
        QString current, next;
        QString message;
    };
    // These run first on ana.access: a refused change must leave the session open for the real one
    // below. A wrong current password is 400 and not 401, since the bearer token itself is good.
    const std::vector<Case> failures = {
        {"wrong-one", "nueva-clave", "La contraseña actual no es correcta"},
        {"", "nueva-clave", "Introduce tu contraseña actual"},
        {ana.password, "12345", "La contraseña debe tener al menos 6 caracteres"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.message.toStdString());
        const HttpResult r = call(
            "POST", "/api/auth/change-password",
            json::Value(json::Object{{"currentPassword", c.current}, {"newPassword", c.next}}), ana.access);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    EXPECT_EQ(
        call("POST", "/api/auth/change-password",
             json::Value(json::Object{{"currentPassword", ana.password}, {"newPassword", "nueva-clave"}}))
            .status,
        401);

    const HttpResult ok =
        call("POST", "/api/auth/change-password",
             json::Value(json::Object{{"currentPassword", ana.password}, {"newPassword", "nueva-clave"}}),
             ana.access);
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    const QString freshAccess = ok.object().value(u"accessToken").toString();
    const QString freshRefresh = ok.object().value(u"refreshToken").toString();
    EXPECT_EQ(ok.object().value(u"user").toObject().value(u"id").toString(), ana.id);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, freshAccess).status, 200);
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(freshRefresh)).status, 200);

    // The session that made the change loses its old tokens as well, so a client has to switch to
    // the pair in the answer.
    for (const Account* old : {&ana, &laptop}) {
        EXPECT_EQ(call("GET", "/api/auth/me", {}, old->access).status, 401);
        EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(old->refresh)).status, 401);
    }
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "nueva-clave"))).status, 200);
}

TEST_F(AuthTest, DeleteAccountDeactivatesSchedulesRemovalIn15DaysAndEndsSessions) {
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account phone = login(QStringLiteral("ana"), ana.password);

    // A wrong password is refused without closing the session: the next call uses the same access
    // token.
    const HttpResult wrong = call("POST", "/api/auth/delete-account",
                                  json::Value(json::Object{{"password", "nope-nope"}}), ana.access);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.message(), QStringLiteral("La contraseña no es correcta"));

    const HttpResult ok = call("POST", "/api/auth/delete-account",
                               json::Value(json::Object{{"password", ana.password}}), ana.access);
    ASSERT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.message().contains(QStringLiteral("15 días")));
    // Taken after the answer, so it lies slightly later than the server's own time; the two
    // minutes allowed below cover that and a slow run.
    const qint64 requestedAt = nowMicros();

    for (const Account* s : {&ana, &phone}) {
        EXPECT_EQ(call("GET", "/api/auth/me", {}, s->access).status, 401);
        EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(s->refresh)).status, 401);
    }
    const HttpResult signIn = call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password)));
    EXPECT_EQ(signIn.status, 403);
    EXPECT_TRUE(signIn.message().contains(QStringLiteral("desactivada"))) << signIn.message().toStdString();
    // Wrong password on a deactivated account says nothing about its state.
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong-pass"))).status, 401);

    const json::Object seen = call("GET", "/api/user/" + ana.id.toStdString(), {}, admin.access).object();
    EXPECT_FALSE(seen.value(u"isActive").toBool());
    const qint64 scheduled = isoToMicros(seen.value(u"deletionScheduledAt").toString());
    // 15 * 24 * 3600 * 1,000,000 is 1,296,000,000,000 microseconds, beyond 32 bits; the LL on the
    // first factor makes the whole product 64-bit.
    EXPECT_LT(std::abs(scheduled - (requestedAt + 15LL * 24 * 3600 * 1000000)), 120LL * 1000000);
}

// An access token lives 2 seconds here. Refresh tokens keep their default lifetime, which lets the
// test renew after the access token has expired.
class ShortAccessTokenTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.accessTtlSeconds = 2;
        return o;
    }
};

TEST_F(ShortAccessTokenTest, ExpiredAccessTokenIs401AndARefreshRenewsIt) {
    const Account ana = registerUser(QStringLiteral("ana"));
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
    // Moves the server's clock to 1.9 s, inside the 2 s lifetime; the next step adds 1.2 and makes
    // 3.1, past it. Steps add up because advanceClock() keeps a running total.
    server().advanceClock(1.9);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
    server().advanceClock(1.2);
    const HttpResult expired = call("GET", "/api/auth/me", {}, ana.access);
    EXPECT_EQ(expired.status, 401);
    EXPECT_FALSE(expired.message().isEmpty());
    const HttpResult renewed = call("POST", "/api/auth/refresh", refreshBody(ana.refresh));
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(call("GET", "/api/auth/me", {}, renewed.object().value(u"accessToken").toString()).status, 200);
}

// The public address ends in a slash, yet the mail is expected to hold a single slash before
// reset-password, so the server must not simply join the two.
class PasswordResetTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.extraArgs = {QStringLiteral("--public-url"), QStringLiteral("https://orquel.example.com/")};
        return o;
    }
};

TEST_F(PasswordResetTest, ResetRoundTripThroughTheOutbox) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account phone = login(QStringLiteral("ana"), ana.password);

    // Unknown and known addresses get the same answer; only the known one gets mail.
    const HttpResult unknown =
        call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "nadie@example.com"}}));
    EXPECT_EQ(outboxFiles(server().outboxDir()).size(), 0);
    const HttpResult known =
        call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "ANA@example.com"}}));
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(known.status, 200);
    // The same bytes in both cases keep this endpoint from revealing which addresses have an
    // account.
    EXPECT_EQ(unknown.body, known.body);
    EXPECT_FALSE(known.message().isEmpty());

    const QStringList files = outboxFiles(server().outboxDir());
    ASSERT_EQ(files.size(), 1);
    const QString path = server().outboxDir() + QLatin1Char('/') + files[0];
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The file holds a working reset link, so no other user of the machine may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray mail = f.readAll();
    // The mail goes to the address as registered, not to the upper-case form typed in the request.
    EXPECT_TRUE(mail.contains("To: <ana@example.com>")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("https://orquel.example.com/reset-password?token=")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("1 hora"));
    const QString token = resetTokenFrom(mail);
    // resetTokenFrom() gives an empty string when the link is missing; stopping here spares
    // misleading failures further on.
    ASSERT_GE(token.size(), 43);

    // The page behind the link.
    const HttpResult page = call("GET", "/reset-password?token=" + token.toStdString());
    // Opening the page does not use the token up: the reset below still succeeds with it.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.contentType.find("text/html"), std::string::npos);
    EXPECT_TRUE(QString::fromUtf8(page.body).contains(QStringLiteral("contraseña nueva")));
    // Its policy lets only the page's own script and style run, by their hashes.
    const std::string policy = page.header("Content-Security-Policy");
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    for (const char* tag : {"script", "style"}) {
        // The tags are searched without attributes, and the hash covers each byte between them,
        // line breaks included. A browser hashes the same bytes, so a change to the page's script
        // or style without a new hash would block it.
        const QByteArray open = QByteArray("<") + tag + ">", close = QByteArray("</") + tag + ">";
        const qsizetype from = page.body.indexOf(open) + open.size();
        const QByteArray inner = page.body.mid(from, page.body.indexOf(close, from) - from);
        const std::string hash =
            "'sha256-" +
            QCryptographicHash::hash(inner, QCryptographicHash::Sha256).toBase64().toStdString() + "'";
        EXPECT_NE(policy.find(std::string(tag) + "-src " + hash), std::string::npos) << policy;
    }
    // The token is part of the page's address; this header keeps the browser from passing that
    // address on to other sites.
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");

    auto reset = [&](const QString& t, const QString& pw) {
        return call("POST", "/api/auth/reset-password",
                    json::Value(json::Object{{"token", t}, {"newPassword", pw}}));
    };
    // Neither refusal may use up the real token: the third call succeeds with it.
    EXPECT_EQ(reset(token, QStringLiteral("123")).status, 400);
    EXPECT_EQ(reset(QStringLiteral("not-a-token"), QStringLiteral("otra-clave-1")).status, 400);
    const HttpResult done = reset(token, QStringLiteral("otra-clave-1"));
    ASSERT_EQ(done.status, 200) << done.body.toStdString();

    // Single use; all sessions closed; only the new password works.
    const HttpResult again = reset(token, QStringLiteral("tercera-clave"));
    EXPECT_EQ(again.status, 400);
    EXPECT_FALSE(again.message().isEmpty());
    for (const Account* s : {&ana, &phone}) {
        EXPECT_EQ(call("GET", "/api/auth/me", {}, s->access).status, 401);
        EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(s->refresh)).status, 401);
    }
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "otra-clave-1"))).status, 200);

    // The token went through a mail, a page address and request bodies; the log must hold it from
    // none of them.
    EXPECT_FALSE(server().log().contains(token.toUtf8()));
}

TEST_F(PasswordResetTest, ALinkLastsOneHour) {
    registerUser(QStringLiteral("ana"));
    // One link now and another 50 minutes later; 62 minutes after the first,
    // only the second still works.
    QStringList tokens, seen;
    // 3,000 s before the second request and 720 s after the loop make the first link 3,720 s old
    // and the second 720 s, on either side of 3,600.
    for (const double later : {0.0, 3000.0}) {
        server().advanceClock(later);
        ASSERT_EQ(
            call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "ana@example.com"}}))
                .status,
            200);
        QStringList fresh = outboxFiles(server().outboxDir());
        // The outbox keeps earlier mails, so those already read are taken out; what remains is
        // this round's mail, whatever the names sort like.
        for (const QString& old : seen)
            fresh.removeAll(old);
        ASSERT_EQ(fresh.size(), 1);
        seen << fresh;
        QFile f(server().outboxDir() + QLatin1Char('/') + fresh[0]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        tokens << resetTokenFrom(f.readAll());
    }
    server().advanceClock(720);
    auto reset = [&](const QString& t) {
        return call("POST", "/api/auth/reset-password",
                    json::Value(json::Object{{"token", t}, {"newPassword", QStringLiteral("clave-nueva-1")}}))
            .status;
    };
    // The order matters: a successful reset voids the other links, so trying the second first
    // would make the first fail for a reason other than age.
    EXPECT_EQ(reset(tokens[0]), 400);
    EXPECT_EQ(reset(tokens[1]), 200);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "clave-nueva-1"))).status, 200);
}

TEST_F(PasswordResetTest, ASuccessfulResetVoidsEveryOtherPendingLink) {
    registerUser(QStringLiteral("ana"));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(
            call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "ana@example.com"}}))
                .status,
            200);
    const QStringList files = outboxFiles(server().outboxDir());
    ASSERT_EQ(files.size(), 2);
    QStringList tokens;
    for (const QString& name : files) {
        QFile f(server().outboxDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        tokens << resetTokenFrom(f.readAll());
    }
    // With equal tokens the last 400 would merely repeat the single-use rule.
    ASSERT_NE(tokens[0], tokens[1]);
    auto reset = [&](const QString& t) {
        return call("POST", "/api/auth/reset-password",
                    json::Value(json::Object{{"token", t}, {"newPassword", "clave-nueva-" + t.left(4)}}))
            .status;
    };
    EXPECT_EQ(reset(tokens[1]), 200);
    EXPECT_EQ(reset(tokens[0]), 400);
}

// Refresh tokens expire after 1 second, while access tokens keep their longer default lifetime.
class ShortRefreshTokenTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.extraArgs = {QStringLiteral("--refresh-ttl"), QStringLiteral("1")};
        return o;
    }
};

TEST_F(ShortRefreshTokenTest, RefreshTokensExpireAndThePurgeClearsTheirSessions) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // A second session whose refresh token is not presented, so the access checks below are not
    // affected by the refused refresh of the first.
    const Account fresh = login(QStringLiteral("ana"), ana.password);
    server().advanceClock(1.5);
    EXPECT_EQ(call("POST", "/api/auth/refresh", refreshBody(ana.refresh)).status, 401);
    // The access token outlives its refresh token until the housekeeping runs.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, fresh.access).status, 200);
    // The command reads the same clock file as the server, so it too sees the 1.5 seconds as
    // passed and the sessions as expired. Removing the session is what makes the still unexpired
    // access token fail next.
    const CommandResult purge = server().command({"purge"});
    ASSERT_EQ(purge.exitCode, 0) << purge.err.toStdString();
    EXPECT_EQ(call("GET", "/api/auth/me", {}, fresh.access).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 200);
}

// The user names differ, mismo0 to mismo3, so the address is the one thing that can clash. A check
// followed by a separate insert could let several through or turn the losers into server errors;
// the third counter makes those visible.
TEST_F(AuthTest, SimultaneousSignUpsWithOneAddressCreateOneAccount) {
    std::atomic<int> created{0}, conflicts{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            const int s = server()
                              .call("POST", "/api/auth/register",
                                    registration(QStringLiteral("mismo%1").arg(i), "X", "mismo@example.com",
                                                 "secreto-1"))
                              .status;
            (s == 201 ? created : s == 409 ? conflicts : other)++;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(conflicts.load(), 3);
    EXPECT_EQ(other.load(), 0);
}
