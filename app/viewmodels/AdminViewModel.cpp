/*
 * Runs the administrator's user operations against the backend and publishes loading state,
 * messages and the user list to listeners. Each changing operation calls begin(), awaits its
 * backend call, and on success stores the message and reloads the list through loadUsers() before
 * finish(). A thrown failure or a false answer becomes the error message and skips the reload.
 * Every coroutine checks that the view model still exists after it resumes and before it touches a
 * member.
 */
#include "AdminViewModel.h"

#include "services/api/ApiBackend.h"
#include "utils/Log.h"

#include <QPointer>
#include <QTimer>

namespace {
// Outcome of one backend call: the answer, or the failure.
struct Outcome {
    // Stays empty for calls that return nothing; ADMIN_OPERATION then takes the absence of an
    // exception as success.
    std::optional<bool> answer;
    std::exception_ptr failure;
};
} // namespace

AdminViewModel::AdminViewModel(QObject* parent)
    : ViewModel(parent) {}

// Builds the full set of editable fields for updateUser(). The id is not among them, as it travels
// as a separate argument.
json::Object AdminViewModel::changeSetOf(const User& u) {
    json::Object set;
    set.append(QStringLiteral("Email"), u.email);
    set.append(QStringLiteral("Username"), u.username);
    set.append(QStringLiteral("Name"), u.name);
    // Sent even when absent, as an empty text, unlike the optional fields below, whose keys are
    // then left out.
    set.append(QStringLiteral("FullName"), u.fullName.value_or(QString()));
    if (u.phone) set.append(QStringLiteral("Phone"), *u.phone);
    if (u.company) set.append(QStringLiteral("Company"), *u.company);
    if (u.address) set.append(QStringLiteral("Address"), *u.address);
    if (u.occupation) set.append(QStringLiteral("Occupation"), *u.occupation);
    // The key is there in both cases: an absent image is sent as an explicit null rather than
    // omitted.
    set.append(QStringLiteral("ProfileImageUrl"),
               u.profileImageUrl ? json::Value(*u.profileImageUrl) : json::Value());
    set.append(QStringLiteral("Role"), u.isAdmin ? QStringLiteral("admin") : QStringLiteral("user"));
    set.append(QStringLiteral("IsActive"), u.isActive);
    return set;
}

// Drops both messages of the previous operation, so listeners see a clean loading state before the
// backend call starts.
void AdminViewModel::begin() {
    _isLoading = true;
    _errorMessage.reset();
    _successMessage.reset();
    notifyListeners();
}

void AdminViewModel::finish() {
    _isLoading = false;
    notifyListeners();
}

QCoro::Task<void> AdminViewModel::loadUsers() {
    QPointer<AdminViewModel> self(this);
    _isLoading = true;
    // Only the error is reset. The operations store their success message before calling
    // loadUsers(), and clearing it here would lose it.
    _errorMessage.reset();
    notifyListeners();
    std::exception_ptr failure;
    QList<User> list;
    try {
        list = co_await MongoService::instance().getAllUsers();
    } catch (...) {
        // Kept in a local, not handled at once, because members may be touched only after the
        // check that follows.
        failure = std::current_exception();
    }
    // The object may have been destroyed during the wait. The list and the failure are still
    // usable, as they live in the coroutine's frame, but any member access would not be.
    if (!self) co_return;
    if (failure) {
        // The previous user list stays in place when loading fails. After a successful change, a
        // failed reload leaves both the success message and this error set.
        _errorMessage = describeApiError(failure, QStringLiteral("Error al cargar usuarios"));
        Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));
    } else {
        _users = list;
        Log::line(QStringLiteral("✅ Usuarios cargados: %1").arg(list.size()));
    }
    _isLoading = false;
    notifyListeners();
}

// The shared frame of the changing operations; `call` gives true/false, or
// nothing for calls without an answer.
#define ADMIN_OPERATION(CALL, SUCCESS, FALSE_TEXT, FALLBACK, LOGGED, NOTIFY_AFTER_RELOAD)                    \
    QPointer<AdminViewModel> self(this);                                                                     \
    begin();                                                                                                 \
    Outcome outcome;                                                                                         \
    try {                                                                                                    \
        CALL;                                                                                                \
    } catch (...) {                                                                                          \
        outcome.failure = std::current_exception();                                                          \
    }                                                                                                        \
    if (!self) co_return;                                                                                    \
    if (outcome.failure) {                                                                                   \
        _errorMessage = describeApiError(outcome.failure, FALLBACK);                                         \
        if (LOGGED) Log::line(QStringLiteral("❌ Error: %1").arg(*_errorMessage));                            \
    } else if (outcome.answer && !*outcome.answer) {                                                         \
        _errorMessage = FALSE_TEXT;                                                                          \
    } else {                                                                                                 \
        _successMessage = SUCCESS;                                                                           \
        co_await loadUsers();                                                                                \
        if (!self) co_return;                                                                                \
        if (NOTIFY_AFTER_RELOAD) notifyListeners();                                                          \
    }                                                                                                        \
    finish();

// Sends all the fields from changeSetOf(). The user is taken by value so that it outlives the
// caller while the coroutine waits. Listeners are notified five times on success: once by begin(),
// twice by loadUsers(), once after the reload and once by finish(); on failure only twice, by
// begin() and finish().
QCoro::Task<void> AdminViewModel::updateUser(User user) {
    const json::Object set = changeSetOf(user);
    ADMIN_OPERATION(outcome.answer = co_await MongoService::instance().updateUser(user.id, set),
                    QStringLiteral("Usuario actualizado correctamente"),
                    QStringLiteral("Error al actualizar usuario"),
                    QStringLiteral("Error al actualizar usuario"), true, true)
}

QCoro::Task<void> AdminViewModel::updateUserRole(User user, bool makeAdmin) {
    // Only the role goes into the set, so stale values in the other fields of `user` are not sent.
    json::Object set;
    set.append(QStringLiteral("Role"), makeAdmin ? QStringLiteral("admin") : QStringLiteral("user"));
    const QString success = makeAdmin ? QStringLiteral("Usuario promovido a administrador")
                                      : QStringLiteral("Usuario convertido a usuario normal");
    // The two closing flags are false: a failure is shown through the error message but not logged
    // here, and there is no extra notification between the reload and finish().
    ADMIN_OPERATION(outcome.answer = co_await MongoService::instance().updateUser(user.id, set), success,
                    QStringLiteral("Error al actualizar el rol del usuario"),
                    QStringLiteral("Error al actualizar el rol del usuario"), false, false)
}

QCoro::Task<void> AdminViewModel::updateUserActiveStatus(User user, bool active) {
    json::Object set;
    // As with the role, this is the only field sent; the rest of `user` serves just for its id.
    set.append(QStringLiteral("IsActive"), active);
    const QString success = active ? QStringLiteral("Usuario activado correctamente")
                                   : QStringLiteral("Usuario desactivado correctamente");
    ADMIN_OPERATION(outcome.answer = co_await MongoService::instance().updateUser(user.id, set), success,
                    QStringLiteral("Error al actualizar el estado del usuario"),
                    QStringLiteral("Error al actualizar el estado del usuario"), false, false)
}

QCoro::Task<void> AdminViewModel::deleteUser(User user) {
    // The success text speaks of deactivation with later erasure, and takes the number of days
    // from kDeletionGraceDays so that the message follows the constant.
    const QString success = QStringLiteral("%1 desactivado. Se borrará definitivamente en %2 días.")
                                .arg(user.email)
                                .arg(kDeletionGraceDays);
    // A false answer and a thrown failure have different texts here: the first uses the longer
    // one, the second gives the shorter one to describeApiError() as its fallback.
    ADMIN_OPERATION(outcome.answer = co_await MongoService::instance().deleteUser(user.id), success,
                    QStringLiteral("Error al eliminar usuario: no se pudo completar la operación"),
                    QStringLiteral("Error al eliminar usuario"), true, true)
}

QCoro::Task<void> AdminViewModel::restoreUser(User user) {
    const QString success = QStringLiteral("%1 recuperado y activado").arg(user.email);
    // The call's result is not stored, so `answer` stays empty and the empty text for a false
    // answer is never shown; failure can only arrive as an exception.
    ADMIN_OPERATION(co_await MongoService::instance().restoreUser(user.id), success, QString(),
                    QStringLiteral("Error al recuperar el usuario"), false, false)
}

QCoro::Task<void> AdminViewModel::createUser(QString email, bool isAdmin, QString name, QString password,
                                             QString username) {
    // Also judged by exceptions alone. The parameters are values, so they stay alive in the
    // coroutine's frame during the call. On success the reload brings the new account into the
    // list.
    ADMIN_OPERATION(co_await ApiBackend::instance().adminCreateUser(email, isAdmin, name, password, username),
                    QStringLiteral("Usuario creado correctamente"), QString(),
                    QStringLiteral("Error al crear usuario"), true, false)
}

#undef ADMIN_OPERATION

void AdminViewModel::clearMessages() {
    // Each call schedules its own clearing; nothing happens once the object is gone.
    QTimer::singleShot(_clearDelayMs, this, [this]() {
        _errorMessage.reset();
        _successMessage.reset();
        notifyListeners();
    });
}
