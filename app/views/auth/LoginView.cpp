/*
 * Shows the sign-in form and hands its values to the shared AuthViewModel, which does the actual
 * work. The button and the submit action of the password field both end in signIn(), which starts
 * the request and returns at once. The outcome comes back through the model's change signal to
 * _refresh(), which locks or unlocks the controls, shows the error and restores the focus. The
 * links below push further pages that work with the same model.
 */
#include "LoginView.h"

#include "ContactView.h"
#include "ForgotPasswordView.h"
#include "RegisterView.h"
#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppPageStack.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "viewmodels/AuthViewModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

LoginView::LoginView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    // The controllers hold the typed text and signIn() reads it from them, not from the field
    // widgets. As children of the view they are deleted with it.
    _user = new AppTextController({}, this);
    _password = new AppTextController({}, this);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* canvas = new QWidget;
    scroll->setWidget(canvas);
    auto* center = new QHBoxLayout(canvas);
    // The stretches 1, 4 and 1 give the form about two thirds of the width: with 480 available
    // that is about 320, its minimum, and from about 600 on the maximum keeps it at 400.
    center->addStretch(1);
    _form = new AppForm;
    _form->setMaximumWidth(400);
    _form->setMinimumWidth(320);
    center->addWidget(_form, 4);
    center->addStretch(1);

    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 48, 0, 32);
    column->setSpacing(16);

    auto* title = new AppText(QStringLiteral("Iniciar sesión"), AppTextStyle::title);
    QFont f = title->font();
    f.setPointSize(28);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(8);

    AppTextFieldOptions userOptions;
    userOptions.controller = _user;
    userOptions.label = QStringLiteral("Email o nombre de usuario");
    userOptions.prefixIcon = AppIcon(AppIconKind::person);
    userOptions.autofillHints = {QStringLiteral("username"), QStringLiteral("email")};
    userOptions.inputHints = Qt::ImhEmailCharactersOnly;
    userOptions.inputAction = AppInputAction::next;
    userOptions.autocorrect = false;
    userOptions.autofocus = true;
    // Any non-empty text is accepted: the field also takes a user name, so requiring an @ as the
    // contact form does would shut those users out.
    userOptions.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("Por favor ingresa tu email o nombre de usuario");
        return std::nullopt;
    };
    _userField = new AppTextField(userOptions);
    column->addWidget(_userField);

    AppTextFieldOptions passwordOptions;
    passwordOptions.controller = _password;
    passwordOptions.label = QStringLiteral("Contraseña");
    passwordOptions.prefixIcon = AppIcon(AppIconKind::lock);
    passwordOptions.obscureText = true;
    passwordOptions.obscureToggle = true;
    passwordOptions.autofillHints = {QStringLiteral("password")};
    passwordOptions.inputAction = AppInputAction::done;
    passwordOptions.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("Por favor ingresa tu contraseña");
        return std::nullopt;
    };
    // Submitting from the keyboard does not go through the button, so its busy state does not
    // cover this path; the checks inside signIn() do.
    passwordOptions.onSubmitted = [this](const QString&) { signIn(); };
    _passwordField = new AppTextField(passwordOptions);
    column->addWidget(_passwordField);

    // The tile starts from _rememberMe and writes each change back to it, so signIn() can read the
    // member without asking the widget.
    _remember = new AppCheckboxTile(QStringLiteral("Recordar contraseña"), QString(), _rememberMe,
                                    [this](bool value) { _rememberMe = value; });
    column->addWidget(_remember);

    AppInlineMessageOptions errorOptions;
    errorOptions.tone = AppMessageTone::error;
    errorOptions.fontSize = 12;
    _error = new AppInlineMessage(std::nullopt, errorOptions);
    column->addWidget(_error);

    _signIn = new AppButton(
        QStringLiteral("Entrar"), [this] { signIn(); }, {}, AppButtonVariant::primary, AppButtonSize::large);
    _busy = new AppBusySwitcher(false, _signIn, QStringLiteral("Iniciando sesión"));
    // A fixed height keeps the rows below from moving when the button gives way to the busy
    // display.
    _busy->setFixedHeight(56);
    column->addWidget(_busy);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    auto* links = new QHBoxLayout;
    links->addStretch(1);
    auto* forgot = new AppButton(
        QStringLiteral("¿Olvidaste tu contraseña?"),
        [this] {
            // The stack is looked up at the click, because the view is not yet placed in one while
            // its constructor runs. Without a stack the link does nothing, and no page is created.
            if (auto* stack = AppPageStack::of(this)) stack->push(new ForgotPasswordView(_auth));
        },
        {}, AppButtonVariant::text, AppButtonSize::small);
    auto* separator = new AppText(QStringLiteral(" | "), AppTextStyle::small);
    auto* registerLink = new AppButton(
        QStringLiteral("Regístrate"),
        [this] {
            if (auto* stack = AppPageStack::of(this)) stack->push(new RegisterView(_auth));
        },
        {}, AppButtonVariant::text, AppButtonSize::small);
    links->addWidget(forgot);
    links->addWidget(separator);
    links->addWidget(registerLink);
    links->addStretch(1);
    column->addLayout(links);

    auto* contact = new AppButton(
        QStringLiteral("Contacto"),
        [this] {
            if (auto* stack = AppPageStack::of(this)) stack->push(new ContactView(_auth));
        },
        AppIcon(AppIconKind::mail), AppButtonVariant::text, AppButtonSize::small);
    auto* contactRow = new QHBoxLayout;
    contactRow->addStretch(1);
    contactRow->addWidget(contact);
    contactRow->addStretch(1);
    column->addLayout(contactRow);
    column->addStretch(1);
    // Kept so that _refresh() can disable the links during a sign-in, when leaving for another
    // page would get in its way.
    _links = {forgot, registerLink, contact};

    if (_auth) connect(_auth, &ViewModel::changed, this, &LoginView::_refresh);
    // The model may already be loading when this view is built, and no signal would tell of it.
    // This call shows that state and records it in _wasLoading for the focus step.
    _refresh();
}

void LoginView::_refresh() {
    // Without a model the form counts as idle: the controls stay enabled, no error is shown and
    // signIn() returns at once.
    const bool loading = _auth && _auth->isLoading();
    _userField->setEnabled(!loading);
    _passwordField->setEnabled(!loading);
    _remember->setEnabled(!loading);
    // A link without an action stays disabled even when nothing is loading.
    for (AppButton* b : _links)
        b->setEnabled(!loading && b->hasAction());
    _busy->setBusy(loading);
    // Set on every refresh, so an error disappears as soon as the model no longer reports one.
    _error->setMessage(_auth ? _auth->errorMessage() : std::nullopt);
    // The fields were disabled while a stored session was tried, and a
    // disabled field cannot take the focus: once they can again, the user
    // field has it (unless the user is already in one of the fields).
    if (_wasLoading && !loading) {
        // Runs only on the change from loading to idle: true then false moves the focus, while a
        // later notification with false and false leaves it alone. The focus sits on a widget
        // inside the field, hence the ancestor test instead of comparing with the field itself.
        QWidget* now = window()->focusWidget();
        if (!now || !(_userField->isAncestorOf(now) || _passwordField->isAncestorOf(now)))
            _userField->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
    // Stored last, because the test above needs the value from the previous refresh.
    _wasLoading = loading;
}

void LoginView::signIn() {
    // Refuses a second request while one is running, whichever way the call came in.
    if (!_auth || _auth->isLoading()) return;
    if (!_form->validate()) return;
    // Spaces around the user name are dropped, so " ana " is sent as "ana". The password goes
    // exactly as typed, since a space can be part of it. Nothing here waits for the result;
    // _refresh() picks it up from the model.
    startDetached(_auth->signIn(_user->text().trimmed(), _password->text(), _rememberMe),
                  QStringLiteral("inicio de sesión"));
}
