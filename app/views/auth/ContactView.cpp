/*
 * Collects a message for the administrators and sends it through a ContactViewModel owned by the
 * page. Text edits and model notifications both lead to _refresh(), which derives the button,
 * field, busy and status display from the current texts and the model. send() validates, awaits
 * the model and, on success, schedules clearing the form and leaving the page. A signed-in user's
 * name and email are filled in once, on the first show.
 */
#include "ContactView.h"

#include "controls/AppBusySwitcher.h"
#include "controls/AppButton.h"
#include "controls/AppForm.h"
#include "controls/AppInlineMessage.h"
#include "controls/AppPageScaffold.h"
#include "controls/AppPageStack.h"
#include "controls/AppText.h"
#include "controls/AppTextController.h"
#include "controls/AppTextField.h"
#include "utils/Async.h"
#include "viewmodels/AuthViewModel.h"
#include "viewmodels/ContactViewModel.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Makes a validator that treats a missing value and an empty one alike. The message is captured by
// value because the validator is kept and run after this function has returned.
AppTextFieldOptions::Validator required(const QString& message) {
    return [message](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return message;
        return std::nullopt;
    };
}

} // namespace

ContactView::ContactView(AuthViewModel* auth, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _model(new ContactViewModel(this)) {
    _name = new AppTextController({}, this);
    _email = new AppTextController({}, this);
    _subject = new AppTextController({}, this);
    _message = new AppTextController({}, this);
    // An edit in any of the four texts can change whether the message may be sent, so all of them
    // trigger the same refresh.
    for (AppTextController* c : {_name, _email, _subject, _message})
        connect(c, &AppTextController::textChanged, this, &ContactView::_refresh);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    // The stretches 1, 6 and 1 give the form about three quarters of the width within its limits:
    // with 640 available it gets about 480, and with 800 its share would be 600, so the maximum
    // holds it at 560.
    centre->addStretch(1);
    _form = new AppForm;
    _form->setMaximumWidth(560);
    _form->setMinimumWidth(320);
    centre->addWidget(_form, 6);
    centre->addStretch(1);
    scroll->setWidget(canvas);
    auto* column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(14);

    AppTextFieldOptions name;
    name.controller = _name;
    name.label = QStringLiteral("Nombre");
    name.prefixIcon = AppIcon(AppIconKind::person);
    name.autofillHints = {QStringLiteral("name")};
    name.validator = required(QStringLiteral("Por favor ingresa tu nombre"));
    AppTextFieldOptions email;
    email.controller = _email;
    email.label = QStringLiteral("Email");
    email.prefixIcon = AppIcon(AppIconKind::mail);
    email.autofillHints = {QStringLiteral("email")};
    email.inputHints = Qt::ImhEmailCharactersOnly;
    email.autocorrect = false;
    // Only the presence of an @ is checked: "ana" is refused and "ana@example" passes. _refresh()
    // applies the same test to enable the button, so a change to one rule belongs in the other as
    // well.
    email.validator = [](const std::optional<QString>& v) -> std::optional<QString> {
        if (!v || v->isEmpty()) return QStringLiteral("Por favor ingresa tu email");
        if (!v->contains(u'@')) return QStringLiteral("Por favor ingresa un email válido");
        return std::nullopt;
    };
    AppTextFieldOptions subject;
    subject.controller = _subject;
    subject.label = QStringLiteral("Asunto");
    subject.prefixIcon = AppIcon(AppIconKind::document);
    subject.validator = required(QStringLiteral("Por favor ingresa un asunto"));
    AppTextFieldOptions message;
    message.controller = _message;
    message.placeholder = QStringLiteral("Escribe tu mensaje aquí...");
    message.accessibleName = QStringLiteral("Mensaje");
    message.minLines = 5;
    message.maxLines = 10;
    message.validator = required(QStringLiteral("Por favor escribe un mensaje"));
    // The message field is left out of this loop because its heading has to come between it and
    // the subject. It joins _fields further down, so _refresh() locks it with the others.
    for (const AppTextFieldOptions& o : {name, email, subject}) {
        auto* field = new AppTextField(o);
        _fields << field;
        column->addWidget(field);
    }
    auto* heading = new AppText(QStringLiteral("Mensaje:"), AppTextStyle::body);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    column->addWidget(heading);
    auto* messageField = new AppTextField(message);
    messageField->setAccessibleName(QStringLiteral("Mensaje"));
    _fields << messageField;
    column->addWidget(messageField);

    AppInlineMessageOptions statusOptions;
    statusOptions.boxed = true;
    _statusLine = new AppInlineMessage(std::nullopt, statusOptions);
    column->addWidget(_statusLine);
    // A click handler cannot await, so the coroutine is started detached; its outcome reaches the
    // page through the model's status.
    _send = new AppButton(
        QStringLiteral("Enviar mensaje"),
        [this] { startDetached(send(), QStringLiteral("envío de contacto")); }, {}, AppButtonVariant::primary,
        AppButtonSize::large);
    // The switcher takes the button in, so the switcher is what goes into the column.
    _busy = new AppBusySwitcher(false, _send, QStringLiteral("Enviando..."));
    column->addWidget(_busy);
    column->addStretch(1);

    AppPageScaffoldOptions options;
    options.title = QStringLiteral("Contacto");
    options.leading = AppPageLeading::back;
    auto* page = new AppPageScaffold(options, scroll);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    setAccessibleName(QStringLiteral("Contacto"));
    connect(_model, &ViewModel::changed, this, &ContactView::_refresh);
    // Sets the starting state: with four empty texts the send button begins disabled.
    _refresh();
}

void ContactView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the first display: the signed-in user's name and address, if any.
    if (_prefilled) return;
    // Set even when nobody is signed in, so the prefill gets one chance, and showing the page
    // again cannot overwrite what the user has typed.
    _prefilled = true;
    if (_auth && _auth->currentUser()) {
        _name->setText(_auth->currentUser()->name);
        _email->setText(_auth->currentUser()->email);
    }
}

bool ContactView::isSending() const {
    return _model->isSending();
}

std::optional<QString> ContactView::status() const {
    return _model->status();
}

bool ContactView::statusIsError() const {
    return _model->statusIsError();
}

void ContactView::_refresh() {
    // Mirrors the validators, so the button is enabled only when they would pass: a form complete
    // but for "ana" as email leaves it disabled.
    const bool ready = !_name->text().isEmpty() && !_email->text().isEmpty() &&
                       _email->text().contains(u'@') && !_subject->text().isEmpty() &&
                       !_message->text().isEmpty();
    const bool sending = _model->isSending();
    _send->setEnabled(ready && !sending);
    // Locked while sending, so the visible text stays the one being sent, and unlocked by the
    // refresh that follows the end of the request.
    for (AppTextField* f : _fields)
        f->setEnabled(!sending);
    _busy->setBusy(sending);
    _statusLine->setTone(_model->statusIsError() ? AppMessageTone::error : AppMessageTone::success);
    _statusLine->setMessage(_model->status());
}

void ContactView::_clearForm() {
    // _prefilled stays true, so the name and email do not come back if this page is shown again
    // after clearing.
    for (AppTextController* c : {_name, _email, _subject, _message})
        c->clear();
    _model->clearStatus();
    _refresh();
}

QCoro::Task<void> ContactView::send() {
    // The page can be closed while the request runs. This guard has to be taken before the
    // co_await, because afterwards `this` may already be dangling.
    QPointer<ContactView> self(this);
    // send() is public and can be called without the button, so it checks for itself. A call
    // during a running request ends before validation.
    if (_model->isSending() || !_form->validate()) co_return;
    // The model takes email, message, name and subject in that order. All four are strings, so the
    // compiler would not notice a swap.
    const bool ok = co_await _model->send(_email->text().trimmed(), _message->text().trimmed(),
                                          _name->text().trimmed(), _subject->text().trimmed());
    if (!self) co_return;
    // On failure the texts stay in place for another try, and the page remains open.
    if (!ok) co_return;
    // Two seconds to read the confirmation, then the page goes (if it is still there).
    QTimer::singleShot(_closeDelayMs, this, [this] {
        _clearForm();
        // The stack is looked up when the timer fires; a page shown outside a stack is only
        // cleared.
        if (auto* stack = AppPageStack::of(this)) stack->popPage(this);
    });
}
