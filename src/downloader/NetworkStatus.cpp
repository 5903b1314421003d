#include "NetworkStatus.h"

#include <QNetworkInterface>

namespace Zarvek {

NetworkStatusSource::~NetworkStatusSource() = default;

bool SystemNetworkStatus::isOnline()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}

} // namespace Zarvek
