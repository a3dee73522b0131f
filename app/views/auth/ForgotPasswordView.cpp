/*
 * Takes an email address, requests a password reset for it and shows the outcome under the field.
 * submit() validates, raises the loading flag and starts a detached coroutine; its callback lowers
 * the flag, stores a message and calls _refresh(). The widgets are set from the members in
 * _refresh() alone, so the members have to be updated before it is called.
 */
#include "ForgotPasswordView.h"

#include "FormPage.h"

#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "utils/Validators.h"
#include "viewmodels/AuthViewModel.h"

#include <QVBoxLayout>

namespace {
// A free function with parameters taken by value: they are copied into the coroutine frame and
// last through the await, which the captures of a temporary lambda would not. The page is tested
// afterwards because it may be closed while the request runs.
QCoro::Task<void> runRequest(QPointer<ForgotPasswordView> page, QPointer<AuthViewModel> auth, QString email,
                             std::function<void(bool)> done) {
    if (!auth) co_return;
    const bool ok = co_await auth->requestPasswordReset(email);
    if (page) done(ok);
}
} // namespace

ForgotPasswordView::ForgotPasswordView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    _email = new AppTextController({}, this);
    _form = installFormPage(this, QStringLiteral("Recuperar contraseña"), AppPageLeading::back);

    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* intro = new AppText(
        QStringLiteral("Ingresa tu email y te enviaremos un enlace para elegir una contraseña nueva"));
    QFont f = intro->font();
    f.setPointSize(16);
    intro->setFont(f);
    intro->setWordWrap(true);
    intro->setColorRole([](const AppColors& c) { return c.textSecondary; });
    column->addWidget(intro);

    AppTextFieldOptions o;
    o.controller = _email;
    o.label = QStringLiteral("Email");
    o.prefixIcon = AppIcon(AppIconKind::mail);
    o.autofillHints = {QStringLiteral("email")};
    o.inputHints = Qt::ImhEmailCharactersOnly;
    o.inputAction = AppInputAction::done;
    o.autocorrect = false;
    o.validator = [](const std::optional<QString>& v) { return Validators::validateEmail(v); };
    o.onSubmitted = [this](const QString&) { submit(); };
    _field = new AppTextField(o);
    column->addWidget(_field);

    AppInlineMessageOptions m;
    m.fontSize = 14;
    _messageLine = new AppInlineMessage(std::nullopt, m);
    column->addWidget(_messageLine);

    _send = new AppButton(
        QStringLiteral("Enviar enlace"), [this] { submit(); }, {}, AppButtonVariant::primary,
        AppButtonSize::large);
    _busy = new AppBusySwitcher(false, _send, QStringLiteral("Enviando..."));
    column->addWidget(_busy);
    column->addStretch(1);
    _refresh();
}

// Has to follow each change of _isLoading, _message or _isError; nothing else brings them to the
// screen.
void ForgotPasswordView::_refresh() {
    _field->setEnabled(!_isLoading);
    _busy->setBusy(_isLoading);
    _messageLine->setTone(_isError ? AppMessageTone::error : AppMessageTone::success);
    _messageLine->setMessage(_message);
}

void ForgotPasswordView::submit() {
    // The button and Enter in the field both arrive here, so the flag is what prevents a second
    // request while one is running.
    if (_isLoading || !_form->validate()) return;
    _isLoading = true;
    // Takes away the result of an earlier try while the new request runs.
    _message.reset();
    _refresh();
    QPointer<ForgotPasswordView> self(this);
    // Holds the guarded pointer instead of this, because the callback runs after submit() has
    // returned.
    auto done = [self](bool ok) {
        if (!self) return;
        self->_isLoading = false;
        self->_isError = !ok;
        // Success is worded conditionally and does not reveal whether the address is registered.
        // On failure the view model's own message comes first, and the fixed text serves when
        // there is none.
        if (ok)
            self->_message =
                QStringLiteral("✅ Si el email está registrado, te hemos enviado un enlace para elegir una "
                               "contraseña nueva. Revisa "
                               "tu bandeja de entrada (y la carpeta de spam). El enlace caduca en 1 hora.");
        else
            self->_message = self->_auth && self->_auth->errorMessage()
                                 ? *self->_auth->errorMessage()
                                 : QStringLiteral("❌ No se pudo enviar la solicitud. Inténtalo de nuevo.");
        self->_refresh();
    };
    startDetached(runRequest(self, _auth, _email->text().trimmed(), done),
                  QStringLiteral("recuperación de contraseña"));
}
