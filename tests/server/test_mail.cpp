// Reset mail through an SMTP relay (ORQUEL_SERVER_SMTP_URL): delivered in
// the background, kept in the outbox when the relay does not take it, and
// relays that would need a password in clear are refused.

#include "ServerHarness.h"

#include <QDir>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace srvtest;

namespace {

// A minimal SMTP server that accepts every message and records it.
class FakeRelay {
public:
    struct Mail {
        QByteArray from, to, data;
    };

    FakeRelay() {
        _listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        _port = ntohs(addr.sin_port);
        ::listen(_listen, 4);
        _thread = std::thread([this] { serve(); });
    }
    ~FakeRelay() {
        _stop = true;
        ::shutdown(_listen, SHUT_RDWR);
        ::close(_listen);
        _thread.join();
    }
    int port() const { return _port; }
    std::vector<Mail> mails() {
        std::lock_guard lock(_mutex);
        return _mails;
    }
    bool waitForMails(size_t n) {
        for (int i = 0; i < 500; ++i) {
            if (mails().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void serve() {
        while (!_stop) {
            const int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0) return;
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            session(fd);
            ::close(fd);
        }
    }
    static void say(int fd, const char* text) { ::send(fd, text, std::strlen(text), MSG_NOSIGNAL); }
    void session(int fd) {
        say(fd, "220 fake relay\r\n");
        QByteArray buffer;
        Mail mail;
        bool inData = false;
        char buf[4096];
        while (true) {
            if (inData) {
                const qsizetype end = buffer.indexOf("\r\n.\r\n");
                if (end >= 0) {
                    mail.data = buffer.left(end + 2);
                    buffer.remove(0, end + 5);
                    inData = false;
                    {
                        std::lock_guard lock(_mutex);
                        _mails.push_back(mail);
                    }
                    say(fd, "250 queued\r\n");
                    continue;
                }
            } else {
                const qsizetype eol = buffer.indexOf("\r\n");
                if (eol >= 0) {
                    const QByteArray line = buffer.left(eol);
                    buffer.remove(0, eol + 2);
                    if (line.startsWith("EHLO"))
                        say(fd, "250-fake\r\n250 8BITMIME\r\n");
                    else if (line.startsWith("MAIL FROM:"))
                        mail.from = line.mid(10), say(fd, "250 ok\r\n");
                    else if (line.startsWith("RCPT TO:"))
                        mail.to = line.mid(8), say(fd, "250 ok\r\n");
                    else if (line == "DATA")
                        inData = true, say(fd, "354 go on\r\n");
                    else if (line == "QUIT") {
                        say(fd, "221 bye\r\n");
                        return;
                    } else
                        say(fd, "502 unknown\r\n");
                    continue;
                }
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            buffer.append(buf, n);
        }
    }

    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<Mail> _mails;
};

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

QStringList outbox(const ServerProcess& p) {
    return QDir(p.outboxDir()).entryList({QStringLiteral("*.eml")}, QDir::Files);
}

json::Value registration(const char* name) {
    return json::Object{{"username", name},
                        {"name", name},
                        {"email", QString::fromLatin1(name) + "@example.com"},
                        {"password", "secreto-1"}};
}

} // namespace

class MailTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (wantsPostgres() && postgresAdminUrl().isEmpty())
            GTEST_SKIP() << "ORQUEL_TEST_POSTGRES_URL is not set: no PostgreSQL cluster for this run";
    }
};

TEST_F(MailTest, ResetMailGoesThroughTheRelay) {
    FakeRelay relay;
    ServerOptions o;
    o.env[QStringLiteral("ORQUEL_SERVER_SMTP_URL")] = QStringLiteral("smtp://127.0.0.1:%1").arg(relay.port());
    ServerProcess p(o);
    ASSERT_TRUE(p.started()) << p.startError().toStdString();
    ASSERT_EQ(p.call("POST", "/api/auth/register", registration("ana")).status, 201);

    ASSERT_EQ(
        p.call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "ana@example.com"}}))
            .status,
        200);
    ASSERT_TRUE(relay.waitForMails(1));
    const auto mail = relay.mails().at(0);
    EXPECT_EQ(mail.to, "<ana@example.com>");
    EXPECT_TRUE(mail.from.startsWith("<no-reply@")) << mail.from.toStdString();
    EXPECT_TRUE(mail.data.contains("To: <ana@example.com>\r\n"));
    EXPECT_TRUE(outbox(p).isEmpty());

    const QString token = QRegularExpression(QStringLiteral("reset-password\\?token=([A-Za-z0-9_-]+)"))
                              .match(QString::fromUtf8(mail.data))
                              .captured(1);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(p.call("POST", "/api/auth/reset-password",
                     json::Value(json::Object{{"token", token}, {"newPassword", "clave-nueva"}}))
                  .status,
              200);
    EXPECT_EQ(p.call("POST", "/api/auth/login",
                     json::Value(json::Object{{"emailOrUsername", "ana"}, {"password", "clave-nueva"}}))
                  .status,
              200);
}

TEST_F(MailTest, MailTheRelayDoesNotTakeStaysInTheOutbox) {
    ServerOptions o;
    o.env[QStringLiteral("ORQUEL_SERVER_SMTP_URL")] = QStringLiteral("smtp://127.0.0.1:%1").arg(closedPort());
    ServerProcess p(o);
    ASSERT_TRUE(p.started()) << p.startError().toStdString();
    ASSERT_EQ(p.call("POST", "/api/auth/register", registration("bea")).status, 201);
    ASSERT_EQ(
        p.call("POST", "/api/auth/forgot-password", json::Value(json::Object{{"email", "bea@example.com"}}))
            .status,
        200);
    for (int i = 0; i < 500 && outbox(p).isEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(outbox(p).size(), 1);
}

TEST_F(MailTest, RelaysThatNeedAPasswordInClearAreRefused) {
    for (const QString& url : {QStringLiteral("smtp://user:secret@127.0.0.1:25"),
                               QStringLiteral("smtps://127.0.0.1:465"), QStringLiteral("not a url")}) {
        SCOPED_TRACE(url.toStdString());
        ServerOptions o;
        o.env[QStringLiteral("ORQUEL_SERVER_SMTP_URL")] = url;
        ServerProcess p(o);
        EXPECT_FALSE(p.started());
        EXPECT_FALSE(p.startError().contains(QStringLiteral("secret")));
    }
}
