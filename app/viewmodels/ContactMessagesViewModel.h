#pragma once

#include "ViewModel.h"
#include "models/ContactMessage.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <optional>

// The contact messages an administrator reads: the list with its read
// states, loading it, the read flag asked for per message and deleting one.
// Never throws: a failed load ends in `loadError`, a failed change in
// `actionFailed`.
class ContactMessagesViewModel : public ViewModel {
    Q_OBJECT
public:
    explicit ContactMessagesViewModel(QObject* parent = nullptr);

    const QList<ContactMessage>& messages() const { return _messages; }
    std::optional<ContactMessage> find(const QString& id) const;
    int unreadCount() const;
    bool isLoading() const { return _loading; }
    const std::optional<QString>& loadError() const { return _loadError; }
    // Grows each time the list is replaced or loses a message (not when only
    // a read flag changes), so that a screen knows to build its rows again.
    int listRevision() const { return _listRevision; }

    QCoro::Task<void> load();
    // Asks for a read flag; the message ends in the flag asked for last, also
    // when it is asked again while an earlier request is on its way.
    void setRead(const QString& id, bool read);
    // True while a read flag of the message is being sent.
    bool isSendingRead(const QString& id) const { return _sending.contains(id); }
    // Deletes the message on the server, then from the list; false when it failed.
    QCoro::Task<bool> remove(QString id);

signals:
    // A change the server refused or did not receive, as the text to show.
    void actionFailed(const QString& text);

private:
    QCoro::Task<void> _sendRead(QString id);

    QList<ContactMessage> _messages;
    bool _loading = false;
    std::optional<QString> _loadError;
    QHash<QString, bool> _wantedRead;
    QSet<QString> _sending;
    int _listRevision = 0;
};
