#pragma once

#include "http/ApiError.h"
#include "http/Router.h"
#include "services/AuthService.h"

class CatalogListCache;
class ChangeNotifier;
class LocalObjectStore;
class ObjectStore;
class RateLimiter;
namespace storage {
class Storage;
}

// What the route handlers work with.
struct Services {
    storage::Storage& storage;
    AuthService& auth;
    RateLimiter& limiter;
    CatalogListCache* catalogLists = nullptr; // optional
    ChangeNotifier* changes = nullptr;        // optional: wakes live change streams
    ObjectStore* objects = nullptr;
    // Files: the lasting addresses' bucket and region, the local store when
    // it is the driver (it serves the /objects/ routes), and a folder on the
    // data file system for bodies being received.
    struct Files {
        QString bucket;
        QString region;
        LocalObjectStore* local = nullptr;
        QString tempDir;
    } files;
};

void addAuthRoutes(Router& router, Services& s);
void addUserRoutes(Router& router, Services& s);
void addCatalogRoutes(Router& router, Services& s);
void addRowRoutes(Router& router, Services& s);
void addContactRoutes(Router& router, Services& s);
void addResetPasswordPage(Router& router);
void addFileRoutes(Router& router, Services& s);

// Whether the caller may read the stored file at the lasting address: its
// uploader, administrators, and the account whose profile picture it is.
bool mayReadFile(const Caller& caller, const storage::FileRecord& file, const QString& address);
// A profile picture being set: when it names one of our stored files, the
// caller must be allowed to read it (mayReadFile; 403 otherwise).
void checkProfileImage(Services& s, const Caller& caller, const QString& value);

// Catalog routes share these: the 404 text, the catalog when the caller may
// see it (its owner or an administrator; 404 otherwise, so that others do
// not learn it exists), and the entity tag of a catalog revision.
inline const QString kCatalogNotFound = QStringLiteral("Catálogo no encontrado");
storage::CatalogRecord visibleCatalog(Services& s, const Caller& caller, const QString& id, bool withRows);
std::string catalogTag(qint64 revision);

// Tells the live change streams that catalogs were written.
void notifyChanges(Services& s);

// Removes stored objects whose rows are gone; failures are logged, not raised.
void removeObjects(Services& s, const QStringList& keys);

inline Caller requireAdmin(Services& s, const RequestContext& ctx) {
    Caller caller = s.auth.authenticate(ctx);
    if (!caller.isAdmin())
        throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
    return caller;
}
