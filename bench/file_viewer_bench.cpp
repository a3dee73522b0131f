// How long the window stops answering while the file viewer opens a large
// text file: a 1 ms timer on the interface thread records the longest gap
// between its ticks while the page fetches, prepares and shows the file.
// Prints, for a few kinds and sizes: the time until the content is shown and
// the longest stall of the interface thread.
#include "PluginRegistry.h"
#include "ScriptedHttpServer.h"
#include "controls/AppPageStack.h"
#include "services/S3Service.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"
#include "views/viewer/FileViewerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {

// Generates Markdown, log and RTF texts, serves them from a scripted HTTP server in this process
// and opens them one after another in a real viewer page. The event loop is pumped by hand on the
// interface thread, so a 1 ms timer can tick there whenever the thread is free. Anything that
// blocks the thread delays the next tick, and the longest delay is the stall reported. Each page
// is popped before the next file is opened on the same stack.
QByteArray markdown(qint64 bytes) {
    QByteArray out;
    int section = 0;
    // The size is tested between sections, so the text ends on a whole section and may run past
    // the requested size by less than one section.
    while (out.size() < bytes) {
        ++section;
        out += "## Sección " + QByteArray::number(section) + "\n\n";
        out += "Texto con _énfasis_, **fuerte**, `código` y un [enlace](https://example.com/" +
               QByteArray::number(section) + ").\n\n";
        out += "- uno\n- dos\n- tres\n\n> Una cita de la sección.\n\n```\nmuestra(" +
               QByteArray::number(section) + ");\n```\n\n";
    }
    return out;
}

QByteArray plain(qint64 bytes) {
    QByteArray out;
    int line = 0;
    while (out.size() < bytes)
        out += "2024-05-01 12:00:00 INFO línea de registro número " + QByteArray::number(++line) + "\n";
    return out;
}

QByteArray rtf(qint64 bytes) {
    QByteArray out = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}}\\f0\\fs24 ";
    while (out.size() < bytes)
        out += "\\par Un p\\'e1rrafo de texto con \\b negrita\\b0  y \\i cursiva\\i0 . ";
    // Closes the outer group opened by "{\rtf1", which stays open through all the paragraphs.
    return out + "}";
}

// The state is the one the page had when waiting ended, so a row that ended in a failure or a
// timeout can be told from one that was shown.
struct Figures {
    double shownMs = 0;
    double longestStallMs = 0;
    QString state;
};

Figures open(AppPageStack& stack, const QString& address, const QString& name) {
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // The gap is measured at the tick that ends it: if the thread is blocked for 40 ms, the next
    // tick records about 40. The lambda holds references to locals, which are declared before the
    // ticker and so outlive it.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    clock.start();
    sinceTick.start();
    ticker.start();
    auto* page = new FileViewerView(address, name);
    stack.push(page);
    // Gives up after 60 s. The state then still reads "preparing" or "loading", and the time
    // printed is about 60000 ms.
    while (clock.elapsed() < 60000) {
        const QString s = page->contentState();
        if (s != QLatin1String("preparing") && s != QLatin1String("loading")) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    Figures f;
    f.shownMs = clock.nsecsElapsed() / 1e6;
    f.state = page->contentState();
    // The first paint and layout of what is shown count too.
    QElapsedTimer settle;
    settle.start();
    // Keeps the ticker running for 300 ms more. This extends only the stall figure, since shownMs
    // has already been taken.
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    f.longestStallMs = longest;
    stack.pop();
    // Handles events left over from the pop here, so that they don't count in the next file's
    // figures.
    QCoreApplication::processEvents();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // platform already set by the caller is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Log::setEcho(false);
    EnvConfig::resetForTests();
    PluginRegistry::instance().clear();
    S3Service::resetForTests();
    QHash<QString, QByteArray> files;
    // The first number names the file and fills the MB column; the second is the size in bytes, so
    // 5 goes with 5 << 20 = 5242880.
    const QList<std::pair<int, qint64>> sizes = {{1, 1 << 20}, {5, 5 << 20}};
    for (const auto& [mb, bytes] : sizes) {
        files.insert(QStringLiteral("/md%1.md").arg(mb), markdown(bytes));
        files.insert(QStringLiteral("/log%1.log").arg(mb), plain(bytes));
        files.insert(QStringLiteral("/doc%1.rtf").arg(mb), rtf(bytes));
    }
    // A run of "{" that never closes: the RTF reduction once took 25 s per MB on it.
    files.insert(QStringLiteral("/braces1.rtf"), "{\\rtf1 " + QByteArray(1 << 20, '{') + " texto");
    // The handler reads the table by reference, so all files are inserted before this point. A
    // path that is not in the table gets an empty body.
    ScriptedHttpServer server([&files](const ScriptedHttpServer::Request& r) {
        ScriptedHttpServer::Response out;
        out.contentType = "application/octet-stream";
        out.body = files.value(QString::fromUtf8(r.path));
        return out;
    });
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    std::printf("%-22s %8s %12s %16s\n", "file", "MB", "shown (ms)", "longest stall (ms)");
    for (const auto& [mb, bytes] : sizes) {
        for (const QString& kind :
             {QStringLiteral("md%1.md"), QStringLiteral("log%1.log"), QStringLiteral("doc%1.rtf")}) {
            const QString path = QStringLiteral("/") + kind.arg(mb);
            // mid(1) drops the leading slash, so "/md1.md" is requested from the server and
            // "md1.md" is the name given to the page.
            const Figures f = open(stack, server.baseUrl() + path, path.mid(1));
            std::printf("%-22s %8d %12.0f %16.1f   (%s)\n", qPrintable(path.mid(1)), mb, f.shownMs,
                        f.longestStallMs, qPrintable(f.state));
        }
    }
    const Figures f =
        open(stack, server.baseUrl() + QStringLiteral("/braces1.rtf"), QStringLiteral("braces1.rtf"));
    std::printf("%-22s %8d %12.0f %16.1f   (%s)\n", "braces1.rtf", 1, f.shownMs, f.longestStallMs,
                qPrintable(f.state));
    return 0;
}
