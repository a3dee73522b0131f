/*
 * Loads the catalogs and the user accounts for the administration and keeps the loaded list in
 * step with saves made elsewhere. load() starts both requests, awaits them one after the other and
 * then publishes one result: the new catalogs, or the old list with an error text, and in both
 * cases a fresh owner index. The replaceCatalog overloads patch single entries afterwards.
 * _savedHere holds the row count of entries whose rows in the list lag behind the save; a full
 * replacement or a reload removes those marks.
 */
#include "AdminCatalogsViewModel.h"

#include "services/api/ApiBackend.h"
#include "utils/AppError.h"
#include "utils/Attempt.h"
#include "utils/Log.h"

#include <QPointer>

CatalogOwnerIndex CatalogOwnerIndex::of(const QList<User>& users) {
    CatalogOwnerIndex index;
    for (const User& u : users) {
        index.byId.insert(u.id.toLower(), u);
        if (!u.email.isEmpty()) index.byEmail.insert(u.email.toLower(), u);
        if (!u.username.isEmpty()) index.byUsername.insert(u.username.toLower(), u);
    }
    return index;
}

std::optional<User> CatalogOwnerIndex::find(const QString& userId) const {
    const QString key = userId.trimmed().toLower();
    if (key.isEmpty()) return std::nullopt;
    for (const QHash<QString, User>* keys : {&byId, &byEmail, &byUsername})
        if (auto it = keys->constFind(key); it != keys->constEnd()) return *it;
    return std::nullopt;
}

QCoro::Task<QList<Catalog>> fetchAllCatalogs(bool isAdmin) {
    return MongoService::instance().getCatalogs(isAdmin, true);
}

QCoro::Task<std::optional<QString>> AdminCatalogsViewModel::load(bool isAdmin) {
    QPointer<AdminCatalogsViewModel> self(this);
    _loading = true;
    notifyListeners();
    // Both requests run at once; the users only label the owners.
    QCoro::Task<QList<Catalog>> catalogsTask = fetchAllCatalogs(isAdmin);
    QCoro::Task<QList<User>> usersTask = MongoService::instance().getAllUsers();
    QList<Catalog> catalogs;
    // The failure is kept instead of thrown at once, so that the users request is still awaited
    // and the loading flag is lowered before the text is returned.
    std::exception_ptr catalogFailure;
    try {
        catalogs = co_await std::move(catalogsTask);
    } catch (...) {
        catalogFailure = std::current_exception();
    }
    QList<User> users;
    try {
        users = co_await std::move(usersTask);
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("⚠️ No se pudieron cargar los usuarios: %1").arg(errorText(e)));
    }
    if (!self) co_return std::nullopt;
    if (!catalogFailure) {
        _catalogs = catalogs;
        _savedHere.clear();
    }
    // After a failed users request the list is empty, and so is the index: find() then answers
    // nothing for any owner.
    _owners = CatalogOwnerIndex::of(users);
    _loading = false;
    notifyListeners();
    if (catalogFailure) co_return errorText(catalogFailure);
    co_return std::nullopt;
}

bool AdminCatalogsViewModel::replaceCatalog(const Catalog& saved) {
    for (Catalog& c : _catalogs)
        if (c.id == saved.id) {
            c = saved;
            _savedHere.remove(saved.id);
            notifyListeners();
            return true;
        }
    return false;
}

bool AdminCatalogsViewModel::replaceCatalog(const CatalogSummary& saved) {
    for (Catalog& c : _catalogs)
        if (c.id == saved.catalog.id) {
            // Assigning saved.catalog overwrites the whole entry, so the list's rows are set aside
            // and put back. With 10 rows listed and 12 saved, the entry keeps its 10 rows while
            // rowCountOf() answers 12.
            const QList<CatalogRow> rows = c.rows;
            c = saved.catalog;
            c.rows = rows;
            _savedHere.insert(c.id, saved.rowCount);
            notifyListeners();
            return true;
        }
    return false;
}
