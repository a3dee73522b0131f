/*
 * Tests the update check from its parts up to the whole: how versions compare, how a feed is
 * parsed, which addresses are allowed, and which windows, log lines and requests a check leads to.
 * The function feed writes the XML that a local ScriptedHttpServer hands out; UpdaterTest::check
 * runs one check on an AppcastUpdater, waits for one of its three end signals and leaves the
 * result in outcome and failure. A second fixture drives the same updater through UpdateService,
 * the plug-in registry and a method channel. Windows, registry and service are shared by the whole
 * process, so the fixtures clean them up between tests.
 */
#include "Appcast.h"
#include "AppcastUpdater.h"
#include "BinaryMessenger.h"
#include "HostTestSupport.h"
#include "MethodChannel.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "ScriptedHttpServer.h"
#include "UpdateDialogs.h"
#include "UpdateFrameworkPlugin.h"
#include "UrlOpener.h"
#include "main/AppMain.h"
#include "services/UpdateService.h"
#include "utils/Log.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using testing_support::runTask;

namespace {

// Builds a feed with two items, the fixed 0.9.0 first and the wanted version second, so code that
// simply took the first item would fail. Without a download address one is made from the version:
// 1.4.0 gives a file name ending in 1.4.0.zip.
QByteArray feed(const QString& version,
                const QString& notes = QStringLiteral("<ul><li>Exportación más rápida</li></ul>"),
                const QString& download = QString()) {
    // One arg call fills in all the values together, so a percent sign with a digit inside the
    // notes is not replaced again. The notes sit in CDATA and keep their HTML as it is, while a
    // given download address is escaped because it goes into an attribute.
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Orquel Catálogo</title>
    <link>https://updates.orquel.example/</link>
    <item>
      <title>Versión antigua</title>
      <enclosure url="https://updates.orquel.example/OrquelCatalogo-0.9.0.zip" sparkle:version="0.9.0" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>Versión %1</title>
      <description><![CDATA[%2]]></description>
      <pubDate>Tue, 15 Dec 2026 10:00:00 +0000</pubDate>
      <enclosure url="%3" sparkle:version="%1" sparkle:shortVersionString="%1" length="1" type="application/octet-stream"/>
    </item>
  </channel>
</rss>)")
        .arg(version, notes,
             download.isEmpty()
                 ? QStringLiteral("https://updates.orquel.example/OrquelCatalogo-%1.zip").arg(version)
                 : download.toHtmlEscaped())
        .toUtf8();
}

// Qt's log lines, captured while it lives (the framework logs through qInfo).
class QtLogCapture {
public:
    // Qt takes a plain function pointer, so the handler cannot capture the object and reaches its
    // list through the static s_lines. That allows one capture at a time: a second would take over
    // the pointer. Messages do not reach the previous handler meanwhile.
    QtLogCapture() {
        s_lines = &lines;
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (s_lines) *s_lines << m;
        });
    }
    // The old handler goes back first and the pointer is cleared after it; the test for null in
    // the handler covers a message that comes once the pointer is cleared.
    ~QtLogCapture() {
        qInstallMessageHandler(_previous);
        s_lines = nullptr;
    }
    // Looks for the fragment inside each line, so a test can give the fixed start of a message and
    // leave out the error text that follows.
    bool contains(const QString& fragment) const {
        for (const QString& l : lines)
            if (l.contains(fragment)) return true;
        return false;
    }
    QStringList lines;

private:
    static inline QStringList* s_lines = nullptr;
    QtMessageHandler _previous;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    // Listening on port 0 makes the system pick a free port. Its number must be read before close,
    // since a closed server reports 0. After that a connection to it is refused at once instead of
    // running into a time limit.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST(VersionComparison, NumericDottedWithSuffixes) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The rules in the table: a leading v and anything after + do not count, missing parts are
    // zero, parts compare as numbers (1.10.0 is above 1.9.9 because 10 > 9), a suffix ranks below
    // the plain version, and inside suffixes numbers compare as numbers (beta.2 below beta.10) and
    // rank below words.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.0", "1.0.0", 0},
        {"v1.2.3", "1.2.3", 0},
        {"1.10.0", "1.9.9", 1},
        {"1.2", "1.2.1", -1},
        {"2", "1.99.99", 1},
        {"1.2.0-beta", "1.2.0", -1},
        {"1.2.0-beta.2", "1.2.0-beta.10", -1},
        {"1.2.0-alpha", "1.2.0-beta", -1},
        {"1.2.0-rc.1", "1.1.9", 1},
        {"1.2.0+45", "1.2.0+7", 0},
        {"1.3rc1", "1.3", -1},
        {"10.0.0", "9.0.0", 1},
        {"1.0.0-1", "1.0.0-alpha", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
        // The swapped pair must give the opposite sign, which catches a comparison that treats its
        // two sides differently. The result has to be exactly -1, 0 or 1.
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected)
            << c.b << " vs " << c.a;
    }
}

TEST(Appcast, ReadsItemsAndPicksTheNewest) {
    const QList<AppcastItem> items = parseAppcast(feed(QStringLiteral("1.4.0")));
    // Both items are kept, old and new; choosing between them is left to newestItem. ASSERT is
    // used where the lines below depend on the result.
    ASSERT_EQ(items.size(), 2);
    const auto newest = newestItem(items);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, QStringLiteral("1.4.0"));
    EXPECT_EQ(newest->title, QStringLiteral("Versión 1.4.0"));
    EXPECT_EQ(newest->downloadUrl,
              QUrl(QStringLiteral("https://updates.orquel.example/OrquelCatalogo-1.4.0.zip")));
    EXPECT_TRUE(newest->notes.contains(QStringLiteral("Exportación más rápida")));

    // Version as an element, a link instead of an enclosure, an item without a version, an undeclared prefix.
    const QByteArray other = R"(<rss><channel>
      <item><title>a</title><sparkle:version>2.0.1</sparkle:version><link>https://x.example/a</link></item>
      <item><title>sin versión</title><enclosure url="https://x.example/b"/></item>
    </channel></rss>)";
    const QList<AppcastItem> more = parseAppcast(other);
    // Two items go in and one comes out: the item without a version is dropped without failing the
    // feed. The one that stays takes its download address from the link element.
    ASSERT_EQ(more.size(), 1);
    EXPECT_EQ(more.first().version, QStringLiteral("2.0.1"));
    EXPECT_EQ(more.first().downloadUrl, QUrl(QStringLiteral("https://x.example/a")));

    // A channel without items is a valid feed with nothing in it. Text that is cut off, is not XML
    // or has another root is an error instead and throws.
    EXPECT_TRUE(parseAppcast("<rss><channel></channel></rss>").isEmpty());
    for (const QByteArray& bad :
         {QByteArray("<rss><channel><item>"), QByteArray("no es XML"), QByteArray("<html></html>")})
        EXPECT_THROW(parseAppcast(bad), std::runtime_error) << bad.constData();

    // Past its bound a feed is refused before it is read, with the reason.
    QByteArray huge = feed(QStringLiteral("1.4.0"));
    // The padding is an XML comment, so the feed stays well formed and its size is the sole reason
    // to refuse it. The padding alone already reaches the bound.
    huge.insert(huge.indexOf("<channel>"), "<!--" + QByteArray(kMaxAppcastBytes, ' ') + "-->");
    try {
        parseAppcast(huge);
        ADD_FAILURE() << "a feed past the bound was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("el feed de actualizaciones pasa de 4 MB"));
    }
    // The same feed exactly at the bound is read.
    QByteArray within = feed(QStringLiteral("1.4.0"));
    // The 7 is the length of the comment marks, four characters to open and three to close, so the
    // total comes out at exactly kMaxAppcastBytes. The size is read before insert changes the
    // array.
    within.insert(within.indexOf("<channel>"),
                  "<!--" + QByteArray(kMaxAppcastBytes - within.size() - 7, ' ') + "-->");
    EXPECT_EQ(within.size(), kMaxAppcastBytes);
    EXPECT_FALSE(parseAppcast(within).isEmpty());
}

class UpdaterTest : public ::testing::Test {
public:
    // The tests count on 1.2.0 as the running version. The opener records the address and reports
    // success, so no browser is started and the tests can see what would have been opened.
    void SetUp() override {
        updater.setCurrentVersion(QStringLiteral("1.2.0"));
        updater.setRequestTimeout(2000);
        updater.setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    // Windows left open would be found by name in the next test.
    void TearDown() override { closeAllWindows(); }
    // Replaces the handler for all requests from now on, whatever their path. Body and status are
    // copied into it, so the caller's values need not last.
    void serve(QByteArray body, int status = 200) {
        server.setHandler([body, status](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response r;
            r.status = status;
            r.body = body;
            r.contentType = "application/rss+xml";
            return r;
        });
    }
    QUrl feedUrl() const { return QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")); }
    // Runs one check and waits until it has ended one way or the other.
    void check(bool inBackground) {
        // The spies must exist before the check starts: a feed address that is refused could end
        // the check before checkForUpdates returns.
        QSignalSpy found(&updater, &AppcastUpdater::updateFound);
        QSignalSpy current(&updater, &AppcastUpdater::upToDate);
        QSignalSpy failed(&updater, &AppcastUpdater::checkFailed);
        updater.checkForUpdates(inBackground);
        // On a time-out ASSERT leaves just this function: the test goes on with the outcome of the
        // check before it. The 8 seconds are well above the request limit of 2 seconds set in
        // SetUp.
        ASSERT_TRUE(waitUntil([&] { return found.size() + current.size() + failed.size() > 0; }, 8000));
        outcome = !found.isEmpty()     ? QStringLiteral("found")
                  : !current.isEmpty() ? QStringLiteral("current")
                                       : QStringLiteral("failed");
        // Written only for a failed check and not cleared otherwise, so a test that runs several
        // checks and reads it has to clear it first.
        if (!failed.isEmpty()) failure = failed.first().first().toString();
        // A short wait after the signal, so that a window opened in answer to it is there when the
        // test looks.
        settle(20);
    }

    ScriptedHttpServer server{
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Response{}; }};
    // Declared after the server, so it is destroyed first and cannot be left asking a server that
    // is gone.
    AppcastUpdater updater;
    QList<QUrl> opened;
    QString outcome;
    QString failure;
};

TEST_F(UpdaterTest, ANewerVersionShowsItsWindowWhoseDownloadOpensTheBrowser) {
    serve(feed(QStringLiteral("1.4.0")));
    updater.setFeedUrl(feedUrl());
    // Run as a background check on purpose: a newer version has to show its window even when
    // nobody asked.
    check(true);
    EXPECT_EQ(outcome, QStringLiteral("found"));
    EXPECT_EQ(server.count("/appcast.xml"), 1);

    auto* dialog = qobject_cast<UpdateFoundDialog*>(visibleWindow(AppcastUpdater::kUpdateFoundDialogName));
    ASSERT_NE(dialog, nullptr) << "a found update is shown even for background checks";
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Actualización disponible"));
    EXPECT_TRUE(dialog->headline().contains(QStringLiteral("1.4.0")));
    EXPECT_TRUE(dialog->notesText().contains(QStringLiteral("Exportación más rápida")));
    // Showing the window must not open anything; the address may only go out with the click below.
    EXPECT_TRUE(opened.isEmpty());

    auto* download = dialog->findChild<QPushButton*>(QStringLiteral("download"));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), QStringLiteral("Descargar"));
    download->click();
    EXPECT_EQ(opened,
              QList<QUrl>{QUrl(QStringLiteral("https://updates.orquel.example/OrquelCatalogo-1.4.0.zip"))});
    // The window closes as a result of the click; waiting allows for a close that is finished
    // later by the event loop.
    EXPECT_TRUE(waitUntil([] { return !visibleWindow(AppcastUpdater::kUpdateFoundDialogName); }));
}

TEST_F(UpdaterTest, NothingNewIsSaidOnlyToTheUser) {
    struct Case {
        const char* feedVersion;
        bool inBackground;
        bool told;
    };
    // Covers the same version, an older one and a pre-release of the running one. All count as up
    // to date, and told is simply the opposite of inBackground.
    for (const Case& c : {Case{"1.2.0", false, true}, Case{"1.2.0", true, false}, Case{"1.1.9", false, true},
                          Case{"1.2.0-beta.3", true, false}}) {
        SCOPED_TRACE(std::string(c.feedVersion) + (c.inBackground ? " background" : " user"));
        serve(feed(QString::fromLatin1(c.feedVersion)));
        updater.setFeedUrl(feedUrl());
        check(c.inBackground);
        EXPECT_EQ(outcome, QStringLiteral("current"));
        EXPECT_EQ(visibleWindow(AppcastUpdater::kUpdateFoundDialogName), nullptr);
        auto* box = qobject_cast<QMessageBox*>(visibleWindow(AppcastUpdater::kUpToDateDialogName));
        EXPECT_EQ(box != nullptr, c.told);
        if (box) {
            EXPECT_EQ(box->text(), QStringLiteral("Ya tienes la última versión"));
        }
        // Without this the box of one case would still be visible in the next and break the cases
        // where none may appear.
        closeAllWindows();
    }
}

TEST_F(UpdaterTest, FailedChecksAreLoggedAndShownOnlyWhenTheUserAsked) {
    // Each case has a function that sets the server up and returns the feed address to use, so
    // cases that need no server fit in the same table.
    struct Case {
        const char* name;
        std::function<QUrl(UpdaterTest&)> prepare;
    };
    const std::vector<Case> failures{
        {"unreachable feed",
         [](UpdaterTest&) {
             return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(closedPort()));
         }},
        {"not found",
         [](UpdaterTest& t) {
             t.serve("nada", 404);
             return t.feedUrl();
         }},
        {"far too large",
         [](UpdaterTest& t) {
             // Five megabytes of blanks, past the 4 MB that a feed may have.
             t.serve(QByteArray(5 * 1024 * 1024, ' '));
             return t.feedUrl();
         }},
        {"not a feed",
         [](UpdaterTest& t) {
             // Delivered with status 200 and readable as markup, so the failure has to come from
             // the parser.
             t.serve("<html><body>hola</body></html>");
             return t.feedUrl();
         }},
        {"no answer within the time limit",
         [](UpdaterTest& t) {
             // The shorter limit stays in force afterwards, which does no harm here because this
             // is the last case and the fixture is new for each test.
             t.updater.setRequestTimeout(300);
             t.server.setHandler([](const ScriptedHttpServer::Request&) {
                 ScriptedHttpServer::Response r;
                 r.neverAnswer = true;
                 return r;
             });
             return t.feedUrl();
         }},
    };
    for (const Case& c : failures) {
        // Both kinds of check must fail alike and leave the same log line; the error window is the
        // one difference.
        for (bool inBackground : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inBackground ? " background" : " user"));
            updater.setFeedUrl(c.prepare(*this));
            // Created anew for each run and before the check, so a line from an earlier run cannot
            // satisfy the test.
            QtLogCapture log;
            check(inBackground);
            EXPECT_EQ(outcome, QStringLiteral("failed"));
            EXPECT_FALSE(failure.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("⚠️ No se pudo buscar actualizaciones: ")))
                << log.lines.join(u'\n').toStdString();
            EXPECT_EQ(visibleWindow(AppcastUpdater::kUpdateFoundDialogName), nullptr);
            EXPECT_EQ(visibleWindow(AppcastUpdater::kUpToDateDialogName), nullptr);
            auto* box = qobject_cast<QMessageBox*>(visibleWindow(AppcastUpdater::kErrorDialogName));
            EXPECT_EQ(box != nullptr, !inBackground);
            closeAllWindows();
        }
    }
}

TEST_F(UpdaterTest, ChecksOnItsScheduleAndOneAtATime) {
    serve(feed(QStringLiteral("1.2.0")));
    updater.setFeedUrl(feedUrl());
    QSignalSpy started(&updater, &AppcastUpdater::checkStarted);
    // A short interval, so that a scheduled check comes within the 5 seconds of the wait below; no
    // check is started by hand up to here.
    updater.setUpdateCheckInterval(1);
    EXPECT_EQ(updater.updateCheckInterval(), 1);
    ASSERT_TRUE(waitUntil([&] { return server.count("/appcast.xml") >= 1; }, 5000)) << "no scheduled check";
    // The schedule is switched off only after the running check has ended, so the second half
    // starts with nothing under way.
    ASSERT_TRUE(waitUntil([&] { return !updater.isChecking(); }));
    // The signal's argument is false for a check that the schedule started.
    EXPECT_FALSE(started.first().first().toBool()) << "scheduled checks run in the background";
    // Zero stops the schedule; further scheduled requests would spoil the count of the second
    // half.
    updater.setUpdateCheckInterval(0);
    settle(20);
    closeAllWindows();

    // A user's request during a running check joins it: one request, and the user is told.
    server.setHandler([](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response r;
        r.body = feed(QStringLiteral("1.2.0"));
        // The delay keeps the first check running while the second call comes in.
        r.delayMs = 200;
        return r;
    });
    const int before = server.count("/appcast.xml");
    // The background check alone would say nothing about being up to date. The box that appears
    // shows that the second call turned it into one that answers the user, and the count shows
    // that it sent no request of its own.
    updater.checkForUpdates(true);
    updater.checkForUpdates(false);
    ASSERT_TRUE(waitUntil([&] { return visibleWindow(AppcastUpdater::kUpToDateDialogName) != nullptr; }));
    EXPECT_EQ(server.count("/appcast.xml"), before + 1);
}

// A one-shot local server that answers every request with the same raw bytes
// (for answers ScriptedHttpServer does not write, such as a redirect).
class RawHttpServer : public QObject {
public:
    // Listens as soon as it is built, on a free port of this machine, so baseUrl can be used right
    // away.
    explicit RawHttpServer(QByteArray answer)
        : _answer(std::move(answer)) {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            // Takes all connections that are waiting, as several may have come in by the time the
            // signal is handled.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // The answer goes out when the first data arrives, without reading what was asked.
                // The counter therefore counts arrivals of data, which matches the number of
                // requests as long as a short GET comes in one piece.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests;
                    socket->write(_answer);
                    // Lets the written answer go out first and closes the connection after it.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    int requests = 0;

private:
    QByteArray _answer;
    QTcpServer _server;
};

TEST(UpdateAddresses, FeedsOnlyOverHttpsOrOnThisMachineAndDownloadsOnlyOverHttp) {
    struct Case {
        const char* url;
        bool feed;
        bool download;
    };
    // Feeds may come over https from any host, but over plain http only from this machine:
    // 127.x.x.x, ::1 or localhost. Names that merely begin like those are refused, and so is
    // 10.0.0.1. Downloads may use http or https to any host, but need one: the address with three
    // slashes has none.
    const Case cases[] = {
        {"https://updates.orquel.example/appcast.xml", true, true},
        {"HTTPS://updates.orquel.example/appcast.xml", true, true},
        {"http://updates.orquel.example/appcast.xml", false, true},
        {"http://127.0.0.1:8080/appcast.xml", true, true},
        {"http://127.8.9.10/appcast.xml", true, true},
        {"http://[::1]:8080/appcast.xml", true, true},
        {"http://localhost/appcast.xml", true, true},
        {"http://localhost.orquel.example/appcast.xml", false, true},
        {"http://127.0.0.1.nip.example/appcast.xml", false, true},
        {"http://10.0.0.1/appcast.xml", false, true},
        {"file:///etc/passwd", false, false},
        {"file://localhost/bin/sh", false, false},
        {"smb://files.orquel.example/share/OrquelCatalogo.zip", false, false},
        {"ftp://updates.orquel.example/OrquelCatalogo.zip", false, false},
        {"javascript:alert(1)", false, false},
        {"mailto:soporte@orquel.example", false, false},
        {"https:///sin-host.zip", false, false},
        {"/OrquelCatalogo.zip", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(isAllowedFeedUrl(url), c.feed) << c.url;
        EXPECT_EQ(isAllowedDownloadUrl(url), c.download) << c.url;
    }
}

TEST_F(UpdaterTest, RefusesFeedsAndDownloadsFromWhereTheyMayNotComeAndOffersNothingNotNewer) {
    // A plain http server elsewhere: only a redirect from the local feed reaches it.
    RawHttpServer redirectToPlainHttp(
        "HTTP/1.1 302 Found\r\nLocation: http://updates.orquel.example/appcast.xml\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
    RawHttpServer redirectToFile("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: "
                                 "0\r\nConnection: close\r\n\r\n");
    // An empty feedUrl means that the local server serves body; otherwise body is not used. An
    // empty failureContains means that the text of the failure is not checked.
    struct Case {
        const char* name;
        QString feedUrl; // empty: the local scripted feed
        QByteArray body; // the local feed's text
        const char* outcome;
        const char* failureContains;
    };
    // Newer than the running 1.2.0, so in the cases with a bad download address the outcome
    // "current" can only come from the address and not from the version.
    const QString v = QStringLiteral("1.4.0");
    const std::vector<Case> cases{
        {"plain http feed elsewhere",
         QStringLiteral("http://updates.orquel.example/appcast.xml"),
         {},
         "failed",
         "https"},
        {"file feed", QStringLiteral("file:///etc/passwd"), {}, "failed", "https"},
        {"ftp feed", QStringLiteral("ftp://updates.orquel.example/appcast.xml"), {}, "failed", "https"},
        {"redirect to plain http elsewhere",
         redirectToPlainHttp.baseUrl() + QStringLiteral("/appcast.xml"),
         {},
         "failed",
         "redirige"},
        {"redirect to a file", redirectToFile.baseUrl() + QStringLiteral("/appcast.xml"), {}, "failed", ""},
        {"file download", {}, feed(v, {}, QStringLiteral("file:///bin/sh")), "current", ""},
        {"smb download",
         {},
         feed(v, {}, QStringLiteral("smb://files.orquel.example/OrquelCatalogo.zip")),
         "current",
         ""},
        {"javascript download", {}, feed(v, {}, QStringLiteral("javascript:alert(1)")), "current", ""},
        {"download without a host",
         {},
         feed(v, {}, QStringLiteral("https:///OrquelCatalogo.zip")),
         "current",
         ""},
        {"same version", {}, feed(QStringLiteral("1.2.0")), "current", ""},
        {"older version", {}, feed(QStringLiteral("1.1.0")), "current", ""},
        {"pre-release of the same version", {}, feed(QStringLiteral("1.2.0-rc.1")), "current", ""},
    };
    for (const Case& c : cases) {
        for (bool inBackground : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inBackground ? " background" : " user"));
            // Taken before each run, to show below that the cases with a feed address of their own
            // never reached the scripted server.
            const int before = server.count("/appcast.xml");
            if (c.feedUrl.isEmpty()) {
                serve(c.body);
                updater.setFeedUrl(feedUrl());
            } else {
                updater.setFeedUrl(QUrl(c.feedUrl));
            }
            // The fixture keeps the last failure text, which could otherwise make a later case
            // pass.
            failure.clear();
            check(inBackground);
            EXPECT_EQ(outcome, QString::fromLatin1(c.outcome)) << failure.toStdString();
            if (*c.failureContains) {
                EXPECT_TRUE(failure.contains(QString::fromLatin1(c.failureContains)))
                    << failure.toStdString();
            }
            if (!c.feedUrl.isEmpty()) {
                EXPECT_EQ(server.count("/appcast.xml"), before);
            }
            EXPECT_EQ(visibleWindow(AppcastUpdater::kUpdateFoundDialogName), nullptr) << "nothing is offered";
            EXPECT_TRUE(opened.isEmpty());
            closeAllWindows();
        }
    }
    // Two requests are one for the background run and one for the user's run. They prove that the
    // failure came after the redirect was received and not from a refusal to ask at all.
    EXPECT_EQ(redirectToPlainHttp.requests, 2) << "the local feed was asked, the redirect not followed";
}

TEST_F(UpdaterTest, TheDownloadButtonAndTheNotesLinksOpenOnlyWebAddressesThroughTheOpener) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://updates.orquel.example/OrquelCatalogo-1.4.0.deb", true},
        {"http://updates.orquel.example/OrquelCatalogo-1.4.0.deb", true},
        {"file:///bin/sh", false},
        {"smb://files.orquel.example/OrquelCatalogo.zip", false},
        {"javascript:alert(1)", false},
        {"mailto:soporte@orquel.example", false},
        {"https:///OrquelCatalogo.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        AppcastItem item;
        item.version = item.displayVersion = QStringLiteral("1.4.0");
        item.downloadUrl = url;
        // The notes carry a link to the same address as the button, so each case tries both ways
        // out of the window.
        item.notes = QStringLiteral("<a href=\"%1\">enlace</a>").arg(url.toString().toHtmlEscaped());
        opened.clear();
        {
            UpdateFoundDialog dialog(item, QStringLiteral("1.2.0"), [this](const QUrl& u) {
                opened << u;
                return true;
            });
            // The dialog lives on the stack and closing it must not delete it, so the attribute is
            // switched off.
            dialog.setAttribute(Qt::WA_DeleteOnClose, false);
            // The signal is sent by hand in place of a click on the link, which would need its
            // position in the laid-out text.
            emit dialog.notesBrowser()->anchorClicked(url);
            dialog.download();
        }
        // Two openings are one from the link and one from the button. A refused address must give
        // none, from either.
        EXPECT_EQ(opened.size(), c.opened ? 2 : 0);
        for (const QUrl& u : opened)
            EXPECT_EQ(u, url);
    }

    // Without an opener nothing is opened, and nothing else opens it either.
    AppcastItem item;
    item.version = item.displayVersion = QStringLiteral("1.4.0");
    item.downloadUrl = QUrl(QStringLiteral("https://updates.orquel.example/x.deb"));
    // An empty opener this time. The address itself is allowed, so the missing opener is the one
    // reason why nothing is opened.
    UpdateFoundDialog dialog(item, QStringLiteral("1.2.0"), {});
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QtLogCapture qtLog;
    dialog.download();
    EXPECT_TRUE(qtLog.contains(QStringLiteral("⚠️ No hay forma de abrir la descarga")));
}

// Whether `image` has a pixel close to pure red.
bool hasRed(const QImage& image) {
    // Stops at the first match. The limits leave some room around 255, 0, 0, so a slightly blended
    // or scaled red still counts, while ordinary text and window colours do not.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
        }
    return false;
}

TEST_F(UpdaterTest, ReleaseNotesShowTheirTextButReadNothingTheyName) {
    QTemporaryDir dir;
    // A picture of a single colour that the window does not otherwise use: red in the screenshot
    // means that the file was read.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("rojo.png"));
    ASSERT_TRUE(red.save(png));
    const QString css = dir.filePath(QStringLiteral("rojo.css"));
    {
        QFile f(css);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Paints both text and background red, so the style sheet would show up in the picture
        // even if only one of the two rules were applied.
        f.write("body { background-color: #ff0000; color: #ff0000 }");
    }
    const QString pngUrl = QUrl::fromLocalFile(png).toString();
    struct Case {
        const char* name;
        QString notes;
    };
    // Each case names a file in another way: by path, by file address, through a style sheet, as a
    // table background or by relative name. The device never ends, so a dialog that read it would
    // hang the test.
    const std::vector<Case> cases{
        {"image by path", QStringLiteral("<p>Novedades</p><img src=\"%1\" width=40 height=40>").arg(png)},
        {"image by file address", QStringLiteral("<p>Novedades</p><img src=\"%1\">").arg(pngUrl)},
        {"endless device", QStringLiteral("<p>Novedades</p><img src=\"/dev/zero\">")},
        {"style sheet",
         QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
                        "<body><p>Novedades</p></body></html>")
             .arg(css)},
        {"table background", QStringLiteral("<table background=\"%1\" width=100 height=100><tr><td>Novedades"
                                            "</td></tr></table>")
                                 .arg(png)},
        {"relative image", QStringLiteral("<p>Novedades</p><img src=\"rojo.png\">")},
    };
    // The working directory belongs to the whole process, so it is kept here and put back after
    // the loop.
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path()); // a relative name would find the picture here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppcastItem item;
        item.version = item.displayVersion = QStringLiteral("1.4.0");
        item.downloadUrl = QUrl(QStringLiteral("https://updates.orquel.example/x.deb"));
        item.notes = c.notes;
        UpdateFoundDialog dialog(item, QStringLiteral("1.2.0"), {});
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        // Shown at a size with room for the 40 by 40 picture, so that it could not be missed for
        // lying outside the visible part.
        dialog.resize(460, 360);
        dialog.show();
        settle(30);
        EXPECT_TRUE(dialog.notesText().contains(QStringLiteral("Novedades")));
        // Shows that the notes did ask for something and were turned down. Without this, a picture
        // without red could also mean that the markup was never acted on.
        EXPECT_GT(dialog.notesBrowser()->refusedResources(), 0) << "the notes named a resource";
        // Only the viewport is grabbed, so red elsewhere in the dialog would not count.
        const QImage shot = dialog.notesBrowser()->viewport()->grab().toImage();
        EXPECT_FALSE(hasRed(shot)) << "a resource the notes named was read";
        dialog.close();
    }
    QDir::setCurrent(oldCwd);
}

// App's update service driving the framework in the bundle through the host's
// bridge plug-in and the updates channel, against a local feed.
class UpdateServiceWithFrameworkTest : public ::testing::Test {
protected:
    // The version and the feed address must be in place before a test calls UpdateService::init.
    // The registry and the service start empty here, so that each test registers just the plug-ins
    // it is about.
    void SetUp() override {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
        qputenv("ORQUEL_APPCAST_URL", (server.baseUrl() + QStringLiteral("/appcast.xml")).toUtf8());
        PluginRegistry::instance().clear();
        UpdateService::resetForTests();
        AppMain::setEngineContext(&messenger, nullptr);
    }
    void TearDown() override {
        closeAllWindows();
        // The context points at the messenger of this fixture, so it is taken back before that
        // member is destroyed.
        AppMain::setEngineContext(nullptr, nullptr);
        UpdateService::resetForTests();
        PluginRegistry::instance().clear();
        qunsetenv("ORQUEL_APPCAST_URL");
    }

    // By default it offers the version that is already running, so a check ends as up to date; a
    // test that wants an update sets another handler.
    ScriptedHttpServer server{[](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response r;
        r.body = feed(QStringLiteral("1.2.0"));
        return r;
    }};
    BinaryMessenger messenger;
    Log::Capture log;
};

TEST_F(UpdateServiceWithFrameworkTest, BackgroundCheckAtInitThenOneUserCheckPerCallAndNothingOnASecondInit) {
    // Loads the framework from the folder fixed at build time. The test keeps its own pointer to
    // the bridge, to reach the updater behind it later.
    auto bridge = std::make_shared<UpdateFrameworkPlugin>(QStringLiteral(ORQUEL_FRAMEWORKS_DIR));
    PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                               bridge);

    runTask(UpdateService::init());
    ASSERT_TRUE(UpdateService::isInitialized()) << log.lines().join(u'\n').toStdString();
    // Nothing has asked for a check yet, so this one request comes from init itself.
    ASSERT_TRUE(waitUntil([&] { return server.count("/appcast.xml") == 1; }));
    // The bridge gives out a more general type; the cast makes the updater's own state readable
    // and fails with null if another implementation was loaded.
    auto* framework = dynamic_cast<AppcastUpdater*>(bridge->updater());
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(framework->updateCheckInterval(), 86400);
    EXPECT_EQ(framework->feedUrl(), QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")));
    // Both waits are needed before testing that no window is there: the first for the check to
    // end, the second for a window that might still open.
    ASSERT_TRUE(waitUntil([&] { return !framework->isChecking(); }));
    settle();
    EXPECT_EQ(visibleWindow(AppcastUpdater::kUpToDateDialogName), nullptr)
        << "the background check is silent";

    // Speaks on the same messenger and channel name as the service, the way the host does when the
    // user picks the command.
    MethodChannel host(&messenger, QStringLiteral("orquelcatalogo/updates"));
    EXPECT_TRUE(runTask(host.invokeMethod(QStringLiteral("checkForUpdates"))).isSuccess());
    ASSERT_TRUE(waitUntil([] { return visibleWindow(AppcastUpdater::kUpToDateDialogName) != nullptr; }));
    EXPECT_EQ(server.count("/appcast.xml"), 2);

    runTask(UpdateService::init());
    // Gives a wrongly started check time to reach the server; the count staying at 2 shows that
    // the second init did nothing.
    settle(200);
    EXPECT_EQ(server.count("/appcast.xml"), 2);
}

// Records the addresses handed to it, as the desktop would open them.
class RecordingUrlOpener : public UrlOpener {
public:
    // Reports success, so the caller has no reason to treat the address as not opened.
    bool openUrl(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

TEST_F(UpdateServiceWithFrameworkTest, TheDownloadLeavesThroughTheRegisteredUrlOpener) {
    // Set before init, because init starts a check at once and that check must already find 1.4.0.
    server.setHandler([](const ScriptedHttpServer::Request&) {
        ScriptedHttpServer::Response r;
        r.body = feed(QStringLiteral("1.4.0"));
        return r;
    });
    auto bridge = std::make_shared<UpdateFrameworkPlugin>(QStringLiteral(ORQUEL_FRAMEWORKS_DIR));
    PluginRegistry::instance().registerPlugin<UpdateFramework>(QStringLiteral("UpdateFrameworkPlugin"),
                                                               bridge);
    auto opener = std::make_shared<RecordingUrlOpener>();
    // Also registered before init, so that the opener is there by the time the update window is
    // shown.
    PluginRegistry::instance().registerPlugin<UrlOpener>(QStringLiteral("UrlOpenerPlugin"), opener);
    runTask(UpdateService::init());
    ASSERT_TRUE(waitUntil([] { return visibleWindow(AppcastUpdater::kUpdateFoundDialogName) != nullptr; }));
    auto* dialog = qobject_cast<UpdateFoundDialog*>(visibleWindow(AppcastUpdater::kUpdateFoundDialogName));
    ASSERT_NE(dialog, nullptr);
    dialog->download();
    EXPECT_EQ(opener->opened,
              QList<QUrl>{QUrl(QStringLiteral("https://updates.orquel.example/OrquelCatalogo-1.4.0.zip"))});
}

TEST_F(UpdateServiceWithFrameworkTest, ABundleWithoutTheFrameworkLeavesUpdatesOffAndSaysSo) {
    // An existing but empty folder, like a package that was built without the framework.
    QTemporaryDir emptyFrameworks;
    PluginRegistry::instance().registerPlugin<UpdateFramework>(
        QStringLiteral("UpdateFrameworkPlugin"),
        std::make_shared<UpdateFrameworkPlugin>(emptyFrameworks.path()));
    runTask(UpdateService::init());
    EXPECT_FALSE(UpdateService::isInitialized());
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ No se pudieron configurar las actualizaciones: el "
                                            "framework de actualizaciones no está en el paquete")))
        << log.lines().join(u'\n').toStdString();
    MethodChannel host(&messenger, QStringLiteral("orquelcatalogo/updates"));
    // The service did not start, so nothing answers on the channel and the host is told that the
    // call is not implemented.
    EXPECT_EQ(runTask(host.invokeMethod(QStringLiteral("checkForUpdates"))).kind,
              MethodResult::Kind::NotImplemented);
    // Neither init nor the call over the channel may have asked for the feed.
    EXPECT_EQ(server.count("/appcast.xml"), 0);
}

} // namespace
