/*
 * Declares a dialog widget that holds an acknowledgement flag, a password and the state of one
 * deletion request. The request is made only through submit(), which checks those conditions
 * itself, so it may be called directly as well as from the controls.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AppButton;
class AppCheckboxTile;
class AppForm;
class AppInlineMessage;
class AppTextController;
class AppTextField;
class AuthViewModel;

// "Eliminar mi cuenta": the warning, the acknowledgement box and the password.
// Closes with true once the account was scheduled for deletion.
class DeleteAccountDialog : public QWidget {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextController* passwordText() const { return _password; }
    AppTextField* passwordField() const { return _passwordField; }
    AppCheckboxTile* acknowledgeBox() const { return _acknowledge; }
    AppButton* deleteButton() const { return _delete; }

    QCoro::Task<void> submit();

private:
    void _refresh();

    QPointer<AuthViewModel> _auth;
    AppTextController* _password = nullptr;
    AppForm* _form = nullptr;
    AppTextField* _passwordField = nullptr;
    AppCheckboxTile* _acknowledge = nullptr;
    AppInlineMessage* _error = nullptr;
    AppButton* _delete = nullptr;
    AppButton* _cancel = nullptr;
    // Follows the box through its callback and is the value submit() tests.
    bool _acknowledged = false;
    // Set while a request runs; after a success it is not cleared.
    bool _deleting = false;
};
