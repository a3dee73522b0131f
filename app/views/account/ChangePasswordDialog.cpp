/*
 * Builds the password change form inside a dialog and runs the change through the auth view model.
 * Both the button and Enter in the last field start the same coroutine, which validates, locks the
 * form, waits for the answer, and then either closes the dialog with true or unlocks it with the
 * error shown. The submitting flag is the shared state: it blocks a second run and decides what
 * the refresh step enables.
 */
#include "ChangePasswordDialog.h"

#include "controls/AppButton.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "utils/Async.h"
#include "utils/Validators.h"
#include "viewmodels/AuthViewModel.h"

#include <QVBoxLayout>

ChangePasswordDialog::ChangePasswordDialog(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    _current = new AppTextController({}, this);
    _new = new AppTextController({}, this);
    _confirm = new AppTextController({}, this);
    _form = new AppForm;
    _form->setFixedWidth(380);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    AppTextFieldOptions current;
    current.controller = _current;
    current.label = QStringLiteral("Contraseña actual");
    current.prefixIcon = AppIcon(AppIconKind::lock);
    current.obscureText = true;
    current.obscureToggle = true;
    current.autofillHints = {QStringLiteral("password")};
    current.autofocus = true;
    current.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("Introduce tu contraseña actual");
        return std::nullopt;
    };
    AppTextFieldOptions next;
    next.controller = _new;
    next.label = QStringLiteral("Nueva contraseña (mínimo 6 caracteres)");
    next.prefixIcon = AppIcon(AppIconKind::lock);
    next.obscureText = true;
    next.obscureToggle = true;
    next.autofillHints = {QStringLiteral("newPassword")};
    // Checks run from the most basic to the most specific, and the first failure is the one shown:
    // an empty text asks for a password, "abcde" (5) is too short, and "abcdef" (6) passes unless
    // the current password field holds the same text.
    next.validator = [this](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("La contraseña es requerida");
        if (v->size() < 6) return QStringLiteral("La contraseña debe tener al menos 6 caracteres");
        if (*v == _current->text()) return QStringLiteral("Debe ser distinta de la actual");
        return std::nullopt;
    };
    AppTextFieldOptions confirm;
    confirm.controller = _confirm;
    confirm.label = QStringLiteral("Confirmar nueva contraseña");
    confirm.prefixIcon = AppIcon(AppIconKind::lock);
    confirm.obscureText = true;
    confirm.obscureToggle = true;
    confirm.autofillHints = {QStringLiteral("newPassword")};
    // The new password is read when the validator runs, not when the form is built, so the
    // comparison uses what is typed at that moment.
    confirm.validator = [this](const std::optional<QString>& v) {
        return Validators::validatePasswordMatch(v, _new->text());
    };
    confirm.onSubmitted = [this](const QString&) {
        startDetached(submit(), QStringLiteral("cambio de contraseña"));
    };
    // The list order sets both the order on screen and the indexes in _fields: 0 current, 1 new, 2
    // confirmation. _newField below relies on index 1.
    for (const AppTextFieldOptions& o : {current, next, confirm}) {
        auto* field = new AppTextField(o);
        _fields << field;
        column->addWidget(field);
    }
    _newField = _fields[1];
    AppInlineMessageOptions eo;
    eo.tone = AppMessageTone::error;
    eo.fontSize = 12;
    _error = new AppInlineMessage(std::nullopt, eo);
    column->addWidget(_error);
    auto* note =
        new AppText(QStringLiteral("Se cerrará la sesión en tus otros dispositivos."), AppTextStyle::small);
    note->setColorRole(AppText::secondary());
    note->setWordWrap(true);
    column->addWidget(note);

    auto* dialog = new AppDialog(
        QStringLiteral("Cambiar contraseña"), _form,
        {AppDialogAction{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this, false); }},
         AppDialogAction{QStringLiteral("Cambiar contraseña"),
                         [this] { startDetached(submit(), QStringLiteral("cambio de contraseña")); }, true}},
        true);
    // The indexes follow the order of the actions given to the dialog, cancel first. value()
    // yields null for an index out of range, which is why _refresh() tests both buttons before
    // using them.
    _cancel = dialog->actionButtons().value(0);
    _submit = dialog->actionButtons().value(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Cambiar contraseña"));
}

// Brings the fields and buttons in line with _submitting, so it has to be called after each change
// of that flag.
void ChangePasswordDialog::_refresh() {
    for (AppTextField* f : _fields)
        f->setEnabled(!_submitting);
    if (_cancel) _cancel->setEnabled(!_submitting);
    if (_submit) {
        _submit->setEnabled(!_submitting);
        _submit->setLabel(_submitting ? QStringLiteral("Guardando…") : QStringLiteral("Cambiar contraseña"));
    }
}

QCoro::Task<void> ChangePasswordDialog::submit() {
    // The dialog can be destroyed while the coroutine is suspended. This guarded pointer lives in
    // the coroutine's own frame and turns null in that case, whereas a member could no longer be
    // read.
    QPointer<ChangePasswordDialog> self(this);
    // The order matters: while a request is running the form is not validated again, so no field
    // messages change under it. A missing view model ends the call silently.
    if (_submitting || !_form->validate() || !_auth) co_return;
    _submitting = true;
    _error->setMessage(std::nullopt);
    _refresh();
    const QString current = _current->text();
    const QString next = _new->text();
    const std::optional<QString> failure = co_await _auth->changePassword(current, next);
    if (!self) co_return;
    // On success _submitting stays true, so the form remains locked while the sheet closes and a
    // late Enter cannot send the change twice.
    if (!failure) {
        AppDialog::closeSheetOf(this, true);
        co_return;
    }
    // After a failure the typed texts are kept and the form is unlocked, so the user can correct
    // one field and try again.
    _submitting = false;
    _error->setMessage(failure);
    _refresh();
}
