#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

class AppBusySwitcher;
class AppButton;
class AppForm;
class AppInlineMessage;
class AppTextController;
class AppTextField;
class AuthViewModel;

// "Crear cuenta": a page pushed over the sign-in screen. A successful
// registration opens the session and the page closes itself a second later.
class RegisterView : public QWidget {
    Q_OBJECT
public:
    explicit RegisterView(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextField* field(int index) const {
        return _fields.value(index);
    } // user, name, e-mail, password, confirmation
    AppButton* registerButton() const { return _register; }
    AppInlineMessage* mismatchWarning() const { return _mismatch; }
    AppInlineMessage* resultMessage() const { return _result; }
    bool canRegister() const;

    void submit();

private:
    void _refresh();
    QString text(int index) const;

    QPointer<AuthViewModel> _auth;
    QList<AppTextController*> _controllers;
    QList<AppTextField*> _fields;
    AppForm* _form = nullptr;
    AppInlineMessage* _mismatch = nullptr;
    AppInlineMessage* _result = nullptr;
    AppButton* _register = nullptr;
    AppBusySwitcher* _busy = nullptr;
    bool _isLoading = false;
    std::optional<QString> _message;
    bool _isError = false;
};
