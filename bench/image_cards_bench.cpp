// A page of 50 catalog cards, each with a 60 x 60 thumbnail whose decoded
// picture is already cached, in a scroll area: the time to build the page, and
// per frame the time to lay it out and paint it (the window resized by a
// pixel, which lays out all 50 cards and paints the visible ones; a scroll by
// one card; the whole page painted at once). Also the worker's cost of one
// decode (a 1600 x 1200 JPEG to 60 x 60), which never runs on the UI thread.
// Goal: under 16 ms per frame.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_image_cards [cards]
#include "controls/AppCard.h"
#include "controls/AppIconButton.h"
#include "controls/AppListRow.h"
#include "controls/images/PresignedCachedImage.h"
#include "services/ImageDecoder.h"
#include "theme/AppAppearance.h"
#include "theme/AppIcon.h"
#include "utils/Log.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A photo-like picture: gradients and circles, so that JPEG has work to do.
QByteArray samplePhoto(int seed) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1600, 1200);
    g.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 180, 220));
    g.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 160, 120));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((seed * 13 + i * 29) % 360, 200, 200, 160));
        p.drawEllipse(QPointF((i * 173) % 1600, (i * 97) % 1200), 60 + i * 3, 60 + i * 2);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

QString thumbAddress(int i) {
    return QStringLiteral("https://bench.example/thumbs/%1.jpg").arg(i);
}

QWidget* card(int i) {
    auto* thumb = new PresignedCachedImage(thumbAddress(i), 60, 60);
    auto* trailing = new QWidget();
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    buttons->addWidget(new AppIconButton(AppIconKind::edit, QStringLiteral("Editar catálogo"), [] {}));
    buttons->addWidget(new AppIconButton(AppIconKind::trash, QStringLiteral("Eliminar catálogo"), [] {}));
    return new AppCard(new AppListRow(QStringLiteral("Catálogo %1").arg(i + 1),
                                      QStringLiteral("%1 filas · actualizado hoy").arg(37 * (i + 1)), thumb,
                                      trailing, [] {}),
                       QMargins(4, 4, 4, 4));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Log::setEcho(false);
    AppAppearance::instance().install();
    const int cards = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    // The worker's decode, for reference: what the cache saves on every card.
    const QByteArray photo = samplePhoto(1);
    const double decodeMs = medianMs(9, [&] { (void)ImageDecoder::decodeToCover(photo, QSize(60, 60)); });

    // Pictures decoded once, at the size each card asks for (device pixels).
    const qreal dpr = app.devicePixelRatio();
    const QSize device(qRound(60 * dpr), qRound(60 * dpr));
    for (int i = 0; i < cards; ++i)
        ImageDecoder::instance().insert(thumbAddress(i), device,
                                        ImageDecoder::decodeToCover(samplePhoto(i % 8), device));

    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    window.resize(900, 700);

    QElapsedTimer built;
    built.start();
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    std::vector<PresignedCachedImage*> thumbs;
    for (int i = 0; i < cards; ++i) {
        QWidget* c = card(i);
        column->addWidget(c);
        thumbs.push_back(c->findChild<PresignedCachedImage*>());
    }
    column->addStretch(1);
    scroll->setWidget(page);
    window.show();
    QCoreApplication::processEvents();
    (void)window.grab();
    const double buildMs = double(built.nsecsElapsed()) / 1e6;

    int drawn = 0;
    for (PresignedCachedImage* t : thumbs)
        drawn += t->state() == PictureState::loaded ? 1 : 0;

    // A frame: a new width lays out every card, then the window is painted.
    int step = 0;
    const double resizeFrameMs = medianMs(61, [&] {
        window.resize(900 + (++step % 2), 700);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page->layout()->activate();
        (void)window.grab();
    });
    QScrollBar* bar = scroll->verticalScrollBar();
    const double scrollFrameMs = medianMs(61, [&] {
        bar->setValue((bar->value() + 76) % std::max(1, bar->maximum()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        (void)window.grab();
    });
    const double wholePageMs = medianMs(21, [&] { (void)page->grab(); });

    std::printf(
        "cards with cached thumbnails (60x60):  %d (%d drawn from the decoded cache, %lld KiB cached)\n",
        cards, drawn, ImageDecoder::instance().cachedBytes() / 1024);
    std::printf("build the page and first frame:       %8.2f ms\n", buildMs);
    std::printf("frame: relayout all cards + paint:     %8.2f ms (median of 61)\n", resizeFrameMs);
    std::printf("frame: scroll one card + paint:        %8.2f ms (median of 61)\n", scrollFrameMs);
    std::printf("all %d cards painted into one picture: %8.2f ms (median of 21; not a frame: %d px tall)\n",
                cards, wholePageMs, page->height());
    std::printf("goal per frame:                        %8.2f ms\n", 16.0);
    std::printf("one decode in the worker, 1600x1200 JPEG -> 60x60: %.2f ms (never on the UI thread)\n",
                decodeMs);
    return drawn == cards ? 0 : 1;
}
