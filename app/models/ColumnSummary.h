#pragma once

#include <QString>
#include <functional>
#include <optional>

// The figures of a number column over the rows shown: how many hold a
// number, their sum, mean, least and greatest, and their Spanish forms.
struct ColumnSummary {
    int count = 0; // cells holding a number (blanks and texts left out)
    double sum = 0;
    double min = 0;
    double max = 0;

    double mean() const { return count ? sum / count : 0; }
    // Reads `rows` cells through `cellAt` (nullptr for a row without the column).
    static ColumnSummary of(int rows, const std::function<const QString*(int)>& cellAt);
    // "suma 1.234,5 · media 12,35 · mín. 5 · máx. 34,25", or "sin números".
    QString text() const;
    // "suma 1.234,5; media 12,35; mínimo 5; máximo 34,25; de 7 valores".
    QString accessibleText() const;
};
