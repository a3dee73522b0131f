/*
 * Declares a dialog widget that owns the state of one password change: three text controllers,
 * their fields, an error line and a flag for the running request. The accessors expose these parts
 * to callers, while submit() is the single path that performs the change.
 */
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class AppButton;
class AppForm;
class AppInlineMessage;
class AppTextController;
class AppTextField;
class AuthViewModel;

// "Cambiar contraseña": the current password, the new one twice. Closes with
// true once the password was changed.
class ChangePasswordDialog : public QWidget {
    Q_OBJECT
public:
    explicit ChangePasswordDialog(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextController* currentText() const { return _current; }
    AppTextController* newText() const { return _new; }
    AppTextController* confirmationText() const { return _confirm; }
    AppTextField* newField() const { return _newField; }
    AppButton* submitButton() const { return _submit; }
    bool isSubmitting() const { return _submitting; }

    QCoro::Task<void> submit();

private:
    void _refresh();

    // Turns null if the view model is destroyed before the dialog; submit() tests it before use.
    QPointer<AuthViewModel> _auth;
    AppTextController* _current = nullptr;
    AppTextController* _new = nullptr;
    AppTextController* _confirm = nullptr;
    AppForm* _form = nullptr;
    QList<AppTextField*> _fields;
    AppTextField* _newField = nullptr;
    AppInlineMessage* _error = nullptr;
    AppButton* _submit = nullptr;
    AppButton* _cancel = nullptr;
    // True from the moment the checks pass until a failure is reported.
    bool _submitting = false;
};
