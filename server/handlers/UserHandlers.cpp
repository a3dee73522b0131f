/*
 * Lets users read and edit their own account and administrators manage the others. Each handler
 * first establishes the caller, then checks rights and input, writes through the storage or
 * AuthService, and answers with the user's JSON form. Both profile routes share updateProfile.
 * Role, status, deletion and restore go through otherAccount, so administrators cannot use them on
 * themselves. Deleting only deactivates the account and schedules its removal, which restoring
 * cancels.
 */
#include "handlers/Handlers.h"

#include "InputRules.h"
#include "services/Clock.h"
#include "services/JsonForms.h"
#include "services/Validation.h"
#include "storage/Storage.h"

namespace {

const QString kNotFound = QStringLiteral("Usuario no encontrado");

// A malformed id gets the same 404 as an unknown one and never reaches the storage.
storage::UserRecord loadUser(Services& s, const QString& id) {
    if (!rules::isId(id)) throw ApiError(404, kNotFound);
    auto user = s.storage.findUserById(id);
    if (!user) throw ApiError(404, kNotFound);
    return *user;
}

// An administrator acting on another account; never on the own one.
storage::UserRecord otherAccount(Services& s, const Caller& caller, const QString& id,
                                 const QString& ownMessage) {
    if (id == caller.user.id) throw ApiError(400, ownMessage);
    return loadUser(s, id);
}

// Fields are validated before the account is looked up, so a bad field answers 400 even for an
// unknown id. The caller is the one acting, not necessarily the owner of id, and it is the
// caller's right to the picture that is checked.
Reply updateProfile(Services& s, const Caller& caller, const QString& id, const json::Object& body) {
    storage::ProfileChanges changes;
    if (body.contains(u"name")) {
        const QString name = validation::text(body, "name").trimmed();
        if (name.isEmpty()) throw ApiError(400, QStringLiteral("El nombre es obligatorio"));
        changes.name = name;
    }
    if (body.contains(u"username")) {
        // Taken as sent, unlike the name, which is trimmed: surrounding spaces are left for the
        // username check to judge.
        const QString username = validation::verbatim(body, "username");
        if (username.isEmpty()) throw ApiError(400, QStringLiteral("El nombre de usuario es obligatorio"));
        validation::check(validation::username(username));
        changes.username = username;
    }
    changes.fullName = validation::nullableText(body, "fullName");
    changes.phone = validation::nullableText(body, "phone");
    changes.company = validation::nullableText(body, "company");
    changes.address = validation::nullableText(body, "address", validation::Lines::Several);
    changes.occupation = validation::nullableText(body, "occupation");
    changes.profileImageUrl = validation::nullableText(body, "profileImageUrl");
    // Two levels of optional: the outer one is empty when there is no change to make, the inner
    // one when the new value is null. Only an actual address is checked.
    if (changes.profileImageUrl && *changes.profileImageUrl)
        checkProfileImage(s, caller, **changes.profileImageUrl);

    // Called for its 404 alone; the record is loaded again after the update so that the answer
    // shows what was stored.
    loadUser(s, id);
    if (s.storage.updateProfile(id, changes) == storage::UserConflict::UsernameTaken)
        throw ApiError(409, QStringLiteral("Ese nombre de usuario ya está en uso"));
    return Reply::json(200, forms::user(loadUser(s, id)));
}

} // namespace

void addUserRoutes(Router& router, Services& s) {
    router.add("GET", "/api/user", [&s](RequestContext& ctx) {
        requireAdmin(s, ctx);
        json::Array users;
        for (const auto& u : s.storage.listUsers())
            users.push_back(forms::user(u));
        return Reply::json(200, users);
    });

    router.add("POST", "/api/user", [&s](RequestContext& ctx) {
        requireAdmin(s, ctx);
        const auto& body = ctx.jsonObject();
        // The role is checked here and handed over separately from the body that holds the other
        // account fields.
        const QString role = validation::text(body, "role");
        if (role != storage::kRoleAdmin && role != storage::kRoleUser)
            throw ApiError(400, QStringLiteral("El rol debe ser \"Admin\" o \"User\""));
        return Reply::json(201, forms::user(s.auth.createAccount(body, role)));
    });

    router.add("PUT", "/api/user/profile", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        // The id comes from the session, so the body cannot point the update at another account.
        return updateProfile(s, caller, caller.user.id, ctx.jsonObject());
    });

    router.add("GET", "/api/user/{id}", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const QString id = ctx.param("id");
        if (id == caller.user.id) return Reply::json(200, forms::user(caller.user));
        // Refused before any lookup, so other users get the same 403 whether or not the id exists.
        if (!caller.isAdmin())
            throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
        return Reply::json(200, forms::user(loadUser(s, id)));
    });

    router.add("PUT", "/api/user/{id}/role", [&s](RequestContext& ctx) {
        const Caller caller = requireAdmin(s, ctx);
        const QString id = ctx.param("id");
        // Only the checks matter here, 400 for the own account and 404 for an unknown one; the
        // record is not used.
        otherAccount(s, caller, id, QStringLiteral("No puedes cambiar tu propio rol"));
        const QString role = validation::text(ctx.jsonObject(), "newRole");
        if (role != storage::kRoleAdmin && role != storage::kRoleUser)
            throw ApiError(400, QStringLiteral("El rol debe ser \"Admin\" o \"User\""));
        s.storage.setRole(id, role);
        return Reply::json(200, forms::user(loadUser(s, id)));
    });

    router.add("PUT", "/api/user/{id}/toggle-status", [&s](RequestContext& ctx) {
        const Caller caller = requireAdmin(s, ctx);
        const QString id = ctx.param("id");
        // The record decides the direction: an active account is deactivated, an inactive one
        // activated. Sending the request twice therefore undoes it.
        const auto user =
            otherAccount(s, caller, id, QStringLiteral("No puedes cambiar el estado de tu propia cuenta"));
        if (user.isActive) {
            // Deactivation keeps a scheduled removal as it is and ends every session.
            s.storage.deactivateUser(id, user.deletionScheduledAt, nowMicros());
        } else {
            // An active account with a pending removal would be purged while in
            // use, so activating also cancels the removal.
            s.storage.activateUser(id);
        }
        return Reply::json(200, forms::user(loadUser(s, id)));
    });

    router.add("PUT", "/api/user/{id}/profile", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const QString id = ctx.param("id");
        if (id != caller.user.id && !caller.isAdmin())
            throw ApiError(403, QStringLiteral("Esta acción solo está permitida a administradores."));
        return updateProfile(s, caller, id, ctx.jsonObject());
    });

    router.add("DELETE", "/api/user/{id}", [&s](RequestContext& ctx) {
        const Caller caller = requireAdmin(s, ctx);
        const QString id = ctx.param("id");
        const auto user =
            otherAccount(s, caller, id, QStringLiteral("No puedes eliminar tu propia cuenta desde aquí"));
        // One reading of the clock serves both the removal date and the deactivation. The grace
        // period is turned from days into seconds and then microseconds, the unit of the clock.
        const qint64 now = nowMicros();
        // A second deletion keeps the date set by the first.
        const qint64 at = user.deletionScheduledAt.value_or(now + AuthService::kDeletionGraceDays * 24 *
                                                                      3600 * kMicrosPerSecond);
        s.storage.deactivateUser(id, at, now);
        return Reply::json(200, forms::user(loadUser(s, id)));
    });

    router.add("POST", "/api/user/{id}/restore", [&s](RequestContext& ctx) {
        const Caller caller = requireAdmin(s, ctx);
        const QString id = ctx.param("id");
        otherAccount(s, caller, id, QStringLiteral("No puedes cambiar el estado de tu propia cuenta"));
        // Activates the account as well as cancelling the removal, also when it was merely
        // deactivated and no removal was pending.
        s.storage.activateUser(id);
        return Reply::json(200, forms::user(loadUser(s, id)));
    });
}
