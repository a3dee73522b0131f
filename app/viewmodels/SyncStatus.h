#pragma once

#include <QString>

// What the screens say about sending changes: whether the server can be
// reached and how many changes wait on this computer. Read from the sync
// service by the view models, shown by the screens.
struct SyncStatus {
    enum class Reach { online, noLink, serverSilent };
    Reach reach = Reach::online;
    int pending = 0;
    // Rows of a large change (an import) sent so far, of how many; 0 of 0 when none.
    int rowsSent = 0;
    int rowsToSend = 0;
    // The large change on its way can be cancelled from the screen showing it.
    bool canCancelSending = false;

    static SyncStatus current();

    bool isOffline() const { return reach != Reach::online; }
    // The mark next to a screen's title: empty while the server answers.
    QString offlineText() const;
    // "2 cambios pendientes de enviar"; empty when nothing waits.
    QString pendingText() const;
    // "Enviando filas al servidor: 3000 de 120.000"; empty unless a large change is on its way.
    QString sendingText() const;
    // The note after a change that was kept here instead of sent.
    static QString keptText();
};
