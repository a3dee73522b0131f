/*
 * Drives an embedded web page with text, local files and an unreachable address, and checks which
 * navigations it asks about and what it reports. A WebPage owns the window and the page, answers
 * the navigation filter and records the callbacks in lists. The tests start one load, turn the
 * event loop until the awaited record appears, and compare the lists with the state of the
 * QWebEngineView. The filter allows a single main-frame navigation, so a further load needs a new
 * WebPage.
 */
#include "ViewerTestSupport.h"
#include "WebViewPlugin.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

using viewers::waitUntil;

namespace {

// One question put to the filter. mainFrame tells the page itself from a frame inside it, which
// the filter treats differently.
struct Navigation {
    QUrl target;
    bool mainFrame;
};

struct ResourceError {
    QString description;
    int code;
    QString domain;
    QUrl url;
};

// A window holding one embedded page, with every callback recorded. The
// navigation filter lets the first main-frame navigation through and blocks
// every later one; frames inside the page are always let through.
struct WebPage {
    QWidget window;
    std::unique_ptr<EmbeddedWebPage> page;
    QList<Navigation> asked;
    QList<QUrl> blocked;
    QList<QUrl> started;
    QList<bool> finished;
    QList<ResourceError> errors;
    // Set when the first main-frame navigation is allowed, not when it has finished, so a page
    // that tries to leave while still loading is blocked as well.
    bool mainFrameLoaded = false;

    WebPage() {
        window.resize(640, 480);
        page = WebViewPlugin().createPage(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(page->widget());
        page->allowNavigation = [this](const QUrl& target, bool mainFrame) {
            // Noted before the decision, so asked also holds the navigations that are then
            // blocked.
            asked << Navigation{target, mainFrame};
            if (!mainFrame) return true;
            if (mainFrameLoaded) {
                blocked << target;
                return false;
            }
            mainFrameLoaded = true;
            return true;
        };
        page->onLoadStarted = [this](const QUrl& url) { started << url; };
        page->onLoadFinished = [this](bool ok) { finished << ok; };
        page->onResourceError = [this](const QString& description, int code, const QString& domain,
                                       const QUrl& url) {
            errors << ResourceError{description, code, domain, url};
        };
        window.show();
    }

    QWebEngineView* view() const { return qobject_cast<QWebEngineView*>(page->widget()); }
};

TEST(WebView, ShowsAPageGivenAsText) {
    WebPage web;
    ASSERT_TRUE(web.page);
    ASSERT_TRUE(web.view());
    EXPECT_EQ(web.page->widget()->parentWidget(), &web.window);

    web.page->setHtml(QStringLiteral("<!DOCTYPE html><html><head><title>Prueba</title></head>"
                                     "<body><h1>Hola</h1><script>document.title = 'Lista ' + "
                                     "location.origin;</script></body></html>"),
                      QUrl(QStringLiteral("https://www.example.com/")));
    // The longer limit leaves room for the web engine to start its own processes, which adds to
    // the first load.
    ASSERT_TRUE(waitUntil([&] { return !web.finished.isEmpty(); }, 30000)) << "the page finishes loading";
    EXPECT_EQ(web.finished, QList<bool>{true});
    // Text given to the page is one main-frame navigation, asked about like any
    // other and known by its base address (not the data: address that holds it).
    const QUrl base(QStringLiteral("https://www.example.com/"));
    ASSERT_EQ(web.asked.size(), 1);
    EXPECT_EQ(web.asked.first().target, base);
    EXPECT_TRUE(web.asked.first().mainFrame);
    EXPECT_EQ(web.started, QList<QUrl>{base});
    EXPECT_EQ(web.view()->url(), base);
    EXPECT_TRUE(web.errors.isEmpty());
    // The script ran, with the base address as the page's origin.
    EXPECT_TRUE(waitUntil([&] { return web.view()->title().startsWith(QStringLiteral("Lista")); }));
    // An origin has no path, so the closing slash of the base address is missing from the title.
    EXPECT_EQ(web.view()->title(), QStringLiteral("Lista https://www.example.com"));
}

TEST(WebView, TheFilterDecidesEveryNavigation) {
    // A page with a frame inside, whose script then tries to leave for another
    // page; the filter lets the frame load and keeps the page where it is.
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& html) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html);
    };
    write(QStringLiteral("marco.html"), "<html><body>marco</body></html>");
    write(QStringLiteral("otra.html"), "<html><head><title>Otra</title></head><body>otra</body></html>");
    // The onload handler belongs to the outer page, so it moves the main frame and not the inner
    // one. It runs after marco.html has loaded, which puts the frame's question to the filter
    // before the one about otra.html.
    write(QStringLiteral("inicio.html"),
          "<html><head><title>Inicio</title></head><body>"
          "<iframe src=\"marco.html\" onload=\"location.href = 'otra.html'\"></iframe>"
          "</body></html>");
    const QUrl start = QUrl::fromLocalFile(dir.filePath(QStringLiteral("inicio.html")));
    const QUrl frame = QUrl::fromLocalFile(dir.filePath(QStringLiteral("marco.html")));
    const QUrl other = QUrl::fromLocalFile(dir.filePath(QStringLiteral("otra.html")));

    WebPage web;
    web.page->load(start);
    ASSERT_TRUE(waitUntil([&] { return !web.blocked.isEmpty(); }, 30000)) << "the page tried to leave";
    // Gives a navigation that went ahead in spite of the filter time to show in the address and
    // title checked below.
    waitUntil([] { return false; }, 300);

    ASSERT_FALSE(web.asked.isEmpty());
    EXPECT_EQ(web.asked.first().target, start);
    EXPECT_TRUE(web.asked.first().mainFrame);
    bool frameAsked = false;
    // Stays false if the frame was never asked about, and also if it was reported as the main
    // frame.
    for (const Navigation& n : web.asked)
        if (n.target == frame) frameAsked = !n.mainFrame;
    EXPECT_TRUE(frameAsked) << "the frame's navigation is asked about as a sub-frame";
    EXPECT_EQ(web.blocked, QList<QUrl>{other});

    EXPECT_EQ(web.view()->url(), start);
    EXPECT_EQ(web.view()->title(), QStringLiteral("Inicio"));
}

TEST(WebView, AnAddressThatCannotLoadIsReportedWithItsError) {
    // A loopback port nobody listens on.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Read before close(), because a server that no longer listens reports port 0. The system
    // picked a free port, so after closing it a connection there should be refused.
    const quint16 port = server.serverPort();
    server.close();
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/pagina").arg(port));

    WebPage web;
    web.page->load(closed);
    // Waits for both records, so the test does not depend on whether the error or the end of the
    // load is reported first.
    ASSERT_TRUE(waitUntil([&] { return !web.errors.isEmpty() && !web.finished.isEmpty(); }, 30000));
    EXPECT_EQ(web.finished.last(), false);
    const ResourceError& error = web.errors.first();
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.domain, QStringLiteral("connection"));
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_EQ(error.url, closed);
}

TEST(WebView, AnOversizedPageGivenAsTextFailsClearly) {
    {
        // Just under the engine's limit: shown.
        WebPage web;
        // The engine carries such text in an address limited to 2 MB, or 2,097,152 characters.
        // 1900 * 1024 is 1,945,600, and the letter x needs no escaping that would make it longer
        // there.
        const QString html =
            QStringLiteral("<html><body>") + QString(1900 * 1024, u'x') + QStringLiteral("</body></html>");
        web.page->setHtml(html, QUrl(QStringLiteral("https://www.example.com/")));
        ASSERT_TRUE(waitUntil([&] { return !web.finished.isEmpty(); }, 30000));
        EXPECT_EQ(web.finished, QList<bool>{true});
        EXPECT_TRUE(web.errors.isEmpty());
    }
    WebPage web;
    // 3 * 1024 * 1024 is 3,145,728 characters, well beyond the limit.
    const QString html =
        QStringLiteral("<html><body>") + QString(3 * 1024 * 1024, u'x') + QStringLiteral("</body></html>");
    web.page->setHtml(html, QUrl(QStringLiteral("https://www.example.com/")));
    ASSERT_TRUE(waitUntil([&] { return !web.finished.isEmpty(); }, 30000));
    // The load must still be finished, with false, besides reporting the error; code that waits
    // for the end would otherwise hang.
    EXPECT_EQ(web.finished, QList<bool>{false});
    ASSERT_EQ(web.errors.size(), 1);
    EXPECT_EQ(web.errors.first().description,
              QString::fromUtf8("La página es demasiado grande para mostrarse"));
    EXPECT_NE(web.errors.first().code, 0);
    EXPECT_FALSE(web.errors.first().domain.isEmpty());
}

TEST(WebView, ThePageGoesWithItsOwner) {
    QWidget window;
    auto page = WebViewPlugin().createPage(&window);
    QPointer<QWidget> widget = page->widget();
    page->setHtml(QStringLiteral("<p>hola</p>"), QUrl(QStringLiteral("https://www.example.com/")));
    // The load has just been started and the loop has not turned since, so the page is destroyed
    // in the middle of its work.
    page.reset();
    EXPECT_TRUE(widget.isNull());
    // Delivers what the abandoned load left in the queue, so that a callback into the destroyed
    // page would show up within this test.
    waitUntil([] { return false; }, 200);
}

} // namespace
