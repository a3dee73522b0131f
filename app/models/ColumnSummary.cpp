/*
 * Folds a column's cells into running figures in one pass, then writes those figures as a short
 * line or as a spoken-style one. Both texts round only when they are written, so the stored sum
 * keeps full precision and the mean is taken from the unrounded sum.
 */
#include "ColumnSummary.h"

#include "ColumnTypes.h"

#include <cmath>

namespace {

// Shown the Spanish way, rounded so that sums of decimals do not show the
// binary remainder (0,1 + 0,2 is "0,3").
QString spanish(double v, int decimals) {
    // With 6 decimals, 0.1 + 0.2 becomes round(300000.00000000004) / 1000000, which is 0.3.
    const double scale = std::pow(10.0, decimals);
    double r = std::round(v * scale) / scale;
    // Negative zero compares equal to 0, so a tiny negative such as -0.0000001 lands here and
    // loses its sign.
    if (r == 0) r = 0; // no "-0"
    return columns::spanishNumber(columns::canonicalNumber(r));
}

} // namespace

ColumnSummary ColumnSummary::of(int rows, const std::function<const QString*(int)>& cellAt) {
    ColumnSummary s;
    for (int i = 0; i < rows; ++i) {
        const QString* cell = cellAt(i);
        if (!cell) continue;
        const std::optional<double> v = columns::readNumber(*cell);
        // One infinity or NaN would spoil the sum and mean of the whole column.
        if (!v || !std::isfinite(*v)) continue;
        // The first number seeds both ends; starting from the default 0 would report a minimum of
        // 0 for a column of 5 and 7.
        if (s.count == 0) {
            s.min = s.max = *v;
        } else {
            s.min = std::min(s.min, *v);
            s.max = std::max(s.max, *v);
        }
        s.sum += *v;
        ++s.count;
    }
    return s;
}

QString ColumnSummary::text() const {
    if (count == 0) return QStringLiteral("sin números");
    return QStringLiteral("suma %1 · media %2 · mín. %3 · máx. %4")
        .arg(spanish(sum, 6), spanish(mean(), 2), spanish(min, 6), spanish(max, 6));
}

QString ColumnSummary::accessibleText() const {
    if (count == 0) return QStringLiteral("sin números");
    // The strings fill %1 to %4 in one call; each later arg() takes the lowest marker left, so the
    // count must come before its noun.
    return QStringLiteral("suma %1; media %2; mínimo %3; máximo %4; de %5 %6")
        .arg(spanish(sum, 6), spanish(mean(), 2), spanish(min, 6), spanish(max, 6))
        .arg(count)
        .arg(count == 1 ? QStringLiteral("valor") : QStringLiteral("valores"));
}
