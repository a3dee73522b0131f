/*
 * Checks how keyboard input travels through buttons, sheets and stacked pages. Each test builds a
 * small window, waits until it is active, sends key clicks to the widget that should hold the
 * focus, and then compares counters, sheet states or the focused widget. Activation matters
 * because Qt delivers shortcuts and reports a focus widget only for an active window. Presses,
 * closings and page changes may finish later, so the tests poll with waitUntil wherever an effect
 * need not be immediate.
 */
#include "UiTestSupport.h"

#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppIconButton.h"
#include "controls/AppKeyboard.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppSheet.h"
#include "controls/AppTextField.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

using KeyboardTest = UiTest;

namespace {

// The widget is a member, so controls laid out inside it are destroyed with it at the end of each
// test. A failed activation is recorded by EXPECT_TRUE but does not stop the test, since a
// constructor cannot use the ASSERT macros.
struct Window {
    QWidget widget;
    Window() {
        widget.resize(800, 600);
        widget.show();
        QApplication::setActiveWindow(&widget);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&widget));
    }
};

// Returns only once the opening animation has ended or the wait has run out, so that keys are not
// sent to a sheet still moving into place. The caller gets the pointer in both cases.
AppSheet* openSheet(QWidget* window, QWidget* content, bool dismissible) {
    AppSheet* sheet = AppSheet::present(window, content, dismissible);
    EXPECT_TRUE(waitUntil([&] { return !sheet->isAnimating(); }));
    return sheet;
}

} // namespace

TEST_F(KeyboardTest, ReturnAndEnterPressTheFocusedButton) {
    Window window;
    int pressed = 0;
    auto* layout = new QVBoxLayout(&window.widget);
    auto* button = new AppButton("Nuevo", [&] { ++pressed; });
    // Adds 10 where the text button adds 1, so the total tells which control reacted: two presses
    // of each give 1 + 1 + 10 + 10 = 22.
    auto* icon = new AppIconButton(AppIcon(AppIconKind::close), "Cerrar", [&] { pressed += 10; });
    layout->addWidget(button);
    layout->addWidget(icon);
    QApplication::processEvents();
    for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(icon)}) {
        w->setFocus();
        const int before = pressed;
        QTest::keyClick(w, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return pressed > before; }));
        QTest::qWait(150); // the press shown on the button ends
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
        // `before` was read ahead of the Return press, so the second press has to pass that first
        // step as well. For the icon button `before` is 2, Return makes it 12, and only a count
        // above 12 proves that Enter worked too.
        ASSERT_TRUE(waitUntil([&] { return pressed > before + (w == button ? 1 : 10); }));
        QTest::qWait(150);
    }
    EXPECT_EQ(pressed, 22);
}

TEST_F(KeyboardTest, EscapeClosesADismissibleSheetAndPressesCancelInOneThatHoldsEdits) {
    Window window;
    // Dismissible: closed at once, without a result.
    AppSheet* plain = openSheet(&window.widget, new AppDialog("Detalles", new QLabel("texto"), {}), true);
    // Sends the key where a user's key press would land, and to the sheet itself when nothing has
    // the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : plain, Qt::Key_Escape);
    EXPECT_TRUE(plain->isClosed());

    // Not dismissible: its "Cancelar" decides (here it asks first and keeps the sheet open once).
    int asked = 0;
    auto* content = new QWidget;
    auto* field = new AppTextField({.label = "Nombre"});
    auto* box = new QVBoxLayout(content);
    box->addWidget(field);
    // Declared ahead of the dialog because the cancel action captures it by reference. It is still
    // null while the dialog is built and gets its value from openSheet, before any Escape can run
    // the action.
    AppSheet* editor = nullptr;
    auto* dialog = new AppDialog("Editar fila", content,
                                 {AppDialogAction{"Cancelar",
                                                  [&] {
                                                      if (++asked > 1) editor->closeWith();
                                                  }},
                                  AppDialogAction{"Guardar", [] {}, true}});
    editor = openSheet(&window.widget, dialog, false);
    field->lineEdit()->setFocus();
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(editor->isClosed());
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(editor->isClosed());
}

TEST_F(KeyboardTest, ShortcutsOfTheWindowDoNothingBehindASheet) {
    Window window;
    int undone = 0, saved = 0;
    auto* layout = new QVBoxLayout(&window.widget);
    auto* page = new QLineEdit;
    layout->addWidget(page);
    // A QShortcut has window context by default, so it would normally fire wherever the focus is
    // inside this window.
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), &window.widget);
    QObject::connect(undo, &QShortcut::activated, [&] { ++undone; });
    page->setFocus();
    QTest::keyClick(page, Qt::Key_J, Qt::ControlModifier);
    ASSERT_EQ(undone, 1);

    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    auto* inSheet = new QLineEdit;
    box->addWidget(inSheet);
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), content);
    // Limits the shortcut to moments when the focus is in `content` or one of its children, which
    // is why inSheet is focused before the keys are sent.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(save, &QShortcut::activated, [&] { ++saved; });
    AppSheet* sheet = openSheet(&window.widget, new AppDialog("Eliminar fila", content, {}), true);
    inSheet->setFocus();
    QTest::keyClick(inSheet, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(undone, 1); // covered by the confirmation
    QTest::keyClick(inSheet, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(saved, 1); // the sheet's own shortcut works
    sheet->closeWith();
    // The page's shortcut is tried again only after the sheet has left the list of open sheets, as
    // closeWith may return before that.
    ASSERT_TRUE(waitUntil([&] { return AppSheet::openSheets(&window.widget).isEmpty(); }));
    page->setFocus();
    QTest::keyClick(page, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(undone, 2);
}

TEST_F(KeyboardTest, APageStartsAtItsFirstControlEscapeGoesBackAndTheFocusReturns) {
    Window window;
    auto* layout = new QVBoxLayout(&window.widget);
    auto* listBody = new QWidget;
    auto* listColumn = new QVBoxLayout(listBody);
    auto* open = new AppButton("Abrir", [] {});
    listColumn->addWidget(open);
    auto* stack = new AppPageStack(new AppPageScaffold({.title = "Catálogos"}, listBody));
    layout->addWidget(stack);
    QApplication::processEvents();
    // Gives the stack a focused control to remember: the last check expects the focus back on this
    // very button after the page is popped.
    open->setFocus();

    auto* detailBody = new QWidget;
    auto* detailColumn = new QVBoxLayout(detailBody);
    auto* search = new AppTextField({.label = "Buscar"});
    detailColumn->addWidget(search);
    auto* detail = new AppPageScaffold({.title = "Libros"}, detailBody);
    stack->push(detail);
    ASSERT_TRUE(waitUntil([&] { return detail->leadingButton()->isVisible(); }));
    // Not on "Volver": on the first field of the page.
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == search->lineEdit(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    QTest::keyClick(search->lineEdit(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return stack->depth() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == open; }));
}
