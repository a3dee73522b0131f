#pragma once

#include "models/ContactMessage.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <optional>

class AppIconButton;
class AppText;
class AppListBody;

// The messages tab: the contact messages with their read state, reading one
// (which marks it read), marking it unread again, answering by mail and
// deleting.
class AdminContactMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit AdminContactMessagesView(QWidget* parent = nullptr);

    QCoro::Task<void> load();
    const QList<ContactMessage>& messages() const { return _messages; }
    int unreadCount() const;
    QString totalText() const;
    bool isLoading() const { return _loading; }
    std::optional<QString> loadError() const { return _loadError; }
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
    bool isSendingRead(const QString& id) const { return _sending.contains(id); }

    // The mailto: address answering `message`, or nothing when its sender's
    // address is not a valid email (it comes from an anonymous form).
    static std::optional<QUrl> replyAddress(const ContactMessage& message);
    // "dd/MM/yyyy HH:mm" in local time.
    static QString dateText(const ContactMessage& message);

private:
    QCoro::Task<void> _sendRead(QString id);
    QCoro::Task<void> _confirmDelete(ContactMessage message);
    std::optional<ContactMessage> _find(const QString& id) const;
    void _refresh();
    QWidget* _card(const ContactMessage& message);

    QList<ContactMessage> _messages;
    bool _loading = true;
    std::optional<QString> _loadError;
    QHash<QString, bool> _wantedRead;
    QSet<QString> _sending;
    QString _bodyState;

    AppText* _total = nullptr;
    AppIconButton* _reload = nullptr;
    AppListBody* _body = nullptr;
};
