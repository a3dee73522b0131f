// Opening a long PDF: the time from the downloaded bytes of a 200-page
// document to its first page drawn at a typical window size (1024 x 700, the
// page fitted to the width). Two figures: QtPdf alone (load from a buffer and
// render page 1 to an image), and through the host's PDF view as a page uses
// it (loadBytes, then until the first page is on screen). Goal: under 300 ms.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_pdf_first_page
#include "PdfViewerPlugin.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QThread>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kPages = 200;
constexpr QSize kWindow(1024, 700);

// A report-like document: a heading, 45 lines of text and a chart-like box per page.
QByteArray writeDocument() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont heading = painter.font();
    heading.setPointSize(20);
    heading.setBold(true);
    QFont body = painter.font();
    body.setPointSize(10);
    for (int page = 0; page < kPages; ++page) {
        if (page > 0) writer.newPage();
        painter.setFont(heading);
        painter.drawText(40, 60, QStringLiteral("Catálogo de piezas — página %1").arg(page + 1));
        painter.setFont(body);
        for (int line = 0; line < 45; ++line)
            painter.drawText(
                40, 100 + line * 14,
                QStringLiteral("Fila %1: referencia ORQ-%2, descripción de la pieza, medidas y notas")
                    .arg(line + 1)
                    .arg(page * 100 + line));
        painter.setPen(Qt::darkBlue);
        for (int bar = 0; bar < 12; ++bar)
            painter.fillRect(40 + bar * 40, 780 - (bar * 37 + page) % 120, 30, (bar * 37 + page) % 120,
                             QColor::fromHsv(bar * 30, 160, 200));
        painter.setPen(Qt::black);
    }
    painter.end();
    return bytes;
}

const QByteArray& document() {
    static const QByteArray bytes = writeDocument();
    return bytes;
}

// The page's width in a window of kWindow, at the screen's resolution, with
// its height to scale.
QSize firstPageSize(QPdfDocument& pdf) {
    const QSizeF points = pdf.pagePointSize(0);
    const int width = kWindow.width() - 40;
    return QSize(width, int(width * points.height() / points.width()));
}

void QtPdfAlone(benchmark::State& state) {
    for (auto _ : state) {
        QByteArray bytes = document();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument pdf;
        pdf.load(&buffer);
        if (pdf.status() != QPdfDocument::Status::Ready || pdf.pageCount() != kPages) {
            state.SkipWithError("the document did not load");
            break;
        }
        const QImage page = pdf.render(0, firstPageSize(pdf));
        benchmark::DoNotOptimize(page.constBits());
    }
}

// Dark pixels in the window's middle: the text of the first page is there.
bool firstPageShown(QWidget& window) {
    const QImage shot = window.grab(QRect(0, 0, kWindow.width(), 300)).toImage();
    int dark = 0;
    for (int y = 40; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            if (qGray(shot.pixel(x, y)) < 80) ++dark;
    return dark > 200;
}

void ThroughTheHostView(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QWidget window;
        window.resize(kWindow);
        auto view = PdfViewerPlugin().createView(&window);
        view->widget()->setGeometry(QRect(QPoint(0, 0), kWindow));
        bool loaded = false;
        view->onLoaded = [&] { loaded = true; };
        window.show();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        view->loadBytes(document());
        QElapsedTimer limit;
        limit.start();
        while (!(loaded && firstPageShown(window)) && limit.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        if (!loaded || limit.elapsed() >= 5000) {
            state.SkipWithError("the first page was not shown");
            break;
        }
    }
}

BENCHMARK(QtPdfAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ThroughTheHostView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QElapsedTimer writing;
    writing.start();
    const qsizetype size = document().size();
    std::printf("document: %d pages, %.1f KiB (written in %lld ms)\n", kPages, size / 1024.0,
                static_cast<long long>(writing.elapsed()));
    std::printf("goal: first page drawn under 300 ms\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
