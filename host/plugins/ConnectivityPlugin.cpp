/*
 * Reports the kind of network link, on request and on change, from Qt's shared QNetworkInformation
 * object. Its two change signals lead to emitChange(), which works out the current kind once and
 * passes it to each subscribed listener.
 */
#include "ConnectivityPlugin.h"

#include <QNetworkInformation>

ConnectivityPlugin::ConnectivityPlugin() {
    // The instance is shared by the whole process, so a backend already loaded elsewhere is kept.
    if (!QNetworkInformation::instance()) {
        if (!QNetworkInformation::loadDefaultBackend())
            QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
    _info = QNetworkInformation::instance();
    if (_info) {
        connect(_info, &QNetworkInformation::reachabilityChanged, this, &ConnectivityPlugin::emitChange);
        connect(_info, &QNetworkInformation::transportMediumChanged, this, &ConnectivityPlugin::emitChange);
    }
}

QList<LinkKind> ConnectivityPlugin::current() const {
    if (!_info) return {LinkKind::other};
    // Reachability is looked at before the medium: a WiFi adapter that is disconnected gives none,
    // not wifi.
    switch (_info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return {LinkKind::none};
    case QNetworkInformation::Reachability::Unknown:
        return {LinkKind::other};
    default:
        break;
    }
    switch (_info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return {LinkKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi:
        return {LinkKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular:
        return {LinkKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {LinkKind::bluetooth};
    default:
        return {LinkKind::other};
    }
}

QCoro::Task<QList<LinkKind>> ConnectivityPlugin::checkConnectivity() {
    co_return current();
}

// The id is what unsubscribe() needs. The listener is not called at once, and the error listener
// is dropped.
int ConnectivityPlugin::subscribe(Listener onChange, ErrorListener) {
    const int id = _nextId++;
    _listeners.insert(id, std::move(onChange));
    return id;
}

void ConnectivityPlugin::unsubscribe(int id) {
    _listeners.remove(id);
}

void ConnectivityPlugin::emitChange() {
    // Not compared with the previous kind, so listeners can receive the same value twice in a row.
    const QList<LinkKind> kinds = current();
    const auto listeners = _listeners; // a listener may unsubscribe
    for (const auto& l : listeners)
        l(kinds);
}
