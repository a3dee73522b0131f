// Merging a catalogs backup into the real orquel-server: which entries are
// skipped, overwritten or created, how owners and dates are compared, and what
// a failed lookup does.
#include "BackendStateFixture.h"
#include "ScriptedHttpServer.h"
#include "viewmodels/BackupViewModel.h"
#include "viewmodels/CatalogBackupMerge.h"

using testing_support::runTask;

namespace {

// Builds a row for the single column "A", the one that `createCatalog` and `entryOf` declare. Both
// dates get the same value.
CatalogRow rowOf(const QString& id, const QString& text) {
    CatalogRow r;
    r.id = id;
    r.data = OrderedStringMap{{QStringLiteral("A"), text}};
    r.createdAt = DateTime::now();
    r.updatedAt = r.createdAt;
    return r;
}

QStringList rowTexts(const Catalog& c) {
    QStringList out;
    for (const CatalogRow& r : c.rows)
        out << r.data.value(QStringLiteral("A"));
    return out;
}

// An ISO-8601 text of `when` in local wall-clock time, without zone.
QString localText(const DateTime& when) {
    // The zone is lost in this text, so a reader has to assume local time to get the same instant
    // back.
    return when.toLocal().toIso8601();
}

// Each test starts with a catalog VENTAS that belongs to Bea and with the administrator signed in.
// Merges therefore run as a different user from the owner, which is what makes kept and lost
// owners visible.
class CatalogMergeTest : public BackendStateTest {
protected:
    void SetUp() override {
        BackendStateTest::SetUp();
        bea = signUp("bea");
        // Created while Bea's session is active, so the catalog is hers. The session is cleared
        // and the administrator signs in afterwards; the other order would give VENTAS to the
        // administrator and spoil the owner checks.
        ventas = createCatalog("VENTAS", {"uno", "dos"});
        runTask(ApiBackend::instance().clearSession());
        // The administrator is made through the server's command line, with the password passed on
        // standard input, and then logs in over the API like other users.
        const auto r = server->command(
            {"admin", "create", "--email", "root@example.com", "--username", "root", "--name", "Jefa"},
            QByteArray("secreto-root\n"));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto admin = runTask(ApiBackend::instance().login("root@example.com", "secreto-root"));
        ASSERT_TRUE(admin.has_value());
        adminId = admin->id;
    }

    // Works in two steps, since creation takes the columns but no rows: the rows follow in an
    // update. Row ids count from "1".
    Catalog createCatalog(const QString& name, const QStringList& rows) {
        Catalog c = runTask(ApiBackend::instance().createCatalog({"A"}, "Descripción de " + name, name));
        for (int i = 0; i < rows.size(); ++i)
            c.rows << rowOf(QString::number(i + 1), rows[i]);
        runTask(ApiBackend::instance().updateCatalogFromObject(c));
        // Read back so the caller holds the dates as the server stored them; the tests compare
        // backup dates against this `updatedAt`. The result is dereferenced unchecked, so the
        // catalog must exist.
        return *runTask(ApiBackend::instance().getCatalogById(c.id));
    }

    // A backup entry as the catalogs backup writes it.
    json::Object entryOf(const QString& name, const QString& owner, const QStringList& rows,
                         const std::optional<QString>& updatedAt) {
        // Goes through `Catalog::toJson` to get the real key names, then strips the id and both
        // dates. Without `updatedAt` the entry has no date at all, and a test that wants a match
        // by id inserts "_id" itself.
        Catalog c;
        c.name = name;
        c.description = "Restaurado de " + name;
        c.userId = owner;
        c.columns = {"A"};
        for (int i = 0; i < rows.size(); ++i)
            c.rows << rowOf(QString::number(i + 1), rows[i]);
        c.miniatura = QStringLiteral("https://example.com/%1.jpg").arg(name);
        json::Object o = c.toJson();
        o.remove(u"_id");
        o.remove(u"createdAt");
        o.remove(u"updatedAt");
        if (updatedAt) o.append("updatedAt", *updatedAt);
        return o;
    }

    // Merges without cancel or progress callbacks; the cancellation test calls the service
    // directly for those.
    static CatalogMergeCounts merge(const QList<json::Object>& entries) {
        json::Array array;
        for (const json::Object& e : entries)
            array.emplace_back(e);
        return runTask(CatalogBackupMerge::merge(array));
    }

    static QList<Catalog> all() { return runTask(ApiBackend::instance().getCatalogs(true, true)); }
    // Compares the whole name without regard to case: "ventas" finds VENTAS but not "Ventas 2".
    static QList<Catalog> named(const QString& name) {
        QList<Catalog> out;
        for (const Catalog& c : all())
            if (c.name.compare(name, Qt::CaseInsensitive) == 0) out << c;
        return out;
    }

    User bea;
    // A snapshot from before the merges; it does not follow later changes on the server.
    Catalog ventas;
    QString adminId;
};

// One row per kind of entry: how it is matched and what happens to it.
TEST_F(CatalogMergeTest, EachEntryIsSkippedUpdatedOrCreatedByItsCounterpart) {
    // One hour is 3,600,000,000 microseconds, more than 32 bits hold, hence the LL. `later` is
    // newer than the stored catalog and `earlier` older, by a margin that the running time of the
    // test does not eat up.
    const DateTime later = DateTime::nowUtc().addMicroseconds(3600LL * 1000000);
    const DateTime earlier = ventas.updatedAt.addMicroseconds(-3600LL * 1000000);
    struct Case {
        const char* what;
        json::Object entry;
        int created, updated, skipped, ownerNotKept;
    };
    // Takes the entry by value, so the caller's copy stays without an id. The id may be plain text
    // or an object such as {"$oid": ...}.
    auto withId = [](json::Object e, const json::Value& id) {
        e.insert("_id", id);
        return e;
    };
    const QString unknownId = QStringLiteral("noExisteEsteId123");
    // The order of the rows matters, because they share one backend. The fourth renames VENTAS to
    // "Ventas 2", and the two later rows of that name would have nothing to be confused with if it
    // had not run. The numbers are created, updated, skipped and ownerNotKept. The last one is 1
    // when an entry names an owner other than the administrator who creates the catalog, and 0
    // when the owner is empty or is the administrator.
    const QList<Case> cases{
        {"same id, backup older: skipped",
         withId(entryOf("VENTAS", bea.id, {"viejo"}, earlier.toIso8601()), ventas.id), 0, 0, 1, 0},
        {"same id, no date: skipped", withId(entryOf("VENTAS", bea.id, {"viejo"}, std::nullopt), ventas.id),
         0, 0, 1, 0},
        {"same id, date that does not read: skipped",
         withId(entryOf("VENTAS", bea.id, {"viejo"}, QString("ayer")), ventas.id), 0, 0, 1, 0},
        {"same id as {$oid}, backup newer: updated",
         withId(entryOf("Ventas 2", bea.id, {"nuevo"}, later.toIso8601()),
                json::Value(json::Object{{"$oid", ventas.id}})),
         0, 1, 0, 0},
        {"unknown id, no name match: created",
         withId(entryOf("Compras", bea.id, {"c1", "c2"}, {}), unknownId), 1, 0, 0, 1},
        {"owner is a prefix of the real owner (u1 vs u12): created anew",
         entryOf("ventas 2", bea.id.left(bea.id.size() - 1), {"p"}, later.toIso8601()), 1, 0, 0, 1},
        {"empty owner: created anew, nothing to keep", entryOf("Ventas 2", QString(), {"e"}, std::nullopt), 1,
         0, 0, 0},
        {"own catalog, owner kept", entryOf("Mío", adminId, {"m"}, std::nullopt), 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Merging one entry at a time makes the counts belong to that row alone.
        const CatalogMergeCounts counts = merge({c.entry});
        EXPECT_EQ(counts.created, c.created);
        EXPECT_EQ(counts.updated, c.updated);
        EXPECT_EQ(counts.skipped, c.skipped);
        EXPECT_EQ(counts.errors, 0);
        EXPECT_EQ(counts.ownerNotKept, c.ownerNotKept);
    }

    // The update kept the id and creation date and brought the backup's contents.
    const Catalog updated = *runTask(ApiBackend::instance().getCatalogById(ventas.id));
    EXPECT_EQ(updated.name, "Ventas 2");
    EXPECT_EQ(rowTexts(updated), QStringList{"nuevo"});
    // Still Bea, although the administrator ran the merge: an update leaves the owner in place,
    // whereas a created catalog goes to whoever is signed in.
    EXPECT_EQ(updated.userId, bea.id);
    EXPECT_EQ(updated.createdAt, ventas.createdAt);
    EXPECT_EQ(updated.miniatura, QString("https://example.com/Ventas 2.jpg"));
    // Created catalogs come back with their rows and picture.
    const QList<Catalog> compras = named("Compras");
    ASSERT_EQ(compras.size(), 1);
    EXPECT_EQ(rowTexts(compras[0]), (QStringList{"c1", "c2"}));
    EXPECT_EQ(compras[0].miniatura, QString("https://example.com/Compras.jpg"));
    EXPECT_EQ(compras[0].userId, adminId);
    // The id in the backup is not reused for a created catalog; the server assigns its own.
    EXPECT_NE(compras[0].id, unknownId);
    // "Ventas 2": the updated one plus the two created anew.
    EXPECT_EQ(named("Ventas 2").size(), 3);
}

TEST_F(CatalogMergeTest, NameAndOwnerMatchIgnoresCaseAndComparesCleanedIds) {
    // The same date serves all four rounds and must still count as newer after the rounds before
    // have updated the catalog.
    const DateTime later = DateTime::nowUtc().addMicroseconds(3600LL * 1000000);
    for (const json::Value& owner :
         {json::Value(bea.id), json::Value(" " + bea.id + " "), json::Value(json::Object{{"$oid", bea.id}}),
          json::Value(QStringLiteral("ObjectId(\"%1\")").arg(bea.id))}) {
        SCOPED_TRACE(owner.textForm().toStdString());
        // No "_id", so the match rests on name and owner. The name is in lower case and the stored
        // one in capitals, and the empty owner is replaced in the next line by one of the four
        // spellings of Bea's id.
        json::Object e = entryOf("ventas", QString(), {"por nombre"}, later.toIso8601());
        e.insert("userId", owner);
        const CatalogMergeCounts counts = merge({e});
        EXPECT_EQ(counts.updated, 1);
        EXPECT_EQ(counts.created, 0);
    }
    // "Owner" comes before "userId"; null counts as absent.
    json::Object e = entryOf("VENTAS", "otro", {"x"}, later.toIso8601());
    e.insert("Owner", json::Value());
    // The entry now has "otro" in "userId", null in "Owner" and Bea in "CreatedBy". The null is
    // passed over and "CreatedBy" wins over "userId".
    e.insert("CreatedBy", bea.id);
    EXPECT_EQ(CatalogBackupMerge::ownerOf(e), bea.id);
    // Four merges and still one catalog: they updated the same one and left no copies.
    EXPECT_EQ(named("ventas").size(), 1);
    EXPECT_EQ(rowTexts(named("ventas")[0]), QStringList{"por nombre"});
}

// Backup dates with a zone are instants; without one they are local wall-clock
// times (TZ=Europe/Madrid, an hour ahead of UTC in December).
TEST_F(CatalogMergeTest, DatesWithAndWithoutZoneCompareAsInstants) {
    // Half an hour is less than the zone's offset, which is what makes a wrong reading show. With
    // a stored time of 10:00 UTC and a zone one hour ahead, the earlier instant 09:30 UTC is
    // written as 10:30; taken as UTC, it would look newer and cause an update. The row that does
    // update comes last, so the rows before it are compared with the date held in `existing`.
    const DateTime existing = ventas.updatedAt;
    const DateTime halfHourLater = existing.addMicroseconds(30LL * 60 * 1000000);
    const DateTime halfHourEarlier = existing.addMicroseconds(-30LL * 60 * 1000000);
    struct Case {
        const char* what;
        QString date;
        bool updates;
    };
    // Read as UTC by mistake, the local texts would be an hour off and flip the answer.
    const QList<Case> cases{
        {"earlier, with Z", halfHourEarlier.toUtc().toIso8601(), false},
        {"earlier, local without zone", localText(halfHourEarlier), false},
        {"later, local without zone", localText(halfHourLater), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json::Object e = entryOf("VENTAS", bea.id, {c.what}, c.date);
        e.insert("_id", ventas.id);
        const CatalogMergeCounts counts = merge({e});
        EXPECT_EQ(counts.updated, c.updates ? 1 : 0);
        EXPECT_EQ(counts.skipped, c.updates ? 0 : 1);
    }
    // A date with an offset: 12:00+05:00 is 07:00 UTC.
    const auto withOffset =
        CatalogBackupMerge::backupDateOf(json::Object{{"UpdatedAt", "2025-03-05T12:00:00+05:00"}});
    ASSERT_TRUE(withOffset);
    EXPECT_EQ(withOffset->toUtc().hour(), 7);
    // The first present key decides, even when it does not read.
    EXPECT_FALSE(
        CatalogBackupMerge::backupDateOf(json::Object{{"UpdatedAt", "nunca"}, {"createdAt", "2025-03-05"}}));
}

TEST_F(CatalogMergeTest, FailedLookupIsAnErrorNeverNotFound) {
    // The client talks to the server through a proxy that can fail lookups.
    bool failLookups = true;
    // The lambda captures by reference, so clearing `failLookups` later changes the behaviour of
    // the running proxy.
    ScriptedHttpServer proxy([&](const ScriptedHttpServer::Request& r) {
        ScriptedHttpServer::Response out;
        // GETs alone fail. Creating and updating still pass through, so a merge that took the
        // failure for "not found" would really create a duplicate.
        if (failLookups && r.method == "GET" && r.path.startsWith("/api/catalog")) {
            out.status = 500;
            out.body = R"({"message":"Error interno"})";
            return out;
        }
        std::string path = r.path.toStdString();
        // The path arrives without its query, so it has to be put back before forwarding.
        if (!r.query.isEmpty()) path += "?" + r.query.toStdString();
        std::vector<std::pair<std::string, std::string>> headers;
        // The token must be passed on, or the real server would see requests without a session.
        if (r.headers.contains("authorization"))
            headers.emplace_back("Authorization", r.headers.value("authorization").toStdString());
        const bool hasBody = r.method == "POST" || r.method == "PUT";
        const auto answer = server->request(r.method.toStdString(), path,
                                            hasBody ? std::optional<QByteArray>(r.body) : std::nullopt,
                                            "application/json", {}, headers);
        // A status of 0 becomes 502, so the client receives an HTTP error instead of an invalid
        // status.
        out.status = answer.status ? answer.status : 502;
        out.body = answer.body;
        out.contentType = QByteArray::fromStdString(answer.contentType);
        return out;
    });
    // The address is set before the client is reset, so that the client built next talks to the
    // proxy.
    EnvConfig::globalEnvMap().insert("API_BASE_URL", proxy.baseUrl());
    ApiClient::resetForTests(); // the session's tokens stay in the secure store

    const DateTime later = DateTime::nowUtc().addMicroseconds(3600LL * 1000000);
    // Both VENTAS entries carry a date that would win, so nothing but the failed lookup keeps them
    // from being written. The first needs the lookup by id, the second the list.
    json::Object byId = entryOf("VENTAS", bea.id, {"x"}, later.toIso8601());
    byId.insert("_id", ventas.id);
    const json::Object byName = entryOf("Ventas", bea.id, {"y"}, later.toIso8601());
    const json::Object fresh = entryOf("Nuevo", QString(), {"z"}, std::nullopt);
    const CatalogMergeCounts counts = merge({byId, byName, fresh});
    EXPECT_EQ(counts.errors, 2);  // the id lookup and the list both answered 500
    EXPECT_EQ(counts.created, 1); // an entry without id or owner needs no lookup
    EXPECT_EQ(counts.updated, 0);

    failLookups = false;
    EXPECT_EQ(named("ventas").size(), 1); // no duplicate of VENTAS
    // The original rows are still there, so neither failed entry overwrote the catalog.
    EXPECT_EQ(rowTexts(named("ventas")[0]), (QStringList{"uno", "dos"}));
    EXPECT_EQ(named("Nuevo").size(), 1);
}

TEST_F(CatalogMergeTest, CancelStopsBetweenEntriesAndBadEntriesAreCounted) {
    json::Array entries;
    entries.emplace_back(json::Value(42)); // not an object: skipped
    json::Object badRows = entryOf("Filas rotas", QString(), {}, std::nullopt);
    badRows.insert("rows", "no es una lista");
    entries.emplace_back(badRows); // cannot be read: an error, nothing created
    entries.emplace_back(entryOf("Primero", QString(), {"1"}, std::nullopt));
    entries.emplace_back(entryOf("Segundo", QString(), {"2"}, std::nullopt));
    // Progress is reported before an entry is handled, and the cancel check comes before that
    // report. For the third entry the report (2, 4) sets `seen` to 3 and the entry is still
    // created; the check before the fourth then stops the merge, so no (3, 4) appears.
    int seen = 0;
    QList<QPair<int, int>> progress;
    const CatalogMergeCounts counts = runTask(CatalogBackupMerge::merge(
        entries, [&] { return seen >= 3; },
        [&](int done, int total) {
            progress << qMakePair(done, total);
            seen = done + 1;
        }));
    EXPECT_TRUE(counts.cancelled);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.errors, 1);
    EXPECT_EQ(counts.created, 1);
    EXPECT_TRUE(named("Filas rotas").isEmpty());
    EXPECT_EQ(named("Primero").size(), 1);
    EXPECT_TRUE(named("Segundo").isEmpty());
    EXPECT_EQ(progress, (QList<QPair<int, int>>{{0, 4}, {1, 4}, {2, 4}}));
}

// What the restore says: only a restore that restored something without
// failures is announced as done.
TEST(CatalogRestoreSummary, OnlyARealRestoreIsAnnouncedAsDone) {
    // The numbers in the braces are created, updated, skipped, errors and ownerNotKept, followed
    // by the cancelled flag.
    struct Case {
        CatalogMergeCounts counts;
        bool isError;
        QString firstLine;
    };
    // One catalog was created before the stop, yet the summary must speak of a cancellation and
    // not of a success.
    CatalogMergeCounts cancelled;
    cancelled.created = 1;
    cancelled.cancelled = true;
    const QList<Case> cases{
        {{2, 1, 0, 0, 0, false}, false, "✅ Backup restaurado correctamente"},
        {{0, 0, 3, 0, 0, false}, false, "Nada que restaurar: los catálogos del backup ya están al día"},
        {{0, 0, 1, 2, 0, false}, true, "No se restauró ningún catálogo"},
        {{1, 0, 0, 1, 0, false},
         true,
         "⚠️ Backup restaurado en parte: algunos catálogos no se pudieron restaurar"},
        {cancelled, true, "Restauración cancelada"},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a summary that forgets to write the
        // flag fails the check.
        bool isError = !c.isError;
        const QString text = BackupViewModel::catalogRestoreSummary(c.counts, &isError);
        EXPECT_EQ(isError, c.isError) << text.toStdString();
        EXPECT_EQ(text.section('\n', 0, 0), c.firstLine);
    }
    // Checks the whole text, including the owner warning that follows the counts. The call leaves
    // out the error flag, which is optional.
    CatalogMergeCounts lost{2, 0, 0, 0, 2, false};
    EXPECT_EQ(
        BackupViewModel::catalogRestoreSummary(lost),
        "✅ Backup restaurado correctamente\nCatálogos nuevos: 2\nCatálogos actualizados: 0\nOmitidos: 0\n"
        "Errores: 0\n⚠️ Propietario original no conservado en 2 catálogos nuevos: quedan a nombre del "
        "administrador");
}

} // namespace
