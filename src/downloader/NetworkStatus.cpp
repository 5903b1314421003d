/*
 * Judges whether a host can be reached from the local network interfaces alone, without contacting
 * the host. On Linux a netlink socket collects the kernel's link and address announcements, and a
 * question first drains them. The interfaces are listed again only when something arrived or was
 * lost, or no answer exists yet; otherwise the last answer is reused. Without the socket, every
 * question lists them afresh.
 */
#include "NetworkStatus.h"

#include <QHostAddress>
#include <QNetworkInterface>

#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace Zarvek {

namespace {

bool anyInterfaceOnline()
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

} // namespace

NetworkStatusSource::~NetworkStatusSource() = default;

bool NetworkStatusSource::reaches(const QString &host)
{
    return isLoopbackHost(host) || isOnline();
}

bool NetworkStatusSource::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

SystemNetworkStatus::SystemNetworkStatus()
{
#ifdef Q_OS_LINUX
    const int announcements = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (announcements < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(announcements, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(announcements);
        return;
    }
    m_announcements = announcements;
#endif
}

SystemNetworkStatus::~SystemNetworkStatus()
{
#ifdef Q_OS_LINUX
    if (m_announcements >= 0)
        ::close(m_announcements);
#endif
}

bool SystemNetworkStatus::isOnline()
{
    // Announcements are read before the interfaces are listed: one that comes
    // during the listing makes the next answer list them again.
    if (changedSinceLastLook()) {
        m_online = anyInterfaceOnline();
        m_looked = true;
    }
    return m_online;
}

bool SystemNetworkStatus::changedSinceLastLook()
{
    // Until the first listing m_online holds no real answer, so a quiet socket must not pass for
    // "unchanged".
    if (m_announcements < 0 || !m_looked)
        return true;
    bool changed = false;
#ifdef Q_OS_LINUX
    char message[8192];
    for (;;) {
        // What a message says is ignored, so one cut off at the buffer's end does no harm. Reading
        // on until nothing is queued makes ten announcements cost one listing, not ten.
        const ssize_t length = ::recv(m_announcements, message, sizeof message, MSG_DONTWAIT);
        if (length > 0) {
            changed = true;
            continue;
        }
        if (length < 0 && errno == EINTR)
            continue;
        // Announcements the kernel could not queue were lost: look again.
        if (length < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        break;
    }
#endif
    return changed;
}

} // namespace Zarvek
