/*
 * Loads the contact messages from the API and applies read flags and deletions to the list only
 * once the server accepted them. Read flags pass through two members: _wantedRead holds the latest
 * choice for a message and _sending marks the messages whose loop is running. Only setRead()
 * starts that loop, and only when none runs for the id.
 */
#include "ContactMessagesViewModel.h"

#include "services/api/ApiBackend.h"
#include "utils/Async.h"
#include "utils/Attempt.h"

#include <QPointer>
#include <algorithm>

ContactMessagesViewModel::ContactMessagesViewModel(QObject* parent)
    : ViewModel(parent) {}

std::optional<ContactMessage> ContactMessagesViewModel::find(const QString& id) const {
    for (const ContactMessage& m : _messages)
        if (m.id == id) return m;
    return std::nullopt;
}

int ContactMessagesViewModel::unreadCount() const {
    return int(
        std::count_if(_messages.begin(), _messages.end(), [](const ContactMessage& m) { return !m.isRead; }));
}

QCoro::Task<void> ContactMessagesViewModel::load() {
    QPointer<ContactMessagesViewModel> self(this);
    _loading = true;
    _loadError.reset();
    notifyListeners();
    QList<ContactMessage> list;
    std::exception_ptr failure;
    try {
        list = co_await ApiBackend::instance().getContactMessages();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _loading = false;
    // After a failed load the messages read earlier stay in the list beside the error.
    if (!failure)
        _messages = list;
    else
        _loadError = QStringLiteral("No se pudieron cargar los mensajes: %1").arg(errorText(failure));
    ++_listRevision;
    notifyListeners();
}

void ContactMessagesViewModel::setRead(const QString& id, bool read) {
    const std::optional<ContactMessage> current = find(id);
    if (!current) return;
    if (_sending.contains(id)) {
        // A request for this message is on its way: its loop sends this choice next.
        _wantedRead.insert(id, read);
        return;
    }
    // Nothing is sent when the message already has the flag asked for.
    if (current->isRead == read) return;
    _wantedRead.insert(id, read);
    startDetached(_sendRead(id), QStringLiteral("estado del mensaje"));
}

// Marking an unread message read and then unread during the request sends true, then false; the
// third round finds the flag equal to the choice and stops.
QCoro::Task<void> ContactMessagesViewModel::_sendRead(QString id) {
    QPointer<ContactMessagesViewModel> self(this);
    _sending.insert(id);
    // One request at a time per message; a choice made meanwhile goes out next,
    // so the last choice is the one that stays.
    for (int round = 0; round < 100; ++round) {
        // Looked up anew in each round, because the message may have been removed or reloaded
        // during the wait.
        const std::optional<ContactMessage> current = find(id);
        if (!current || !_wantedRead.contains(id) || current->isRead == _wantedRead.value(id)) break;
        const bool read = _wantedRead.value(id);
        std::exception_ptr failure;
        try {
            co_await ApiBackend::instance().setContactMessageRead(id, read);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            emit actionFailed(QStringLiteral("No se pudo actualizar el mensaje: %1").arg(errorText(failure)));
            // A failure ends the loop instead of retrying, and the cleanup below also discards a
            // choice made meanwhile. The message keeps the last flag the server accepted.
            break;
        }
        for (ContactMessage& m : _messages)
            if (m.id == id) m.isRead = read;
        notifyListeners();
    }
    _sending.remove(id);
    _wantedRead.remove(id);
    notifyListeners();
}

// The server goes first, so a refused deletion leaves the message in the list.
QCoro::Task<bool> ContactMessagesViewModel::remove(QString id) {
    QPointer<ContactMessagesViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await ApiBackend::instance().deleteContactMessage(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        emit actionFailed(QStringLiteral("No se pudo eliminar el mensaje: %1").arg(errorText(failure)));
        co_return false;
    }
    _messages.removeIf([&](const ContactMessage& m) { return m.id == id; });
    ++_listRevision;
    notifyListeners();
    co_return true;
}
