/*
 * Sends a contact message through EmailService and turns the outcome into a status text for the
 * screen. One message travels at a time: a call made during a send answers false and leaves the
 * status alone.
 */
#include "ContactViewModel.h"

#include "services/api/ApiBackend.h"

#include <QPointer>

QCoro::Task<bool> ContactViewModel::send(QString email, QString message, QString name, QString subject) {
    if (_sending) co_return false;
    QPointer<ContactViewModel> self(this);
    _sending = true;
    _status.reset();
    notifyListeners();
    bool ok = true;
    try {
        co_await EmailService::instance().sendContactMessage(email, message, name, subject);
    } catch (...) {
        ok = false;
    }
    if (!self) co_return false;
    _sending = false;
    _statusIsError = !ok;
    _status = ok ? QStringLiteral("✅ Mensaje enviado correctamente. ¡Gracias por contactarnos!")
                 : QStringLiteral("❌ Error al enviar el mensaje. Por favor, inténtalo de nuevo.");
    notifyListeners();
    co_return ok;
}

void ContactViewModel::clearStatus() {
    if (!_status) return;
    _status.reset();
    notifyListeners();
}
