#pragma once

// The companion connection status as the shell's client services library names it: 0 not yet
// known, 1 disconnected (or airplane mode), 2 the paired phone is nearby, 3 the phone is connected
// but not nearby (or only the push connection is up), 5 no phone link but the network is
// reachable without the cellular interface. 4 is never produced. Observers hear each change with
// the date of the last connection.
//
// The shell serves the status to other programs over the QPC service
// WLXSConnectionStatusServiceName: a client exports WLXSConnectionStatusObserver, calls
// WLXSConnectionStatusProvider::connect, and is told the current status at once and every change
// after. The shell also posts WLXSConnectionStatusConnectedNotification (a named notification)
// whenever the status becomes "connected nearby".

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSConstants.h"  // WLXSConnectionStatusConnectedNotification

namespace kestros::wlx {

enum WLXSConnectionStatus : uint32_t {
    WLXSConnectionStatusUnknown = 0,
    WLXSConnectionStatusDisconnected = 1,
    WLXSConnectionStatusConnected = 2,
    WLXSConnectionStatusConnectedViaCloud = 3,
    WLXSConnectionStatusNetworkOnly = 5,
};

// The service name of the connection status service, and the service name of its observer store.
inline constexpr const char* WLXSConnectionStatusServiceName = "com.quillon.whirlex.connectionstatusservice";
inline constexpr const char* WLXSConnectionStatusMachService = WLXSConnectionStatusServiceName;
inline constexpr const char* WLXSConnectionStatusObserverStoreName = "com.quillon.whirlex.wlxconnectionstatus";

// The name of a status for logs: "Unknown", "Disconnected", "Connected", "ConnectedViaCloud",
// "NetworkOnly"; any other number reads "Invalid (<n>)", since it comes from another process.
std::string WLXSConnectionStatusToString(uint32_t status);

class WLXSConnectionStatusObserver {
public:
    virtual ~WLXSConnectionStatusObserver() = default;
    // lastConnection: absolute-time seconds of the last connection, 0 when unknown.
    virtual void connectionStatusDidChange(uint32_t status, double lastConnection) = 0;
};

// What a client of the connection status service calls (the shell needs nothing of it).
class WLXSConnectionStatusProvider {
public:
    virtual ~WLXSConnectionStatusProvider() = default;
    virtual void connect() = 0;
};

std::shared_ptr<const qpc::Interface<WLXSConnectionStatusObserver>> WLXSConnectionStatusObserverInterface();
std::shared_ptr<const qpc::Interface<WLXSConnectionStatusProvider>> WLXSConnectionStatusProviderInterface();

// Another program's view of the status: connects to the shell's service and hands every status it
// is told to the callback, on the connection's queue. A status that is not one of the known
// numbers is dropped with a log line.
class WLXSConnectionStatusClient : public std::enable_shared_from_this<WLXSConnectionStatusClient> {
public:
    using Callback = std::function<void(uint32_t status, double lastConnection)>;
    static std::shared_ptr<WLXSConnectionStatusClient> connect(Callback callback);
    ~WLXSConnectionStatusClient();
    void invalidate();

private:
    WLXSConnectionStatusClient() = default;
    struct Receiver;
    std::shared_ptr<Receiver> receiver_;
    qpc::ObjectConnection::Ptr connection_;
};

}  // namespace kestros::wlx
