#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

// Kinds of network link; `none` stands for "no link".
enum class LinkKind { none, wifi, ethernet, mobile, vpn, bluetooth, other };

// The connectivity monitor: the current link kinds, and a stream of their changes.
class Connectivity {
public:
    using Listener = std::function<void(const QList<LinkKind>&)>;
    using ErrorListener = std::function<void(const QString&)>;

    virtual ~Connectivity() = default;
    // The current link kinds; may fail or take its time.
    virtual QCoro::Task<QList<LinkKind>> checkConnectivity() = 0;
    // Subscribes to changes; returns an id for unsubscribe. Throws when the
    // stream cannot be opened. Errors of the stream go to `onError` and do
    // not end the subscription.
    virtual int subscribe(Listener onChange, ErrorListener onError) = 0;
    virtual void unsubscribe(int id) = 0;
};

inline bool hasUsableLink(const QList<LinkKind>& kinds) {
    return !kinds.isEmpty() && !kinds.contains(LinkKind::none);
}
