#pragma once

#include <QString>

namespace Zarvek {

// Where the downloader learns whether the machine is online; tests pass a fake.
class NetworkStatusSource
{
public:
    virtual ~NetworkStatusSource();
    virtual bool isOnline() = 0;
    // Whether requests to host can go out as far as the machine's interfaces
    // tell: a loopback host needs none of them.
    virtual bool reaches(const QString &host);
    // A loopback address, or "localhost".
    static bool isLoopbackHost(const QString &host);
};

// Online while any interface other than loopback is up and running. The
// downloader asks ten times a second; on Linux the interfaces are listed again
// only after the kernel announced a change of a link or an address, so most
// answers cost one system call. Elsewhere, or when the kernel refuses the
// announcements, every answer lists them.
class SystemNetworkStatus : public NetworkStatusSource
{
public:
    SystemNetworkStatus();
    ~SystemNetworkStatus() override;
    SystemNetworkStatus(const SystemNetworkStatus &) = delete;
    SystemNetworkStatus &operator=(const SystemNetworkStatus &) = delete;

    bool isOnline() override;

private:
    bool changedSinceLastLook();

    int m_announcements = -1; // the kernel's announcements of changes; -1 none
    bool m_looked = false;
    bool m_online = false;
};

} // namespace Zarvek
