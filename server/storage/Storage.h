#pragma once

#include "storage/Records.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace storage {

// A database failure (connection lost, constraint broken unexpectedly, ...).
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class UserConflict { None, EmailTaken, UsernameTaken };

enum class RotateOutcome {
    Rotated, // the presented token was current; the new one replaces it
    Reused,  // the presented token had already been rotated: its session is now revoked
    Invalid, // unknown, expired, or its session is closed
};

// A rate-limit counter: events so far in its window, and when the window ends.
struct RateCount {
    int hits = 0;
    qint64 windowEnd = 0; // microseconds since the epoch
};

struct RotateResult {
    RotateOutcome outcome = RotateOutcome::Invalid;
    QString userId;
    QString sessionId;
};

// Everything the services persist. Implementations keep every statement
// parameterised and run each method as one transaction where it writes more
// than one row. Methods may be called from any thread.
class Storage {
public:
    virtual ~Storage() = default;

    // Users
    virtual UserConflict createUser(const UserRecord& user) = 0;
    virtual std::optional<UserRecord> findUserById(const QString& id) = 0;
    // By e-mail or user name, both compared without regard to letter case.
    virtual std::optional<UserRecord> findUserByLogin(const QString& emailOrUsername) = 0;
    virtual std::optional<UserRecord> findUserByEmail(const QString& email) = 0;
    virtual std::vector<UserRecord> listUsers() = 0;
    // Applies the changes; returns UsernameTaken when the new user name belongs to another account.
    virtual UserConflict updateProfile(const QString& id, const ProfileChanges& changes) = 0;
    virtual bool setRole(const QString& id, const QString& role) = 0;
    virtual void touchLastLogin(const QString& id, qint64 at) = 0;
    // Deactivates the account, sets (or clears, with nullopt) the scheduled
    // removal, and closes all its sessions.
    virtual bool deactivateUser(const QString& id, std::optional<qint64> deletionAt, qint64 now) = 0;
    // Reactivates the account and cancels a scheduled removal.
    virtual bool activateUser(const QString& id) = 0;
    // Stores a new password hash and closes every session of the account.
    virtual bool setPasswordAndCloseSessions(const QString& id, const QString& passwordHash, qint64 now) = 0;

    // Sessions and refresh tokens
    virtual void createSession(const QString& sessionId, const QString& userId, const NewRefreshToken& token,
                               qint64 now) = 0;
    virtual std::optional<SessionOwner> findSessionOwner(const QString& sessionId, const QString& userId) = 0;
    virtual RotateResult rotateRefreshToken(const QString& presentedHash, const NewRefreshToken& next,
                                            qint64 now) = 0;
    // The session and user a refresh token belongs to, whatever its state.
    virtual std::optional<RotateResult> findRefreshToken(const QString& tokenHash) = 0;
    virtual void closeSession(const QString& sessionId, qint64 now) = 0;

    // Password resets
    virtual void createPasswordReset(const QString& tokenHash, const QString& userId, qint64 now,
                                     qint64 expiresAt) = 0;
    // Consumes a valid reset token: stores the new hash, marks every pending
    // reset of the account used and closes all its sessions. Returns the user id.
    virtual std::optional<QString> consumePasswordReset(const QString& tokenHash, const QString& passwordHash,
                                                        qint64 now) = 0;

    // Catalogs
    virtual void createCatalog(const CatalogRecord& catalog) = 0;
    virtual std::optional<CatalogRecord> findCatalog(const QString& id) = 0;
    // Newest first; all catalogs when ownerId is empty.
    virtual std::vector<CatalogRecord> listCatalogs(const QString& ownerId) = 0;
    virtual bool updateCatalog(const CatalogRecord& catalog) = 0;
    // Removes the catalog with the rows of its files; returns the object keys
    // of those files, or nullopt when there was no such catalog.
    virtual std::optional<QStringList> deleteCatalog(const QString& id) = 0;

    // Stored files
    virtual void createFile(const FileRecord& file) = 0;
    virtual std::optional<FileRecord> findFileByKey(const QString& objectKey) = 0;
    virtual void setFileSize(const QString& objectKey, qint64 sizeBytes) = 0;

    // Contact messages
    virtual void createContactMessage(const ContactMessageRecord& message) = 0;
    virtual std::vector<ContactMessageRecord> listContactMessages() = 0; // newest first
    virtual std::optional<ContactMessageRecord> setContactMessageRead(const QString& id, bool isRead) = 0;
    virtual bool deleteContactMessage(const QString& id) = 0;

    // Scheduled removal
    virtual QStringList usersDueForRemoval(qint64 asOf) = 0;
    // Removes the account with its catalogs, sessions, tokens and file rows,
    // provided its removal is still due. Returns the object keys of its files,
    // or nullopt when the account was not removed.
    virtual std::optional<QStringList> removeUser(const QString& id, qint64 asOf) = 0;
    // Drops refresh tokens and reset tokens that expired before `now`,
    // sessions left without any refresh token, and rate-limit counters
    // whose window has ended.
    virtual void removeExpiredTokens(qint64 now) = 0;

    // Rate-limit counters (fixed windows), for servers sharing the database.
    // Counts one event in one atomic statement: a window that has ended (or
    // none) starts again at `now` with one event. Returns the counter after it.
    virtual RateCount countRateEvent(const QString& keyHash, qint64 now, qint64 windowMicros) = 0;
    // The counter when its window has not ended at `now`.
    virtual std::optional<RateCount> findRateCount(const QString& keyHash, qint64 now) = 0;
    virtual void clearRateCount(const QString& keyHash) = 0;
};

} // namespace storage
