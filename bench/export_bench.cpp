// The catalog export on a catalog of 100,000 rows × 10 columns, side by side
// in one run with what it is measured against:
//   XLSX: the export next to a bare libxlsxwriter run (constant memory, same
//         header format and widths) writing the same cells from ready UTF-8;
//   CSV:  the export next to a plain buffered write (fwrite) of the same bytes,
//         and next to a bare encoder writing the same cells from ready UTF-8;
//   memory: the peak resident size during the XLSX export above the resident
//         size with the catalog loaded (the kernel's peak counter is reset
//         first through /proc/self/clear_refs).
//
//   build/release/bin/bench_export [rows] [columns]   (files go to the temporary folder)
#include "models/Catalog.h"
#include "services/ExportService.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <xlsxwriter.h>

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

// kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') kb = atol(line + n + 1);
    fclose(f);
    return kb;
}

bool resetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

void bareXlsx(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
              const char* path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path, &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Bench");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_bg_color(bold, 0xE8E8E8);
    format_set_align(bold, LXW_ALIGN_CENTER);
    worksheet_set_column(ws, 0, lxw_col_t(header.size() - 1), 20, nullptr);
    for (size_t j = 0; j < header.size(); ++j)
        worksheet_write_string(ws, 0, lxw_col_t(j), header[j].c_str(), bold);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t j = 0; j < rows[r].size(); ++j)
            worksheet_write_string(ws, lxw_row_t(r + 1), lxw_col_t(j), rows[r][j].c_str(), nullptr);
    if (workbook_close(wb) != LXW_NO_ERROR) fprintf(stderr, "bare workbook failed\n");
}

void writeBytes(const QByteArray& bytes, const char* path) {
    FILE* f = fopen(path, "wb");
    fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    fclose(f);
}

void bareCsv(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
             const char* path) {
    FILE* f = fopen(path, "wb");
    auto field = [f](const std::string& v) {
        if (v.find_first_of(",\"\r\n") == std::string::npos) {
            fwrite(v.data(), 1, v.size(), f);
            return;
        }
        fputc('"', f);
        for (char c : v) {
            if (c == '"') fputc('"', f);
            fputc(c, f);
        }
        fputc('"', f);
    };
    for (size_t j = 0; j < header.size(); ++j) {
        if (j) fputc(',', f);
        field(header[j]);
    }
    for (const auto& row : rows) {
        fwrite("\r\n", 1, 2, f);
        for (size_t j = 0; j < row.size(); ++j) {
            if (j) fputc(',', f);
            field(row[j]);
        }
    }
    fclose(f);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    const int n = argc > 1 ? atoi(argv[1]) : 100000;
    const int m = argc > 2 ? atoi(argv[2]) : 10;
    const int runs = 5;

    const long rssEmpty = statusKb("VmRSS");
    Catalog catalog;
    catalog.name = QStringLiteral("Bench");
    for (int j = 0; j < m; ++j)
        catalog.columns << QStringLiteral("Columna %1").arg(j + 1);
    catalog.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        CatalogRow r;
        r.id = QString::number(i);
        r.data.reserve(m);
        for (int j = 0; j < m; ++j) {
            // Text, numbers, accents and now and then a value that needs quotes in CSV.
            QString v;
            switch (j % 4) {
            case 0:
                v = QStringLiteral("Artículo %1").arg(i);
                break;
            case 1:
                v = QString::number((i * 7919 + j) % 100000);
                break;
            case 2:
                v = i % 50 == 0 ? QStringLiteral("rojo, verde") : QStringLiteral("Categoría %1").arg(i % 37);
                break;
            default:
                v = QStringLiteral("%1.%2").arg(i % 997).arg(j);
            }
            r.data.append(catalog.columns[j], v);
        }
        catalog.rows.append(std::move(r));
    }
    const long rssLoaded = statusKb("VmRSS");

    QTemporaryDir dir; // on disk here (the temporary folder is no memory file system)
    const QString xlsxPath = dir.filePath(QStringLiteral("export.xlsx"));
    // Peak memory of one XLSX export, measured first, before the other runs.
    const bool peakReset = resetPeak();
    const long rssBefore = statusKb("VmRSS");
    ExportService::writeCatalogExcel(catalog, xlsxPath);
    const long peakDuring = statusKb("VmHWM");

    // The same cells, ready as UTF-8, for the bare runs.
    std::vector<std::string> header;
    for (const QString& c : catalog.columns)
        header.push_back(c.toStdString());
    std::vector<std::vector<std::string>> rows;
    rows.reserve(size_t(n));
    for (const CatalogRow& r : catalog.rows) {
        std::vector<std::string> cells;
        for (const QString& c : catalog.columns)
            cells.push_back(r.data.value(c).toStdString());
        rows.push_back(std::move(cells));
    }
    const QByteArray csvBytes = ExportService::_buildCatalogCsv(catalog).toUtf8();

    const QByteArray barePath = QFile::encodeName(dir.filePath(QStringLiteral("bare.xlsx")));
    const QString csvPath = dir.filePath(QStringLiteral("export.csv"));
    const QByteArray plainCsv = QFile::encodeName(dir.filePath(QStringLiteral("plain.csv")));
    const QByteArray bareCsvPath = QFile::encodeName(dir.filePath(QStringLiteral("bare.csv")));

    double xlsx = 0, bare = 0;
    // Interleaved, so that both sides of a pair see the same machine state.
    for (int k = 0; k < runs; ++k) {
        xlsx += medianMs(1, [&] { ExportService::writeCatalogExcel(catalog, xlsxPath); });
        bare += medianMs(1, [&] { bareXlsx(header, rows, barePath.constData()); });
    }
    const double csvMedian = medianMs(runs, [&] { ExportService::writeCatalogCsv(catalog, csvPath); });
    const double plainMedian = medianMs(runs, [&] { writeBytes(csvBytes, plainCsv.constData()); });
    // The floor of any export from the loaded catalog: reading every cell's
    // characters once (the rows' strings lie scattered over the heap).
    volatile qint64 sink = 0;
    const double readMedian = medianMs(runs, [&] {
        qint64 sum = 0;
        for (const CatalogRow& r : catalog.rows) {
            qsizetype j = 0;
            for (const auto& [key, value] : r.data) {
                sum += key == catalog.columns.at(j++) ? 1 : 0;
                for (QChar c : value)
                    sum += c.unicode();
            }
        }
        sink = sum;
    });
    const double bareEncMedian = medianMs(runs, [&] { bareCsv(header, rows, bareCsvPath.constData()); });
    xlsx /= runs;
    bare /= runs;
    const double csv = csvMedian, plain = plainMedian, bareEnc = bareEncMedian;

    QFile xf(xlsxPath), bf(QFile::decodeName(barePath));
    printf("catalog: %d rows x %d columns; CSV %.1f MiB, XLSX %.1f MiB (bare %.1f MiB)\n", n, m,
           csvBytes.size() / 1048576.0, xf.size() / 1048576.0, bf.size() / 1048576.0);
    printf("xlsx export            %8.1f ms (mean of %d)\n", xlsx, runs);
    printf("xlsx bare libxlsxwriter%8.1f ms (mean of %d)   ratio %.2fx (goal <= 1.2x)\n", bare, runs,
           xlsx / bare);
    printf("csv export             %8.1f ms (median of %d)\n", csv, runs);
    printf("csv plain fwrite        %8.1f ms (median)   ratio %.2fx (goal <= 1.5x)\n", plain, csv / plain);
    printf("reading every cell once %8.1f ms (median)   csv export / this %.2fx\n", readMedian,
           csv / readMedian);
    printf("csv bare encoder (UTF-8 cells, fwrite) %8.1f ms (median)   ratio %.2fx\n", bareEnc,
           csv / bareEnc);
    printf("memory: empty %.1f MiB, catalog loaded %.1f MiB, before export %.1f MiB\n", rssEmpty / 1024.0,
           rssLoaded / 1024.0, rssBefore / 1024.0);
    if (peakReset)
        printf("memory: peak during the xlsx export %.1f MiB = %.1f MiB above the loaded state (goal < 64)\n",
               peakDuring / 1024.0, (peakDuring - rssBefore) / 1024.0);
    else
        printf("memory: the peak counter could not be reset; peak of the whole run %.1f MiB\n",
               peakDuring / 1024.0);
    return 0;
}
