// Sync soak: simulated devices of two users change the rows of one catalog
// each, at random, going offline and online, against two orquel-server
// processes on one PostgreSQL database, each device through a loopback proxy
// that breaks requests and answers, delays them and refuses connections, while
// the servers are stopped and killed now and then. At the end every device
// goes online, sends what it queued and pulls, and the outcome is checked
// exactly against the database:
//   - every operation a device was told is safe has an answer on the server,
//     and every row state an answer names is in the row's history;
//   - every device's cache holds the server's rows (data and revisions), each
//     row once;
//   - every conflict the server answered is kept by the device that sent it.
//
//   orquel-soak-sync [--minutes N] [--devices N] [--seed N]
// needs ORQUEL_TEST_POSTGRES_URL (a scratch cluster: tests/soak/run-soak).
// Each device is a child process of this one (the sync services are single
// instances), with its own data folder.
#include "FakeConnectivity.h"
#include "FakeSecureStore.h"
#include "FaultProxy.h"
#include "PluginRegistry.h"
#include "RunTask.h"
#include "ServerHarness.h"
#include "services/LocalStorageService.h"
#include "services/RowSync.h"
#include "services/SyncService.h"
#include "services/api/ApiBackend.h"
#include "services/api/ApiClient.h"
#include "utils/EnvConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

using testing_support::runTask;

namespace {

// These names are both the headers and cell keys of the seed catalogs built in setUpUser() and the
// cell keys the devices write, so both sides address the same fields.
const QStringList kColumns = {QStringLiteral("Título"), QStringLiteral("Autor"), QStringLiteral("Año")};
// Seed rows take the ids s1 to s12. Rows added by devices are named like d1-r1, so the two kinds
// cannot collide.
constexpr int kSeedRows = 12;

// Waits on a timer rather than putting the thread to sleep. The signal handlers and the proxies
// need the event loop while time passes. The timer lives in the coroutine's frame, so it outlasts
// the suspension.
QCoro::Task<void> pauseFor(int ms) {
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    co_await t;
}
void idle(int ms) {
    runTask(pauseFor(ms));
}

// A row's data as compared: members sorted by name, so that only values count.
QByteArray dataText(const json::Value& data) {
    // The map orders the keys, and append then writes them in that order. {"Autor": "x", "Año":
    // "y"} therefore gives the same bytes whichever member came first. Only the top level is
    // sorted, which is enough for rows whose cells are plain strings.
    std::map<QString, json::Value> sorted;
    for (const auto& [k, v] : data.toObject())
        sorted[k] = v;
    json::Object o;
    for (const auto& [k, v] : sorted)
        o.append(k, v);
    return json::serialize(json::Value(o));
}

// The flush matters in a device. Its standard output is a pipe on which the driver looks for
// "flushed" and "done", each with its newline, and a line left in the buffer would hold up the
// whole run.
void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// ---------------------------------------------------------------- device ---

struct DeviceOptions {
    // Goes into each row id and cell value the device makes up, so the index has to differ between
    // devices.
    int index = 0;
    QString baseUrl, login, password, catalogId, dataDir, report;
    qint64 deadlineMs = 0; // epoch ms: random work stops here
    quint64 seed = 1;
};

// One simulated device, alone in its process. run() signs in, calls step() until the deadline,
// empties the queue, waits for the driver's order and pulls what the others changed. save() is the
// one way a row change goes out, and it logs each attempt in _ops. writeReport() hands that log,
// the cache and the kept conflicts to the driver, which does the judging.
class Device {
public:
    explicit Device(DeviceOptions o)
        : _o(std::move(o))
        , _rng(_o.seed) {}

    // The order of the setup matters: folders, server address and plugins are in place before the
    // first use of the sync service and the API client, which are shared instances. Returns 0 once
    // the report step is over and 1 on a failure announced through fail().
    int run() {
        // Device processes run at the same time under one account, so each gets its own data and
        // cache folders. Sharing them would mix the queues and caches that the final check
        // compares device by device.
        qputenv("XDG_DATA_HOME", _o.dataDir.toUtf8());
        qputenv("XDG_CACHE_HOME", (_o.dataDir + QStringLiteral("/cache")).toUtf8());
        EnvConfig::resetForTests();
        EnvConfig::globalEnvMap().insert(QStringLiteral("API_BASE_URL"), _o.baseUrl);
        PluginRegistry::instance().clear();
        PluginRegistry::instance().registerPlugin<SecureStore>(QStringLiteral("keychain"),
                                                               std::make_shared<FakeSecureStore>());
        PluginRegistry::instance().registerPlugin<PreferencesStore>(QStringLiteral("preferences"),
                                                                    std::make_shared<FakePreferences>());
        // The registry and the device share this one object, which is how _link->change() in
        // step() reaches the code that asks the registry for connectivity.
        PluginRegistry::instance().registerPlugin<Connectivity>(QStringLiteral("connectivity"), _link);
        SyncService::firstProbeDelayMs = 100;
        SyncService::lastProbeDelayMs = 2000;
        ApiClient::instance().setDefaultTimeouts(2000, 1500);

        // Counts settled operations whose status is "conflict". The driver also counts answers
        // that merely list conflicting fields, so the two figures in its summary can differ.
        QObject::connect(&sync(), &SyncService::rowsSettled,
                         [this](const QString&, const auto& settled, auto) {
                             for (const auto& s : settled)
                                 if (s.status == QLatin1String("conflict")) ++_conflictsSeen;
                         });
        QObject::connect(&sync(), &SyncService::replayed, [this] { ++_replays; });

        // Signing in is retried: the proxy may be failing already.
        for (int attempt = 0; attempt < 200 && _userId.isEmpty(); ++attempt) {
            try {
                if (auto u = runTask(ApiBackend::instance().login(_o.login, _o.password))) _userId = u->id;
            } catch (...) {
            }
            // An exception and an empty answer are treated alike. 200 attempts with 250 ms after
            // each leave at least 50 s of waiting before the device gives up.
            if (_userId.isEmpty()) idle(250);
        }
        if (_userId.isEmpty()) return fail(QStringLiteral("could not sign in"));
        // The result is not needed here: if this pull fails there is no cached catalog, and step()
        // pulls again until there is one.
        pull();

        // The deadline is a point on the clock that the driver gives to all devices, so they stop
        // together however long each took to sign in. It is tested between steps, so a step
        // already begun runs to its end.
        while (QDateTime::currentMSecsSinceEpoch() < _o.deadlineMs)
            step();

        // The end: online for good, the queue sent, then the others' changes read.
        _link->change(true);
        if (!flush()) return fail(QStringLiteral("the queue did not empty within 180 s"));
        say(QStringLiteral("flushed"));
        // Blocks the main thread until the driver writes to standard input. The driver does so
        // after all devices have reported an empty queue; pulling earlier could miss rows another
        // device had yet to send. A closed pipe ends the device with a failure.
        std::string line;
        if (!std::getline(std::cin, line) || line != "pull") return fail(QStringLiteral("no pull order"));
        // Up to 20 tries, half a second apart. If none succeeds the device still goes on to
        // report, and a stale cache then shows up as differences in the driver's check.
        for (int i = 0; i < 20 && !pull(); ++i)
            idle(500);
        // The report has to describe a device with nothing left to send, since a change still in
        // the queue would make its cache differ from the server.
        if (!flush()) return fail(QStringLiteral("the queue did not empty after the last pull"));
        writeReport();
        // Must come after writeReport(): the driver takes this line as the sign that the report
        // file can be read.
        say(QStringLiteral("done"));
        return 0;
    }

private:
    static SyncService& sync() { return SyncService::instance(); }
    static LocalStorageService& storage() { return LocalStorageService::instance(); }

    // The text goes to standard output, where the driver collects it and quotes its tail in
    // states(). The driver notices the failure because the process ends without the line it is
    // waiting for.
    int fail(const QString& why) {
        say(QStringLiteral("failed: ") + why);
        return 1;
    }
    // Gives 0 to n - 1, so n has to be above 0. For row lists, step() ensures this by adding a row
    // when fewer than three are left.
    int pick(int n) { return int(_rng.bounded(quint32(n))); }

    // Reads local storage on each call and returns a copy of this device's catalog. Changes to the
    // copy have no effect until save() passes it on. Empty when no pull has stored the catalog
    // yet.
    std::optional<Catalog> cached() {
        for (const Catalog& c : runTask(storage().loadCatalogsLocally()))
            if (c.id == _o.catalogId) return c;
        return std::nullopt;
    }
    // A throw means the pull failed, which is expected while the proxy breaks connections; callers
    // retry or carry on with the rows they have.
    bool pull() {
        try {
            runTask(sync().syncCatalogsFromServer(false, _userId));
            ++_pulls;
            return true;
        } catch (...) {
            return false;
        }
    }
    int queued() { return int(runTask(storage().getSyncQueue()).size()); }
    bool flush() {
        QElapsedTimer t;
        t.start();
        // The limit of 180 s is below the 240 s the driver waits for this phase, so a device that
        // is stuck can report its own failure first.
        while (t.elapsed() < 180000) {
            try {
                runTask(sync().syncPendingOperations());
            } catch (...) {
            }
            // Both conditions are needed: an empty queue alone does not show that the sync in
            // progress has finished. Errors thrown above are ignored because only this state
            // decides.
            if (queued() == 0 && !sync().isSyncing()) return true;
            idle(300);
        }
        return false;
    }

    // The index and a growing counter make each value unique in the run: the fifth value of device
    // 2 is "d2-5". Two devices thus never write equal text to a field by chance, and a cell found
    // in the database tells who wrote it.
    QString value() { return QStringLiteral("d%1-%2").arg(_o.index).arg(++_values); }

    void save(Catalog catalog, json::Object op, const QString& kind, const QString& rowId) {
        // The log entry is filled from op before op is moved into the call below. It has to be
        // complete at that point, as the driver later finds the server's answer by its opId.
        json::Object entry{{QStringLiteral("opId"), op.value(u"opId")},
                           {QStringLiteral("kind"), kind},
                           {QStringLiteral("rowId"), rowId},
                           {QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()}};
        if (const json::Value* base = op.find(u"baseRevision")) entry.insert(QStringLiteral("base"), *base);
        if (const json::Value* row = op.find(u"row"))
            entry.insert(QStringLiteral("data"), row->toObject().value(u"Data"));
        try {
            // The returned flag is the promise being tested: after true, the driver demands an
            // answer for this operation in the database, whatever faults came in between.
            const bool safe = runTask(sync().saveRowChanges(std::move(catalog), {std::move(op)}));
            entry.insert(QStringLiteral("safe"), safe);
        } catch (const std::exception& e) {
            // A throw is logged as not safe, just like a false return, and the driver turns both
            // into findings. The error text exists for a throw alone.
            entry.insert(QStringLiteral("safe"), false);
            entry.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
            ++_refused;
        }
        _ops.push_back(json::Value(std::move(entry)));
    }

    // One random action. Of 100 rolls, 0-5 go offline, 6-13 pull, 14-25 add a row, 26-33 delete
    // one and 34-99 edit one, so about two steps in three are edits, the likeliest source of
    // conflicts.
    void step() {
        const int roll = pick(100);
        if (roll < 6) {
            // A spell offline: changes only queue.
            _link->change(false);
            ++_offline;
            // Lasts 500 to 5499 ms. The link is restored before returning, so no later step begins
            // offline.
            idle(500 + pick(5000));
            _link->change(true);
            return;
        }
        if (roll < 14) {
            pull();
            return;
        }
        std::optional<Catalog> catalog = cached();
        if (!catalog) {
            pull();
            idle(200);
            return;
        }
        // With fewer than three rows any roll from 14 up adds one: a roll of 50 with two rows left
        // is an add, not an edit. Deletes therefore leave at least two rows in the copy, and
        // pick() is not called with 0.
        if (roll < 26 || catalog->rows.size() < 3) {
            CatalogRow row;
            row.id = QStringLiteral("d%1-r%2").arg(_o.index).arg(++_newRows);
            for (const QString& c : kColumns)
                row.data.insert(c, value());
            catalog->rows.append(row);
            save(*catalog, rowsync::upsertOp(row, std::nullopt), QStringLiteral("add"), row.id);
        } else if (roll < 34) {
            const int i = pick(int(catalog->rows.size()));
            // takeAt removes the row from the copy that will be saved and hands it back, so its id
            // and the revision this device last knew are still there for the delete operation.
            const CatalogRow row = catalog->rows.takeAt(i);
            save(*catalog, rowsync::deleteOp(row.id, row.revision), QStringLiteral("delete"), row.id);
        } else {
            // Mostly one field, sometimes two; the seed rows are shared by every
            // device of the user, so the same fields meet often.
            const int i = pick(int(catalog->rows.size()));
            CatalogRow& row = catalog->rows[i];
            row.data.insert(kColumns[pick(int(kColumns.size()))], value());
            // One edit in four picks a second column, which can be the same one. The later value
            // then replaces the first, so two different fields change in 1/4 x 2/3, or about one
            // edit in six.
            if (pick(4) == 0) row.data.insert(kColumns[pick(int(kColumns.size()))], value());
            save(*catalog, rowsync::upsertOp(row, std::nullopt), QStringLiteral("edit"), row.id);
        }
        idle(20 + pick(250));
    }

    void writeReport() {
        // Stays empty when the device has no cached catalog; the driver then reports each row on
        // the server as absent from the cache.
        json::Array cache;
        if (const auto c = cached())
            for (const CatalogRow& r : c->rows)
                cache.push_back(json::Value(json::Object{
                    {QStringLiteral("id"), r.id},
                    {QStringLiteral("data"), json::Value(r.toJson().value(u"Data"))},
                    {QStringLiteral("revision"), r.revision ? json::Value(*r.revision) : json::Value()}}));
        json::Object conflicts;
        // Keeps just the field names for each row id, because the driver asks whether a conflict
        // was kept, not what its values were.
        const auto held = runTask(sync().conflictsOf(_o.catalogId));
        for (auto it = held.begin(); it != held.end(); ++it) {
            json::Array fields;
            for (const json::Value& c : it.value())
                fields.push_back(c.toObject().value(u"field"));
            conflicts.insert(it.key(), json::Value(std::move(fields)));
        }
        const json::Object report{{QStringLiteral("device"), _o.index},
                                  {QStringLiteral("user"), _userId},
                                  {QStringLiteral("ops"), json::Value(_ops)},
                                  {QStringLiteral("cache"), json::Value(std::move(cache))},
                                  {QStringLiteral("conflicts"), json::Value(std::move(conflicts))},
                                  {QStringLiteral("conflictsSeen"), _conflictsSeen},
                                  {QStringLiteral("replays"), _replays},
                                  {QStringLiteral("refused"), _refused},
                                  {QStringLiteral("pulls"), _pulls},
                                  {QStringLiteral("offline"), _offline}};
        QFile f(_o.report);
        if (f.open(QIODevice::WriteOnly)) f.write(json::serialize(json::Value(report)));
    }

    DeviceOptions _o;
    QRandomGenerator _rng;
    std::shared_ptr<FakeConnectivity> _link = std::make_shared<FakeConnectivity>();
    QString _userId;
    // One entry per attempted change, in the order they were made, including those that were not
    // kept.
    json::Array _ops;
    int _values = 0, _newRows = 0, _conflictsSeen = 0, _replays = 0, _refused = 0, _pulls = 0, _offline = 0;
};

// ---------------------------------------------------------------- driver ---

struct Options {
    double minutes = 10;
    int devices = 6;
    // 0 asks for a random seed.
    quint64 seed = 0;
};

struct Child {
    int index = 0;
    int server = 0; // 0 or 1
    int user = 0;   // 0 or 1
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<QProcess> process;
    QString report;
    // All output so far, not just the last chunk: a read can end inside a word, as in "flu" and
    // then "shed\n", and the search must still find the line.
    QByteArray out;
    bool flushed = false, done = false;
};

// Runs the whole soak. run() starts two servers on one database, creates a user and a catalog for
// each half of the devices, starts the devices behind their proxies and injects faults until the
// deadline. It then leads the devices through sending and pulling, in step with each other, by
// means of their output lines, and check() compares their reports with the database. idle() and
// waitAll() keep the event loop turning, which the proxies and the output handlers depend on.
class Driver {
public:
    // A given seed repeats the driver's random choices and the seeds handed to the devices. The
    // interleaving still depends on timing, so two runs with one seed need not give the same
    // history.
    explicit Driver(Options o)
        : _o(o)
        , _rng(o.seed ? o.seed : QRandomGenerator::global()->generate64()) {}

    int run(const QString& self) {
        if (srvtest::postgresAdminUrl().isEmpty()) {
            std::cerr << "orquel-soak-sync: ORQUEL_TEST_POSTGRES_URL is not set (see tests/soak/run-soak)\n";
            return 2;
        }
        qputenv("ORQUEL_TEST_DATABASE", "postgres");
        _servers[0] = std::make_unique<srvtest::ServerProcess>();
        if (!_servers[0]->started()) return abort("server A: " + _servers[0]->startError());
        srvtest::ServerOptions shared;
        // The second server is given the first one's database, so the first must be up before
        // this. A row changed through one server is then visible through the other.
        shared.sharedDatabaseUrl = _servers[0]->databaseUrl();
        _servers[1] = std::make_unique<srvtest::ServerProcess>(shared);
        if (!_servers[1]->started()) return abort("server B: " + _servers[1]->startError());

        for (int u = 0; u < 2; ++u)
            if (!setUpUser(u)) return abort(QStringLiteral("could not set up user %1").arg(u));

        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        const qint64 deadline = start + qint64(_o.minutes * 60000);
        for (int i = 0; i < _o.devices; ++i) {
            auto c = std::make_unique<Child>();
            c->index = i;
            // Users alternate, and servers change after each pair: devices 0 and 1 use server A, 2
            // and 3 server B, 4 and 5 server A again. From four devices on, both users have
            // devices on both servers, so changes to one catalog meet across servers.
            c->user = i % 2;
            c->server = (i / 2) % 2;
            // Each device has a proxy of its own, so a fault hits one device while the others go
            // on changing the same rows.
            c->proxy = std::make_unique<FaultProxy>(_servers[c->server]->port());
            c->proxy->setAnswerDelay(300);
            if (!c->proxy->listen()) return abort(QStringLiteral("no proxy port"));
            const QString dir = _tmp.path() + QStringLiteral("/device-%1").arg(i);
            QDir().mkpath(dir);
            c->report = dir + QStringLiteral("/report.json");
            c->process = std::make_unique<QProcess>();
            // Standard output carries the device's signals to the driver, so it is captured;
            // errors go straight to the terminal.
            c->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The handler outlives this loop pass. Moving the unique_ptr into _children leaves the
            // Child at the same address, so the plain pointer stays valid.
            Child* raw = c.get();
            QObject::connect(c->process.get(), &QProcess::readyReadStandardOutput, [raw] {
                raw->out += raw->process->readAllStandardOutput();
                raw->flushed = raw->flushed || raw->out.contains("flushed\n");
                raw->done = raw->done || raw->out.contains("done\n");
            });
            // The same program is started in its device role. The seed is drawn from _rng, which
            // makes the driver's seed decide those of the devices too.
            c->process->start(self,
                              {QStringLiteral("--device"), QString::number(i), QStringLiteral("--base"),
                               c->proxy->baseUrl(), QStringLiteral("--login"), _logins[c->user],
                               QStringLiteral("--password"), _passwords[c->user], QStringLiteral("--catalog"),
                               _catalogs[c->user], QStringLiteral("--data"), dir, QStringLiteral("--report"),
                               c->report, QStringLiteral("--deadline"), QString::number(deadline),
                               QStringLiteral("--seed"), QString::number(_rng.generate64())});
            _children.push_back(std::move(c));
        }
        say(QStringLiteral("soak: %1 devices of 2 users, 2 servers on PostgreSQL, %2 min")
                .arg(_o.devices)
                .arg(_o.minutes));

        // Faults until the deadline: one proxy at a time breaks for a while;
        // now and then a server stops (or is killed) and starts again.
        qint64 nextRestart = start + 20000 + _rng.bounded(20000);
        qint64 lastNote = start;
        while (QDateTime::currentMSecsSinceEpoch() < deadline) {
            Child& c = *_children[_rng.bounded(quint32(_children.size()))];
            static const FaultProxy::Mode modes[] = {
                FaultProxy::Mode::dropRequest, FaultProxy::Mode::dropAnswer, FaultProxy::Mode::lateAnswer,
                FaultProxy::Mode::answer503,   FaultProxy::Mode::refuse,     FaultProxy::Mode::slowAnswer};
            // The bound must equal the number of entries in modes; a new mode is not picked until
            // it is raised.
            c.proxy->setMode(modes[_rng.bounded(6)]);
            ++_faultSpells;
            idle(300 + int(_rng.bounded(3000)));
            c.proxy->setMode(FaultProxy::Mode::pass);
            idle(200 + int(_rng.bounded(1500)));
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // No restart begins in the last 20 s, which leaves the server time to come back before
            // the queues are emptied. As the first one waits at least 20 s, a run of 40 s or less
            // has none.
            if (now >= nextRestart && now + 20000 < deadline) {
                restart(int(_rng.bounded(2)), _rng.bounded(2) == 0);
                nextRestart = now + 30000 + _rng.bounded(40000);
            }
            if (now - lastNote >= 60000) {
                lastNote = now;
                say(QStringLiteral("soak: %1 min, %2 fault spells, %3 restarts")
                        .arg((now - start) / 60000.0, 0, 'f', 1)
                        .arg(_faultSpells)
                        .arg(_restarts));
            }
        }
        for (auto& c : _children)
            c->proxy->setMode(FaultProxy::Mode::pass);
        // Taken before the final sending and pulling, so the rate in the summary covers the time
        // in which the devices were making changes.
        const double seconds = (QDateTime::currentMSecsSinceEpoch() - start) / 1000.0;

        // Every device sends its queue; once all have, every device pulls.
        if (!waitAll([](const Child& c) { return c.flushed; }, 240000))
            return abort(QStringLiteral("devices did not send their queues: ") + states());
        for (auto& c : _children)
            c->process->write("pull\n");
        if (!waitAll([](const Child& c) { return c.done; }, 120000))
            return abort(QStringLiteral("devices did not pull: ") + states());
        for (auto& c : _children)
            c->process->waitForFinished(10000);
        return check(seconds);
    }

private:
    // Kills the devices already started, so that none goes on running without a driver, and
    // returns the exit code for run() to pass on.
    int abort(const QString& why) {
        std::cerr << "orquel-soak-sync: " << why.toStdString() << "\n";
        for (auto& c : _children)
            if (c->process) c->process->kill();
        return 1;
    }
    QString states() const {
        QStringList s;
        for (const auto& c : _children)
            s << QStringLiteral("%1:%2").arg(c->index).arg(QString::fromUtf8(c->out.trimmed().right(80)));
        return s.join(QStringLiteral("; "));
    }
    // Polls until ready holds for all children, with idle() between rounds so that the output
    // handlers can set the flags being read.
    template <typename F> bool waitAll(F ready, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            bool all = true;
            for (const auto& c : _children) {
                // A process that ended without its flag will not set it any more, so waiting
                // further is pointless. One that ended after printing "done" still counts as
                // ready.
                if (c->process->state() == QProcess::NotRunning && !ready(*c)) return false;
                all = all && ready(*c);
            }
            if (all) return true;
            idle(100);
        }
        return false;
    }

    // Registers the user, then creates the catalog with the token from that answer. Server A is
    // used for both users; server B finds them in the shared database. An empty catalog id counts
    // as failure because the devices are started with it.
    bool setUpUser(int u) {
        srvtest::ServerProcess& s = *_servers[0];
        const QString tag = u == 0 ? QStringLiteral("ana") : QStringLiteral("bea");
        _logins[u] = tag;
        _passwords[u] = QStringLiteral("pw-") + tag + QStringLiteral("-soak");
        const auto r =
            s.call("POST", "/api/auth/register",
                   json::Value(json::Object{{QStringLiteral("username"), tag},
                                            {QStringLiteral("name"), QStringLiteral("Usuaria ") + tag},
                                            {QStringLiteral("email"), tag + QStringLiteral("@example.com")},
                                            {QStringLiteral("password"), _passwords[u]}}));
        if (r.status != 201) return false;
        const QString token = r.object().value(u"accessToken").toString();
        json::Array rows, headers;
        for (const QString& c : kColumns)
            headers.push_back(c);
        for (int i = 1; i <= kSeedRows; ++i) {
            json::Object data;
            for (const QString& c : kColumns)
                data.append(c, QStringLiteral("%1 %2").arg(c).arg(i));
            rows.push_back(json::Value(json::Object{{QStringLiteral("_id"), QStringLiteral("s%1").arg(i)},
                                                    {QStringLiteral("Data"), json::Value(data)}}));
        }
        const auto c =
            s.call("POST", "/api/catalog",
                   json::Value(json::Object{
                       {QStringLiteral("name"), QStringLiteral("Soak ") + tag},
                       {QStringLiteral("description"), QStringLiteral("Catálogo de la prueba larga")},
                       {QStringLiteral("headers"), json::Value(headers)},
                       {QStringLiteral("rows"), json::Value(rows)}}),
                   token);
        if (c.status != 201) return false;
        _catalogs[u] = c.object().value(u"data").toObject().value(u"id").toString();
        return !_catalogs[u].isEmpty();
    }

    void restart(int which, bool kill) {
        srvtest::ServerProcess& s = *_servers[which];
        // The kill gives the server no chance to finish requests in hand, unlike the plain
        // restart. The test for a positive pid is essential: a pid of 0 would signal the driver's
        // whole process group. The :: is needed because the parameter hides the function.
        if (kill && s.pid() > 0) ::kill(s.pid(), SIGKILL);
        if (!s.restart({})) {
            std::cerr << "orquel-soak-sync: server " << which
                      << " did not start again: " << s.startError().toStdString() << "\n";
            return;
        }
        // The server may come back on another port. The devices keep their proxy's address, so the
        // proxies in front of this server are pointed at the new port.
        ++_restarts;
        for (auto& c : _children)
            if (c->server == which) c->proxy->setUpstreamPort(s.port());
    }

    // --- the final check, against the database ---

    int check(double seconds) {
        QUrl url(_servers[0]->databaseUrl());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("soak"));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The path of the URL begins with a slash, which is not part of the database name: "/soak"
        // becomes "soak".
        db.setDatabaseName(url.path().mid(1));
        if (!db.open()) return abort(QStringLiteral("database: ") + db.lastError().text());

        std::map<QString, json::Object> answers; // op id -> answer
        {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT op_id, answer_json FROM row_ops"));
            while (q.next())
                answers[q.value(0).toString()] = json::parse(q.value(1).toByteArray()).toObject();
        }
        QSet<QString> history; // "catalog/row/revision" of every stored row state
        {
            QSqlQuery q(db);
            // Current states and those in row_history are both needed, since an answer may name
            // either. Deleted rows are not filtered out, because a delete's answer can name a
            // revision too.
            q.exec(QStringLiteral("SELECT catalog_id, row_id, revision FROM catalog_rows UNION ALL "
                                  "SELECT catalog_id, row_id, revision FROM row_history"));
            while (q.next())
                history.insert(q.value(0).toString() + '/' + q.value(1).toString() + '/' +
                               q.value(2).toString());
        }

        // A finding goes with each increase of unsafe, lost, notInHistory, mismatched, duplicated
        // and conflictsMissing. The other counters are for the summary and do not affect the
        // result.
        int ops = 0, safe = 0, lost = 0, unsafe = 0, notInHistory = 0, mismatched = 0, duplicated = 0,
            conflicts = 0, conflictsMissing = 0, replays = 0, seen = 0;
        QStringList findings;
        for (const auto& c : _children) {
            QFile f(c->report);
            if (!f.open(QIODevice::ReadOnly))
                return abort(QStringLiteral("no report of device %1").arg(c->index));
            const json::Object r = json::parse(f.readAll()).toObject();
            replays += int(r.value(u"replays").toInt());
            seen += int(r.value(u"conflictsSeen").toInt());
            const QString catalogId = _catalogs[c->user];
            const json::Object kept = r.value(u"conflicts").toObject();

            for (const json::Value& v : r.value(u"ops").toArray()) {
                const json::Object op = v.toObject();
                ++ops;
                const QString opId = op.value(u"opId").toString();
                if (!op.value(u"safe").toBool()) {
                    ++unsafe;
                    // The last arg call fills its three places in one pass, so a percent sign and
                    // digit inside an error text are not taken for another place.
                    findings << QStringLiteral("device %1: %2 of %3 not kept: %4")
                                    .arg(c->index)
                                    .arg(op.value(u"kind").toString(), op.value(u"rowId").toString(),
                                         op.value(u"error").toString());
                    continue;
                }
                ++safe;
                const auto a = answers.find(opId);
                if (a == answers.end()) {
                    ++lost;
                    findings << QStringLiteral("device %1: %2 of row %3 (op %4) never reached the server")
                                    .arg(c->index)
                                    .arg(op.value(u"kind").toString(), op.value(u"rowId").toString(), opId);
                    continue;
                }
                const json::Object& answer = a->second;
                const QString status = answer.value(u"status").toString();
                // An answer saying revision 4 for row s3 needs the key catalog/s3/4 in the set.
                // Answers without a revision and those with status "notFound" are not held to
                // this.
                if (answer.has(u"revision") && status != QLatin1String("notFound") &&
                    !history.contains(catalogId + '/' + op.value(u"rowId").toString() + '/' +
                                      QString::number(answer.value(u"revision").toInt()))) {
                    ++notInHistory;
                    findings << QStringLiteral(
                                    "device %1: op %2 answered revision %3 of row %4, not in its history")
                                    .arg(c->index)
                                    .arg(opId)
                                    .arg(answer.value(u"revision").toInt())
                                    .arg(op.value(u"rowId").toString());
                }
                if (status == QLatin1String("conflict") || !answer.value(u"conflicts").toArray().empty()) {
                    ++conflicts;
                    const QString rowId = op.value(u"rowId").toString();
                    QStringList keptFields;
                    // Matching is by row and field, not by operation: when two operations of a
                    // device conflict on the same field of one row, one kept entry satisfies both.
                    // A row with no kept entry makes each field listed in the answer a finding.
                    for (const json::Value& fv : kept.value(rowId).toArray())
                        keptFields << fv.toString();
                    for (const json::Value& cv : answer.value(u"conflicts").toArray()) {
                        const QString field = cv.toObject().value(u"field").toString();
                        if (!keptFields.contains(field)) {
                            ++conflictsMissing;
                            findings << QStringLiteral("device %1: conflict on %2 of row %3 (op %4) not kept")
                                            .arg(c->index)
                                            .arg(field, rowId, opId);
                        }
                    }
                }
            }

            // The cache against the server's rows.
            std::map<QString, std::pair<QByteArray, qint64>> server;
            QSqlQuery q(db);
            // Deleted rows are left out, so a row another device deleted that is still cached is
            // reported as not on the server.
            q.prepare(QStringLiteral(
                "SELECT row_id, row_json, revision FROM catalog_rows WHERE catalog_id = ? AND deleted = 0"));
            q.addBindValue(catalogId);
            q.exec();
            while (q.next()) {
                const json::Object row = json::parse(q.value(1).toByteArray()).toObject();
                server[q.value(0).toString()] = {dataText(row.value(u"Data")), q.value(2).toLongLong()};
            }
            QSet<QString> ids;
            for (const json::Value& v : r.value(u"cache").toArray()) {
                const json::Object row = v.toObject();
                const QString id = row.value(u"id").toString();
                if (ids.contains(id)) {
                    ++duplicated;
                    findings << QStringLiteral("device %1: row %2 twice in the cache").arg(c->index).arg(id);
                }
                ids.insert(id);
                // Data and revision must both agree: a cached row with the right values but an
                // older revision is still a difference.
                const auto s = server.find(id);
                if (s == server.end()) {
                    ++mismatched;
                    findings << QStringLiteral("device %1: row %2 in the cache, not on the server")
                                    .arg(c->index)
                                    .arg(id);
                } else if (s->second.first != dataText(row.value(u"data")) ||
                           s->second.second != row.value(u"revision").toInt(-1)) {
                    ++mismatched;
                    findings << QStringLiteral("device %1: row %2 differs: cache %3 rev %4, server %5 rev %6")
                                    .arg(c->index)
                                    .arg(id, QString::fromUtf8(dataText(row.value(u"data"))))
                                    .arg(row.value(u"revision").toInt(-1))
                                    .arg(QString::fromUtf8(s->second.first))
                                    .arg(s->second.second);
                    // The details are long, so they are printed only while the count is at most
                    // three. That count runs over all devices and includes rows present on one
                    // side alone.
                    if (mismatched <= 3) explain(db, answers, r, catalogId, id);
                }
            }
            // The loop above starts from the cache and cannot notice rows it lacks, hence this
            // pass from the server's side.
            for (const auto& [id, _] : server)
                if (!ids.contains(id)) {
                    ++mismatched;
                    findings << QStringLiteral("device %1: row %2 on the server, not in the cache")
                                    .arg(c->index)
                                    .arg(id);
                }
        }
        int faults = 0;
        for (const auto& c : _children)
            faults += c->proxy->faulted();

        // The division is sound because main() sets a lower limit of 0.2 minutes, so seconds is
        // about 12 or more.
        say(QStringLiteral("soak: %1 s, %2 devices, %3 operations (%4 per second), %5 kept safe, %6 refused")
                .arg(seconds, 0, 'f', 0)
                .arg(_o.devices)
                .arg(ops)
                .arg(ops / seconds, 0, 'f', 1)
                .arg(safe)
                .arg(unsafe));
        say(QStringLiteral("soak: conflicts %1 answered by the server (%2 seen by devices), replays %3")
                .arg(conflicts)
                .arg(seen)
                .arg(replays));
        say(QStringLiteral(
                "soak: faults injected: %1 spells, %2 connections broken or delayed, %3 server restarts")
                .arg(_faultSpells)
                .arg(faults)
                .arg(_restarts));
        say(QStringLiteral("soak: lost %1, not in history %2, cache differences %3, duplicated %4, "
                           "conflicts not kept %5")
                .arg(lost)
                .arg(notInHistory)
                .arg(mismatched)
                .arg(duplicated)
                .arg(conflictsMissing));
        // At most 40 findings are printed; the total follows below.
        for (const QString& f : findings.mid(0, 40))
            say(QStringLiteral("soak: FINDING ") + f);
        if (!findings.isEmpty()) {
            say(QStringLiteral("soak: %1 findings; device data kept in %2")
                    .arg(findings.size())
                    .arg(_tmp.path()));
            // Without this the temporary folder would be deleted with the driver, and with it the
            // device data needed to study the findings.
            _tmp.setAutoRemove(false);
            return 1;
        }
        say(QStringLiteral("soak: every safe operation on the server, every cache equal to it, no findings"));
        return 0;
    }

    // What led to a difference: the device's ops on the row with the server's
    // answers, and the row's stored states.
    static void explain(QSqlDatabase& db, const std::map<QString, json::Object>& answers,
                        const json::Object& report, const QString& catalogId, const QString& rowId) {
        say(QStringLiteral("soak: --- row %1: this device's ops and their answers").arg(rowId));
        // Covers the operations of the reporting device alone. What other devices did to the row
        // can be seen through its stored states, printed after this.
        for (const json::Value& v : report.value(u"ops").toArray()) {
            const json::Object op = v.toObject();
            if (op.value(u"rowId").toString() != rowId) continue;
            const auto a = answers.find(op.value(u"opId").toString());
            say(QStringLiteral("soak:   %1 %2 base %3 sent %4 -> %5")
                    .arg(op.value(u"at").toInt())
                    .arg(op.value(u"kind").toString(), op.value(u"base").textForm(),
                         QString::fromUtf8(dataText(op.value(u"data"))),
                         a == answers.end() ? QStringLiteral("(no answer)")
                                            : QString::fromUtf8(json::serialize(json::Value(a->second)))));
        }
        say(QStringLiteral("soak: --- row %1: its states on the server").arg(rowId));
        QSqlQuery q(db);
        // ORDER BY 1 applies to the whole union, so the current state falls into place among the
        // earlier ones by revision. Each half has its own placeholders, which is why the two ids
        // are bound twice.
        q.prepare(QStringLiteral(
            "SELECT revision, row_json, deleted, updated_at FROM row_history WHERE catalog_id = ? "
            "AND row_id = ? UNION ALL SELECT revision, row_json, deleted, updated_at FROM "
            "catalog_rows WHERE catalog_id = ? AND row_id = ? ORDER BY 1"));
        q.addBindValue(catalogId);
        q.addBindValue(rowId);
        q.addBindValue(catalogId);
        q.addBindValue(rowId);
        q.exec();
        while (q.next())
            say(QStringLiteral("soak:   rev %1 %2%3 at %4")
                    .arg(q.value(0).toLongLong())
                    .arg(QString::fromUtf8(
                        dataText(json::parse(q.value(1).toByteArray()).toObject().value(u"Data"))))
                    .arg(q.value(2).toInt() ? QStringLiteral(" (deleted)") : QString())
                    .arg(q.value(3).toLongLong()));
    }

    Options _o;
    QRandomGenerator _rng;
    // Declared before the servers and children and so destroyed after them: the device processes
    // are gone before their folders are removed.
    QTemporaryDir _tmp;
    std::unique_ptr<srvtest::ServerProcess> _servers[2];
    QString _logins[2], _passwords[2], _catalogs[2];
    std::vector<std::unique_ptr<Child>> _children;
    int _faultSpells = 0, _restarts = 0;
};

} // namespace

// One program with two roles: with --device it is a single device, otherwise the driver, which
// starts this same program once per device.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Run time."),
                                     QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption devices(QStringLiteral("devices"), QStringLiteral("Devices (two users)."),
                                     QStringLiteral("N"), QStringLiteral("6"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("N"),
                                  QStringLiteral("0"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Runs one device."),
                                    QStringLiteral("K"));
    QList<QCommandLineOption> deviceOptions;
    // Passed by the driver to its children. The seed is not in this list because both roles share
    // the option declared above.
    for (const char* name : {"base", "login", "password", "catalog", "data", "report", "deadline"})
        deviceOptions.append(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("V")));
    p.addOptions({minutes, devices, seed, device});
    p.addOptions(deviceOptions);
    p.process(app);

    // Tests whether the option is present, not its value, since 0 is a valid device index.
    if (p.isSet(device)) {
        DeviceOptions o;
        o.index = p.value(device).toInt();
        o.baseUrl = p.value(QStringLiteral("base"));
        o.login = p.value(QStringLiteral("login"));
        o.password = p.value(QStringLiteral("password"));
        o.catalogId = p.value(QStringLiteral("catalog"));
        o.dataDir = p.value(QStringLiteral("data"));
        o.report = p.value(QStringLiteral("report"));
        o.deadlineMs = p.value(QStringLiteral("deadline")).toLongLong();
        o.seed = p.value(seed).toULongLong();
        return Device(o).run();
    }
    Options o;
    // Text that is not a number converts to 0 and so becomes the lower limit: 0.2 minutes here and
    // 2 devices below. Two is the least that gives each user a device, and a request for 40 is cut
    // to 16.
    o.minutes = std::max(0.2, p.value(minutes).toDouble());
    o.devices = std::clamp(p.value(devices).toInt(), 2, 16);
    o.seed = p.value(seed).toULongLong();
    return Driver(o).run(QCoreApplication::applicationFilePath());
}
