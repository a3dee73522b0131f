// The table view of a catalog's rows over 1,000,000 rows (5 columns, one row
// in a hundred with a picture and a document as chips), at 1280 x 800: the
// time to open it, and per frame the time to scroll and paint both grids
// (the frozen first column and the rest) — by three rows as a wheel step
// does, by a page, and jumps to anywhere as a dragged scroll bar does. Then
// what one edit, a paste of 100 x 3 cells and a sort cost with the table
// attached. Goal: frames under 16 ms.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_table_scroll [rows]
#include "models/Catalog.h"
#include "theme/AppAppearance.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "views/catalogs/CatalogTableModel.h"
#include "views/catalogs/CatalogTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

double ms(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
    return {at(0.5), at(0.95), v.back()};
}

void print(const char* what, const Figures& f) {
    std::printf("%-44s p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, f.p50, f.p95, f.max);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The edits below are saved: into a scratch cache and queue, towards a
    // server address that refuses at once (they stay queued).
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(variable, home.path().toUtf8());
    QApplication app(argc, argv);
    Log::setEcho(false);
    EnvConfig::resetForTests();
    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    AppAppearance::instance().install();
    const int n = argc > 1 ? atoi(argv[1]) : 1000000;

    Catalog catalog;
    catalog.id = QStringLiteral("bench");
    catalog.columns = {QStringLiteral("Título"), QStringLiteral("Autor"), QStringLiteral("Año"),
                       QStringLiteral("Precio"), QStringLiteral("Estado")};
    catalog.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        CatalogRow r;
        r.id = QString::number(i + 1);
        r.originalId = r.id;
        const int v = int((qint64(i) * 7919) % n);
        r.data.append(QStringLiteral("Título"), QStringLiteral("Libro número %1").arg(v));
        r.data.append(QStringLiteral("Autor"), QStringLiteral("Autora %1").arg(v % 5000));
        r.data.append(QStringLiteral("Año"), QString::number(1900 + v % 125));
        r.data.append(QStringLiteral("Precio"),
                      QStringLiteral("%1,%2").arg(v % 90 + 5).arg(v % 100, 2, 10, QChar('0')));
        r.data.append(QStringLiteral("Estado"),
                      v % 3 == 0 ? QStringLiteral("Leído") : QStringLiteral("Pendiente"));
        if (i % 100 == 0) {
            r.files.image = QStringLiteral("https://example.com/portada%1.png").arg(i);
            r.files.document = QStringLiteral("https://example.com/resena%1.pdf").arg(i);
            r.files.fileTitles.insert(*r.files.image, QStringLiteral("Portada"));
        }
        catalog.rows.append(std::move(r));
    }

    std::unique_ptr<CatalogDetailViewModel> vm;
    const double load = ms([&] { vm = std::make_unique<CatalogDetailViewModel>(catalog, nullptr); });
    CatalogTableView* table = nullptr;
    const double open = ms([&] {
        table = new CatalogTableView(vm.get(), nullptr);
        table->resize(1280, 800);
        table->show();
        QCoreApplication::processEvents();
    });
    std::printf("%d rows x %lld columns, table at 1280 x 800\n", n, qlonglong(catalog.columns.size()));
    std::printf("%-44s %7.1f ms\n", "detail state loaded", load);
    std::printf("%-44s %7.1f ms\n", "table made, laid out and shown", open);

    QScrollBar* bar = table->scrollingPart()->verticalScrollBar();
    auto frame = [&](int value) {
        return ms([&] {
            bar->setValue(value);
            // What the next frame draws: both grids' visible rows, now.
            table->frozenPart()->viewport()->repaint();
            table->scrollingPart()->viewport()->repaint();
        });
    };
    // Warm-up: fonts, glyph caches, the first paint.
    for (int i = 0; i < 20; ++i)
        frame(i);

    std::vector<double> wheel, page, jump;
    const int rowsPerPage = std::max(1, table->scrollingPart()->viewport()->height() / 30);
    for (int i = 0, v = bar->maximum() / 2; i < 300; ++i, v += 3)
        wheel.push_back(frame(std::min(v, bar->maximum())));
    for (int i = 0, v = 0; i < 300; ++i, v += rowsPerPage)
        page.push_back(frame(v % std::max(1, bar->maximum())));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> anywhere(0, bar->maximum());
    for (int i = 0; i < 300; ++i)
        jump.push_back(frame(anywhere(random)));
    print("frame, scrolled 3 rows (wheel)", figures(wheel));
    print("frame, scrolled a page", figures(page));
    print("frame, jumped anywhere (scroll bar)", figures(jump));

    // Changes with the table attached.
    CatalogTableModel* model = table->model();
    const int middle = n / 2;
    // The first change starts a save (what of it runs before its first wait
    // is on the UI thread too); one made while it runs only waits for the next.
    const double edit = ms([&] {
        vm->changeCells({{model->rowKey(middle), QStringLiteral("Precio"), QStringLiteral("9,99")}}, {},
                        QStringLiteral("editar celda"));
    });
    const double editQueued = ms([&] {
        vm->changeCells({{model->rowKey(middle + 1), QStringLiteral("Precio"), QStringLiteral("9,98")}}, {},
                        QStringLiteral("editar celda"));
    });
    QString text;
    for (int r = 0; r < 100; ++r)
        text += QStringLiteral("a%1\tb%1\tc%1\n").arg(r);
    table->setCurrentCell(middle, 1);
    const double paste = ms([&] { table->pasteText(text); });
    const double undo = ms([&] { vm->undo(); });
    const double sort = ms([&] {
        vm->toggleSort(QStringLiteral("Año"));
        QCoreApplication::processEvents();
    });
    const double sortedFrame = frame(bar->maximum() / 3);
    // Next to it: every row copied, as a save of the state begins by doing.
    const double copy = ms([&] { const QList<CatalogRow> rows = vm->originalRows(); });
    std::printf("%-44s %7.1f ms\n", "one cell edited, its save started", edit);
    std::printf("%-44s %7.1f ms\n", "  (the state's rows copied, for comparison)", copy);
    std::printf("%-44s %7.1f ms\n", "one cell edited while that save runs", editQueued);
    std::printf("%-44s %7.1f ms\n", "100 x 3 cells pasted (one step)", paste);
    std::printf("%-44s %7.1f ms\n", "the paste undone", undo);
    std::printf("%-44s %7.1f ms\n", "sorted by a number column, table reset", sort);
    std::printf("%-44s %7.2f ms\n", "first frame after the sort", sortedFrame);
    // The saves end (queued, the server refusing) before the state goes.
    while (vm->isSaving())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    delete table;
    return 0;
}
