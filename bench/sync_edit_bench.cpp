// One cell edited in a large catalog, saved the way the detail screen saves
// it (a row operation through the cache and the queue), next to the
// whole-catalog save it replaced, against a real orquel-server on loopback:
// time until the server acknowledged, and bytes of the request body; and the
// parts of the save: the request alone, the cache and the queue alone; and
// the catalogs' load after another device changed 10 rows (bytes pulled).
//
//   build/release/bin/bench_sync_edit [--rows 100000,1000000] [--server PATH]
//
// The catalogs are created through row batches (1,000 rows a request); a
// 1,000,000-row run takes minutes to seed.
#include "../tests/fakes/FakeSecureStore.h"
#include "BenchServer.h"
#include "PluginRegistry.h"
#include "services/LocalStorageService.h"
#include "services/RowSync.h"
#include "services/SyncService.h"
#include "services/api/ApiBackend.h"
#include "services/api/ApiClient.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Runs a task to its end on this thread's event loop; a failure ends the run.
template <typename T> T run(QCoro::Task<T> task) {
    // The wrapper coroutine below writes into these three locals by reference, so this function
    // must not return before done is set.
    std::optional<T> out;
    std::exception_ptr failure;
    bool done = false;
    // The lambda captures nothing and takes the task by value, so the coroutine frame owns the
    // task and does not depend on the closure object.
    auto wrapper = [](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& f,
                      bool& d) -> QCoro::Task<void> {
        try {
            o = co_await std::move(t);
        } catch (...) {
            f = std::current_exception();
        }
        // Set after success and failure alike, otherwise a task that throws would leave the loop
        // below running for good.
        d = true;
    };
    auto w = wrapper(std::move(task), out, failure, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // On failure out is still empty, so the exception has to leave here before out is read.
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

void runVoid(QCoro::Task<void> task) {
    // std::optional cannot hold void, so the task is wrapped in one that returns a bool and run()
    // can be reused. It travels as a parameter to stay alive in the coroutine frame.
    run([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

double msSince(const QElapsedTimer& t) {
    // Dividing nanoseconds keeps the fraction: 1,500,000 ns gives 1.5 ms.
    return double(t.nsecsElapsed()) / 1e6;
}

// Builds the ten cells of one row. The names must match the columns main() creates, Columna 0 to
// Columna 9; row 7 gets "valor 7-3 del catálogo de prueba" in Columna 3.
OrderedStringMap rowData(int i) {
    OrderedStringMap d;
    for (int c = 0; c < 10; ++c)
        d.append(QStringLiteral("Columna %1").arg(c),
                 QStringLiteral("valor %1-%2 del catálogo de prueba").arg(i).arg(c));
    return d;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Log::setEcho(false);
    QList<int> sizes = {100000, 1000000};
    QString server = QCoreApplication::applicationDirPath() + QStringLiteral("/orquel-server");
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString k = QString::fromLocal8Bit(argv[i]), v = QString::fromLocal8Bit(argv[i + 1]);
        if (k == QLatin1String("--rows")) {
            sizes.clear();
            for (const QString& n : v.split(QLatin1Char(',')))
                sizes << n.toInt();
        } else if (k == QLatin1String("--server")) {
            server = v;
        } else {
            std::fprintf(stderr, "usage: bench_sync_edit [--rows N[,N…]] [--server PATH]\n");
            return 2;
        }
    }

    QTemporaryDir tmp;
    qputenv("XDG_DATA_HOME", (tmp.path() + QStringLiteral("/app")).toUtf8());
    QProcess backend;
    QByteArray said;
    const int port = startBenchServer(backend, server, tmp.path() + QStringLiteral("/data"), said);
    if (port == 0) {
        std::fprintf(stderr, "the server did not start (%s):\n%s\n", qPrintable(server), said.constData());
        return 1;
    }

    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"),
                                     QStringLiteral("http://127.0.0.1:%1").arg(port));
    PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                           std::make_shared<FakeSecureStore>());
    PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"),
                                                                std::make_shared<FakePreferences>());
    ApiClient::instance().setDefaultTimeouts(600000, 600000);
    const std::optional<User> user =
        run(ApiBackend::instance().registerUser(QStringLiteral("bench@example.com"), QStringLiteral("Bench"),
                                                QStringLiteral("secreto-bench"), QStringLiteral("bench")));
    if (!user) {
        std::fprintf(stderr, "could not register the bench's user\n");
        return 1;
    }

    std::printf("%-10s %-26s %12s %14s\n", "rows", "save of one changed cell", "ack (ms)", "body (bytes)");
    for (const int n : std::as_const(sizes)) {
        QStringList columns;
        for (int c = 0; c < 10; ++c)
            columns << QStringLiteral("Columna %1").arg(c);
        const Catalog created =
            run(ApiBackend::instance().createCatalog(columns, QString(), QStringLiteral("Bench %1").arg(n)));
        for (int start = 0; start < n; start += SyncService::kRowOpsPerRequest) {
            json::Array ops;
            for (int i = start; i < std::min(n, start + SyncService::kRowOpsPerRequest); ++i) {
                CatalogRow row;
                row.id = QString::number(i + 1);
                row.data = rowData(i);
                ops.emplace_back(rowsync::upsertOp(row, std::nullopt));
            }
            run(ApiBackend::instance().sendRowOps(created.id, ops));
        }
        const Catalog catalog = *run(ApiBackend::instance().getCatalogById(created.id));
        runVoid(LocalStorageService::instance().saveCatalogsLocally({catalog}));

        // The detail screen's save: the cache, the queue, one row op, and
        // what the catalogs list is told of it (as when opened from the list).
        std::optional<CatalogSummary> told;
        CatalogDetailViewModel screen(catalog, [&told](const CatalogSummary& s) { told = s; });
        const qsizetype at = screen.pageRowCount() > 0 ? 0 : -1;
        if (at < 0) return 1;
        OrderedStringMap changed = screen.pageRow(0).data;
        changed.insert(QStringLiteral("Columna 3"), QStringLiteral("cambiada"));
        CatalogRow sentRow = screen.pageRow(0);
        sentRow.data = changed;
        json::Object body;
        json::Array one;
        one.emplace_back(rowsync::upsertOp(sentRow, std::nullopt));
        body.append(QStringLiteral("ops"), std::move(one));
        QElapsedTimer t;
        t.start();
        screen.updateRow(0, changed, screen.pageRow(0).files);
        runVoid(screen.waitForSaves());
        const double rowMs = msSince(t);
        if (screen.saveError()) {
            std::fprintf(stderr, "the row save failed: %s\n", qPrintable(*screen.saveError()));
            return 1;
        }
        if (!told || told->rowCount != n) {
            std::fprintf(stderr, "the list was not told the catalog's %d rows\n", n);
            return 1;
        }
        std::printf("%-10d %-26s %12.1f %14lld\n", n, "row op, through the cache", rowMs,
                    qlonglong(json::serialize(json::Value(body)).size()));
        // The next edit, of another row: the first write to the store after
        // the catalog was written into it costs more in a large catalog (once).
        {
            OrderedStringMap next = screen.pageRow(1).data;
            next.insert(QStringLiteral("Columna 3"), QStringLiteral("cambiada"));
            t.restart();
            screen.updateRow(1, next, screen.pageRow(1).files);
            runVoid(screen.waitForSaves());
            std::printf("%-10d %-26s %12.1f %14lld\n", n, "the next edit, likewise", msSince(t),
                        qlonglong(json::serialize(json::Value(body)).size()));
        }
        // The same op sent alone: the request and the server, without this
        // computer's cache (written before it goes and after its answer).
        {
            CatalogRow again = screen.pageRow(0);
            again.data.insert(QStringLiteral("Columna 4"), QStringLiteral("cambiada"));
            json::Array alone;
            alone.emplace_back(rowsync::upsertOp(again, std::nullopt));
            t.restart();
            run(ApiBackend::instance().sendRowOps(catalog.id, alone));
            std::printf("%-10d %-26s %12.1f %14lld\n", n, "row op, request alone", msSince(t),
                        qlonglong(json::serialize(json::Value(body)).size()));
            // The same op written where a save writes it before sending: the
            // row store (its row and the record kept with it) and the queue
            // file, without the detail screen's state or the server.
            json::Object payload;
            payload.append(QStringLiteral("catalogId"), catalog.id);
            payload.append(QStringLiteral("ops"), alone);
            const QString opId = rowsync::newOpId();
            const json::Object record =
                LocalStorageService::queueRecord(QStringLiteral("rows"), payload, opId);
            const Catalog fields = screen.catalog();
            t.restart();
            runVoid(LocalStorageService::instance().applyRowOpsLocally(fields, alone, record));
            runVoid(LocalStorageService::instance().addToSyncQueue(QStringLiteral("rows"), payload, opId));
            std::printf("%-10d %-26s %12.1f %14s\n", n, "row op, cache and queue", msSince(t), "-");
            // (Sent alone above already: taken out of the queue again.)
            runVoid(LocalStorageService::instance().clearSyncQueue());
        }

        // Reopening after another device changed 10 rows: the list's load
        // reads the changes feed from the cursor kept here and writes those
        // rows into the cache (the open screen takes them in too).
        {
            const qint64 cursor =
                run(ApiBackend::instance().getChanges(std::nullopt)).value(u"cursor").toInt();
            json::Object state;
            state.append(QStringLiteral("userId"), user->id);
            state.append(QStringLiteral("cursor"), cursor);
            runVoid(LocalStorageService::instance().saveSyncState(state));
            json::Array ten;
            for (int i = 10; i < 20; ++i) {
                CatalogRow other = screen.pageRow(i);
                other.data.insert(QStringLiteral("Columna 5"), QStringLiteral("de otro equipo"));
                ten.emplace_back(rowsync::upsertOp(other, std::nullopt));
            }
            run(ApiBackend::instance().sendRowOps(catalog.id, ten));
            // What the feed answers from that cursor (written again here: the same compact JSON).
            const qlonglong pulledBytes = qlonglong(
                json::serialize(json::Value(run(ApiBackend::instance().getChanges(cursor)))).size());
            t.restart();
            runVoid(SyncService::instance().syncCatalogsFromServer(false, user->id));
            const double pullMs = msSince(t);
            const auto head = run(LocalStorageService::instance().loadCatalogHeadLocally(catalog.id, 20));
            if (!head || head->catalog.rows.size() < 20 ||
                head->catalog.rows[15].data.value(u"Columna 5") != QLatin1String("de otro equipo")) {
                std::fprintf(stderr, "the other device's changes did not reach the cache\n");
                return 1;
            }
            std::printf("%-10d %-26s %12.1f %14lld  (pulled)\n", n, "reopened, 10 rows changed", pullMs,
                        pulledBytes);
        }

        // The whole-catalog save it replaced (the PUT of every row).
        Catalog whole = catalog;
        whole.rows[1].data.insert(QStringLiteral("Columna 3"), QStringLiteral("cambiada"));
        json::Object wholeBody = whole.toJson();
        const qlonglong wholeBytes = qlonglong(json::serialize(json::Value(wholeBody)).size());
        t.restart();
        try {
            run(ApiBackend::instance().putCatalog(whole));
            std::printf("%-10d %-26s %12.1f %14lld\n", n, "whole catalog (PUT)", msSince(t), wholeBytes);
        } catch (const std::exception& e) {
            // Above the server's body limit the whole catalog cannot be saved at all.
            std::printf("%-10d %-26s %12s %14lld  (%s)\n", n, "whole catalog (PUT)", "refused", wholeBytes,
                        e.what());
        }
        std::fflush(stdout);
    }
    SyncService::resetForTests();
    LocalStorageService::resetForTests();
    backend.terminate();
    backend.waitForFinished(5000);
    return 0;
}
