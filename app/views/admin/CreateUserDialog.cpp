/*
 * Shows the form that creates a user account and runs the request behind it. Text controllers hold
 * what is typed, the fields validate it, and create() reads the controllers, awaits the view model
 * and reports its success or error message in a snack bar. Change notifications of the view model
 * reach _refresh(), which locks both buttons while it is loading. The create button and submitting
 * the last field start the same coroutine.
 */
#include "CreateUserDialog.h"

#include "controls/AppButton.h"
#include "controls/AppCheckboxTile.h"
#include "controls/AppDialog.h"
#include "controls/AppForm.h"
#include "controls/AppSnackBar.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "theme/AppColors.h"
#include "utils/Async.h"
#include "utils/Validators.h"
#include "viewmodels/AdminViewModel.h"

#include <QVBoxLayout>

CreateUserDialog::CreateUserDialog(AdminViewModel* admin, QWidget* parent)
    : QWidget(parent)
    , _admin(admin) {
    _username = new AppTextController({}, this);
    _fullName = new AppTextController({}, this);
    _email = new AppTextController({}, this);
    _password = new AppTextController({}, this);
    _confirm = new AppTextController({}, this);
    _form = new AppForm;
    _form->setFixedWidth(400);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    AppTextFieldOptions username;
    username.controller = _username;
    username.label = QStringLiteral("Nombre de usuario");
    username.placeholder = QStringLiteral("Ej: juan_perez");
    username.prefixIcon = AppIcon(AppIconKind::person);
    username.autocorrect = false;
    username.inputAction = AppInputAction::next;
    username.validator = &Validators::validateUsername;
    username.autofocus = true;
    AppTextFieldOptions fullName;
    fullName.controller = _fullName;
    fullName.label = QStringLiteral("Nombre completo");
    fullName.placeholder = QStringLiteral("Ej: Juan Pérez");
    fullName.prefixIcon = AppIcon(AppIconKind::idBadge);
    fullName.inputAction = AppInputAction::next;
    fullName.validator = [](const std::optional<QString>& v) {
        return Validators::validateRequired(v, QStringLiteral("El nombre"));
    };
    AppTextFieldOptions email;
    email.controller = _email;
    email.label = QStringLiteral("Email");
    email.placeholder = QStringLiteral("Ej: juan@ejemplo.com");
    email.prefixIcon = AppIcon(AppIconKind::mail);
    email.inputHints = Qt::ImhEmailCharactersOnly;
    email.autocorrect = false;
    email.validator = &Validators::validateEmail;
    AppTextFieldOptions password;
    password.controller = _password;
    password.label = QStringLiteral("Contraseña");
    password.placeholder = QStringLiteral("Mínimo 6 caracteres");
    password.prefixIcon = AppIcon(AppIconKind::lock);
    password.obscureText = true;
    password.obscureToggle = true;
    password.validator = [](const std::optional<QString>& v) { return Validators::validatePassword(v); };
    AppTextFieldOptions confirm;
    confirm.controller = _confirm;
    confirm.label = QStringLiteral("Confirmar contraseña");
    confirm.placeholder = QStringLiteral("Repite la contraseña");
    confirm.prefixIcon = AppIcon(AppIconKind::lock);
    confirm.obscureText = true;
    confirm.obscureToggle = true;
    // Compares with the password text at the moment of validation, so an edit of the first
    // password after filling in this field is noticed too.
    confirm.validator = [this](const std::optional<QString>& v) {
        return Validators::validatePasswordMatch(v, _password->text());
    };
    confirm.onSubmitted = [this](const QString&) {
        startDetached(create(), QStringLiteral("crear usuario"));
    };
    for (const AppTextFieldOptions& o : {username, fullName, email, password})
        column->addWidget(new AppTextField(o));
    // Built outside the loop because confirmationField() hands this field out.
    _confirmField = new AppTextField(confirm);
    column->addWidget(_confirmField);
    _adminBox = new AppCheckboxTile(QStringLiteral("Administrador"),
                                    QStringLiteral("Dar permisos de administrador al usuario"), false,
                                    [this](bool v) { _isAdmin = v; });
    column->addWidget(_adminBox);

    auto* dialog = new AppDialog(
        QStringLiteral("Crear Nuevo Usuario"), _form,
        {AppDialogAction{QStringLiteral("Cancelar"), [this] { AppDialog::closeSheetOf(this); }},
         AppDialogAction{QStringLiteral("Crear Usuario"),
                         [this] { startDetached(create(), QStringLiteral("crear usuario")); }, true}},
        true);
    // The indexes follow the action list above: 0 is Cancelar, 1 is Crear Usuario. value() yields
    // null for a position that does not exist, which is why _refresh() tests both pointers.
    _cancel = dialog->actionButtons().value(0);
    _submit = dialog->actionButtons().value(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(dialog);
    setAccessibleName(QStringLiteral("Crear Nuevo Usuario"));
    if (_admin) connect(_admin, &ViewModel::changed, this, &CreateUserDialog::_refresh);
    _refresh();
}

void CreateUserDialog::_refresh() {
    const bool loading = _admin && _admin->isLoading();
    if (_cancel) _cancel->setEnabled(!loading);
    if (_submit) {
        _submit->setEnabled(!loading);
        _submit->setLabel(loading ? QStringLiteral("Creando…") : QStringLiteral("Crear Usuario"));
    }
}

// Validates, sends and reports. The dialog or the view model can be destroyed during the await, so
// both are watched through QPointer, and the coroutine ends quietly if either is gone.
QCoro::Task<void> CreateUserDialog::create() {
    QPointer<CreateUserDialog> self(this);
    QPointer<AdminViewModel> admin(_admin);
    // The loading test also covers Enter in the last field, which the locked buttons do not stop.
    if (!admin || admin->isLoading() || !_form->validate()) co_return;
    const QString email = _email->text().trimmed();
    const QString name = _fullName->text().trimmed();
    // The password is the one text taken exactly as typed, since spaces may belong to it; a user
    // name typed as " ana " is sent as "ana".
    const QString password = _password->text();
    const QString username = _username->text().trimmed();
    // Four of the five arguments are strings, so a swapped pair would still compile: email, flag,
    // name, password, user name.
    co_await admin->createUser(email, _isAdmin, name, password, username);
    if (!self || !admin) co_return;
    // Window and text are fetched before the sheet closes, because the snack bar is shown after
    // that and must not depend on this dialog.
    QWidget* window = this->window();
    if (admin->successMessage()) {
        const QString text = *admin->successMessage();
        AppDialog::closeSheetOf(this, true);
        AppSnackBar::show(window, text, AppColors::of(window).success);
    } else if (admin->errorMessage()) {
        // The dialog stays open with its texts, so the entry can be corrected and sent again.
        AppSnackBar::show(window, *admin->errorMessage(), AppColors::of(window).danger);
    }
}
