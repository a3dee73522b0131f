/*
 * Keeps the list of catalog summaries on screen in step with the server, the local cache and the
 * state of the link. Loads and edits go through SyncService, while row searches, first pictures
 * and the fallback list come straight from LocalStorageService. The methods are coroutines on one
 * object: each sets its flags, notifies, waits, and then checks a QPointer before touching members
 * again, since the object may be destroyed during the wait. loadCatalogs() has to run once before
 * replayed or pulled changes refresh the list, because it records the user to read it for.
 * Whenever the list is replaced, the current row search starts over.
 */
#include "CatalogViewModel.h"

#include "Connectivity.h"
#include "LaunchFiles.h"
#include "PluginRegistry.h"
#include "services/LocalStorageService.h"
#include "services/SyncService.h"
#include "services/api/ApiClient.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QPointer>
#include <QTimer>

namespace {
QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

CatalogViewModel::CatalogViewModel(QObject* parent)
    : ViewModel(parent)
    , _connectivity(PluginRegistry::instance().get<Connectivity>()) {
    // The listener starts right after construction, without holding it up.
    QTimer::singleShot(0, this, &CatalogViewModel::startListening);
    _launchFiles = PluginRegistry::instance().get<LaunchFiles>();
    if (_launchFiles)
        connect(_launchFiles.get(), &LaunchFiles::filesRequested, this, &CatalogViewModel::filesToOpen);
    SyncService& sync = SyncService::instance();
    // The service may report a status equal to the one already shown, so the screen is only told
    // when _takeSyncChange() finds a difference.
    connect(&sync, &SyncService::statusChanged, this, [this] {
        if (_takeSyncChange()) notifyListeners();
    });
    // Changes sent by a replay of their own (the server answered again: the
    // cache now has the server's ids), or changes of another device read into
    // the cache: the list is read again.
    const auto readAgain = [this] {
        // Without a recorded user there is nobody to read the list for, and while _isLoading is
        // set another operation is at work on this object.
        if (!_loadedFor || _isLoading) return;
        QPointer<CatalogViewModel> self(this);
        const QString userId = _loadedFor->first;
        const bool isAdmin = _loadedFor->second;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the temporary closure, which
        // is gone once this statement ends and the coroutine may still be waiting.
        startDetached(
            [](QPointer<CatalogViewModel> vm, QString user, bool admin) -> QCoro::Task<void> {
                QList<CatalogSummary> list =
                    co_await SyncService::instance().getCatalogSummaries(admin, user);
                if (!vm) co_return;
                vm->_setCatalogs(std::move(list));
                vm->notifyListeners();
            }(self, userId, isAdmin),
            QStringLiteral("lectura de catálogos tras sincronizar"));
    };
    connect(&sync, &SyncService::replayed, this, readAgain);
    connect(&sync, &SyncService::pulled, this, readAgain);
}

// Static and free of view model state, so it needs no QPointer check after the wait.
QCoro::Task<std::optional<CatalogStore::Head>> CatalogViewModel::loadForDetail(QString catalogId) {
    co_return co_await LocalStorageService::instance().loadCatalogHeadLocally(catalogId, kOpenedWhole);
}

// Each path that replaces the list goes through here, so that the matches never stay behind from
// an older list. It does not notify by itself: the callers do so once their other flags are set
// too.
void CatalogViewModel::_setCatalogs(QList<CatalogSummary> list) {
    _catalogs = std::move(list);
    // The rows may have changed with the list.
    _searchRowsAgain();
}

// Clearing _rowQuery first is what makes the search run, as searchRows() returns at once for a
// query equal to the stored one. The copy is needed because the member is emptied before the call.
void CatalogViewModel::_searchRowsAgain() {
    if (_rowQuery.isEmpty()) return;
    const QString query = _rowQuery;
    _rowQuery.clear();
    searchRows(query);
}

// Each accepted query takes a new generation number, and an answer counts only while its number is
// still the latest. Typing "a" and then "ab" from a generation of 0 starts searches 1 and 2; when
// the answer to 1 arrives, the counter stands at 2 and the answer is dropped, whichever search
// finishes first.
void CatalogViewModel::searchRows(const QString& query) {
    if (query == _rowQuery) return;
    _rowQuery = query;
    _rowMatches.clear();
    const quint64 generation = ++_rowSearchGeneration;
    // The generation has already grown, so a search still running cannot fill in matches after the
    // query was cleared. The empty query counts as answered, with no matches.
    if (query.isEmpty()) {
        _rowSearchDone = true;
        return;
    }
    _rowSearchDone = false;
    startDetached(_runRowSearch(generation, query), QStringLiteral("búsqueda en las filas"));
}

// The ids are gathered before the first wait, so the loop over _catalogs cannot be upset by a list
// replaced meanwhile. Catalogs without rows are left out, and when none remain the storage is not
// asked and the answer is an empty one.
QCoro::Task<void> CatalogViewModel::_runRowSearch(quint64 generation, QString query) {
    QPointer<CatalogViewModel> self(this);
    QStringList ids;
    ids.reserve(_catalogs.size());
    for (const CatalogSummary& c : std::as_const(_catalogs))
        if (c.rowCount > 0) ids << c.catalog.id;
    QList<CatalogRowMatches> found;
    if (!ids.isEmpty())
        found = co_await LocalStorageService::instance().searchRowsLocally(ids, query, kShownMatches);
    // A later search (typing on, the list read again) answers instead.
    if (!self || generation != _rowSearchGeneration) co_return;
    _rowMatches.clear();
    // The key is passed by reference and the value as an rvalue reference to the same object; the
    // id is read from the match that is being moved into the hash.
    for (CatalogRowMatches& m : found)
        _rowMatches.insert(m.catalogId, std::move(m));
    _rowSearchDone = true;
    notifyListeners();
}

// Waits on the cache and only then looks the catalog up by id, because the list may have been
// replaced or shortened during the wait and a reference taken earlier would dangle. A catalog no
// longer listed is passed over, and listeners hear of it only when the picture differs.
QCoro::Task<void> CatalogViewModel::_readFirstPicture(QString catalogId) {
    QPointer<CatalogViewModel> self(this);
    const std::optional<QString> picture =
        co_await LocalStorageService::instance().loadFirstPicture(catalogId);
    if (!self) co_return;
    for (CatalogSummary& c : _catalogs) {
        if (c.catalog.id != catalogId) continue;
        if (c.firstPicture != picture) {
            c.firstPicture = picture;
            notifyListeners();
        }
        break;
    }
}

// The pointer leads into _rowMatches, so it holds only until the next search or answer clears that
// hash; callers should not keep it. A null answer can mean no matches or no answer yet, and
// hasRowMatches() tells the two apart.
const CatalogRowMatches* CatalogViewModel::rowMatches(const QString& catalogId, const QString& query) const {
    if (query != _rowQuery || !_rowSearchDone) return nullptr;
    const auto it = _rowMatches.constFind(catalogId);
    return it == _rowMatches.constEnd() ? nullptr : &*it;
}

bool CatalogViewModel::hasFilesToOpen() const {
    return !_filesToOpen.isEmpty() || (_launchFiles && _launchFiles->hasPending());
}

QString CatalogViewModel::takeFileToOpen() {
    // What is pending joins the end of the own queue before the front is taken, so files already
    // waiting here go first. With nothing queued the answer is a null string.
    if (_launchFiles) _filesToOpen += _launchFiles->takePending();
    return _filesToOpen.isEmpty() ? QString() : _filesToOpen.takeFirst();
}

SyncStatus CatalogViewModel::syncStatus() const {
    SyncStatus status = SyncStatus::current();
    // The link monitor may tell this state before the sync service hears it.
    if (_isOffline && status.reach == SyncStatus::Reach::online) status.reach = SyncStatus::Reach::noLink;
    return status;
}

// Compares and records in one step, so a given change is reported once. If the pending count goes
// from 0 to 2, the first call answers true and the next one false. The status signal and the
// connectivity listener both ask here, which keeps them from notifying twice for the same state.
bool CatalogViewModel::_takeSyncChange() {
    const SyncStatus status = syncStatus();
    const auto now = std::make_tuple(isOffline(), int(status.reach), status.pending);
    if (now == _lastSync) return false;
    _lastSync = now;
    return true;
}

void CatalogViewModel::retryPendingChanges() {
    SyncService::instance().retryNow();
}

// The subscription is not a Qt connection, so QObject's destructor would not end it. Zero means
// startListening() never obtained one.
CatalogViewModel::~CatalogViewModel() {
    if (_connectivity && _subscription > 0) _connectivity->unsubscribe(_subscription);
}

void CatalogViewModel::startListening() {
    try {
        // Thrown inside the own try block so that a missing monitor ends in the same log lines as
        // a failed subscription; the program runs on without a listener.
        if (!_connectivity) throw AppError(QStringLiteral("no hay monitor de conectividad"));
        QPointer<CatalogViewModel> self(this);
        // The callbacks belong to the monitor and can be called at any later time, hence the
        // guarded pointer instead of a plain this.
        _subscription = _connectivity->subscribe(
            [self](const QList<LinkKind>& kinds) {
                if (self)
                    startDetached(self->onConnectivityChanged(kinds),
                                  QStringLiteral("listener de conectividad"));
            },
            [](const QString& error) {
                Log::line(QStringLiteral("⚠️ Error en stream de conectividad (normal en Docker): %1")
                              .arg(error));
                Log::line(QStringLiteral("   La aplicación continuará funcionando sin el listener"));
            });
        Log::line(QStringLiteral("✅ Listener de conectividad inicializado"));
    } catch (const std::exception& e) {
        Log::line(
            QStringLiteral("⚠️ No se pudo inicializar el listener de conectividad (normal en Docker): %1")
                .arg(errorText(e)));
        Log::line(QStringLiteral("   La aplicación continuará funcionando normalmente"));
        _isOffline = false;
    }
}

// Acts on the step from offline to online, not on each report of a usable link: a second report
// while online finds wasOffline false and starts no sync. The flag is updated before the first
// wait, so a report arriving during the sync already compares against the new state.
QCoro::Task<void> CatalogViewModel::onConnectivityChanged(QList<LinkKind> kinds) {
    QPointer<CatalogViewModel> self(this);
    std::exception_ptr failure;
    try {
        const bool wasOffline = _isOffline;
        _isOffline = !hasUsableLink(kinds);
        if (wasOffline && !_isOffline) {
            Log::line(QStringLiteral("✅ Conexión recuperada, sincronizando..."));
            const bool pending = co_await LocalStorageService::instance().hasPendingSync();
            if (!self) co_return;
            // Called without a user, syncPendingData() sends the queued changes but neither
            // fetches the catalogs from the server nor reads the list again.
            if (pending) co_await syncPendingData();
            if (!self) co_return;
        }
        // The sync service may have told the screen already.
        if (_takeSyncChange()) notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Log::line(QStringLiteral("⚠️ Error en listener de conectividad: %1").arg(errorText(failure)));
}

// Goes through connection check, server sync and list reading, each step tolerating the failure of
// the one before. A failed check or a failed sync is logged and the list is still read through
// SyncService. Only a failure outside those two inner blocks leads to the cached list, with an
// error message and the offline mark.
QCoro::Task<void> CatalogViewModel::loadCatalogs(QString userId, bool isAdmin) {
    QPointer<CatalogViewModel> self(this);
    Log::line(
        QStringLiteral("🚀 loadCatalogs iniciado para usuario: %1, admin: %2").arg(userId, boolText(isAdmin)));
    _isLoading = true;
    _errorMessage.reset();
    // Recorded before the first wait, so that it holds even if this load fails. The refresh after
    // a replay and the reload in createCatalog() use it.
    _loadedFor = std::make_pair(userId, isAdmin);
    notifyListeners();
    SyncService& sync = SyncService::instance();
    // C++ does not allow co_await inside a catch block, so the exception is kept here and dealt
    // with after it, where the cache can be awaited. The other methods follow the same pattern.
    std::exception_ptr failure;
    try {
        bool connected = true;
        std::exception_ptr checkFailure;
        try {
            connected = co_await sync.hasConnection();
        } catch (...) {
            checkFailure = std::current_exception();
        }
        if (!self) co_return;
        if (checkFailure) {
            Log::line(
                QStringLiteral("⚠️ Verificación de conectividad falló, intentando de todas formas: %1")
                    .arg(errorText(checkFailure)));
            // A check that failed says nothing about the link, so the server is tried anyway.
            connected = true;
        }
        _isOffline = !connected;
        Log::line(QStringLiteral("📡 Estado de conexión: hasConnection=%1, isOffline=%2")
                      .arg(boolText(connected), boolText(_isOffline)));
        if (connected) {
            std::exception_ptr syncFailure;
            // With its own try block a failed sync does not reach the outer handler, which would
            // mark the screen offline and show an error.
            try {
                co_await sync.syncCatalogsFromServer(isAdmin, userId);
            } catch (...) {
                syncFailure = std::current_exception();
            }
            if (syncFailure)
                Log::line(QStringLiteral("⚠️ Error sincronizando desde servidor, continuando: %1")
                              .arg(errorText(syncFailure)));
        }
        QList<CatalogSummary> list = co_await sync.getCatalogSummaries(isAdmin, userId);
        if (!self) co_return;
        Log::line(QStringLiteral("✅ Catálogos obtenidos: %1").arg(list.size()));
        _setCatalogs(std::move(list));
        _errorMessage.reset();
        if (connected) {
            const bool pending = co_await LocalStorageService::instance().hasPendingSync();
            if (pending)
                startDetached(sync.syncPendingOperations(), QStringLiteral("sincronización pendiente"));
            // Changes other devices make from now on come in by themselves.
            if (self) sync.startLive(userId, isAdmin);
        }
        if (!self) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _errorMessage = QStringLiteral("No se pudieron cargar los catálogos: %1").arg(errorText(failure));
        Log::line(QStringLiteral("🔄 Intentando cargar catálogos desde almacenamiento local..."));
        QList<CatalogSummary> cached = co_await LocalStorageService::instance().loadCatalogSummaries();
        if (!self) co_return;
        _setCatalogs(std::move(cached));
        _isOffline = true;
    }
    _isLoading = false;
    Log::line(QStringLiteral("🔄 Actualizando UI: isLoading=%1, catálogos=%2, error=%3")
                  .arg(boolText(_isLoading))
                  .arg(_catalogs.size())
                  .arg(_errorMessage.value_or(QStringLiteral("null"))));
    notifyListeners();
    Log::line(QStringLiteral("✅ UI actualizada"));
}

// Success leads to a full loadCatalogs(), which brings the new catalog into the list. A refusal
// goes to _actionError and not to _errorMessage, so it is not mistaken for a failed load.
QCoro::Task<bool> CatalogViewModel::createCatalog(QStringList columns, QString description, QString name,
                                                  QString userId) {
    QPointer<CatalogViewModel> self(this);
    _isLoading = true;
    _actionError.reset();
    notifyListeners();
    std::exception_ptr failure;
    bool ok = false;
    try {
        ok = co_await SyncService::instance().createCatalog(columns, description, name, userId);
        if (!self) co_return ok;
        // The admin flag is the one of the last load, or false when nothing was loaded yet.
        if (ok) co_await loadCatalogs(userId, _loadedFor ? _loadedFor->second : false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return ok;
    if (failure) {
        _actionError = describeApiError(failure, QStringLiteral("No se pudo crear el catálogo"));
        Log::line(QStringLiteral("❌ No se pudo crear el catálogo: %1").arg(errorText(failure)));
        ok = false;
    }
    _isLoading = false;
    notifyListeners();
    co_return ok;
}

// Builds the whole catalog in memory and hands it over in one call, rows included, then reloads
// the list. Unlike create, update and delete, it reports a failure through _errorMessage.
QCoro::Task<bool> CatalogViewModel::importCatalog(QString name, QStringList columns,
                                                  QList<OrderedStringMap> rows, QString userId, bool isAdmin,
                                                  columns::ColumnSettings settings) {
    QPointer<CatalogViewModel> self(this);
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    Catalog draft;
    draft.name = name;
    draft.userId = userId;
    draft.columns = columns;
    draft.columnSettings = settings;
    // Settings for columns that are not imported are dropped, so the draft has none without a
    // column.
    draft.columnSettings.keepOnly(columns);
    const DateTime now = DateTime::now();
    draft.createdAt = now;
    draft.updatedAt = now;
    draft.rows.reserve(rows.size());
    // Row ids start at the current time in milliseconds and count up by one, which makes them
    // distinct within this import even though all rows share one timestamp. Starting at
    // 1700000000000, three rows get ids ending in 000, 001 and 002.
    qint64 next = now.millisecondsSinceEpoch();
    for (const OrderedStringMap& data : std::as_const(rows)) {
        CatalogRow row;
        row.id = QString::number(next++);
        row.originalId = row.id;
        row.data = data;
        row.createdAt = now;
        row.updatedAt = now;
        draft.rows.append(std::move(row));
    }
    std::exception_ptr failure;
    QCoro::Task<Catalog> creating = SyncService::instance().createCatalogWithRows(draft);
    try {
        co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    // The view model is gone, but the caller still learns whether the catalog was created.
    if (!self) co_return !failure;
    if (failure) {
        Log::line(QStringLiteral("❌ Error importando catálogo: %1").arg(errorText(failure)));
        _errorMessage = QStringLiteral("No se pudo importar el catálogo: %1").arg(errorText(failure));
        _isLoading = false;
        notifyListeners();
        co_return false;
    }
    co_await loadCatalogs(userId, isAdmin);
    if (!self) co_return true;
    _isLoading = false;
    notifyListeners();
    co_return true;
}

// Works on a copy and changes the listed catalog only after the service answered true, so a
// refused edit leaves the screen as it was.
QCoro::Task<bool> CatalogViewModel::updateCatalog(Catalog catalog, QStringList columns, QString description,
                                                  QString name, std::optional<QString> thumbnail) {
    QPointer<CatalogViewModel> self(this);
    _isLoading = true;
    _actionError.reset();
    notifyListeners();
    Catalog next = catalog;
    // Columns added to a catalog that has rows are optional: those rows have
    // no value for them. Settings of columns taken away go with them.
    for (const QString& column : columns) {
        if (catalog.columns.contains(column)) continue;
        // Starts from the setting the column already has, if the caller supplied one, and changes
        // only the required mark. With columns A and B edited to B and C, C becomes optional, B
        // keeps its setting, and keepOnly() below drops that of A.
        columns::ColumnSetting setting = next.columnSettings.of(column);
        setting.required = false;
        next.columnSettings.set(column, setting);
    }
    next.columnSettings.keepOnly(columns);
    next.columns = columns;
    next.description = description;
    next.name = name;
    next.miniatura = thumbnail;
    next.updatedAt = DateTime::now();
    std::exception_ptr failure;
    bool ok = false;
    try {
        // Only the catalog's own fields travel: its rows are the detail screen's.
        Catalog before = catalog;
        Catalog after = next;
        ok = co_await SyncService::instance().updateCatalogFields(std::move(before), std::move(after));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return ok;
    if (ok) {
        for (CatalogSummary& c : _catalogs) {
            if (c.catalog.id == next.id) {
                c.catalog = next;
                // The list holds summaries only, so the rows are not kept in memory here. The row
                // count and the first picture lie beside the catalog and stay as they were.
                c.catalog.rows = {};
                break;
            }
        }
    }
    if (failure)
        _actionError = describeApiError(failure, QStringLiteral("No se pudo actualizar el catálogo"));
    else
        _actionError.reset();
    _isLoading = false;
    notifyListeners();
    co_return ok;
}

QCoro::Task<bool> CatalogViewModel::deleteCatalog(QString catalogId) {
    QPointer<CatalogViewModel> self(this);
    _isLoading = true;
    _actionError.reset();
    notifyListeners();
    std::exception_ptr failure;
    bool ok = false;
    try {
        ok = co_await SyncService::instance().deleteCatalog(catalogId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return ok;
    // The entry leaves the list only after the service answered true; until then the card stays
    // visible.
    if (ok) _catalogs.removeIf([&](const CatalogSummary& c) { return c.catalog.id == catalogId; });
    if (failure)
        _actionError = describeApiError(failure, QStringLiteral("No se pudo eliminar el catálogo"));
    else
        _actionError.reset();
    _isLoading = false;
    notifyListeners();
    co_return ok;
}

// Updates one entry in place and ignores an id that is not listed. The passed firstPicture is not
// taken over: the old one stays until _readFirstPicture() has its answer, and that notifies
// separately if it differs.
void CatalogViewModel::replaceCatalog(const CatalogSummary& catalog) {
    for (CatalogSummary& c : _catalogs) {
        if (c.catalog.id == catalog.catalog.id) {
            c.catalog = catalog.catalog;
            c.catalog.rows = {};
            c.rowCount = catalog.rowCount;
            startDetached(_readFirstPicture(c.catalog.id), QStringLiteral("imagen del catálogo"));
            // Its rows changed.
            _searchRowsAgain();
            notifyListeners();
            // Leaving right after notifying also ends the loop, so a listener that changes the
            // list cannot invalidate an iterator still in use.
            return;
        }
    }
}

// Does up to three things in order: fetches the catalogs, sends the queued changes and reads the
// list again. The first and last need a user; without one only the queue is sent.
QCoro::Task<void> CatalogViewModel::syncPendingData(std::optional<bool> isAdmin,
                                                    std::optional<QString> userId) {
    QPointer<CatalogViewModel> self(this);
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    SyncService& sync = SyncService::instance();
    const bool connected = co_await sync.hasConnection();
    if (!self) co_return;
    if (!connected) {
        _errorMessage = QStringLiteral("Sin conexión a internet. No se puede sincronizar.");
        _isOffline = true;
        _isLoading = false;
        notifyListeners();
        co_return;
    }
    std::exception_ptr failure;
    try {
        const bool admin = isAdmin.value_or(false);
        if (userId) co_await sync.syncCatalogsFromServer(admin, *userId);
        co_await sync.syncPendingOperations();
        if (userId) {
            // Read after the queue was sent, so that the list reflects what the replay changed in
            // the cache.
            QList<CatalogSummary> list = co_await sync.getCatalogSummaries(admin, *userId);
            if (self) _setCatalogs(std::move(list));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        // A sync that went through proves the server reachable. After a failure the mark keeps its
        // earlier value, since the cause need not be the link.
        _isOffline = false;
        _errorMessage.reset();
    } else {
        _errorMessage = QStringLiteral("Error en sincronización: %1").arg(errorText(failure));
        Log::line(QStringLiteral("❌ Error sincronizando: %1").arg(errorText(failure)));
    }
    _isLoading = false;
    notifyListeners();
}
