#include "storage/SqlStorage.h"

#include "storage/RowText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <sqlite3.h>
#include <unordered_map>

namespace storage {

namespace {
// Bytes of an SQLite database each connection reads through a memory map.
constexpr qint64 kSqliteMmapSize = 256LL * 1024 * 1024;
} // namespace

namespace {

// Numbers the storages of this process. The per-thread map is keyed by this number and not by an
// address, so a later storage at the same address cannot pick up another one's connection.
std::atomic<int> nextInstance{1};
// QtSql registers connections under a process-wide name, so every connection needs a name of its
// own.
std::atomic<int> nextConnection{1};

// A null that still carries its type; the drivers bind it as SQL NULL.
QVariant nullString() {
    return QVariant(QMetaType::fromType<QString>());
}
QVariant nullInt() {
    return QVariant(QMetaType::fromType<qint64>());
}
QVariant opt(const std::optional<QString>& v) {
    return v ? QVariant(*v) : nullString();
}
QVariant opt(const std::optional<qint64>& v) {
    return v ? QVariant(*v) : nullInt();
}

// SQL NULL becomes nullopt while an empty text stays an empty text, so "not set" and "set to
// nothing" remain apart.
std::optional<QString> optString(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toString();
}
std::optional<qint64> optInt(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toLongLong();
}

// JSON texts go to SQLite as BLOBs: they come back as bytes without a
// round trip through UTF-16. PostgreSQL keeps them in TEXT columns.
QVariant jsonColumn(bool sqlite, const QByteArray& json) {
    return sqlite ? QVariant(json) : QVariant(QString::fromUtf8(json));
}

// A JSON text that may be absent: NULL when empty.
QVariant optJson(bool sqlite, const QByteArray& json) {
    if (json.isEmpty()) return sqlite ? QVariant(QMetaType::fromType<QByteArray>()) : nullString();
    return jsonColumn(sqlite, json);
}

QString errorText(const QSqlError& e) {
    // First line only: PostgreSQL details may echo row values.
    QString text = e.databaseText().isEmpty() ? e.driverText() : e.databaseText();
    return text.section(QLatin1Char('\n'), 0, 0);
}

#define USER_COLUMNS                                                                                         \
    "id, email, username, name, password_hash, role, full_name, phone, company, address, occupation, "       \
    "profile_image_url, is_active, created_at, last_login_at, deletion_scheduled_at"

#define CATALOG_COLUMNS                                                                                      \
    "id, user_id, name, description, headers_json, miniatura, created_at, updated_at, revision, "            \
    "columns_revision, column_types_json, views_json"

#define CONTACT_COLUMNS "id, created_at, name, email, subject, message, is_read"

// Column access over a QtSql query or a native SQLite statement, so that
// the record readers below serve both.
struct QtRow {
    // Only a reference: the row can be read while the query stays on it, and a step to the next
    // row changes what the accessors return.
    const QSqlQuery& q;
    QString text(int i) const { return q.value(i).toString(); }
    std::optional<QString> optText(int i) const { return optString(q.value(i)); }
    qint64 int64(int i) const { return q.value(i).toLongLong(); }
    std::optional<qint64> optInt64(int i) const { return optInt(q.value(i)); }
    QByteArray bytes(int i) const { return q.value(i).toByteArray(); }
    bool isNull(int i) const { return q.value(i).isNull(); }
};

// Reads the current row of a stepped statement. Texts and blobs are copied out, so the records
// built from it stay valid after the next step or reset, when SQLite's own pointers do not.
struct NativeRow {
    sqlite3_stmt* s;
    QString text(int i) const {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                 sqlite3_column_bytes(s, i));
    }
    std::optional<QString> optText(int i) const {
        // The null test comes before the value is read, because SQLite gives no meaning to
        // sqlite3_column_type once a read has converted the column.
        if (isNull(i)) return std::nullopt;
        return text(i);
    }
    qint64 int64(int i) const { return sqlite3_column_int64(s, i); }
    std::optional<qint64> optInt64(int i) const {
        if (isNull(i)) return std::nullopt;
        return int64(i);
    }
    QByteArray bytes(int i) const {
        const void* p = sqlite3_column_blob(s, i);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s, i));
    }
    bool isNull(int i) const { return sqlite3_column_type(s, i) == SQLITE_NULL; }
};

// Works for both row types, so a user looks the same whether it came through QtSql or the native
// path. The indexes follow USER_COLUMNS; columns 6 to 11, 14 and 15 may be NULL.
template <typename Row> UserRecord readUser(const Row& q) {
    UserRecord u;
    u.id = q.text(0);
    u.email = q.text(1);
    u.username = q.text(2);
    u.name = q.text(3);
    u.passwordHash = q.text(4);
    u.role = q.text(5);
    u.fullName = q.optText(6);
    u.phone = q.optText(7);
    u.company = q.optText(8);
    u.address = q.optText(9);
    u.occupation = q.optText(10);
    u.profileImageUrl = q.optText(11);
    u.isActive = q.int64(12) != 0;
    u.createdAt = q.int64(13);
    u.lastLoginAt = q.optInt64(14);
    u.deletionScheduledAt = q.optInt64(15);
    return u;
}
// Wraps a QtSql query so that callers can pass it directly; the template does the reading.
UserRecord readUser(const QSqlQuery& q) {
    return readUser(QtRow{q});
}

template <typename Row> CatalogRecord readCatalog(const Row& q) {
    CatalogRecord c;
    c.id = q.text(0);
    c.userId = q.text(1);
    c.name = q.text(2);
    c.description = q.text(3);
    c.headersJson = q.bytes(4);
    c.miniatura = q.optText(5);
    c.createdAt = q.int64(6);
    c.updatedAt = q.int64(7);
    c.revision = q.int64(8);
    c.columnsRevision = q.int64(9);
    c.columnTypesJson = q.bytes(10);
    c.viewsJson = q.bytes(11);
    return c;
}
CatalogRecord readCatalog(const QSqlQuery& q) {
    return readCatalog(QtRow{q});
}

ContactMessageRecord readContact(const QSqlQuery& q) {
    ContactMessageRecord m;
    m.id = q.value(0).toString();
    m.createdAt = q.value(1).toLongLong();
    m.name = q.value(2).toString();
    m.email = q.value(3).toString();
    m.subject = q.value(4).toString();
    m.message = q.value(5).toString();
    m.isRead = q.value(6).toLongLong() != 0;
    return m;
}

} // namespace

// One thread's connection with its prepared statements, keyed by the SQL
// literal's address (every statement text below is a string literal).
struct SqlStorage::Connection {
    // Kept apart from the handle because the destructor still needs it after the handle is gone.
    QString name;
    QSqlDatabase db;
    bool sqlite = true;
    // Since the key is an address, a SQL text built at run time must not be passed to run(): its
    // memory could be reused for another text, which would then find the wrong statement.
    // References to entries stay valid when the map grows, so several different statements can be
    // open at once.
    std::unordered_map<const char*, QSqlQuery> statements;
    // The SQLite handle under the QtSql connection, for the reads on every
    // request's path (session check, catalog list), which skip QVariant and
    // UTF-16 conversions this way.
    sqlite3* native = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> nativeStatements;

    // The order matters. Native statements hang on the handle that the close releases, so they are
    // finalized first, and the QtSql queries are dropped before it too. The member must then let
    // go of the connection before removeDatabase, which expects no remaining user of that name.
    ~Connection() {
        for (auto& [sql, st] : nativeStatements)
            sqlite3_finalize(st);
        nativeStatements.clear();
        statements.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    // Runs a prepared statement with positional arguments. The returned query
    // must be released with finish() (see Statement) before the next use.
    QSqlQuery& run(const char* sql, std::initializer_list<QVariant> args) {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            QSqlQuery q(db);
            // Rows are read from first to last in this code, so the driver need not keep earlier
            // ones for scrolling back.
            q.setForwardOnly(true);
            if (!q.prepare(QString::fromUtf8(sql)))
                throw StorageError("prepare failed: " + errorText(q.lastError()).toStdString());
            // Stored after a successful prepare, so a text that failed is prepared afresh on the
            // next call.
            it = statements.emplace(sql, std::move(q)).first;
        }
        QSqlQuery& q = it->second;
        // Arguments are bound by position from 0; their order and number must match the question
        // marks in the text.
        int i = 0;
        for (const QVariant& a : args)
            q.bindValue(i++, a);
        if (!q.exec()) {
            const QString err = errorText(q.lastError());
            // Finished before the throw so that the cached statement holds no lock and can be run
            // again. The error text is taken first, while the failure is still on the query.
            q.finish();
            throw StorageError("query failed: " + err.toStdString());
        }
        return q;
    }

    // The native counterpart of run(): prepares a text once and hands the same statement back
    // later. It neither binds nor resets; NativeStatement does both.
    sqlite3_stmt* nativeStatement(const char* sql) {
        auto it = nativeStatements.find(sql);
        if (it != nativeStatements.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        // The persistent flag tells SQLite that the statement will be kept for long, which suits a
        // cache that lives as long as the connection.
        if (sqlite3_prepare_v3(native, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            throw StorageError(std::string("prepare failed: ") + sqlite3_errmsg(native));
        nativeStatements.emplace(sql, st);
        return st;
    }

    void execPlain(const QString& sql) {
        QSqlQuery q(db);
        if (!q.exec(sql)) throw StorageError("statement failed: " + errorText(q.lastError()).toStdString());
    }
};

namespace {

// A native SQLite statement with text arguments; reset when the scope ends.
class NativeStatement {
public:
    NativeStatement(SqlStorage::Connection& c, const char* sql, std::initializer_list<QByteArray> args)
        : _c(c)
        , _s(c.nativeStatement(sql)) {
        // SQLite numbers parameters from 1, unlike the QtSql binding above. The bytes are copied
        // at the bind because the arguments are often temporaries that are gone by the time next()
        // steps the statement.
        int i = 1;
        for (const QByteArray& a : args)
            sqlite3_bind_text(_s, i++, a.constData(), int(a.size()), SQLITE_TRANSIENT);
    }
    // The reset ends the read and frees its lock even when the rows were not read to the end. A
    // reset keeps the bound values, so these are cleared separately.
    ~NativeStatement() {
        sqlite3_reset(_s);
        sqlite3_clear_bindings(_s);
    }
    // True means a row is ready, false means the rows are finished. Anything else, such as a lock
    // that could not be had in time, becomes a StorageError.
    bool next() {
        const int rc = sqlite3_step(_s);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StorageError(std::string("query failed: ") + sqlite3_errmsg(_c.native));
    }
    // Valid until the next call of next() or the end of the scope.
    NativeRow row() const { return NativeRow{_s}; }

private:
    SqlStorage::Connection& _c;
    sqlite3_stmt* _s;
};

// Finishes the statement when the scope ends so SQLite releases its read lock.
class Statement {
public:
    // The statement runs here, in the constructor. An unnamed `Statement(c, sql, args);` therefore
    // runs and is finished by the end of its line. Two objects with the same SQL literal share one
    // cached query, so one must be gone before the other is made; the small inner scopes in the
    // methods below also close a read before the next write.
    Statement(SqlStorage::Connection& c, const char* sql, std::initializer_list<QVariant> args)
        : _q(c.run(sql, args)) {}
    ~Statement() { _q.finish(); }
    QSqlQuery& q() { return _q; }
    bool next() { return _q.next(); }
    // Counts the rows the condition matched, including those whose values were already the same.
    int affected() { return _q.numRowsAffected(); }

private:
    QSqlQuery& _q;
};

} // namespace

// Opens nothing yet; a thread gets its connection the first time it calls connection().
SqlStorage::SqlStorage(const DatabaseUrl& url)
    : _url(url)
    , _instance(nextInstance++) {}

SqlStorage::~SqlStorage() = default;

// Returns the calling thread's connection and opens it on first use. QtSql allows a connection to
// be used only in the thread that made it, hence the thread-local map; its entries are destroyed
// when the thread ends.
SqlStorage::Connection& SqlStorage::connection() {
    thread_local std::map<int, std::unique_ptr<Connection>> perThread;
    auto& slot = perThread[_instance];
    if (slot) return *slot;

    auto c = std::make_unique<Connection>();
    c->name = QStringLiteral("orquel-%1").arg(nextConnection++);
    if (_url.kind == DatabaseUrl::Kind::Sqlite) {
        c->sqlite = true;
        c->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->name);
        c->db.setDatabaseName(_url.sqlitePath);
        // A connection that meets another one's lock waits up to 10000 ms before SQLite reports it
        // as busy.
        c->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        c->sqlite = false;
        c->db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), c->name);
        c->db.setHostName(_url.host);
        c->db.setPort(_url.port);
        c->db.setUserName(_url.user);
        c->db.setPassword(_url.password);
        c->db.setDatabaseName(_url.database);
        if (!_url.options.isEmpty()) c->db.setConnectOptions(_url.options);
    }
    if (!c->db.open())
        throw StorageError("cannot open database " + _url.redacted().toStdString() + ": " +
                           errorText(c->db.lastError()).toStdString());
    if (c->sqlite) {
        // SQLite keeps these settings per connection and not in the file, so they are repeated for
        // each new one. The journal mode is stored in the file, which is why open() sets it once.
        c->execPlain(QStringLiteral("PRAGMA foreign_keys = ON"));
        c->execPlain(QStringLiteral("PRAGMA synchronous = NORMAL"));
        // Read pages through a memory map instead of a read() call each.
        c->execPlain(QStringLiteral("PRAGMA mmap_size = %1").arg(kSqliteMmapSize));
        // The driver returns its handle inside a QVariant. The type name is checked before the
        // cast; when it does not match, `native` stays null and the reads use QtSql.
        const QVariant handle = c->db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            c->native = *static_cast<sqlite3* const*>(handle.constData());
    }
    slot = std::move(c);
    return *slot;
}

// Runs the body between BEGIN and COMMIT and returns what it returned. An early `return` in the
// body still commits; only an exception rolls back. Calls must not be nested, since a second BEGIN
// on the same connection fails, so helpers meant for use inside a body, such as
// closeSessionsOfUser and dropCatalogData, start no transaction of their own.
template <typename F> auto SqlStorage::inWriteTransaction(F&& body) -> decltype(body()) {
    Connection& c = connection();
    // SQLite: take the write lock up front; a deferred BEGIN that later
    // upgrades fails with SQLITE_BUSY under concurrency instead of waiting.
    // PostgreSQL cannot prepare transaction control, so the driver's own
    // calls are used there.
    auto begin = [&] {
        if (c.sqlite)
            Statement(c, "BEGIN IMMEDIATE", {});
        else if (!c.db.transaction())
            throw StorageError("BEGIN failed: " + errorText(c.db.lastError()).toStdString());
    };
    auto commit = [&] {
        if (c.sqlite)
            Statement(c, "COMMIT", {});
        else if (!c.db.commit())
            throw StorageError("COMMIT failed: " + errorText(c.db.lastError()).toStdString());
    };
    // A failure here is swallowed so that the caller gets the exception that caused the rollback.
    auto rollback = [&] {
        try {
            if (c.sqlite)
                Statement(c, "ROLLBACK", {});
            else
                c.db.rollback();
        } catch (...) {
        }
    };
    // Outside the try block: when BEGIN itself fails there is nothing to roll back.
    begin();
    try {
        // A void body has no result to hold over the commit, so it needs a branch of its own.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            commit();
        } else {
            // The result is built and the body's statements are finished before COMMIT runs. A
            // failing COMMIT lands in the catch block below and is rolled back like an error of
            // the body.
            auto result = body();
            commit();
            return result;
        }
    } catch (...) {
        rollback();
        throw;
    }
}

std::unique_ptr<SqlStorage> SqlStorage::open(const DatabaseUrl& url) {
    if (url.kind == DatabaseUrl::Kind::Sqlite) {
        const QFileInfo info(url.sqlitePath);
        // SQLite creates a missing database file but not the directories above it.
        QDir().mkpath(info.absolutePath());
    }
    std::unique_ptr<SqlStorage> s(new SqlStorage(url));
    Connection& c = s->connection();
    if (c.sqlite) {
        QSqlQuery q(c.db);
        // In write-ahead mode readers go on working while one connection writes, which the long
        // snapshot reads below depend on.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            throw StorageError("cannot switch to WAL: " + errorText(q.lastError()).toStdString());
    }
    // Runs before the storage is handed out, so callers find the newest schema and catalogs whose
    // rows are already records.
    s->migrate();
    return s;
}

void SqlStorage::migrate() {
    Connection& c = connection();
    // Created ahead of the transaction below, which reads the table to find the current version.
    c.execPlain(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                               "applied_at BIGINT NOT NULL)"));

    const QString dir =
        c.sqlite ? QStringLiteral(":/migrations/sqlite") : QStringLiteral(":/migrations/postgres");
    // The map sorts by version number, so migrations run in numeric order whatever order the
    // directory lists them in.
    std::map<int, QString> files;
    QDirIterator it(dir, {QStringLiteral("*.sql")}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        bool ok = false;
        // The number before the first underscore is the version: `0003_x.sql` gives 3. Files whose
        // name does not start that way are skipped.
        const int version = QFileInfo(path).fileName().section(QLatin1Char('_'), 0, 0).toInt(&ok);
        if (ok) files[version] = path;
    }
    if (files.empty()) throw StorageError("no migrations found");

    inWriteTransaction([&] {
        // Two servers starting at once on one PostgreSQL database must not
        // both apply the same migration.
        if (!c.sqlite) c.execPlain(QStringLiteral("SELECT pg_advisory_xact_lock(4242001)"));
        // Read after the lock was taken, so a server that waited sees the versions the other one
        // has just applied. An empty table gives 0, and every migration runs.
        int current = 0;
        {
            Statement st(c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {});
            if (st.next()) current = st.q().value(0).toInt();
        }
        for (const auto& [version, path] : files) {
            // Only the highest applied version is compared. A new migration must therefore have a
            // higher number than the existing ones, or databases that are already past it will
            // skip it.
            if (version <= current) continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw StorageError("cannot read migration " + path.toStdString());
            // The whole file as one script: the driver runs its statements
            // in order (SQLite's sqlite3_exec, PostgreSQL's simple query).
            const QByteArray script = f.readAll();
            if (c.sqlite) {
                // QtSql runs one statement at a time on SQLite, so a script with several needs the
                // native handle and there is no fallback.
                if (!c.native) throw StorageError("no SQLite handle for migrations");
                char* message = nullptr;
                if (sqlite3_exec(c.native, script.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
                    // SQLite allocated the message, so it is copied before it is freed and used
                    // after that.
                    const std::string text = message ? message : "unknown error";
                    sqlite3_free(message);
                    throw StorageError("migration " + path.toStdString() + " failed: " + text);
                }
            } else {
                c.execPlain(QString::fromUtf8(script));
            }
            // Recorded in the transaction that ran the script, so a failure further on undoes both
            // together. The time is stored in microseconds, hence the factor 1000.
            Statement(c, "INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                      {version, QDateTime::currentMSecsSinceEpoch() * 1000});
        }
    });
    // Called after the transaction has ended because it opens transactions of its own.
    moveRowsOutOfDocuments();
}

// ---- users

UserConflict SqlStorage::createUser(const UserRecord& u) {
    try {
        // By the time the catch block runs, the failed transaction has been rolled back, so the
        // lookups there start clean and see the row the other sign-up committed. When neither
        // lookup explains the failure, the first error is thrown on.
        return createUserOnce(u);
    } catch (const StorageError&) {
        // On PostgreSQL two sign-ups with the same address can both pass the
        // checks; the unique index stops the second. Report it as taken.
        if (findUserByEmail(u.email)) return UserConflict::EmailTaken;
        Statement st(connection(), "SELECT 1 FROM users WHERE username_lower = ?", {u.username.toLower()});
        if (st.next()) return UserConflict::UsernameTaken;
        throw;
    }
}

// Both checks and the insert share one write transaction. The address is checked first, so a
// sign-up that clashes on both is reported as EmailTaken. Returning a conflict commits a
// transaction that changed nothing.
UserConflict SqlStorage::createUserOnce(const UserRecord& u) {
    return inWriteTransaction([&] {
        Connection& c = connection();
        {
            Statement st(c, "SELECT 1 FROM users WHERE email_lower = ?", {u.email.toLower()});
            if (st.next()) return UserConflict::EmailTaken;
        }
        {
            Statement st(c, "SELECT 1 FROM users WHERE username_lower = ?", {u.username.toLower()});
            if (st.next()) return UserConflict::UsernameTaken;
        }
        // Address and username are stored twice, as typed for display and in lower case for the
        // lookups and conflict checks. Whoever changes one form must change the other with it.
        Statement(
            c,
            "INSERT INTO users (id, email, email_lower, username, username_lower, name, password_hash, role, "
            "full_name, phone, company, address, occupation, profile_image_url, is_active, created_at, "
            "last_login_at, deletion_scheduled_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?)",
            {u.id, u.email, u.email.toLower(), u.username, u.username.toLower(), u.name, u.passwordHash,
             u.role, opt(u.fullName), opt(u.phone), opt(u.company), opt(u.address), opt(u.occupation),
             opt(u.profileImageUrl), u.isActive ? 1 : 0, u.createdAt, opt(u.lastLoginAt),
             opt(u.deletionScheduledAt)});
        return UserConflict::None;
    });
}

std::optional<UserRecord> SqlStorage::findUserById(const QString& id) {
    Statement st(connection(), "SELECT " USER_COLUMNS " FROM users WHERE id = ?", {id});
    if (st.next()) return readUser(st.q());
    return std::nullopt;
}

std::optional<UserRecord> SqlStorage::findUserByLogin(const QString& emailOrUsername) {
    // One text may be the address of one account and the username of another. The CASE gives the
    // address match 0 and the username match 1, so the address wins, and only the first row is
    // read.
    const QString key = emailOrUsername.toLower();
    Statement st(connection(),
                 "SELECT " USER_COLUMNS " FROM users WHERE email_lower = ? OR username_lower = ? "
                 "ORDER BY CASE WHEN email_lower = ? THEN 0 ELSE 1 END",
                 {key, key, key});
    if (st.next()) return readUser(st.q());
    return std::nullopt;
}

std::optional<UserRecord> SqlStorage::findUserByEmail(const QString& email) {
    Statement st(connection(), "SELECT " USER_COLUMNS " FROM users WHERE email_lower = ?", {email.toLower()});
    if (st.next()) return readUser(st.q());
    return std::nullopt;
}

std::vector<UserRecord> SqlStorage::listUsers() {
    std::vector<UserRecord> out;
    // The id breaks ties between accounts created at the same moment, so the order is the same on
    // each call.
    Statement st(connection(), "SELECT " USER_COLUMNS " FROM users ORDER BY created_at, id", {});
    while (st.next())
        out.push_back(readUser(st.q()));
    return out;
}

UserConflict SqlStorage::updateProfile(const QString& id, const ProfileChanges& ch) {
    try {
        return updateProfileOnce(id, ch);
    } catch (const StorageError&) {
        // Of the columns changed here, the lookup is needed for the username alone. Any other
        // failure is thrown on as it came.
        if (ch.username) {
            Statement st(connection(), "SELECT 1 FROM users WHERE username_lower = ? AND id <> ?",
                         {ch.username->toLower(), id});
            if (st.next()) return UserConflict::UsernameTaken;
        }
        throw;
    }
}

UserConflict SqlStorage::updateProfileOnce(const QString& id, const ProfileChanges& ch) {
    return inWriteTransaction([&] {
        Connection& c = connection();
        if (ch.username) {
            // The account's own row is left out, so a user may send the same username again or
            // change only its capitals.
            Statement st(c, "SELECT 1 FROM users WHERE username_lower = ? AND id <> ?",
                         {ch.username->toLower(), id});
            if (st.next()) return UserConflict::UsernameTaken;
        }
        // Each column is replaced only when its "set" flag is 1.
        auto flag = [](bool b) { return QVariant(b ? 1 : 0); };
        // A field change has two layers. With the outer one empty the flag is 0 and the column
        // stays; with the outer set and the inner empty the flag is 1 and the column becomes NULL;
        // with both set the new text is stored.
        auto val = [](const FieldChange& f) { return f && *f ? QVariant(**f) : nullString(); };
        // One fixed text serves each combination of changes, which lets the statement cache, keyed
        // by literal, hold it. Nine columns take a flag and a value, then comes the id, 19
        // arguments in all; the value bound beside a flag of 0 is ignored.
        Statement(c,
                  "UPDATE users SET "
                  "name = CASE WHEN ? = 1 THEN ? ELSE name END, "
                  "username = CASE WHEN ? = 1 THEN ? ELSE username END, "
                  "username_lower = CASE WHEN ? = 1 THEN ? ELSE username_lower END, "
                  "full_name = CASE WHEN ? = 1 THEN ? ELSE full_name END, "
                  "phone = CASE WHEN ? = 1 THEN ? ELSE phone END, "
                  "company = CASE WHEN ? = 1 THEN ? ELSE company END, "
                  "address = CASE WHEN ? = 1 THEN ? ELSE address END, "
                  "occupation = CASE WHEN ? = 1 THEN ? ELSE occupation END, "
                  "profile_image_url = CASE WHEN ? = 1 THEN ? ELSE profile_image_url END "
                  "WHERE id = ?",
                  {flag(bool(ch.name)), ch.name.value_or(QString()), flag(bool(ch.username)),
                   ch.username.value_or(QString()), flag(bool(ch.username)),
                   ch.username.value_or(QString()).toLower(), flag(bool(ch.fullName)), val(ch.fullName),
                   flag(bool(ch.phone)), val(ch.phone), flag(bool(ch.company)), val(ch.company),
                   flag(bool(ch.address)), val(ch.address), flag(bool(ch.occupation)), val(ch.occupation),
                   flag(bool(ch.profileImageUrl)), val(ch.profileImageUrl), id});
        return UserConflict::None;
    });
}

// False means there is no such user. Setting the role a user already has still returns true, as
// the row was matched.
bool SqlStorage::setRole(const QString& id, const QString& role) {
    Statement st(connection(), "UPDATE users SET role = ? WHERE id = ?", {role, id});
    return st.affected() > 0;
}

void SqlStorage::touchLastLogin(const QString& id, qint64 at) {
    Statement(connection(), "UPDATE users SET last_login_at = ? WHERE id = ?", {at, id});
}

// Sessions closed earlier keep their first closing time because of the NULL test. It opens no
// transaction, so callers can make it part of theirs.
void SqlStorage::closeSessionsOfUser(const QString& userId, qint64 now) {
    Statement(connection(), "UPDATE sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL",
              {now, userId});
}

// Blocks the account and closes its sessions in one step. Without a date the account is merely
// inactive, since usersDueForRemoval looks only at accounts that have one; calling it so also
// clears an earlier date.
bool SqlStorage::deactivateUser(const QString& id, std::optional<qint64> deletionAt, qint64 now) {
    return inWriteTransaction([&] {
        Connection& c = connection();
        Statement st(c, "UPDATE users SET is_active = 0, deletion_scheduled_at = ? WHERE id = ?",
                     {opt(deletionAt), id});
        if (st.affected() == 0) return false;
        closeSessionsOfUser(id, now);
        return true;
    });
}

// Clears the removal date too, so the account drops out of usersDueForRemoval and removeUser
// refuses it. Sessions closed by the deactivation stay closed.
bool SqlStorage::activateUser(const QString& id) {
    Statement st(connection(), "UPDATE users SET is_active = 1, deletion_scheduled_at = NULL WHERE id = ?",
                 {id});
    return st.affected() > 0;
}

// The new hash and the closing of the sessions commit together, so there is no moment at which the
// password is new and an earlier session still open.
bool SqlStorage::setPasswordAndCloseSessions(const QString& id, const QString& passwordHash, qint64 now) {
    return inWriteTransaction([&] {
        Statement st(connection(), "UPDATE users SET password_hash = ? WHERE id = ?", {passwordHash, id});
        if (st.affected() == 0) return false;
        closeSessionsOfUser(id, now);
        return true;
    });
}

// ---- sessions

void SqlStorage::createSession(const QString& sessionId, const QString& userId, const NewRefreshToken& token,
                               qint64 now) {
    // Session and first token are written together. removeExpiredTokens deletes sessions that have
    // no token, so a session committed alone could be removed before its token arrived.
    inWriteTransaction([&] {
        Connection& c = connection();
        Statement(c, "INSERT INTO sessions (id, user_id, created_at, revoked_at) VALUES (?, ?, ?, NULL)",
                  {sessionId, userId, now});
        Statement(c,
                  "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at, expires_at, "
                  "rotated_at) "
                  "VALUES (?, ?, ?, ?, ?, NULL)",
                  {token.tokenHash, sessionId, userId, now, token.expiresAt});
    });
}

// The first 16 columns repeat the order of USER_COLUMNS so that readUser can read them, and
// revoked_at follows at index 16. Both the session id and its user's id have to match.
#define SESSION_OWNER_SQL                                                                                    \
    "SELECT u.id, u.email, u.username, u.name, u.password_hash, u.role, u.full_name, u.phone, "              \
    "u.company, u.address, u.occupation, u.profile_image_url, u.is_active, u.created_at, "                   \
    "u.last_login_at, u.deletion_scheduled_at, s.revoked_at "                                                \
    "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.id = ? AND s.user_id = ?"

// Tells apart three cases: no such session for this user gives nullopt, a closed one gives the
// user with sessionOpen false, and an open one gives true. The two branches run the same SQL and
// must fill the result alike.
std::optional<SessionOwner> SqlStorage::findSessionOwner(const QString& sessionId, const QString& userId) {
    Connection& c = connection();
    if (c.native) {
        NativeStatement st(c, SESSION_OWNER_SQL, {sessionId.toUtf8(), userId.toUtf8()});
        if (!st.next()) return std::nullopt;
        SessionOwner owner;
        owner.user = readUser(st.row());
        owner.sessionOpen = st.row().isNull(16);
        return owner;
    }
    Statement st(c, SESSION_OWNER_SQL, {sessionId, userId});
    if (!st.next()) return std::nullopt;
    SessionOwner owner;
    owner.user = readUser(st.q());
    owner.sessionOpen = st.q().value(16).isNull();
    return owner;
}

// Exchanges a refresh token for the next one. A live token gives Rotated, one exchanged before
// gives Reused and closes its session, and an unknown or expired token or a closed session leaves
// the outcome as it was initialised. The reads and writes share one write transaction, so the
// decision and its effect commit together.
RotateResult SqlStorage::rotateRefreshToken(const QString& presentedHash, const NewRefreshToken& next,
                                            qint64 now) {
    return inWriteTransaction([&] {
        Connection& c = connection();
        RotateResult r;
        qint64 expiresAt = 0;
        bool rotated = false;
        {
            Statement st(
                c,
                "SELECT session_id, user_id, expires_at, rotated_at FROM refresh_tokens WHERE token_hash = ?",
                {presentedHash});
            // For an unknown token the ids in the result stay empty; in the cases below they are
            // filled even when the exchange is refused.
            if (!st.next()) return r;
            r.sessionId = st.q().value(0).toString();
            r.userId = st.q().value(1).toString();
            expiresAt = st.q().value(2).toLongLong();
            rotated = !st.q().value(3).isNull();
        }
        bool open = false;
        {
            Statement st(c, "SELECT revoked_at FROM sessions WHERE id = ?", {r.sessionId});
            open = st.next() && st.q().value(0).isNull();
        }
        // Tested before reuse, so presenting an exchanged token after its session was closed does
        // not count as Reused a second time.
        if (!open) return r; // Invalid
        // The token's last valid moment is just before expiresAt; with expiresAt equal to now it
        // has expired. A token that was exchanged earlier skips this block whatever its expiry and
        // is treated as reused.
        if (!rotated && expiresAt > now) {
            // The conditional update settles a race between two refreshes
            // with the same token: only one of them rotates it.
            Statement up(
                c, "UPDATE refresh_tokens SET rotated_at = ? WHERE token_hash = ? AND rotated_at IS NULL",
                {now, presentedHash});
            if (up.affected() == 1) {
                Statement(
                    c,
                    "INSERT INTO refresh_tokens (token_hash, session_id, user_id, created_at, expires_at, "
                    "rotated_at) VALUES (?, ?, ?, ?, ?, NULL)",
                    {next.tokenHash, r.sessionId, r.userId, now, next.expiresAt});
                r.outcome = RotateOutcome::Rotated;
                return r;
            }
            // The update matched no row, so another request exchanged the token after it was read
            // above. It is then handled as a reuse by the next block.
            rotated = true;
        }
        if (rotated) {
            // A token that was already exchanged is being replayed: someone
            // else may hold it. Close the whole session.
            Statement(c, "UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                      {now, r.sessionId});
            r.outcome = RotateOutcome::Reused;
            // This has to be a return and not an exception, because an exception would roll back
            // the closing of the session.
            return r;
        }
        return r; // expired
    });
}

// Looks up whose token this is and nothing more: expiry, earlier exchange and the state of the
// session are not checked, and the outcome keeps its initial value.
std::optional<RotateResult> SqlStorage::findRefreshToken(const QString& tokenHash) {
    Statement st(connection(), "SELECT session_id, user_id FROM refresh_tokens WHERE token_hash = ?",
                 {tokenHash});
    if (!st.next()) return std::nullopt;
    RotateResult r;
    r.sessionId = st.q().value(0).toString();
    r.userId = st.q().value(1).toString();
    return r;
}

// Closing a session twice is harmless: the second call matches no row and the first closing time
// stays.
void SqlStorage::closeSession(const QString& sessionId, qint64 now) {
    Statement(connection(), "UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
              {now, sessionId});
}

// ---- password resets

void SqlStorage::createPasswordReset(const QString& tokenHash, const QString& userId, qint64 now,
                                     qint64 expiresAt) {
    Statement(connection(),
              "INSERT INTO password_resets (token_hash, user_id, created_at, expires_at, used_at) "
              "VALUES (?, ?, ?, ?, NULL)",
              {tokenHash, userId, now, expiresAt});
}

// Spends a reset token and sets the new password in one transaction. The result is the user's id,
// or nullopt when the token is unknown, used or expired.
std::optional<QString> SqlStorage::consumePasswordReset(const QString& tokenHash, const QString& passwordHash,
                                                        qint64 now) {
    return inWriteTransaction([&]() -> std::optional<QString> {
        Connection& c = connection();
        QString userId;
        {
            Statement st(c,
                         "SELECT user_id FROM password_resets WHERE token_hash = ? AND used_at IS NULL AND "
                         "expires_at > ?",
                         {tokenHash, now});
            if (!st.next()) return std::nullopt;
            userId = st.q().value(0).toString();
        }
        {
            // The condition on used_at settles two requests with the same token: one update
            // matches the row, the other matches none and leaves the password alone.
            Statement up(c, "UPDATE password_resets SET used_at = ? WHERE token_hash = ? AND used_at IS NULL",
                         {now, tokenHash});
            if (up.affected() != 1) return std::nullopt;
        }
        // The user's other unused reset tokens are spent as well, so an earlier mail cannot change
        // the password again.
        Statement(c, "UPDATE password_resets SET used_at = ? WHERE user_id = ? AND used_at IS NULL",
                  {now, userId});
        Statement(c, "UPDATE users SET password_hash = ? WHERE id = ?", {passwordHash, userId});
        // Sessions opened under the former password end in the same commit.
        closeSessionsOfUser(userId, now);
        return userId;
    });
}

// ---- catalogs

namespace {

// Rows placed in order are this far apart, so that about twenty rows can go
// between two neighbours before any neighbour has to move.
constexpr qint64 kPositionStep = qint64(1) << 20;
// Catalogs moved out of rows_json per transaction: until this many rows.
constexpr qsizetype kMoveBatchRows = 20000;

// The order readRow expects, counted from its `at`. Queries on row_history put updated_at in the
// place of created_at, as that table is written without a creation time.
#define ROW_COLUMNS "row_id, position, row_json, deleted, created_at, updated_at, revision, updated_by"

// `at` is the index of row_id: 0 in most queries, 1 in the changes feed, where the catalog's id
// comes first.
template <typename Row> RowRecord readRow(const Row& q, int at = 0) {
    RowRecord r;
    r.id = q.text(at);
    r.position = q.int64(at + 1);
    r.json = q.bytes(at + 2);
    r.deleted = q.int64(at + 3) != 0;
    r.createdAt = q.int64(at + 4);
    r.updatedAt = q.int64(at + 5);
    r.revision = q.int64(at + 6);
    r.updatedBy = q.text(at + 7);
    return r;
}

// The database's change sequence inside a write transaction. Its row is
// locked when first read (PostgreSQL keeps the row lock until the commit;
// SQLite's BEGIN IMMEDIATE already holds the write lock), so writers take
// revisions in the order they commit and "changes since N" never misses a
// change that commits late. A sequence object would not give that order.
// Values are handed out from memory and written back once.
class ChangeCounter {
public:
    explicit ChangeCounter(SqlStorage::Connection& c)
        : _c(c) {
        // The update sets the value to itself. Its purpose is to take the lock and read the value
        // in one statement, so no other writer can come between the two.
        Statement st(c, "UPDATE change_counter SET value = value WHERE id = 1 RETURNING value", {});
        if (!st.next()) throw StorageError("change counter missing");
        _last = _first = st.q().value(0).toLongLong();
    }
    // With the counter at 41 two calls return 42 and 43, and save() writes 43. The database is not
    // touched in between.
    qint64 next() { return ++_last; }
    qint64 peek() const { return _last + 1; }
    qint64 last() const { return _last; }
    // Must be called in the transaction that used the numbers. Without it the rows would be
    // committed while the counter stayed behind, and the next writer would hand out the same
    // revisions again.
    void save() {
        if (_last != _first) {
            Statement(_c, "UPDATE change_counter SET value = ? WHERE id = 1", {_last});
            // Other servers on this database wake their live streams when
            // this commits (a notification is delivered at the commit).
            if (!_c.sqlite) Statement(_c, "SELECT pg_notify('orquel_changes', '')", {});
        }
        // Further numbers taken after a save are noticed by the next one, and a repeated save
        // without new numbers writes nothing.
        _first = _last;
    }

private:
    SqlStorage::Connection& _c;
    // The value as it stands in the database, against which save() decides whether there is
    // anything to write.
    qint64 _first = 0;
    qint64 _last = 0;
};

// Stores the record as given, including its revision and position. It fails if the key is already
// taken in this catalog's table, so putRow looks for the row first.
void insertRow(SqlStorage::Connection& c, const QString& catalogId, const RowRecord& r) {
    Statement(c, "INSERT INTO catalog_rows (catalog_id, " ROW_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {catalogId, r.id, r.position, jsonColumn(c.sqlite, r.json), r.deleted ? 1 : 0, r.createdAt,
               r.updatedAt, r.revision, r.updatedBy});
}

// Also finds rows marked as deleted; a caller that wants live rows has to look at the flag.
std::optional<RowRecord> findRow(SqlStorage::Connection& c, const QString& catalogId, const QString& rowId) {
    Statement st(c, "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND row_id = ?",
                 {catalogId, rowId});
    if (!st.next()) return std::nullopt;
    return readRow(QtRow{st.q()});
}

class SqlCatalogWrite final : public CatalogWrite {
public:
    SqlCatalogWrite(SqlStorage::Connection& c, ChangeCounter& revisions, CatalogRecord catalog,
                    QString author, qint64 now)
        : _c(c)
        , _rev(revisions)
        , _cat(std::move(catalog))
        , _author(std::move(author))
        , _now(now) {}

    // Changes made through this reference stay in memory until saveCatalog; finish() writes the
    // revision and the update time alone.
    CatalogRecord& catalog() override { return _cat; }

    void saveCatalog(bool columnsChanged) override {
        _cat.revision = _rev.next();
        if (columnsChanged) _cat.columnsRevision = _cat.revision;
        _cat.updatedAt = _now;
        Statement(_c,
                  "UPDATE catalogs SET name = ?, description = ?, headers_json = ?, miniatura = ?, "
                  "updated_at = ?, revision = ?, columns_revision = ?, column_types_json = ?, views_json = ? "
                  "WHERE id = ?",
                  {_cat.name, _cat.description, jsonColumn(_c.sqlite, _cat.headersJson), opt(_cat.miniatura),
                   _cat.updatedAt, _cat.revision, _cat.columnsRevision,
                   optJson(_c.sqlite, _cat.columnTypesJson), optJson(_c.sqlite, _cat.viewsJson), _cat.id});
        _rowsSinceSave = false;
    }

    std::optional<RowRecord> row(const QString& id) override { return findRow(_c, _cat.id, id); }

    // The row as it stood at a given revision. With history entries 5 and 9 and the current row at
    // 14, asking for 20 gives 14, asking for 10 gives 9, and asking for 3 gives nullopt. An entry
    // in the history carries the revision it had while it was current.
    std::optional<RowRecord> rowAsOf(const QString& id, qint64 revision) override {
        auto current = row(id);
        if (current && current->revision <= revision) return current;
        Statement st(
            _c,
            "SELECT row_id, position, row_json, deleted, updated_at, updated_at, revision, updated_by "
            "FROM row_history WHERE catalog_id = ? AND row_id = ? AND revision <= ? "
            "ORDER BY revision DESC LIMIT 1",
            {_cat.id, id, revision});
        if (!st.next()) return std::nullopt;
        RowRecord r = readRow(QtRow{st.q()});
        // History entries lack a creation time, and the query filled the field with updated_at;
        // the current row knows the right one.
        if (current) r.createdAt = current->createdAt;
        return r;
    }

    // The row id breaks ties between equal positions. The other readers of a catalog's rows use
    // the same order, so clients see one sequence everywhere.
    std::vector<RowRecord> liveRows() override {
        std::vector<RowRecord> out;
        Statement st(_c,
                     "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                     "ORDER BY position, row_id",
                     {_cat.id});
        while (st.next())
            out.push_back(readRow(QtRow{st.q()}));
        return out;
    }

    // Turns a wish such as "after row X" into a number to sort by. The row being placed is left
    // out of the lookups, so that a moved row is not measured against its own former place. A
    // missing or deleted anchor, or the row itself as anchor, gives nullopt.
    std::optional<qint64> positionFor(const RowPlace& place, const QString& rowId) override {
        using Kind = RowPlace::Kind;
        switch (place.kind) {
        case Kind::Keep:
        case Kind::End: {
            Statement st(_c,
                         "SELECT MAX(position) FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                         "AND row_id <> ?",
                         {_cat.id, rowId});
            // MAX over no rows still returns one row holding NULL, so the value has to be tested
            // as well as next(). The first row of an empty catalog gets one step, 1048576.
            const bool any = st.next() && !st.q().value(0).isNull();
            return any ? st.q().value(0).toLongLong() + kPositionStep : kPositionStep;
        }
        case Kind::Start: {
            Statement st(_c,
                         "SELECT MIN(position) FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                         "AND row_id <> ?",
                         {_cat.id, rowId});
            const bool any = st.next() && !st.q().value(0).isNull();
            // Positions may fall to zero and below: with the smallest at 1048576, the next two
            // rows put first get 0 and -1048576.
            return any ? st.q().value(0).toLongLong() - kPositionStep : kPositionStep;
        }
        case Kind::After:
        case Kind::Before: {
            if (place.anchor == rowId) return std::nullopt;
            const auto anchor = row(place.anchor);
            if (!anchor || anchor->deleted) return std::nullopt;
            if (place.kind == Kind::After) return after(anchor->position, rowId);
            // Before a row: after the live row that precedes it, or first.
            std::optional<RowRecord> previous;
            {
                // The pair is compared as a whole, so a neighbour with the same position and a
                // smaller id still counts as preceding the anchor.
                Statement st(_c,
                             "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                             "AND row_id <> ? AND (position, row_id) < (?, ?) "
                             "ORDER BY position DESC, row_id DESC LIMIT 1",
                             {_cat.id, rowId, anchor->position, anchor->id});
                if (st.next()) previous = readRow(QtRow{st.q()});
            }
            if (!previous) return anchor->position - kPositionStep;
            // With the preceding row at 100 and the anchor at 200, after() finds 200 as the next
            // position and returns 150.
            return after(previous->position, rowId);
        }
        }
        return std::nullopt;
    }

    // Writes one version of a row, new or existing. The version being replaced is copied to
    // row_history first, with its own revision and author, which is what rowAsOf and rowHistory
    // read later. Without a position an existing row stays where it is. Deleting is the same write
    // with the flag set, so the row remains as a record that the changes feed can report.
    RowRecord putRow(const QString& id, const QByteArray& json, bool deleted,
                     std::optional<qint64> position) override {
        // Finds deleted rows too, so a row that comes back under the same key is updated, keeps
        // its creation time and has its deletion in the history.
        const auto current = row(id);
        RowRecord r;
        r.id = id;
        r.json = json;
        r.deleted = deleted;
        r.updatedAt = _now;
        r.updatedBy = _author;
        r.revision = _rev.next();
        if (current) {
            // This has to come before the update below, but it uses the values already read into
            // `current`. The replaced_at time is what dropHistoryBefore compares with its cutoff.
            Statement(_c,
                      "INSERT INTO row_history (catalog_id, row_id, revision, position, row_json, deleted, "
                      "updated_at, updated_by, replaced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {_cat.id, id, current->revision, current->position,
                       jsonColumn(_c.sqlite, current->json), current->deleted ? 1 : 0, current->updatedAt,
                       current->updatedBy, _now});
            r.createdAt = current->createdAt;
            r.position = position ? *position : current->position;
            Statement(_c,
                      "UPDATE catalog_rows SET position = ?, row_json = ?, deleted = ?, updated_at = ?, "
                      "updated_by = ?, revision = ? WHERE catalog_id = ? AND row_id = ?",
                      {r.position, jsonColumn(_c.sqlite, r.json), r.deleted ? 1 : 0, r.updatedAt, r.updatedBy,
                       r.revision, _cat.id, id});
        } else {
            r.createdAt = _now;
            r.position = position ? *position : *positionFor(RowPlace{}, id);
            insertRow(_c, _cat.id, r);
        }
        _rowsSinceSave = true;
        return r;
    }

    // Oldest first and excluding `revision` itself, so a client's row written against that
    // revision can have the renames applied one after the other.
    std::vector<ColumnRename> renamesSince(qint64 revision) override {
        std::vector<ColumnRename> out;
        Statement st(_c,
                     "SELECT revision, old_name, new_name FROM column_renames WHERE catalog_id = ? "
                     "AND revision > ? ORDER BY revision",
                     {_cat.id, revision});
        while (st.next())
            out.push_back(
                {st.q().value(0).toLongLong(), st.q().value(1).toString(), st.q().value(2).toString()});
        return out;
    }

    // A rename takes a revision of its own and marks the catalog as changed, so finish() lifts the
    // catalog's revision even if no row is written.
    void recordRename(const QString& from, const QString& to) override {
        Statement(_c,
                  "INSERT INTO column_renames (catalog_id, revision, old_name, new_name) VALUES (?, ?, ?, ?)",
                  {_cat.id, _rev.next(), from, to});
        _rowsSinceSave = true;
    }

    // Looks for an operation this author has sent before. The key includes the author, so the same
    // operation id from another user does not match.
    std::optional<QByteArray> opAnswer(const QString& opId) override {
        Statement st(_c, "SELECT answer_json FROM row_ops WHERE user_id = ? AND op_id = ?", {_author, opId});
        if (!st.next()) return std::nullopt;
        return st.q().value(0).toByteArray();
    }

    // Written in the transaction of the changes it describes: after a rollback there is no answer
    // either, and a repeated request is carried out afresh.
    void rememberOp(const QString& opId, const QByteArray& answer) override {
        Statement(_c,
                  "INSERT INTO row_ops (user_id, op_id, catalog_id, answer_json, created_at) VALUES (?, ?, "
                  "?, ?, ?)",
                  {_author, opId, _cat.id, jsonColumn(_c.sqlite, answer), _now});
    }

    // The number the catalog will have after finish(): the last one drawn if rows changed since
    // the catalog was saved, otherwise the catalog's own.
    qint64 currentRevision() override { return _rowsSinceSave ? _rev.last() : _cat.revision; }

    // The catalog's revision and update time follow its rows' last change.
    void finish() {
        // Nothing is written when no row changed, or when saveCatalog came after the last row
        // change and already stored a higher revision.
        if (!_rowsSinceSave) return;
        _cat.revision = _rev.last();
        _cat.updatedAt = _now;
        Statement(_c, "UPDATE catalogs SET updated_at = ?, revision = ? WHERE id = ?",
                  {_cat.updatedAt, _cat.revision, _cat.id});
        _rowsSinceSave = false;
    }

private:
    // A position right after `prev` for the row `rowId`. When the next row is
    // adjacent, the rows that follow are spread out to make room: a growing
    // window of them until one far enough away is found (or the end).
    qint64 after(qint64 prev, const QString& rowId) {
        std::vector<RowRecord> following;
        {
            Statement st(_c,
                         "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                         "AND row_id <> ? AND position > ? ORDER BY position, row_id LIMIT 1",
                         {_cat.id, rowId, prev});
            // Nothing follows, so the new row goes a full step further on.
            if (!st.next()) return prev + kPositionStep;
            following.push_back(readRow(QtRow{st.q()}));
        }
        // Between 100 and 103 the new position is 100 + 3 / 2 = 101. Between 100 and 101 no whole
        // number is free, and the rows behind have to move.
        if (following[0].position - prev >= 2) return prev + (following[0].position - prev) / 2;
        // Tries 8, 32, 128 and so on, so in a crowded stretch few rows are rewritten if room is
        // near. It ends at the latest when the window reaches the last row.
        for (qint64 window = 8;; window *= 4) {
            following.clear();
            {
                Statement st(_c,
                             "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                             "AND row_id <> ? AND position > ? ORDER BY position, row_id LIMIT ?",
                             {_cat.id, rowId, prev, window + 1});
                // One row more than the window is read. If it exists it stays in place and marks
                // the limit the moved rows must stay below.
                while (st.next())
                    following.push_back(readRow(QtRow{st.q()}));
            }
            const qint64 n = qint64(following.size());
            qint64 gap = 0;
            size_t moved = 0;
            if (n <= window) { // up to the end: room without bound
                gap = kPositionStep;
                moved = size_t(n);
            } else {
                const qint64 limit = following.back().position;
                // The moved rows and the new one divide the stretch into window + 2 parts. With a
                // window of 8 and 40 free the gap is 4: the new row goes to prev + 4, the moved
                // ones to prev + 8 up to prev + 36, and the limit is at prev + 40.
                gap = (limit - prev) / (window + 2);
                moved = size_t(window);
                // A gap below 2 would leave neighbours adjacent again, or give them the same
                // position.
                if (gap < 2) continue;
            }
            for (size_t i = 0; i < moved; ++i) {
                const RowRecord& r = following[i];
                // Moved rows go through putRow and so get new revisions and history entries; that
                // is how clients following the changes feed learn their new places. The first one
                // lands at twice the gap, since the single gap belongs to the new row.
                putRow(r.id, r.json, false, prev + qint64(i + 2) * gap);
            }
            return prev + gap;
        }
    }

    SqlStorage::Connection& _c;
    // Shared with writeCatalog, which saves it after the body is done.
    ChangeCounter& _rev;
    CatalogRecord _cat;
    QString _author;
    qint64 _now;
    // True while a revision has been drawn for a row or a rename and the catalog record does not
    // yet reflect it.
    bool _rowsSinceSave = false;
};

} // namespace

void SqlStorage::createCatalog(CatalogRecord& k, const std::vector<RowInput>& rows, const QString& author) {
    inWriteTransaction([&] {
        Connection& c = connection();
        ChangeCounter rev(c);
        k.revision = k.columnsRevision = rev.next();
        Statement(c,
                  "INSERT INTO catalogs (" CATALOG_COLUMNS
                  ", rows_json, rows_moved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                  {k.id, k.userId, k.name, k.description, jsonColumn(c.sqlite, k.headersJson),
                   opt(k.miniatura), k.createdAt, k.updatedAt, k.revision, k.columnsRevision,
                   optJson(c.sqlite, k.columnTypesJson), optJson(c.sqlite, k.viewsJson),
                   jsonColumn(c.sqlite, QByteArrayLiteral("[]"))});
        std::vector<rowtext::StoredRow> stored;
        stored.reserve(rows.size());
        qint64 position = 0;
        for (const RowInput& in : rows) {
            RowRecord r;
            r.id = in.id;
            r.json = in.json;
            r.position = (position += kPositionStep);
            r.createdAt = r.updatedAt = k.createdAt;
            r.updatedBy = author;
            r.revision = rev.next();
            insertRow(c, k.id, r);
            stored.push_back({r.json, r.revision});
        }
        if (!rows.empty()) {
            k.revision = rev.last();
            Statement(c, "UPDATE catalogs SET revision = ? WHERE id = ?", {k.revision, k.id});
        }
        k.rowsJson = rowtext::assemble(stored);
        rev.save();
    });
}

// Passes the live rows to `take` one by one without collecting them. The statement is open during
// the callback, so `take` must not start another forEachRow on this thread: both would use the
// same cached statement.
void SqlStorage::forEachRow(const QString& catalogId, const std::function<void(const RowRecord&)>& take) {
    Connection& c = connection();
    if (c.native) {
        NativeStatement st(c,
                           "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                           "ORDER BY position, row_id",
                           {catalogId.toUtf8()});
        while (st.next())
            take(readRow(st.row()));
        return;
    }
    Statement st(c,
                 "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                 "ORDER BY position, row_id",
                 {catalogId});
    while (st.next())
        take(readRow(QtRow{st.q()}));
}

// Builds the array text while the rows stream in. A catalog without live rows, or an unknown id,
// gives `[]`.
QByteArray SqlStorage::rowsOf(const QString& catalogId) {
    QByteArray out = "[";
    bool first = true;
    forEachRow(catalogId, [&](const RowRecord& r) {
        if (!first) out.append(',');
        first = false;
        rowtext::appendWithRevision(out, r.json, r.revision);
    });
    out.append(']');
    return out;
}

// Returns nullopt for an unknown id. Rows are fetched on request and after the catalog's own
// statement is closed.
std::optional<CatalogRecord> SqlStorage::findCatalog(const QString& id, bool withRows) {
    std::optional<CatalogRecord> found;
    Connection& c = connection();
    if (c.native) {
        NativeStatement st(c, "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE id = ?", {id.toUtf8()});
        if (st.next()) found = readCatalog(st.row());
    } else {
        Statement st(c, "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE id = ?", {id});
        if (st.next()) found = readCatalog(st.q());
    }
    if (found && withRows) found->rowsJson = rowsOf(found->id);
    return found;
}

// An empty owner id asks for the catalogs of all users. The newest come first, with the id
// deciding between equal times.
std::vector<CatalogRecord> SqlStorage::listCatalogs(const QString& ownerId, bool withRows) {
    std::vector<CatalogRecord> out;
    Connection& c = connection();
    if (c.native) {
        if (ownerId.isEmpty()) {
            NativeStatement st(
                c, "SELECT " CATALOG_COLUMNS " FROM catalogs ORDER BY created_at DESC, id DESC", {});
            while (st.next())
                out.push_back(readCatalog(st.row()));
        } else {
            NativeStatement st(c,
                               "SELECT " CATALOG_COLUMNS
                               " FROM catalogs WHERE user_id = ? ORDER BY created_at DESC, id DESC",
                               {ownerId.toUtf8()});
            while (st.next())
                out.push_back(readCatalog(st.row()));
        }
    } else if (ownerId.isEmpty()) {
        Statement st(connection(),
                     "SELECT " CATALOG_COLUMNS " FROM catalogs ORDER BY created_at DESC, id DESC", {});
        while (st.next())
            out.push_back(readCatalog(st.q()));
    } else {
        Statement st(connection(),
                     "SELECT " CATALOG_COLUMNS
                     " FROM catalogs WHERE user_id = ? ORDER BY created_at DESC, id DESC",
                     {ownerId});
        while (st.next())
            out.push_back(readCatalog(st.q()));
    }
    if (withRows)
        for (auto& k : out)
            k.rowsJson = rowsOf(k.id);
    return out;
}

// Lets the caller change one catalog inside a write transaction. The order is fixed: lock the
// counter, read the catalog, run the body, bring the catalog's revision up to date, store the
// counter. False means the catalog does not exist and the body was not run; an exception from the
// body undoes everything.
bool SqlStorage::writeCatalog(const QString& id, const QString& author, qint64 now,
                              const std::function<void(CatalogWrite&)>& body) {
    return inWriteTransaction([&] {
        Connection& c = connection();
        // The counter first: every catalog writer locks in the same order.
        ChangeCounter rev(c);
        // Read after the counter is locked, so the body starts from the state the previous writer
        // committed and not from one that is about to be replaced.
        std::optional<CatalogRecord> meta;
        {
            Statement st(c, "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE id = ?", {id});
            if (st.next()) meta = readCatalog(st.q());
        }
        if (!meta) return false;
        SqlCatalogWrite w(c, rev, std::move(*meta), author, now);
        body(w);
        w.finish();
        rev.save();
        return true;
    });
}

// Returns the object keys of the catalog's files, or nullopt when there is no such catalog. The
// keys are collected before the file records are deleted, as nothing would lead to them
// afterwards.
std::optional<QStringList> SqlStorage::deleteCatalog(const QString& id, qint64 now) {
    return inWriteTransaction([&]() -> std::optional<QStringList> {
        Connection& c = connection();
        ChangeCounter rev(c);
        QString owner;
        {
            Statement st(c, "SELECT user_id FROM catalogs WHERE id = ?", {id});
            if (!st.next()) return std::nullopt;
            owner = st.q().value(0).toString();
        }
        dropCatalogData(id, owner, rev.next(), now);
        rev.save();
        QStringList keys;
        {
            Statement st(c, "SELECT object_key FROM files WHERE catalog_id = ?", {id});
            while (st.next())
                keys << st.q().value(0).toString();
        }
        Statement(c, "DELETE FROM files WHERE catalog_id = ?", {id});
        return keys;
    });
}

// Deletes a catalog with what belongs to it and leaves an entry in deleted_catalogs, which is how
// the changes feed tells clients about the removal. It needs the caller's transaction and a
// revision from the caller's counter. File records are not touched; deleteCatalog and removeUser
// deal with them.
void SqlStorage::dropCatalogData(const QString& id, const QString& owner, qint64 revision, qint64 now) {
    Connection& c = connection();
    Statement(c, "DELETE FROM catalog_rows WHERE catalog_id = ?", {id});
    Statement(c, "DELETE FROM row_history WHERE catalog_id = ?", {id});
    Statement(c, "DELETE FROM column_renames WHERE catalog_id = ?", {id});
    Statement(c, "DELETE FROM row_ops WHERE catalog_id = ?", {id});
    Statement(c, "DELETE FROM catalogs WHERE id = ?", {id});
    Statement(c, "INSERT INTO deleted_catalogs (id, user_id, revision, deleted_at) VALUES (?, ?, ?, ?)",
              {id, owner, revision, now});
}

// Moves the rows of catalogs written before rows were records out of their
// rows_json document, each row's text exactly as it stands there. Several
// catalogs per transaction (a catalog is never split), so an interrupted
// start resumes where it stopped; progress goes to the log.
void SqlStorage::moveRowsOutOfDocuments() {
    Connection& c = connection();
    qint64 total = 0;
    {
        // Counted outside a write transaction, so a start with nothing to move takes no write
        // lock. The number also serves the progress lines.
        Statement st(c, "SELECT COUNT(*) FROM catalogs WHERE rows_moved = 0", {});
        if (st.next()) total = st.q().value(0).toLongLong();
    }
    if (total == 0) return;
    std::fprintf(stderr, "moving the rows of %lld catalog(s) into row records\n", (long long)total);
    qint64 catalogsDone = 0;
    qint64 rowsDone = 0;
    for (;;) {
        // The result says whether this round found work; false comes from an empty list and ends
        // the loop.
        const bool more = inWriteTransaction([&] {
            if (!c.sqlite) c.execPlain(QStringLiteral("SELECT pg_advisory_xact_lock(4242002)"));
            ChangeCounter rev(c);
            struct Pending {
                QString id;
                QString owner;
                qint64 updatedAt;
            };
            // Holds ids and owners but not the documents, which are loaded one at a time below, so
            // at most one large text is in memory from this list.
            std::vector<Pending> pending;
            {
                Statement st(
                    c,
                    "SELECT id, user_id, updated_at FROM catalogs WHERE rows_moved = 0 ORDER BY id LIMIT 100",
                    {});
                while (st.next())
                    pending.push_back({st.q().value(0).toString(), st.q().value(1).toString(),
                                       st.q().value(2).toLongLong()});
            }
            if (pending.empty()) return false;
            qsizetype rowsThisBatch = 0;
            for (const Pending& p : pending) {
                QByteArray text;
                {
                    Statement st(c, "SELECT rows_json FROM catalogs WHERE id = ?", {p.id});
                    if (st.next()) text = st.q().value(0).toByteArray();
                }
                // These are views into `text`, which therefore has to live until the loop below
                // has copied each one into its record.
                const auto elements = rowtext::elements(text);
                const auto keys = rowtext::keysOf(elements);
                // One revision covers the catalog and all its rows, unlike a newly created
                // catalog. This is a case in which many changes share a number, and why
                // changesSince does not split a revision over two pages.
                const qint64 revision = rev.next();
                Statement(c, "DELETE FROM catalog_rows WHERE catalog_id = ?", {p.id});
                for (size_t i = 0; i < elements.size(); ++i) {
                    RowRecord r;
                    r.id = keys[i];
                    r.json = elements[i].toByteArray();
                    // The order in the document becomes the order of the positions, one step
                    // apart.
                    r.position = qint64(i + 1) * kPositionStep;
                    r.createdAt = r.updatedAt = p.updatedAt;
                    r.updatedBy = p.owner;
                    r.revision = revision;
                    insertRow(c, p.id, r);
                }
                Statement(
                    c,
                    "UPDATE catalogs SET rows_json = ?, rows_moved = 1, revision = ?, columns_revision = ? "
                    "WHERE id = ?",
                    {jsonColumn(c.sqlite, QByteArrayLiteral("[]")), revision, revision, p.id});
                ++catalogsDone;
                rowsDone += qint64(elements.size());
                rowsThisBatch += qsizetype(elements.size());
                // Checked after a whole catalog. Two catalogs of 15000 rows are both moved in one
                // transaction, since the first leaves the count below 20000 and the second brings
                // it to 30000.
                if (rowsThisBatch >= kMoveBatchRows) break;
            }
            rev.save();
            return true;
        });
        std::fprintf(stderr, "moved rows: %lld/%lld catalog(s), %lld row(s)\n", (long long)catalogsDone,
                     (long long)total, (long long)rowsDone);
        // Stops as soon as the counted catalogs are done, which spares a last round that would
        // only find an empty list.
        if (!more || catalogsDone >= total) break;
    }
}

// ---- summaries, changes feed, row history

bool SqlStorage::readCatalogSnapshot(const QString& id, const std::function<bool(const CatalogRecord&)>& head,
                                     const std::function<bool(const RowRecord&)>& take) {
    // Reads a catalog of any size in pages and passes it to the callbacks. The result is true when
    // all live rows were taken, and false when the catalog is missing or when `head` or `take`
    // returned false to stop.
    Connection& c = connection();
    // A whole catalog read once is not mapped into memory: through the map
    // its pages would stay resident in this process (up to the map's size on
    // every connection that reads it), read() leaves them to the page cache.
    if (c.sqlite) c.execPlain(QStringLiteral("PRAGMA mmap_size = 0"));
    // One snapshot for the catalog and all its pages of rows.
    if (c.sqlite) {
        // A plain BEGIN takes no write lock. In write-ahead mode the first read fixes what this
        // connection sees until the COMMIT, while writers carry on.
        Statement(c, "BEGIN", {});
    } else {
        if (!c.db.transaction())
            throw StorageError("BEGIN failed: " + errorText(c.db.lastError()).toStdString());
        // PostgreSQL accepts this only before the transaction's first query. Its default level
        // would take a new snapshot for each statement, and pages could then come from different
        // states.
        c.execPlain(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    }
    // Ends the snapshot and puts the memory map back for later reads on this connection. Each exit
    // below must call it. Errors are swallowed so that they do not hide the result or an exception
    // already on its way.
    auto end = [&] {
        try {
            if (c.sqlite)
                Statement(c, "COMMIT", {});
            else
                c.db.commit();
        } catch (...) {
        }
        try {
            if (c.sqlite) c.execPlain(QStringLiteral("PRAGMA mmap_size = %1").arg(kSqliteMmapSize));
        } catch (...) {
        }
    };
    try {
        std::optional<CatalogRecord> meta;
        {
            Statement st(c, "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE id = ?", {id});
            if (st.next()) meta = readCatalog(st.q());
        }
        if (!meta || !head(*meta)) {
            end();
            return false;
        }
        constexpr int kPage = 1000;
        // Starts at the lowest possible number because positions can be negative.
        qint64 afterPosition = std::numeric_limits<qint64>::min();
        QString afterId = QStringLiteral("");
        for (;;) {
            std::vector<RowRecord> page;
            page.reserve(kPage);
            {
                // Each page goes on from the last row read, a range of the
                // (catalog_id, deleted, position, row_id) index. The row value
                // comparison matters: written as "position > ? OR (position
                // = ? AND row_id > ?)" with bound values, SQLite cannot use it
                // as a range and reads the catalog from its first row for
                // every page (a million rows took 56 s instead of seconds).
                Statement st(c,
                             "SELECT " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                             "AND (position, row_id) > (?, ?) ORDER BY position, row_id LIMIT ?",
                             {id, afterPosition, afterId, kPage});
                while (st.next())
                    page.push_back(readRow(QtRow{st.q()}));
            }
            // The page's statement is already finished here, so a slow `take` does not keep it
            // open; the transaction still does hold the snapshot.
            for (const RowRecord& r : page)
                if (!take(r)) {
                    end();
                    return false;
                }
            // A short page is the last one. With exactly 2000 rows a third, empty page is read
            // before the loop ends here; after this line the page is full, so back() has a row.
            if (int(page.size()) < kPage) break;
            afterPosition = page.back().position;
            afterId = page.back().id;
        }
        end();
        return true;
    } catch (...) {
        end();
        throw;
    }
}

// Catalogs without their rows, but with the number of live rows and, where there is no thumbnail,
// the first image found in row order.
std::vector<CatalogRecord> SqlStorage::listCatalogSummaries(const QString& ownerId) {
    std::vector<CatalogRecord> out = listCatalogs(ownerId, false);
    Connection& c = connection();
    for (CatalogRecord& k : out) {
        {
            Statement st(c, "SELECT COUNT(*) FROM catalog_rows WHERE catalog_id = ? AND deleted = 0", {k.id});
            if (st.next()) k.rowCount = st.q().value(0).toLongLong();
        }
        if (k.miniatura) continue; // the thumbnail is the display image
        // Only rows whose text names an image are read as JSON.
        Statement st(c,
                     "SELECT row_json FROM catalog_rows WHERE catalog_id = ? AND deleted = 0 "
                     "ORDER BY position, row_id",
                     {k.id});
        while (st.next()) {
            const QByteArray text = st.q().value(0).toByteArray();
            // A cheap test on the bytes: "mage" occurs in both "Image" and "image". A hit is no
            // proof, so firstImageOf may still find nothing, and the search goes on with the next
            // row.
            if (!text.contains("mage")) continue;
            if (auto image = rowtext::firstImageOf(text)) {
                k.firstRowImage = std::move(image);
                // Leaving the loop early ends the scope, and with it the statement, so the
                // remaining rows are not read.
                break;
            }
        }
    }
    return out;
}

// The first number is the last revision handed out. The second is the highest revision among the
// deletions that dropHistoryBefore has forgotten: a client whose position lies below it may have
// missed some of them.
std::pair<qint64, qint64> SqlStorage::changeCursor() {
    Statement st(connection(), "SELECT value, floor FROM change_counter WHERE id = 1", {});
    if (!st.next()) throw StorageError("change counter missing");
    return {st.q().value(0).toLongLong(), st.q().value(1).toLongLong()};
}

// One page of changes after `since`, with the revision to ask from next time. `limit` must be at
// least 1, as the cut below takes the limit-th element. An empty owner id covers all catalogs.
ChangeFeed SqlStorage::changesSince(const QString& ownerId, qint64 since, int limit) {
    Connection& c = connection();
    // Only changes up to the counter's value now: everything at or below it
    // has committed (writers take revisions under the counter's lock), so
    // the page is consistent without holding a transaction open.
    const qint64 upTo = changeCursor().first;
    const bool all = ownerId.isEmpty();
    // Bound in every statement (as '' when all catalogs), never as NULL.
    const QString owner = all ? QStringLiteral("") : ownerId;
    // The caller's catalogs, read after the counter: a catalog created
    // later has a revision above upTo and is not part of this page anyway.
    std::vector<QString> own;
    if (!all) {
        Statement st(c, "SELECT id FROM catalogs WHERE user_id = ?", {owner});
        while (st.next())
            own.push_back(st.q().value(0).toString());
    }
    ChangeFeed feed;
    // Column 0 is the catalog's id, so the row's own columns start at 1.
    auto readRowChanges = [&](Statement& st) {
        while (st.next())
            feed.rows.push_back({st.q().value(0).toString(), readRow(QtRow{st.q()}, 1)});
    };
    // Starts with empty lists, so the second call replaces what the first one read instead of
    // adding to it.
    auto fetch = [&](qint64 to, qint64 max) {
        feed.catalogs.clear();
        feed.rows.clear();
        feed.deletedCatalogs.clear();
        {
            Statement st(
                c,
                all ? "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE revision > ? AND revision <= ? "
                      "AND ? = '' ORDER BY revision LIMIT ?"
                    : "SELECT " CATALOG_COLUMNS " FROM catalogs WHERE revision > ? AND revision <= ? "
                      "AND user_id = ? ORDER BY revision LIMIT ?",
                {since, to, owner, max});
            while (st.next())
                feed.catalogs.push_back(readCatalog(st.q()));
        }
        // Deleted rows are not filtered out here or in the branch below, since clients learn of a
        // deletion through the flag. A row changed several times appears once, under its latest
        // revision.
        if (all) {
            Statement st(c,
                         "SELECT catalog_id, " ROW_COLUMNS " FROM catalog_rows "
                         "WHERE revision > ? AND revision <= ? ORDER BY revision LIMIT ?",
                         {since, to, max});
            readRowChanges(st);
        } else {
            // One catalog at a time through the (catalog_id, revision) index,
            // at most `max` changes from each: the work follows the changes
            // asked for, not the size of the catalogs. (A join from the
            // user's catalogs walked each catalog's rows whole to find the
            // few changed ones: 450 ms for a page of a million-row catalog;
            // one statement for all the catalogs would sort every change
            // since N to return one page.) The lowest `max` revisions of
            // all are among those read, so the cut below stays exact; the
            // merged list is put back in revision order.
            for (const QString& catalogId : own) {
                Statement st(c,
                             "SELECT catalog_id, " ROW_COLUMNS " FROM catalog_rows WHERE catalog_id = ? "
                             "AND revision > ? AND revision <= ? ORDER BY revision LIMIT ?",
                             {catalogId, since, to, max});
                readRowChanges(st);
            }
            std::stable_sort(feed.rows.begin(), feed.rows.end(),
                             [](const auto& x, const auto& y) { return x.row.revision < y.row.revision; });
        }
        {
            Statement st(
                c,
                all ? "SELECT id, revision FROM deleted_catalogs WHERE revision > ? AND revision <= ? "
                      "AND ? = '' ORDER BY revision LIMIT ?"
                    : "SELECT id, revision FROM deleted_catalogs WHERE revision > ? AND revision <= ? "
                      "AND user_id = ? ORDER BY revision LIMIT ?",
                {since, to, owner, max});
            while (st.next())
                feed.deletedCatalogs.push_back({st.q().value(0).toString(), st.q().value(1).toLongLong()});
        }
    };
    // One more than the limit from each source is enough to tell whether the total exceeds a page.
    fetch(upTo, qint64(limit) + 1);
    std::vector<qint64> revisions;
    for (const auto& k : feed.catalogs)
        revisions.push_back(k.revision);
    for (const auto& r : feed.rows)
        revisions.push_back(r.row.revision);
    for (const auto& d : feed.deletedCatalogs)
        revisions.push_back(d.revision);
    // Everything fits, so the cursor moves to the counter's value, which may lie beyond the last
    // change returned; the next call then skips other users' revisions.
    if (qsizetype(revisions.size()) <= limit) {
        feed.cursor = upTo;
        return feed;
    }
    // More than a page: up to the revision of the limit-th change, with
    // every change of that revision (a revision is never split).
    std::nth_element(revisions.begin(), revisions.begin() + (limit - 1), revisions.end());
    // With a limit of 2 and revisions 5, 7, 7, 9 the element at index 1 is 7. The second fetch
    // returns 5, 7 and 7, the cursor is 7, and 9 is left for the next page. A page can thus exceed
    // the limit.
    const qint64 cut = revisions[size_t(limit - 1)];
    // Bounded by the revision and not by a count, so that no change up to the cut is left out.
    fetch(cut, std::numeric_limits<qint32>::max());
    feed.cursor = cut;
    feed.more = true;
    return feed;
}

// Newest first: the row as it is now, then its earlier versions. An unknown key gives an empty
// list; a row marked as deleted is still found.
std::vector<RowRecord> SqlStorage::rowHistory(const QString& catalogId, const QString& rowId) {
    Connection& c = connection();
    std::vector<RowRecord> out;
    const auto current = findRow(c, catalogId, rowId);
    if (!current) return out;
    out.push_back(*current);
    Statement st(c,
                 "SELECT row_id, position, row_json, deleted, updated_at, updated_at, revision, updated_by "
                 "FROM row_history WHERE catalog_id = ? AND row_id = ? ORDER BY revision DESC",
                 {catalogId, rowId});
    while (st.next()) {
        RowRecord r = readRow(QtRow{st.q()});
        // The query selected updated_at in the place of the creation time, so the current row's
        // value is put in.
        r.createdAt = current->createdAt;
        out.push_back(std::move(r));
    }
    return out;
}

// Forgets what is older than the cutoff: replaced versions, deletion marks and remembered
// operations. The steps depend on each other: the floor is computed from the marks, and the
// history is deleted by looking at them, so both come before the marks are removed.
void SqlStorage::dropHistoryBefore(qint64 cutoff) {
    inWriteTransaction([&] {
        Connection& c = connection();
        qint64 floor = 0;
        {
            Statement st(c, "SELECT MAX(revision) FROM catalog_rows WHERE deleted = 1 AND updated_at < ?",
                         {cutoff});
            // With no matching row MAX is NULL, which reads as 0 and leaves the floor as it was.
            if (st.next()) floor = std::max(floor, st.q().value(0).toLongLong());
        }
        {
            Statement st(c, "SELECT MAX(revision) FROM deleted_catalogs WHERE deleted_at < ?", {cutoff});
            if (st.next()) floor = std::max(floor, st.q().value(0).toLongLong());
        }
        // The condition in the update keeps the floor from going down if this run finds a lower
        // number than an earlier one.
        if (floor > 0)
            Statement(c, "UPDATE change_counter SET floor = ? WHERE id = 1 AND floor < ?", {floor, floor});
        // A version goes when it was replaced before the cutoff, or when its row's deletion mark
        // is about to go. Without the second part, versions replaced later would be left behind
        // without a row.
        Statement(c,
                  "DELETE FROM row_history WHERE replaced_at < ? OR EXISTS (SELECT 1 FROM catalog_rows r "
                  "WHERE r.catalog_id = row_history.catalog_id AND r.row_id = row_history.row_id "
                  "AND r.deleted = 1 AND r.updated_at < ?)",
                  {cutoff, cutoff});
        Statement(c, "DELETE FROM catalog_rows WHERE deleted = 1 AND updated_at < ?", {cutoff});
        Statement(c, "DELETE FROM deleted_catalogs WHERE deleted_at < ?", {cutoff});
        Statement(c, "DELETE FROM row_ops WHERE created_at < ?", {cutoff});
    });
}

// ---- stored files

#define FILE_COLUMNS                                                                                         \
    "id, user_id, catalog_id, object_key, file_name, content_type, file_type, size_bytes, created_at"

void SqlStorage::createFile(const FileRecord& f) {
    // The catalog is optional; a file that belongs to none is stored with NULL.
    Statement(connection(), "INSERT INTO files (" FILE_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {f.id, f.userId, opt(f.catalogId), f.objectKey, f.fileName, f.contentType, f.fileType,
               f.sizeBytes, f.createdAt});
}

std::optional<FileRecord> SqlStorage::findFileByKey(const QString& objectKey) {
    Statement st(connection(), "SELECT " FILE_COLUMNS " FROM files WHERE object_key = ?", {objectKey});
    if (!st.next()) return std::nullopt;
    const QSqlQuery& q = st.q();
    FileRecord f;
    f.id = q.value(0).toString();
    f.userId = q.value(1).toString();
    // Left unset for NULL, so a file without a catalog differs from one with an empty id.
    if (!q.value(2).isNull()) f.catalogId = q.value(2).toString();
    f.objectKey = q.value(3).toString();
    f.fileName = q.value(4).toString();
    f.contentType = q.value(5).toString();
    f.fileType = q.value(6).toString();
    f.sizeBytes = q.value(7).toLongLong();
    f.createdAt = q.value(8).toLongLong();
    return f;
}

void SqlStorage::setFileSize(const QString& objectKey, qint64 sizeBytes) {
    Statement(connection(), "UPDATE files SET size_bytes = ? WHERE object_key = ?", {sizeBytes, objectKey});
}

// ---- contact messages

void SqlStorage::createContactMessage(const ContactMessageRecord& m) {
    Statement(connection(), "INSERT INTO contact_messages (" CONTACT_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?)",
              {m.id, m.createdAt, m.name, m.email, m.subject, m.message, m.isRead ? 1 : 0});
}

std::vector<ContactMessageRecord> SqlStorage::listContactMessages() {
    std::vector<ContactMessageRecord> out;
    // Newest first, with the id deciding between messages of the same moment.
    Statement st(connection(),
                 "SELECT " CONTACT_COLUMNS " FROM contact_messages ORDER BY created_at DESC, id DESC", {});
    while (st.next())
        out.push_back(readContact(st.q()));
    return out;
}

// Returns the message as it stands after the change, or nullopt for an unknown id. Update and read
// share a transaction, so the result is the version this call wrote.
std::optional<ContactMessageRecord> SqlStorage::setContactMessageRead(const QString& id, bool isRead) {
    return inWriteTransaction([&]() -> std::optional<ContactMessageRecord> {
        Connection& c = connection();
        {
            Statement up(c, "UPDATE contact_messages SET is_read = ? WHERE id = ?", {isRead ? 1 : 0, id});
            if (up.affected() == 0) return std::nullopt;
        }
        Statement st(c, "SELECT " CONTACT_COLUMNS " FROM contact_messages WHERE id = ?", {id});
        if (st.next()) return readContact(st.q());
        return std::nullopt;
    });
}

bool SqlStorage::deleteContactMessage(const QString& id) {
    Statement st(connection(), "DELETE FROM contact_messages WHERE id = ?", {id});
    return st.affected() > 0;
}

// ---- scheduled removal

QStringList SqlStorage::usersDueForRemoval(qint64 asOf) {
    // The accounts whose date has come, the longest overdue first. The list is only a proposal:
    // removeUser checks each date again, since an account can be restored in between.
    QStringList ids;
    Statement st(
        connection(),
        "SELECT id FROM users WHERE deletion_scheduled_at IS NOT NULL AND deletion_scheduled_at <= ? "
        "ORDER BY deletion_scheduled_at",
        {asOf});
    while (st.next())
        ids << st.q().value(0).toString();
    return ids;
}

// Removes an account and its data, and returns the object keys of its files. Nullopt means that
// the account is gone or no longer due, and nothing was changed.
std::optional<QStringList> SqlStorage::removeUser(const QString& id, qint64 asOf) {
    return inWriteTransaction([&]() -> std::optional<QStringList> {
        Connection& c = connection();
        {
            // Re-check inside the transaction: a restore may have happened meanwhile.
            Statement st(c,
                         "SELECT 1 FROM users WHERE id = ? AND deletion_scheduled_at IS NOT NULL "
                         "AND deletion_scheduled_at <= ?",
                         {id, asOf});
            if (!st.next()) return std::nullopt;
        }
        QStringList keys;
        {
            // Collected before the records are deleted on the next step, because the keys are the
            // result of this method.
            Statement st(c, "SELECT object_key FROM files WHERE user_id = ?", {id});
            while (st.next())
                keys << st.q().value(0).toString();
        }
        Statement(c, "DELETE FROM files WHERE user_id = ?", {id});
        QStringList catalogs;
        {
            // The ids are read to the end and the statement is closed before the catalogs are
            // dropped, so no read is open on the table being changed.
            Statement st(c, "SELECT id FROM catalogs WHERE user_id = ?", {id});
            while (st.next())
                catalogs << st.q().value(0).toString();
        }
        // The counter's lock holds up the other catalog writers, so it is taken only when there is
        // a catalog to remove.
        if (!catalogs.isEmpty()) {
            ChangeCounter rev(c);
            // Each catalog gets its own revision and its own entry in deleted_catalogs; those
            // entries stay after the user is gone.
            for (const QString& catalog : catalogs)
                dropCatalogData(catalog, id, rev.next(), asOf);
            rev.save();
        }
        // dropCatalogData removed the operations on the user's own catalogs; this takes those the
        // user made on others.
        Statement(c, "DELETE FROM row_ops WHERE user_id = ?", {id});
        Statement(c, "DELETE FROM refresh_tokens WHERE user_id = ?", {id});
        Statement(c, "DELETE FROM password_resets WHERE user_id = ?", {id});
        Statement(c, "DELETE FROM sessions WHERE user_id = ?", {id});
        // The account's own row goes last, after the rows that carry its id.
        Statement(c, "DELETE FROM users WHERE id = ?", {id});
        return keys;
    });
}

// Tokens go first, because the last statement removes the sessions that are left without one.
// Tokens already exchanged stay until they expire, so a second use can be recognised up to then.
void SqlStorage::removeExpiredTokens(qint64 now) {
    inWriteTransaction([&] {
        Connection& c = connection();
        Statement(c, "DELETE FROM refresh_tokens WHERE expires_at <= ?", {now});
        Statement(c, "DELETE FROM password_resets WHERE expires_at <= ?", {now});
        Statement(c, "DELETE FROM rate_limits WHERE window_end <= ?", {now});
        Statement(c,
                  "DELETE FROM sessions WHERE NOT EXISTS "
                  "(SELECT 1 FROM refresh_tokens r WHERE r.session_id = sessions.id)",
                  {});
    });
}

// ---- rate-limit counters

RateCount SqlStorage::countRateEvent(const QString& keyHash, qint64 now, qint64 windowMicros) {
    // One statement: concurrent servers each see their own increment.
    Statement st(connection(),
                 "INSERT INTO rate_limits (key_hash, hits, window_end) VALUES (?, 1, ?) "
                 "ON CONFLICT (key_hash) DO UPDATE SET "
                 "hits = CASE WHEN rate_limits.window_end <= ? THEN 1 ELSE rate_limits.hits + 1 END, "
                 "window_end = CASE WHEN rate_limits.window_end <= ? THEN excluded.window_end "
                 "ELSE rate_limits.window_end END "
                 "RETURNING hits, window_end",
                 {keyHash, now + windowMicros, now, now});
    if (!st.next()) throw StorageError("rate-limit counter not returned");
    // Traced with a window of 60: an event at 100 gives 1 hit and an end of 160, one at 150 gives
    // 2 hits with the same end, and one at 160 finds the window over and starts again with 1 hit
    // and an end of 220.
    return RateCount{st.q().value(0).toInt(), st.q().value(1).toLongLong()};
}

// Looks at a counter without adding to it. A window that has ended counts as no counter, even if
// its row has not been cleaned up yet.
std::optional<RateCount> SqlStorage::findRateCount(const QString& keyHash, qint64 now) {
    Statement st(connection(),
                 "SELECT hits, window_end FROM rate_limits WHERE key_hash = ? AND window_end > ?",
                 {keyHash, now});
    if (!st.next()) return std::nullopt;
    return RateCount{st.q().value(0).toInt(), st.q().value(1).toLongLong()};
}

// The next event for this key starts a new window with one hit.
void SqlStorage::clearRateCount(const QString& keyHash) {
    Statement(connection(), "DELETE FROM rate_limits WHERE key_hash = ?", {keyHash});
}

} // namespace storage
