// Reads and writes a catalog of 100,000 rows x 10 columns with files and titles,
// and prints rows per second and peak memory next to a plain QJsonDocument parse
// and serialisation of the same bytes (the floor).
//
//   build/release/bin/bench_catalog_json [rows]
#include "models/Catalog.h"
#include "utils/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>
#include <functional>
#include <malloc.h>

namespace {

// Builds one catalog in memory, serialises it to JSON once and uses those bytes as the shared
// input of every read. The plain QJsonDocument work and the catalog work each go through measure,
// which pairs the fastest time with the memory growth of that same run. Parsing and record
// building are also timed apart, so a slow read can be traced to one of them. A row count check
// and a byte comparison end the program with 1 before the table is printed.
long peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

long currentRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

struct Figure {
    double seconds;
    long peakGrowthKb;
};

// Best of three runs. Before each run freed memory goes back to the system and
// the kernel's peak mark is reset, so the peak growth belongs to that run.
Figure measure(const std::function<void()>& work) {
    // The starting time of 1e9 seconds is a sentinel that the first run replaces. The peak kept is
    // that of the fastest run, which need not be the smallest of the three.
    Figure best{1e9, 0};
    for (int i = 0; i < 3; ++i) {
        malloc_trim(0);
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (refs.open(QIODevice::WriteOnly)) refs.write("5");
        // QFile buffers the write, so closing is what hands the "5" to the kernel. It has to
        // happen before the base is read and the work starts.
        refs.close();
        const long base = currentRssKb();
        QElapsedTimer t;
        t.start();
        work();
        // Braced initialisers are evaluated left to right, so the clock is read before /proc is
        // opened and that reading isn't timed.
        const Figure f{double(t.nsecsElapsed()) / 1e9, peakRssKb() - base};
        if (f.seconds < best.seconds) best = f;
    }
    return best;
}

Catalog makeCatalog(int rows) {
    Catalog c;
    c.id = QStringLiteral("bench");
    c.name = QStringLiteral("Catálogo de prueba");
    c.description = QStringLiteral("Cien mil filas con archivos y títulos");
    c.userId = QStringLiteral("u-1");
    for (int k = 0; k < 10; ++k)
        c.columns << QStringLiteral("Columna %1").arg(k);
    const DateTime now = DateTime::nowUtc();
    c.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        CatalogRow r;
        // The LL suffix makes the sum 64-bit, as the base doesn't fit in 32 bits. Row 5 gets the
        // id "1700000000005".
        r.id = QString::number(1700000000000LL + i);
        r.originalId = r.id;
        for (int k = 0; k < 10; ++k)
            r.data.append(c.columns[k], QStringLiteral("valor %1-%2 ñ").arg(i).arg(k));
        // The image path is also the key of its title: row 7 lists ".../image/7.jpg" and files
        // "Foto 7" under that same string.
        const QString img = QStringLiteral("users/u-1/catalogs/bench/image/%1.jpg").arg(i);
        r.files.images = {img};
        r.files.documents = {QStringLiteral("users/u-1/catalogs/bench/document/%1.pdf").arg(i)};
        r.files.fileTitles.append(img, QStringLiteral("Foto %1").arg(i));
        r.createdAt = now;
        r.updatedAt = now;
        c.rows.append(std::move(r));
    }
    c.createdAt = now;
    c.updatedAt = now;
    return c;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    // atoi gives 0 for text that is not a number, which leaves a catalog without rows.
    const int rows = argc > 1 ? atoi(argv[1]) : 100000;

    const Catalog catalog = makeCatalog(rows);
    const QByteArray bytes = json::serialize(json::Value(catalog.toJson()));
    std::printf("catalog: %d rows x 10 columns, %.1f MiB of JSON\n", rows, double(bytes.size()) / 1048576.0);

    const Figure plainParse = measure([&] { QJsonDocument::fromJson(bytes); });
    // Parsed again outside the timing, so that the write floor below covers toJson alone.
    const QJsonDocument plainDoc = QJsonDocument::fromJson(bytes);
    json::Value parsed;
    const Figure ourParse = measure([&] { json::parse(bytes); });
    parsed = json::parse(bytes);
    const Figure ourRecords = measure([&] { Catalog::fromJson(parsed.toObject()); });
    // Drops the parsed tree, so it no longer takes up memory while the full read is measured.
    parsed = json::Value();
    const Figure ourRead = measure([&] { Catalog::fromJson(json::parse(bytes).toObject()); });
    const Catalog read = Catalog::fromJson(json::parse(bytes).toObject());
    if (read.rows.size() != rows) {
        std::printf("error: read %lld rows\n", qlonglong(read.rows.size()));
        return 1;
    }
    QByteArray out;
    const Figure plainWrite = measure([&] {
        // Releases the previous run's output first, so two complete outputs are not held at once.
        out.clear();
        out.squeeze();
        out = plainDoc.toJson(QJsonDocument::Compact);
    });
    const Figure ourWrite = measure([&] {
        out.clear();
        out.squeeze();
        out = json::serialize(json::Value(catalog.toJson()));
    });
    // Writes the records that were read back. Equal bytes show that the round trip through Catalog
    // kept everything the JSON holds, including its order.
    out = json::serialize(json::Value(read.toJson()));
    if (out != bytes) {
        std::printf("error: written bytes differ from the input\n");
        return 1;
    }

    // Turns seconds and kB into the printed units: 100,000 rows in 0.25 s give 250.0 ms and 400000
    // rows/s, and 2048 kB give 2.0 MiB.
    auto row = [&](const char* what, const Figure& f) {
        std::printf("%-36s %8.1f ms %12.0f rows/s   peak +%6.1f MiB\n", what, f.seconds * 1e3,
                    rows / f.seconds, double(f.peakGrowthKb) / 1024.0);
    };
    row("QJsonDocument::fromJson (floor)", plainParse);
    row("  of which: JSON parse", ourParse);
    row("  of which: records from parsed JSON", ourRecords);
    row("read into Catalog records", ourRead);
    row("QJsonDocument::toJson (floor)", plainWrite);
    row("write Catalog records", ourWrite);
    std::printf("read  / floor: %.2fx (goal <= 2x)\n", ourRead.seconds / plainParse.seconds);
    std::printf("write / floor: %.2fx (goal <= 2x)\n", ourWrite.seconds / plainWrite.seconds);
    return 0;
}
