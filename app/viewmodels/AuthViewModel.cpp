/*
 * Keeps track of the signed-in user through restoring, signing in, registering, signing out and
 * session expiry. restMode() chooses the path: with it the session belongs to ApiBackend, without
 * it an email kept in the keychain is looked up through MongoService. _currentUser and
 * _isAuthenticated change together, and listeners are told once the step is settled; the same
 * signal passes the user's id to FileCacheService. The object may be destroyed while a request
 * runs, so coroutines that use members after a co_await hold a QPointer and test it first.
 */
#include "AuthViewModel.h"

#include "services/FileCacheService.h"
#include "services/KeychainService.h"
#include "services/SyncService.h"
#include "services/api/ApiBackend.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/EnvConfig.h"
#include "utils/Log.h"

#include <QPointer>

AuthViewModel::AuthViewModel(QObject* parent)
    : ViewModel(parent) {
    // The files kept for offline use are the signed-in user's.
    connect(this, &ViewModel::changed, this,
            [this] { FileCacheService::instance().setUser(_currentUser ? _currentUser->id : QString()); });
    // The handler is registered under this object's pointer, which the destructor hands back to
    // withdraw it. The QPointer inside covers a call that comes after the object is gone.
    if (restMode()) {
        QPointer<AuthViewModel> self(this);
        ApiClient::instance().setOnSessionExpired(
            [self]() {
                if (self) self->_handleSessionExpired();
            },
            this);
    }
}

AuthViewModel::~AuthViewModel() {
    ApiClient::instance().clearOnSessionExpired(this);
}

bool AuthViewModel::restMode() {
    return EnvConfig::validate();
}

// Clears user and flag together and stops live synchronisation. It does not notify: callers first
// set the error text or the loading flag, so that listeners see one finished state.
void AuthViewModel::setSignedOut() {
    _currentUser.reset();
    _isAuthenticated = false;
    SyncService::instance().stopLive();
}

QCoro::Task<void> AuthViewModel::restoreSession() {
    QPointer<AuthViewModel> self(this);
    // The inner restore can throw. Catching it here lets restoreFinished() turn true on failure as
    // well, so a screen waiting for it is released before the exception goes on to the caller.
    const Outcome<void> restored = co_await attempt(_restoreSession());
    if (!self) co_return;
    // A second restore finds the flag set and sends no further notification from here.
    if (!_restoreFinished) {
        _restoreFinished = true;
        notifyListeners();
    }
    if (!restored.ok()) std::rethrow_exception(restored.failure());
}

QCoro::Task<void> AuthViewModel::_restoreSession() {
    QPointer<AuthViewModel> self(this);
    Log::line(QStringLiteral("🔐 Intentando restaurar sesión..."));
    if (restMode()) {
        _isLoading = true;
        notifyListeners();
        const Outcome<std::optional<User>> restored =
            co_await attempt(ApiBackend::instance().restoreSession());
        if (!self) co_return;
        // A failed request and an absent session both leave this empty; the test of restored.ok()
        // below tells them apart, because a failure also clears the stored session.
        const std::optional<User> user = restored.ok() ? restored.value() : std::nullopt;
        if (!restored.ok()) {
            Log::line(QStringLiteral("❌ Error al restaurar sesión JWT: %1").arg(restored.errorText()));
            const Outcome<void> cleanup = co_await attempt(ApiBackend::instance().clearSession());
            if (!self) co_return;
            setSignedOut();
            // The state is already signed out here. Loading is lowered and listeners are told
            // before the rethrow, otherwise the screens would stay busy after a failed cleanup.
            if (!cleanup.ok()) {
                _isLoading = false;
                notifyListeners();
                std::rethrow_exception(cleanup.failure());
            }
        } else if (!user) {
            setSignedOut();
            Log::line(QStringLiteral("⚠️ No hay sesión JWT válida"));
        } else {
            _currentUser = user;
            _isAuthenticated = true;
            Log::line(QStringLiteral("✅ Sesión JWT restaurada para: %1").arg(user->email));
        }
        _isLoading = false;
    } else {
        KeychainService& keychain = KeychainService::instance();
        // What is read here is the email address: signIn() passes user->email to saveToken(). It
        // identifies the account to look up and is no session token.
        const std::optional<QString> email = co_await keychain.getToken();
        if (!self) co_return;
        if (!email) {
            Log::line(QStringLiteral("⚠️ No hay token guardado"));
            setSignedOut();
        } else {
            Log::line(QStringLiteral("🔑 Email encontrado en Keychain: %1").arg(*email));
            _isLoading = true;
            notifyListeners();
            const Outcome<std::optional<User>> found =
                co_await attempt(MongoService::instance().getUserByEmail(*email));
            if (!self) co_return;
            const std::optional<User> user = found.ok() ? found.value() : std::nullopt;
            // Starts as a success so that the check further down passes when a user was found and
            // nothing had to be cleared.
            Outcome<void> cleanup = Outcome<void>::success();
            if (!user) {
                if (!found.ok())
                    Log::line(QStringLiteral("❌ Error al restaurar sesión: %1").arg(found.errorText()));
                else
                    Log::line(QStringLiteral("⚠️ Usuario no encontrado en MongoDB, limpiando token"));
                // Both a failed lookup and an unknown email clear the keychain, so the next start
                // finds no saved sign-in and the user has to enter the password again.
                cleanup = co_await attempt(keychain.clearAuthData());
                if (!self) co_return;
                setSignedOut();
            } else {
                _currentUser = user;
                _isAuthenticated = true;
                Log::line(QStringLiteral("✅ Sesión restaurada exitosamente para: %1").arg(*email));
            }
            _isLoading = false;
            if (!cleanup.ok()) {
                notifyListeners();
                std::rethrow_exception(cleanup.failure());
            }
        }
    }
    notifyListeners();
}

// Rethrows the stored exception to select by its type. An HttpClientError with another status,
// such as 500, matches neither test, leaves the handler and ends as other, like an empty pointer
// or a foreign exception.
AuthFailureKind AuthViewModel::classifyFailure(const std::exception_ptr& failure) {
    if (!failure) return AuthFailureKind::other;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpClientError& e) {
        if (e.status() == 401) return AuthFailureKind::wrongCredentials;
        if (e.status() == 429) return AuthFailureKind::tooManyRequests;
    } catch (...) {
    }
    return AuthFailureKind::other;
}

// A 401 gets the same text as an empty answer from authenticateUser(); anything else is worded by
// describeApiError(), with the given sentence as its fallback.
QString AuthViewModel::signInFailureText(const std::exception_ptr& failure) {
    if (classifyFailure(failure) == AuthFailureKind::wrongCredentials)
        return QStringLiteral("Usuario/email o contraseña incorrectos");
    return describeApiError(failure, QStringLiteral("No se pudo iniciar sesión. Inténtalo de nuevo."));
}

QString AuthViewModel::resetFailureText(const std::exception_ptr& failure) {
    if (classifyFailure(failure) == AuthFailureKind::tooManyRequests)
        return QStringLiteral("Demasiadas solicitudes. Espera unos minutos y vuelve a probar.");
    return QStringLiteral("No se pudo enviar la solicitud. Comprueba la conexión con el servidor e "
                          "inténtalo de nuevo.");
}

// Runs one sign-in and leaves its outcome in the state and in errorMessage() instead of throwing.
// Empty input sends no request but takes the same way out, so that the loading flag is lowered
// there too.
QCoro::Task<void> AuthViewModel::signIn(QString emailOrUsername, QString password, bool rememberMe) {
    QPointer<AuthViewModel> self(this);
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    if (emailOrUsername.isEmpty() || password.isEmpty()) {
        _errorMessage = QStringLiteral("Por favor, introduce usuario/email y contraseña");
    } else {
        std::exception_ptr failure;
        try {
            const std::optional<User> user =
                co_await MongoService::instance().authenticateUser(emailOrUsername, password);
            if (!self) co_return;
            if (!user) {
                setSignedOut();
                _errorMessage = QStringLiteral("Usuario/email o contraseña incorrectos");
            } else {
                // The user is set before the keychain calls, but listeners are not told yet. If
                // one of those calls throws, the catch below leads to setSignedOut(), and the
                // sign-in as a whole counts as failed.
                _currentUser = user;
                _isAuthenticated = true;
                KeychainService& keychain = KeychainService::instance();
                if (rememberMe) {
                    co_await keychain.saveToken(user->email);
                    co_await keychain.saveEmail(user->email);
                    co_await keychain.saveUserId(user->id);
                    Log::line(QStringLiteral("✅ Sesión guardada para recordar contraseña"));
                } else {
                    // Removes what an earlier remembered sign-in stored; otherwise the next start
                    // could restore that account although the user chose not to be remembered.
                    co_await keychain.clearAuthData();
                    Log::line(QStringLiteral("✅ Sesión no guardada (recordar contraseña desactivado)"));
                }
                Log::line(QStringLiteral("✅ Login exitoso para: %1").arg(emailOrUsername));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // An exception skips the check inside the try block, and the keychain calls suspend again
        // after it, so the object is tested once more before its members are used.
        if (!self) co_return;
        if (failure) {
            setSignedOut();
            _errorMessage = signInFailureText(failure);
            Log::line(QStringLiteral("❌ Error en login: %1").arg(errorText(failure)));
        }
    }
    _isLoading = false;
    notifyListeners();
}

// Creates an account and signs it in at once, without a second request. False means a failure, an
// answer without a user, or that this object was destroyed meanwhile; in the last case the account
// may exist all the same.
QCoro::Task<bool> AuthViewModel::registerUser(QString email, QString name, QString password,
                                              QString username) {
    QPointer<AuthViewModel> self(this);
    Log::line(QStringLiteral("📝 Iniciando proceso de registro para: %1").arg(email));
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    const Outcome<std::optional<User>> registered =
        co_await attempt(ApiBackend::instance().registerUser(email, name, password, username));
    if (!self) co_return false;
    const std::optional<User> user = registered.ok() ? registered.value() : std::nullopt;
    bool ok = false;
    if (!registered.ok()) {
        _errorMessage = describeApiError(registered.failure(),
                                         QStringLiteral("No se pudo crear la cuenta. Inténtalo de nuevo."));
        Log::line(QStringLiteral("❌ Error en registro: %1").arg(registered.errorText()));
    } else if (!user) {
        _errorMessage = QStringLiteral("No se pudo crear la cuenta. Inténtalo de nuevo.");
    } else {
        _currentUser = user;
        _isAuthenticated = true;
        Log::line(QStringLiteral("✅ Registro exitoso para: %1").arg(email));
        ok = true;
    }
    _isLoading = false;
    notifyListeners();
    co_return ok;
}

int AuthViewModel::pendingChanges() const {
    return SyncService::instance().pendingCount();
}

bool AuthViewModel::isOfflineSession() const {
    return restMode() && ApiBackend::instance().isOfflineSession();
}

QCoro::Task<void> AuthViewModel::signOutDiscardingPending() {
    QPointer<AuthViewModel> self(this);
    Log::line(QStringLiteral("⚠️ Cierre de sesión con %1 cambios sin enviar: se descartan")
                  .arg(pendingChanges()));
    // The queue is emptied before signing out. If this throws, signOut() is not reached and the
    // user stays signed in. The count was logged first because it is lost afterwards.
    co_await SyncService::instance().discardPendingOperations();
    if (self) signOut();
}

// Signs out locally at once and lets the backend or keychain cleanup run detached, so the screens
// do not wait for it. The email is logged first, since setSignedOut() clears the user.
void AuthViewModel::signOut() {
    Log::line(QStringLiteral("🔐 Cerrando sesión para: %1")
                  .arg(_currentUser ? _currentUser->email : QStringLiteral("usuario desconocido")));
    if (restMode())
        startDetached(ApiBackend::instance().logout(), QStringLiteral("cierre de sesión"));
    else
        startDetached(KeychainService::instance().clearAuthData(), QStringLiteral("cierre de sesión"));
    setSignedOut();
    _errorMessage.reset();
    notifyListeners();
    Log::line(QStringLiteral("✅ Sesión cerrada correctamente"));
}

// True means that the request was accepted without an error. On failure the text comes from
// resetFailureText(), which words a 429 as too many requests and everything else as a connection
// problem.
QCoro::Task<bool> AuthViewModel::requestPasswordReset(QString email) {
    QPointer<AuthViewModel> self(this);
    _isLoading = true;
    _errorMessage.reset();
    notifyListeners();
    const Outcome<void> requested = co_await attempt(ApiBackend::instance().requestPasswordReset(email));
    if (!self) co_return false;
    const std::exception_ptr failure = requested.failure();
    if (failure) {
        _errorMessage = resetFailureText(failure);
        Log::line(QStringLiteral("❌ Error en recuperación: %1").arg(errorText(failure)));
    }
    _isLoading = false;
    notifyListeners();
    co_return !failure;
}

// Answers nothing on success and a text to show on failure. A ChangePasswordException brings its
// own message for the user; other failures are logged in detail and shown as one general sentence.
// No member is touched after the wait, so no QPointer is needed.
QCoro::Task<std::optional<QString>> AuthViewModel::changePassword(QString currentPassword,
                                                                  QString newPassword) {
    const Outcome<void> changed =
        co_await attempt(MongoService::instance().changePassword(currentPassword, newPassword));
    const std::exception_ptr failure = changed.failure();
    if (!failure) co_return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const ChangePasswordException& e) {
        co_return e.message();
    } catch (...) {
    }
    Log::line(QStringLiteral("❌ Error cambiando contraseña: %1").arg(errorText(failure)));
    co_return QStringLiteral(
        "No se pudo cambiar la contraseña. Comprueba la conexión con el servidor e inténtalo de nuevo.");
}

QCoro::Task<std::optional<QString>> AuthViewModel::deleteAccount(QString password) {
    QPointer<AuthViewModel> self(this);
    // Copied before the request, because setSignedOut() clears the user whose files are removed at
    // the end.
    const QString userId = _currentUser ? _currentUser->id : QString();
    const Outcome<void> deleted = co_await attempt(ApiBackend::instance().deleteAccount(password));
    const std::exception_ptr failure = deleted.failure();
    if (!failure) {
        if (self) {
            setSignedOut();
            _errorMessage.reset();
            notifyListeners();
        }
        // The account's files kept on this computer go with it.
        if (!userId.isEmpty()) co_await FileCacheService::instance().removeUser(userId);
        co_return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ChangePasswordException& e) {
        co_return e.message();
    } catch (...) {
    }
    Log::line(QStringLiteral("❌ Error eliminando la cuenta: %1").arg(errorText(failure)));
    co_return QStringLiteral(
        "No se pudo eliminar la cuenta. Comprueba la conexión con el servidor e inténtalo de nuevo.");
}

// Throws when nobody is signed in or the update fails. A failure while reading the user back is
// logged by reloadCurrentUser() and does not reach the caller, since the update itself went
// through.
QCoro::Task<void> AuthViewModel::updateProfile(json::Object updates) {
    QPointer<AuthViewModel> self(this);
    if (!_currentUser) throw AppError(QString::fromUtf8("No hay usuario autenticado"));
    co_await MongoService::instance().updateUser(_currentUser->id, updates);
    if (self) co_await reloadCurrentUser();
}

// Replaces the user with a fresh copy. A failed request or an empty answer is logged and leaves
// the previous user and the session as they were.
QCoro::Task<void> AuthViewModel::reloadCurrentUser() {
    QPointer<AuthViewModel> self(this);
    if (!_currentUser || _currentUser->email.isEmpty()) {
        Log::line(QStringLiteral("⚠️ No hay usuario actual para recargar"));
        co_return;
    }
    const QString email = _currentUser->email;
    Log::line(QStringLiteral("🔄 Recargando usuario: %1").arg(email));
    std::exception_ptr failure;
    std::optional<User> user;
    try {
        if (restMode())
            user = co_await ApiBackend::instance().fetchCurrentUser();
        else
            user = co_await MongoService::instance().getUserByEmail(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        Log::line(QStringLiteral("❌ Error al recargar usuario: %1").arg(errorText(failure)));
    } else if (!user) {
        Log::line(QStringLiteral("⚠️ Usuario no encontrado al recargar"));
    } else {
        _currentUser = user;
        notifyListeners();
        Log::line(QStringLiteral("✅ Usuario recargado exitosamente"));
    }
}

void AuthViewModel::_handleSessionExpired() {
    // Several requests can report the same expired session. The first report signs out, so later
    // ones stop here and do not overwrite the message.
    if (!_isAuthenticated) return;
    startDetached(ApiBackend::instance().clearSession(), QStringLiteral("limpieza de sesión caducada"));
    setSignedOut();
    // Changes waiting in the queue stay there and go out after the next sign-in.
    const int pending = pendingChanges();
    // The wording depends on the waiting changes: 0 gives the plain notice, 1 the singular
    // sentence, and 3 the plural with "los 3 cambios".
    _errorMessage =
        pending == 0
            ? QStringLiteral("Tu sesión ha terminado. Si tu cuenta sigue activa, vuelve a iniciar sesión.")
        : pending == 1
            ? QStringLiteral(
                  "Tu sesión ha terminado. Vuelve a iniciar sesión para enviar el cambio guardado en "
                  "este equipo; no se ha perdido.")
            : QStringLiteral("Tu sesión ha terminado. Vuelve a iniciar sesión para enviar los %1 cambios "
                             "guardados en este equipo; no se han perdido.")
                  .arg(pending);
    notifyListeners();
}
