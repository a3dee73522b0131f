// A page of row cards (50 rows, 10 columns, values of one to six lines, one
// row in five with a picture and a document as chips) at 1280 and 1920
// pixels wide: what laying out every card of the page costs (the list asks
// each card's height when the page or the width changes) and what painting
// the cards of one screen costs, each the median and worst of 200 rounds.
// Goal: both under 16 ms, one frame.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_row_cards
#include "models/Catalog.h"
#include "theme/AppAppearance.h"
#include "views/catalogs/RowCards.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double p50 = 0, max = 0;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppAppearance::instance().install();
    QStringList columns;
    for (int c = 0; c < 10; ++c)
        columns << QStringLiteral("Columna %1").arg(c + 1);
    QList<CatalogRow> rows;
    for (int r = 0; r < 50; ++r) {
        CatalogRow row;
        row.id = QString::number(r);
        for (int c = 0; c < columns.size(); ++c) {
            QStringList lines;
            for (int l = 0; l <= (r + c) % 6; ++l)
                lines << QStringLiteral("Valor %1 de la fila %2, línea %3").arg(c).arg(r).arg(l + 1);
            row.data.insert(columns[c], lines.join(QLatin1Char('\n')));
        }
        if (r % 5 == 0) {
            row.files.image = QStringLiteral("https://h/foto-%1.jpg").arg(r);
            row.files.document = QStringLiteral("https://h/ficha-%1.pdf").arg(r);
        }
        rows << row;
    }
    QStandardItemModel model(int(rows.size()), 1);
    for (const int width : {1280, 1920}) {
        RowCardList list(
            [&](int row, int w, const QFont& font) {
                return RowCardLayout::of(rows[row], columns, true, w, font);
            },
            {});
        list.setModel(&model);
        list.resize(width, 800);
        list.show();
        QCoreApplication::processEvents();
        std::vector<double> layout, paint;
        QImage frame(width, 800, QImage::Format_ARGB32_Premultiplied);
        for (int round = 0; round < 200; ++round) {
            QElapsedTimer t;
            t.start();
            int total = 0;
            for (int r = 0; r < rows.size(); ++r)
                total += list.cardLayout(r).height;
            layout.push_back(double(t.nsecsElapsed()) / 1e6);
            Q_UNUSED(total);
            t.restart();
            frame.fill(Qt::white);
            list.viewport()->render(&frame);
            paint.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const Figures l = figures(layout);
        const Figures p = figures(paint);
        std::printf("row cards at %d px: layout of a page of 50 cards %.2f ms (worst %.2f), "
                    "painting one screen %.2f ms (worst %.2f); goal under 16 ms\n",
                    width, l.p50, l.max, p.p50, p.max);
    }
    return 0;
}
