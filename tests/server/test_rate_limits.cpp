// Rate limits (server started with --rate-limits on): the attempt after the
// allowed number gets 429 with a Spanish message and Retry-After within the
// window, and the limits are scoped as documented.

#include "ServerHarness.h"

using namespace srvtest;

namespace {

// Checks the whole shape of a refusal. std::atoi gives 0 for an absent or non-numeric Retry-After,
// so the lower bound also catches a missing header. The upper bound allows one second beyond the
// window: 901 passes for a 900-second window, 902 does not.
void expectLimited(const HttpResult& r, int windowSeconds) {
    EXPECT_EQ(r.status, 429) << r.body.toStdString();
    EXPECT_FALSE(r.message().isEmpty());
    const int retryAfter = std::atoi(r.header("Retry-After").c_str());
    EXPECT_GT(retryAfter, 0);
    EXPECT_LE(retryAfter, windowSeconds + 1);
}

// The number goes only into the message text. Name, e-mail and subject stay the same, so repeated
// submissions look like one sender writing different messages.
json::Value contactBody(int i) {
    return json::Object{
        {"name", "N"}, {"email", "n@example.com"}, {"message", QString::number(i)}, {"subject", "S"}};
}

} // namespace

class RateLimitTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.rateLimits = true;
        return o;
    }
};

TEST_F(RateLimitTest, FailedSignInsArePerAccountFiveIn15Minutes) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account bea = registerUser(QStringLiteral("bea"));
    // These use up the account's allowance. Each still answers 401, because the refusal starts
    // with the attempt after the fifth.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong"))).status, 401) << i;
    // The sixth is refused even with the right password, under either name.
    expectLimited(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))), 900);
    // This spelling has not been tried before, yet it is refused at once: the failures are counted
    // on the account found, not on the text typed.
    expectLimited(call("POST", "/api/auth/login", json::Value(loginBody("ANA@example.com", ana.password))),
                  900);
    // Another account from the same address is not affected.
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("bea", bea.password))).status, 200);
    // Sessions already open keep working.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
}

TEST_F(RateLimitTest, TheWindowEndsAndRetryAfterSaysWhen) {
    const Account ana = registerUser(QStringLiteral("ana"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong"))).status, 401) << i;
    // Moves the server's clock instead of waiting: 600 of the 900 seconds pass, so the account is
    // still blocked.
    server().advanceClock(600);
    const HttpResult waiting = call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password)));
    expectLimited(waiting, 900);
    // About 300 s of the 15-minute window are left.
    EXPECT_LE(std::atoi(waiting.header("Retry-After").c_str()), 301);
    // The lower bound leaves about ten seconds for the time the requests themselves take.
    EXPECT_GE(std::atoi(waiting.header("Retry-After").c_str()), 290);
    // 600 + 301 = 901 seconds after the failures, just past the window. Success here also shows
    // that the refused attempt at 600 seconds did not start a new window.
    server().advanceClock(301);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 200);
}

TEST_F(RateLimitTest, ASuccessfulSignInClearsTheAccountsFailures) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // Two rounds of four failures make eight within one window, more than the five allowed. The
    // second round can pass only if the sign-in that ends the first one resets the count;
    // otherwise its second failure would already get 429.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong"))).status, 401);
        EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 200);
    }
}

TEST_F(RateLimitTest, FailedSignInsArePerAddressThirtyIn15Minutes) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // 30 failures spread over accounts that do not exist (5 each, under the per-account limit).
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(call("POST", "/api/auth/login",
                       json::Value(loginBody(QStringLiteral("nadie%1@example.com").arg(i / 5), "wrong")))
                      .status,
                  401)
            << i;
    // i / 5 gives six names, nadie0 to nadie5, with five failures each. Ana has no failure of her
    // own, so only the count for the address can refuse her correct password.
    expectLimited(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))), 900);
}

TEST_F(RateLimitTest, ForgotPasswordIsThreePerAddressAndAccountPerHour) {
    registerUser(QStringLiteral("ana"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "ana@example.com"}}))
                .status,
            200);
    // The different capitals must fall under the same count as the three requests before.
    expectLimited(
        call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "Ana@Example.com"}})),
        3600);
    // Unknown addresses are limited the same way, so the limit reveals nothing.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "x@example.com"}}))
                .status,
            200);
    // The three requests above passed although this client had already reached the limit for ana,
    // so the count belongs to the pair of address and account.
    expectLimited(
        call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "x@example.com"}})),
        3600);
}

TEST_F(RateLimitTest, ContactFormIsFivePerAddressPer10Minutes) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("POST", "/api/contact", contactBody(i)).status, 201) << i;
    // Accepted submissions are what count here, unlike sign-in, where failures do.
    expectLimited(call("POST", "/api/contact", contactBody(6)), 600);
}

TEST_F(RateLimitTest, RegistrationIsTenPerAddressPerHour) {
    for (int i = 0; i < 10; ++i)
        registerUser(QStringLiteral("user%1").arg(i));
    const HttpResult r = call("POST", "/api/auth/register",
                              json::Value(json::Object{{"username", "once"},
                                                       {"name", "Once"},
                                                       {"email", "once@example.com"},
                                                       {"password", "secreto-11"}}));
    // The username and e-mail are new, so the refusal comes from the ten successful registrations
    // before it.
    expectLimited(r, 3600);
}

TEST_F(RateLimitTest, FailedPasswordChecksArePerAccountAcrossChangeAndDelete) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const Account bea = registerUser(QStringLiteral("bea"));
    auto change = [&](const Account& who, const QString& current) {
        return call("POST", "/api/auth/change-password",
                    json::Value(json::Object{{"currentPassword", current}, {"newPassword", "nueva-clave"}}),
                    who.access);
    };
    auto remove = [&](const Account& who, const QString& password) {
        return call("POST", "/api/auth/delete-account", json::Value(json::Object{{"password", password}}),
                    who.access);
    };
    // Three failures on one route and two on the other make five. Neither route reaches the limit
    // alone, so the refusals that follow prove that both share one count.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(change(ana, "wrong").status, 400);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(remove(ana, "wrong").status, 400);
    // The right password is sent on purpose: if the limit were not checked first, these calls
    // would really change the password and delete the account.
    expectLimited(change(ana, ana.password), 900);
    expectLimited(remove(ana, ana.password), 900);
    // The account was neither changed nor deleted; other accounts are free.
    EXPECT_EQ(call("GET", "/api/auth/me", {}, ana.access).status, 200);
    EXPECT_EQ(change(bea, bea.password).status, 200);
}

// With limits off (the other suites), repeated failures are never refused.
class NoRateLimitTest : public ServerTest {};

TEST_F(NoRateLimitTest, LimitsOffNeverAnswer429) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // Seven goes past the five allowed for sign-in and, below, for the contact form, so either
    // limit would show if it were active.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", "wrong"))).status, 401);
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody("ana", ana.password))).status, 200);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(call("POST", "/api/contact", contactBody(i)).status, 201);
}
