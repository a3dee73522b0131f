/*
 * Exercises the text field together with its form, its controller and its accessibility data. Text
 * enters by three routes: simulated typing, calls on the controller, and the accessibility
 * interface; the tests check that the editor, the controller and validation agree after each one.
 * Validators return a message for bad input and nullopt for good input, and that message takes the
 * helper text's place under the box. Other tests cover the switch between hidden and visible text,
 * the choice of a one-line or multi-line editor, submitting, and the name given to screen readers.
 */
#include "UiTestSupport.h"

#include "controls/AppFieldFrame.h"
#include "controls/AppForm.h"
#include "controls/AppIconButton.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

using TextFieldTest = UiTest;

namespace {
// Types text the way a user does, one character at a time (keyClicks cannot type ñ or á).
void typeText(QWidget* editor, const QString& text) {
    // Each character is sent as a click of an unknown key that carries the character as its text,
    // so the editor inserts it without needing a key code. One event per character also means one
    // edit per character, which the onChanged test relies on.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), {});
}

// Treats a missing value like an empty one. The order matters: an empty text gets the "required"
// message, and only a non-empty text without '@' gets the "invalid" one, as "x" does.
std::optional<QString> requiredEmail(const std::optional<QString>& v) {
    if (!v || v->isEmpty()) return QString("El email es requerido");
    if (!v->contains('@')) return QString("Por favor ingresa un email válido");
    return std::nullopt;
}

AppText* textUnder(AppTextField& field) {
    // The last AppText of the field is the line under the box.
    const auto texts = field.findChildren<AppText*>(Qt::FindDirectChildrenOnly);
    // Relies on the order in which children were added to the field, so a further direct AppText
    // child created after this line would be picked up instead. Callers use the result without a
    // null check.
    return texts.isEmpty() ? nullptr : texts.last();
}
} // namespace

TEST_F(TextFieldTest, FormValidationShowsTheErrorInPlaceOfTheHelperText) {
    AppForm form;
    auto* column = new QVBoxLayout(&form);
    AppTextFieldOptions o;
    o.label = "Email";
    o.helperText = "Te escribiremos aquí";
    o.validator = requiredEmail;
    auto* field = new AppTextField(o);
    auto* free = new AppTextField({.label = "Nombre"});
    column->addWidget(field);
    column->addWidget(free);
    form.show();

    EXPECT_EQ(textUnder(*field)->text(), "Te escribiremos aquí");
    EXPECT_FALSE(field->frame()->hasError());
    EXPECT_FALSE(form.validate());
    EXPECT_EQ(field->errorText(), QString("El email es requerido"));
    EXPECT_TRUE(field->frame()->hasError());
    EXPECT_EQ(textUnder(*field)->text(), "El email es requerido");
    EXPECT_FALSE(free->errorText().has_value());

    // The text is now valid, yet the old error has to stay until validate() runs again, because
    // neither the field nor the form asked for validation on edits.
    typeText(field->lineEdit(), "ana@correo.es");
    EXPECT_TRUE(field->frame()->hasError()); // no validation while typing by default
    EXPECT_TRUE(form.validate());
    EXPECT_FALSE(field->frame()->hasError());
    EXPECT_EQ(textUnder(*field)->text(), "Te escribiremos aquí");
}

TEST_F(TextFieldTest, ValidationModesDecideWhenTheFieldValidatesOnItsOwn) {
    struct Case {
        const char* name;
        AppValidationMode fieldMode;
        AppValidationMode formMode;
        bool errorAtStart;
        bool errorAfterTyping;
    };
    // Either side can turn validation on: the last row leaves the field disabled and gets its
    // error through the form's mode alone.
    const Case cases[] = {
        {"only on request", AppValidationMode::disabled, AppValidationMode::disabled, false, false},
        {"always", AppValidationMode::always, AppValidationMode::disabled, true, true},
        {"after interaction", AppValidationMode::onUserInteraction, AppValidationMode::disabled, false, true},
        {"form after interaction", AppValidationMode::disabled, AppValidationMode::onUserInteraction, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppForm form;
        form.setValidationMode(c.formMode);
        auto* column = new QVBoxLayout(&form);
        auto* field = new AppTextField({.validator = requiredEmail, .validationMode = c.fieldMode});
        column->addWidget(field);
        form.show();
        EXPECT_EQ(field->errorText().has_value(), c.errorAtStart);
        // "x" is not empty but has no '@', so it is still invalid; an error after typing therefore
        // shows that validation ran, not that the text is missing.
        typeText(field->lineEdit(), "x");
        EXPECT_EQ(field->errorText().has_value(), c.errorAfterTyping);
    }
}

TEST_F(TextFieldTest, ChangesMadeByCodeAreSeenByValidationAndTypingReachesTheController) {
    // Declared before the form so that it is destroyed after it, and the field never outlives the
    // controller it points to.
    AppTextController controller("ana");
    QStringList changes;
    AppForm form;
    auto* column = new QVBoxLayout(&form);
    auto* field = new AppTextField({.controller = &controller,
                                    .validator = requiredEmail,
                                    .onChanged = [&](const QString& t) { changes << t; }});
    column->addWidget(field);
    form.show();
    EXPECT_EQ(field->lineEdit()->text(), "ana");
    EXPECT_EQ(field->text(), "ana");

    controller.setText("ana@correo.es"); // by code
    EXPECT_EQ(field->lineEdit()->text(), "ana@correo.es");
    EXPECT_TRUE(form.validate());
    EXPECT_TRUE(changes.isEmpty()); // the change action is for edits

    // Empties the text by code; the validation that follows fails only if the field really saw
    // this change.
    controller.clear();
    EXPECT_FALSE(form.validate());

    typeText(field->lineEdit(), "bé");
    EXPECT_EQ(controller.text(), "bé");
    // One entry per typed character, each holding the whole text so far. The earlier setText and
    // clear calls left nothing in the list.
    EXPECT_EQ(changes, QStringList({"b", "bé"}));
}

TEST_F(TextFieldTest, TextSetThroughTheAccessibilityInterfaceCounts) {
    // A screen reader, dictation or a password manager sets the text without
    // typing; the field, its controller and the form must see it all the same.
    AppTextController user;
    AppTextController password;
    AppForm form;
    auto* column = new QVBoxLayout(&form);
    auto required = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QString("Falta");
        return std::nullopt;
    };
    auto* userField = new AppTextField({.controller = &user, .validator = required});
    auto* passwordField = new AppTextField(
        {.controller = &password, .validator = required, .obscureText = true, .obscureToggle = true});
    column->addWidget(userField);
    column->addWidget(passwordField);
    form.show();
    struct {
        AppTextField* field;
        AppTextController* controller;
        const char* text;
    } cases[] = {{userField, &user, "eva@example.com"}, {passwordField, &password, "secreto ñ"}};
    for (const auto& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.field->lineEdit());
        ASSERT_TRUE(iface);
        // Writes through the accessible value with no key event, so the checks below fail if the
        // field listens only to typing. The second case repeats this on an obscured editor.
        iface->setText(QAccessible::Value, QString::fromUtf8(c.text));
        EXPECT_EQ(c.field->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.controller->text(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(form.validate());
    // The controller's own changes still reach the editor without echoing back.
    user.setText("otra");
    EXPECT_EQ(userField->lineEdit()->text(), "otra");
    EXPECT_EQ(user.text(), "otra");
}

TEST_F(TextFieldTest, AnotherControllerMovesTheListening) {
    AppTextController first("uno");
    AppTextController second("dos");
    AppTextField field({.controller = &first});
    field.setController(&second);
    EXPECT_EQ(field.text(), "dos");
    // The field must have let go of the first controller: a leftover connection would replace
    // "dos" with this text.
    first.setText("cambio ignorado");
    EXPECT_EQ(field.text(), "dos");
    second.setText("tres");
    EXPECT_EQ(field.lineEdit()->text(), "tres");
    EXPECT_EQ(field.text(), "tres");

    // Without a controller the field keeps its own, starting from the initial value.
    AppTextField own({.initialValue = "inicial"});
    ASSERT_NE(own.controller(), nullptr);
    EXPECT_EQ(own.text(), "inicial");
    EXPECT_EQ(own.lineEdit()->text(), "inicial");
}

TEST_F(TextFieldTest, ObscureToggleShowsAndHidesWithItsIconAndTooltip) {
    AppTextField field({.label = "Contraseña", .obscureText = true, .obscureToggle = true});
    field.show();
    AppIconButton* eye = field.obscureToggleButton();
    ASSERT_NE(eye, nullptr);
    struct State {
        bool obscured;
        QLineEdit::EchoMode echo;
        AppIconKind icon;
        const char* tooltip;
    };
    // The icon and tooltip describe what a click will do, not the current state: while the text is
    // hidden the button offers to show it.
    const State hidden{true, QLineEdit::Password, AppIconKind::eye, "Mostrar contraseña"};
    const State shown{false, QLineEdit::Normal, AppIconKind::eyeSlash, "Ocultar contraseña"};
    // Checks the flag, the editor's echo mode and the button's icon, tooltip and accessible name
    // together, so a state change that updates only some of them fails.
    auto expectState = [&](const State& s) {
        EXPECT_EQ(field.isObscured(), s.obscured);
        EXPECT_EQ(field.lineEdit()->echoMode(), s.echo);
        EXPECT_EQ(eye->appIcon().kind(), s.icon);
        EXPECT_EQ(eye->toolTip(), QString(s.tooltip));
        EXPECT_EQ(eye->accessibleName(), QString(s.tooltip));
    };
    expectState(hidden);
    QTest::mouseClick(eye, Qt::LeftButton, {}, eye->rect().center());
    expectState(shown);
    QTest::mouseClick(eye, Qt::LeftButton, {}, eye->rect().center());
    expectState(hidden);

    // The screen changing the flag resets the state to it.
    QTest::mouseClick(eye, Qt::LeftButton, {}, eye->rect().center());
    // The option was already true and only the click had revealed the text. Setting the same value
    // must still hide it again, so the setter cannot return early just because the flag is
    // unchanged.
    field.setObscureText(true);
    expectState(hidden);
    field.setObscureText(false);
    EXPECT_FALSE(field.isObscured());
    // With nothing to obscure, the toggle disappears even though the field itself is shown.
    EXPECT_FALSE(eye->isVisible());
}

TEST_F(TextFieldTest, ObscuredTextUsesBulletsAndStaysOnOneLine) {
    // Asks for both hidden text and four lines. Hiding wins: the field builds a QLineEdit, which
    // has an echo mode, and no multi-line editor.
    AppTextField field({.obscureText = true, .maxLines = 4});
    EXPECT_NE(field.lineEdit(), nullptr);
    EXPECT_EQ(field.textEdit(), nullptr);
    EXPECT_EQ(field.lineEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                   field.lineEdit()),
              0x2022);
    AppTextField notes({.minLines = 3, .maxLines = 3});
    EXPECT_NE(notes.textEdit(), nullptr);
    typeText(notes.textEdit(), "línea");
    EXPECT_EQ(notes.text(), "línea");
}

TEST_F(TextFieldTest, ReturnSubmitsAndDisabledFieldsTakeNoInput) {
    QStringList submitted;
    AppTextField field({.initialValue = "hola", .onSubmitted = [&](const QString& t) { submitted << t; }});
    field.show();
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList({"hola"}));

    AppTextField off({.label = "Email", .enabled = false});
    off.show();
    // The events go straight to the editor, past any focus handling, so it is the disabled state
    // that has to reject them.
    typeText(off.lineEdit(), "x");
    EXPECT_EQ(off.text(), "");
    EXPECT_EQ(off.lineEdit()->accessibleName(), "Email");
}

TEST_F(TextFieldTest, ScreenReadersReadTheNameBeforeTheLabelAndThePlaceholder) {
    // The three fields show the order of choice: an explicit name beats the placeholder, a label
    // beats the placeholder, and the placeholder serves when it stands alone. The first field has
    // five lines, so its name is read from textEdit().
    AppTextField message(
        {.placeholder = "Escribe tu mensaje aquí...", .accessibleName = "Mensaje", .maxLines = 5});
    AppTextField labelled({.label = "Asunto", .placeholder = "Escribe el asunto"});
    AppTextField bare({.placeholder = "Buscar"});
    EXPECT_EQ(message.textEdit()->accessibleName(), "Mensaje");
    EXPECT_EQ(labelled.lineEdit()->accessibleName(), "Asunto");
    EXPECT_EQ(bare.lineEdit()->accessibleName(), "Buscar");
}
