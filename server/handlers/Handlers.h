#pragma once

#include "http/ApiError.h"
#include "http/Router.h"
#include "services/AuthService.h"

class CatalogListCache;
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
};

void addAuthRoutes(Router& router, Services& s);
void addUserRoutes(Router& router, Services& s);
void addCatalogRoutes(Router& router, Services& s);
void addContactRoutes(Router& router, Services& s);
void addResetPasswordPage(Router& router);

inline Caller requireAdmin(Services& s, const RequestContext& ctx)
{
    Caller caller = s.auth.authenticate(ctx);
    if (!caller.isAdmin())
        throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
    return caller;
}
