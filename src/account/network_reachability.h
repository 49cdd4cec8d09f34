#pragma once

#include <QObject>

#include <memory>

namespace quorix {

// Says when the network path becomes usable again. The offline reconnection restarts its
// attempts on satisfied(). Lives on the main thread; tests emit satisfied() on a plain instance.
class NetworkReachability : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkReachability() override = default;

signals:
    void satisfied();
};

// Reachability from QNetworkInformation (the NetworkManager or netlink back end): satisfied() on
// every change to online. Without a back end it logs once and stays silent.
std::unique_ptr<NetworkReachability> makeSystemNetworkReachability();

}  // namespace quorix
