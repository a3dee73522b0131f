#pragma once

#include "SyncStatus.h"
#include "ViewModel.h"
#include "models/Catalog.h"
#include "models/CatalogSummary.h"
#include "services/CatalogStore.h"

#include <QCoroTask>
#include <QHash>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "Connectivity.h"

class LaunchFiles;

// The catalogs screen's state: the catalogs the user may see (their
// summaries: fields, row count and first picture, never their rows), loading
// and offline marks, and an error text. Every change goes through
// SyncService; queued offline changes are replayed as soon as the link
// returns. Rows are read from the local cache when they are needed: a catalog
// opened (loadForDetail) and the search through the rows (searchRows).
class CatalogViewModel : public ViewModel {
    Q_OBJECT
public:
    // Rows a card shows under a catalog found through them.
    static constexpr int kShownMatches = 3;

    explicit CatalogViewModel(QObject* parent = nullptr);
    ~CatalogViewModel() override;

    const QList<CatalogSummary>& catalogs() const { return _catalogs; }
    // One catalog as the detail screen opens it from the cache: every row of
    // a catalog of up to kOpenedWhole rows; of a larger one its first
    // kOpenedWhole, with the number it holds (the screen reads the rest
    // while they show). Nullopt when the cache does not hold it (deleted meanwhile).
    static constexpr int kOpenedWhole = 10000;
    static QCoro::Task<std::optional<CatalogStore::Head>> loadForDetail(QString catalogId);

    // The search through the cached rows of the listed catalogs: started for
    // `query` (an empty one clears it), run again whenever the list is read
    // again. Its answer comes later (a change is notified); until then, and
    // for any other query, rowMatches() answers nothing.
    void searchRows(const QString& query);
    // Whether the answer for `query` is in.
    bool hasRowMatches(const QString& query) const { return _rowQuery == query && _rowSearchDone; }
    // The rows of the catalog `catalogId` that hold `query`; nullptr when none do
    // (or the search for `query` is not the one last answered).
    const CatalogRowMatches* rowMatches(const QString& catalogId, const QString& query) const;
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    // Without a link, or with the server not answering.
    bool isOffline() const { return _isOffline || syncStatus().isOffline(); }
    SyncStatus syncStatus() const;
    // The refusal of the last create, edit or delete ("" when it went through
    // or was kept on this computer); the list itself stays as it is.
    const std::optional<QString>& actionError() const { return _actionError; }
    // Tries the server now ("Reintentar ahora").
    void retryPendingChanges();
    // Files the user asked the program to open (command line, "Abrir con"):
    // CSV and XLSX to import, oldest first.
    bool hasFilesToOpen() const;
    QString takeFileToOpen();
    bool isListening() const { return _subscription > 0; }

    QCoro::Task<void> loadCatalogs(QString userId, bool isAdmin);
    QCoro::Task<bool> createCatalog(QStringList columns, QString description, QString name, QString userId);
    // Creates a catalog named `name` with `columns` (their settings in
    // `settings`) and the imported rows (data maps; each row gets a fresh id),
    // then reloads the list. True on success; otherwise `errorMessage` tells
    // why and no catalog was added.
    QCoro::Task<bool> importCatalog(QString name, QStringList columns, QList<OrderedStringMap> rows,
                                    QString userId, bool isAdmin, columns::ColumnSettings settings = {});
    QCoro::Task<bool> updateCatalog(Catalog catalog, QStringList columns, QString description, QString name,
                                    std::optional<QString> thumbnail);
    QCoro::Task<bool> deleteCatalog(QString catalogId);
    // What a screen that changed a catalog says of it now (the detail after a
    // save: its fields and row count); its first picture is read again from
    // the cache.
    void replaceCatalog(const CatalogSummary& catalog);
    QCoro::Task<void> syncPendingData(std::optional<bool> isAdmin = std::nullopt,
                                      std::optional<QString> userId = std::nullopt);

signals:
    // Files to open are waiting (see takeFileToOpen).
    void filesToOpen();

private:
    void startListening();
    QCoro::Task<void> onConnectivityChanged(QList<LinkKind> kinds);
    // Records what the screen last heard of the sync state; true when it changed.
    bool _takeSyncChange();

    void _setCatalogs(QList<CatalogSummary> list);
    QCoro::Task<void> _runRowSearch(quint64 generation, QString query);
    QCoro::Task<void> _readFirstPicture(QString catalogId);
    // The rows may have changed: the current search runs again.
    void _searchRowsAgain();

    QList<CatalogSummary> _catalogs;
    QString _rowQuery;
    bool _rowSearchDone = true;
    quint64 _rowSearchGeneration = 0;
    QHash<QString, CatalogRowMatches> _rowMatches;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    std::optional<QString> _actionError;
    bool _isOffline = false;
    // Who the list was last loaded for, to read it again after a replay.
    std::optional<std::pair<QString, bool>> _loadedFor;
    std::tuple<bool, int, int> _lastSync{false, 0, 0};
    std::shared_ptr<Connectivity> _connectivity;
    std::shared_ptr<LaunchFiles> _launchFiles;
    QStringList _filesToOpen;
    int _subscription = 0;
};
