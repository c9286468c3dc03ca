#pragma once

// The companion connection status as the shell's client services library names it: 0 not yet
// known, 1 disconnected (or airplane mode), 2 the paired phone is nearby, 3 the phone is connected
// but not nearby (or only the push connection is up), 5 no phone link but the network is
// reachable without the cellular interface. 4 is never produced. Observers hear each change with
// the date of the last connection.

#include <cstdint>
#include <string>

namespace kestros::wlx {

enum WLXSConnectionStatus : uint32_t {
    WLXSConnectionStatusUnknown = 0,
    WLXSConnectionStatusDisconnected = 1,
    WLXSConnectionStatusConnected = 2,
    WLXSConnectionStatusConnectedViaCloud = 3,
    WLXSConnectionStatusNetworkOnly = 5,
};

// The name of a status for logs: "Unknown", "Disconnected", "Connected", "ConnectedViaCloud",
// "NetworkOnly"; any other number reads "Invalid (<n>)", since it comes from another process.
std::string WLXSConnectionStatusToString(uint32_t status);

class WLXSConnectionStatusObserver {
public:
    virtual ~WLXSConnectionStatusObserver() = default;
    // lastConnection: absolute-time seconds of the last connection, 0 when unknown.
    virtual void connectionStatusDidChange(uint32_t status, double lastConnection) = 0;
};

// What a client of the connection status service calls.
class WLXSConnectionStatusProvider {
public:
    virtual ~WLXSConnectionStatusProvider() = default;
    virtual void connect() = 0;
};

// The service name of the connection status service, and the service name of its observer store.
inline constexpr const char* WLXSConnectionStatusServiceName = "com.quillon.whirlex.connectionstatusservice";
inline constexpr const char* WLXSConnectionStatusObserverStoreName = "com.quillon.whirlex.wlxconnectionstatus";

}  // namespace kestros::wlx
