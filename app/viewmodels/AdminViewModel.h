#pragma once

#include "ViewModel.h"
#include "models/User.h"

#include <QCoroTask>
#include <optional>

// User administration: the accounts as the backend lists them, a busy flag,
// and one error and one success text for the screens. Never throws.
class AdminViewModel : public ViewModel {
    Q_OBJECT
public:
    static constexpr int kDeletionGraceDays = 15;

    explicit AdminViewModel(QObject* parent = nullptr);

    const QList<User>& users() const { return _users; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    const std::optional<QString>& successMessage() const { return _successMessage; }

    QCoro::Task<void> loadUsers();
    QCoro::Task<void> updateUser(User user);
    QCoro::Task<void> updateUserRole(User user, bool makeAdmin);
    QCoro::Task<void> updateUserActiveStatus(User user, bool active);
    QCoro::Task<void> deleteUser(User user);
    QCoro::Task<void> restoreUser(User user);
    QCoro::Task<void> createUser(QString email, bool isAdmin, QString name, QString password,
                                 QString username);
    // Clears both messages after `clearDelayMs` (three seconds).
    void clearMessages();
    void setClearDelayForTests(int ms) { _clearDelayMs = ms; }

    // The change set `updateUser` sends for a whole edited user.
    static json::Object changeSetOf(const User& user);

private:
    void begin();
    void finish();

    QList<User> _users;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    std::optional<QString> _successMessage;
    int _clearDelayMs = 3000;
};
