// Contact messages: the form without a session, its validation, and the
// administrators' list, read mark and deletion.

#include "ServerHarness.h"

#include <thread>

using namespace srvtest;

namespace {
// The arguments are name, email, subject, text, while the object lists the text before the
// subject. All four are strings, so swapping two of them compiles without a warning.
json::Object message(const QString& name, const QString& email, const QString& subject, const QString& text) {
    return json::Object{{"name", name}, {"email", email}, {"message", text}, {"subject", subject}};
}
} // namespace

class ContactTest : public ServerTest {};

TEST_F(ContactTest, TheFormNeedsNoSessionAndAdministratorsManageTheMessages) {
    const Account admin = createAdmin(QStringLiteral("jefa"));
    const Account ana = registerUser(QStringLiteral("ana"));

    const HttpResult first =
        call("POST", "/api/contact", json::Value(message("Luis", "luis@example.com", "Hola", "Primero")));
    ASSERT_EQ(first.status, 201) << first.body.toStdString();
    // Puts a later creation time on the second message. The list is checked newest first, and two
    // messages with the same time would have no certain order.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The blanks around the name must be gone when the list is read below.
    ASSERT_EQ(
        call("POST", "/api/contact", json::Value(message("  Marta ", "marta@example.com", "Duda", "Segundo")))
            .status,
        201);

    const HttpResult list = call("GET", "/api/contact", {}, admin.access);
    ASSERT_EQ(list.status, 200);
    const json::Array all = list.json().toArray();
    ASSERT_EQ(all.size(), 2u);
    const json::Object newest = all[0].toObject();
    // Compares lists, so the order of the fields counts as well as their names.
    EXPECT_EQ(newest.keys(),
              QStringList({"id", "createdAt", "name", "email", "subject", "message", "isRead"}));
    EXPECT_EQ(newest.value(u"name").toString(), QStringLiteral("Marta"));
    EXPECT_EQ(newest.value(u"message").toString(), QStringLiteral("Segundo"));
    EXPECT_FALSE(newest.value(u"isRead").toBool());
    EXPECT_TRUE(newest.value(u"createdAt").toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(all[1].toObject().value(u"subject").toString(), QStringLiteral("Hola"));

    const std::string path = "/api/contact/" + newest.value(u"id").toString().toStdString();
    // Who may list, mark and delete.
    for (const auto& [token, status] : {std::pair<QString, int>{QString(), 401}, {ana.access, 403}}) {
        // An empty token stands for no session and gets 401; an ordinary user gets 403. The
        // message exists, so the refusals come from the access rule and not from a missing id. The
        // refused deletion must leave it in place, as the steps below still use it.
        EXPECT_EQ(call("GET", "/api/contact", {}, token).status, status);
        EXPECT_EQ(call("PUT", path + "/read", json::Value(json::Object{{"isRead", true}}), token).status,
                  status);
        EXPECT_EQ(call("DELETE", path, {}, token).status, status);
    }

    const HttpResult read =
        call("PUT", path + "/read", json::Value(json::Object{{"isRead", true}}), admin.access);
    ASSERT_EQ(read.status, 200);
    EXPECT_TRUE(read.object().value(u"isRead").toBool());
    // Reads the list again, because the answer to the PUT alone would not show that the mark was
    // stored.
    EXPECT_TRUE(call("GET", "/api/contact", {}, admin.access)
                    .json()
                    .toArray()[0]
                    .toObject()
                    .value(u"isRead")
                    .toBool());
    // The mark can be taken back, so the route sets the value it is sent rather than just
    // switching it on.
    EXPECT_FALSE(call("PUT", path + "/read", json::Value(json::Object{{"isRead", false}}), admin.access)
                     .object()
                     .value(u"isRead")
                     .toBool());
    // A string is not taken for a boolean, whatever it says.
    EXPECT_EQ(call("PUT", path + "/read", json::Value(json::Object{{"isRead", "yes"}}), admin.access).status,
              400);
    EXPECT_EQ(
        call("PUT", "/api/contact/missing/read", json::Value(json::Object{{"isRead", true}}), admin.access)
            .status,
        404);

    EXPECT_EQ(call("DELETE", path, {}, admin.access).status, 200);
    // A repeated deletion finds nothing and says so; the list below still holds the other message.
    EXPECT_EQ(call("DELETE", path, {}, admin.access).status, 404);
    EXPECT_EQ(call("GET", "/api/contact", {}, admin.access).json().toArray().size(), 1u);
}

TEST_F(ContactTest, FieldsAreRequiredAndBounded) {
    struct Case {
        json::Object body;
        QString message;
    };
    // A row breaks one rule and keeps the other fields valid, so the exact text shows which check
    // answered. A name of blanks counts as empty. The long values are one over their limit: 201
    // for 200, 10001 for 10000, and 250 letters plus the five of "@x.es" make 255 for 254.
    const std::vector<Case> cases = {
        {message("", "a@example.com", "S", "M"), "El nombre es requerido"},
        {message("   ", "a@example.com", "S", "M"), "El nombre es requerido"},
        {message("N", "", "S", "M"), "El email es requerido"},
        {message("N", "sin-arroba", "S", "M"), "Por favor ingresa un email válido"},
        {message("N", "a@example.com", "", "M"), "El asunto es requerido"},
        {message("N", "a@example.com", "S", ""), "El mensaje es requerido"},
        {message(QString(201, 'n'), "a@example.com", "S", "M"),
         "El nombre no puede superar los 200 caracteres"},
        {message("N", "a@example.com", QString(201, 's'), "M"),
         "El asunto no puede superar los 200 caracteres"},
        {message("N", "a@example.com", "S", QString(10001, 'm')),
         "El mensaje no puede superar los 10000 caracteres"},
        {message("N", QString(250, 'e') + "@x.es", "S", "M"), "El email no puede superar los 254 caracteres"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const HttpResult r = call("POST", "/api/contact", json::Value(c.body));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.message(), c.message);
    }
    // The same limits from the other side: 200, 200 and 10000 characters are still accepted. "a@b"
    // shows that the address needs no dot after the at sign.
    EXPECT_EQ(call("POST", "/api/contact",
                   json::Value(message(QString(200, 'n'), "a@b", QString(200, 's'), QString(10000, 'm'))))
                  .status,
              201);
}
