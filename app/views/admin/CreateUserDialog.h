/*
 * Declares the dialog that collects a new user's data and sends it through the administration view
 * model, with accessors to its inputs.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AdminViewModel;
class AppButton;
class AppCheckboxTile;
class AppForm;
class AppTextController;
class AppTextField;

// "Crear Nuevo Usuario": user name, full name, email, password twice and the
// administrator flag; creates through the panel's state object.
class CreateUserDialog : public QWidget {
    Q_OBJECT
public:
    explicit CreateUserDialog(AdminViewModel* admin, QWidget* parent = nullptr);

    AppTextController* usernameText() const { return _username; }
    AppTextController* fullNameText() const { return _fullName; }
    AppTextController* emailText() const { return _email; }
    AppTextController* passwordText() const { return _password; }
    AppTextController* confirmationText() const { return _confirm; }
    AppTextField* confirmationField() const { return _confirmField; }
    AppCheckboxTile* adminBox() const { return _adminBox; }

    // Returns without sending when the view model is gone or loading, or when the form does not
    // validate.
    QCoro::Task<void> create();

private:
    void _refresh();

    QPointer<AdminViewModel> _admin;
    AppTextController* _username = nullptr;
    AppTextController* _fullName = nullptr;
    AppTextController* _email = nullptr;
    AppTextController* _password = nullptr;
    AppTextController* _confirm = nullptr;
    AppTextField* _confirmField = nullptr;
    AppCheckboxTile* _adminBox = nullptr;
    // Follows the checkbox through its callback; create() sends this value.
    bool _isAdmin = false;
    AppForm* _form = nullptr;
    // Both buttons are looked up by position in the inner dialog and are null if it has no such
    // action.
    AppButton* _cancel = nullptr;
    AppButton* _submit = nullptr;
};
