/*
 * Builds the account form from a table of five fields and sends the registration as a detached
 * coroutine. An edit in a field runs _refresh(), which works out the button's action, the mismatch
 * warning and the result line from the texts and the state members. submit() raises the loading
 * flag, starts runRegistration() and hands it a callback that drops the flag, stores the outcome
 * and refreshes again. The enum, the table and the two lists are matched by index, so their order
 * must agree.
 */
#include "RegisterView.h"

#include "FormPage.h"

#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppPageStack.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "utils/Async.h"
#include "utils/Validators.h"
#include "viewmodels/AuthViewModel.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
enum Field { user, name, email, password, confirmation };

// The parameters are taken by value so that the coroutine owns them while it is suspended,
// whatever happens to the form meanwhile.
QCoro::Task<void> runRegistration(QPointer<RegisterView> page, QPointer<AuthViewModel> auth, QString email,
                                  QString name, QString password, QString username,
                                  std::function<void(bool)> done) {
    if (!auth) co_return;
    const bool ok = co_await auth->registerUser(email, name, password, username);
    // The page may be closed during the request, so its callback runs only while the page exists.
    if (page) done(ok);
}
} // namespace

RegisterView::RegisterView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    _form = installFormPage(this, QStringLiteral("Crear cuenta"), AppPageLeading::close);

    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    struct FieldSetup {
        const char* label;
        AppIconKind icon;
        bool secret;
        QStringList hints;
        AppTextFieldOptions::Validator validator;
    };
    const FieldSetup setups[] = {
        {"Nombre de usuario *",
         AppIconKind::person,
         false,
         {QStringLiteral("newUsername")},
         [](const std::optional<QString>& v) { return Validators::validateUsername(v); }},
        {"Nombre para mostrar *",
         AppIconKind::idBadge,
         false,
         {QStringLiteral("name")},
         [](const std::optional<QString>& v) {
             return Validators::validateRequired(v, QStringLiteral("Nombre"));
         }},
        {"Email *",
         AppIconKind::mail,
         false,
         {QStringLiteral("email")},
         [](const std::optional<QString>& v) { return Validators::validateEmail(v); }},
        {"Contraseña (mínimo 6 caracteres)",
         AppIconKind::lock,
         true,
         {QStringLiteral("newPassword")},
         [](const std::optional<QString>& v) { return Validators::validatePassword(v); }},
        {"Confirmar contraseña", AppIconKind::lock, true, {QStringLiteral("newPassword")}, {}},
    };
    for (int i = 0; i < 5; ++i) {
        // The page owns the controllers; the fields pass to the form through its layout.
        auto* controller = new AppTextController({}, this);
        _controllers << controller;
        AppTextFieldOptions o;
        o.controller = controller;
        // The labels are plain char pointers with accented letters, hence the decoding from UTF-8.
        o.label = QString::fromUtf8(setups[i].label);
        o.prefixIcon = AppIcon(setups[i].icon);
        o.obscureText = setups[i].secret;
        o.obscureToggle = setups[i].secret;
        o.autofillHints = setups[i].hints;
        o.autocorrect = false;
        o.inputAction = i == confirmation ? AppInputAction::done : AppInputAction::next;
        if (i == email) o.inputHints = Qt::ImhEmailCharactersOnly;
        o.validator = setups[i].validator;
        if (i == confirmation) {
            // A mismatch is said once, by the warning under the field (the
            // field's own error said it a second time).
            o.validator = [this](const std::optional<QString>& v) -> std::optional<QString> {
                // With "abcdef" against "abcdeg" the field reports no error, so validate() alone
                // does not stop a mismatch; canRegister() does.
                if (v && !v->isEmpty() && *v != text(password)) return std::nullopt;
                return Validators::validatePasswordMatch(v, text(password));
            };
            o.onSubmitted = [this](const QString&) { submit(); };
        }
        // _refresh() uses the button, the switcher and both messages, which are created further
        // down, so no text may change before the constructor's last call.
        o.onChanged = [this](const QString&) { _refresh(); };
        auto* field = new AppTextField(o);
        _fields << field;
        column->addWidget(field);
        if (i == confirmation) {
            AppInlineMessageOptions warn;
            warn.tone = AppMessageTone::warning;
            warn.fontSize = 12;
            _mismatch = new AppInlineMessage(std::nullopt, warn);
            column->addWidget(_mismatch);
        }
    }
    AppInlineMessageOptions resultOptions;
    resultOptions.fontSize = 12;
    _result = new AppInlineMessage(std::nullopt, resultOptions);
    column->addWidget(_result);

    _register =
        new AppButton(QStringLiteral("Registrarse"), {}, {}, AppButtonVariant::primary, AppButtonSize::large);
    _busy = new AppBusySwitcher(false, _register, QStringLiteral("Creando cuenta..."));
    column->addWidget(_busy);
    column->addStretch(1);
    _refresh();
}

QString RegisterView::text(int index) const {
    // An index outside the list reads as empty text, because value() gives null there.
    return _controllers.value(index) ? _controllers[index]->text() : QString();
}

// The password length counts code points: three emoji take six UTF-16 units but count as 3 and are
// refused.
bool RegisterView::canRegister() const {
    return !text(user).isEmpty() && !text(name).isEmpty() && !text(email).isEmpty() &&
           text(password).toUcs4().size() >= 6 && text(password) == text(confirmation);
}

void RegisterView::_refresh() {
    for (AppTextField* f : _fields)
        f->setEnabled(!_isLoading);
    // The button has an action only while the form can be sent: without one it is disabled.
    if (canRegister())
        _register->setAction([this] { submit(); });
    else
        _register->setAction({});
    _busy->setBusy(_isLoading);
    // Both texts must be filled, so the warning waits until the confirmation is begun.
    const bool mismatch =
        !text(password).isEmpty() && !text(confirmation).isEmpty() && text(password) != text(confirmation);
    _mismatch->setMessage(mismatch
                              ? std::optional<QString>(QStringLiteral("⚠️ Las contraseñas no coinciden"))
                              : std::nullopt);
    _result->setTone(_isError ? AppMessageTone::error : AppMessageTone::success);
    _result->setMessage(_message);
}

void RegisterView::submit() {
    // Enter in the confirmation field comes here without the button, so its condition is tested
    // again, and the loading flag stops a second request.
    if (_isLoading || !canRegister() || !_form->validate()) return;
    _isLoading = true;
    _message.reset();
    _refresh();
    QPointer<RegisterView> self(this);
    auto done = [self](bool ok) {
        if (!self) return;
        self->_isLoading = false;
        if (ok) {
            self->_isError = false;
            self->_message = QStringLiteral("✅ Cuenta creada. Iniciando sesión...");
            // The page is also the timer's context object: if it is destroyed within the second,
            // the call is dropped.
            QTimer::singleShot(1000, self, [self] {
                if (!self) return;
                if (auto* stack = AppPageStack::of(self)) stack->popPage(self);
            });
        } else {
            self->_isError = true;
            // The view model's own message is preferred; the general text covers a failure that
            // left none.
            self->_message = self->_auth && self->_auth->errorMessage()
                                 ? *self->_auth->errorMessage()
                                 : QStringLiteral("❌ Error al crear la cuenta");
        }
        self->_refresh();
    };
    // The password goes out as typed, since spaces may belong to it; the other three values are
    // trimmed.
    startDetached(runRegistration(self, _auth, text(email).trimmed(), text(name).trimmed(), text(password),
                                  text(user).trimmed(), done),
                  QStringLiteral("registro"));
}
