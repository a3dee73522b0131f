#pragma once

#include "models/ContactMessage.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

class AppIconButton;
class AppText;
class AppListBody;
class ContactMessagesViewModel;

// The messages tab: the contact messages with their read state, reading one
// (which marks it read), marking it unread again, answering by mail and
// deleting. The messages and their changes are the view model's.
class AdminContactMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit AdminContactMessagesView(QWidget* parent = nullptr);

    QCoro::Task<void> load();
    ContactMessagesViewModel* viewModel() const { return _model; }
    const QList<ContactMessage>& messages() const;
    int unreadCount() const;
    QString totalText() const;
    bool isLoading() const;
    std::optional<QString> loadError() const;
    // "loading", "error", "empty" or "list".
    QString bodyState() const { return _bodyState; }

    // What the controls do.
    void open(const ContactMessage& message);
    // Asks for a read flag; the message ends in the flag asked for last, also
    // when it is asked again while an earlier request is on its way.
    void setRead(const ContactMessage& message, bool read);
    bool reply(const ContactMessage& message);
    void deleteMessage(const ContactMessage& message);
    // True while a read flag of the message is being sent.
    bool isSendingRead(const QString& id) const;

    // The mailto: address answering `message`, or nothing when its sender's
    // address is not a valid email (it comes from an anonymous form).
    static std::optional<QUrl> replyAddress(const ContactMessage& message);
    // "dd/MM/yyyy HH:mm" in local time.
    static QString dateText(const ContactMessage& message);

private:
    QCoro::Task<void> _confirmDelete(ContactMessage message);
    void _refresh();
    QWidget* _card(const ContactMessage& message);

    ContactMessagesViewModel* _model = nullptr;
    int _shownRevision = -1;
    QString _bodyState;

    AppText* _total = nullptr;
    AppIconButton* _reload = nullptr;
    AppListBody* _body = nullptr;
};
