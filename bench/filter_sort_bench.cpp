// The detail state's filters and sort over several columns on a catalog of
// 1,000,000 rows: a number range, a text held, a sort by two columns (a
// text, then a number descending), next to the floor in the same run — a
// plain loop over the numbers already read and a plain std::sort of the
// same keys already folded.
//
//   build/release/bin/bench_filter_sort [rows]
#include "ColumnTypes.h"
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

// Returns the shortest run, the one least disturbed by the rest of the machine. `reset` runs
// before the clock starts, so undoing the previous run is not counted.
double bestMs(int runs, const std::function<void()>& work, const std::function<void()>& reset = {}) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        if (reset) reset();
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
    const int n = argc > 1 ? atoi(argv[1]) : 1000000;
    const QString title = QStringLiteral("Título"), price = QStringLiteral("Precio"),
                  state = QStringLiteral("Estado");
    const QStringList states{QStringLiteral("Nuevo"), QStringLiteral("Usado"), QStringLiteral("Prestado"),
                             QStringLiteral("Dañado")};

    Catalog catalog;
    catalog.id = QStringLiteral("bench");
    catalog.columns = {title, price, state};
    columns::ColumnSetting number;
    number.type = columns::ColumnType::number;
    catalog.columnSettings.set(price, number);
    catalog.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.originalId = r.id;
        // Scatters the values: row 1 gets 7919, row 127 gets 5713. While n is no multiple of the
        // prime 7919, each value from 0 to n - 1 comes up once. The product passes the range of
        // int at a million rows, hence qint64.
        const int v = int((qint64(i) * 7919) % n);
        r.data.append(title, QStringLiteral("Artículo %1").arg(v));
        r.data.append(price, columns::canonicalNumber((v % 99991) / 100.0)); // 0 … 999.9
        // Only four states, so a sort by state leaves large groups of ties for the price to order.
        r.data.append(state, states[v % states.size()]);
        catalog.rows.append(std::move(r));
    }
    // The catalog is read again below for the floor, so it must not be moved from here.
    auto vm = std::make_unique<CatalogDetailViewModel>(catalog, nullptr);

    using rowfilter::Op;
    // At 1,000,000 rows the prices run through ten full cycles of 99,991 values, and 15,051 of
    // each cycle (100.00 to 250.50) lie in the range: 150,510 rows. The 90 rows left over are all
    // below 1.
    const QList<rowfilter::ColumnFilter> range{
        {price, Op::range, {}, QStringLiteral("100"), QStringLiteral("250,5"), {}}};
    const QList<rowfilter::ColumnFilter> text{{title, Op::contains, QStringLiteral("12"), {}, {}, {}}};
    int found = 0;
    // The row count is read inside the timed part, and the filters are cleared before each run so
    // that each starts from the whole catalog.
    const double filterRange = bestMs(
        3,
        [&] {
            vm->setFilters(range);
            found = vm->shownRowCount();
        },
        [&] { vm->setFilters({}); });
    int foundText = 0;
    const double filterText = bestMs(
        3,
        [&] {
            vm->setFilters(text);
            foundText = vm->shownRowCount();
        },
        [&] { vm->setFilters({}); });
    // The last timed run leaves its filter set; without this the sorts below would run on fewer
    // rows.
    vm->setFilters({});
    // The flag means descending: state ascending, then price from high to low.
    const QList<rowfilter::SortLevel> two{{state, false}, {price, true}};
    const double sortTwo = bestMs(
        3, [&] { vm->setSortLevels(two); }, [&] { vm->setSortLevels({}); });
    // A text of a million distinct values first.
    const QList<rowfilter::SortLevel> unique{{title, false}, {price, true}};
    // With distinct titles the price level has no ties to settle, so this times the text
    // comparison.
    const double sortUnique = bestMs(
        3, [&] { vm->setSortLevels(unique); }, [&] { vm->setSortLevels({}); });
    // The same sort over the rows of the range only.
    vm->setSortLevels({});
    // Set outside the clock, so only the setSortLevels() call is timed.
    vm->setFilters(range);
    const double sortTwoFiltered = bestMs(
        3, [&] { vm->setSortLevels(two); }, [&] { vm->setSortLevels({}); });

    // The floor: the numbers and folded texts read beforehand.
    std::vector<double> prices;
    std::vector<std::pair<QString, double>> keys;
    prices.reserve(size_t(n));
    keys.reserve(size_t(n));
    for (const CatalogRow& r : std::as_const(catalog.rows)) {
        // A price that cannot be read counts as 0, which lies outside the range.
        const double p = columns::readNumber(r.data.value(price)).value_or(0);
        prices.push_back(p);
        keys.emplace_back(columns::searchKey(r.data.value(state)), p);
    }
    int plainFound = 0;
    const double plainFilter = bestMs(3, [&] {
        std::vector<int> out;
        out.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            if (prices[size_t(i)] >= 100 && prices[size_t(i)] <= 250.5) out.push_back(i);
        plainFound = int(out.size());
    });
    const double plainSort = bestMs(3, [&] {
        // Each run sorts a fresh copy, since a second sort would find its input already in order;
        // the copying is part of the time.
        std::vector<std::pair<QString, double>> copy = keys;
        std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) {
            // One three-way comparison settles both order and equality; for equal texts the higher
            // price comes first, 9 before 5.
            const int c = a.first.compare(b.first);
            return c != 0 ? c < 0 : a.second > b.second;
        });
    });

    std::printf("rows: %d\n", n);
    // The two counts stand side by side to show whether the view model and the plain loop found
    // the same rows. The goals are only printed: the exit code is 0 whatever the times.
    std::printf("filter by a number range (%d found, floor %d): %.1f ms (goal < 300 ms)\n", found, plainFound,
                filterRange);
    std::printf("filter by a text held (%d found): %.1f ms\n", foundText, filterText);
    std::printf("sort by two columns (text, then number descending): %.1f ms (goal < 700 ms)\n", sortTwo);
    std::printf("sort by two columns, the first of distinct texts: %.1f ms\n", sortUnique);
    std::printf("the first sort over the range's rows (filtered again): %.1f ms\n", sortTwoFiltered);
    std::printf("floor, a loop over the numbers already read: %.1f ms\n", plainFilter);
    std::printf("floor, std::sort of the same keys already folded: %.1f ms\n", plainSort);
    return 0;
}
