#pragma once

#include "Connectivity.h"

#include <QMap>
#include <QObject>

class QNetworkInformation;

// Connectivity from QNetworkInformation: reachability and transport medium.
// Without NetworkManager the default backend does not load; the reachability
// backend (glib here) is used instead, whose "online" only means a default
// route exists. With no backend at all the link is unknown and reported as
// "other", so that nothing is taken offline by mistake.
class ConnectivityPlugin : public QObject, public Connectivity {
    Q_OBJECT
public:
    ConnectivityPlugin();

    QCoro::Task<QList<LinkKind>> checkConnectivity() override;
    int subscribe(Listener onChange, ErrorListener onError) override;
    void unsubscribe(int id) override;

    QList<LinkKind> current() const;

private:
    void emitChange();

    QNetworkInformation* _info = nullptr;
    QMap<int, Listener> _listeners;
    int _nextId = 1;
};
