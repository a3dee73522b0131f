/*
 * Declares the QtSql-backed implementation of the Storage interface. A caller obtains an object
 * through open(), which leaves the schema up to date, and then works only through the overridden
 * methods. Expected outcomes such as a taken user name or an absent record come back as return
 * values, while database failures are reported as StorageError. Private helpers supply the calling
 * thread's connection and the write transaction that changes run in.
 */
#pragma once

#include "storage/DatabaseUrl.h"
#include "storage/Storage.h"

#include <memory>

class QSqlQuery;

namespace storage {

// Storage on SQLite or PostgreSQL through QtSql. Each thread gets its own
// named connection (QtSql connections must not cross threads); statements are
// prepared once per connection and reused.
class SqlStorage final : public Storage {
public:
    // Opens the database and applies pending migrations. Throws StorageError.
    static std::unique_ptr<SqlStorage> open(const DatabaseUrl& url);
    ~SqlStorage() override;

    UserConflict createUser(const UserRecord& user) override;
    std::optional<UserRecord> findUserById(const QString& id) override;
    std::optional<UserRecord> findUserByLogin(const QString& emailOrUsername) override;
    std::optional<UserRecord> findUserByEmail(const QString& email) override;
    std::vector<UserRecord> listUsers() override;
    UserConflict updateProfile(const QString& id, const ProfileChanges& changes) override;
    bool setRole(const QString& id, const QString& role) override;
    void touchLastLogin(const QString& id, qint64 at) override;
    bool deactivateUser(const QString& id, std::optional<qint64> deletionAt, qint64 now) override;
    bool activateUser(const QString& id) override;
    bool setPasswordAndCloseSessions(const QString& id, const QString& passwordHash, qint64 now) override;

    void createSession(const QString& sessionId, const QString& userId, const NewRefreshToken& token,
                       qint64 now) override;
    std::optional<SessionOwner> findSessionOwner(const QString& sessionId, const QString& userId) override;
    // Not repeatable with the same hash: the first call gives Rotated, and a second one with that
    // hash gives Reused and costs the user the session. A caller must not blindly retry after
    // losing the answer.
    RotateResult rotateRefreshToken(const QString& presentedHash, const NewRefreshToken& next,
                                    qint64 now) override;
    std::optional<RotateResult> findRefreshToken(const QString& tokenHash) override;
    void closeSession(const QString& sessionId, qint64 now) override;

    void createPasswordReset(const QString& tokenHash, const QString& userId, qint64 now,
                             qint64 expiresAt) override;
    std::optional<QString> consumePasswordReset(const QString& tokenHash, const QString& passwordHash,
                                                qint64 now) override;

    void createCatalog(CatalogRecord& catalog, const std::vector<RowInput>& rows,
                       const QString& author) override;
    // Default arguments follow the static type of the call, so this default must match the one in
    // Storage, or the same object would load rows or not depending on the pointer used.
    std::optional<CatalogRecord> findCatalog(const QString& id, bool withRows = true) override;
    std::vector<CatalogRecord> listCatalogs(const QString& ownerId, bool withRows = true) override;
    bool writeCatalog(const QString& id, const QString& author, qint64 now,
                      const std::function<void(CatalogWrite&)>& body) override;
    // The returned keys are the caller's last chance to learn which stored objects belonged to the
    // catalog, since their file rows are gone afterwards.
    std::optional<QStringList> deleteCatalog(const QString& id, qint64 now) override;
    void forEachRow(const QString& catalogId, const std::function<void(const RowRecord&)>& take) override;
    // False covers both an absent catalog and a callback that stopped the read; a caller that must
    // tell them apart can record whether `head` ran.
    bool readCatalogSnapshot(const QString& id, const std::function<bool(const CatalogRecord&)>& head,
                             const std::function<bool(const RowRecord&)>& row) override;
    std::vector<CatalogRecord> listCatalogSummaries(const QString& ownerId) override;
    // `since` is exclusive, so the returned cursor is passed back unchanged. With limit 2 and
    // changes at revisions 5, 6 and 6, a page can hold three entries because revision 6 is not
    // split.
    ChangeFeed changesSince(const QString& ownerId, qint64 since, int limit) override;
    // First is the last revision, second the floor; both are qint64, so swapping them compiles
    // silently.
    std::pair<qint64, qint64> changeCursor() override;
    std::vector<RowRecord> rowHistory(const QString& catalogId, const QString& rowId) override;
    void dropHistoryBefore(qint64 cutoff) override;

    void createFile(const FileRecord& file) override;
    std::optional<FileRecord> findFileByKey(const QString& objectKey) override;
    void setFileSize(const QString& objectKey, qint64 sizeBytes) override;

    void createContactMessage(const ContactMessageRecord& message) override;
    std::vector<ContactMessageRecord> listContactMessages() override;
    std::optional<ContactMessageRecord> setContactMessageRead(const QString& id, bool isRead) override;
    bool deleteContactMessage(const QString& id) override;

    QStringList usersDueForRemoval(qint64 asOf) override;
    // A nullopt is normal here: activateUser() may cancel the removal after usersDueForRemoval()
    // listed the account.
    std::optional<QStringList> removeUser(const QString& id, qint64 asOf) override;
    void removeExpiredTokens(qint64 now) override;

    // Times are in microseconds. A first event at 1000000 with a window of 60000000 gives one hit
    // and a window end of 61000000.
    RateCount countRateEvent(const QString& keyHash, qint64 now, qint64 windowMicros) override;
    std::optional<RateCount> findRateCount(const QString& keyHash, qint64 now) override;
    void clearRateCount(const QString& keyHash) override;

    struct Connection;

private:
    // Private, so std::make_unique cannot reach it; construction goes through open().
    explicit SqlStorage(const DatabaseUrl& url);
    // The reference belongs to the calling thread and must not be handed to another.
    Connection& connection();
    void migrate();
    void moveRowsOutOfDocuments();
    QByteArray rowsOf(const QString& catalogId);
    void dropCatalogData(const QString& id, const QString& owner, qint64 revision, qint64 now);
    // Returns whatever `body` returns, void included. The template's definition must be visible
    // wherever it is used.
    template <typename F> auto inWriteTransaction(F&& body) -> decltype(body());
    void closeSessionsOfUser(const QString& userId, qint64 now);
    UserConflict createUserOnce(const UserRecord& user);
    UserConflict updateProfileOnce(const QString& id, const ProfileChanges& changes);

    // Held after open() because threads arriving later still need it to connect.
    DatabaseUrl _url;
    int _instance = 0;
};

} // namespace storage
