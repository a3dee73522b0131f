// One device of a user as its own process: the application's state (detail
// screen state, cache, queue, sync service) over the data folder given by
// XDG_DATA_HOME, signed in against --api. The tests start it to have a second
// device with a cache of its own, and to kill a device with SIGKILL in the
// middle of a replay and start it again on the same folder.
//
//   sync_device --api URL --login NAME --password PW [--admin] [--catalog NAME] STEP...
//
// Steps, in order:
//   pull                     reads the catalog list (and the changes feed) into the cache;
//                            with --admin, the list of every user's catalogs, as the
//                            administration screen reads it (those are not cached), and
//                            opens the catalog from there
//   edit:ROW:COL=VAL[;...]   changes fields of a row on the detail screen and saves
//   delete:ROW               deletes a row on the detail screen and saves
//   import:N                 adds N rows in one step, as an import does
//   replay                   sends the queue and waits until it is empty
//   dump:FILE                writes the cache's rows (with --admin, the open screen's), the
//                            saved views, the queue and the conflicts as JSON
//   await:FILE               waits until FILE exists (the test says when to go on)
// Exit status 0 when every step did what it says, 1 otherwise (reason on stderr).
#include "FakeConnectivity.h"
#include "FakeSecureStore.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "services/LocalStorageService.h"
#include "services/SyncService.h"
#include "services/api/ApiBackend.h"
#include "services/api/ApiClient.h"
#include "utils/EnvConfig.h"
#include "viewmodels/CatalogDetailViewModel.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

using testing_support::runTask;

namespace {

QCoro::Task<void> pauseMs(int ms) {
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "sync_device: %s\n", why.toUtf8().constData());
    std::fflush(stderr);
    std::exit(1);
}

std::optional<Catalog> cachedCatalog(const QString& name) {
    for (const Catalog& c : runTask(LocalStorageService::instance().loadCatalogsLocally()))
        if (c.name == name) return c;
    return std::nullopt;
}

// Turns to the page that shows the row; its index there, or -1.
int pageIndexOf(CatalogDetailViewModel& screen, const QString& rowId) {
    while (screen.currentPage() > 1)
        screen.previousPage();
    for (;;) {
        const QList<CatalogRow> rows = screen.rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].id == rowId) return i;
        if (screen.currentPage() >= screen.totalPages()) return -1;
        screen.nextPage();
    }
}

int queued() {
    return int(runTask(LocalStorageService::instance().getSyncQueue()).size());
}

bool waitForEmptyQueue(int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (queued() == 0 && !SyncService::instance().isSyncing()) return true;
        runTask(pauseMs(50));
    }
    return false;
}

json::Object dumpOf(const Catalog& catalog) {
    json::Object out;
    json::Array rows;
    for (const CatalogRow& r : catalog.rows)
        rows.emplace_back(r.toJson());
    json::Array columns;
    for (const QString& c : catalog.columns)
        columns.emplace_back(c);
    json::Array queue;
    for (const json::Object& record : runTask(LocalStorageService::instance().getSyncQueue()))
        queue.emplace_back(record);
    json::Object conflicts;
    const QHash<QString, json::Array> byRow = runTask(SyncService::instance().conflictsOf(catalog.id));
    for (auto it = byRow.cbegin(); it != byRow.cend(); ++it) {
        json::Array fields;
        for (const json::Value& c : it.value())
            fields.emplace_back(c.toObject().value(u"field").textForm());
        conflicts.insert(it.key(), json::Value(fields));
    }
    out.insert("id", catalog.id);
    out.insert("columns", json::Value(columns));
    out.insert("rows", json::Value(rows));
    out.insert("queue", json::Value(queue));
    out.insert("conflicts", json::Value(conflicts));
    if (!catalog.views.isEmpty()) out.insert("views", views::toJson(catalog.views));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString api, login, password, catalogName = QStringLiteral("Libros");
    bool admin = false;
    QStringList steps;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--api") && !args.isEmpty())
            api = args.takeFirst();
        else if (a == QLatin1String("--login") && !args.isEmpty())
            login = args.takeFirst();
        else if (a == QLatin1String("--password") && !args.isEmpty())
            password = args.takeFirst();
        else if (a == QLatin1String("--catalog") && !args.isEmpty())
            catalogName = args.takeFirst();
        else if (a == QLatin1String("--admin"))
            admin = true;
        else
            steps << a;
    }
    if (api.isEmpty() || login.isEmpty()) fail(QStringLiteral("--api and --login are needed"));

    EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), api);
    PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                           std::make_shared<FakeSecureStore>());
    PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"),
                                                                std::make_shared<FakePreferences>());
    PluginRegistry::instance().registerPlugin<Connectivity>(QStringLiteral("connectivity"),
                                                            std::make_shared<FakeConnectivity>());
    SyncService::firstProbeDelayMs = 50;
    SyncService::lastProbeDelayMs = 200;

    // Signed in through the proxy the test put in front of the server; a
    // device that cannot reach it now goes on from its cache and queue.
    std::optional<User> user;
    try {
        user = runTask(ApiBackend::instance().login(login, password));
    } catch (const std::exception&) {
    }
    const QString userId = user ? user->id : QString();

    std::unique_ptr<CatalogDetailViewModel> screen;
    const auto openScreen = [&] {
        if (screen) return;
        const std::optional<Catalog> c = cachedCatalog(catalogName);
        if (!c) fail(QStringLiteral("no cached catalog named ") + catalogName);
        screen = std::make_unique<CatalogDetailViewModel>(*c, nullptr);
    };

    for (const QString& step : std::as_const(steps)) {
        const QStringList parts = step.split(u':');
        const QString& kind = parts[0];
        if (kind == QLatin1String("pull")) {
            if (!user) fail(QStringLiteral("pull without a session"));
            if (admin) {
                screen.reset();
                for (const Catalog& c : runTask(MongoService::instance().getCatalogs(true, true)))
                    if (c.name == catalogName) screen = std::make_unique<CatalogDetailViewModel>(c, nullptr);
                if (!screen) fail(QStringLiteral("no catalog named ") + catalogName);
            } else {
                runTask(SyncService::instance().getCatalogs(admin, userId));
            }
        } else if (kind == QLatin1String("await") && parts.size() == 2) {
            for (int waited = 0; !QFile::exists(parts[1]); waited += 20) {
                if (waited > 120000) fail(QStringLiteral("nobody said go on"));
                runTask(pauseMs(20));
            }
        } else if (kind == QLatin1String("edit") && parts.size() == 3) {
            openScreen();
            const int at = pageIndexOf(*screen, parts[1]);
            if (at < 0) fail(QStringLiteral("no row ") + parts[1]);
            OrderedStringMap data = screen->rows()[at].data;
            for (const QString& field : parts[2].split(u';')) {
                const qsizetype eq = field.indexOf(u'=');
                data.insert(field.left(eq), field.mid(eq + 1));
            }
            screen->updateRow(at, data, screen->rows()[at].files);
            runTask(screen->waitForSaves());
        } else if (kind == QLatin1String("delete") && parts.size() == 2) {
            openScreen();
            const int at = pageIndexOf(*screen, parts[1]);
            if (at < 0) fail(QStringLiteral("no row ") + parts[1]);
            screen->deleteRow(at);
            runTask(screen->waitForSaves());
        } else if (kind == QLatin1String("import") && parts.size() == 2) {
            openScreen();
            QList<CatalogDetailViewModel::NewRow> rows;
            const int n = parts[1].toInt();
            for (int i = 0; i < n; ++i)
                rows.append({OrderedStringMap{{QStringLiteral("Título"), QStringLiteral("Libro %1").arg(i)}},
                             RowFiles()});
            screen->addRows(rows, QStringLiteral("importar filas"));
            runTask(screen->waitForSaves());
        } else if (kind == QLatin1String("replay")) {
            if (!user) fail(QStringLiteral("replay without a session"));
            runTask(SyncService::instance().syncPendingOperations());
            if (!waitForEmptyQueue(120000)) fail(QStringLiteral("the queue did not empty"));
        } else if (kind == QLatin1String("dump") && parts.size() == 2) {
            std::optional<Catalog> c;
            if (admin && screen) {
                c = screen->catalog();
                c->rows = screen->originalRows();
            } else {
                c = cachedCatalog(catalogName);
            }
            if (!c) fail(QStringLiteral("no cached catalog named ") + catalogName);
            // Written whole under another name first: the test may be waiting for it.
            QFile out(parts[1] + QStringLiteral(".part"));
            if (!out.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write ") + parts[1]);
            out.write(json::serialize(json::Value(dumpOf(*c))));
            out.close();
            QFile::remove(parts[1]);
            if (!out.rename(parts[1])) fail(QStringLiteral("cannot write ") + parts[1]);
        } else {
            fail(QStringLiteral("unknown step ") + step);
        }
        if (screen && screen->saveError()) fail(QStringLiteral("save refused: ") + *screen->saveError());
    }
    screen.reset();
    return 0;
}
