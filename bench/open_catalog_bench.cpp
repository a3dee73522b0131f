// Opens a catalog of 100,000 rows x 10 columns (about 63 MiB of JSON) from the
// local cache until the detail screen has drawn its first page, and prints the
// time and the peak memory of that next to a plain QJsonDocument::fromJson of
// the same catalog's JSON (the floor); then sorts it by its number column.
//
// The cache (the row store) is written once into a temporary data folder;
// every measurement then runs in a fresh child process, so that its peak
// resident memory (VmHWM) belongs to that measurement alone. Opening is what
// the app does: LocalStorageService reads the catalog's first page of rows
// and their count from the store, CatalogDetailView is built on them with its
// state, and the window is shown until the row list has painted; the state
// reads the rest of the rows meanwhile, and the time until every row is in
// (and the peak memory until then) is printed too. Before
// measuring, the child opens and paints a one-row catalog, as the app has its
// window up already. Goals: opening in under 1 s; peak memory at most 2x the
// JSON size; the sort under 500 ms.
//
// With --list, the catalogs screen instead: 200 catalogs of 10,000 rows each
// in the store, a real orquel-server with nothing new since the stored
// cursor; the screen (CatalogsView and its CatalogViewModel) is built and
// shown until its first card has painted (goal < 300 ms), next to the read of
// every catalog with every row the screen made before it read summaries.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_open_catalog [rows] [runs]
//   build/release/bin/bench_open_catalog --list [catalogs] [rows each]
#include "BenchServer.h"
#include "FakeConnectivity.h"
#include "FakeSecureStore.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "models/Catalog.h"
#include "services/LocalStorageService.h"
#include "services/api/ApiBackend.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "viewmodels/CatalogViewModel.h"
#include "views/catalogs/CatalogDetailView.h"
#include "views/catalogs/CatalogsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

long statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Sets the kernel's peak mark back to the present resident size.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

Catalog makeCatalog(int rows, const QString& id = QStringLiteral("bench")) {
    Catalog c;
    c.id = id;
    c.name = QStringLiteral("Catálogo de prueba");
    c.description = QStringLiteral("Cien mil filas con archivos y títulos");
    c.userId = QStringLiteral("u-1");
    for (int k = 0; k < 10; ++k)
        c.columns << QStringLiteral("Columna %1").arg(k);
    const DateTime now = DateTime::nowUtc();
    c.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        CatalogRow r;
        r.id = QString::number(1700000000000LL + i);
        r.originalId = r.id;
        for (int k = 0; k < 9; ++k)
            r.data.append(c.columns[k], QStringLiteral("valor %1-%2 ñ").arg(i).arg(k));
        // The last column holds numbers, in no order (the sort's column).
        r.data.append(c.columns[9], QString::number((qint64(i) * 7919) % 1000003));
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

// Counts paint events of a widget.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Counts paint events of the widgets named `name` (installed on the application).
class NamedPaintWatch : public QObject {
public:
    explicit NamedPaintWatch(QString name)
        : _name(std::move(name)) {}
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->objectName() == _name) ++paints;
        return false;
    }

private:
    QString _name;
};

// Shows `view` and runs the event loop until its row list has painted (at most 10 s).
bool showUntilPainted(CatalogDetailView& view) {
    PaintWatch watch;
    view.listView()->viewport()->installEventFilter(&watch);
    view.resize(1280, 800);
    view.show();
    QElapsedTimer limit;
    limit.start();
    while (watch.paints == 0 && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The paint event was seen on its way in; let it finish and reach the screen.
    QCoreApplication::processEvents();
    view.listView()->viewport()->removeEventFilter(&watch);
    return watch.paints > 0;
}

// Child: a plain QJsonDocument parse of the file's bytes.
int plainChild(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 2;
    const QByteArray bytes = f.readAll();
    resetPeak();
    const long base = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    const long peak = statusKb("VmHWM:");
    if (!doc.isArray() || doc.array().isEmpty()) return 3;
    std::printf("RESULT %.3f %ld 0 0 0 0 0\n", ms, peak - base);
    return 0;
}

// Child: opening the cached catalog as the app does.
int openChild(int rows) {
    Log::setEcho(false);
    {
        // The app's window is up before a catalog is opened: fonts, style and
        // icons are loaded by drawing a small catalog first.
        Catalog small = makeCatalog(1);
        CatalogDetailView warm(std::move(small), {});
        if (!showUntilPainted(warm)) return 4;
    }
    QCoreApplication::processEvents();

    resetPeak();
    const long base = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    // As the catalogs screen opens one: its first rows and their count; the
    // rest are read while the first page shows.
    std::optional<CatalogStore::Head> head =
        testing_support::runTask(CatalogViewModel::loadForDetail(QStringLiteral("bench")));
    const double loadMs = double(t.nsecsElapsed()) / 1e6;
    if (!head || head->rowCount != rows) return 5;
    auto view = std::make_unique<CatalogDetailView>(
        std::move(head->catalog), CatalogDetailView::CatalogCallback{}, nullptr, head->rowCount);
    head.reset();
    const double viewMs = double(t.nsecsElapsed()) / 1e6;
    if (!showUntilPainted(*view)) return 6;
    const double totalMs = double(t.nsecsElapsed()) / 1e6;
    // Then every row, read meanwhile.
    QElapsedTimer limit;
    limit.start();
    while (view->viewModel()->isLoadingRows() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double allMs = double(t.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    const long peak = statusKb("VmHWM:");
    const long kept = statusKb("VmRSS:");

    if (view->viewModel()->rowCount() != rows || view->rowsModel()->rowCount() != 50) return 7;

    // Sorted by the number column, until the first page is drawn again.
    t.restart();
    view->viewModel()->toggleSort(QStringLiteral("Columna 9"));
    QCoreApplication::processEvents();
    view->listView()->viewport()->repaint();
    const double sortMs = double(t.nsecsElapsed()) / 1e6;
    const QString first = view->viewModel()->pageRow(0).data.value(u"Columna 9");
    const QString second = view->viewModel()->pageRow(1).data.value(u"Columna 9");
    if (first.toLongLong() > second.toLongLong()) return 10;
    view->viewModel()->toggleSort(QStringLiteral("Columna 9"));

    // What was read writes back to the very bytes of the cache's JSON form.
    QFile f(QString::fromLocal8Bit(qgetenv("ORQUEL_BENCH_EXPORT")));
    if (!f.open(QIODevice::ReadOnly)) return 8;
    json::Array list;
    list.emplace_back(view->viewModel()->catalogWithRows().toJson());
    if (json::serialize(json::Value(std::move(list))) != f.readAll()) return 9;

    std::printf("RESULT %.3f %ld %.3f %.3f %ld %.3f %.3f\n", totalMs, peak - base, loadMs, viewMs - loadMs,
                kept - base, sortMs, allMs);
    return 0;
}

// Runs the event loop until `done` holds (at most `ms`); whether it did.
bool spinUntil(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Child: the catalogs screen as a user opens it, signed in against the
// server (which has nothing new since the stored cursor): the screen's state
// loads the list and the screen is shown until its first card has painted.
// Then the service calls alone: the summaries, and every catalog with every
// row (what the screen read until now).
int listChild(int catalogs) {
    PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                           std::make_shared<FakeSecureStore>());
    PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"),
                                                                std::make_shared<FakePreferences>());
    PluginRegistry::instance().registerPlugin<Connectivity>(QStringLiteral("connectivity"),
                                                            std::make_shared<FakeConnectivity>());
    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), qEnvironmentVariable("BENCH_API"));
    AuthViewModel auth;
    testing_support::runTask(auth.signIn(QStringLiteral("bench"), QStringLiteral("secreto-bench"), true));
    if (!auth.currentUser()) return 10;
    // The window is up already when the user comes to the list.
    {
        QWidget warm;
        warm.resize(200, 100);
        warm.show();
        spinUntil([&] { return warm.isVisible(); }, 1000);
        QCoreApplication::processEvents();
    }

    // The first paint of a catalog's card, wherever it happens.
    NamedPaintWatch cardPaints(QStringLiteral("catalogCard"));
    qApp->installEventFilter(&cardPaints);
    resetPeak();
    const long base = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    CatalogsView view(&auth);
    view.resize(1024, 700);
    view.show();
    if (!spinUntil([&] {
            return !view.viewModel()->isLoading() && view.viewModel()->catalogs().size() == catalogs;
        }))
        return 11;
    const double loadMs = double(t.nsecsElapsed()) / 1e6;
    if (!spinUntil([&] { return view.bodyState() == QLatin1String("list"); })) return 12;
    if (!spinUntil([&] { return cardPaints.paints > 0; }, 10000)) return 14;
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&cardPaints);
    const double screenMs = double(t.nsecsElapsed()) / 1e6;
    const long screenPeak = statusKb("VmHWM:");
    if (view.pageCatalogs().size() != std::min(catalogs, CatalogsView::kPageSize)) return 15;

    resetPeak();
    t.restart();
    const auto summaries = testing_support::runTask(LocalStorageService::instance().loadCatalogSummaries());
    const double summaryMs = double(t.nsecsElapsed()) / 1e6;
    if (summaries.size() != catalogs || !summaries.first().firstPicture) return 16;
    // The search through the rows (the screen's search field): a value in
    // one row of each catalog, and one in no row at all.
    QStringList ids;
    for (const CatalogSummary& c : summaries)
        ids << c.catalog.id;
    t.restart();
    const QList<CatalogRowMatches> some = testing_support::runTask(
        LocalStorageService::instance().searchRowsLocally(ids, QStringLiteral("VALOR 4321-3 Ñ"), 3));
    const double someMs = double(t.nsecsElapsed()) / 1e6;
    if (some.size() != catalogs || some.first().total != 1) return 18;
    t.restart();
    const QList<CatalogRowMatches> none = testing_support::runTask(
        LocalStorageService::instance().searchRowsLocally(ids, QStringLiteral("ninguna fila"), 3));
    const double noneMs = double(t.nsecsElapsed()) / 1e6;
    if (!none.isEmpty()) return 19;
    resetPeak();
    const long base3 = statusKb("VmRSS:");
    t.restart();
    const QList<Catalog> all =
        testing_support::runTask(LocalStorageService::instance().loadCatalogsLocally());
    const double allMs = double(t.nsecsElapsed()) / 1e6;
    const long allPeak = statusKb("VmHWM:");
    if (all.size() != catalogs) return 17;
    std::printf("RESULT %.3f %.3f %ld %.3f %.3f %ld %.3f %.3f\n", loadMs, screenMs, screenPeak - base,
                summaryMs, allMs, allPeak - base3, someMs, noneMs);
    return 0;
}

int listBench(int catalogs, int rowsEach) {
    Log::setEcho(false);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/app")).toUtf8());
    // The server the screen asks first (its changes feed): nothing new.
    QProcess backend;
    QByteArray said;
    const int port =
        startBenchServer(backend, QCoreApplication::applicationDirPath() + QStringLiteral("/orquel-server"),
                         home.path() + QStringLiteral("/data"), said);
    if (port == 0) {
        std::printf("error: the server did not start:\n%s\n", said.constData());
        return 1;
    }
    const QString api = QStringLiteral("http://127.0.0.1:%1").arg(port);
    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), api);
    PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                           std::make_shared<FakeSecureStore>());
    PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"),
                                                                std::make_shared<FakePreferences>());
    const std::optional<User> user = testing_support::runTask(
        ApiBackend::instance().registerUser(QStringLiteral("bench@example.com"), QStringLiteral("Bench"),
                                            QStringLiteral("secreto-bench"), QStringLiteral("bench")));
    if (!user) return 1;
    const json::Object head = testing_support::runTask(ApiBackend::instance().getChanges(std::nullopt));

    QElapsedTimer t;
    t.start();
    testing_support::runTask(LocalStorageService::instance().saveCatalogsLocally({}));
    for (int i = 0; i < catalogs; ++i) {
        Catalog c = makeCatalog(rowsEach, QStringLiteral("c%1").arg(i));
        c.userId = user->id;
        c.name = QStringLiteral("Catálogo %1").arg(i);
        testing_support::runTask(LocalStorageService::instance().putCatalogLocally(std::move(c)));
    }
    json::Object state;
    state.append(QStringLiteral("userId"), user->id);
    state.append(QStringLiteral("cursor"), head.value(u"cursor").toInt());
    testing_support::runTask(LocalStorageService::instance().saveSyncState(state));
    const double storeMiB =
        double(QFileInfo(LocalStorageService::instance().storageDirectory() + QStringLiteral("/catalogs.db"))
                   .size()) /
        1048576.0;
    LocalStorageService::resetForTests();
    std::printf("catalogs screen: %d catalogs x %d rows in the row store (%.0f MiB, written in %.1f s)\n",
                catalogs, rowsEach, storeMiB, double(t.elapsed()) / 1000.0);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BENCH_API"), api);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--list-child"), QString::number(catalogs)});
    const bool finished = p.waitForFinished(600000);
    backend.terminate();
    backend.waitForFinished(5000);
    if (!finished) return 1;
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("RESULT ");
    if (p.exitCode() != 0 || at < 0) {
        std::printf("error: the list child exited with %d\n", p.exitCode());
        return 1;
    }
    const QByteArray line = out.mid(at + 7);
    const QList<QByteArray> f = line.left(line.indexOf('\n')).trimmed().split(' ');
    if (f.size() < 8) return 1;
    std::printf("%-52s %8.1f ms\n", "screen state loaded (CatalogViewModel::loadCatalogs)", f[0].toDouble());
    std::printf("%-52s %8.1f ms   peak +%6.1f MiB (goal < 300 ms)\n",
                "screen shown until its first card painted", f[1].toDouble(), f[2].toDouble() / 1024.0);
    std::printf("%-52s %8.1f ms\n", "  service call alone: summaries", f[3].toDouble());
    std::printf("%-52s %8.1f ms   peak +%6.1f MiB\n", "before: every catalog with every row (the old read)",
                f[4].toDouble(), f[5].toDouble() / 1024.0);
    std::printf("%-52s %8.1f ms\n", "search through the rows: one row in each catalog", f[6].toDouble());
    std::printf("%-52s %8.1f ms\n", "search through the rows: no row", f[7].toDouble());
    return 0;
}

struct Run {
    double ms = 0;
    double peakKb = 0;
    double loadMs = 0;
    double viewMs = 0;
    double keptKb = 0;
    double sortMs = 0;
    double allMs = 0;
    double paintMs() const { return ms - loadMs - viewMs; }
};

std::optional<Run> runChild(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        std::printf("error: %s did not finish\n", qPrintable(args.join(u' ')));
        return std::nullopt;
    }
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("RESULT ");
    if (p.exitCode() != 0 || at < 0) {
        std::printf("error: %s exited with %d\n", qPrintable(args.join(u' ')), p.exitCode());
        return std::nullopt;
    }
    const QList<QByteArray> f = out.mid(at + 7).trimmed().split(' ');
    if (f.size() < 7) return std::nullopt;
    return Run{f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble(),
               f[4].toDouble(), f[5].toDouble(), f[6].toDouble()};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == u"--plain") return plainChild(args[2]);
    if (args.size() >= 3 && args[1] == u"--open") return openChild(args[2].toInt());
    if (args.size() >= 3 && args[1] == u"--list-child") return listChild(args[2].toInt());
    if (args.size() >= 2 && args[1] == u"--list")
        return listBench(args.size() > 2 ? args[2].toInt() : 200, args.size() > 3 ? args[3].toInt() : 10000);

    Log::setEcho(false);
    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    const int runs = std::max(1, args.size() > 2 ? args[2].toInt() : 3);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    // The children inherit the data folder.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    testing_support::runTask(LocalStorageService::instance().saveCatalogsLocally({makeCatalog(rows)}));
    // The same cache in its JSON form: its size is the measure, the floor parses it.
    const QString path = home.path() + QStringLiteral("/catalogs-export.json");
    testing_support::runTask(LocalStorageService::instance().exportCatalogsJson(path));
    qputenv("ORQUEL_BENCH_EXPORT", path.toLocal8Bit());
    const double jsonMiB = double(QFileInfo(path).size()) / 1048576.0;
    const double storeMiB =
        double(QFileInfo(LocalStorageService::instance().storageDirectory() + QStringLiteral("/catalogs.db"))
                   .size()) /
        1048576.0;
    LocalStorageService::resetForTests();
    std::printf("catalog cache: %d rows x 10 columns, %.1f MiB of JSON, %.1f MiB in the row store\n", rows,
                jsonMiB, storeMiB);

    std::vector<Run> plain, open;
    for (int i = 0; i < runs; ++i) {
        auto a = runChild({QStringLiteral("--plain"), path});
        auto b = runChild({QStringLiteral("--open"), QString::number(rows)});
        if (!a || !b) return 1;
        plain.push_back(*a);
        open.push_back(*b);
    }
    auto med = [](const std::vector<Run>& v, auto field) {
        std::vector<double> x;
        for (const Run& r : v)
            x.push_back(std::invoke(field, r));
        return median(x);
    };
    auto maxPeak = [](const std::vector<Run>& v) {
        double m = 0;
        for (const Run& r : v)
            m = std::max(m, r.peakKb);
        return m / 1024.0;
    };
    const double plainMs = med(plain, &Run::ms);
    const double openMs = med(open, &Run::ms);
    std::printf("median of %d runs, each in a fresh process; peak = highest resident growth of the runs "
                "(for the open: until every row is in)\n",
                runs);
    std::printf("%-44s %8.1f ms   peak +%6.1f MiB = %.2fx JSON\n", "QJsonDocument::fromJson (floor)", plainMs,
                maxPeak(plain), maxPeak(plain) / jsonMiB);
    std::printf("%-44s %8.1f ms   peak +%6.1f MiB = %.2fx JSON\n", "open from cache to first page drawn",
                openMs, maxPeak(open), maxPeak(open) / jsonMiB);
    std::printf("  %-42s %8.1f ms\n", "of which: first page and count read", med(open, &Run::loadMs));
    std::printf("  %-42s %8.1f ms\n", "of which: detail view and its state", med(open, &Run::viewMs));
    std::printf("  %-42s %8.1f ms\n", "of which: first paint", med(open, &Run::paintMs));
    std::printf("  %-42s %8.1f ms\n", "every row in (read while the page shows)", med(open, &Run::allMs));
    std::printf("  %-42s %8.1f MiB = %.2fx JSON\n", "kept once every row is in",
                med(open, &Run::keptKb) / 1024.0, med(open, &Run::keptKb) / 1024.0 / jsonMiB);
    std::printf("  %-42s %8.1f ms\n", "sort by the number column, page drawn", med(open, &Run::sortMs));
    std::printf(
        "open / floor: %.2fx; open %s 1 s (goal < 1 s); peak %.2fx JSON (goal <= 2x); sort %s 500 ms\n",
        openMs / plainMs, openMs < 1000 ? "under" : "over", maxPeak(open) / jsonMiB,
        med(open, &Run::sortMs) < 500 ? "under" : "over");
    std::printf("written bytes of the opened catalog equal the cache: yes\n");
    return 0;
}
