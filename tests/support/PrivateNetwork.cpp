#include "PrivateNetwork.h"

#ifdef Q_OS_LINUX
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace PrivateNetwork {

#ifdef Q_OS_LINUX

namespace {

bool writeProcFile(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool enter(QString *error)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            *error = systemError("unshare(CLONE_NEWNET)");
            return false;
        }
    } else {
        // An ordinary user gets the network through a user namespace of its
        // own, in which it keeps its own ids.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *error = systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
            return false;
        }
        if (!writeProcFile("/proc/self/setgroups", "deny")
            || !writeProcFile("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            *error = QStringLiteral("cannot map the user's ids into the new namespace");
            return false;
        }
    }

    // A new network starts with its loopback interface down.
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        *error = systemError("socket");
        return false;
    }
    const auto bringUp = [socketFd](const char *name) {
        ifreq request {};
        std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name); // cut to the field, always ended
        if (ioctl(socketFd, SIOCGIFFLAGS, &request) != 0)
            return false;
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        return ioctl(socketFd, SIOCSIFFLAGS, &request) == 0;
    };
    bool up = bringUp("lo");
    if (!up)
        *error = systemError("bringing up the loopback interface");
    // A player's machine has a network interface besides the loopback: an
    // empty bridge stands in for it, so that the launcher counts itself online
    // and a failing server reads as the server's failure, not the network's.
    if (up) {
        char bridge[IFNAMSIZ] = "zarvek0";
        up = ioctl(socketFd, SIOCBRADDBR, bridge) == 0 && bringUp(bridge);
        if (!up)
            *error = systemError("adding a network interface besides the loopback");
    }
    close(socketFd);
    return up;
}

#else

bool enter(QString *error)
{
    *error = QStringLiteral("a network of its own needs Linux namespaces");
    return false;
}

#endif

} // namespace PrivateNetwork
