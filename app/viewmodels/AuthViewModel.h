#pragma once

#include "ViewModel.h"
#include "models/User.h"

#include <QCoroTask>
#include <optional>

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
    void _handleSessionExpired();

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
