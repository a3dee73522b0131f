/*
 * Lists the received contact messages and lets the user read, answer, delete or mark them unread.
 * Constructing the view starts a load; the model's `changed` signal drives `_refresh`, which shows
 * the loading, error, empty or list body, and failed actions surface as a snack bar. A click on a
 * card looks the message up again, marks it read and opens a dialog, whose buttons only close it
 * with a word that the waiting coroutine then acts on. Message state lives in the model, so the
 * view's methods mostly forward to it and wait for the next `changed`. Text typed by senders is
 * displayed as plain text.
 */
#include "AdminContactMessagesView.h"

#include "controls/AppBadge.h"
#include "controls/AppButton.h"
#include "controls/AppCard.h"
#include "controls/AppDialog.h"
#include "controls/AppEmptyState.h"
#include "controls/AppIconButton.h"
#include "controls/AppListBody.h"
#include "controls/AppLoadingIndicator.h"
#include "controls/AppSheet.h"
#include "controls/AppSnackBar.h"
#include "controls/AppText.h"
#include "theme/AppColors.h"
#include "utils/AppError.h"
#include "utils/Async.h"
#include "utils/Attempt.h"
#include "utils/ExternalLinks.h"
#include "utils/Validators.h"
#include "viewmodels/ContactMessagesViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

QLabel* iconLabel(AppIconKind kind, const QColor& color, int size) {
    auto* l = new QLabel;
    l->setPixmap(AppIcon(kind).pixmap(size, color));
    l->setFixedSize(size, size);
    return l;
}

// Taken from the widget's own palette, so the unread envelope and the badge follow the highlight
// colour in force when the card is built.
QColor accentOf(const QWidget* w) {
    return w->palette().color(QPalette::Highlight);
}

} // namespace

AdminContactMessagesView::AdminContactMessagesView(QWidget* parent)
    : QWidget(parent)
    , _model(new ContactMessagesViewModel(this)) {
    setAccessibleName(QStringLiteral("Mensajes de contacto"));
    // The handler uses the total, the reload button and the body unchecked, so no load may start
    // before they exist. That is why the constructor starts it as its last step.
    connect(_model, &ViewModel::changed, this, [this] { _refresh(); });
    connect(_model, &ContactMessagesViewModel::actionFailed, this,
            [this](const QString& text) { AppSnackBar::show(this, text, AppColors::of(this).danger); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new AppText(QStringLiteral("Mensajes de contacto"), AppTextStyle::headline));
    _total = new AppText(QString(), AppTextStyle::small);
    _total->setColorRole(AppText::secondary());
    titles->addWidget(_total);
    top->addLayout(titles, 1);
    _reload = new AppIconButton(AppIcon(AppIconKind::refresh), QStringLiteral("Recargar"),
                                [this] { startDetached(load(), QStringLiteral("carga de mensajes")); });
    top->addWidget(_reload, 0, Qt::AlignTop);
    column->addLayout(top);

    _body = new AppListBody(QStringLiteral("Cargando mensajes..."));
    column->addWidget(_body, 1);
    // Loading notifies at once: the body shows the loading state from the start.
    startDetached(load(), QStringLiteral("carga de mensajes"));
}

// Hands back the model's own task without adding a coroutine here. The result needs no handling in
// the view: the model's notifications bring the new state to `_refresh`.
QCoro::Task<void> AdminContactMessagesView::load() {
    return _model->load();
}

const QList<ContactMessage>& AdminContactMessagesView::messages() const {
    return _model->messages();
}

int AdminContactMessagesView::unreadCount() const {
    return _model->unreadCount();
}

bool AdminContactMessagesView::isLoading() const {
    return _model->isLoading();
}

std::optional<QString> AdminContactMessagesView::loadError() const {
    return _model->loadError();
}

bool AdminContactMessagesView::isSendingRead(const QString& id) const {
    return _model->isSendingRead(id);
}

QString AdminContactMessagesView::totalText() const {
    // With 12 messages, 3 of them unread, this gives "Total: 12 · Sin leer: 3".
    return QStringLiteral("Total: %1 · Sin leer: %2").arg(_model->messages().size()).arg(unreadCount());
}

QString AdminContactMessagesView::dateText(const ContactMessage& message) {
    // The time is converted to the local zone before formatting. In the pattern "MM" is the month
    // and "mm" the minutes, so their case matters.
    return message.createdAt.toLocal().toQDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

std::optional<QUrl> AdminContactMessagesView::replyAddress(const ContactMessage& message) {
    // The sender typed this address into a public form: only a plain address
    // goes into the mailto:, and the subject travels as one encoded parameter,
    // so neither can add recipients or a body.
    const QString email = message.email.trimmed();
    // The validator returns a value when it objects to the address, so a result here means there
    // is no usable address, and `reply` then tells the user.
    if (Validators::validateEmail(email)) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes the address literally: a "%" in it stands for itself and does not start an
    // escape sequence.
    url.setPath(email, QUrl::DecodedMode);
    QUrlQuery query;
    const QString subject = QStringLiteral("Re: ") + message.subject;
    // The subject "A&B" is encoded as "Re%3A%20A%26B": the ampersand stays part of the subject and
    // does not begin a second parameter.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    url.setQuery(query);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void AdminContactMessagesView::open(const ContactMessage& message) {
    // Opening counts as reading, so the message is marked before the dialog appears; "Marcar no
    // leído" in the dialog undoes it.
    setRead(message, true);
    // The lambda captures nothing and takes its data by value, because the coroutine outlives this
    // function: parameters are kept in the coroutine frame, while captures would be lost with the
    // lambda object when `open` returns.
    auto run = [](QPointer<AdminContactMessagesView> view, ContactMessage m) -> QCoro::Task<void> {
        if (!view) co_return;
        std::function<QWidget*()> builder = [m]() -> QWidget* {
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(6);
            auto* from = new AppText(QStringLiteral("%1 <%2>").arg(m.name, m.email), AppTextStyle::body);
            // Plain text keeps the angle brackets around the address, and any markup in the
            // sender's name, as ordinary characters.
            from->setTextFormat(Qt::PlainText);
            QFont f = from->font();
            f.setBold(true);
            from->setFont(f);
            column->addWidget(from);
            auto* date = new AppText(dateText(m), AppTextStyle::small);
            date->setColorRole(AppText::secondary());
            column->addWidget(date);
            auto* body = new AppText(m.message, AppTextStyle::body);
            body->setTextFormat(Qt::PlainText);
            body->setWordWrap(true);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            body->setAccessibleName(QStringLiteral("Mensaje"));
            column->addWidget(body);
            column->addStretch(1);
            // Each button first closes the dialog; the choice is carried out afterwards.
            QPointer<QWidget> anchor(content);
            // Makes the callback for one button: it closes the dialog with `what` as its result.
            // The three words used below must match those compared after the wait. The guarded
            // pointer turns a click into nothing if the content is already gone.
            auto close = [anchor](const QString& what) {
                return [anchor, what] {
                    if (anchor) AppDialog::closeSheetOf(anchor, what);
                };
            };
            AppDialogAction remove{QStringLiteral("Eliminar"), close(QStringLiteral("delete")), false, true};
            AppDialogAction unread{QStringLiteral("Marcar no leído"), close(QStringLiteral("unread"))};
            AppDialogAction answer{QStringLiteral("Responder"), close(QStringLiteral("reply")), true};
            auto* dialog = new AppDialog(m.subject, content, {remove, unread, answer}, true);
            dialog->setObjectName(QStringLiteral("messageDialog"));
            return dialog;
        };
        const QVariant choice = co_await showAppDialog(view, builder);
        // The view can be destroyed while the dialog is open, so it is checked before the choice
        // is carried out. `m` is the coroutine's own copy and stays valid even if the list was
        // reloaded meanwhile.
        if (!view) co_return;
        // An invalid QVariant becomes an empty string, which matches none of the branches, so
        // closing without a choice changes nothing further.
        const QString what = choice.toString();
        if (what == QLatin1String("delete"))
            view->deleteMessage(m);
        else if (what == QLatin1String("unread"))
            view->setRead(m, false);
        else if (what == QLatin1String("reply"))
            view->reply(m);
    };
    startDetached(run(QPointer<AdminContactMessagesView>(this), message), QStringLiteral("abrir mensaje"));
}

void AdminContactMessagesView::setRead(const ContactMessage& message, bool read) {
    _model->setRead(message.id, read);
}

// Returns true only if the mail address could be built and opening it was reported as successful;
// both failures are explained to the user in a snack bar. It says nothing about whether a reply
// was sent.
bool AdminContactMessagesView::reply(const ContactMessage& message) {
    const std::optional<QUrl> address = replyAddress(message);
    if (!address) {
        AppSnackBar::show(this,
                          QStringLiteral("La dirección del remitente no es válida: no se puede responder"),
                          AppColors::of(this).danger);
        return false;
    }
    if (!openExternalUrl(*address)) {
        // Without a mail program the address is still at hand: on the clipboard.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(message.email.trimmed());
        AppSnackBar::show(
            this,
            QStringLiteral("No se pudo abrir un programa de correo. La dirección %1 se copió al "
                           "portapapeles.")
                .arg(message.email.trimmed()),
            AppColors::of(this).warning, 8000);
        return false;
    }
    return true;
}

void AdminContactMessagesView::deleteMessage(const ContactMessage& message) {
    startDetached(_confirmDelete(message), QStringLiteral("eliminar mensaje"));
}

// Takes the message by value because it is still needed after the confirmation, when the caller's
// object may no longer exist.
QCoro::Task<void> AdminContactMessagesView::_confirmDelete(ContactMessage message) {
    QPointer<AdminContactMessagesView> self(this);
    const QString question =
        QString::fromUtf8("¿Eliminar el mensaje de %1 (“%2”)? Esta acción no se puede deshacer.")
            .arg(message.name, message.subject);
    const bool yes = co_await AppDialog::confirm(this, QStringLiteral("Eliminar"), question,
                                                 QStringLiteral("Eliminar mensaje"), true);
    // Stops when the user declines or the view has gone; the model belongs to the view, so it must
    // not be used after that.
    if (!self || !yes) co_return;
    co_await self->_model->remove(message.id);
}

void AdminContactMessagesView::_refresh() {
    // The revision covers changes the row keys cannot show, such as a message with the same id and
    // read state but different text. Remembering the last one shown keeps other notifications from
    // discarding the rows.
    if (_model->listRevision() != _shownRevision) {
        _shownRevision = _model->listRevision();
        _body->invalidateRows();
    }
    const QList<ContactMessage>& messages = _model->messages();
    _total->setText(totalText());
    _reload->setEnabled(!_model->isLoading());
    if (_model->isLoading()) {
        _bodyState = QStringLiteral("loading");
        _body->showLoading();
        return;
    }
    // Comes after loading and before the empty test: a retry replaces the error with the loading
    // state, and a failed load is not presented as an empty inbox.
    if (const std::optional<QString>& loadError = _model->loadError()) {
        _bodyState = QStringLiteral("error");
        const QString error = *loadError;
        // The error text is part of the key, so a different error gives a different key, and the
        // prefix keeps it apart from the "empty" key below.
        _body->showMessage(QStringLiteral("error:") + error, [this, error] {
            auto* retry = new AppButton(QStringLiteral("Reintentar"), [this] {
                startDetached(load(), QStringLiteral("carga de mensajes"));
            });
            return new AppEmptyState(AppIcon(AppIconKind::errorCircle), error, {}, retry,
                                     AppColors::of(this).danger);
        });
        return;
    }
    if (messages.isEmpty()) {
        _bodyState = QStringLiteral("empty");
        _body->showMessage(QStringLiteral("empty"), [] {
            return new AppEmptyState(AppIcon(AppIconKind::inbox), QStringLiteral("No hay mensajes"));
        });
        return;
    }
    _bodyState = QStringLiteral("list");
    QStringList keys;
    for (const ContactMessage& m : messages)
        keys << m.id + (m.isRead ? QStringLiteral(":r") : QStringLiteral(":u"));
    // The builder reads the messages from the model when it runs instead of holding on to the
    // local reference.
    _body->showRows(keys.join(QChar(0x1e)), [this] {
        QList<QWidget*> cards;
        for (const ContactMessage& m : _model->messages())
            cards << _card(m);
        return cards;
    });
}

QWidget* AdminContactMessagesView::_card(const ContactMessage& message) {
    const AppColors colors = AppColors::of(this);
    const QColor accent = accentOf(this);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // A closed envelope for unread messages, an open tray once read.
    row->addWidget(message.isRead ? iconLabel(AppIconKind::inbox, colors.textSecondary, 24)
                                  : iconLabel(AppIconKind::mail, accent, 24),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* subject = new AppText(message.subject, AppTextStyle::body);
    subject->setTextFormat(Qt::PlainText);
    QFont sf = subject->font();
    // Unread is shown three ways that must agree: the envelope above, the bold subject and the
    // badge. The accessible name below says it in words.
    sf.setBold(!message.isRead);
    subject->setFont(sf);
    subject->setMaximumLines(1);
    titleRow->addWidget(subject, 1);
    if (!message.isRead) titleRow->addWidget(new AppBadge(QStringLiteral("Nuevo"), accent));
    texts->addLayout(titleRow);
    QString flat = message.message;
    // The pair is replaced before the single characters so that one line break gives one space:
    // "a\r\nb" becomes "a b", where the other order would leave two spaces.
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Two lines at most: the sender with the date, then the message on one line.
    const QString from = QStringLiteral("%1 <%2> · %3").arg(message.name, message.email, dateText(message));
    for (const QString& line : {from, flat}) {
        auto* subtitle = new AppText(line, AppTextStyle::small);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setColorRole(AppText::secondary());
        subtitle->setMaximumLines(1);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(AppIconKind::chevronRight, colors.textSecondary, 16));
    QPointer<AdminContactMessagesView> self(this);
    const QString id = message.id;
    // Keeps only the id and looks the message up on the click, so the dialog gets its current
    // content. If the message has been removed since, the lookup finds nothing and the click does
    // nothing.
    auto* card = new AppCard(content, QMargins(10, 8, 10, 8), [self, id] {
        if (!self) return;
        if (const std::optional<ContactMessage> m = self->_model->find(id)) self->open(*m);
    });
    card->setObjectName(QStringLiteral("messageCard"));
    card->setProperty("messageId", message.id);
    // An unread message "Precio" from Ana reads "Nuevo: Precio, de Ana"; once read, the first part
    // is empty and the name starts with the subject.
    card->setAccessibleName(
        QStringLiteral("%1%2, de %3")
            .arg(message.isRead ? QString() : QStringLiteral("Nuevo: "), message.subject, message.name));
    return card;
}
