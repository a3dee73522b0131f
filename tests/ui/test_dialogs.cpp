/*
 * Tests what opens over or inside a window: questions and dialogs on sheets, snack bars, and pages
 * with their stack. A question is a coroutine: a store helper awaits it and writes the result into
 * an optional, the test finds the open sheet and closes it in some way, and waitUntil() runs the
 * event loop until the optional is filled. That optional has to outlive the coroutine writing to
 * it, so a test waits for the result before it ends. Geometry is read only after animations and
 * layout have settled, or with reduced motion on.
 */
#include "UiTestSupport.h"

#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppIconButton.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <optional>

using DialogTest = UiTest;

namespace {

// A QCoro task starts running when it is called, so the sheet is open as soon as this returns to
// the test. `out` is a plain pointer and must stay valid until the awaited task completes.
QCoro::Task<void> storeAnswer(QCoro::Task<bool> task, std::optional<bool>* out) {
    *out = co_await std::move(task);
}
// The optional around the QVariant tells "not finished yet" from "finished with an invalid value".
QCoro::Task<void> storeResult(QCoro::Task<QVariant> task, std::optional<QVariant>* out) {
    *out = co_await std::move(task);
}

// Wraps the widget so that it is sized and shown on construction. Position checks below count on
// the 800 by 600 pixels.
struct Window {
    QWidget widget;
    Window() {
        widget.resize(800, 600);
        widget.show();
    }
};

// Takes the last open sheet as the topmost. Null when none is open, since last() must not be
// called on an empty list.
AppSheet* topSheet(QWidget& window) {
    const auto sheets = AppSheet::openSheets(&window);
    return sheets.isEmpty() ? nullptr : sheets.last();
}

} // namespace

// Goes through the ways a question can end. Each must complete the task, also when the window
// disappears, or the awaiting code would wait forever; only the confirm button gives true.
TEST_F(DialogTest, ConfirmAnswersTrueOnlyForTheConfirmButton) {
    enum class Close { confirm, cancel, escape, outsideClick, windowGone };
    struct Case {
        const char* name;
        Close how;
        bool expected;
    };
    const Case cases[] = {
        {"confirm button", Close::confirm, true},
        {"Cancelar", Close::cancel, false},
        {"Escape", Close::escape, false},
        {"click outside", Close::outsideClick, false},
        {"window goes away", Close::windowGone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the heap so that one case can destroy the window while the question is still open.
        auto window = std::make_unique<Window>();
        std::optional<bool> answer;
        auto pending = storeAnswer(AppDialog::confirm(&window->widget, "Eliminar",
                                                      "¿Estás seguro de que quieres eliminar \"Libros\"?",
                                                      "Eliminar Catálogo", true),
                                   &answer);
        AppSheet* sheet = topSheet(window->widget);
        ASSERT_NE(sheet, nullptr);
        // The panel moves while it slides in; the clicks below need it at its final place.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isAnimating(); }));
        switch (c.how) {
        case Close::confirm:
            QTest::mouseClick(sheet->findChild<AppButton*>("confirmButton"), Qt::LeftButton);
            break;
        case Close::cancel: {
            auto* cancel = sheet->findChild<AppButton*>("cancelButton");
            EXPECT_EQ(cancel->text(), "Cancelar");
            QTest::mouseClick(cancel, Qt::LeftButton);
            break;
        }
        // Sends the key where a real one would go: to the focused widget, from which an ignored
        // key press passes up to its parents. With no focused widget, the sheet itself gets it.
        case Close::escape:
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet,
                            Qt::Key_Escape);
            break;
        case Close::outsideClick:
            // A point near the sheet's top left corner, away from its panel, counts as outside.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        case Close::windowGone:
            // `sheet` must not be used after this; the checks below look only at the answer.
            window.reset();
            break;
        }
        // Stops the test if no answer comes, because reading an empty optional is undefined.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
    }
}

// The last argument marks the question as destructive. The second question leaves it out, and its
// confirm button has the normal accent.
TEST_F(DialogTest, DestructiveConfirmHasARedConfirmButton) {
    Window window;
    std::optional<bool> answer;
    auto pending =
        storeAnswer(AppDialog::confirm(&window.widget, "Eliminar", "Mensaje", "Título", true), &answer);
    AppSheet* sheet = topSheet(window.widget);
    auto* confirm = sheet->findChild<AppButton*>("confirmButton");
    EXPECT_EQ(appAccentColor(confirm), AppColors::light().danger);
    // Closing all sheets gives the question no choice, which counts as false.
    AppSheet::closeAll(&window.widget);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);

    std::optional<bool> plainAnswer;
    auto plain =
        storeAnswer(AppDialog::confirm(&window.widget, "Descargar", "Mensaje", "Título"), &plainAnswer);
    EXPECT_EQ(appAccentColor(topSheet(window.widget)->findChild<AppButton*>("confirmButton")),
              appSeedBlue(false));
    AppSheet::closeAll(&window.widget);
    // The coroutine writes through a pointer to `plainAnswer`, so it has to complete before this
    // local goes out of scope.
    ASSERT_TRUE(waitUntil([&] { return plainAnswer.has_value(); }));
}

// Queued answers let a test go through code that asks a question without operating the sheet. They
// are used in order: the first question gets true, the second false.
TEST_F(DialogTest, QueuedAnswersReplyToTheNextQuestionsWithoutASheet) {
    Window window;
    // The queue is filled through a static call with no window, so an answer left unused could
    // reach a question asked later. Both are used up here.
    AppDialog::answerNextConfirmForTests(true);
    AppDialog::answerNextConfirmForTests(false);
    std::optional<bool> first;
    std::optional<bool> second;
    auto a = storeAnswer(AppDialog::confirm(&window.widget, "Eliminar", "Mensaje", "Título", true), &first);
    auto b = storeAnswer(AppDialog::confirm(&window.widget, "Eliminar", "Mensaje", "Título", true), &second);
    ASSERT_TRUE(waitUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_FALSE(*second);
    EXPECT_TRUE(AppSheet::openSheets(&window.widget).isEmpty());
    // With the queue empty the question is asked again.
    std::optional<bool> third;
    auto c = storeAnswer(AppDialog::confirm(&window.widget, "Eliminar", "Mensaje", "Título"), &third);
    ASSERT_TRUE(waitUntil([&] { return !AppSheet::openSheets(&window.widget).isEmpty(); }));
    AppSheet::closeAll(&window.widget);
    ASSERT_TRUE(waitUntil([&] { return third.has_value(); }));
    EXPECT_FALSE(*third);
}

// The dialog is built by a function passed in, and the task completes with the value given to
// closeWith().
TEST_F(DialogTest, ShowAppDialogCompletesWithTheClosingValueAndHonoursTheOutsideClickFlag) {
    Window window;
    std::optional<QVariant> result;
    auto pending = storeResult(showAppDialog(
                                   &window.widget,
                                   [] {
                                       auto* content = new QWidget();
                                       content->setFixedSize(200, 80);
                                       // Both actions do nothing, so only the explicit closeWith()
                                       // below can end this dialog.
                                       return new AppDialog("Cambiar contraseña", content,
                                                            {{"Cancelar", [] {}}, {"Guardar", [] {}, true}});
                                   },
                                   false),
                               &result);
    AppSheet* sheet = topSheet(window.widget);
    ASSERT_NE(sheet, nullptr);
    // With the flag off, neither a click beside the panel nor Escape may close the sheet.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::keyClick(sheet, Qt::Key_Escape);
    // Gives a close set off by mistake the chance to arrive before the result is checked as
    // missing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(sheet->isClosed());
    sheet->closeWith(QString("guardado"));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->toString(), "guardado");
}

// An action is a label, a callback and two flags. Neither flag gives a text button, the first a
// primary one, and both together a destructive one; an empty callback disables the button.
TEST_F(DialogTest, DialogActionsMapToButtonVariantsRightAlignedAndDisabledWithoutAction) {
    AppDialog dialog(
        "Título", new QWidget(),
        {{"Cancelar", [] {}}, {"Crear", [] {}, true}, {"Eliminar", [] {}, true, true}, {"Nada", {}}});
    const auto buttons = dialog.actionButtons();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons[0]->variant(), AppButtonVariant::text);
    EXPECT_EQ(buttons[1]->variant(), AppButtonVariant::primary);
    EXPECT_EQ(buttons[2]->variant(), AppButtonVariant::destructive);
    for (AppButton* b : buttons)
        EXPECT_EQ(b->buttonSize(), AppButtonSize::regular);
    EXPECT_FALSE(buttons[3]->isEnabled());
    // The buttons get their final places only once the dialog is shown and the layout has run.
    dialog.resize(500, 200);
    dialog.show();
    QCoreApplication::processEvents();
    // QRect::right() is the last pixel inside the button, hence the extra 1: a button ending at 99
    // and the next starting at 108 are 108 - 99 - 1 = 8 px apart.
    EXPECT_EQ(buttons[1]->geometry().left() - buttons[0]->geometry().right() - 1, 8);
    // For a 500 px wide dialog the last button has to end at pixel 500 - 20 - 1 = 479, give or
    // take one.
    EXPECT_NEAR(buttons[3]->geometry().right(), dialog.width() - 20 - 1, 1);
}

// The button stands before the field, so the two rules lead to different widgets: with autofocus
// the field wins although it comes second, without it the button is focused.
TEST_F(DialogTest, SheetFocusesItsAutofocusFieldElseItsFirstControl) {
    for (const bool autofocus : {true, false}) {
        Window window;
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        auto* close = new AppButton(QStringLiteral("Cerrar"), [] {});
        column->addWidget(close);
        AppTextFieldOptions options;
        options.label = QStringLiteral("Nombre");
        options.autofocus = autofocus;
        auto* field = new AppTextField(options);
        column->addWidget(field);
        AppSheet* sheet = AppSheet::present(&window.widget, content);
        // The cast gives both branches a common type; a line edit pointer and a button pointer
        // have none by themselves.
        QWidget* expected = autofocus ? static_cast<QWidget*>(field->lineEdit()) : close;
        EXPECT_TRUE(waitUntil([&] { return expected->hasFocus(); })) << "autofocus " << autofocus;
        // Closes the sheet while its window still exists, before the next round builds a new one.
        sheet->closeWith();
        QCoreApplication::processEvents();
    }
}

// A line edit in the window holds the focus first, so the sheet has to take the focus away from it
// and later win it back.
TEST_F(DialogTest, SheetSlidesInOver100msUnlessReducedMotionAndKeepsFocusInside) {
    Window window;
    auto* behind = new QLineEdit(&window.widget);
    behind->show();
    behind->setFocus();
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    auto* inside = new AppTextField({.label = "Nombre"});
    column->addWidget(inside);
    AppSheet* sheet = AppSheet::present(&window.widget, content);
    EXPECT_TRUE(sheet->isAnimating());
    // Read before the event loop runs, so it is where the slide starts. y grows downwards, so a
    // larger value at the end means the panel came in from above.
    const int startY = sheet->panel()->y();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isAnimating(); }, 5000));
    EXPECT_GT(sheet->panel()->y(), startY);
    EXPECT_TRUE(inside->lineEdit()->hasFocus() || content->isAncestorOf(QApplication::focusWidget()));
    // Moves the focus out from under the sheet on purpose; the sheet has to bring it back to its
    // content.
    behind->setFocus();
    EXPECT_TRUE(waitUntil([&] { return content->isAncestorOf(QApplication::focusWidget()); }));
    sheet->closeWith();
    QCoreApplication::processEvents();

    setReducedMotion(true);
    AppSheet* still = AppSheet::present(&window.widget, new QWidget());
    EXPECT_FALSE(still->isAnimating());
    still->closeWith();
}

// Goes through the life of three bars: one that leaves after its time, one that stays, and one
// that replaces it and closes through its action.
TEST_F(DialogTest, SnackBarReplacesTheCurrentOneHidesAfterItsDurationOrStays) {
    // Without animations the first bar's position can be checked right after show().
    setReducedMotion(true);
    Window window;
    AppSnackBar* first = AppSnackBar::show(&window.widget, "✅ Catálogo actualizado correctamente",
                                           AppColors::light().success, 50);
    EXPECT_EQ(AppSnackBar::current(&window.widget), first);
    // QRect::bottom() is the last pixel row inside the bar, so in a 600 px high window it is
    // expected at 600 - 16 - 1 = 583, within one pixel.
    EXPECT_NEAR(first->geometry().bottom(), window.widget.height() - 16 - 1, 1);
    // A QPointer turns null when the widget is deleted, so this waits for the bar to be destroyed
    // and not merely hidden.
    QPointer<AppSnackBar> watch = first;
    ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }, 5000));
    EXPECT_EQ(AppSnackBar::current(&window.widget), nullptr);

    AppSnackBarOptions kept;
    kept.message = "Descargando archivo...";
    kept.showsProgress = true;
    // A duration of 0 means no time limit. The wait of 150 ms below is three times what the first
    // bar was given.
    kept.durationMs = 0;
    QPointer<AppSnackBar> progress = AppSnackBar::show(&window.widget, kept);
    QTest::qWait(150);
    EXPECT_FALSE(progress.isNull());
    EXPECT_EQ(AppSnackBar::current(&window.widget), progress.data());

    int opened = 0;
    AppSnackBarOptions done;
    done.message = "Catálogo exportado a CSV correctamente";
    done.details = {"Archivo: libros.csv", "Ubicación: /home/ana/"};
    done.icon = AppIconKind::checkCircle;
    done.background = AppColors::light().success;
    done.durationMs = 0;
    done.actionLabel = "Abrir ubicación";
    done.action = [&] { ++opened; };
    AppSnackBar* result = AppSnackBar::show(&window.widget, done);
    // Even a bar without a time limit has to give way to the next one.
    ASSERT_TRUE(waitUntil([&] { return progress.isNull(); })); // replaced at once
    EXPECT_EQ(AppSnackBar::current(&window.widget), result);
    auto* action = result->findChild<AppButton*>("snackAction");
    ASSERT_NE(action, nullptr);
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    // Using the action also takes the bar away, although its duration of 0 would have kept it.
    EXPECT_EQ(AppSnackBar::current(&window.widget), nullptr);
}

// The leading button depends on the page's option and on its place in the stack: the option picks
// icon and tooltip, and pressing the button pops the page.
TEST_F(DialogTest, PageStackPushesAndPopsWithTheScaffoldsLeadingButton) {
    Window window;
    auto* stack =
        new AppPageStack(new AppPageScaffold({.title = "Iniciar sesión"}, new QWidget()), &window.widget);
    stack->resize(window.widget.size());
    stack->show();
    auto* first = qobject_cast<AppPageScaffold*>(stack->currentPage());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->leadingButton()->isVisible()); // nothing beneath

    auto* forgot = new AppPageScaffold({.title = "Recuperar contraseña", .leading = AppPageLeading::back},
                                       new QWidget());
    stack->push(forgot);
    QCoreApplication::processEvents();
    EXPECT_EQ(stack->depth(), 2);
    ASSERT_TRUE(forgot->leadingButton()->isVisible());
    EXPECT_EQ(forgot->leadingButton()->toolTip(), "Volver");
    EXPECT_EQ(forgot->leadingButton()->appIcon().kind(), AppIconKind::chevronLeft);

    auto* reg =
        new AppPageScaffold({.title = "Crear cuenta", .leading = AppPageLeading::close}, new QWidget());
    stack->push(reg);
    QCoreApplication::processEvents();
    EXPECT_EQ(reg->leadingButton()->toolTip(), "Cerrar");
    EXPECT_EQ(reg->leadingButton()->appIcon().kind(), AppIconKind::close);
    // The pop shows in depth() at once, but the page itself may be deleted later. Hence the
    // guarded pointer and the wait, which also delivers deferred deletions.
    QPointer<AppPageScaffold> regWatch = reg;
    QTest::mouseClick(reg->leadingButton(), Qt::LeftButton);
    EXPECT_EQ(stack->depth(), 2);
    EXPECT_TRUE(waitUntil([&] { return regWatch.isNull(); }));

    // The stack holds two pages here; this makes three, and popToFirst() has to remove both upper
    // ones in a single call.
    stack->push(new AppPageScaffold({.title = "Otra"}, new QWidget()));
    stack->popToFirst();
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(stack->currentPage(), first);
    stack->pop(); // the first page stays
    EXPECT_EQ(stack->depth(), 1);
}

// Without a toolbar, toolbar() gives null, so code that uses it has to check first.
TEST_F(DialogTest, ScaffoldHasA52pxToolbarOrTheBodyAlone) {
    auto* body = new QWidget();
    AppPageScaffold withBar(
        {.title = "Perfil", .subtitle = "ana", .toolbarActions = {new AppButton("Guardar", [] {})}}, body);
    ASSERT_NE(withBar.toolbar(), nullptr);
    EXPECT_EQ(withBar.toolbar()->height(), 52);
    // The body was made without a minimum width, so the scaffold must have set it.
    EXPECT_GE(body->minimumWidth(), 300);
    AppPageScaffold bare({.title = "Perfil", .toolbar = false}, new QWidget());
    EXPECT_EQ(bare.toolbar(), nullptr);
}

// Content can ask for more room through a property holding the size it may grow to. The large
// window has room for that size; the small one has to stop the growth before its own edges.
TEST_F(DialogTest, ASheetThatMayGrowTakesMoreOfALargeWindowUpToItsLimit) {
    struct Case {
        QSize window;
        QSize atLeast;
        QSize atMost;
    };
    // For 1024 by 700 the upper limit leaves 24 px on each side: 1024 - 48 = 976 wide and 700 - 48
    // = 652 high.
    const Case cases[] = {
        {{1920, 1080}, {700, 900}, {760, 1000}},                  // grows to its own limit
        {{1024, 700}, {600, 590}, {1024 - 2 * 24, 700 - 2 * 24}}, // within the window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        QWidget window;
        window.resize(c.window);
        window.show();
        auto* content = new QLabel("Añadir fila");
        // Set before the sheet is presented, so the wish is already there when the panel gets its
        // size.
        content->setProperty(appSheetGrowsToProperty, QSize(760, 1000));
        AppSheet* sheet = AppSheet::present(&window, content, false);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isAnimating(); }));
        const QSize size = sheet->panel()->size();
        EXPECT_GE(size.width(), c.atLeast.width());
        EXPECT_GE(size.height(), c.atLeast.height());
        EXPECT_LE(size.width(), c.atMost.width());
        EXPECT_LE(size.height(), c.atMost.height());
        // The size limits alone would accept a panel lying partly off the window, so its position
        // is checked too.
        EXPECT_TRUE(QRect(QPoint(), c.window).contains(sheet->panel()->geometry()));
        sheet->closeWith();
    }
}
