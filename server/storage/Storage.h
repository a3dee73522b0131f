#pragma once

#include "storage/Records.h"

#include <QString>
#include <QStringList>
#include <functional>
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

// A row to store: its key within the catalog and its text.
struct RowInput {
    QString id;
    QByteArray json;
};

// Where a row goes: kept where it is (a new row goes last), last, first, or
// next to another row.
struct RowPlace {
    enum class Kind { Keep, End, Start, After, Before } kind = Kind::Keep;
    QString anchor; // the row id for After and Before
};

// One write transaction on one catalog, opened by Storage::writeCatalog.
// Each row change takes a new revision and keeps the row's previous state
// in the history; the catalog's revision and update time follow at the end.
class CatalogWrite {
public:
    virtual ~CatalogWrite() = default;
    // The catalog's metadata; changes to it are saved with saveCatalog().
    virtual CatalogRecord& catalog() = 0;
    virtual void saveCatalog(bool columnsChanged) = 0;
    // A row, live or tombstone.
    virtual std::optional<RowRecord> row(const QString& id) = 0;
    // The row as it was at `revision` (the latest state not newer than it),
    // from the history or the current state; nullopt when not kept.
    virtual std::optional<RowRecord> rowAsOf(const QString& id, qint64 revision) = 0;
    // Every live row in order (texts included).
    virtual std::vector<RowRecord> liveRows() = 0;
    // A position for a row placed so; may move neighbours to make room.
    // nullopt when the anchor is not a live row.
    virtual std::optional<qint64> positionFor(const RowPlace& place, const QString& rowId) = 0;
    // Writes the row's new state at a new revision (position nullopt: kept,
    // or last for a new row). Returns the stored row.
    virtual RowRecord putRow(const QString& id, const QByteArray& json, bool deleted,
                             std::optional<qint64> position) = 0;
    // Column renames after `revision`, oldest first; and recording one.
    virtual std::vector<ColumnRename> renamesSince(qint64 revision) = 0;
    virtual void recordRename(const QString& from, const QString& to) = 0;
    // The answer kept for a client's op id (idempotent replays), and keeping one.
    virtual std::optional<QByteArray> opAnswer(const QString& opId) = 0;
    virtual void rememberOp(const QString& opId, const QByteArray& answer) = 0;
    // The catalog's revision with the changes made so far.
    virtual qint64 currentRevision() = 0;
};

// A page of the changes feed.
struct ChangeFeed {
    std::vector<CatalogRecord> catalogs; // metadata (no rows) of catalogs changed
    struct Row {
        QString catalogId;
        RowRecord row;
    };
    std::vector<Row> rows; // rows changed, tombstones included
    struct Deleted {
        QString id;
        qint64 revision = 0;
    };
    std::vector<Deleted> deletedCatalogs;
    qint64 cursor = 0; // the revision to ask from next
    bool more = false;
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

    // Catalogs. Every change takes the next values of the database's one
    // change sequence: a row's "revision" and the catalog's are such values.
    // Creates the catalog with its rows (in order); sets `catalog.revision`.
    virtual void createCatalog(CatalogRecord& catalog, const std::vector<RowInput>& rows,
                               const QString& author) = 0;
    // The catalog's metadata; with `withRows` also its rows (rowsJson).
    virtual std::optional<CatalogRecord> findCatalog(const QString& id, bool withRows = true) = 0;
    // Newest first; all catalogs when ownerId is empty.
    virtual std::vector<CatalogRecord> listCatalogs(const QString& ownerId, bool withRows = true) = 0;
    // Runs `body` in one write transaction on the catalog; false when there
    // is no such catalog (body not run). Exceptions roll everything back.
    virtual bool writeCatalog(const QString& id, const QString& author, qint64 now,
                              const std::function<void(CatalogWrite&)>& body) = 0;
    // Removes the catalog with its rows, their history and the rows of its
    // files, leaving a tombstone for the changes feed; returns the object
    // keys of those files, or nullopt when there was no such catalog.
    virtual std::optional<QStringList> deleteCatalog(const QString& id, qint64 now) = 0;
    // The live rows' texts in order, handed over one at a time (for answers
    // that are written while they are read).
    virtual void forEachRow(const QString& catalogId, const std::function<void(const RowRecord&)>& take) = 0;

    // The catalog and its live rows as of one moment (one read transaction),
    // the rows handed over a page at a time in order, so that an answer can
    // be written while it is read in bounded memory. False when there is no
    // such catalog or a callback returned false.
    virtual bool readCatalogSnapshot(const QString& id, const std::function<bool(const CatalogRecord&)>& head,
                                     const std::function<bool(const RowRecord&)>& row) = 0;
    // Catalogs without rows, with their row count and first row image.
    virtual std::vector<CatalogRecord> listCatalogSummaries(const QString& ownerId) = 0;
    // Changes with a revision above `since` in the catalogs of `ownerId` (all
    // when empty), oldest first, about `limit` of them (a revision shared by
    // several changes is never split across pages).
    virtual ChangeFeed changesSince(const QString& ownerId, qint64 since, int limit) = 0;
    // The last revision handed out, and the floor: changes at or below the
    // floor may have been dropped from the history.
    virtual std::pair<qint64, qint64> changeCursor() = 0;
    // A row's states, newest first: the current one, then its history.
    virtual std::vector<RowRecord> rowHistory(const QString& catalogId, const QString& rowId) = 0;
    // Drops row states replaced before `cutoff`, tombstones and catalog
    // tombstones older than it and op answers older than it, raising the
    // floor of the changes feed past what was dropped.
    virtual void dropHistoryBefore(qint64 cutoff) = 0;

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
