/*
 * Declares the page that takes an email address, requests a password reset and shows the outcome
 * in an inline message.
 */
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

// "Recuperar contraseña": asks the backend to mail a reset link.
class ForgotPasswordView : public QWidget {
    Q_OBJECT
public:
    explicit ForgotPasswordView(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextField* emailField() const { return _field; }
    AppButton* sendButton() const { return _send; }
    AppInlineMessage* message() const { return _messageLine; }

    // Returns before the answer arrives; the outcome appears later in message().
    void submit();

private:
    void _refresh();

    QPointer<AuthViewModel> _auth;
    AppTextController* _email = nullptr;
    AppForm* _form = nullptr;
    AppTextField* _field = nullptr;
    AppInlineMessage* _messageLine = nullptr;
    AppButton* _send = nullptr;
    AppBusySwitcher* _busy = nullptr;
    bool _isLoading = false;
    // Empty when there is nothing to report; _isError then chooses the tone of what is shown.
    std::optional<QString> _message;
    bool _isError = false;
};
