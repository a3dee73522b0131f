#pragma once

#include "ViewModel.h"
#include "models/Catalog.h"
#include "models/CatalogSummary.h"
#include "models/User.h"

#include <QCoroTask>
#include <QHash>
#include <optional>

// Who owns what: users reachable by id, by email and by user name, each key
// lower-cased. The three keys live apart and are asked in that order, because
// a user name may well look like another account's id.
struct CatalogOwnerIndex {
    QHash<QString, User> byId;
    QHash<QString, User> byEmail;
    QHash<QString, User> byUsername;

    // A later user with the same key replaces an earlier one.
    static CatalogOwnerIndex of(const QList<User>& users);
    std::optional<User> find(const QString& userId) const;
};

// The catalogs of every user, as an administrator sees them (shared with the
// statistics tab).
QCoro::Task<QList<Catalog>> fetchAllCatalogs(bool isAdmin);

// The administration's catalogs: every catalog with the users that own them.
// Never throws: a failed load answers its text.
class AdminCatalogsViewModel : public ViewModel {
    Q_OBJECT
public:
    using ViewModel::ViewModel;

    const QList<Catalog>& catalogs() const { return _catalogs; }
    const CatalogOwnerIndex& owners() const { return _owners; }
    bool isLoading() const { return _loading; }

    // Loads the catalogs and the users at once (the users only label the
    // owners: without them the catalogs still show). The text of the failure
    // when the catalogs could not be loaded; the list shown stays then.
    QCoro::Task<std::optional<QString>> load(bool isAdmin);
    // Puts a catalog saved elsewhere in place of its old copy; false when it is not in the list.
    bool replaceCatalog(const Catalog& saved);
    // The same after a save in the detail screen, which tells only what a
    // list shows: the list's copy of the rows is then behind the local cache,
    // which holds the save (see savedHere, rowCountOf).
    bool replaceCatalog(const CatalogSummary& saved);
    // Saved on this computer since the list was read: its rows are the cache's.
    bool savedHere(const QString& catalogId) const { return _savedHere.contains(catalogId); }
    qint64 rowCountOf(const Catalog& catalog) const {
        return _savedHere.value(catalog.id, catalog.rows.size());
    }

private:
    QList<Catalog> _catalogs;
    QHash<QString, qint64> _savedHere;
    CatalogOwnerIndex _owners;
    bool _loading = false;
};
