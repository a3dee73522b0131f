// Offscreen widget tests of the administration tabs for catalogs, contact
// messages and statistics, and of the user detail page, against the real
// orquel-server.
#include "../server/ServerHarness.h"
#include "../state/StateFixture.h"
#include "FakeFilePicker.h"
#include "FakeSystemAppearance.h"
#include "UrlOpener.h"
#include "controls/AppButton.h"
#include "controls/AppPageStack.h"
#include "controls/AppSearchField.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppTextController.h"
#include "theme/AppAppearance.h"
#include "viewmodels/AdminViewModel.h"
#include "viewmodels/AuthViewModel.h"
#include "views/admin/AdminCatalogsListView.h"
#include "views/admin/AdminContactMessagesView.h"
#include "views/admin/AdminStatisticsView.h"
#include "views/admin/AdminUserDetailView.h"
#include "views/admin/AdminUsersListView.h"
#include "views/admin/AdminView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Takes the place of the platform's opener and keeps the addresses it accepts, in order. While
// `fails` is set it returns false and records nothing, so the size of `opened` counts successful
// openings.
class RecordingUrlOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool fails = false; // as where no mail program is installed
    bool openUrl(const QUrl& url) override {
        if (fails) return false;
        opened << url;
        return true;
    }
};

// Builds an account without a server. The fields not set here keep their defaults, and the
// statistics test relies on these being an active account without the administrator role.
User userOf(const QString& id, const QString& username, const QString& email, const QString& name) {
    User u;
    u.id = id;
    u.username = username;
    u.email = email;
    u.name = name;
    return u;
}

Catalog catalogOf(const QString& userId, int rows = 0, const QDate& day = {}) {
    Catalog c;
    // The id is made of owner and row count: catalogOf("u1", 2) gives "c-u1-2". Two catalogs with
    // the same owner and the same count would therefore share an id.
    c.id = QStringLiteral("c-%1-%2").arg(userId).arg(rows);
    c.name = QStringLiteral("Catálogo");
    c.userId = userId;
    c.columns = {QStringLiteral("A")};
    for (int i = 0; i < rows; ++i) {
        CatalogRow r;
        r.id = QString::number(i + 1);
        // Noon keeps the row on its day when a time zone conversion shifts it by less than twelve
        // hours. Without a valid day the row stays undated, a case the months test needs.
        if (day.isValid()) r.createdAt = DateTime::fromQDateTime(QDateTime(day, QTime(12, 0)));
        c.rows << r;
    }
    return c;
}

CatalogRow rowOf(const QString& id) {
    CatalogRow r;
    r.id = id;
    r.originalId = id;
    // The key has to match the column "A" of the catalogs made in registerUser(); row "1" holds
    // "x1".
    r.data = OrderedStringMap{{QStringLiteral("A"), QStringLiteral("x") + id}};
    r.createdAt = DateTime::now();
    r.updatedAt = r.createdAt;
    return r;
}

// Visible controls that a screen reader could not name.
QStringList unnamedControls(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to `root`, so the check also works when an ancestor of
        // `root` is not shown.
        if (!w->isVisibleTo(root)) continue;
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
            !qobject_cast<QPlainTextEdit*>(w))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A name made of blanks counts as missing. Entries read "Class/objectName", so a
        // comparison with an empty list prints which control failed.
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
            out << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('/') + w->objectName();
    }
    return out;
}

// Looks in the topmost sheet for a button with exactly this label. Null stands both for no sheet
// in time and for no such button, so callers check it before clicking.
AppButton* sheetButton(QWidget* context, const QString& label) {
    if (!waitUntil([&] { return !AppSheet::openSheets(context).isEmpty(); })) return nullptr;
    for (AppButton* b : AppSheet::openSheets(context).last()->findChildren<AppButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

class AdminTabsTest : public ::testing::Test, public StateFixture {
protected:
    void SetUp() override {
        server = std::make_unique<srvtest::ServerProcess>();
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        setUpState(server->baseUrl());
        PluginRegistry::instance().registerPlugin<SystemAppearance>("appearance",
                                                                    std::make_shared<FakeSystemAppearance>());
        // The registry and the fixture share the same two objects, which lets a test script the
        // picker and read the opener while the views use them.
        PluginRegistry::instance().registerPlugin<UrlOpener>(QStringLiteral("opener"), opener);
        PluginRegistry::instance().registerPlugin<FilePicker>(QStringLiteral("picker"), picker);
        // Set before the service is reset, so a service made after the reset cannot have started
        // without this setting.
        EnvConfig::globalEnvMap().insert(QStringLiteral("USE_S3"), QStringLiteral("true"));
        S3Service::resetForTests();
        AppAppearance::resetForTests();
        AppAppearance::instance().install();
    }
    void TearDown() override {
        settle(100);
        // Pending deleteLater() calls are carried out by hand, because no event loop would do it
        // here. It has to happen before the state and the server go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppAppearance::resetForTests();
        tearDownState();
        server.reset();
    }
    void makeAdmin(const QString& name) {
        const auto r = server->command({"admin", "create", "--email", name + "@example.com", "--username",
                                        name, "--name", "Jefa " + name},
                                       ("secreto-" + name + "\n").toUtf8());
        // Leaves just the helper when it fails; the test itself continues and is reported as
        // failed.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Registers `name`; with `rows`, also a catalog "Libros de {name}" holding that many rows.
    void registerUser(const QString& name, int rows = -1) {
        testing_support::runTask(ApiBackend::instance().registerUser(name + "@example.com", "Nombre " + name,
                                                                     "secreto-" + name, name));
        // The default of -1 means no catalog at all, while 0 means a catalog without rows. The two
        // differ in the catalog totals.
        if (rows >= 0) {
            // Created before the session is cleared, so the catalog belongs to the user just
            // registered.
            Catalog c = testing_support::runTask(
                ApiBackend::instance().createCatalog({"A"}, "Estantería de " + name, "Libros de " + name));
            for (int i = 0; i < rows; ++i)
                c.rows << rowOf(QString::number(i + 1));
            // A catalog without rows is already stored as it should be, so the second request is
            // left out.
            if (rows > 0) testing_support::runTask(ApiBackend::instance().updateCatalogFromObject(c));
        }
        testing_support::runTask(ApiBackend::instance().clearSession());
    }
    // Returns nothing because a fatal assertion requires a void function; the caller owns `auth`
    // and must keep it alive longer than the views that point to it.
    void signIn(AuthViewModel& auth, const QString& name) {
        testing_support::runTask(auth.signIn(name, "secreto-" + name, true));
        ASSERT_TRUE(auth.isAuthenticated());
    }
    std::unique_ptr<srvtest::ServerProcess> server;
    // GoogleTest builds a new fixture for each test, so recorded addresses and queued answers do
    // not carry over.
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
};

// ---------------------------------------------------------------- catalogs

TEST(AdminCatalogOwners, LabelsLookUpIdThenEmailThenUserName) {
    const User ana = userOf("u1", "ana", "ana@example.com", "Ana");
    // A user name that is another account's id must not take that account's catalogs.
    const User tricky = userOf("u2", "U1", "tricky@example.com", "Tramposo");
    const User plain = userOf("u3", "pepe", "pepe@example.com", "pepe@example.com");
    const User noName = userOf("u4", "sinnombre", "", "");
    const CatalogOwnerIndex owners = CatalogOwnerIndex::of({ana, tricky, plain, noName});
    const struct {
        QString userId;
        QString label;
    } cases[] = {
        {"u1", "Ana · ana@example.com"},
        {" U1 ", "Ana · ana@example.com"},
        {"u2", "Tramposo · tricky@example.com"},
        {"ANA@example.com", "Ana · ana@example.com"},
        {"pepe", "pepe@example.com"}, // the name equals the email: shown once
        {"u4", "sinnombre"},          // no name: the user name, no email
        {"desconocido-9", "desconocido-9"},
        {"", "Propietario desconocido"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdminCatalogsListView::ownerLabel(catalogOf(c.userId), owners), c.label)
            << c.userId.toStdString();
    // The wording has no singular form: one column still reads "1 columnas".
    EXPECT_EQ(AdminCatalogsListView::sizeText(catalogOf("u1", 3)), "3 filas • 1 columnas");
}

TEST_F(AdminTabsTest, CatalogsTabListsEveryCatalogWithItsOwner) {
    makeAdmin("jefa");
    // The administrator gets no catalog, so the two below are the whole list, one with rows and
    // one empty.
    registerUser("ana", 2);
    registerUser("luis", 0);
    AuthViewModel auth;
    signIn(auth, "jefa");
    AppPageStack stack(new QWidget);
    auto* view = new AdminCatalogsListView(&auth);
    // The view has to stand in a page stack, because opening a catalog puts a page on top of it.
    stack.setFirstPage(view);
    stack.resize(1024, 700);
    stack.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "list"; }));
    EXPECT_EQ(view->totalText(), "Total: 2 catálogos");
    QStringList labels;
    for (const Catalog& c : view->catalogs())
        labels << c.name + " / " + view->ownerLabelOf(c);
    // Sorted because the order in which the server lists catalogs is not what is tested here.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"Libros de ana / Nombre ana · ana@example.com",
                                   "Libros de luis / Nombre luis · luis@example.com"}));
    settle(200);
    // The result of save() is not checked, so a missing directory costs the picture and not the
    // test. The pause before it lets loading and painting finish.
    stack.grab().save("/tmp/grab/admin-catalogs.png");
    EXPECT_EQ(unnamedControls(view), QStringList());

    // Part of an owner's email finds that owner's catalogs; no match shows the empty state.
    view->searchField()->lineEdit()->setText("LUIS@");
    ASSERT_EQ(view->filteredCatalogs().size(), 1);
    EXPECT_EQ(view->filteredCatalogs().first().name, "Libros de luis");
    view->searchField()->lineEdit()->setText("nada de nada");
    EXPECT_EQ(view->bodyState(), "empty");
    EXPECT_EQ(view->emptyTitle(), "No se encontraron resultados");
    view->searchField()->lineEdit()->setText("");

    // A card opens the catalog's detail page above.
    view->openCatalog(view->catalogs().first());
    // The list itself counts as the first page, so two means that one detail page was added.
    EXPECT_EQ(stack.depth(), 2);
}

// ---------------------------------------------------------------- messages

TEST(AdminReplyAddress, SubjectIsOneEncodedParameterAndBadSendersAreRefused) {
    ContactMessage m;
    m.email = "a@b.co";
    // Both characters have a meaning in an address: unencoded, "&" would end the subject and start
    // another parameter.
    m.subject = "a&b?";
    const std::optional<QUrl> url = AdminContactMessagesView::replyAddress(m);
    ASSERT_TRUE(url);
    // "Re: a&b?" becomes Re%3A%20a%26b%3F: colon, space, ampersand and question mark are all
    // escaped. Decoding it below must give back the same text as a single parameter.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), "mailto:a@b.co?subject=Re%3A%20a%26b%3F");
    const QUrlQuery query(*url);
    ASSERT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 1);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Re: a&b?");
    EXPECT_EQ(url->path(), "a@b.co");

    // Here the subject itself looks like further parameters. One query item shows that "bcc" and
    // "body" stayed part of the text.
    m.subject = "Hola&bcc=x@y.z&body=hi";
    ASSERT_TRUE(AdminContactMessagesView::replyAddress(m));
    EXPECT_EQ(QUrlQuery(*AdminContactMessagesView::replyAddress(m)).queryItems().size(), 1);

    // These senders either carry extra parameters, a header line or a second recipient, or are no
    // address at all. Each must give no URL instead of a shortened one.
    for (const QString bad : {"a@b.co?bcc=x@y.z&body=hola", "a@b.co\nbcc: x@y.z", "a@b.co,x@y.z", "", "nadie",
                              "a@b.co&cc=x@y.z"}) {
        m.email = bad;
        EXPECT_FALSE(AdminContactMessagesView::replyAddress(m)) << bad.toStdString();
    }
}

TEST_F(AdminTabsTest, MessagesReadToggleReplyAndDelete) {
    makeAdmin("jefa");
    for (const auto& [name, subject] :
         {std::pair<QString, QString>{"Ana", "Duda&pregunta?"}, {"Luis", "Otra cosa"}, {"Eva", "Tercero"}})
        testing_support::runTask(EmailService::instance().sendContactMessage(
            name.toLower() + "@example.com", "Hola,\nuna línea más", name, subject));
    AuthViewModel auth;
    signIn(auth, "jefa");
    QWidget window;
    window.resize(1024, 700);
    auto* view = new AdminContactMessagesView(&window);
    view->resize(1000, 680);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return view->bodyState() == "list"; }));
    EXPECT_EQ(view->totalText(), "Total: 3 · Sin leer: 3");
    settle(200);
    window.grab().save("/tmp/grab/admin-messages.png");
    EXPECT_EQ(unnamedControls(view), QStringList());
    // Reads the view's current list on each call and returns a copy. Asking again after a wait is
    // what makes the changes visible; an unknown name gives an empty message.
    auto find = [&](const QString& name) {
        for (const ContactMessage& m : view->messages())
            if (m.name == name) return m;
        return ContactMessage{};
    };
    // Asks the server anew, so the stored mark is compared and not what the view believes.
    auto serverRead = [&](const QString& name) {
        for (const ContactMessage& m : testing_support::runTask(ApiBackend::instance().getContactMessages()))
            if (m.name == name) return m.isRead;
        return false;
    };

    // Opening marks read; "Marcar no leído" in the same dialog, once marked, makes it unread again.
    view->open(find("Ana"));
    AppButton* unread = sheetButton(&window, QString::fromUtf8("Marcar no leído"));
    ASSERT_TRUE(unread);
    // Both conditions are needed: the message has to show as read, and the request behind it has
    // to be over. The button fetched above is clicked afterwards, so the dialog must keep it while
    // the mark changes.
    ASSERT_TRUE(waitUntil([&] { return find("Ana").isRead && !view->isSendingRead(find("Ana").id); }));
    EXPECT_EQ(view->totalText(), "Total: 3 · Sin leer: 2");
    window.grab().save("/tmp/grab/admin-message-dialog.png");
    QTest::mouseClick(unread, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !find("Ana").isRead && !view->isSendingRead(find("Ana").id); }));
    EXPECT_EQ(view->totalText(), "Total: 3 · Sin leer: 3");
    EXPECT_FALSE(serverRead("Ana"));

    // Chosen while the marking is on its way: the last choice stays, here and on the server.
    const struct {
        QList<bool> choices;
        bool expected;
    } races[] = {{{true, false}, false}, {{true, false, true}, true}, {{false, true}, true}};
    for (const auto& race : races) {
        // The test processes no events between these calls, so the later choices arrive while the
        // first is still being sent.
        for (bool read : race.choices)
            view->setRead(find("Luis"), read);
        ASSERT_TRUE(waitUntil([&] { return !view->isSendingRead(find("Luis").id); }));
        EXPECT_EQ(find("Luis").isRead, race.expected);
        EXPECT_EQ(serverRead("Luis"), race.expected);
    }

    // Replying hands a checked mailto: to the opener and changes nothing.
    opener->opened.clear();
    view->open(find("Eva"));
    ASSERT_TRUE(waitUntil([&] { return find("Eva").isRead && !view->isSendingRead(find("Eva").id); }));
    view->setRead(find("Eva"), false);
    ASSERT_TRUE(waitUntil([&] { return !find("Eva").isRead && !view->isSendingRead(find("Eva").id); }));
    AppSheet::openSheets(&window).last()->closeWith();
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window).isEmpty(); }));
    // A copy of the list with Ana's message unread. A reply that marked it as read would make the
    // comparison below fail.
    const QList<ContactMessage> beforeReply = view->messages();
    EXPECT_TRUE(view->reply(find("Ana")));
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened.first().toString(QUrl::FullyEncoded),
              "mailto:ana@example.com?subject=Re%3A%20Duda%26pregunta%3F");
    EXPECT_EQ(view->messages(), beforeReply);
    // A sender address that is not an email opens nothing and says so.
    ContactMessage forged = find("Ana");
    forged.email = "ana@example.com?bcc=otro@example.com";
    EXPECT_FALSE(view->reply(forged));
    EXPECT_EQ(opener->opened.size(), 1);
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_EQ(AppSnackBar::current(&window)->options().message,
              QString::fromUtf8("La dirección del remitente no es válida: no se puede responder"));
    // No mail program: the address goes to the clipboard, and the user is told.
    QGuiApplication::clipboard()->clear();
    opener->fails = true;
    EXPECT_FALSE(view->reply(find("Ana")));
    // Switched back at once, so the failure covers this single call.
    opener->fails = false;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ana@example.com");
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_EQ(
        AppSnackBar::current(&window)->options().message,
        QString::fromUtf8("No se pudo abrir un programa de correo. La dirección ana@example.com se copió "
                          "al portapapeles."));

    // Deleting asks first: cancelled, nothing goes; confirmed, the message goes.
    view->deleteMessage(find("Luis"));
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(&window).isEmpty(); }));
    AppSheet::openSheets(&window).last()->closeWith();
    // Time for a deletion sent in spite of the cancel to show up in the count.
    settle(100);
    EXPECT_EQ(view->messages().size(), 3);
    view->deleteMessage(find("Luis"));
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(&window).isEmpty(); }));
    auto* confirm =
        AppSheet::openSheets(&window).last()->findChild<AppButton*>(QStringLiteral("confirmButton"));
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view->messages().size() == 2; }));
    // The view already shows two; this confirms that the server dropped the message as well.
    EXPECT_EQ(testing_support::runTask(ApiBackend::instance().getContactMessages()).size(), 2);
}

// ---------------------------------------------------------------- statistics

TEST(AdminStatisticsFigures, CountsBarsAndMonths) {
    User a = userOf("u1", "ana", "ana@example.com", "Ana");
    User b = userOf("u2", "luis", "luis@example.com", "Luis");
    User c = userOf("u3", "eva", "eva@example.com", "Eva");
    a.isAdmin = true;
    c.isActive = false;
    // Four catalogs with 2 + 1 + 4 + 0 = 7 rows. The last belongs to "nadie", which is none of the
    // three accounts, and it still counts.
    const QList<Catalog> catalogs{catalogOf("u1", 2, QDate(2026, 1, 10)),
                                  catalogOf("u1", 1, QDate(2026, 3, 5)),
                                  catalogOf("u2", 4, QDate(2026, 3, 20)), catalogOf("nadie", 0)};
    const AdminStatisticsView::Figures f = AdminStatisticsView::figuresOf({a, b, c}, catalogs);
    // In order: 3 users, 2 active, 1 inactive, 1 administrator, 4 catalogs and 7 rows.
    EXPECT_EQ(f, (AdminStatisticsView::Figures{3, 2, 1, 1, 4, 7}));
    // The owner with the most catalogs comes first. Ana has two, Luis one, and the owner without
    // an account keeps the id as label instead of being dropped.
    const QList<ChartBar> perUser = AdminStatisticsView::catalogsPerUser(catalogs, {a, b, c});
    ASSERT_EQ(perUser.size(), 3);
    EXPECT_EQ(perUser[0].label, "Ana");
    EXPECT_EQ(perUser[0].value, 2);
    EXPECT_EQ(perUser[1].label, "Luis");
    EXPECT_EQ(perUser[2].label, "nadie");
    // The limit includes the collecting bar: with 2, Ana keeps her own and the other two owners
    // are added up, 1 + 1 = 2.
    const QList<ChartBar> capped = AdminStatisticsView::catalogsPerUser(catalogs, {a, b, c}, 2);
    ASSERT_EQ(capped.size(), 2);
    EXPECT_EQ(capped[1].label, "Otros");
    EXPECT_EQ(capped[1].value, 2);
    // The three months end with the newest row, not with today, so the test does not age. January
    // has 2 rows, February stays as a bar of 0, and March adds 1 + 4 = 5.
    const QList<ChartBar> months = AdminStatisticsView::rowsPerMonth(catalogs, 3);
    ASSERT_EQ(months.size(), 3);
    EXPECT_EQ(months[0].label, "01/2026");
    EXPECT_EQ(months[0].value, 2);
    EXPECT_EQ(months[1].value, 0);
    EXPECT_EQ(months[2].label, "03/2026");
    EXPECT_EQ(months[2].value, 5);
    EXPECT_TRUE(AdminStatisticsView::rowsPerMonth({catalogOf("u1", 2)}).isEmpty()); // undated rows
}

TEST_F(AdminTabsTest, StatisticsScreenFollowsTheAdministrationState) {
    makeAdmin("jefa");
    registerUser("ana", 3);
    registerUser("luis", 2);
    AuthViewModel auth;
    signIn(auth, "jefa");
    AdminViewModel admin;
    // Loaded before the view is built, which is the condition for the check that nothing is
    // fetched twice.
    testing_support::runTask(admin.loadUsers());
    for (const User& u : admin.users())
        if (u.username == "luis") testing_support::runTask(admin.updateUserActiveStatus(u, false));
    QWidget window;
    window.resize(1024, 700);
    // Attached before the view is constructed, so a load started by its constructor would be
    // counted too.
    QSignalSpy notified(&admin, &ViewModel::changed);
    auto* view = new AdminStatisticsView(&auth, &admin, &window);
    view->resize(1000, 680);
    window.show();
    // The view fetches the catalogs itself, so the wait is for those; the users are there from the
    // start.
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->catalogs().size() == 2; }));
    EXPECT_EQ(notified.count(), 0); // users already loaded are not fetched again
    // The accounts are jefa, ana and luis, with luis switched off above, hence 2 active and 1
    // inactive. The rows are 3 + 2 = 5.
    const QList<QPair<QString, QString>> expected{{"Total de Usuarios", "3"},
                                                  {"Usuarios Activos", "2"},
                                                  {"Usuarios Inactivos", "1"},
                                                  {"Administradores", "1"},
                                                  {QString::fromUtf8("Total de Catálogos"), "2"},
                                                  {"Total de Filas", "5"}};
    EXPECT_EQ(view->cardTexts(), expected);
    ASSERT_EQ(view->charts().size(), 3);
    EXPECT_EQ(view->charts()[1]->bars().size(), 3);
    EXPECT_EQ(view->charts()[0]->bars().first().value, 1);
    // rowOf() stamps rows with the present time, so all five fall into the newest month, the last
    // bar.
    EXPECT_EQ(view->charts()[2]->bars().last().value, 5);
    settle(200);
    window.grab().save("/tmp/grab/admin-statistics.png");
    EXPECT_EQ(unnamedControls(view), QStringList());

    // The user figures follow the state object.
    for (const User& u : admin.users())
        if (u.username == "luis") testing_support::runTask(admin.updateUserActiveStatus(u, true));
    // Read without waiting: the cards must already have been updated when the change is over.
    // Active users go from 2 to 3, inactive ones from 1 to 0.
    EXPECT_EQ(view->cardTexts()[1].second, "3");
    EXPECT_EQ(view->cardTexts()[2].second, "0");
}

// ---------------------------------------------------------------- user detail

TEST_F(AdminTabsTest, UserDetailChangesCancelOwnAccountAndSaves) {
    makeAdmin("jefa");
    registerUser("ana");
    AuthViewModel auth;
    signIn(auth, "jefa");
    AdminViewModel admin;
    testing_support::runTask(admin.loadUsers());
    // The loop below assigns through the conditional and puts whoever is not "ana" into `jefa`.
    // That holds because exactly two accounts exist.
    User ana, jefa;
    for (const User& u : admin.users())
        (u.username == "ana" ? ana : jefa) = u;
    ASSERT_FALSE(ana.id.isEmpty());

    // Opened from a row of the users tab, as a page above.
    AppPageStack stack(new QWidget);
    auto* list = new AdminUsersListView(&auth, &admin);
    stack.setFirstPage(list);
    stack.resize(1024, 700);
    stack.show();
    list->runMenuEntry(ana, "Ver Detalles");
    // The menu entry itself has to push the page; nothing in the test does it.
    ASSERT_EQ(stack.depth(), 2);
    auto* page = qobject_cast<AdminUserDetailView*>(stack.currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->record(), ana);
    EXPECT_FALSE(page->isEditing());
    EXPECT_FALSE(page->roleEditable());
    settle(200);
    stack.grab().save("/tmp/grab/admin-user-view.png");

    // What counts as a change: exact texts, optional fields against the empty text, role, state.
    page->setEditing(true);
    EXPECT_TRUE(page->roleEditable());
    // Texts are compared without trimming, so "ana " and a lone space count as changes. An
    // optional field that holds no value equals the empty text, so "" in phone or company does
    // not.
    const struct {
        AppTextController* controller;
        QString value;
        bool changes;
    } edits[] = {
        {page->usernameText(), "ana ", true},
        {page->nameText(), "Otra", true},
        {page->nameText(), ana.name, false},
        {page->phoneText(), "", false},
        {page->phoneText(), "600", true},
        {page->fullNameText(), " ", true},
        {page->occupationText(), "Guía", true},
        {page->companyText(), "", false},
        {page->addressText(), "Calle\nMayor", true},
    };
    for (const auto& e : edits) {
        // Each edit is taken back, so a row is judged alone and not together with the ones before
        // it.
        const QString old = e.controller->text();
        e.controller->setText(e.value);
        EXPECT_EQ(page->hasChanges(), e.changes) << e.value.toStdString();
        e.controller->setText(old);
    }
    EXPECT_FALSE(page->hasChanges());
    page->setActiveChoice(false);
    EXPECT_TRUE(page->hasChanges());
    // Back to the original value, so the next expectation rests on the role alone.
    page->setActiveChoice(true);
    page->setAdminChoice(true);
    EXPECT_TRUE(page->hasChanges());
    // The role stays changed as well, so cancelling below has a role, a photo and a name to
    // restore.
    page->removeProfileImage();
    EXPECT_TRUE(page->hasChanges());
    settle(200);
    stack.grab().save("/tmp/grab/admin-user-edit.png");
    EXPECT_EQ(unnamedControls(page), QStringList());

    // "Cancelar" restores every field, the role, the state and the photo.
    page->nameText()->setText("Cambiada");
    page->cancelEditing();
    EXPECT_FALSE(page->isEditing());
    EXPECT_EQ(page->nameText()->text(), ana.name);
    EXPECT_FALSE(page->isAdminChoice());
    EXPECT_FALSE(page->isPhotoRemoved());
    EXPECT_FALSE(page->hasChanges());

    // "Guardar" without changes only leaves edit mode.
    page->setEditing(true);
    testing_support::runTask(page->save());
    EXPECT_FALSE(page->isEditing());

    // A refused save is shown and keeps edit mode with what was typed.
    page->setEditing(true);
    page->usernameText()->setText("no vale!");
    // The outer spaces must survive the refusal as typed; they are removed only in what gets
    // saved.
    page->phoneText()->setText(" 600 111 222 ");
    testing_support::runTask(page->save());
    EXPECT_TRUE(page->isEditing());
    ASSERT_TRUE(page->saveError());
    EXPECT_FALSE(page->saveError()->isEmpty());
    EXPECT_EQ(page->usernameText()->text(), "no vale!");
    EXPECT_EQ(page->phoneText()->text(), " 600 111 222 ");
    settle(200);
    stack.grab().save("/tmp/grab/admin-user-error.png");

    // Fixed, it saves; the page then stands on the saved account, and "Cancelar" goes back to it.
    page->usernameText()->setText("ana");
    page->setActiveChoice(false);
    testing_support::runTask(page->save());
    EXPECT_FALSE(page->isEditing());
    EXPECT_FALSE(page->saveError());
    // Fetched again from the server, so the save is checked apart from what the page holds.
    const User stored = testing_support::runTask(ApiBackend::instance().getUserById(ana.id));
    EXPECT_EQ(stored.phone.value_or(""), "600 111 222");
    EXPECT_FALSE(stored.isActive);
    EXPECT_EQ(page->record().phone.value_or(""), "600 111 222");
    EXPECT_FALSE(page->record().isActive);
    page->setEditing(true);
    // Cancelling must return to the account as last saved and not as first opened, so "999" gives
    // way to "600 111 222", now without the outer spaces.
    page->phoneText()->setText("999");
    page->cancelEditing();
    EXPECT_EQ(page->phoneText()->text(), "600 111 222");
    EXPECT_FALSE(page->isActiveChoice());
    EXPECT_FALSE(page->hasChanges());

    // One's own account: role and state stay read-only in edit mode.
    auto* own = new AdminUserDetailView(jefa, &auth, &admin);
    stack.push(own);
    own->setEditing(true);
    EXPECT_TRUE(own->isOwnAccount());
    EXPECT_FALSE(own->roleEditable());
    EXPECT_FALSE(own->stateEditable());
    // On the own account these setters have no effect: both choices keep the values of an active
    // administrator, and nothing counts as a change.
    own->setAdminChoice(false);
    own->setActiveChoice(false);
    EXPECT_TRUE(own->isAdminChoice());
    EXPECT_TRUE(own->isActiveChoice());
    EXPECT_FALSE(own->hasChanges());
    // The restriction covers role and state; the texts of the own account can still be edited.
    own->nameText()->setText("Jefa nueva");
    EXPECT_TRUE(own->hasChanges());
    settle(200);
    stack.grab().save("/tmp/grab/admin-user-own.png");
}

TEST_F(AdminTabsTest, UserDetailPhotoUploadRemovalAndFailures) {
    makeAdmin("jefa");
    registerUser("ana");
    AuthViewModel auth;
    signIn(auth, "jefa");
    AdminViewModel admin;
    testing_support::runTask(admin.loadUsers());
    User ana;
    for (const User& u : admin.users())
        if (u.username == "ana") ana = u;
    QWidget window;
    window.resize(1024, 700);
    auto* page = new AdminUserDetailView(ana, &auth, &admin, &window);
    page->resize(1024, 700);
    window.show();
    page->setEditing(true);

    // A failing picker says so and changes nothing; a cancelled one neither.
    picker->fail = true;
    testing_support::runTask(page->selectProfileImage());
    EXPECT_FALSE(page->pickedPhoto());
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_TRUE(AppSnackBar::current(&window)->options().message.startsWith("Error al seleccionar imagen: "));
    // With no answer queued and no failure set, the picker returns as if the user had cancelled.
    picker->fail = false;
    testing_support::runTask(page->selectProfileImage());
    EXPECT_FALSE(page->pickedPhoto());

    // A failed upload keeps edit mode and every edited value; nothing is saved.
    page->companyText()->setText("Orquel");
    // Choosing a file does not read it, so the missing path is accepted here and the failure
    // appears on saving.
    picker->answers << QStringList{"/nonexistent/ana.png"};
    testing_support::runTask(page->selectProfileImage());
    ASSERT_TRUE(page->pickedPhoto());
    testing_support::runTask(page->save());
    EXPECT_TRUE(page->isEditing());
    EXPECT_TRUE(page->pickedPhoto());
    EXPECT_EQ(page->companyText()->text(), "Orquel");
    ASSERT_TRUE(AppSnackBar::current(&window));
    EXPECT_TRUE(AppSnackBar::current(&window)->options().message.startsWith("Error al subir imagen: "));
    // The upload comes before the account is written: when it fails, the company must not be
    // stored on its own.
    EXPECT_FALSE(testing_support::runTask(ApiBackend::instance().getUserById(ana.id)).company);

    // A real picture goes up and is saved with the rest.
    QTemporaryDir dir;
    const QString photo = dir.filePath("ana.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(photo);
    picker->answers << QStringList{photo};
    testing_support::runTask(page->selectProfileImage());
    // This save also stores the company left in the form by the failed attempt.
    testing_support::runTask(page->save());
    EXPECT_FALSE(page->isEditing());
    User stored = testing_support::runTask(ApiBackend::instance().getUserById(ana.id));
    ASSERT_TRUE(stored.profileImageUrl);
    EXPECT_TRUE(stored.profileImageUrl->contains("/profile/image/"));
    EXPECT_EQ(stored.company.value_or(""), "Orquel");
    // The page takes over the stored address, so a later comparison starts from the new photo.
    EXPECT_EQ(page->record().profileImageUrl, stored.profileImageUrl);

    // Removing the photo and saving clears the stored one.
    page->setEditing(true);
    page->removeProfileImage();
    EXPECT_TRUE(page->hasChanges());
    testing_support::runTask(page->save());
    stored = testing_support::runTask(ApiBackend::instance().getUserById(ana.id));
    EXPECT_FALSE(stored.profileImageUrl);
    EXPECT_FALSE(page->record().profileImageUrl);
    // The removal is a pending choice; once saved it is cleared, or the page would go on reporting
    // a change.
    EXPECT_FALSE(page->isPhotoRemoved());
}

TEST_F(AdminTabsTest, PanelTabsAreTheRealScreens) {
    makeAdmin("jefa");
    AuthViewModel auth;
    signIn(auth, "jefa");
    AdminView view(&auth);
    view.resize(1024, 700);
    view.show();
    AdminPanelView* panel = view.panel();
    ASSERT_TRUE(panel);
    panel->choose(AdminPanelView::AdminTab::catalogs);
    // The cast gives null for any other widget, so a placeholder in place of the screen would fail
    // here.
    EXPECT_TRUE(qobject_cast<AdminCatalogsListView*>(panel->tabScreen()));
    panel->choose(AdminPanelView::AdminTab::statistics);
    EXPECT_TRUE(qobject_cast<AdminStatisticsView*>(panel->tabScreen()));
    settle(300);
    view.grab().save("/tmp/grab/admin-panel-statistics.png");
    panel->choose(AdminPanelView::AdminTab::messages);
    EXPECT_TRUE(qobject_cast<AdminContactMessagesView*>(panel->tabScreen()));
    // Lets the screen just opened finish loading before the tabs are switched in quick succession.
    settle(300);

    // A screen reader presses a tab through its accessible action: the page
    // follows, and only that tab reads as selected.
    AppSegmentedControl* tabs = panel->tabBar();
    ASSERT_TRUE(tabs);
    for (int i = 0; i < tabs->segments().size(); ++i) {
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(tabs->tab(i));
        ASSERT_TRUE(tab && tab->actionInterface());
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        // Uses the first action the tab offers, whatever its name, as assistive software would.
        // With no actions the name is empty, and the check below shows that the page did not
        // follow.
        tab->actionInterface()->doAction(tab->actionInterface()->actionNames().value(0));
        // A segment's value is the number of its tab, so it can be compared directly with the
        // panel's current one.
        EXPECT_EQ(int(panel->current()), tabs->segments()[i].value.toInt()) << i;
        // Goes through all tabs again after each press: the one at position i must be checked and
        // the others not, including the one selected a step earlier.
        for (int j = 0; j < tabs->segments().size(); ++j)
            EXPECT_EQ(tabs->tab(j)->isChecked(), i == j) << i << " " << j;
    }
}

} // namespace
