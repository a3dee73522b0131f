// The input rules against a running server: every text field of
// registration, sign-in, password reset, the profile, user creation by an
// administrator, catalogs and the contact form refuses what could not be
// stored and read back as sent (a trailing line break where one line is
// expected, NUL and other control characters, unpaired surrogates) with 400
// and a message, on SQLite and on PostgreSQL alike. One table of values also
// goes through the application's own validators, which must agree.

#include "ServerHarness.h"
#include "utils/Validators.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <set>

using namespace srvtest;

namespace {

// What is appended to a valid value, as JSON text (so that unpaired
// surrogates, which our serialiser never writes, can be sent too).
struct Variant {
    const char* what;
    // Holds an escape for the server's JSON parser, not the character itself: the C++ text "\\n"
    // is a backslash and an n, which become a line feed once the body is parsed.
    const char* json;
    bool fineOnSeveralLines; // tab and line breaks where a field has several lines
};
// Bad characters stand both at the very end and before an x. The first kind catches a server that
// trims before it checks, as trimming would hide a trailing line break; the second catches one
// that looks at the end alone. The last entry has both halves of a pair, but low before high,
// which is still not a character.
const Variant kVariants[] = {
    {"trailing line feed", "\\n", true},
    {"trailing carriage return", "\\r", true},
    {"tab inside", "\\tx", true},
    {"NUL", "\\u0000", false},
    {"NUL inside", "\\u0000x", false},
    {"escape", "\\u001b[31m", false},
    {"delete", "\\u007f", false},
    {"C1 control (NEL)", "\\u0085", false},
    {"unpaired high surrogate", "\\ud800x", false},
    {"unpaired low surrogate", "\\udc00", false},
    {"surrogates in the wrong order", "\\udc00\\ud800", false},
};

// Chooses the token a request carries: none, that of the ordinary account, or that of the
// administrator.
enum class Who { Nobody, User, Admin };

// One text field of one route. `body` is JSON text in which "^" marks
// where the variant goes (after a valid value).
struct Field {
    const char* route;
    const char* method;
    // May hold "{user}", which the test replaces with the id of the ordinary account, known only
    // once that account is registered.
    const char* path;
    Who who;
    const char* field;
    // Without the mark the body has to be valid in full, so that a 400 can be put down to the
    // variant. The mark must appear once, because the replacement changes each "^" it finds.
    const char* body;
    // Works together with fineOnSeveralLines: a variant is expected to pass only when both are
    // true. An address ending in a line feed is accepted, while an address with NUL, or a name
    // with a line feed, is refused.
    bool severalLines;
    // Compared only for the pairs expected to pass, so on rows with severalLines false it has no
    // effect on the result.
    int acceptedStatus;
};

// The 25 rows are crossed with the 11 variants, which makes 275 requests. Registration rows can
// reuse the same user name and address because all their variants must be refused; a row there
// that allowed several lines would create an account and upset the count of users at the end of
// the test.
const Field kFields[] = {
    // Registration and administrators' user creation.
    {"register", "POST", "/api/auth/register", Who::Nobody, "username",
     R"({"username":"eva^","name":"Eva","email":"eva@example.com","password":"secreto-1"})", false, 201},
    {"register", "POST", "/api/auth/register", Who::Nobody, "name",
     R"({"username":"eva","name":"Eva^","email":"eva@example.com","password":"secreto-1"})", false, 201},
    {"register", "POST", "/api/auth/register", Who::Nobody, "email",
     R"({"username":"eva","name":"Eva","email":"eva@example.com^","password":"secreto-1"})", false, 201},
    {"create user", "POST", "/api/user", Who::Admin, "username",
     R"({"username":"eva^","name":"Eva","email":"eva@example.com","password":"secreto-1","role":"User"})",
     false, 201},
    {"create user", "POST", "/api/user", Who::Admin, "name",
     R"({"username":"eva","name":"Eva^","email":"eva@example.com","password":"secreto-1","role":"User"})",
     false, 201},
    {"create user", "POST", "/api/user", Who::Admin, "email",
     R"({"username":"eva","name":"Eva","email":"eva@example.com^","password":"secreto-1","role":"User"})",
     false, 201},
    // The profile, own and through an administrator.
    {"profile", "PUT", "/api/user/profile", Who::User, "name", R"({"name":"Ana^"})", false, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "username", R"({"username":"ana^"})", false, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "fullName", R"({"fullName":"Ana López^"})", false,
     200},
    {"profile", "PUT", "/api/user/profile", Who::User, "phone", R"({"phone":"+34 600^"})", false, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "company", R"({"company":"Mi Empresa^"})", false, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "occupation", R"({"occupation":"Dev^"})", false, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "address", R"({"address":"Calle 1^"})", true, 200},
    {"profile", "PUT", "/api/user/profile", Who::User, "profileImageUrl",
     R"({"profileImageUrl":"https://example.com/a.png^"})", false, 200},
    {"profile by admin", "PUT", "/api/user/{user}/profile", Who::Admin, "name", R"({"name":"Ana^"})", false,
     200},
    {"profile by admin", "PUT", "/api/user/{user}/profile", Who::Admin, "address",
     R"({"address":"Calle 1^"})", true, 200},
    // Catalogs.
    {"catalog", "POST", "/api/catalog", Who::User, "name",
     R"({"name":"Libros^","description":"Una descripción","headers":["A"],"rows":[]})", false, 201},
    {"catalog", "POST", "/api/catalog", Who::User, "description",
     R"({"name":"Libros","description":"Una descripción^","headers":["A"],"rows":[]})", true, 201},
    {"catalog", "POST", "/api/catalog", Who::User, "headers",
     R"({"name":"Libros","description":"Una descripción","headers":["A^"],"rows":[]})", true, 201},
    {"catalog", "POST", "/api/catalog", Who::User, "miniatura",
     R"({"name":"Libros","description":"Una descripción","headers":["A"],"rows":[],"miniatura":"https://x.y/a^"})",
     false, 201},
    {"catalog", "POST", "/api/catalog", Who::User, "imagenUrl",
     R"({"name":"Libros","description":"Una descripción","headers":["A"],"rows":[],"imagenUrl":"https://x.y/a^"})",
     false, 201},
    // The contact form: a line break in the sender would reach a mailto: address.
    {"contact", "POST", "/api/contact", Who::Nobody, "name",
     R"({"name":"Luis^","email":"luis@example.com","subject":"Hola","message":"Texto"})", false, 201},
    {"contact", "POST", "/api/contact", Who::Nobody, "email",
     R"({"name":"Luis","email":"luis@example.com^","subject":"Hola","message":"Texto"})", false, 201},
    {"contact", "POST", "/api/contact", Who::Nobody, "subject",
     R"({"name":"Luis","email":"luis@example.com","subject":"Hola^","message":"Texto"})", false, 201},
    {"contact", "POST", "/api/contact", Who::Nobody, "message",
     R"({"name":"Luis","email":"luis@example.com","subject":"Hola","message":"Texto^"})", true, 201},
};

// Adds nothing to the harness fixture but a suite name. The tests count on starting without
// accounts: several register "ana" again, and one expects exactly two users at its end.
class InputRulesTest : public ServerTest {};

} // namespace

// Sends every field with every variant and sorts the answers by the two flags. Afterwards it looks
// at the stored accounts and the server's log, since a right status alone would not show that
// nothing was written.
TEST_F(InputRulesTest, EveryTextFieldRefusesWhatCouldNotBeStoredAsSent) {
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const Account ana = registerUser(QStringLiteral("ana"));
    // Counts the pairs expected to pass. Five rows allow several lines and three variants are fine
    // there, so it ends at 15.
    int accepted = 0;
    for (const Field& f : kFields) {
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(std::string(f.route) + " / " + f.field + " / " + v.what);
            // A new copy is needed for each variant, because the replacement below uses up the
            // mark.
            QByteArray body(f.body);
            body.replace('^', v.json);
            std::string path = f.path;
            // The 6 below is the length of "{user}"; the two must change together.
            if (const auto at = path.find("{user}"); at != std::string::npos)
                path.replace(at, 6, ana.id.toStdString());
            // An empty token stands for a request made without signing in.
            const QString token = f.who == Who::Admin  ? admin.access
                                  : f.who == Who::User ? ana.access
                                                       : QString();
            // The body goes out as bytes already written. Building it from a json::Value would
            // pass it through the serialiser, which does not write unpaired surrogates.
            const HttpResult r = server().rawBody(f.method, path, body, "application/json", token);
            if (f.severalLines && v.fineOnSeveralLines) {
                EXPECT_EQ(r.status, f.acceptedStatus) << r.body.toStdString();
                ++accepted;
            } else {
                EXPECT_EQ(r.status, 400) << r.body.toStdString();
                // The refusal must also say something to the user, so a bare 400 is not enough.
                EXPECT_FALSE(r.message().isEmpty());
            }
        }
    }
    // Guards against a table or flags edited so that no pair is expected to pass, which would
    // leave the accepting branch untried.
    EXPECT_GT(accepted, 0);
    // Nothing refused was stored: the only accounts are the two made above.
    const HttpResult users = call("GET", "/api/user", {}, admin.access);
    // Stops here on failure, since the size of a list that did not arrive would say nothing.
    ASSERT_EQ(users.status, 200);
    // The two are "jefa" and "ana". A registration or user creation wrongly accepted in the loop
    // would make it three or more.
    EXPECT_EQ(users.json().toArray().size(), 2u);
    const json::Object me = call("GET", "/api/auth/me", {}, ana.access).object();
    // The variants that pass change the address but never the name, so the name must still be the
    // one given at registration.
    EXPECT_EQ(me.value(u"name").toString(), ana.name);
    // The server stays up and well after all of it.
    EXPECT_EQ(call("GET", "/api/health").status, 200);
    // Searches the log as well as the answers, with spaces around the number so that a longer
    // number containing 500 does not match.
    EXPECT_FALSE(server().log().contains(" 500 "));
}

// The counterpart of the refusals: a check that is too strict, or a store that alters text, fails
// here. Values are written by one request and read back by another.
TEST_F(InputRulesTest, TextOutsideTheBasicPlaneAndLineBreaksWhereAllowedComeBackAsSent) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // Both code points lie above U+FFFF, so QString holds each as a high and a low surrogate. A
    // check that refused any surrogate, instead of unpaired ones, would refuse this name.
    const QString name =
        QStringLiteral("Ana ") + QString::fromUcs4(U"\U0001F600\U00010078") + QStringLiteral(" ñ");
    // Mixes a bare line feed, a carriage return with line feed, and a tab, so that turning line
    // endings into one form would show as a difference.
    const QString address = QStringLiteral("Calle Mayor 1\n28001 Madrid\r\n\tEspaña");
    const HttpResult put = call("PUT", "/api/user/profile",
                                json::Value(json::Object{{"name", name}, {"address", address}}), ana.access);
    ASSERT_EQ(put.status, 200) << put.body.toStdString();
    const json::Object me = call("GET", "/api/auth/me", {}, ana.access).object();
    EXPECT_EQ(me.value(u"name").toString(), name);
    EXPECT_EQ(me.value(u"address").toString(), address);

    const QString description =
        QStringLiteral("Primera línea\nSegunda línea ") + QString::fromUcs4(U"\U0001F4DA");
    // Uses the same name as the profile, so the rule for characters outside the basic plane is
    // tried on a catalog too, along with line breaks in the description and in a column header.
    const HttpResult created = call("POST", "/api/catalog",
                                    json::Value(json::Object{{"name", name},
                                                             {"description", description},
                                                             {"headers", json::Array{"Título\nlargo"}},
                                                             {"rows", json::Array{}}}),
                                    ana.access);
    // The id read next exists only if the catalog was created, so a failure ends the test here.
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString id = created.object().value(u"data").toObject().value(u"id").toString();
    const json::Object back =
        call("GET", "/api/catalog/" + id.toStdString(), {}, ana.access).object().value(u"data").toObject();
    EXPECT_EQ(back.value(u"name").toString(), name);
    EXPECT_EQ(back.value(u"description").toString(), description);
    EXPECT_EQ(back.value(u"headers").toArray().at(0).toString(), QStringLiteral("Título\nlargo"));
}

// Tells three outcomes apart: text refused as malformed, a credential that is merely wrong, and a
// sign-in name that is trimmed. The last check signs in as " ana\n" and expects 200, although
// registration refuses a user name with a trailing line feed.
TEST_F(InputRulesTest, LookUpsNeverReachTheDatabaseWithTextItCannotHold) {
    // Sign-in names and reset addresses are looked up, not stored; passwords
    // are hashed and tokens looked up by their hash: a wrong one with odd
    // characters is just wrong, never a failure of the database.
    const Account ana = registerUser(QStringLiteral("ana"));
    const struct {
        const char* path;
        QByteArray body;
        // Malformed names and addresses give 400. An odd password or refresh token gives 401, the
        // answer for wrong credentials, and the odd reset token gives 400 even though the new
        // password beside it is an ordinary one.
        int status;
    } cases[] = {
        {"/api/auth/login", R"({"emailOrUsername":"ana\u0000","password":"x"})", 400},
        {"/api/auth/login", R"({"emailOrUsername":"a\u001bna","password":"x"})", 400},
        {"/api/auth/login", R"({"emailOrUsername":"ana\ud800","password":"x"})", 400},
        {"/api/auth/forgot-password", R"({"email":"ana@example.com\u0000"})", 400},
        {"/api/auth/forgot-password", R"({"email":"ana@example.com\udc00"})", 400},
        {"/api/auth/login", R"({"emailOrUsername":"ana","password":"x\u0000y"})", 401},
        {"/api/auth/refresh", R"({"refreshToken":"x\u0000\ud800"})", 401},
        {"/api/auth/reset-password", R"({"token":"x\u0000","newPassword":"secreto-nuevo"})", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const HttpResult r = server().rawBody("POST", c.path, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.message().isEmpty());
    }
    EXPECT_FALSE(server().log().contains(" 500 "));
    // Surrounding white space of a sign-in name is dropped, as before.
    EXPECT_EQ(server()
                  .rawBody("POST", "/api/auth/login",
                           R"({"emailOrUsername":" ana\n","password":")" + ana.password.toUtf8() + R"("})")
                  .status,
              200);
}

// Sends identifiers that no lookup should see and expects 404 on four routes, rather than a
// database error.
TEST_F(InputRulesTest, IdentifiersInPathsAreCheckedBeforeAnyLookUp) {
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const Account ana = registerUser(QStringLiteral("ana"));
    // Percent-encoded, as they travel in a URL: NUL alone, NUL between letters, a trailing line
    // feed, and the two UTF-8 bytes of ñ. The last is made of plain letters and is odd only in its
    // length of 101.
    const std::vector<std::string> ids = {"%00", "x%00y", "abc%0A", "%C3%B1", std::string(101, 'a')};
    for (const std::string& bad : ids) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call("GET", "/api/user/" + bad, {}, admin.access).status, 404);
        EXPECT_EQ(call("GET", "/api/catalog/" + bad, {}, ana.access).status, 404);
        EXPECT_EQ(call("DELETE", "/api/contact/" + bad, {}, admin.access).status, 404);
        // The body is valid and the caller is the administrator, which leaves the identifier as
        // the reason for the refusal.
        EXPECT_EQ(call("PUT", "/api/contact/" + bad + "/read", json::Value(json::Object{{"isRead", true}}),
                       admin.access)
                      .status,
                  404);
    }
    EXPECT_FALSE(server().log().contains(" 500 "));
}

// Tries the largest accepted catalog first and then goes over one limit at a time, so that a
// failing case points to its own limit.
TEST_F(InputRulesTest, CatalogFieldsHaveGenerousBounds) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // Builds and posts a catalog without rows. All its headers are the same run of "c", so the
    // accepted case with 1000 columns also relies on repeated column names being allowed.
    auto catalog = [&](const QString& name, const QString& description, int columns, int columnLength) {
        json::Array headers;
        for (int i = 0; i < columns; ++i)
            headers.push_back(QString(columnLength, QLatin1Char('c')));
        return call(
            "POST", "/api/catalog",
            json::Value(json::Object{
                {"name", name}, {"description", description}, {"headers", headers}, {"rows", json::Array{}}}),
            ana.access);
    };
    // An ordinary description for the cases that test something else.
    const QString description(20, QLatin1Char('d'));
    // The first case sits on all four limits at once: 500 characters of name, 50,000 of
    // description, 1000 columns and 500 characters per column. The "one over" cases add a single
    // unit, and the two huge ones check that far larger input still gets a 400 with a message.
    const struct {
        const char* what;
        QString name;
        QString description;
        int columns;
        int columnLength;
        int status;
    } cases[] = {
        {"largest allowed", QString(500, 'n'), QString(50000, 'd'), 1000, 500, 201},
        {"name of 1 MB", QString(1 << 20, 'n'), description, 1, 5, 400},
        {"name one over", QString(501, 'n'), description, 1, 5, 400},
        {"description one over", QStringLiteral("N"), QString(50001, 'd'), 1, 5, 400},
        {"1001 columns", QStringLiteral("N"), description, 1001, 5, 400},
        {"100,000 columns", QStringLiteral("N"), description, 100000, 1, 400},
        {"column name one over", QStringLiteral("N"), description, 1, 501, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpResult r = catalog(c.name, c.description, c.columns, c.columnLength);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 400) {
            EXPECT_FALSE(r.message().isEmpty());
        }
    }
    // The first case is the one that should have been stored; a second catalog would mean that a
    // refused one was kept.
    EXPECT_EQ(call("GET", "/api/catalog", {}, ana.access).object().value(u"catalogs").toArray().size(), 1u);
}

// One table of values through both sides: the application's validators and
// the server's registration must accept and refuse the same ones.
TEST_F(InputRulesTest, TheApplicationAndTheServerAgreeOnEveryValue) {
    // Built from a QChar because a NUL inside a plain string literal would end the text when it is
    // converted to QString.
    const QString nul = QString(QChar(0));
    const QString lone = QString(QChar(0xD800));
    // No expected result is written beside the values: the validator's answer is the expectation
    // for the server. Values may be added freely, as long as no two accepted ones name the same
    // account.
    const QStringList usernames = {
        "eva",
        "eva_1-x",
        "ab",
        QString(30, 'u'),
        QString(31, 'u'),
        "eva\n",
        "eva" + nul,
        "eva\r",
        "\neva",
        "eva\t",
        "eva maria",
        "peña",
        "ev" + lone,
        "eva\x1b",
        "",
        "   ",
        QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600"),
    };
    // These are registered as they stand, so two accepted ones must not be the same address. The
    // long one has 256 characters: 2 before the run of "b", 250 in it and 4 after.
    const QStringList emails = {
        "eva@example.com",
        "eva@example.com\n",
        "eva@example.com" + nul,
        "eva@example.c",
        " eva@example.com",
        "eva@example.com\r",
        "luis@example.com\nbcc@x.y",
        "a@" + QString(250, 'b') + ".com",
        "",
        "eva@example.co" + lone,
    };
    const QStringList names = {"Eva", "Eva\n", "Eva" + nul, "Eva\x01", "Eva" + lone, "   ", "Eva López ñ"};
    // Chosen to expose two ways of counting. 600 times ñ is 600 UTF-16 units but 1200 bytes of
    // UTF-8, and six emoji are 12 units; a side that measured bytes against a limit near 1024
    // would disagree with one that measured units.
    const QStringList passwords = {
        "secreto",
        "12345",
        QString(600, QChar(0x00F1)),
        QString(1024, 'p'),
        QString(1025, 'p'),
        QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600")};

    // Shared by all the loops below through fresh, so that generated names never repeat within the
    // test.
    int n = 0;
    // Registers one account from the four values and returns just the status, which is all the
    // comparison needs.
    auto registerWith = [&](const QString& username, const QString& name, const QString& email,
                            const QString& password) {
        // Raw JSON text, so that the unpaired surrogate arrives as it is.
        auto text = [](const QString& s) {
            // Writes the quoted JSON string by hand, one UTF-16 unit at a time.
            QByteArray out = "\"";
            for (const QChar c : s) {
                if (c.unicode() < 0x20 || c.unicode() == '"' || c.unicode() == '\\' || c.isSurrogate())
                    out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
                else
                    out += QString(c).toUtf8();
            }
            return out + "\"";
        };
        const QByteArray body = "{\"username\":" + text(username) + ",\"name\":" + text(name) +
                                ",\"email\":" + text(email) + ",\"password\":" + text(password) + "}";
        return server().rawBody("POST", "/api/auth/register", body).status;
    };
    // Appends the next number to the prefix, giving e1, then e2 or u2. The fields not under test
    // must be new each time, or a clash with an earlier account could pass for a refusal of the
    // value.
    auto fresh = [&n](const char* kind) { return QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(++n); };

    for (const QString& u : usernames) {
        SCOPED_TRACE("username " + u.toStdString());
        // A validator's result converts to true when it has an error to report, so the negation
        // means that the application accepts the value.
        const bool app = !Validators::validateUsername(u);
        const int status = registerWith(u, "Eva", fresh("e") + "@example.com", "secreto");
        EXPECT_EQ(app, status == 201) << status;
        // Stricter than the line above: a refused user name must give 400, so a conflict or a
        // server failure does not count as agreement.
        EXPECT_EQ(status, app ? 201 : 400);
    }
    for (const QString& e : emails) {
        SCOPED_TRACE("email " + e.toStdString());
        const bool app = !Validators::validateEmail(e);
        const int status = registerWith(fresh("u"), "Eva", e, "secreto");
        EXPECT_EQ(app, status == 201) << status;
    }
    // Names are not made unique, unlike the user name and address generated for each of them.
    for (const QString& name : names) {
        SCOPED_TRACE("name " + name.toStdString());
        const bool app = !Validators::validateRequired(name, QStringLiteral("Nombre"));
        const int status = registerWith(fresh("u"), name, fresh("e") + "@example.com", "secreto");
        EXPECT_EQ(app, status == 201) << status;
    }
    for (const QString& p : passwords) {
        // Traces the length, as the values run to 1025 characters. The size is in UTF-16 units, so
        // the six emoji show as 12.
        SCOPED_TRACE("password of " + std::to_string(p.size()) + " units");
        const bool app = !Validators::validatePassword(p);
        const int status = registerWith(fresh("u"), "Eva", fresh("e") + "@example.com", p);
        EXPECT_EQ(app, status == 201) << status;
    }
}

// Each dialect's migrations hold the same versions, and every file is in
// the resources the server reads them from.
TEST(MigrationsTest, BothDatabasesHaveTheSameVersions) {
    const QString root = QStringLiteral(ORQUEL_MIGRATIONS_DIR);
    // Collects the version numbers of one dialect's folder, without going into subfolders, and
    // reports bad or repeated file names on the way.
    auto versions = [&root](const char* dialect) {
        std::set<int> out;
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(dialect), {QStringLiteral("*.sql")},
                        QDir::Files);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            bool ok = false;
            // The version is the text before the first underscore, read as a decimal number:
            // "012_users.sql" would give 12. Without a number there, ok is false.
            const int v = name.section(QLatin1Char('_'), 0, 0).toInt(&ok);
            EXPECT_TRUE(ok) << name.toStdString();
            // Numbers are compared, not text, so "01_a.sql" and "1_b.sql" would clash as two files
            // of version 1.
            EXPECT_TRUE(out.insert(v).second) << "two files of version " << v;
        }
        return out;
    };
    const std::set<int> sqlite = versions("sqlite");
    const std::set<int> postgres = versions("postgres");
    // Two empty sets would be equal, so a wrong directory would otherwise pass the comparison.
    EXPECT_FALSE(sqlite.empty());
    EXPECT_EQ(sqlite, postgres);

    // The resource list lies beside the migrations folder, one level above root.
    QFile qrc(root + QStringLiteral("/../migrations.qrc"));
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    const QString listed = QString::fromUtf8(qrc.readAll());
    // Goes from the files to the list: a migration present on disk but not listed would be missing
    // from the resources built into the server.
    for (const char* dialect : {"sqlite", "postgres"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(dialect), {QStringLiteral("*.sql")},
                        QDir::Files);
        while (it.hasNext()) {
            // Paths in the list are relative to its own folder, hence the fixed "migrations/"
            // prefix instead of root.
            const QString file = QStringLiteral("migrations/%1/%2")
                                     .arg(QLatin1String(dialect), QFileInfo(it.next()).fileName());
            // Matching the tags too keeps a name from being found inside a longer one. It also
            // means that an entry with attributes, such as an alias, would not match.
            EXPECT_TRUE(listed.contains(QStringLiteral("<file>") + file + QStringLiteral("</file>")))
                << file.toStdString() << " is not in migrations.qrc";
        }
    }
}

// Rows are kept as the client wrote them: escapes of any character come back
// as sent, and bytes that are not UTF-8 (which PostgreSQL could not keep) are
// refused.
TEST_F(InputRulesTest, RowsComeBackAsWrittenOrAreRefused) {
    const Account ana = registerUser(QStringLiteral("ana"));
    // Sent as raw text, so the server receives the escapes themselves: NUL, an unpaired surrogate
    // and a line feed in one cell, and a valid pair in the other. Rows may hold what the other
    // text fields refuse.
    const QByteArray rows = R"([{"A":"x\u0000y\ud800\n","B":"\ud83d\ude00"}])";
    const HttpResult created = server().rawBody(
        "POST", "/api/catalog",
        R"({"name":"Filas","description":"Filas tal cual","headers":["A","B"],"rows":)" + rows + "}",
        "application/json", ana.access);
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString id = created.object().value(u"data").toObject().value(u"id").toString();
    const HttpResult back = call("GET", "/api/catalog/" + id.toStdString(), {}, ana.access);
    EXPECT_TRUE(withoutRevisions(back.body).contains("\"rows\":" + rows)) << back.body.toStdString();

    // An ordinary literal is needed here, since a raw one would send the characters \xff instead
    // of the byte. Neither 0xFF nor 0xFE can occur anywhere in valid UTF-8.
    const HttpResult bad = server().rawBody("POST", "/api/catalog",
                                            "{\"name\":\"Filas\",\"description\":\"Filas tal "
                                            "cual\",\"headers\":[\"A\"],\"rows\":[{\"A\":\"\xff\xfe\"}]}",
                                            "application/json", ana.access);
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(bad.message().isEmpty());
}
