#pragma once

#include <QPointer>
#include <QWidget>

class AppBusySwitcher;
class AppButton;
class AppCheckboxTile;
class AppForm;
class AppInlineMessage;
class AppTextController;
class AppTextField;
class AuthViewModel;

// The sign-in screen: shown by the session gate whenever no session is open,
// also while the stored session is being restored.
class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextField* userField() const { return _userField; }
    AppTextField* passwordField() const { return _passwordField; }
    AppCheckboxTile* rememberBox() const { return _remember; }
    AppButton* signInButton() const { return _signIn; }
    AppInlineMessage* errorLine() const { return _error; }
    bool rememberMe() const { return _rememberMe; }

    // Validates the form and signs in.
    void signIn();

private:
    void _refresh();

    QPointer<AuthViewModel> _auth;
    AppTextController* _user = nullptr;
    AppTextController* _password = nullptr;
    bool _rememberMe = true;
    AppForm* _form = nullptr;
    bool _wasLoading = false;
    AppTextField* _userField = nullptr;
    AppTextField* _passwordField = nullptr;
    AppCheckboxTile* _remember = nullptr;
    AppInlineMessage* _error = nullptr;
    AppButton* _signIn = nullptr;
    AppBusySwitcher* _busy = nullptr;
    QList<AppButton*> _links;
};
