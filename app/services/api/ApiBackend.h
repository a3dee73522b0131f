#pragma once

#include "ApiClient.h"
#include "models/Catalog.h"
#include "models/ContactMessage.h"
#include "models/User.h"

#include <QCoroTask>
#include <QList>
#include <optional>

// A failure of the password change or account deletion with a text ready to show.
class ChangePasswordException : public AppError {
public:
    using AppError::AppError;
};

// The backend's REST contract: authentication, users, catalogs and contact messages.
class ApiBackend {
public:
    static ApiBackend& instance();
    static void resetForTests();

    // --- authentication
    QCoro::Task<std::optional<User>> login(QString emailOrUsername, QString password);
    QCoro::Task<std::optional<User>> registerUser(QString email, QString name, QString password,
                                                  QString username);
    QCoro::Task<User> fetchCurrentUser();
    QCoro::Task<std::optional<User>> restoreSession();
    QCoro::Task<void> logout();
    // Asks GET /api/health, without the session and within `timeoutMs`; throws
    // the client's failure when the server does not answer with 2xx.
    QCoro::Task<void> checkHealth(int timeoutMs);
    QCoro::Task<void> clearSession();
    QCoro::Task<void> requestPasswordReset(QString email);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<void> deleteAccount(QString password);

    // --- users
    QCoro::Task<QList<User>> getAllUsers();
    QCoro::Task<User> getUserById(QString id);
    QCoro::Task<std::optional<User>> getUserByEmail(QString email);
    QCoro::Task<void> adminCreateUser(QString email, bool isAdmin, QString name, QString password,
                                      QString username);
    QCoro::Task<bool> updateUser(QString id, json::Object updates);
    QCoro::Task<bool> deleteUser(QString id);
    QCoro::Task<bool> restoreUser(QString id);

    // --- catalogs
    QCoro::Task<QList<Catalog>> getCatalogs(bool allUsers, bool isAdmin);
    QCoro::Task<std::optional<Catalog>> getCatalogById(QString id);
    // With `idempotencyKey` a repeated request (its first answer was lost)
    // gives the catalog the first one created instead of a second one.
    QCoro::Task<Catalog> createCatalog(QStringList headers, QString description, QString name,
                                       QString idempotencyKey = {});
    QCoro::Task<Catalog> createCatalogFromMap(json::Object map);
    QCoro::Task<bool> updateCatalogFromObject(Catalog catalog);
    // The same PUT, giving the catalog as the server stored it (with the
    // revisions of its rows); nullopt when the answer carries none. With
    // `ifMatch` the server writes only while the catalog is still at that
    // revision, and answers 412 otherwise.
    QCoro::Task<std::optional<Catalog>> putCatalog(Catalog catalog,
                                                   std::optional<qint64> ifMatch = std::nullopt);
    // The changes feed: without `since`, only the current cursor; with it, a
    // page of changes after it ({"cursor", "more", "catalogs", "rows",
    // "deletedCatalogs"}). 410 when the server's history no longer reaches it.
    QCoro::Task<json::Object> getChanges(std::optional<qint64> since);
    // A row's versions, newest first ({"rowId", "versions": [{"revision",
    // "updatedAt", "updatedBy", "updatedByName", "deleted", "row"}, …]}).
    QCoro::Task<json::Object> getRowHistory(QString catalogId, QString rowId);
    // Sends row and column operations (at most 1,000); gives the server's
    // answer {"revision", "results": [one per op, in order]}.
    QCoro::Task<json::Object> sendRowOps(QString catalogId, json::Array ops);
    QCoro::Task<bool> deleteCatalog(QString id);

    // --- contact messages
    QCoro::Task<QList<ContactMessage>> getContactMessages();
    QCoro::Task<void> setContactMessageRead(QString id, bool isRead);
    QCoro::Task<void> deleteContactMessage(QString id);

    std::optional<QString> currentUserId() const { return _currentUserId; }
    // The session was restored from the user kept on this computer because the
    // server did not answer; it is confirmed by the next answer.
    bool isOfflineSession() const { return _offlineSession; }
    // The secure-store key of the signed-in user's record.
    static constexpr const char* kSessionUserKey = "sessionUser";

    static User _userFromApiMap(const json::Object& map);
    // Descriptions shorter than 10 characters get a blank and dots up to 10.
    static QString padDescription(const QString& description);

private:
    ApiBackend() = default;
    QCoro::Task<std::optional<User>> _persistAuthResponse(json::Value answer);
    QCoro::Task<void> _rememberUser(User user);
    QCoro::Task<std::optional<User>> _rememberedUser();

    std::optional<QString> _currentUserId;
    bool _offlineSession = false;
};

// The facade most state objects reach the backend through; forwards unchanged.
class MongoService {
public:
    static MongoService& instance();

    QCoro::Task<std::optional<User>> authenticateUser(QString emailOrUsername, QString password);
    QCoro::Task<std::optional<User>> getUserByEmail(QString email);
    QCoro::Task<QList<User>> getAllUsers();
    QCoro::Task<bool> updateUser(QString id, json::Object updates);
    QCoro::Task<bool> deleteUser(QString id);
    QCoro::Task<bool> restoreUser(QString id);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);
    QCoro::Task<QList<Catalog>> getCatalogs(bool isAdmin, bool allUsers = false);
    QCoro::Task<std::optional<Catalog>> getCatalogById(QString id);
    QCoro::Task<Catalog> createCatalog(QStringList headers, QString description, QString name,
                                       QString idempotencyKey = {});
    QCoro::Task<bool> updateCatalogFromObject(Catalog catalog);
    QCoro::Task<bool> deleteCatalog(QString id);
};

class EmailError : public AppError {
public:
    using AppError::AppError;
};

// Sends the contact form's message; works without a session.
class EmailService {
public:
    static EmailService& instance();
    QCoro::Task<void> sendContactMessage(QString email, QString message, QString name, QString subject);
};
