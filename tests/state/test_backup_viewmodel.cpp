// The backups state object against the real orquel-server and a fake Google
// Drive on loopback.
#include "BackendStateFixture.h"
#include "FakeDriveSetup.h"
#include "services/google/DriveClient.h"
#include "utils/Log.h"
#include "viewmodels/BackupViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using testing_support::runTask;

namespace {

// A row for the one column "A", which the catalog "Libros" is created with.
CatalogRow rowOf(const QString& id, const QString& text) {
    CatalogRow r;
    r.id = id;
    r.data = OrderedStringMap{{QStringLiteral("A"), text}};
    r.createdAt = DateTime::now();
    r.updatedAt = r.createdAt;
    return r;
}

// Each test starts with the administrator signed in, Bea's catalog "Libros" with two rows on the
// server, and a fake Drive ready to receive backups.
class BackupViewModelTest : public BackendStateTest {
protected:
    void SetUp() override {
        // Has to come first: the server and the keychain used below belong to the base fixture.
        BackendStateTest::SetUp();
        bea = signUp("bea");
        // Made during Bea's session, so she is the owner. The restore test relies on this to see
        // the owner change to the administrator.
        Catalog c = runTask(ApiBackend::instance().createCatalog({"A"}, "Estantería de Bea", "Libros"));
        c.rows << rowOf("1", "Rayuela") << rowOf("2", "Ficciones");
        runTask(ApiBackend::instance().updateCatalogFromObject(c));
        // Kept so that a test can delete the catalog later, when Bea's session is gone.
        libros = c.id;
        runTask(ApiBackend::instance().clearSession());
        const auto r = server->command(
            {"admin", "create", "--email", "root@example.com", "--username", "root", "--name", "Jefa"},
            QByteArray("secreto-root\n"));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_TRUE(runTask(ApiBackend::instance().login("root@example.com", "secreto-root")).has_value());
        drive.setUp(*keychain);
    }
    void TearDown() override {
        // Gives replies and timers still under way a moment to finish while the fake Drive and the
        // server are alive. Then the parts go down in the reverse order of their set-up.
        settle(50);
        FakeDriveSetup::tearDown();
        BackendStateTest::TearDown();
    }

    // Asks the server anew on each call, so it shows the stored state and not what the view model
    // remembers. The name must match exactly, case included.
    QList<Catalog> named(const QString& name) {
        QList<Catalog> out;
        for (const Catalog& c : runTask(ApiBackend::instance().getCatalogs(true, true)))
            if (c.name == name) out << c;
        return out;
    }

    User bea;
    QString libros;
    FakeDriveSetup drive;
};

TEST_F(BackupViewModelTest, CatalogBackupIsCreatedListedDownloadedRestoredAndDeleted) {
    BackupViewModel vm;
    QList<bool> loadingSeen;
    // `isLoading` is false again once `runTask` returns, so the busy state has to be sampled at
    // each notification.
    QObject::connect(&vm, &ViewModel::changed, &vm, [&] { loadingSeen << vm.isLoading(); });
    runTask(vm.createCatalogBackup());
    EXPECT_EQ(vm.successMessage(), QString("Backup de catálogos creado correctamente en Google Drive"));
    EXPECT_FALSE(vm.errorMessage());
    EXPECT_FALSE(vm.isLoading());
    EXPECT_TRUE(loadingSeen.contains(true));
    ASSERT_EQ(vm.catalogBackups().size(), 1);
    // A copy, because the view model's list is emptied further down while the id is still needed.
    const BackupInfo backup = vm.catalogBackups()[0];
    EXPECT_TRUE(backup.name.startsWith("catalogs_backup_"));
    // The id is optional; the test stops here instead of dereferencing an empty one.
    ASSERT_TRUE(backup.id);
    EXPECT_GT(backup.size, 0);
    EXPECT_TRUE(vm.projectBackups().isEmpty()); // the reload after creating leaves projects alone

    const auto downloaded = runTask(vm.downloadBackup(*backup.id, BackupType::catalogs));
    // A catalogs backup comes back as a parsed document. A project backup fills `bytes` instead,
    // as the project test shows.
    ASSERT_TRUE(downloaded && downloaded->document);
    EXPECT_EQ(downloaded->type, "json");
    EXPECT_EQ(downloaded->document->value(u"count").toInt(), 1);
    EXPECT_EQ(downloaded->document->value(u"catalogs").toArray().size(), 1u);

    // The catalog goes; the restore brings it back with its rows, under the
    // administrator (the backend gives a new catalog to whoever creates it).
    runTask(ApiBackend::instance().deleteCatalog(libros));
    ASSERT_TRUE(named("Libros").isEmpty());
    runTask(vm.restoreCatalogBackup(*backup.id));
    EXPECT_FALSE(vm.errorMessage());
    // One catalog is new and its owner is not kept: the entry names Bea, but the administrator
    // creates the catalog. That is why a success text carries a warning.
    EXPECT_EQ(
        vm.successMessage(),
        QString("✅ Backup restaurado correctamente\nCatálogos nuevos: 1\nCatálogos actualizados: 0\n"
                "Omitidos: 0\nErrores: 0\n⚠️ Propietario original no conservado en 1 catálogos nuevos: "
                "quedan a nombre del administrador"));
    const QList<Catalog> back = named("Libros");
    ASSERT_EQ(back.size(), 1);
    ASSERT_EQ(back[0].rows.size(), 2);
    EXPECT_EQ(back[0].rows[0].data.value(QStringLiteral("A")), "Rayuela");
    EXPECT_EQ(back[0].rows[1].data.value(QStringLiteral("A")), "Ficciones");
    EXPECT_EQ(back[0].description, "Estantería de Bea");

    runTask(vm.deleteBackup(*backup.id, BackupType::catalogs));
    EXPECT_EQ(vm.successMessage(), QString("Backup eliminado correctamente"));
    EXPECT_TRUE(vm.catalogBackups().isEmpty());
    // Looks into the fake Drive itself, since an empty list in the view model alone would not
    // prove that the file is gone.
    EXPECT_TRUE(drive.filesWith("catalogs_backup").isEmpty());
    // Deleting it again fails with Drive's answer.
    runTask(vm.deleteBackup(*backup.id, BackupType::catalogs));
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_TRUE(vm.errorMessage()->startsWith("Error al eliminar backup: "))
        << vm.errorMessage()->toStdString();
}

TEST_F(BackupViewModelTest, ListingsAndTheirFailures) {
    BackupViewModel vm;
    runTask(vm.createUserBackup());
    EXPECT_EQ(vm.successMessage(), QString("Backup de usuarios creado correctamente en Google Drive"));
    ASSERT_EQ(vm.userBackups().size(), 1);
    // A project ZIP put into the folder by an earlier run.
    FakeGoogle::File zip;
    // Added straight to the fake Drive, behind the view model's back. The parent folder must be
    // the backups folder, or the listing would not find the file.
    zip.name = "project_backup_2025-03-05T09-07-01.123.zip";
    zip.mimeType = "application/zip";
    zip.parents = {drive.folderId()};
    zip.content = "PK";
    drive.google->addFile(zip);

    // Users without the option also refresh the project list.
    Log::Capture log;
    // The second argument is left at its default, which asks for the project list too. The log
    // capture is opened just before, so the warning can be attributed to this call.
    runTask(vm.loadBackups(BackupType::users));
    EXPECT_EQ(vm.projectBackups().size(), 1);
    EXPECT_TRUE(
        log.contains("⚠️ loadProjectBackups=true pero type != project, usando Google Drive en su lugar"));
    EXPECT_EQ(vm.successMessage(),
              QString("Backup de usuarios creado correctamente en Google Drive")); // kept

    // Drive not configured: users and project listings fail quietly, catalogs say so.
    EnvConfig::globalEnvMap().insert("GOOGLE_CLIENT_ID", "");
    // The service is reset after the setting was emptied, so that the next call meets the missing
    // configuration and not a service set up earlier.
    GoogleDriveBackupService::resetForTests();
    // Passing false leaves the projects out. The users list was filled before, so finding it empty
    // shows that a failed listing clears the old entries.
    runTask(vm.loadBackups(BackupType::users, false));
    EXPECT_TRUE(vm.userBackups().isEmpty());
    EXPECT_FALSE(vm.errorMessage());
    runTask(vm.loadBackups(BackupType::project));
    EXPECT_TRUE(vm.projectBackups().isEmpty());
    EXPECT_FALSE(vm.errorMessage());
    runTask(vm.loadBackups(BackupType::catalogs, false));
    // The same missing setting that stayed silent for users and projects becomes an error text for
    // catalogs.
    EXPECT_EQ(
        vm.errorMessage(),
        QString("Error al cargar backups: GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados "
                "en .env"));
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(BackupViewModelTest, CancelledBackupLeavesNoFileBehind) {
    BackupViewModel vm;
    // Cancelled before anything reached Drive: nothing is uploaded.
    auto running = vm.createCatalogBackup();
    // A QCoro task starts running when it is called and goes on until its first wait. The busy
    // state is therefore visible here, before the event loop has turned.
    EXPECT_TRUE(vm.isLoading());
    EXPECT_TRUE(vm.canCancel());
    vm.cancelRunning();
    // The task can be moved but not copied, so it is handed over to `runTask`.
    runTask(std::move(running));
    EXPECT_EQ(vm.errorMessage(), QString("Backup de catálogos cancelado"));
    EXPECT_FALSE(vm.successMessage());
    EXPECT_FALSE(vm.isLoading());
    EXPECT_FALSE(vm.canCancel());
    // Leaves time for a late upload to show up; checking at once could miss it.
    settle(300);
    EXPECT_TRUE(drive.filesWith("catalogs_backup").isEmpty());

    // Cancelled while the upload is on its way: the file that lands
    // afterwards is deleted again.
    drive.google->uploadAnswerDelayMs = 300;
    auto second = vm.createCatalogBackup();
    // Waits until Drive has received the upload. The 300 ms delay set above holds its answer back,
    // which opens the gap between a stored file and a known result in which the test cancels.
    ASSERT_TRUE(waitUntil([&] { return drive.google->count("POST", "/upload/drive/v3/files") >= 1; }));
    ASSERT_TRUE(vm.isLoading());
    vm.cancelRunning();
    runTask(std::move(second));
    EXPECT_EQ(vm.errorMessage(), QString("Backup de catálogos cancelado"));
    EXPECT_EQ(drive.filesWith("catalogs_backup").size(), 1); // stored, its answer still on the way
    // The file's removal follows the delayed upload answer, so it cannot be checked straight after
    // the cancellation. The wait lasts up to 5 seconds and ends as soon as the file is gone.
    EXPECT_TRUE(waitUntil([&] { return drive.filesWith("catalogs_backup").isEmpty(); }));
}

TEST_F(BackupViewModelTest, ProjectBackupGoesStraightToDriveOrFallsBackToALocalOne) {
    QTemporaryDir project;
    // Must precede the loop, because opening "src/main.cpp" for writing does not create its
    // folder.
    QDir(project.path()).mkpath("src");
    // Three files, which the two summaries below must report as "Archivos: 3". Each holds 20
    // bytes, so the size in megabytes rounds to 0.00.
    for (const char* name : {"CMakePresets.json", "README.md", "src/main.cpp"}) {
        QFile f(project.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contenido de prueba\n");
    }
    BackupViewModel vm;
    QList<qint64> totals;
    // Progress is empty again when the task has ended, so its values are collected while it runs.
    // Notifications without progress are passed over.
    QObject::connect(&vm, &ViewModel::changed, &vm, [&] {
        if (vm.progress()) totals << vm.progress()->total;
    });
    runTask(vm.createProjectBackup(project.path()));
    ASSERT_TRUE(vm.successMessage()) << vm.errorMessage().value_or("").toStdString();
    const QStringList lines = vm.successMessage()->split('\n');
    // Checked with ASSERT, since the lines below are read by index.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "✅ Backup del proyecto creado y subido a Google Drive");
    EXPECT_EQ(lines[1], "Archivos: 3");
    EXPECT_EQ(lines[2], "Tamaño: 0.00 MB");
    EXPECT_TRUE(lines[3].startsWith("ID en Google Drive: "));
    EXPECT_FALSE(totals.isEmpty()); // progress was reported
    EXPECT_FALSE(vm.progress());
    ASSERT_EQ(vm.projectBackups().size(), 1);
    const BackupInfo zip = vm.projectBackups()[0];
    EXPECT_TRUE(zip.name.startsWith("project_backup_"));
    const auto downloaded = runTask(vm.downloadBackup(*zip.id, BackupType::project));
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->type, "zip");
    EXPECT_TRUE(downloaded->bytes.startsWith("PK"));
    // The download has removed the text of the finished backup; a later success text must
    // therefore come from a new operation.
    EXPECT_FALSE(vm.successMessage());

    // Drive unusable (not a permission problem): a local backup, and the
    // upload's failure inside the success text.
    EnvConfig::globalEnvMap().insert("GOOGLE_CLIENT_SECRET", "");
    // Without this reset the service from the first half could go on working with the secret that
    // has just been emptied.
    GoogleDriveBackupService::resetForTests();
    runTask(vm.createProjectBackup(project.path()));
    ASSERT_TRUE(vm.successMessage()) << vm.errorMessage().value_or("").toStdString();
    const QStringList local = vm.successMessage()->split('\n');
    // One line more than in the Drive case: the local path replaces the Drive id, and the upload's
    // failure is added at the end. The backup still counts as a success, so `errorMessage` stays
    // empty.
    ASSERT_EQ(local.size(), 5);
    EXPECT_EQ(local[0], "Backup del proyecto creado correctamente");
    EXPECT_TRUE(local[1].startsWith("Ubicación: " + drive.backupDir.path())) << local[1].toStdString();
    EXPECT_EQ(local[2], "Archivos: 3");
    EXPECT_EQ(local[4],
              "⚠️ No se pudo subir a Google Drive: GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben "
              "estar configurados "
              "en .env");
    EXPECT_FALSE(vm.errorMessage());
}

// Failures are told apart by their type, never by their text: a text that
// mentions OAuth, the browser or permissions is no authentication or folder
// failure unless its type says so.
TEST(BackupFailures, ClassifiedByTypeWithTheTextShown) {
    // Builds the error a failed Drive request raises, from a status and a message inside Drive's
    // JSON form. The message is pasted into the JSON as it is, so it must not contain quotes or
    // backslashes.
    const auto driveAnswer = [](int status, const char* message) {
        ApiResponse r;
        r.status = status;
        r.data = json::parse(QByteArray(R"({"error":{"message":")") + message + R"("}})");
        return DriveRequestError(HttpClientError(HttpClientError::Kind::badResponse, "x", r));
    };
    // Patterns for an action's own text, where %1 takes the failure's message. `asItIs` stands for
    // actions that show the message without a prefix.
    const QString loading = "Error al cargar backups: %1";
    const QString catalogs = "Error al crear backup de catálogos: %1";
    const QString project = "Error al crear backup del proyecto: %1";
    const QString asItIs = "%1";
    struct Case {
        const char* what;
        std::exception_ptr failure;
        BackupFailureKind kind;
        QString action; // the action's own text for other failures
        QString shown;
    };
    // For an authentication failure the action's pattern is ignored and a fixed prefix is used, as
    // the first three rows show with two different patterns. The other kinds, `projectFolder`
    // included, go through the pattern. Status 401 counts as authentication, while 403 does not,
    // even though its message speaks of permissions. The last row throws an int, which has no
    // message, so a general text takes its place.
    const Case cases[] = {
        {"browser authorisation failed", std::make_exception_ptr(GoogleDriveAuthorizationFailed()),
         BackupFailureKind::authentication, loading,
         "Error de autenticación con Google Drive: No se pudo autenticar con Google Drive. Verifica las "
         "credenciales OAuth."},
        {"renewal refused", std::make_exception_ptr(GoogleOAuthError(400, "invalid_grant", "Token revoked")),
         BackupFailureKind::authentication, catalogs,
         "Error de autenticación con Google Drive: invalid_grant: Token revoked"},
        {"Drive answered 401", std::make_exception_ptr(driveAnswer(401, "Expected OAuth 2 access token")),
         BackupFailureKind::authentication, loading,
         "Error de autenticación con Google Drive: Google Drive respondió 401: Expected OAuth 2 access "
         "token"},
        {"Drive answered 403 about permissions",
         std::make_exception_ptr(driveAnswer(403, "The user does not have sufficient permissions")),
         BackupFailureKind::other, asItIs,
         "Google Drive respondió 403: The user does not have sufficient permissions"},
        {"Drive not configured",
         std::make_exception_ptr(
             AppError("GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados en .env")),
         BackupFailureKind::other, loading,
         "Error al cargar backups: GOOGLE_CLIENT_ID y GOOGLE_CLIENT_SECRET deben estar configurados en .env"},
        {"a text naming the browser and OAuth",
         std::make_exception_ptr(AppError("¿se cerró el navegador? No se pudo autenticar (OAuth)")),
         BackupFailureKind::other, catalogs,
         "Error al crear backup de catálogos: ¿se cerró el navegador? No se pudo autenticar (OAuth)"},
        {"no connection",
         std::make_exception_ptr(
             HttpClientError(HttpClientError::Kind::connectionError, "Connection refused")),
         BackupFailureKind::other, loading, "Error al cargar backups: Connection refused"},
        {"project folder unreadable",
         std::make_exception_ptr(
             ProjectFolderAccessError("No se puede acceder al directorio del proyecto por falta de "
                                      "permisos.\nError: Permission denied")),
         BackupFailureKind::projectFolder, asItIs,
         "No se puede acceder al directorio del proyecto por falta de permisos.\nError: Permission denied"},
        {"backups folder cannot be created",
         std::make_exception_ptr(
             BackupFolderPermissionError("No se puede crear el directorio de backup por falta de permisos.")),
         BackupFailureKind::projectFolder, project,
         "Error al crear backup del proyecto: No se puede crear el directorio de backup por falta de "
         "permisos."},
        {"a text naming permissions", std::make_exception_ptr(AppError("Operation not permitted: permisos")),
         BackupFailureKind::other, project,
         "Error al crear backup del proyecto: Operation not permitted: permisos"},
        {"cancelled", std::make_exception_ptr(ProjectBackupCancelled()), BackupFailureKind::other, asItIs,
         "Backup del proyecto cancelado"},
        {"not a std::exception", std::make_exception_ptr(42), BackupFailureKind::other, loading,
         "Error al cargar backups: error desconocido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kind and the text are checked separately: a folder failure with the right text but
        // the wrong kind would keep the screen from offering the folder chooser.
        EXPECT_EQ(BackupViewModel::classifyFailure(c.failure), c.kind);
        EXPECT_EQ(BackupViewModel::failureText(c.failure, c.action), c.shown);
    }
}

// A default project folder that is not a project: the view model says the
// folder must be chosen (the screen then offers the folder chooser).
TEST_F(BackupViewModelTest, ProjectFolderThatCannotBeUsedIsToldByItsKind) {
    BackupViewModel vm;
    // Called without a folder, so the view model has to find a default one by itself.
    runTask(vm.createProjectBackup()); // the tests' working folder is no project
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_TRUE(vm.errorMessage()->startsWith("No se puede acceder a una carpeta de proyecto válida para el "
                                              "backup ("))
        << vm.errorMessage()->toStdString();
    EXPECT_EQ(vm.errorKind(), BackupFailureKind::projectFolder);
    vm.clearMessages();
    // Clearing the texts also puts the kind back to `other`, so an old folder failure does not
    // outlive its message.
    EXPECT_EQ(vm.errorKind(), BackupFailureKind::other);
}

TEST_F(BackupViewModelTest, UsersRestoreDependsOnTheMode) {
    BackupViewModel vm;
    runTask(vm.createUserBackup());
    ASSERT_EQ(vm.userBackups().size(), 1);
    // Copied out of the list, with the optional id dereferenced, so it does not depend on what the
    // restore does to the list.
    const QString id = *vm.userBackups()[0].id;
    // Refused although the backup exists. The error is set without touching the earlier success
    // text, so both messages are present at once.
    runTask(vm.restoreUserBackup(id));
    EXPECT_EQ(vm.errorMessage(),
              QString("Restauración de usuarios no disponible en modo API (use MongoDB directo o "
                      "la consola admin)"));
    EXPECT_EQ(vm.successMessage(),
              QString("Backup de usuarios creado correctamente en Google Drive")); // left alone
}

TEST_F(BackupViewModelTest, DisposedObjectNotifiesNothingAndDeletesItselfWhenIdle) {
    // Allocated with plain `new` because the object deletes itself; an owning pointer would delete
    // it a second time. The QPointer turns null when that happens and so reveals the deletion.
    auto* vm = new BackupViewModel;
    QPointer<BackupViewModel> guard(vm);
    QSignalSpy spy(vm, &ViewModel::changed);
    auto running = vm->createCatalogBackup(); // keeps running after dispose
    // Counted after the start, since the backup has already run up to its first wait and may have
    // announced that it is loading. From here on the number must not change.
    const int before = int(spy.count());
    vm->dispose();
    // A backup is still running, so the deletion has to wait for it; the task goes on using the
    // object.
    vm->deleteWhenIdle();
    runTask(vm->loadBackups(BackupType::catalogs)); // returns at once
    vm->clearMessages();
    runTask(std::move(running));
    EXPECT_EQ(int(spy.count()), before);
    // Disposing silences the object but does not cancel its work, in contrast to `cancelRunning`,
    // so the file stays in Drive.
    EXPECT_EQ(drive.filesWith("catalogs_backup").size(), 1); // the service call finished
    settle(50);
    // Qt holds back deferred deletions until control returns to a suitable event loop, which a
    // test body may not reach. Sending these events by hand makes the deletion happen before the
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
}

} // namespace
