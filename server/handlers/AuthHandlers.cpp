/*
 * Registers the account and session routes on the router. A handler takes string fields from the
 * JSON body, hands them to `s.auth`, which does the real work, and wraps the outcome as JSON or as
 * a fixed message. Refusals travel as thrown ApiError rather than as return values. Routes that
 * act on an existing session call `authenticate` before they touch the body.
 */
#include "handlers/Handlers.h"

#include "services/JsonForms.h"
#include "services/RateLimiter.h"
#include "services/Validation.h"
#include "storage/Storage.h"

#include <chrono>

using namespace std::chrono_literals;

// The handlers keep `s` by reference, so the Services object has to outlive the router.
void addAuthRoutes(Router& router, Services& s) {
    router.add("POST", "/api/auth/login", [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        return Reply::json(200, s.auth.login(validation::verbatim(body, "emailOrUsername"),
                                             validation::verbatim(body, "password"), ctx.clientAddress()));
    });

    router.add("POST", "/api/auth/register", [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        // A non-zero result is the wait handed on to the client with the 429. The "register:"
        // prefix keeps this count apart from other uses of the same limiter, and the check runs
        // before createAccount, so registrations refused there have already passed through it.
        if (const int wait = s.limiter.attempt(QStringLiteral("register:") + ctx.clientAddress(), {10, 1h}))
            throw ApiError(
                429,
                QStringLiteral("Demasiados registros desde esta conexión. Espera un rato y vuelve a probar."),
                wait);
        storage::UserRecord user = s.auth.createAccount(body, storage::kRoleUser);
        return Reply::json(201, s.auth.openSession(user));
    });

    router.add("POST", "/api/auth/refresh", [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        return Reply::json(200, s.auth.refresh(validation::verbatim(body, "refreshToken")));
    });

    router.add("POST", "/api/auth/logout", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        QString token;
        // The body is optional here: when it is blank, the token stays a null string and no JSON
        // is parsed.
        if (!ctx.body().trimmed().isEmpty()) token = validation::verbatim(ctx.jsonObject(), "refreshToken");
        s.auth.logout(caller, token);
        return Reply::message(200, QStringLiteral("Sesión cerrada"));
    });

    router.add("GET", "/api/auth/me", [&s](RequestContext& ctx) {
        return Reply::json(200, forms::user(s.auth.authenticate(ctx).user));
    });

    router.add("POST", "/api/auth/forgot-password", [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        s.auth.forgotPassword(validation::verbatim(body, "email"), ctx.clientAddress());
        // The same answer whether or not the address belongs to an account.
        return Reply::message(200,
                              QStringLiteral("Si el email está registrado, te hemos enviado un enlace para "
                                             "elegir una contraseña nueva. El enlace caduca en 1 hora."));
    });

    router.add("POST", "/api/auth/reset-password", [&s](RequestContext& ctx) {
        const auto& body = ctx.jsonObject();
        s.auth.resetPassword(validation::verbatim(body, "token"), validation::verbatim(body, "newPassword"));
        return Reply::message(
            200, QStringLiteral("Tu contraseña se ha cambiado. Ya puedes iniciar sesión con ella."));
    });

    router.add("POST", "/api/auth/change-password", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto& body = ctx.jsonObject();
        // Unlike the reset route, which only sends a message, this one answers with the JSON the
        // service returns.
        return Reply::json(200, s.auth.changePassword(caller, validation::verbatim(body, "currentPassword"),
                                                      validation::verbatim(body, "newPassword")));
    });

    router.add("POST", "/api/auth/delete-account", [&s](RequestContext& ctx) {
        const Caller caller = s.auth.authenticate(ctx);
        const auto& body = ctx.jsonObject();
        s.auth.deleteAccount(caller, validation::verbatim(body, "password"));
        // The days in the text come from the service's constant, so the message follows when it
        // changes.
        return Reply::message(
            200, QStringLiteral("Tu cuenta se ha desactivado y se borrará definitivamente en %1 días.")
                     .arg(AuthService::kDeletionGraceDays));
    });
}
