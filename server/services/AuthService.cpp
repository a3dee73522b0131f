/*
 * Handles sign-in, sessions, account creation and password changes on top of storage, the hasher,
 * the token signer and the rate limiter. login and changePassword end in openSession, which stores
 * a session and returns a short-lived access token with a refresh token; refresh later trades that
 * refresh token for a new pair within the same session. authenticate turns an access token into
 * the Caller that logout, changePassword and deleteAccount work on. Random tokens reach storage
 * only as SHA-256 hashes, and refusals leave as ApiError with the HTTP status.
 */
#include "services/AuthService.h"

#include "http/ApiError.h"
#include "services/Clock.h"
#include "services/Crypto.h"
#include "services/JsonForms.h"
#include "services/Mailer.h"
#include "services/PasswordHasher.h"
#include "services/Validation.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;
using storage::UserRecord;

namespace {

const RateLimiter::Rule kLoginPerAccount{5, 15min};
const RateLimiter::Rule kLoginPerAddress{30, 15min};
const RateLimiter::Rule kForgotPerAddressAndAccount{3, 1h};
const RateLimiter::Rule kPasswordChecksPerAccount{5, 15min};

const QString kSessionEnded = QStringLiteral("Tu sesión ha terminado. Vuelve a iniciar sesión.");
// One text for an unknown account and a wrong password, so the answer does not tell which accounts
// exist.
const QString kWrongCredentials = QStringLiteral("Usuario/email o contraseña incorrectos");
const QString kDeactivated = QStringLiteral(
    "Tu cuenta está desactivada. Si crees que es un error, escribe desde Contacto a un administrador.");

} // namespace

AuthService::AuthService(storage::Storage& storage, PasswordHasher& hasher, const Jwt& jwt,
                         RateLimiter& limiter, Mailer& mailer, Settings settings)
    : _storage(storage)
    , _hasher(hasher)
    , _jwt(jwt)
    , _limiter(limiter)
    , _mailer(mailer)
    , _settings(std::move(settings)) {}

// A valid token signature is not enough: the session it names must still be open in storage and
// belong to an active user. The Caller carries the record just read there, not data from the
// token.
Caller AuthService::authenticate(const RequestContext& ctx) const {
    const std::string header = ctx.raw().get_header_value("Authorization");
    static const std::string prefix = "Bearer ";
    // A header holding just the prefix, with no token after it, is refused here too.
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        throw ApiError(401, QStringLiteral("Necesitas iniciar sesión."));
    const auto claims = _jwt.verify(QByteArrayView(header).sliced(qsizetype(prefix.size())), nowSeconds());
    if (!claims) throw ApiError(401, kSessionEnded);
    // The session and the account are checked on every request, so signing
    // out, a password change or a deactivation take effect at once.
    auto owner = _storage.findSessionOwner(claims->sessionId, claims->userId);
    if (!owner || !owner->sessionOpen || !owner->user.isActive) throw ApiError(401, kSessionEnded);
    return Caller{std::move(owner->user), claims->sessionId};
}

// Expects a user whose identity has already been established, as it checks nothing itself. The raw
// refresh token exists only in the answer; storage gets its hash, so it cannot be read back later.
json::Object AuthService::openSession(const UserRecord& user) {
    const qint64 now = nowMicros();
    const QString sessionId = crypto::newId();
    const QString refreshToken = crypto::newToken();
    _storage.createSession(
        sessionId, user.id,
        {crypto::sha256Hex(refreshToken), now + _settings.refreshTtlSeconds * kMicrosPerSecond}, now);
    // Expiry rounded up to the next whole second: a token lives at least the full TTL.
    const qint64 iat = now / kMicrosPerSecond;
    // At 10.4 s with a TTL of 900 s the end is 910.4, stored as 911. Cutting it to 910 would leave
    // only 899.6 s.
    const qint64 exp =
        (now + _settings.accessTtlSeconds * kMicrosPerSecond + kMicrosPerSecond - 1) / kMicrosPerSecond;
    const QString access = _jwt.sign({user.id, user.role, sessionId, iat, exp});
    return json::Object{{QStringLiteral("accessToken"), access},
                        {QStringLiteral("refreshToken"), refreshToken},
                        {QStringLiteral("user"), forms::user(user)}};
}

// Checks run from cheap to costly: input form, then rate limits, then the password hash. A failure
// counts against both the account and the client address.
json::Object AuthService::login(const QString& emailOrUsername, const QString& password,
                                const QString& clientAddress) {
    if (emailOrUsername.trimmed().isEmpty() || password.isEmpty())
        throw ApiError(400, QStringLiteral("Por favor, introduce usuario/email y contraseña"));
    // Looked up, never stored: surrounding white space (line breaks too) is
    // dropped, and what is left must be text the database can compare.
    validation::checkStorable(emailOrUsername.trimmed(), "emailOrUsername");
    // Oversized input is answered like a wrong password, before any lookup or hashing. The
    // password limit is in UTF-8 bytes, so "ñ" counts as two.
    if (emailOrUsername.size() > 320 || password.toUtf8().size() > rules::kPasswordMaxBytes)
        throw ApiError(401, kWrongCredentials);

    const auto user = _storage.findUserByLogin(emailOrUsername.trimmed());
    // Using the id makes username and email share one counter for the same account. An unknown
    // login is counted under its typed text in lower case.
    const QString accountKey =
        QStringLiteral("login-account:") + (user ? user->id : emailOrUsername.trimmed().toLower());
    const QString addressKey = QStringLiteral("login-address:") + clientAddress;
    // Both limits must allow the attempt, so the longer wait is the one reported.
    const int wait = std::max(_limiter.retryAfter(accountKey, kLoginPerAccount),
                              _limiter.retryAfter(addressKey, kLoginPerAddress));
    if (wait > 0)
        throw ApiError(
            429,
            QStringLiteral("Demasiados intentos de inicio de sesión. Espera unos minutos y vuelve a probar."),
            wait);

    // An unknown login also passes through the hasher and leaves `ok` false, so it then follows
    // the same path as a wrong password.
    bool ok = false;
    if (user)
        ok = _hasher.verify(user->passwordHash, password);
    else
        _hasher.verifyDummy(password);
    if (!ok) {
        _limiter.record(accountKey, kLoginPerAccount);
        _limiter.record(addressKey, kLoginPerAddress);
        throw ApiError(401, kWrongCredentials);
    }
    // Only the account's counter is cleared. The address keeps its failures, otherwise one good
    // login would wipe out attempts made on other accounts.
    _limiter.reset(accountKey);
    // Asked after the password, so only someone who knows it learns that the account is
    // deactivated.
    if (!user->isActive) throw ApiError(403, kDeactivated);

    // The copy carries the new login time into openSession, which builds the answer from the
    // record it is given.
    UserRecord signedIn = *user;
    signedIn.lastLoginAt = nowMicros();
    _storage.touchLastLogin(signedIn.id, *signedIn.lastLoginAt);
    return openSession(signedIn);
}

// The role comes from the calling code, never from the request body.
UserRecord AuthService::createAccount(const json::Object& body, const QString& role) {
    UserRecord u;
    u.username = validation::verbatim(body, "username");
    // Only the name is trimmed; username, email and password are validated exactly as they were
    // sent.
    u.name = validation::text(body, "name").trimmed();
    u.email = validation::verbatim(body, "email");
    const QString password = validation::verbatim(body, "password");
    validation::check(validation::username(u.username));
    validation::check(validation::required(u.name, QStringLiteral("Nombre")));
    validation::check(validation::email(u.email));
    validation::check(validation::password(password));

    u.id = crypto::newId();
    u.role = role;
    u.isActive = true;
    u.createdAt = nowMicros();
    // Hashed after the validation, so a rejected form does not pay for it.
    u.passwordHash = _hasher.hash(password);
    // Whether the email or username is free is learnt from the insertion itself. Looking first
    // would leave a gap in which another request could take the name.
    switch (_storage.createUser(u)) {
    case storage::UserConflict::EmailTaken:
        throw ApiError(409, QStringLiteral("Ya existe una cuenta con ese email"));
    case storage::UserConflict::UsernameTaken:
        throw ApiError(409, QStringLiteral("Ese nombre de usuario ya está en uso"));
    case storage::UserConflict::None:
        break;
    }
    return u;
}

// Each refresh token is meant for one use: the call that retires the old hash also brings in the
// hash of its successor. The session id stays the same, so the new access token belongs to the
// session already open.
json::Object AuthService::refresh(const QString& refreshToken) {
    // The length bound keeps absurdly long input from being hashed and looked up.
    if (refreshToken.isEmpty() || refreshToken.size() > 256) throw ApiError(401, kSessionEnded);
    const qint64 now = nowMicros();
    const QString next = crypto::newToken();
    const auto r = _storage.rotateRefreshToken(
        crypto::sha256Hex(refreshToken),
        {crypto::sha256Hex(next), now + _settings.refreshTtlSeconds * kMicrosPerSecond}, now);
    if (r.outcome == storage::RotateOutcome::Reused)
        std::fprintf(stderr, "refresh token reuse detected; session closed\n");
    // Reuse differs from the other failures only in the log line; the client gets the same answer
    // for all of them.
    if (r.outcome != storage::RotateOutcome::Rotated) throw ApiError(401, kSessionEnded);

    const auto user = _storage.findUserById(r.userId);
    // Rotation has already succeeded here, so the session is closed as well. Otherwise it would
    // stay open for a user who may no longer sign in.
    if (!user || !user->isActive) {
        _storage.closeSession(r.sessionId, now);
        throw ApiError(401, kSessionEnded);
    }
    const qint64 iat = now / kMicrosPerSecond;
    // Rounds up as openSession does; the two should change together.
    const qint64 exp =
        (now + _settings.accessTtlSeconds * kMicrosPerSecond + kMicrosPerSecond - 1) / kMicrosPerSecond;
    return json::Object{
        {QStringLiteral("accessToken"), _jwt.sign({user->id, user->role, r.sessionId, iat, exp})},
        {QStringLiteral("refreshToken"), next},
        {QStringLiteral("user"), forms::user(*user)}};
}

void AuthService::logout(const Caller& caller, const QString& refreshToken) {
    const qint64 now = nowMicros();
    // A missing or overlong token is no error, since the caller's current session is closed below
    // in any case. A token from another session of the same user closes that one too.
    if (!refreshToken.isEmpty() && refreshToken.size() <= 256) {
        const auto found = _storage.findRefreshToken(crypto::sha256Hex(refreshToken));
        // Only the caller's own sessions can be closed this way.
        if (found && found->userId == caller.user.id) _storage.closeSession(found->sessionId, now);
    }
    _storage.closeSession(caller.sessionId, now);
}

// Returns normally for an unknown email, just as for a known one, so the caller cannot tell
// whether an account exists.
void AuthService::forgotPassword(const QString& email, const QString& clientAddress) {
    validation::checkStorable(email.trimmed(), "email");
    const QString key =
        QStringLiteral("forgot:") + clientAddress + QLatin1Char('|') + email.trimmed().toLower();
    // Asked before the account lookup, so known and unknown emails are limited alike.
    if (const int wait = _limiter.attempt(key, kForgotPerAddressAndAccount))
        throw ApiError(429, QStringLiteral("Demasiadas solicitudes. Espera unos minutos y vuelve a probar."),
                       wait);
    if (email.trimmed().isEmpty() || email.size() > 320) return;
    const auto user = _storage.findUserByEmail(email.trimmed());
    if (!user) return;

    const qint64 now = nowMicros();
    // The raw token goes only into the mailed link; storage keeps its hash and the time it
    // expires.
    const QString token = crypto::newToken();
    _storage.createPasswordReset(crypto::sha256Hex(token), user->id, now,
                                 now + kResetTokenSeconds * kMicrosPerSecond);
    const QString link = _settings.publicUrl + QStringLiteral("/reset-password?token=") + token;
    // The text states the lifetime in words, so it must be kept in step with kResetTokenSeconds.
    // Both arguments go into one arg call, which keeps a "%2" inside a user's name from being
    // replaced by the link.
    const QString body =
        QStringLiteral(
            "Hola, %1:\n\n"
            "Hemos recibido una solicitud para elegir una contraseña nueva para tu cuenta de Orquel "
            "Catálogo.\n\n"
            "Abre este enlace para elegirla. Caduca en 1 hora y solo puede usarse una vez:\n\n"
            "%2\n\n"
            "Si no has pedido este cambio, ignora este mensaje: tu contraseña actual sigue siendo válida.\n")
            .arg(user->name, link);
    // A mail failure is only logged; reporting it would reveal that the account exists.
    if (!_mailer.send(user->email, QStringLiteral("Elige una contraseña nueva para Orquel Catálogo"), body))
        std::fprintf(stderr, "password reset mail could not be stored in the outbox\n");
}

void AuthService::resetPassword(const QString& token, const QString& newPassword) {
    // Checked before the token is used, so a password that breaks the rules does not cost the user
    // the link.
    validation::check(validation::password(newPassword));
    const QString invalid = QStringLiteral(
        "El enlace para elegir una contraseña nueva no es válido o ha caducado. Solicita uno nuevo.");
    if (token.isEmpty() || token.size() > 256) throw ApiError(400, invalid);
    // Hashed beforehand so that using up the token and setting the new password can be a single
    // storage call.
    const QString hash = _hasher.hash(newPassword);
    if (!_storage.consumePasswordReset(crypto::sha256Hex(token), hash, nowMicros()))
        throw ApiError(400, invalid);
}

// Only reads the counter; the callers record a failure themselves. changePassword and
// deleteAccount use the same key, so wrong guesses in one also count in the other.
void AuthService::checkPasswordAttempts(const Caller& caller) const {
    const int wait =
        _limiter.retryAfter(QStringLiteral("password-check:") + caller.user.id, kPasswordChecksPerAccount);
    if (wait > 0)
        throw ApiError(429, QStringLiteral("Demasiados intentos. Espera unos minutos y vuelve a probar."),
                       wait);
}

json::Object AuthService::changePassword(const Caller& caller, const QString& currentPassword,
                                         const QString& newPassword) {
    checkPasswordAttempts(caller);
    if (currentPassword.isEmpty()) throw ApiError(400, QStringLiteral("Introduce tu contraseña actual"));
    // An overlong password skips the hasher but is still recorded as a failed attempt, whereas an
    // empty one is refused above without being counted.
    if (currentPassword.toUtf8().size() > rules::kPasswordMaxBytes ||
        !_hasher.verify(caller.user.passwordHash, currentPassword)) {
        _limiter.record(QStringLiteral("password-check:") + caller.user.id, kPasswordChecksPerAccount);
        throw ApiError(400, QStringLiteral("La contraseña actual no es correcta"));
    }
    validation::check(validation::password(newPassword));
    const QString hash = _hasher.hash(newPassword);
    // Every session of the account closes, this one included; the answer
    // carries a fresh session for the device that made the change.
    _storage.setPasswordAndCloseSessions(caller.user.id, hash, nowMicros());
    // `caller` still holds the old hash, so a copy is brought up to date. The session is opened
    // only after the others were closed, or it would be closed along with them.
    UserRecord updated = caller.user;
    updated.passwordHash = hash;
    return openSession(updated);
}

// Asks for the password again, so an open session alone is not enough to give up the account.
void AuthService::deleteAccount(const Caller& caller, const QString& password) {
    checkPasswordAttempts(caller);
    if (password.isEmpty()) throw ApiError(400, QStringLiteral("Introduce tu contraseña para confirmar"));
    if (password.toUtf8().size() > rules::kPasswordMaxBytes ||
        !_hasher.verify(caller.user.passwordHash, password)) {
        _limiter.record(QStringLiteral("password-check:") + caller.user.id, kPasswordChecksPerAccount);
        throw ApiError(400, QStringLiteral("La contraseña no es correcta"));
    }
    const qint64 now = nowMicros();
    // The account is deactivated rather than erased here, and authenticate refuses its tokens from
    // then on. The date passed along lies kDeletionGraceDays ahead, at 86400 seconds a day, in
    // microseconds like `now`.
    _storage.deactivateUser(caller.user.id, now + kDeletionGraceDays * 24 * 3600 * kMicrosPerSecond, now);
}
