/*
 * Takes one reading of the sync service and turns it into the Spanish phrases shown on screen. The
 * static factory copies reach and counters into a plain value, and the text methods work from that
 * copy without asking the service again, so later progress shows up only in a new reading.
 */
#include "SyncStatus.h"

#include "services/SyncService.h"

#include <QLocale>

SyncStatus SyncStatus::current() {
    const SyncService& sync = SyncService::instance();
    SyncStatus status;
    // A reach value matched by no case would leave the member's default, online, in place.
    switch (sync.reach()) {
    case SyncService::Reach::online:
        status.reach = Reach::online;
        break;
    case SyncService::Reach::noLink:
        status.reach = Reach::noLink;
        break;
    case SyncService::Reach::serverSilent:
        status.reach = Reach::serverSilent;
        break;
    }
    status.pending = sync.pendingCount();
    status.rowsSent = sync.rowsSent();
    status.rowsToSend = sync.rowsToSend();
    return status;
}

QString SyncStatus::sendingText() const {
    if (rowsToSend <= 0) return {};
    // The locale is fixed, so digit grouping does not follow the computer's own settings.
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    return QStringLiteral("Enviando filas al servidor: %1 de %2")
        .arg(spanish.toString(rowsSent), spanish.toString(rowsToSend));
}

QString SyncStatus::offlineText() const {
    switch (reach) {
    case Reach::noLink:
        return QStringLiteral("Sin conexión a internet");
    case Reach::serverSilent:
        return QStringLiteral("El servidor no responde");
    case Reach::online:
        break;
    }
    return {};
}

QString SyncStatus::pendingText() const {
    if (pending <= 0) return {};
    if (pending == 1) return QStringLiteral("1 cambio pendiente de enviar");
    return QStringLiteral("%1 cambios pendientes de enviar").arg(pending);
}

QString SyncStatus::keptText() {
    return QStringLiteral("Guardado en este equipo; se enviará cuando el servidor responda");
}
