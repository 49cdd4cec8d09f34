/*
 * Turns Qt's reachability changes into satisfied(), passing on only the change to Online. When no
 * back end loads, the caller still gets an object, never null, that simply stays quiet.
 */
#include "account/network_reachability.h"

#include "core/app_log.h"

#include <QNetworkInformation>

namespace quorix {

std::unique_ptr<NetworkReachability> makeSystemNetworkReachability() {
    auto reachability = std::make_unique<NetworkReachability>();
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(AppLog::auth()) << "No network reachability back end; reconnecting on its own schedule";
        return reachability;
    }
    NetworkReachability* target = reachability.get();
    // The target is also the context object, so destroying it removes the connection and the
    // captured pointer is not used afterwards.
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, target,
                     [target](QNetworkInformation::Reachability now) {
                         if (now == QNetworkInformation::Reachability::Online) emit target->satisfied();
                     });
    return reachability;
}

}  // namespace quorix
