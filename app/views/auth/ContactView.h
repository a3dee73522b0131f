#pragma once

#include <QCoroTask>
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
class ContactViewModel;

// A message to the administrators: name, email, subject and text, sent to the
// backend's contact endpoint without a session. Opened as a page from the
// sign-in screen and from the profile. Sending is the view model's.
class ContactView : public QWidget {
    Q_OBJECT
public:
    explicit ContactView(AuthViewModel* auth, QWidget* parent = nullptr);

    AppTextController* nameText() const { return _name; }
    AppTextController* emailText() const { return _email; }
    AppTextController* subjectText() const { return _subject; }
    AppTextController* messageText() const { return _message; }
    AppButton* sendButton() const { return _send; }
    bool isSending() const;
    std::optional<QString> status() const;
    bool statusIsError() const;
    // How long the page stays after a message went out (two seconds).
    void setCloseDelayForTests(int ms) { _closeDelayMs = ms; }

    QCoro::Task<void> send();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    void _clearForm();

    QPointer<AuthViewModel> _auth;
    AppTextController* _name = nullptr;
    AppTextController* _email = nullptr;
    AppTextController* _subject = nullptr;
    AppTextController* _message = nullptr;
    QList<AppTextField*> _fields;
    AppForm* _form = nullptr;
    AppInlineMessage* _statusLine = nullptr;
    AppButton* _send = nullptr;
    AppBusySwitcher* _busy = nullptr;
    ContactViewModel* _model = nullptr;
    bool _prefilled = false;
    int _closeDelayMs = 2000;
};
