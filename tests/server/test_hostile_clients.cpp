// The transport against clients that try to tie the server up: slow and idle
// connections, connection floods from one address, oversized heads, framing
// tricks and range floods. Everything runs on loopback with bounded counts;
// attackers connect from other loopback addresses (127.0.0.2, 127.0.0.3) than
// the well-behaved client (127.0.0.1).

#include "FileHelpers.h"
#include "ServerHarness.h"

#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace srvtest;

namespace {

// A raw client connection, with what it has read but not yet consumed.
class Conn {
public:
    Conn(int port, const char* from = "127.0.0.1", int receiveTimeoutSeconds = 5) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(uint16_t(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{receiveTimeoutSeconds, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~Conn() {
        if (_fd >= 0) ::close(_fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool ok() const { return _fd >= 0; }

    bool send(const QByteArray& data) {
        qsizetype off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(_fd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += n;
        }
        return true;
    }

    struct Answer {
        int status = 0; // 0: none (closed or timed out)
        QByteArray head;
        QByteArray body;
        QByteArray header(const QByteArray& name) const {
            for (const QByteArray& line : head.split('\n')) {
                const int colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }
    };

    // Reads one answer (head and a body of Content-Length bytes).
    Answer read() {
        Answer a;
        qsizetype end = -1;
        while ((end = _pending.indexOf("\r\n\r\n")) < 0)
            if (!fill()) return a;
        a.head = _pending.left(end);
        _pending.remove(0, end + 4);
        const qsizetype eol = a.head.indexOf("\r\n");
        const QByteArray statusLine = eol < 0 ? a.head : a.head.left(eol);
        a.status = statusLine.mid(9, 3).toInt();
        const qsizetype length = a.header("Content-Length").toLongLong();
        while (_pending.size() < length)
            if (!fill()) return {};
        a.body = _pending.left(length);
        _pending.remove(0, length);
        return a;
    }

    // True when the server closes the connection within `ms`; what it still
    // sends meanwhile is dropped.
    bool closedWithin(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[16384];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0) continue;
            const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
        return false;
    }

    // True when nothing arrives (no answer, no close) within `ms`.
    bool silentFor(int ms) {
        pollfd p{_fd, POLLIN, 0};
        return _pending.isEmpty() && ::poll(&p, 1, ms) == 0;
    }

private:
    bool fill() {
        char buf[65536];
        const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        _pending.append(buf, n);
        return true;
    }

    int _fd = -1;
    QByteArray _pending;
};

QByteArray get(const QByteArray& path, const QString& token = {}, const QByteArray& extra = {}) {
    QByteArray r = "GET " + path + " HTTP/1.1\r\nHost: t\r\n";
    if (!token.isEmpty()) r += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    return r + extra + "\r\n";
}

// The server's resident memory in KiB.
qint64 residentKiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One full request from the well-behaved client on a new connection.
int statusOf(int port, const QByteArray& request) {
    Conn c(port);
    if (!c.ok() || !c.send(request)) return 0;
    return c.read().status;
}

} // namespace

class HostileClientsTest : public ServerTest {};

// A few workers only: a transport that gave each waiting connection a
// thread would have none left for the well-behaved client.
class StarvationTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.env = {{QStringLiteral("ORQUEL_SERVER_WORKERS"), QStringLiteral("4")},
                 {QStringLiteral("ORQUEL_SERVER_TRANSFER_THREADS"), QStringLiteral("2")}};
        return o;
    }
};

TEST_F(StarvationTest, SlowAndIdleConnectionsHoldNoWorkerWhileOthersAreAnswered) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const int port = server().port();
    std::vector<std::unique_ptr<Conn>> idle;
    std::vector<std::unique_ptr<Conn>> slow;
    for (int i = 0; i < 150; ++i) {
        idle.push_back(std::make_unique<Conn>(port, "127.0.0.2"));
        slow.push_back(std::make_unique<Conn>(port, "127.0.0.3"));
        ASSERT_TRUE(idle.back()->ok() && slow.back()->ok());
        ASSERT_TRUE(slow.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: t\r\n"));
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (auto& c : slow)
            ASSERT_TRUE(c->send("X-Slow-" + QByteArray::number(round) + ": still coming\r\n"));
        EXPECT_EQ(statusOf(port, get("/api/health")), 200);
        EXPECT_EQ(statusOf(port, get("/api/auth/me", ana.access)), 200);
        EXPECT_EQ(statusOf(port, get("/api/catalog", ana.access)), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The slow heads are still waiting, unanswered and open.
    for (auto& c : slow)
        EXPECT_TRUE(c->silentFor(0));
}

// Short limits, so that closing on time can be seen in a second or two.
class TimeLimitsTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.env = {{QStringLiteral("ORQUEL_SERVER_HEAD_TIMEOUT"), QStringLiteral("1")},
                 {QStringLiteral("ORQUEL_SERVER_BODY_TIMEOUT"), QStringLiteral("1")},
                 {QStringLiteral("ORQUEL_SERVER_IDLE_TIMEOUT"), QStringLiteral("0.5")}};
        return o;
    }
};

TEST_F(TimeLimitsTest, SlowHeadsStalledBodiesAndIdleConnectionsAreClosed) {
    const int port = server().port();
    // A head sent a line at a time, each in time but the whole too late.
    Conn slowHead(port, "127.0.0.2");
    ASSERT_TRUE(slowHead.send("GET /api/health HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
        slowHead.send("X-Line: " + QByteArray::number(i) + "\r\n");
        closed = slowHead.closedWithin(300);
    }
    EXPECT_TRUE(closed) << "a head dripping in must not keep the connection";

    // A body that stops coming.
    Conn stalled(port, "127.0.0.2");
    ASSERT_TRUE(stalled.send("POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                             "Content-Length: 100\r\n\r\n{\"emailOr"));
    EXPECT_TRUE(stalled.closedWithin(4000));

    // A connection that never sends anything.
    Conn silent(port, "127.0.0.2");
    EXPECT_TRUE(silent.closedWithin(4000));

    // A kept-alive connection with nothing more to ask.
    Conn kept(port);
    ASSERT_TRUE(kept.send(get("/api/health")));
    EXPECT_EQ(kept.read().status, 200);
    EXPECT_TRUE(kept.closedWithin(4000));
}

TEST_F(HostileClientsTest, ConnectionsOverThePerAddressLimitAreClosedAtOnce) {
    const int port = server().port();
    constexpr int kLimit = 256;
    std::vector<std::unique_ptr<Conn>> flood;
    for (int i = 0; i < kLimit; ++i) {
        flood.push_back(std::make_unique<Conn>(port, "127.0.0.2"));
        ASSERT_TRUE(flood.back()->ok());
    }
    // One of them still works, so all of them were taken in.
    ASSERT_TRUE(flood.back()->send(get("/api/health")));
    ASSERT_EQ(flood.back()->read().status, 200);

    Conn extra(port, "127.0.0.2");
    ASSERT_TRUE(extra.ok()); // the kernel accepts; the server closes it
    EXPECT_TRUE(extra.closedWithin(3000));
    // Other addresses are served as usual.
    EXPECT_EQ(statusOf(port, get("/api/health")), 200);

    // Once the flood ends, the address may connect again.
    flood.clear();
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        Conn again(port, "127.0.0.2", 1);
        if (again.send(get("/api/health"))) status = again.read().status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(HostileClientsTest, OversizedHeadsAreRefusedAndTheConnectionClosed) {
    const int port = server().port();
    QByteArray manyFields;
    for (int i = 0; i < 101; ++i)
        manyFields += "X-F" + QByteArray::number(i) + ": v\r\n";
    QByteArray allowedFields;
    for (int i = 0; i < 90; ++i)
        allowedFields += "X-F" + QByteArray::number(i) + ": v\r\n";
    struct Case {
        const char* what;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"101 header fields", get("/api/health", {}, manyFields), 431},
        {"a 20 KiB header", get("/api/health", {}, "X-Big: " + QByteArray(20 * 1024, 'a') + "\r\n"), 431},
        {"a 10 KiB target", get("/api/health?q=" + QByteArray(10 * 1024, 'a')), 414},
        {"a 20 KiB target", get("/api/health?q=" + QByteArray(20 * 1024, 'a')), 414},
        {"a 7 KiB target and 10 KiB of headers",
         get("/api/health?q=" + QByteArray(7 * 1024, 'a'), {},
             "X-Big: " + QByteArray(10 * 1024, 'a') + "\r\n"),
         431},
        {"90 header fields", get("/api/health", {}, allowedFields), 200},
        {"a 12 KiB head", get("/api/health", {}, "X-Big: " + QByteArray(12 * 1024, 'a') + "\r\n"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn(port);
        ASSERT_TRUE(conn.send(c.request));
        const Conn::Answer a = conn.read();
        EXPECT_EQ(a.status, c.status) << a.head.toStdString();
        if (c.status != 200) {
            EXPECT_FALSE(json::parse(a.body).toObject().value(u"message").toString().isEmpty());
            EXPECT_TRUE(conn.closedWithin(3000));
        }
    }
}

TEST_F(HostileClientsTest, HeaderFloodsAreRefusedWithoutGrowingMemory) {
    const int port = server().port();
    ASSERT_EQ(statusOf(port, get("/api/health")), 200);
    const qint64 before = residentKiB(server().pid());
    ASSERT_GT(before, 0);
    // 20 requests of 200,000 short header lines each (about 1.8 MB apiece).
    QByteArray lines;
    for (int i = 0; i < 20000; ++i)
        lines += "X-Flood: 1234\r\n";
    for (int r = 0; r < 20; ++r) {
        SCOPED_TRACE(r);
        Conn conn(port, "127.0.0.2");
        ASSERT_TRUE(conn.send("GET /api/health HTTP/1.1\r\nHost: t\r\n"));
        // The server may stop reading once it has refused; that ends the flood.
        for (int i = 0; i < 10 && conn.send(lines); ++i) {
        }
        conn.send("\r\n");
        const Conn::Answer a = conn.read();
        if (a.status != 0) {
            EXPECT_EQ(a.status, 431);
        }
    }
    const qint64 after = residentKiB(server().pid());
    EXPECT_LT(after - before, 32 * 1024)
        << "resident memory grew from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ(statusOf(port, get("/api/health")), 200);
}

TEST_F(HostileClientsTest, BodylessRequestsNeedNoLengthAndFramingErrorsCloseTheConnection) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const int port = server().port();

    // No Content-Length and no Transfer-Encoding: an empty body, answered at
    // once, and the connection stays usable.
    {
        Conn c(port);
        ASSERT_TRUE(c.send("POST /api/auth/logout HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                           ana.access.toUtf8() + "\r\n\r\n"));
        const Conn::Answer a = c.read();
        EXPECT_GE(a.status, 200);
        EXPECT_LT(a.status, 300) << a.head.toStdString() << a.body.toStdString();
        ASSERT_TRUE(c.send(get("/api/health")));
        EXPECT_EQ(c.read().status, 200);
    }

    // Each is answered 400 and closed; the request hidden behind it is never served.
    const QByteArray smuggled = "GET /api/smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
    struct Case {
        const char* what;
        QByteArray request;
    };
    const Case cases[] = {
        {"Content-Length with chunked", "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                                            smuggled},
        {"chunked with Content-Length",
         "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n0\r\n\r\n" +
             smuggled},
        {"two different lengths", "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n"
                                  "Content-Length: 40\r\n\r\n{}" +
                                      smuggled},
        {"a broken chunk size",
         "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
         "zz\r\n{}\r\n0\r\n\r\n" +
             smuggled},
        {"a coding other than chunked",
         "POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n"
         "{}" +
             smuggled},
        {"a malformed request line", "GET /api/health HTTP/1.1 extra\r\nHost: t\r\n\r\n" + smuggled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn(port);
        ASSERT_TRUE(conn.send(c.request));
        const Conn::Answer a = conn.read();
        EXPECT_EQ(a.status, 400) << a.head.toStdString();
        EXPECT_EQ(a.header("Connection").toLower(), "close");
        EXPECT_TRUE(conn.closedWithin(3000));
    }
    EXPECT_FALSE(server().log().contains("/api/smuggled")) << server().log().toStdString();
}

TEST_F(HostileClientsTest, RangesAreLimitedInNumberAndMerged) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const int port = server().port();
    constexpr int64_t kSize = 64 * 1024;
    const HttpResult up = uploadGenerated(port, ana.access, QStringLiteral("profile"),
                                          QStringLiteral("image"), QStringLiteral("p.png"), kSize, 3);
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    const QByteArray path =
        QByteArray::fromStdString(filesPath("download", up.object().value(u"publicUrl").toString()));
    auto ask = [&](const QByteArray& range) {
        Conn c(port);
        c.send(get(path, ana.access, "Range: " + range + "\r\n"));
        return c.read();
    };
    auto repeated = [](const QByteArray& range, int n) {
        QByteArray r = "bytes=" + range;
        for (int i = 1; i < n; ++i)
            r += "," + range;
        return r;
    };
    auto matches = [](const QByteArray& data, int64_t from) {
        for (qsizetype i = 0; i < data.size(); ++i)
            if (data[i] != patternByte(from + i, 3)) return false;
        return true;
    };

    // Too many ranges: refused, whatever they ask for.
    for (const int n : {9, 500}) {
        SCOPED_TRACE(n);
        const Conn::Answer a = ask(repeated("0-", n));
        EXPECT_EQ(a.status, 416);
        EXPECT_EQ(a.header("Content-Range"), "bytes */" + QByteArray::number(kSize));
    }
    // Eight overlapping ranges: merged into one, the body sent once.
    {
        const Conn::Answer a = ask(repeated("0-", 8));
        EXPECT_EQ(a.status, 206);
        EXPECT_EQ(a.header("Content-Range"), "bytes 0-65535/65536");
        EXPECT_EQ(a.body.size(), kSize);
        EXPECT_TRUE(matches(a.body, 0));
    }
    {
        const Conn::Answer a = ask("bytes=10-19,15-29,30-39");
        EXPECT_EQ(a.status, 206);
        EXPECT_EQ(a.header("Content-Range"), "bytes 10-39/65536");
        EXPECT_TRUE(matches(a.body, 10));
    }
    // Separate ranges: one part each.
    {
        const Conn::Answer a = ask("bytes=0-0,100-101,-2");
        EXPECT_EQ(a.status, 206);
        ASSERT_TRUE(a.header("Content-Type").startsWith("multipart/byteranges; boundary="));
        const QByteArray boundary = a.header("Content-Type").mid(a.header("Content-Type").indexOf('=') + 1);
        EXPECT_EQ(a.body.count("--" + boundary + "\r\n"), 3);
        EXPECT_TRUE(a.body.endsWith("--" + boundary + "--\r\n"));
        struct Part {
            const char* range;
            int64_t from;
            int length;
        };
        for (const Part& p : {Part{"bytes 0-0/65536", 0, 1}, Part{"bytes 100-101/65536", 100, 2},
                              Part{"bytes 65534-65535/65536", 65534, 2}}) {
            SCOPED_TRACE(p.range);
            const QByteArray marker = QByteArray("Content-Range: ") + p.range + "\r\n\r\n";
            const qsizetype at = a.body.indexOf(marker);
            ASSERT_GE(at, 0);
            EXPECT_TRUE(matches(a.body.mid(at + marker.size(), p.length), p.from));
            EXPECT_EQ(a.body.mid(at + marker.size() + p.length, 4), "\r\n--");
        }
    }
    // Nothing within the file.
    EXPECT_EQ(ask("bytes=70000-").status, 416);
}

namespace {

// A request head announcing a body of `length` bytes (chunked when 0).
QByteArray postHead(const QByteArray& path, qint64 length, const QString& token = {},
                    const QByteArray& extra = {}) {
    QByteArray r = "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty()) r += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    r += length > 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n"
                    : QByteArray("Transfer-Encoding: chunked\r\n");
    return r + extra + "\r\n";
}

// `size` bytes of a JSON text that never ends, chunked or not.
QByteArray bodyPiece(qsizetype size, bool chunked) {
    const QByteArray text = "[" + QByteArray(size - 1, ' ');
    return chunked ? QByteArray::number(text.size(), 16) + "\r\n" + text + "\r\n" : text;
}

constexpr qint64 k60MiB = 60 * 1024 * 1024;

} // namespace

// Bodies are read only for a route that exists, within that route's own
// limit, and for large bodies only once the session is known: each of these
// is answered while most of its body is still unsent (a server that read
// first would wait for the rest until its body timeout and answer nothing).
TEST_F(HostileClientsTest, BodiesAreReadOnlyAfterTheRouteAndTheSessionAllowThem) {
    const int port = server().port();
    struct Case {
        const char* what;
        QByteArray head;
        bool chunked;
        int status;
    };
    const Case cases[] = {
        {"60 MiB to sign-in", postHead("/api/auth/login", k60MiB), false, 413},
        {"60 MiB to registration", postHead("/api/auth/register", k60MiB), false, 413},
        {"chunked to sign-in", postHead("/api/auth/login", 0), true, 413},
        {"60 MiB to a route that does not exist", postHead("/api/nothing", k60MiB), false, 404},
        {"chunked to a route that does not exist", postHead("/api/nothing", 0), true, 404},
        {"60 MiB catalog without a session", postHead("/api/catalog", k60MiB), false, 401},
        {"60 MiB catalog with a forged session",
         "PUT" + postHead("/api/catalog/x", k60MiB, QStringLiteral("x.y.z")).mid(4), false, 401},
        {"chunked catalog without a session", postHead("/api/catalog", 0), true, 401},
        {"announced catalog without a session",
         postHead("/api/catalog", k60MiB, {}, "Expect: 100-continue\r\n"), false, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn(port, "127.0.0.2");
        ASSERT_TRUE(conn.send(c.head));
        // A megabyte of the body; the server may stop reading before that.
        for (int i = 0; i < 16 && conn.send(bodyPiece(64 * 1024, c.chunked)); ++i) {
        }
        const Conn::Answer a = conn.read();
        EXPECT_EQ(a.status, c.status) << a.head.toStdString();
        EXPECT_FALSE(json::parse(a.body).toObject().value(u"message").toString().isEmpty());
        EXPECT_EQ(a.header("Connection").toLower(), "close");
        EXPECT_TRUE(conn.closedWithin(3000));
    }
    // The limit a small route states is its own.
    Conn conn(port);
    ASSERT_TRUE(conn.send(postHead("/api/auth/login", 20 * 1024)));
    const Conn::Answer a = conn.read();
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(json::parse(a.body).toObject().value(u"message").toString(),
              QStringLiteral("El contenido enviado es demasiado grande (máximo 16 KiB)."));
    // A catalog with a session is read as before (its limit is the large one).
    const Account ana = registerUser(QStringLiteral("ana"));
    const QByteArray catalog =
        R"({"name":"Libros","description":"Libros de la casa","headers":["a"],"rows":[{"_id":"1","Data":{"a":")" +
        QByteArray(200 * 1024, 'x') + R"("}}]})";
    const HttpResult created =
        server().rawBody("POST", "/api/catalog", catalog, "application/json", ana.access);
    EXPECT_EQ(created.status, 201) << created.body.toStdString();
}

// The flood the transport once buffered whole: 64 connections sending 60 MiB
// of JSON to sign-in and 32 to a route that does not exist (7.5 GB resident
// then). Each sends 8 MiB of its body; the server holds none of it.
TEST_F(HostileClientsTest, UnauthenticatedBodyFloodsDoNotGrowMemory) {
    const int port = server().port();
    ASSERT_EQ(statusOf(port, get("/api/health")), 200);
    const qint64 before = residentKiB(server().pid());
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<Conn>> flood;
    for (int i = 0; i < 96; ++i) {
        flood.push_back(std::make_unique<Conn>(port, i % 2 ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(flood.back()->ok());
        ASSERT_TRUE(flood.back()->send(postHead(i < 64 ? "/api/auth/login" : "/api/nothing", k60MiB)));
    }
    const QByteArray piece = bodyPiece(1024 * 1024, false);
    std::vector<bool> open(flood.size(), true);
    for (int round = 0; round < 8; ++round)
        for (size_t i = 0; i < flood.size(); ++i)
            if (open[i]) open[i] = flood[i]->send(piece);
    const qint64 after = residentKiB(server().pid());
    for (size_t i = 0; i < flood.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(flood[i]->read().status, i < 64 ? 413 : 404);
    }
    EXPECT_LT(after - before, 64 * 1024)
        << "resident memory grew from " << before << " KiB to " << after << " KiB";
    flood.clear();
    EXPECT_EQ(statusOf(port, get("/api/health")), 200);
}

// A small budget for bodies in memory, so that filling it takes one catalog.
class BodyBudgetTest : public ServerTest {
protected:
    ServerOptions options() const override {
        ServerOptions o;
        o.env = {{QStringLiteral("ORQUEL_SERVER_BODY_BUDGET"), QString::number(8 * 1024 * 1024)}};
        return o;
    }
};

TEST_F(BodyBudgetTest, BodiesPastTheBudgetAreAskedToComeBackLater) {
    const Account ana = registerUser(QStringLiteral("ana"));
    const int port = server().port();
    QByteArray catalog = R"({"name":"Grande","description":"Un catálogo grande","headers":["a"],"rows":[)";
    for (int i = 0; i < 6000; ++i)
        catalog += QByteArray(i ? "," : "") + R"({"_id":")" + QByteArray::number(i) + R"(","Data":{"a":")" +
                   QByteArray(1000, 'x') + R"("}})";
    catalog += "]}";
    ASSERT_GT(catalog.size(), 6 * 1000 * 1000);
    const QByteArray announced =
        postHead("/api/catalog", catalog.size(), ana.access, "Expect: 100-continue\r\n");

    // The first announced catalog takes 6 MB of the 8 MiB.
    Conn first(port);
    ASSERT_TRUE(first.send(announced));
    ASSERT_EQ(first.read().status, 100);

    struct Case {
        const char* what;
        QByteArray head;
        bool chunked;
    };
    const Case cases[] = {
        {"a second announced catalog", announced, false},
        {"a catalog with its length", postHead("/api/catalog", catalog.size(), ana.access), false},
        {"a chunked catalog that outgrows what is left", postHead("/api/catalog", 0, ana.access), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conn conn(port);
        ASSERT_TRUE(conn.send(c.head));
        for (int i = 0; i < 4 && c.chunked && conn.send(bodyPiece(1024 * 1024, true)); ++i) {
        }
        const Conn::Answer a = conn.read();
        EXPECT_EQ(a.status, 503) << a.head.toStdString();
        EXPECT_EQ(a.header("Retry-After"), "2");
        EXPECT_FALSE(json::parse(a.body).toObject().value(u"message").toString().isEmpty());
        EXPECT_TRUE(conn.closedWithin(3000));
    }
    // Small bodies still fit in what is left.
    EXPECT_EQ(call("POST", "/api/auth/login", json::Value(loginBody(ana.username, ana.password))).status,
              200);

    // The first catalog is read and handled; its room is given back.
    ASSERT_TRUE(first.send(catalog));
    EXPECT_EQ(first.read().status, 201);
    Conn again(port);
    ASSERT_TRUE(again.send(announced));
    EXPECT_EQ(again.read().status, 100);
}
