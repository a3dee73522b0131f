// Offscreen widget tests of the profile, its account dialogs and the contact
// screen, against the real orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeFilePicker.h"
#include "FakeSystemAppearance.h"
#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppAppearance.h"
#include "theme/ThemeController.h"
#include "viewmodels/AuthViewModel.h"
#include "views/account/ChangePasswordDialog.h"
#include "views/account/DeleteAccountDialog.h"
#include "views/account/ProfileView.h"
#include "views/auth/ContactView.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives a test its own server process and a reset set of services that talk to it. SetUp works
// from the outside in: server, state, plugins, appearance. TearDown goes the other way and stops
// the server last, because work still pending may need it.
class ProfileScreensTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        // A fatal failure here makes gtest skip the test body but still run TearDown, so TearDown
        // has to cope with a half-finished setup.
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        // The flag is stored before the reset, so that whatever S3Service sets up from then on
        // finds it in the environment map.
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        S3Service::resetForTests();
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The registry gets the same object the fixture holds, so paths a test appends to
        // picker->answers later reach the picker that the profile opens.
        PluginRegistry::instance().registerPlugin<FilePicker>("picker", picker);
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        settle(100);
        // Runs the deleteLater() calls still queued, so those widgets are destroyed while the
        // services exist and not after tearDownState().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }
    void registerUser(const QString& name) {
        testing_support::runTask(ApiBackend::instance().registerUser(name + "@example.com", "Nombre " + name,
                                                                     "secreto-" + name, name));
        testing_support::runTask(ApiBackend::instance().clearSession());
    }
    // An empty password selects the one registerUser derived from the name.
    void signIn(AuthViewModel& auth, const QString& name, const QString& password = {}) {
        testing_support::runTask(auth.signIn(name, password.isEmpty() ? "secreto-" + name : password, true));
        ASSERT_TRUE(auth.isAuthenticated());
    }

    std::unique_ptr<srvtest::ServerProcess> server;
    // gtest builds a new fixture object for a test, so queued answers do not leak from one test
    // into the next. The initializer runs before SetUp, which needs the pointer.
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
};

TEST_F(ProfileScreensTest, ChangeSetValidationPhotoAndRetry) {
    // This account exists to occupy the user name "otra", which makes an update fail further down.
    registerUser("otra");
    registerUser("ana");
    // Declared before the stack and therefore destroyed after it, so the profile page never holds
    // a dangling pointer to it.
    AuthViewModel auth;
    signIn(auth, "ana");
    AppPageStack stack(new QWidget);
    auto* profile = new ProfileView(&auth);
    // A short delay, so that the wait for the success message to vanish ends quickly.
    profile->setSuccessClearDelayForTests(200);
    stack.setFirstPage(profile);
    stack.resize(1024, 700);
    stack.show();
    EXPECT_EQ(profile->usernameText()->text(), "ana");
    EXPECT_EQ(profile->nameText()->text(), "Nombre ana");

    // The change set: trimmed texts, optional ones only when not empty, the full name always.
    profile->nameText()->setText("  Ana  ");
    // Blank after trimming, so Phone is missing from the expected text, while the empty FullName
    // stays. ProfileImageUrl is null because changeSet() gets no address. Comparing serialized
    // text also fixes the order of the keys.
    profile->phoneText()->setText("   ");
    profile->companyText()->setText(" Orquel ");
    const json::Object set = profile->changeSet(std::nullopt);
    EXPECT_EQ(json::serialize(json::Value(set)),
              R"({"Username":"ana","Name":"Ana","FullName":"","Company":"Orquel","ProfileImageUrl":null})");

    // An empty user name stops the save before anything is sent.
    profile->usernameText()->setText("");
    testing_support::runTask(profile->save());
    EXPECT_FALSE(profile->successMessage());
    // The name field already holds "  Ana  ", so finding the old name on the server shows that the
    // update was not sent.
    EXPECT_EQ(testing_support::runTask(ApiBackend::instance().fetchCurrentUser()).name, "Nombre ana");

    // A photo whose upload fails: the error, and the profile is not sent.
    profile->usernameText()->setText("ana");
    // Picking succeeds although the file does not exist; the failure appears when save() tries to
    // upload it.
    picker->answers << QStringList{"/nonexistent/yo.png"};
    testing_support::runTask(profile->selectProfileImage());
    ASSERT_TRUE(profile->pickedPhoto());
    testing_support::runTask(profile->save());
    EXPECT_TRUE(profile->errorMessage().value_or("").startsWith("Error al subir imagen: "));
    // The old name proves the order inside save(): the upload comes first, and its failure stops
    // the profile update.
    EXPECT_EQ(testing_support::runTask(ApiBackend::instance().fetchCurrentUser()).name, "Nombre ana");

    // The upload succeeds but the update fails (the user name is taken): the
    // retry sends the uploaded address again without uploading the file twice.
    QTemporaryDir dir;
    const QString photo = dir.filePath("yo.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(photo);
    picker->answers << QStringList{photo};
    testing_support::runTask(profile->selectProfileImage());
    // Taken by the account registered at the start, so the server refuses the update after the
    // photo has gone up.
    profile->usernameText()->setText("otra");
    testing_support::runTask(profile->save());
    EXPECT_TRUE(profile->errorMessage().has_value());
    EXPECT_FALSE(profile->successMessage());
    QFile::remove(photo); // a second upload would now fail
    profile->usernameText()->setText("ana");
    // No photo is picked again, and the file is gone, so this save can succeed only with the
    // address kept from the failed attempt.
    testing_support::runTask(profile->save());
    EXPECT_EQ(profile->successMessage().value_or(""), "Perfil actualizado correctamente");
    EXPECT_FALSE(profile->errorMessage());
    // Read back from the server and not from the page, to prove that the trimmed values were
    // stored.
    const User saved = testing_support::runTask(ApiBackend::instance().fetchCurrentUser());
    EXPECT_EQ(saved.name, "Ana");
    EXPECT_EQ(saved.company.value_or(""), "Orquel");
    ASSERT_TRUE(saved.profileImageUrl);
    EXPECT_TRUE(saved.profileImageUrl->contains("/profile/image/"));
    EXPECT_TRUE(waitUntil([&] { return !profile->successMessage(); }));

    // Notifications of the session do not refill what the user is typing.
    profile->occupationText()->setText("Geóloga");
    // Reloading makes the view model announce the user again. The occupation is not saved yet, so
    // a refill from the stored user would wipe it.
    testing_support::runTask(auth.reloadCurrentUser());
    EXPECT_EQ(profile->occupationText()->text(), "Geóloga");

    // "Eliminar" sends no picture.
    profile->removeProfileImage();
    testing_support::runTask(profile->save());
    // The previous save stored a picture, so its absence now shows that this one cleared it.
    EXPECT_FALSE(testing_support::runTask(ApiBackend::instance().fetchCurrentUser()).profileImageUrl);
}

// Both dialogs act on the same account in sequence: the password set by the first is the one the
// second needs.
TEST_F(ProfileScreensTest, AccountDialogsRules) {
    registerUser("bea");
    AuthViewModel auth;
    signIn(auth, "bea");
    QWidget window;
    window.resize(900, 800);
    window.show();

    ChangePasswordDialog* change = nullptr;
    auto changed = showAppDialog(
        &window,
        [&]() -> QWidget* {
            // The builder stores the dialog in a variable of the test. It may run after
            // showAppDialog() returns, hence the wait before the pointer is used.
            change = new ChangePasswordDialog(&auth);
            return change;
        },
        false);
    ASSERT_TRUE(waitUntil([&] { return change != nullptr; }));
    // Filled before the cases run, because the third one is rejected for being equal to this
    // field.
    change->currentText()->setText("secreto-bea");
    // An empty error means validate() returned nothing. The length limit is tested on both sides:
    // five characters fail, six pass.
    struct {
        const char* next;
        const char* error;
    } cases[] = {{"", "La contraseña es requerida"},
                 {"12345", "La contraseña debe tener al menos 6 caracteres"},
                 {"secreto-bea", "Debe ser distinta de la actual"},
                 {"123456", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        change->newText()->setText(QString::fromUtf8(c.next));
        EXPECT_EQ(change->newField()->validate().value_or(""), QString::fromUtf8(c.error));
    }
    // The new password is still "123456" from the last case, so this confirmation differs by one
    // character.
    change->confirmationText()->setText("1234567");
    testing_support::runTask(change->submit());
    EXPECT_FALSE(AppSheet::openSheets(&window).isEmpty()); // mismatch: nothing sent
    change->newText()->setText("nueva-clave");
    change->confirmationText()->setText("nueva-clave");
    testing_support::runTask(change->submit());
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    // The dialog's result is read after its sheet has closed; true reports a completed change.
    EXPECT_TRUE(testing_support::runTask(std::move(changed)).toBool());

    DeleteAccountDialog* remove = nullptr;
    auto removed = showAppDialog(
        &window,
        [&]() -> QWidget* {
            remove = new DeleteAccountDialog(&auth);
            return remove;
        },
        false);
    ASSERT_TRUE(waitUntil([&] { return remove != nullptr; }));
    EXPECT_FALSE(remove->deleteButton()->isEnabled());
    QTest::mouseClick(remove->acknowledgeBox(), Qt::LeftButton);
    EXPECT_TRUE(remove->deleteButton()->isEnabled());
    // submit() is called directly with the box ticked but no password, so the field error is what
    // keeps the dialog open.
    testing_support::runTask(remove->submit());
    EXPECT_EQ(remove->passwordField()->errorText().value_or(""), "Introduce tu contraseña para confirmar");
    // A click outside does not close it.
    QTest::mouseClick(AppSheet::openSheets(&window).last(), Qt::LeftButton, {}, QPoint(3, 3));
    settle();
    // Fatal on purpose: the lines below use the dialog pointer, which would dangle had the click
    // closed the sheet.
    ASSERT_FALSE(AppSheet::openSheets(&window).isEmpty());
    remove->passwordText()->setText("nueva-clave");
    testing_support::runTask(remove->submit());
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    EXPECT_TRUE(testing_support::runTask(std::move(removed)).toBool());
    EXPECT_FALSE(auth.isAuthenticated());
}

TEST_F(ProfileScreensTest, ContactEnablingSendingAndClosing) {
    AuthViewModel auth; // nobody signed in: the fields start empty
    AppPageStack stack(new QWidget);
    stack.resize(1024, 700);
    stack.show();
    auto* contact = new ContactView(&auth);
    contact->setCloseDelayForTests(150);
    stack.push(contact);
    settle();
    EXPECT_TRUE(contact->nameText()->text().isEmpty());
    // The third case shows that a name of three blanks counts as filled in. It also leaves a valid
    // address behind, so only the name needs replacing before the send.
    struct {
        const char* name;
        const char* email;
        bool enabled;
    } cases[] = {{"Luis", "luis.example.com", false},
                 {"", "luis@example.com", false},
                 {"   ", "luis@example.com", true}};
    contact->subjectText()->setText("Hola");
    contact->messageText()->setText("Una pregunta");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        contact->nameText()->setText(QString::fromUtf8(c.name));
        contact->emailText()->setText(QString::fromUtf8(c.email));
        EXPECT_EQ(contact->sendButton()->isEnabled(), c.enabled);
    }
    contact->nameText()->setText("Luis");
    testing_support::runTask(contact->send());
    EXPECT_FALSE(contact->statusIsError());
    EXPECT_EQ(contact->status().value_or(""), "✅ Mensaje enviado correctamente. ¡Gracias por contactarnos!");
    // Depth 1 is the base page alone: the contact page has popped itself after its delay.
    ASSERT_TRUE(waitUntil([&] { return stack.depth() == 1; }));

    // The page closed by the user within the two seconds: nothing breaks.
    auto* again = new ContactView(&auth);
    again->setCloseDelayForTests(300);
    stack.push(again);
    again->nameText()->setText("Luis");
    again->emailText()->setText("luis@example.com");
    again->subjectText()->setText("Otra");
    again->messageText()->setText("Otra pregunta");
    testing_support::runTask(again->send());
    stack.pop();
    // Longer than the close delay of 300, so a delayed close that was still pending would fire
    // during this wait.
    settle(400);
    EXPECT_EQ(stack.depth(), 1);

    // A failed send keeps the input and says so.
    auto* failing = new ContactView(&auth);
    stack.push(failing);
    failing->nameText()->setText("Luis");
    failing->emailText()->setText("luis@example.com");
    failing->subjectText()->setText("Sin servidor");
    failing->messageText()->setText("¿Hay alguien?");
    // Stopped after the form is filled, so the send gets no answer. Nothing later in this test may
    // need the server.
    server->stop();
    testing_support::runTask(failing->send());
    EXPECT_TRUE(failing->statusIsError());
    EXPECT_EQ(failing->status().value_or(""), "❌ Error al enviar el mensaje. Por favor, inténtalo de nuevo.");
    EXPECT_EQ(failing->subjectText()->text(), "Sin servidor");
    // The base page plus this one: a failed send does not close the page.
    EXPECT_EQ(stack.depth(), 2);
}

} // namespace
