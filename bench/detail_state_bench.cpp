// The catalog detail state on a catalog of 100,000 rows: time to load the
// state, to toggle a sort and to change page, next to a plain sort of the same
// values in the same run (the floor).
//
//   build/release/bin/bench_detail_state [rows]
#include "models/Catalog.h"
#include "utils/Log.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    const int n = argc > 1 ? atoi(argv[1]) : 100000;

    Catalog catalog;
    catalog.id = QStringLiteral("bench");
    catalog.columns = {QStringLiteral("Código"), QStringLiteral("Precio")};
    for (int i = 0; i < n; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        // A mix of numbers and text, in no particular order.
        const int v = (i * 7919) % n;
        r.data.append(QStringLiteral("Código"), QStringLiteral("Artículo %1").arg(v));
        r.data.append(QStringLiteral("Precio"), QString::number(v % 997) + QStringLiteral(".5"));
        catalog.rows.append(std::move(r));
    }

    std::unique_ptr<CatalogDetailViewModel> vm;
    const double load = bestMs(3, [&] { vm = std::make_unique<CatalogDetailViewModel>(catalog, nullptr); });

    // Each toggle re-sorts from the rows (ascending), then reads that order
    // backwards (descending), then goes back to catalog order.
    double ascText = 1e18, descText = 1e18, ascNumber = 1e18, descNumber = 1e18;
    for (int i = 0; i < 3; ++i) {
        ascText = std::min(ascText, bestMs(1, [&] { vm->toggleSort(QStringLiteral("Código")); }));
        descText = std::min(descText, bestMs(1, [&] { vm->toggleSort(QStringLiteral("Código")); }));
        vm->toggleSort(QStringLiteral("Código"));
        ascNumber = std::min(ascNumber, bestMs(1, [&] { vm->toggleSort(QStringLiteral("Precio")); }));
        descNumber = std::min(descNumber, bestMs(1, [&] { vm->toggleSort(QStringLiteral("Precio")); }));
        vm->toggleSort(QStringLiteral("Precio"));
    }
    vm->toggleSort(QStringLiteral("Precio"));
    const double page = bestMs(20,
                               [&] {
                                   vm->nextPage();
                                   vm->previousPage();
                               }) /
                        2.0;

    // The floor: sorting the same texts and numbers directly.
    QStringList texts;
    std::vector<double> numbers;
    for (const CatalogRow& r : catalog.rows) {
        texts << r.data.value(u"Código").toLower();
        numbers.push_back(r.data.value(u"Precio").toDouble());
    }
    const double plainText = bestMs(3, [&] {
        QStringList copy = texts;
        std::stable_sort(copy.begin(), copy.end());
    });
    const double plainNumber = bestMs(3, [&] {
        std::vector<double> copy = numbers;
        std::stable_sort(copy.begin(), copy.end());
    });

    std::printf("detail state, %d rows\n", n);
    std::printf("load state                 %9.2f ms\n", load);
    auto line = [](const char* what, double ms, double floor) {
        std::printf("%-30s %9.2f ms   plain sort %8.2f ms   ratio %.2fx (goal <= 3x)\n", what, ms, floor,
                    ms / floor);
    };
    line("toggle to ascending (text)", ascText, plainText);
    line("toggle to descending (text)", descText, plainText);
    line("toggle to ascending (numbers)", ascNumber, plainNumber);
    line("toggle to descending (numbers)", descNumber, plainNumber);
    std::printf("page change                %9.3f ms   (goal < 5 ms)\n", page);
    return 0;
}
