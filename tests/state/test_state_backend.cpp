/*
 * Drives the catalog, catalog detail and session view models against a running test server, with a
 * link object standing for the network state. Actions go in through a view model or directly
 * through the sync and API services, and `runTask` waits for each awaited task to finish. Results
 * are then compared in several places: the view model's own state, what the server holds, the
 * stored items and the number of `changed` signals. Row edits return before they are saved, so the
 * tests call `waitForSaves` before reading the server. Offline work stays queued until the link
 * returns or a sync is started.
 */
#include "BackendStateFixture.h"
#include "utils/Log.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/CatalogDetailViewModel.h"
#include "viewmodels/CatalogViewModel.h"

#include <QSignalSpy>
#include <QThread>

using testing_support::runTask;

namespace {

// ---------------------------------------------------------------- catalog list

class CatalogListTest : public BackendStateTest {};

TEST_F(CatalogListTest, StartOfflineThenTheLinkReturnsWithQueuedRecords) {
    // The first record is created while online so that it is both on the server and in the local
    // cache. Without it the offline load further down would have no cached list to show.
    const User ana = signUp("ana");
    runTask(sync().createCatalog({"A"}, "creado con red", "Primero", ana.id));
    link->setOnline(false);
    CatalogViewModel vm;
    settle(); // the listener starts right after construction
    EXPECT_TRUE(vm.isListening());
    runTask(vm.loadCatalogs(ana.id, false));
    EXPECT_TRUE(vm.isOffline());
    EXPECT_FALSE(vm.errorMessage().has_value());
    ASSERT_EQ(vm.catalogs().size(), 1); // the cached list

    // Creating while offline still succeeds: the list grows to 2 at once, while the server stays
    // at 1 until the queued record is replayed.
    EXPECT_TRUE(runTask(vm.createCatalog({"B"}, "creado sin red", "Segundo", ana.id)));
    EXPECT_EQ(vm.catalogs().size(), 2);
    EXPECT_EQ(backendCatalogs().size(), 1);

    QSignalSpy spy(&vm, &ViewModel::changed);
    link->change(true);
    // Both conditions are needed. The server can already hold the second record while the sync is
    // still finishing, and the check for pending work below would then run too early.
    EXPECT_TRUE(waitUntil([&] { return backendCatalogs().size() == 2 && !sync().isSyncing(); }));
    EXPECT_FALSE(vm.isOffline());
    EXPECT_GE(spy.count(), 1);
    EXPECT_FALSE(runTask(storage().hasPendingSync()));

    // The link goes away: only the mark changes.
    spy.clear();
    link->change(false);
    EXPECT_TRUE(waitUntil([&] { return vm.isOffline(); }));
    EXPECT_EQ(spy.count(), 1);
    // And returns with nothing queued: nothing is sent. (The list read again
    // after the replay above may still be on its way: let it arrive first.)
    settle(300);
    // The server log serves as a request counter, by its number of line breaks. An equal count
    // before and after the link returns shows that no request was made.
    const int requestsBefore = int(server->log().count('\n'));
    link->change(true);
    EXPECT_TRUE(waitUntil([&] { return !vm.isOffline(); }));
    // Leaves time for an unexpected request to reach the log; comparing at once could pass before
    // it arrived.
    settle(100);
    EXPECT_EQ(int(server->log().count('\n')), requestsBefore);
}

TEST_F(CatalogListTest, ReplaceAndSyncWhileOffline) {
    const User ana = signUp("ana");
    CatalogViewModel vm;
    runTask(vm.createCatalog({"A"}, "una descripción", "Uno", ana.id));
    ASSERT_EQ(vm.catalogs().size(), 1);
    QSignalSpy spy(&vm, &ViewModel::changed);
    CatalogSummary other;
    other.catalog.id = "unknown";
    vm.replaceCatalog(other);
    EXPECT_EQ(spy.count(), 0); // not in the list: no change, no notification
    // A changed copy keeps the id of the listed entry, and that is how the replacement finds its
    // place. The entry with id "unknown" above matches nothing.
    CatalogSummary changed = vm.catalogs()[0];
    changed.catalog.name = "Uno cambiado";
    changed.rowCount = 3;
    vm.replaceCatalog(changed);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(vm.catalogs()[0].catalog.name, "Uno cambiado");
    EXPECT_EQ(vm.catalogs()[0].rowCount, 3);

    // The first argument is the catalog as it stands now, and the others are the new values. The
    // result is checked both in the list and on the server, under its new name.
    EXPECT_TRUE(runTask(vm.updateCatalog(vm.catalogs()[0].catalog, {"A", "B"}, "otra descripción", "Uno bis",
                                         QString("img/x.jpg"))));
    EXPECT_EQ(vm.catalogs()[0].catalog.miniatura, QString("img/x.jpg"));
    EXPECT_EQ(backendCatalogs().value("Uno bis").columns, (QStringList{"A", "B"}));

    link->setOnline(false);
    // A sync asked for while offline reports an error, unlike loading the list offline, which
    // falls back to the cache and leaves the error empty.
    runTask(vm.syncPendingData(false, ana.id));
    EXPECT_EQ(vm.errorMessage(), QString("Sin conexión a internet. No se puede sincronizar."));
    EXPECT_TRUE(vm.isOffline());

    link->setOnline(true);
    EXPECT_TRUE(runTask(vm.deleteCatalog(vm.catalogs()[0].catalog.id)));
    EXPECT_TRUE(vm.catalogs().isEmpty());
    EXPECT_TRUE(backendCatalogs().isEmpty());
}

// ---------------------------------------------------------------- catalog detail

TEST_F(CatalogListTest, QuickEditsLeaveTheBackendWithTheLastState) {
    const User ana = signUp("ana");
    const Catalog created =
        runTask(ApiBackend::instance().createCatalog({"A"}, "para editar rápido", "Rápido"));
    // Declared before the view model because the callback holds a reference to it, so it has to
    // outlive the view model.
    QList<CatalogSummary> told;
    CatalogDetailViewModel vm(created, [&](const CatalogSummary& c) { told << c; });
    // None of these edits is awaited, so saves can still be under way when the next change comes.
    // Rows 0 to 7 are added, the first is edited and "1" is deleted, which leaves 7 rows: the
    // edited one and "2" to "7".
    for (int i = 0; i < 8; ++i)
        vm.addRow(OrderedStringMap{{"A", QString::number(i)}}, RowFiles());
    vm.updateRow(0, OrderedStringMap{{"A", "primera editada"}}, RowFiles());
    vm.deleteRow(1);
    runTask(vm.waitForSaves());
    EXPECT_FALSE(vm.saveError().has_value());
    const auto back = runTask(ApiBackend::instance().getCatalogById(created.id));
    ASSERT_TRUE(back.has_value());
    QStringList values;
    for (const auto& r : back->rows)
        values << r.data.value(u"A");
    EXPECT_EQ(values, (QStringList{"primera editada", "2", "3", "4", "5", "6", "7"}));
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.last().rowCount, 7);
}

// Undo and redo of row changes: each sequence runs against the real server and
// the rows on screen, and what the server holds after the saves settle, must
// both be the expected ones.
QStringList cellsOf(const QList<CatalogRow>& rows) {
    // Row order is kept, so comparing these lists also catches a row that was restored in the
    // wrong place.
    QStringList values;
    for (const auto& r : rows)
        values << r.data.value(u"A");
    return values;
}

// Steps: "+x" adds x, "=i:x" edits the row at page index i to x, "-i" deletes
// the row at page index i, "*x,y" imports x and y in one step, "u" undoes, "r" redoes.
void runSteps(CatalogDetailViewModel& vm, const QStringList& steps) {
    for (const QString& step : steps) {
        // For "=1:a2" the argument is "1:a2": the part before the first colon gives index 1 and
        // everything after it gives the text "a2". A step must not be empty, and an unknown first
        // character does nothing.
        const QString arg = step.mid(1);
        switch (step.at(0).unicode()) {
        case '+':
            vm.addRow(OrderedStringMap{{"A", arg}}, RowFiles());
            break;
        case '=':
            vm.updateRow(arg.section(':', 0, 0).toInt(), OrderedStringMap{{"A", arg.section(':', 1)}},
                         RowFiles());
            break;
        case '-':
            vm.deleteRow(arg.toInt());
            break;
        case '*': {
            QList<CatalogDetailViewModel::NewRow> rows;
            for (const QString& v : arg.split(','))
                rows.append({OrderedStringMap{{"A", v}}, RowFiles()});
            // One call for the whole list makes the import a single undo step, and the text passed
            // here is what `undoText` later returns for it.
            vm.addRows(rows, "importar filas");
            break;
        }
        case 'u':
            vm.undo();
            break;
        case 'r':
            vm.redo();
            break;
        }
    }
}

TEST_F(CatalogListTest, UndoAndRedoOfRowChangesReachTheBackend) {
    signUp("ana");
    // Each case starts from one row "x" that exists before the view model does, so no undo can
    // remove it. An empty `undoText` means nothing is left to undo. The last case goes x,a then
    // x,a2 then a2; three undos lead back to x and three redos to a2 again, with the deletion as
    // the next step to undo.
    struct Case {
        const char* name;
        QStringList steps;
        QStringList rows;
        QString undoText; // what the next undo would do
    } cases[] = {
        {"undo an addition", {"+a", "+b", "u"}, {"x", "a"}, "añadir fila"},
        {"undo and redo an addition", {"+a", "u", "r"}, {"x", "a"}, "añadir fila"},
        {"undo an edit", {"=0:y", "u"}, {"x"}, ""},
        {"undo a deletion puts the row back in its place",
         {"+a", "+b", "-1", "u"},
         {"x", "a", "b"},
         "añadir fila"},
        {"undo an import in one step", {"*p,q,r", "u"}, {"x"}, ""},
        {"redo an import", {"*p,q", "u", "r"}, {"x", "p", "q"}, "importar filas"},
        {"a new change drops the redo steps", {"+a", "u", "+b", "r"}, {"x", "b"}, "añadir fila"},
        {"undo everything then redo everything",
         {"+a", "=1:a2", "-0", "u", "u", "u", "r", "r", "r"},
         {"a2"},
         "eliminar fila"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh catalog for each case keeps rows and undo steps of one case out of the next.
        Catalog created =
            runTask(ApiBackend::instance().createCatalog({"A"}, "para deshacer cambios", c.name));
        CatalogRow first;
        first.id = "1";
        first.originalId = "1";
        first.data.append("A", "x");
        created.rows = {first};
        // As the server stored it: the row with its revision.
        created = runTask(ApiBackend::instance().putCatalog(created)).value();
        CatalogDetailViewModel vm(created, {});
        runSteps(vm, c.steps);
        // The rows on screen are checked before waiting for the saves, since undo and redo change
        // them at once. The server is compared with the same expected rows afterwards.
        EXPECT_EQ(cellsOf(vm.originalRows()), c.rows);
        EXPECT_EQ(vm.undoText(), c.undoText);
        runTask(vm.waitForSaves());
        EXPECT_FALSE(vm.saveError().has_value());
        const auto back = runTask(ApiBackend::instance().getCatalogById(created.id));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(cellsOf(back->rows), c.rows);
    }
}

TEST_F(CatalogListTest, ReloadFromTheServerClearsTheUndoSteps) {
    signUp("ana");
    const Catalog created = runTask(ApiBackend::instance().createCatalog({"A"}, "para recargar", "Recarga"));
    CatalogDetailViewModel vm(created, {});
    vm.addRow(OrderedStringMap{{"A", "a"}}, RowFiles());
    runTask(vm.waitForSaves());
    // Undo is still possible after the save has finished, so it is the reload below that clears
    // the steps and not the saving.
    ASSERT_TRUE(vm.canUndo());
    runTask(vm.reloadCatalog());
    EXPECT_FALSE(vm.canUndo());
    EXPECT_EQ(cellsOf(vm.originalRows()), QStringList{"a"});
}

TEST_F(CatalogListTest, UndoWhileOfflineIsReplayedWhenTheLinkReturns) {
    const User ana = signUp("ana");
    ASSERT_TRUE(runTask(sync().createCatalog({"A"}, "deshacer sin conexión", "Sin red", ana.id)));
    const Catalog created = runTask(storage().loadCatalogsLocally())[0];
    CatalogDetailViewModel vm(created, {});
    vm.addRow(OrderedStringMap{{"A", "a"}}, RowFiles());
    vm.addRow(OrderedStringMap{{"A", "b"}}, RowFiles());
    // These saves must finish before the link goes down, so that the server holds "a" and "b" as
    // the starting point for the offline changes.
    runTask(vm.waitForSaves());

    link->setOnline(false);
    // The rows go from a,b to b, then b2, back to b, back to a,b and finally to b again. The
    // replay must therefore end with just "b" on the server.
    vm.deleteRow(0);
    vm.updateRow(0, OrderedStringMap{{"A", "b2"}}, RowFiles());
    vm.undo(); // the edit
    vm.undo(); // the deletion
    vm.redo(); // the deletion again
    runTask(vm.waitForSaves());
    EXPECT_FALSE(vm.saveError().has_value());
    EXPECT_EQ(cellsOf(runTask(ApiBackend::instance().getCatalogById(created.id))->rows),
              (QStringList{"a", "b"})); // nothing reached the server yet

    link->setOnline(true);
    // The replay is started explicitly here, and awaiting it ensures that the server is read after
    // the queued changes have been sent.
    runTask(sync().syncPendingOperations());
    EXPECT_EQ(cellsOf(runTask(ApiBackend::instance().getCatalogById(created.id))->rows), QStringList{"b"});
}

// ---------------------------------------------------------------- session

class SessionTest : public BackendStateTest {};

TEST_F(SessionTest, RestoreWithAndWithoutStoredTokens) {
    {
        // With no stored tokens the restore still counts as finished and leaves no error: being
        // signed out is a normal start. The block ends this view model before the services are
        // reset.
        AuthViewModel vm;
        runTask(vm.restoreSession());
        EXPECT_TRUE(vm.restoreFinished());
        EXPECT_FALSE(vm.isAuthenticated());
        EXPECT_FALSE(vm.errorMessage().has_value());
    }
    const User ana = signUp("ana");
    ClientFixture::resetServices(); // the next start of the program
    AuthViewModel vm;
    QSignalSpy spy(&vm, &ViewModel::changed);
    runTask(vm.restoreSession());
    EXPECT_TRUE(vm.isAuthenticated());
    EXPECT_EQ(vm.currentUser()->id, ana.id);
    EXPECT_FALSE(vm.isLoading());
    EXPECT_GE(spy.count(), 2);
}

TEST_F(SessionTest, SignInRememberingOrNot) {
    signUp("ana");
    // Signing up leaves a session open, so it is cleared first to make the sign-in attempts start
    // signed out.
    runTask(ApiBackend::instance().clearSession());
    AuthViewModel vm;
    runTask(vm.signIn("ana", "", true));
    EXPECT_EQ(vm.errorMessage(), QString("Por favor, introduce usuario/email y contraseña"));
    runTask(vm.signIn("ana", "wrong", true));
    EXPECT_EQ(vm.errorMessage(), QString("Usuario/email o contraseña incorrectos"));
    EXPECT_FALSE(vm.isAuthenticated());

    // Without remembering, the sign-in name and user id are not stored, but the session tokens
    // are.
    runTask(vm.signIn("ana", "secreto-ana", false));
    EXPECT_TRUE(vm.isAuthenticated());
    EXPECT_FALSE(hasItem("authToken"));
    EXPECT_FALSE(hasItem("userId"));
    EXPECT_TRUE(hasItem("accessToken")); // the session still survives a restart
    EXPECT_TRUE(hasItem("refreshToken"));

    vm.signOut();
    EXPECT_FALSE(vm.isAuthenticated());
    // Signing out changes the view model at once, while the stored tokens go a little later.
    // Waiting here keeps that removal from overlapping with the next sign-in, which stores tokens
    // again.
    EXPECT_TRUE(waitUntil([&] { return !hasItem("accessToken"); }));
    runTask(vm.signIn("ANA@example.com", "secreto-ana", true));
    // The stored name is the account's address in lower case, not the text as it was typed.
    EXPECT_EQ(item("authToken"), "ana@example.com");
    EXPECT_EQ(item("userId"), vm.currentUser()->id);
}

QCoro::Task<void> threeRequests() {
    // QCoro tasks start running when called, so the three requests are under way together before
    // the first is awaited. Each has its own try block because a failure is expected, and one
    // failure must not skip waiting for the others.
    auto a = ApiBackend::instance().getCatalogs(false, false);
    auto b = ApiBackend::instance().fetchCurrentUser();
    auto c = ApiBackend::instance().getCatalogs(false, false);
    try {
        co_await std::move(a);
    } catch (...) {
    }
    try {
        co_await std::move(b);
    } catch (...) {
    }
    try {
        co_await std::move(c);
    } catch (...) {
    }
}

TEST_F(SessionTest, ExpiryIsShownOnceForSeveralExpiringRequests) {
    // The running server is replaced by one whose access tokens last 1 second. The sign-up has to
    // come after this, since the account and its tokens belong to the new server.
    server.reset();
    srvtest::ServerOptions shortLived;
    shortLived.accessTtlSeconds = 1;
    start(shortLived);
    signUp("ana");
    AuthViewModel vm;
    runTask(vm.restoreSession());
    ASSERT_TRUE(vm.isAuthenticated());
    // The session is restored first, while its tokens still work. With the stored refresh token
    // replaced, the access token cannot be renewed once it runs out, and the 2100 ms pause
    // outlasts its 1 second.
    setItem("refreshToken", "revoked-or-unknown");
    QThread::msleep(2100);
    QSignalSpy spy(&vm, &ViewModel::changed);
    runTask(threeRequests());
    EXPECT_FALSE(vm.isAuthenticated());
    EXPECT_EQ(vm.errorMessage(),
              QString("Tu sesión ha terminado. Si tu cuenta sigue activa, vuelve a iniciar sesión."));
    // Three requests run into the same expired session, yet a single notification is expected, so
    // the message is not shown again for each one.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(hasItem("accessToken"));
}

TEST_F(SessionTest, AccountDeletionWithAWrongPasswordKeepsTheSession) {
    signUp("ana");
    AuthViewModel vm;
    runTask(vm.restoreSession());
    // The result is an optional error text: filled when the deletion is refused, empty when it
    // succeeds. A refusal must leave the user signed in.
    const auto wrong = runTask(vm.deleteAccount("not-my-password"));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_FALSE(wrong->isEmpty());
    EXPECT_TRUE(vm.isAuthenticated());
    EXPECT_FALSE(runTask(vm.deleteAccount("secreto-ana")).has_value());
    EXPECT_FALSE(vm.isAuthenticated());

    // Registration opens the session by itself.
    EXPECT_TRUE(runTask(vm.registerUser("luis@example.com", "Luis", "secreto-luis", "luis")));
    EXPECT_TRUE(vm.isAuthenticated());
    // Registering the same address and user name a second time fails and leaves an error message.
    EXPECT_FALSE(runTask(vm.registerUser("luis@example.com", "Luis", "secreto-luis", "luis")));
    EXPECT_TRUE(vm.errorMessage().has_value());

    // Password reset request: always accepted for a known address.
    EXPECT_TRUE(runTask(vm.requestPasswordReset("luis@example.com")));
}

} // namespace
