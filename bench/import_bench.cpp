// Reading 100,000 rows × 10 columns for an import, from a CSV file and from a
// workbook, side by side in one run with Python reading the same files:
//   CSV:  our reader next to Python's csv module (list(csv.reader(f)));
//   XLSX: our reader next to openpyxl in read-only mode (every row's values);
//   memory: the peak resident size of one reading above the resident size
//         before it, in a fresh process (the kernel's peak counter is reset
//         first through /proc/self/clear_refs), against the file's size.
// The CSV is written by Python's csv module, the workbook by libxlsxwriter
// (shared strings, as spreadsheet programs write them). Python's times are
// taken inside its own process, without its start-up. Then the rows turned
// into row data: into new columns, and into a catalog of the same columns
// once all text and once with one a number (its cells stored canonical),
// next to the preview's check of that column over every row.
//
//   build/release/bin/bench_import [rows] [columns]   (files go to the temporary folder)
#include "services/ImportService.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <xlsxwriter.h>

namespace {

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

// The value of row i, column j: text, numbers, accents, now and then a value
// that CSV must quote.
std::string valueOf(int i, int j) {
    char buf[96];
    switch (j % 5) {
    case 0:
        snprintf(buf, sizeof buf, "Producto %d", i);
        break;
    case 1:
        snprintf(buf, sizeof buf, "%d.%02d", (i * 7) % 1000, i % 100);
        break;
    case 2:
        snprintf(buf, sizeof buf, "Categoría %d", i % 37);
        break;
    case 3:
        snprintf(buf, sizeof buf, i % 10 == 0 ? "Nota, con \"comillas\" %d" : "Descripción breve %d", i);
        break;
    default:
        snprintf(buf, sizeof buf, "%d", i * 13 + j);
        break;
    }
    return buf;
}

double python(const QString& script, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        fprintf(stderr, "python failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toDouble() * 1000.0;
}

struct Ours {
    double ms = 0;
    long peakKb = 0;
    qsizetype rows = 0;
};

Ours ours(const QString& path, int runs) {
    Ours best;
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const long before = statusKb("VmRSS");
        resetPeak();
        QElapsedTimer t;
        t.start();
        const ImportService::Sheet sheet = ImportService::readFileNow(path, 0);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        best.peakKb = std::max(best.peakKb, statusKb("VmHWM") - before);
        best.rows = sheet.table->rowCount();
    }
    std::sort(times.begin(), times.end());
    best.ms = times[times.size() / 2];
    return best;
}

} // namespace

// The peak resident size of one reading, in a process of its own (memory that
// earlier readings gave back to the allocator would hide it otherwise): kB
// above the size before reading.
long peakInFreshProcess(const QString& path) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
    return p.readAllStandardOutput().trimmed().toLong();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    if (argc > 2 && strcmp(argv[1], "--peak") == 0) {
        const long before = statusKb("VmRSS");
        resetPeak();
        const ImportService::Sheet sheet = ImportService::readFileNow(QString::fromLocal8Bit(argv[2]), 0);
        printf("%ld\n", statusKb("VmHWM") - before);
        return sheet.table->rowCount() > 0 ? 0 : 1;
    }
    const int n = argc > 1 ? atoi(argv[1]) : 100000;
    const int m = argc > 2 ? atoi(argv[2]) : 10;
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("bench.csv"));
    const QString xlsxPath = dir.filePath(QStringLiteral("bench.xlsx"));

    // The CSV, by Python's csv module.
    const QString writer = QStringLiteral(
        "import csv,sys\n"
        "n,m=int(sys.argv[2]),int(sys.argv[3])\n"
        "def v(i,j):\n"
        "  k=j%5\n"
        "  if k==0: return 'Producto %d'%i\n"
        "  if k==1: return '%d.%02d'%((i*7)%1000,i%100)\n"
        "  if k==2: return 'Categoría %d'%(i%37)\n"
        "  if k==3: return ('Nota, con \"comillas\" %d' if i%10==0 else 'Descripción breve %d')%i\n"
        "  return '%d'%(i*13+j)\n"
        "with open(sys.argv[1],'w',encoding='utf-8',newline='') as f:\n"
        "  w=csv.writer(f)\n"
        "  w.writerow(['Columna %d'%(j+1) for j in range(m)])\n"
        "  for i in range(n): w.writerow([v(i,j) for j in range(m)])\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), writer, csvPath, QString::number(n), QString::number(m)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        fprintf(stderr, "could not write the CSV: %s\n", p.readAllStandardError().constData());
        return 1;
    }

    // The workbook, by libxlsxwriter: numbers as numbers, text as shared strings.
    {
        lxw_workbook* wb = workbook_new(xlsxPath.toUtf8().constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Datos");
        for (int j = 0; j < m; ++j)
            worksheet_write_string(ws, 0, lxw_col_t(j), ("Columna " + std::to_string(j + 1)).c_str(),
                                   nullptr);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) {
                const std::string v = valueOf(i, j);
                if (j % 5 == 1 || j % 5 == 4)
                    worksheet_write_number(ws, lxw_row_t(i + 1), lxw_col_t(j), atof(v.c_str()), nullptr);
                else
                    worksheet_write_string(ws, lxw_row_t(i + 1), lxw_col_t(j), v.c_str(), nullptr);
            }
        if (workbook_close(wb) != LXW_NO_ERROR) {
            fprintf(stderr, "could not write the workbook\n");
            return 1;
        }
    }
    const qint64 csvSize = QFileInfo(csvPath).size();
    const qint64 xlsxSize = QFileInfo(xlsxPath).size();

    Ours csv = ours(csvPath, 5);
    Ours xlsx = ours(xlsxPath, 3);
    csv.peakKb = peakInFreshProcess(csvPath);
    xlsx.peakKb = peakInFreshProcess(xlsxPath);

    const double pyCsv = python(QStringLiteral("import csv,sys,time\n"
                                               "t=time.perf_counter()\n"
                                               "with open(sys.argv[1],encoding='utf-8',newline='') as f:\n"
                                               "  rows=list(csv.reader(f))\n"
                                               "print(time.perf_counter()-t)\n"),
                                csvPath);
    const double pyXlsx =
        python(QStringLiteral("import openpyxl,sys,time\n"
                              "t=time.perf_counter()\n"
                              "wb=openpyxl.load_workbook(sys.argv[1],read_only=True)\n"
                              "rows=[r for r in wb.worksheets[0].iter_rows(values_only=True)]\n"
                              "wb.close()\n"
                              "print(time.perf_counter()-t)\n"),
               xlsxPath);

    // Turning the rows into row data for the catalog (done after "Importar").
    const ImportService::Sheet sheet = ImportService::readFileNow(csvPath, 0);
    QElapsedTimer t;
    t.start();
    const ImportService::Rows rows =
        ImportService::buildRows(*sheet.table, ImportService::defaultMapping(sheet.table->header, {}), {});
    const double buildMs = double(t.nsecsElapsed()) / 1e6;
    // Into a catalog of the same columns whose "Columna 2" is a number: its
    // cells stored canonical, and the preview's check of that column (every row).
    columns::ColumnSetting number;
    number.type = columns::ColumnType::number;
    number.required = false;
    columns::ColumnSettings typed;
    typed.set(sheet.table->header.value(1), number);
    // The same columns all text first: what the conversion adds is the difference.
    t.restart();
    double plainMs = 0;
    {
        const ImportService::Rows plainRows = ImportService::buildRows(
            *sheet.table, ImportService::defaultMapping(sheet.table->header, sheet.table->header),
            sheet.table->header, nullptr, columns::Form::entered, {});
        plainMs = double(t.nsecsElapsed()) / 1e6;
    }
    t.restart();
    const ImportService::Rows typedRows = ImportService::buildRows(
        *sheet.table, ImportService::defaultMapping(sheet.table->header, sheet.table->header),
        sheet.table->header, nullptr, columns::Form::entered, typed);
    const double typedMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const ImportService::ColumnCheck check =
        ImportService::checkColumn(*sheet.table, 1, number, columns::Form::entered);
    const double checkMs = double(t.nsecsElapsed()) / 1e6;

    printf("import of %d rows x %d columns\n", n, m);
    printf("  CSV  (%.1f MB): ours %8.1f ms   Python csv        %8.1f ms   (%.1fx faster)\n", csvSize / 1e6,
           csv.ms, pyCsv, pyCsv / csv.ms);
    printf("  XLSX (%.1f MB): ours %8.1f ms   openpyxl read-only %8.1f ms   (%.1fx faster)\n", xlsxSize / 1e6,
           xlsx.ms, pyXlsx, pyXlsx / xlsx.ms);
    printf("  peak memory above the start: CSV %.1f MB (%.2fx the file), XLSX %.1f MB (%.2fx the file)\n",
           csv.peakKb / 1024.0, csv.peakKb * 1024.0 / double(csvSize), xlsx.peakKb / 1024.0,
           xlsx.peakKb * 1024.0 / double(xlsxSize));
    printf("  rows read: CSV %lld, XLSX %lld; row data built in %.1f ms (%lld rows)\n", (long long)csv.rows,
           (long long)xlsx.rows, buildMs, (long long)rows.rows.size());
    printf(
        "  into a catalog of those columns: row data built in %.1f ms with text columns, %.1f ms with "
        "\"Columna 2\" a number (%lld rows); the preview's check of that column %.1f ms (%lld cells that are "
        "no number)\n",
        plainMs, typedMs, (long long)typedRows.rows.size(), checkMs, (long long)check.failed);
    return 0;
}
