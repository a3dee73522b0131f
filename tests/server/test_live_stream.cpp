// Live updates: the change stream (Server-Sent Events) tells a signed-in
// client its new cursor when something it may see changes, keeps beating,
// ends when its session ends, is capped per user, and (PostgreSQL run)
// hears changes made through another server on the same database.

#include "ServerHarness.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace srvtest;

namespace {

ServerOptions streamOptions(const QString& sharedUrl = {}) {
    ServerOptions o;
    o.env[QStringLiteral("ORQUEL_SERVER_STREAM_HEARTBEAT")] = QStringLiteral("0.3");
    o.env[QStringLiteral("ORQUEL_SERVER_JWT_SECRET")] =
        QStringLiteral("one-secret-for-both-servers-0123456789");
    o.sharedDatabaseUrl = sharedUrl;
    return o;
}

// An open stream on a raw connection: what has arrived so far.
class Stream {
public:
    Stream(int port, const QString& token, const QByteArray& query = {}) {
        _fd = connectTo(port, 10);
        if (_fd < 0) return;
        sendAll(_fd, "GET /api/changes/stream" + query +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
                         "\r\n\r\n");
    }
    ~Stream() {
        if (_fd >= 0) ::close(_fd);
    }
    // Reads until `needle` has arrived after `from`, the connection closes,
    // or `waitMs` passed; true when it arrived.
    bool waitFor(const QByteArray& needle, int waitMs, qsizetype from = 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (_text.indexOf(needle, from) < 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || _closed) return false;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0)
                _closed = true;
            else
                _text.append(buf, n);
        }
        return true;
    }
    const QByteArray& text() const { return _text; }
    bool closed() const { return _closed; }

private:
    int _fd = -1;
    QByteArray _text;
    bool _closed = false;
};

} // namespace

class LiveStreamTest : public ServerTest {
protected:
    ServerOptions options() const override { return streamOptions(); }
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a = registerUser(QStringLiteral("ana"));
        b = registerUser(QStringLiteral("bea"));
    }
    QString createCatalog(const Account& who) {
        const json::Object body{
            {"name", "Libros"}, {"description", "Descripción suficiente"}, {"headers", json::Array{"A"}}};
        return call("POST", "/api/catalog", json::Value(body), who.access)
            .object()
            .value(u"data")
            .toObject()
            .value(u"id")
            .toString();
    }
    Account a, b;
};

TEST_F(LiveStreamTest, TellsTheNewCursorOfVisibleChangesAndEndsWithTheSession) {
    const QString mine = createCatalog(a);
    const QString theirs = createCatalog(b);
    Stream stream(server().port(), a.access);
    ASSERT_TRUE(stream.waitFor("event: cursor", 5000)) << stream.text().toStdString();
    EXPECT_TRUE(stream.text().contains("text/event-stream"));
    ASSERT_TRUE(stream.waitFor(": ping", 5000));

    // Another user's change: beats go on, no cursor event.
    qsizetype from = stream.text().size();
    const json::Object op{{"opId", "o1"}, {"op", "upsert"}, {"row", json::Object{{"_id", "1"}}}};
    ASSERT_EQ(call("POST", "/api/catalog/" + theirs.toStdString() + "/rows",
                   json::Value(json::Object{{"ops", json::Array{op}}}), b.access)
                  .status,
              200);
    ASSERT_TRUE(stream.waitFor(": ping", 5000, from));
    ASSERT_TRUE(stream.waitFor(": ping", 5000, stream.text().size()));
    EXPECT_EQ(stream.text().indexOf("event: cursor", from), -1);

    // A change the caller may see: its cursor, the one the feed answers.
    from = stream.text().size();
    ASSERT_EQ(call("POST", "/api/catalog/" + mine.toStdString() + "/rows",
                   json::Value(json::Object{{"ops", json::Array{op}}}), a.access)
                  .status,
              200);
    ASSERT_TRUE(stream.waitFor("event: cursor", 5000, from));
    const qint64 cursor = call("GET", "/api/changes", {}, a.access).object().value(u"cursor").toInt();
    EXPECT_GE(stream.text().indexOf("\"cursor\":" + QByteArray::number(cursor), from), from);

    // Signing out ends the stream.
    ASSERT_EQ(
        call("POST", "/api/auth/logout", json::Value(json::Object{{"refreshToken", a.refresh}}), a.access)
            .status,
        200);
    EXPECT_TRUE(stream.waitFor("event: end", 5000));
    // The answer ends (its last chunk); the connection may serve another request.
    EXPECT_TRUE(stream.waitFor("\r\n0\r\n\r\n", 5000));
}

TEST_F(LiveStreamTest, StreamsAreCappedPerUserAndRefusedWithoutASession) {
    std::vector<std::unique_ptr<Stream>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<Stream>(server().port(), a.access));
        ASSERT_TRUE(open.back()->waitFor("event: cursor", 5000));
    }
    Stream fifth(server().port(), a.access);
    ASSERT_TRUE(fifth.waitFor("\r\n\r\n", 5000));
    EXPECT_TRUE(fifth.text().startsWith("HTTP/1.1 429")) << fifth.text().toStdString();
    Stream other(server().port(), b.access);
    EXPECT_TRUE(other.waitFor("event: cursor", 5000));
    Stream anonymous(server().port(), QStringLiteral("not-a-token"));
    ASSERT_TRUE(anonymous.waitFor("\r\n\r\n", 5000));
    EXPECT_TRUE(anonymous.text().startsWith("HTTP/1.1 401"));
    // A closed stream gives its place back.
    open.pop_back();
    bool reopened = false;
    for (int i = 0; i < 20 && !reopened; ++i) {
        Stream again(server().port(), a.access);
        reopened = again.waitFor("event: cursor", 1000);
    }
    EXPECT_TRUE(reopened);
}

// Two servers on one PostgreSQL database: a change made through the first
// reaches a stream open on the second through LISTEN/NOTIFY, well before the
// listener's own periodic wake-up (5 s).
TEST_F(LiveStreamTest, AChangeThroughOneServerReachesAStreamOnAnother) {
    if (!wantsPostgres()) GTEST_SKIP() << "servers share a database only on PostgreSQL";
    ServerProcess second(streamOptions(server().databaseUrl()));
    ASSERT_TRUE(second.started()) << second.startError().toStdString();
    const QString mine = createCatalog(a);
    Stream stream(second.port(), a.access);
    ASSERT_TRUE(stream.waitFor("event: cursor", 5000)) << stream.text().toStdString();
    const qsizetype from = stream.text().size();
    const auto sent = std::chrono::steady_clock::now();
    const json::Object op{{"opId", "x1"}, {"op", "upsert"}, {"row", json::Object{{"_id", "1"}}}};
    ASSERT_EQ(call("POST", "/api/catalog/" + mine.toStdString() + "/rows",
                   json::Value(json::Object{{"ops", json::Array{op}}}), a.access)
                  .status,
              200);
    ASSERT_TRUE(stream.waitFor("event: cursor", 3000, from)) << stream.text().toStdString();
    std::printf("change through one server seen by a stream on the other after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
}
