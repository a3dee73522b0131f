/*
 * Turns a whole catalog document into the smallest set of row writes. The rows come in as text and
 * key pairs, are matched by id to the live rows inside one writeCatalog callback, and get
 * positions that leave as many stored ones as possible untouched. Rows whose text and position
 * both stay equal are skipped, live rows not in the document are put as deleted, and the catalog's
 * own fields are saved last.
 */
#include "services/CatalogRows.h"

#include "storage/RowText.h"

#include <QHash>
#include <algorithm>

namespace catalogrows {

namespace {
// Wide spacing leaves room between neighbours: 20 single inserts at the same spot can halve the
// gap down to 1 before the next one forces a renumbering.
constexpr qint64 kStep = qint64(1) << 20;
}

std::vector<storage::RowInput> rowsOfDocument(QByteArrayView rowsArray) {
    const auto elements = rowtext::elements(rowsArray);
    const auto keys = rowtext::keysOf(elements);
    std::vector<storage::RowInput> rows;
    rows.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        // The text search is a cheap filter that also hits nested keys or values; only rows with a
        // hit go through withoutMember.
        const QByteArrayView e = elements[i];
        // Answers carry "revision" in each row; it is the server's, not part of the row.
        QByteArray text = e.contains("\"revision\"") ? rowtext::withoutMember(e, QStringLiteral("revision"))
                                                     : e.toByteArray();
        rows.push_back({keys[i], std::move(text)});
    }
    return rows;
}

// With stored {10, 30, 20, none, 40} the rows at 10, 20 and 40 are kept, and the others are fitted
// between them: {10, 15, 20, 30, 40}.
std::vector<qint64> positionsFor(const std::vector<std::optional<qint64>>& stored, qint64 step) {
    const size_t n = stored.size();
    // Longest strictly increasing run of stored positions (patience sorting).
    std::vector<size_t> tailIndex; // index of the smallest tail of each length
    std::vector<ptrdiff_t> previous(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (!stored[i]) continue;
        const qint64 p = *stored[i];
        // The first tail not below p is replaced, so equal positions never both join the run.
        const auto it = std::lower_bound(tailIndex.begin(), tailIndex.end(), p,
                                         [&](size_t idx, qint64 v) { return *stored[idx] < v; });
        const size_t len = size_t(it - tailIndex.begin());
        if (len > 0) previous[i] = ptrdiff_t(tailIndex[len - 1]);
        if (it == tailIndex.end())
            tailIndex.push_back(i);
        else
            *it = i;
    }
    std::vector<bool> kept(n, false);
    // Follows the links back from the end of the longest run; -1 ends the walk, at once when no
    // row has a stored position.
    for (ptrdiff_t i = tailIndex.empty() ? -1 : ptrdiff_t(tailIndex.back()); i >= 0; i = previous[size_t(i)])
        kept[size_t(i)] = true;

    std::vector<qint64> out(n, 0);
    size_t i = 0;
    std::optional<qint64> lo;
    while (i < n) {
        if (kept[i]) {
            out[i] = *stored[i];
            lo = out[i];
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && !kept[j])
            ++j;
        const qint64 run = qint64(j - i);
        const std::optional<qint64> hi = j < n ? std::optional<qint64>(*stored[j]) : std::nullopt;
        if (lo && hi) {
            // Dividing by run + 1 keeps the last new position below hi. Between 10 and 12, two
            // rows give 2 / 3 = 0, so all rows are renumbered.
            const qint64 gap = (*hi - *lo) / (run + 1);
            if (gap < 1) { // no room left between them: place everything anew
                for (size_t k = 0; k < n; ++k)
                    out[k] = qint64(k + 1) * step;
                return out;
            }
            for (qint64 k = 0; k < run; ++k)
                out[i + size_t(k)] = *lo + (k + 1) * gap;
        } else if (hi) {
            for (qint64 k = 0; k < run; ++k)
                out[i + size_t(k)] = *hi - (run - k) * step;
        } else {
            const qint64 base = lo ? *lo : 0;
            for (qint64 k = 0; k < run; ++k)
                out[i + size_t(k)] = base + (k + 1) * step;
        }
        i = j;
    }
    return out;
}

ReplaceOutcome replace(storage::Storage& storage, const storage::CatalogRecord& replacement,
                       const std::vector<storage::RowInput>& rows, const QString& author, qint64 now,
                       const std::optional<std::vector<qint64>>& ifRevision) {
    ReplaceOutcome outcome;
    outcome.found = storage.writeCatalog(replacement.id, author, now, [&](storage::CatalogWrite& w) {
        storage::CatalogRecord& cat = w.catalog();
        // Checked inside the callback, against the record about to be changed; found is still set
        // from writeCatalog's result.
        if (ifRevision &&
            std::find(ifRevision->begin(), ifRevision->end(), cat.revision) == ifRevision->end()) {
            outcome.stale = true;
            return;
        }
        std::vector<storage::RowRecord> live = w.liveRows();
        QHash<QString, qsizetype> liveIndex;
        liveIndex.reserve(qsizetype(live.size()));
        for (size_t i = 0; i < live.size(); ++i)
            liveIndex.insert(live[i].id, qsizetype(i));

        std::vector<std::optional<qint64>> stored(rows.size());
        std::vector<qsizetype> match(rows.size(), -1);
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto it = liveIndex.constFind(rows[i].id);
            if (it == liveIndex.cend()) continue;
            match[i] = *it;
            stored[i] = live[size_t(*it)].position;
        }
        const std::vector<qint64> positions = positionsFor(stored, kStep);
        std::vector<bool> present(live.size(), false);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (match[i] >= 0) {
                // This now is the live row and hides the timestamp parameter.
                const storage::RowRecord& now = live[size_t(match[i])];
                present[size_t(match[i])] = true;
                if (now.json == rows[i].json && now.position == positions[i]) continue;
            }
            w.putRow(rows[i].id, rows[i].json, false, positions[i]);
        }
        for (size_t i = 0; i < live.size(); ++i)
            if (!present[i]) w.putRow(live[i].id, live[i].json, true, std::nullopt);

        // Must be compared before headersJson is overwritten below.
        const bool columnsChanged = cat.headersJson != replacement.headersJson;
        cat.name = replacement.name;
        cat.description = replacement.description;
        cat.headersJson = replacement.headersJson;
        cat.columnTypesJson = replacement.columnTypesJson;
        cat.viewsJson = replacement.viewsJson;
        cat.miniatura = replacement.miniatura;
        w.saveCatalog(columnsChanged);
    });
    return outcome;
}

} // namespace catalogrows
