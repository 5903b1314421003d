#pragma once

namespace Zarvek {

// Where the downloader learns whether the machine is online; tests pass a fake.
class NetworkStatusSource
{
public:
    virtual ~NetworkStatusSource();
    virtual bool isOnline() = 0;
};

// Online while any interface other than loopback is up and running.
class SystemNetworkStatus : public NetworkStatusSource
{
public:
    bool isOnline() override;
};

} // namespace Zarvek
