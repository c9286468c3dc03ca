#pragma once

// The companion connection status as the shell's client services library names it: 1
// disconnected, 2 connected nearby, 3 connected through the cloud, 5 connected but not reachable
// for messages; observers hear each change with the date of the last connection.

#include <cstdint>

namespace kestros::wlx {

enum WLXSConnectionStatus : uint32_t {
    WLXSConnectionStatusUnknown = 0,
    WLXSConnectionStatusDisconnected = 1,
    WLXSConnectionStatusConnected = 2,
    WLXSConnectionStatusConnectedViaCloud = 3,
    WLXSConnectionStatusNotReachable = 5,
};

class WLXSConnectionStatusObserver {
public:
    virtual ~WLXSConnectionStatusObserver() = default;
    // lastConnection: absolute-time seconds of the last connection, 0 when unknown.
    virtual void connectionStatusDidChange(uint32_t status, double lastConnection) = 0;
};

}  // namespace kestros::wlx
