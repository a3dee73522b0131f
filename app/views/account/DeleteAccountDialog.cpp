/*
 * Asks a user to confirm the deletion of their own account and carries it out. Two conditions hold
 * the request back: the ticked box, which also enables the delete button, and a password that is
 * not empty, which the form checks. The button and the password field both lead to submit(), which
 * calls the auth view model and closes the sheet with true on success or shows the failure and
 * stays open. _refresh() works out the controls from _acknowledged and _deleting, so it has to run
 * after a change to either.
 */
#include "DeleteAccountDialog.h"

#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "utils/Async.h"
#include "viewmodels/AuthViewModel.h"

#include <QVBoxLayout>

DeleteAccountDialog::DeleteAccountDialog(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth) {
    _password = new AppTextController({}, this);
    _form = new AppForm;
    _form->setFixedWidth(400);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* warning = new AppText(
        QStringLiteral(
            "Tu cuenta se desactivará ahora y, pasados 15 días, se borrarán de forma permanente tu "
            "usuario, todos tus catálogos y todos tus archivos (imágenes, documentos y multimedia). Si "
            "cambias de opinión antes, escribe desde Contacto y un administrador podrá recuperarla."),
        AppTextStyle::body);
    warning->setColorRole([](const AppColors& c) { return c.readableText(c.danger); });
    warning->setWordWrap(true);
    column->addWidget(warning);
    _acknowledge = new AppCheckboxTile(QStringLiteral("Entiendo que pasado ese plazo no se puede deshacer"),
                                       QString(), false, [this](bool v) {
                                           _acknowledged = v;
                                           _refresh();
                                       });
    column->addWidget(_acknowledge);
    AppTextFieldOptions password;
    password.controller = _password;
    password.label = QStringLiteral("Tu contraseña");
    password.prefixIcon = AppIcon(AppIconKind::lock);
    password.obscureText = true;
    password.obscureToggle = true;
    password.autofillHints = {QStringLiteral("password")};
    // Checks that something was typed, not that it is the right password. Nothing is trimmed, so
    // spaces count as typed.
    password.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("Introduce tu contraseña para confirmar");
        return std::nullopt;
    };
    password.onSubmitted = [this](const QString&) {
        startDetached(submit(), QStringLiteral("eliminación de cuenta"));
    };
    _passwordField = new AppTextField(password);
    column->addWidget(_passwordField);
    AppInlineMessageOptions eo;
    eo.tone = AppMessageTone::error;
    eo.fontSize = 12;
    _error = new AppInlineMessage(std::nullopt, eo);
    column->addWidget(_error);

    // Closes with false, which the code that opened the dialog reads as nothing deleted.
    AppDialogAction cancel{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this, false); }};
    AppDialogAction remove{QStringLiteral("Eliminar cuenta"),
                           [this] { startDetached(submit(), QStringLiteral("eliminación de cuenta")); }};
    remove.destructive = true;
    auto* dialog = new AppDialog(QStringLiteral("Eliminar mi cuenta"), _form, {cancel, remove}, true);
    // The positions follow the list {cancel, remove} given to the dialog; a new order there needs
    // new indices here. value() gives null for a missing position, hence the null checks in
    // _refresh().
    _cancel = dialog->actionButtons().value(0);
    _delete = dialog->actionButtons().value(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Eliminar mi cuenta"));
    _refresh();
}

void DeleteAccountDialog::_refresh() {
    if (_delete) {
        _delete->setEnabled(_acknowledged && !_deleting);
        _delete->setLabel(_deleting ? QStringLiteral("Eliminando…") : QStringLiteral("Eliminar cuenta"));
    }
    if (_cancel) _cancel->setEnabled(!_deleting);
    _acknowledge->setEnabled(!_deleting);
    _passwordField->setEnabled(!_deleting);
}

QCoro::Task<void> DeleteAccountDialog::submit() {
    QPointer<DeleteAccountDialog> self(this);
    // The box is tested here too because submitting from the password field does not pass through
    // the disabled button. validate() comes after the two flags, so a call they refuse does not
    // bring up field errors.
    if (_deleting || !_acknowledged || !_form->validate() || !_auth) co_return;
    _deleting = true;
    _error->setMessage(std::nullopt);
    _refresh();
    const QString password = _password->text();
    // The result reads the other way round from a success flag: empty means the account was
    // accepted for deletion, a text is the failure to show.
    const std::optional<QString> failure = co_await _auth->deleteAccount(password);
    if (!self) co_return;
    if (!failure) {
        // _deleting stays true on this path, so the controls remain locked while the sheet closes
        // and a second request can't start.
        AppDialog::closeSheetOf(this, true);
        co_return;
    }
    _deleting = false;
    _error->setMessage(failure);
    _refresh();
}
