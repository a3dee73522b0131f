#pragma once

#include "ViewModel.h"
#include "models/User.h"

#include <QCoroTask>
#include <optional>

// How a failed sign-in or password-reset request is told apart, by the type
// of what it threw (never by its text).
enum class AuthFailureKind {
    other,
    // The backend answered 401: the user or the password is wrong.
    wrongCredentials,
    // The backend answered 429: too many attempts in a short time.
    tooManyRequests,
};

// Who is signed in: restores a stored session at start, opens and closes
// sessions, and reacts when the backend client reports an expired session.
class AuthViewModel : public ViewModel {
    Q_OBJECT
public:
    explicit AuthViewModel(QObject* parent = nullptr);
    ~AuthViewModel() override;

    const std::optional<User>& currentUser() const { return _currentUser; }
    bool isAuthenticated() const { return _isAuthenticated; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool restoreFinished() const { return _restoreFinished; }

    QCoro::Task<void> restoreSession();
    QCoro::Task<void> signIn(QString emailOrUsername, QString password, bool rememberMe);
    QCoro::Task<bool> registerUser(QString email, QString name, QString password, QString username);
    void signOut();
    // Changes kept on this computer that the server has not received yet.
    int pendingChanges() const;
    // Signs out after dropping those changes (the user agreed to lose them).
    QCoro::Task<void> signOutDiscardingPending();
    // Signed in from the user kept on this computer while the server did not answer.
    bool isOfflineSession() const;
    QCoro::Task<bool> requestPasswordReset(QString email);
    QCoro::Task<std::optional<QString>> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<std::optional<QString>> deleteAccount(QString password);
    QCoro::Task<void> reloadCurrentUser();
    // Sends the signed-in user's own changes (the backend's field names) and
    // reads the user back; throws what the backend answered.
    QCoro::Task<void> updateProfile(json::Object updates);
    void _handleSessionExpired();

    static AuthFailureKind classifyFailure(const std::exception_ptr& failure);
    // The Spanish texts shown for a failed sign-in and a failed reset request.
    static QString signInFailureText(const std::exception_ptr& failure);
    static QString resetFailureText(const std::exception_ptr& failure);

private:
    QCoro::Task<void> _restoreSession();
    static bool restMode();
    void setSignedOut();

    std::optional<User> _currentUser;
    bool _isAuthenticated = false;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    bool _restoreFinished = false;
};
