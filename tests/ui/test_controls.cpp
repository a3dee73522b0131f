/*
 * Drives the app's controls with synthetic mouse, hover, key and accessibility events and reads
 * back callback counts, colours, sizes and animation values. The fixture is UiTest under another
 * name, so a test starts with a fresh appearance on a fake desktop, and setReducedMotion() on it
 * decides whether changes are animated or immediate. An animated change is usually checked as
 * unfinished right after the event and then awaited with waitUntil(), which runs the event loop;
 * with reduced motion the end value has to be there without running the loop. Callbacks count or
 * record into locals captured by reference, so the checks see exactly what a control reported and
 * how often.
 */
#include "UiTestSupport.h"

#include "controls/AppBadge.h"
#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppLayouts.h"
#include "controls/AppListRow.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSearchField.h"
#include "controls/AppSegmentedControl.h"
#include "controls/AppSwitchTile.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "theme/AppColors.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QVBoxLayout>

using ControlsTest = UiTest;

namespace {
// The position is in the widget's own coordinates and the events go to `w` itself: a child lying
// under the centre is not looked up, and a disabled widget gets the click too and has to ignore
// it.
void clickCenter(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The three points are the local, scene and global position. They are all the same because only
// the entering matters here, not the place. sendEvent() is synchronous, so the handler has run
// when this returns, wherever the real pointer is.
void sendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
}
// A leave event carries no position, so a plain QEvent of that type is enough.
void sendLeave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}
} // namespace

// Builds every kind of control twice, once bare and once with an action, and runs the same two
// clicks on each pair. A new control of this sort is covered by adding one row to the table.
TEST_F(ControlsTest, ControlsWithoutActionAreDisabledAndIgnoreClicksWithOneTheyRunIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    int calls = 0;
    struct Case {
        const char* name;
        QAbstractButton* bare;
        QAbstractButton* acting;
    };
    // The switch tiles are made ahead of the table because the thing to click is the switch inside
    // them: the tile goes into the layout, its switchControl() into the table.
    auto* tileBare = new AppSwitchTile("Notificaciones", false);
    auto* tileActing = new AppSwitchTile("Notificaciones", false, [&](bool) { ++calls; });
    layout->addWidget(tileBare);
    layout->addWidget(tileActing);
    // All actions raise the same counter, so a row needs no state of its own.
    std::vector<Case> cases = {
        {"primary", new AppButton("Guardar"), new AppButton("Guardar", [&] { ++calls; })},
        {"secondary", new AppButton("Guardar", {}, {}, AppButtonVariant::secondary),
         new AppButton(
             "Guardar", [&] { ++calls; }, {}, AppButtonVariant::secondary)},
        {"destructive", new AppButton("Eliminar", {}, {}, AppButtonVariant::destructive),
         new AppButton(
             "Eliminar", [&] { ++calls; }, {}, AppButtonVariant::destructive)},
        {"plain", new AppButton("Contacto", {}, AppIconKind::mail, AppButtonVariant::text),
         new AppButton(
             "Contacto", [&] { ++calls; }, AppIconKind::mail, AppButtonVariant::text)},
        {"icon", new AppIconButton(AppIconKind::edit, "Editar catálogo"),
         new AppIconButton(AppIconKind::edit, "Editar catálogo", [&] { ++calls; })},
        {"checkbox", new AppCheckboxTile("Recordar contraseña", {}, false),
         new AppCheckboxTile("Recordar contraseña", {}, false, [&](bool) { ++calls; })},
        {"switch", tileBare->switchControl(), tileActing->switchControl()},
    };
    for (const Case& c : cases) {
        // A control that already has a parent stays where it is; adding a tile's inner switch to
        // this layout would pull it out of its tile. The parentless ones become children of
        // `window`, which then deletes them.
        if (!c.bare->parentWidget()) layout->addWidget(c.bare);
        if (!c.acting->parentWidget()) layout->addWidget(c.acting);
    }
    // Shown only once the layout is filled, so the controls have their laid-out sizes when their
    // centres are clicked.
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.bare->isEnabled());
        // The counter runs on through the rows, so each is measured from its own start. In the
        // third row it starts at 2: the bare click must leave 2 and the acting click must make it
        // 3.
        const int before = calls;
        clickCenter(c.bare);
        EXPECT_EQ(calls, before);
        EXPECT_TRUE(c.acting->isEnabled());
        clickCenter(c.acting);
        EXPECT_EQ(calls, before + 1);
    }
}

// One button loses its action and gets one again, so the enabled state has to follow setAction()
// and not just the constructor.
TEST_F(ControlsTest, ButtonActionCanBeTakenAwayAndGivenBack) {
    int calls = 0;
    AppButton button("Entrar", [&] { ++calls; });
    button.show();
    // An empty function counts as no action: the button is disabled and the click below leaves the
    // counter at 0.
    button.setAction({});
    clickCenter(&button);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(button.isEnabled());
    // The click after this must bring the counter to exactly 1, which shows that the button is
    // enabled again and that the action runs once per click.
    button.setAction([&] { ++calls; });
    clickCenter(&button);
    EXPECT_EQ(calls, 1);
}

// Compares size hints, which need no shown window. The two buttons of a pair differ in nothing but
// the size option, so equal hints mean that the option has no effect for that variant.
TEST_F(ControlsTest, PushButtonsHaveTheLargeSizeWhateverTheSizeOption) {
    for (auto variant :
         {AppButtonVariant::primary, AppButtonVariant::secondary, AppButtonVariant::destructive}) {
        AppButton small(
            "Aceptar", [] {}, {}, variant, AppButtonSize::small);
        AppButton large(
            "Aceptar", [] {}, {}, variant, AppButtonSize::large);
        EXPECT_EQ(small.sizeHint(), large.sizeHint());
    }
    // The text variant is the one where the option counts: with the same label, small must be
    // strictly lower than large.
    AppButton smallText(
        "Aceptar", [] {}, {}, AppButtonVariant::text, AppButtonSize::small);
    AppButton largeText(
        "Aceptar", [] {}, {}, AppButtonVariant::text, AppButtonSize::large);
    EXPECT_LT(smallText.sizeHint().height(), largeText.sizeHint().height());
}

// Follows contentOpacity() from 1.0 to 0.5 while the button is held and back to 1.0 after the
// release.
TEST_F(ControlsTest, PlainButtonFadesToHalfWhilePressedOver100ms) {
    AppButton button(
        "Regístrate", [] {}, {}, AppButtonVariant::text);
    button.show();
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_DOUBLE_EQ(button.contentOpacity(), 1.0); // animating, not jumped
    // Comparing for exact equality works because the animation has to finish on its end value
    // itself. The 5000 ms are only a ceiling for slow machines; the time the fade takes is not
    // measured.
    EXPECT_TRUE(waitUntil([&] { return button.contentOpacity() == 0.5; }, 5000));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(waitUntil([&] { return button.contentOpacity() == 1.0; }, 5000));

    // The setting changes while the button is already shown, and the next press must follow it:
    // 0.5 is expected with no event loop run in between.
    setReducedMotion(true);
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_DOUBLE_EQ(button.contentOpacity(), 0.5);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
}

// The accent is looked up per widget, so two buttons under the same appearance give different
// colours by their variant.
TEST_F(ControlsTest, DestructiveButtonUsesTheRedAccent) {
    AppButton destructive(
        "Eliminar", [] {}, {}, AppButtonVariant::destructive);
    AppButton primary("Guardar", [] {});
    EXPECT_EQ(appAccentColor(&destructive), AppColors::light().danger);
    EXPECT_EQ(appAccentColor(&primary), appSeedBlue(false));
}

// `bare` has neither action nor colour, so it shows the disabled look in the default colour;
// `coloured` has both and must keep its own colour unfaded.
TEST_F(ControlsTest, IconButtonShowsTooltipAsAccessibleNameAndFadesWhenDisabled) {
    AppIconButton bare(AppIconKind::sync, "Sincronizar");
    AppIconButton coloured(
        AppIconKind::trash, "Eliminar catálogo", [] {}, AppColors::light().danger, 24);
    EXPECT_EQ(bare.toolTip(), "Sincronizar");
    EXPECT_EQ(bare.accessibleName(), "Sincronizar");
    for (const AppIconButton* b : {&bare, &coloured}) {
        // Checks a band instead of an exact size, and that the button is square.
        EXPECT_GE(b->sizeHint().width(), 20);
        EXPECT_LE(b->sizeHint().width(), 30);
        EXPECT_EQ(b->sizeHint().width(), b->sizeHint().height());
    }
    // QColor compares alpha along with the other components, so the expected colour has to carry
    // the 0.5 as well.
    QColor faded = AppColors::light().textSecondary;
    faded.setAlphaF(0.5);
    EXPECT_EQ(bare.effectiveColor(), faded);
    EXPECT_EQ(coloured.effectiveColor(), AppColors::light().danger);
    // A default QColor is invalid and stands for "no colour of its own": the button falls back to
    // the secondary text colour. It still has its action, so the colour is not faded.
    coloured.setColor({});
    EXPECT_EQ(coloured.effectiveColor(), AppColors::light().textSecondary);
}

// The tile never changes its value by itself on a click: it asks for the opposite through the
// callback, and the owner answers with setValue() or leaves things as they are.
TEST_F(ControlsTest, CheckboxTileAsksForTheNegatedValueFromAnywhereOnTheRow) {
    std::vector<bool> asked;
    AppCheckboxTile tile("Recordar contraseña", "Solo en este equipo", true,
                         [&](bool v) { asked.push_back(v); });
    tile.resize(300, 40);
    tile.show();
    // Clicks 5 px from the right end, at (295, 20) on a 300 by 40 tile, to show that the whole row
    // reacts. The point is taken from the tile's real size in case the resize was limited.
    QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(tile.width() - 5, tile.height() / 2));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0]);
    EXPECT_TRUE(tile.value()); // the owner decides
    // Setting the value must not call the callback: `asked` holds 2 entries after the next click,
    // not 3. That click asks for true, the opposite of the value set here.
    tile.setValue(false);
    clickCenter(&tile);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1]);
}

// Keeps apart two things the control holds: the value its owner selected and the tab it shows.
// Clicks move the shown tab and setSelectedValue() the value, so the two can differ, and most
// steps below start from such a difference.
TEST_F(ControlsTest, SegmentedControlFollowsItsThreeSelectionRules) {
    const QList<AppSegment> three = {
        {"system", "Sistema", {}}, {"light", "Claro", {}}, {"dark", "Oscuro", {}}};
    QList<QVariant> calls;
    AppSegmentedControl control(three, "nothing", [&](const QVariant& v) { calls << v; });
    control.show();

    // Rule 1: no match shows the first tab and calls nothing.
    EXPECT_EQ(control.selectedIndex(), 0);
    EXPECT_TRUE(control.tab(0)->isChecked());
    EXPECT_TRUE(calls.isEmpty());
    // A click on the first tab now reports it: its value differs from "nothing".
    clickCenter(control.tab(0));
    // What counts is the selected value, not the shown tab: tab 0 was already showing, yet the
    // click is reported.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.last(), "system");

    // Moves the tab without a report; the list still has 1 entry before the next click.
    control.setSelectedValue("light");
    EXPECT_EQ(control.selectedIndex(), 1);
    // Rule 2: a click selects at once; the selected value itself is not reported.
    clickCenter(control.tab(2));
    EXPECT_EQ(control.selectedIndex(), 2);
    EXPECT_TRUE(control.tab(2)->isChecked());
    EXPECT_FALSE(control.tab(1)->isChecked());
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last(), "dark");
    // The owner never took over "dark", so the selected value is still "light". This click moves
    // the tab back from 2 to 1 and adds no report.
    clickCenter(control.tab(1));
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(control.selectedIndex(), 1);

    // Rule 3: a new selected value moves the selection while the count stays...
    control.setSelectedValue("dark");
    EXPECT_EQ(control.selectedIndex(), 2);
    // Leaves tab 0 showing while the selected value stays "dark", which sets up the next step:
    // with three segments again, index 0 has to stay and not jump back to 2.
    clickCenter(control.tab(0));
    EXPECT_EQ(control.selectedIndex(), 0);
    control.setSegments({{"system", "Sistema", {}}, {"light", "Claro", {}}, {"dark", "Oscuro", {}}});
    EXPECT_EQ(control.selectedIndex(), 0); // same count: the shown choice stays
    // ...and a different count starts over from rule 1.
    control.setSegments({{"light", "Claro", {}}, {"dark", "Oscuro", {}}});
    // Of the two segments left, the selected value "dark" is the second, so starting over finds a
    // match at index 1 instead of falling back to 0.
    EXPECT_EQ(control.selectedIndex(), 1);
    EXPECT_EQ(control.tab(1)->text(), "Oscuro");
}

// What a screen reader's press does through the accessibility interface.
void pressThroughAccessibility(QWidget* w, const QString& action) {
    // The interface belongs to Qt's accessibility cache and is not deleted here. A failed ASSERT
    // leaves only this helper; the calling test goes on with its next line.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    // doAction() returns nothing, so an action the widget does not offer would go unnoticed. It is
    // caught here, with the offered names in the message.
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(action))
        << a->actionInterface()->actionNames().join(',').toStdString();
    a->actionInterface()->doAction(action);
}

// A press from a screen reader has to take the same path as a mouse click: it moves the selection
// and reports the value.
TEST_F(ControlsTest, SegmentTabsArePageTabsWhosePressIsAClick) {
    QList<QVariant> calls;
    AppSegmentedControl control({{"users", "Usuarios", {}}, {"messages", "Mensajes", {}}}, "users",
                                [&](const QVariant& v) { calls << v; });
    control.show();
    QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(control.tab(1));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->role(), QAccessible::PageTab);
    EXPECT_EQ(tab->text(QAccessible::Name), "Mensajes");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&control)->role(), QAccessible::PageTabList);
    pressThroughAccessibility(control.tab(1), QAccessibleActionInterface::pressAction());
    // Compares the whole list, so a press reported twice fails as well.
    ASSERT_EQ(calls, QList<QVariant>{"messages"});
    EXPECT_FALSE(control.tab(0)->isChecked()); // one selected tab, not two
    EXPECT_TRUE(control.tab(1)->isChecked());
    // Asks the interface obtained before the press, so its state has to follow the tab.
    EXPECT_TRUE(tab->state().selected);
}

// Runs the same check for the toggle and the press action. The tile starts on and the switch off,
// so one round must record exactly {false, true}: each asks for the opposite of its own value.
TEST_F(ControlsTest, CheckBoxesAskTheirOwnerWhenToggledThroughAccessibility) {
    for (const QString& action :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        std::vector<bool> asked;
        AppCheckboxTile tile("Recordar contraseña", {}, true, [&](bool v) { asked.push_back(v); });
        AppSwitch toggle(false, [&](bool v) { asked.push_back(v); });
        tile.show();
        toggle.show();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&tile)->role(), QAccessible::CheckBox);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&tile)->text(QAccessible::Name),
                  "Recordar contraseña");
        pressThroughAccessibility(&tile, action);
        pressThroughAccessibility(&toggle, action);
        EXPECT_EQ(asked, (std::vector<bool>{false, true})) << action.toStdString();
        EXPECT_TRUE(tile.value()); // the owners decide
        EXPECT_FALSE(toggle.value());
        // The accessible state has to match value(): the owner did not act on the request, so a
        // screen reader must still hear "checked".
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(&tile)->state().checked);
    }
}

// Sends the same events to a row with an action and one without; only the first may react to hover
// and clicks.
TEST_F(ControlsTest, ListRowHighlightsOnHoverOnlyWithAnAction) {
    int taps = 0;
    AppListRow acting("Catálogo", "Descripción", nullptr, nullptr, [&] { ++taps; });
    AppListRow still("Catálogo", "Descripción");
    acting.resize(300, 50);
    acting.show();
    still.show();
    sendEnter(&acting);
    sendEnter(&still);
    EXPECT_LT(acting.hoverAmount(), 1.0); // animated over 120 ms
    EXPECT_TRUE(waitUntil([&] { return acting.hoverAmount() == 1.0; }, 5000));
    // Read once the other row has finished its animation, so a highlight wrongly started here
    // would have had time to leave 0.
    EXPECT_EQ(still.hoverAmount(), 0.0);
    sendLeave(&acting);
    EXPECT_TRUE(waitUntil([&] { return acting.hoverAmount() == 0.0; }, 5000));
    clickCenter(&acting);
    clickCenter(&still);
    EXPECT_EQ(taps, 1);

    // The row is back at 0.0 by now, so the full highlight on the next enter event can only come
    // from an immediate change.
    setReducedMotion(true);
    sendEnter(&acting);
    EXPECT_EQ(acting.hoverAmount(), 1.0);
}

TEST_F(ControlsTest, CardRunsItsActionOnClickOnlyWhenGiven) {
    int taps = 0;
    AppCard acting(new AppListRow("Título", "Sub"), QMargins(4, 4, 4, 4), [&] { ++taps; });
    AppCard still(new AppListRow("Título", "Sub"));
    acting.show();
    still.show();
    QTest::mouseClick(&acting, Qt::LeftButton, {}, QPoint(2, 2)); // on the margin: part of the card widget
    clickCenter(&still);
    EXPECT_EQ(taps, 1);
    // A card with an action can be reached with the Tab key, though not focused by a click; one
    // without an action takes no focus at all.
    EXPECT_EQ(acting.focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(still.focusPolicy(), Qt::NoFocus);
}

// Puts a plain widget under the message and uses its position to see how much room the message
// really takes in a layout.
TEST_F(ControlsTest, InlineMessageTakesNoHeightWhenAbsentAndAnimatesItsChanges) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // Without spacing and margins the y of `below` equals the height of the message, so the two
    // can be compared directly.
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    int dismissed = 0;
    AppInlineMessageOptions options;
    options.tone = AppMessageTone::warning;
    options.icon = AppIconKind::warningTriangle;
    options.boxed = true;
    options.onDismiss = [&] { ++dismissed; };
    auto* message = new AppInlineMessage(std::nullopt, options);
    auto* below = new QWidget();
    below->setFixedHeight(20);
    column->addWidget(message);
    column->addWidget(below);
    // The stretch takes the spare height of the 200 px page, which would otherwise be shared out
    // and could make the message taller than it asks for.
    column->addStretch(1);
    page.resize(320, 200);
    page.show();
    // Lets the layout do its work; the geometry read below is not settled before that.
    QCoreApplication::processEvents();
    EXPECT_EQ(message->height(), 0);
    EXPECT_EQ(message->sizeHint().height(), 0);
    EXPECT_EQ(below->y(), 0);

    message->setMessage(QString("Las contraseñas no coinciden"));
    EXPECT_TRUE(message->isAnimating());
    // First the animation has to end, then the layout gets another turn, and only then is the
    // height read as the final one.
    ASSERT_TRUE(waitUntil([&] { return !message->isAnimating(); }, 5000));
    QCoreApplication::processEvents();
    const int shownHeight = message->height();
    EXPECT_GT(shownHeight, 20);
    EXPECT_EQ(below->y(), shownHeight);
    EXPECT_EQ(message->dismissButton()->toolTip(), "Cerrar");
    EXPECT_EQ(message->dismissButton()->color(), AppColors::light().warning);
    EXPECT_EQ(message->accessibleName(), "Las contraseñas no coinciden");
    clickCenter(message->dismissButton());
    EXPECT_EQ(dismissed, 1);

    message->setMessage(QString("Otro aviso"));
    EXPECT_TRUE(message->isAnimating()); // a new text animates again
    ASSERT_TRUE(waitUntil([&] { return !message->isAnimating(); }, 5000));

    // No message is std::nullopt, not an empty text. The height shrinks back to 0 through an
    // animation as well.
    message->setMessage(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !message->isAnimating(); }, 5000));
    EXPECT_EQ(message->height(), 0);

    // Starts from an absent message: its full height must be there when setMessage() returns, with
    // no event loop run.
    setReducedMotion(true);
    message->setMessage(QString("Sin animación"));
    EXPECT_FALSE(message->isAnimating());
    EXPECT_GT(message->height(), 0);
}

// The lookup is static and needs no message widget. With a null widget the light colours are
// expected.
TEST_F(ControlsTest, InlineMessageToneColours) {
    const AppColors& c = AppColors::light();
    EXPECT_EQ(AppInlineMessage::toneColor(AppMessageTone::error, nullptr), c.danger);
    EXPECT_EQ(AppInlineMessage::toneColor(AppMessageTone::success, nullptr), c.success);
    EXPECT_EQ(AppInlineMessage::toneColor(AppMessageTone::warning, nullptr), c.warning);
}

// Follows the visibility of both parts through a fade to busy, then back without one.
TEST_F(ControlsTest, BusySwitcherCrossFadesUnlessReducedMotion) {
    AppBusySwitcher switcher(false, new AppButton("Entrar", [] {}), "Iniciando sesión");
    switcher.resize(200, 60);
    switcher.show();
    EXPECT_TRUE(switcher.idleButton()->isVisible());
    EXPECT_FALSE(switcher.busyView()->isVisible());
    switcher.setBusy(true);
    EXPECT_TRUE(switcher.isAnimating());
    EXPECT_TRUE(switcher.idleButton()->isVisible()); // both show while fading
    // The idle button may only disappear when the fade is over, so the check below has to wait for
    // its end.
    ASSERT_TRUE(waitUntil([&] { return !switcher.isAnimating(); }, 5000));
    EXPECT_FALSE(switcher.idleButton()->isVisible());
    EXPECT_TRUE(switcher.busyView()->isVisible());
    // The label given to the switcher has to end up as the accessible name of the loading
    // indicator, which is found by type inside the busy view.
    auto* indicator = switcher.busyView()->findChild<AppLoadingIndicator*>();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->accessibleName(), "Iniciando sesión");
    // Centred on each other.
    EXPECT_EQ(switcher.busyView()->geometry().center().x(), switcher.idleButton()->geometry().center().x());

    setReducedMotion(true);
    // The way back is immediate: both visibilities must have changed when setBusy() returns.
    switcher.setBusy(false);
    EXPECT_FALSE(switcher.isAnimating());
    EXPECT_TRUE(switcher.idleButton()->isVisible());
    EXPECT_FALSE(switcher.busyView()->isVisible());
}

// Editor, controller and callback must agree whichever side the text changes on: typing, the
// controller or the editor itself.
TEST_F(ControlsTest, SearchFieldReportsEveryChangeOfItsText) {
    AppTextController controller;
    QStringList seen;
    AppSearchField field(
        &controller, [&](const QString& t) { seen << t; }, "Buscar catálogos y filas...");
    field.show();
    EXPECT_EQ(field.lineEdit()->placeholderText(), "Buscar catálogos y filas...");
    // Types one character per key event. The text argument carries the character, so "ñ" needs no
    // key code, and three characters must give three reports, each with the text so far.
    for (QChar ch : QString("año"))
        QTest::sendKeyEvent(QTest::Click, field.lineEdit(), Qt::Key_unknown, QString(ch), {});
    EXPECT_EQ(seen, QStringList({"a", "añ", "año"}));
    EXPECT_EQ(controller.text(), "año");
    // A change made in the controller has to reach the field and is reported like typed text.
    controller.setText("otro");
    EXPECT_EQ(field.text(), "otro");
    EXPECT_EQ(seen.last(), "otro");
    // Text set on the editor itself (assistive technology, paste) is reported once.
    field.lineEdit()->setText("leído");
    EXPECT_EQ(controller.text(), "leído");
    // Compares the whole list: a change passed back and forth between editor and controller and
    // reported twice would show up here.
    EXPECT_EQ(seen, QStringList({"a", "añ", "año", "otro", "leído"}));
}

TEST_F(ControlsTest, LoadingIndicatorAndEmptyStateShowTheirParts) {
    AppLoadingIndicator indicator(32, "Cargando");
    EXPECT_EQ(indicator.size(), QSize(32, 32));
    EXPECT_EQ(indicator.accessibleName(), "Cargando");
    int retries = 0;
    AppEmptyState empty(AppIconKind::folder, "No hay catálogos", "Crea uno nuevo",
                        new AppButton("Reintentar", [&] { ++retries; }));
    empty.show();
    // button() has to lead to the button handed to the constructor, whose action raises the
    // counter.
    clickCenter(empty.button());
    EXPECT_EQ(retries, 1);
    AppBadge badge("Admin", AppColors::light().warning, AppIconKind::gear);
    EXPECT_EQ(badge.accessibleName(), "Admin");
    // The bound uses the badge's own font because text widths differ between machines. If "Admin"
    // is 40 px wide, the hint must be over 12 + 20 = 32.
    EXPECT_GT(badge.sizeHint().width(), 12 + QFontMetrics(badge.font()).horizontalAdvance("Admin") / 2);
}

// The title colour tells a tile that can be used from one that cannot: without an action it takes
// the secondary text colour.
TEST_F(ControlsTest, TileTitlesUseTheTextTokensAndFollowTheBrightness) {
    AppCheckboxTile off("Opción", {}, false);
    AppCheckboxTile on("Opción", {}, false, [](bool) {});
    auto titleColor = [](const QWidget& tile) {
        return tile.findChild<AppText*>()->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(titleColor(off), AppColors::light().textSecondary);
    EXPECT_EQ(titleColor(on), AppColors::light().textPrimary);
    // With reduced motion the dark colour is read right after the switch, without running the
    // event loop.
    setReducedMotion(true);
    AppAppearance::instance().setBrightness(AppAppearance::Brightness::dark);
    EXPECT_EQ(titleColor(on), AppColors::dark().textPrimary);
}

// The side margins take 2 * 20 px and the rest is capped at 1200. At 1024 the card gets 984 px and
// starts at x = 20; at 1920 it gets 1200 and starts at (1920 - 1200) / 2 = 360.
TEST_F(ControlsTest, ContentWidthIsCappedAndCentredOnWideWindows) {
    for (const int width : {1024, 1920}) {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* card = new QWidget;
        card->setMinimumHeight(40);
        column->addWidget(card);
        new AppContentWidth(&page, column, 1200, QMargins(20, 12, 20, 12));
        page.resize(width, 600);
        page.show();
        QApplication::processEvents();
        EXPECT_EQ(card->width(), qMin(1200, width - 40)) << width;
        EXPECT_EQ(card->x(), (width - card->width()) / 2) << width; // centred
    }
}
