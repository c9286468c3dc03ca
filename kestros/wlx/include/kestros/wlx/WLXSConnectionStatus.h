#pragma once

// The companion connection status as the shell's client services library names it: 1
// disconnected, 2 connected nearby, 3 connected through the cloud, 5 connected but not reachable
// for messages; observers hear each change with the date of the last connection.
//
// The shell serves the status to other programs over the QPC service
// WLXSConnectionStatusMachService: a client exports WLXSConnectionStatusObserver, calls
// WLXSConnectionStatusProvider::connect, and is told the current status at once and every change
// after. The shell also posts WLXSConnectionStatusConnectedNotification (a named notification)
// whenever the status becomes "connected nearby".

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

enum WLXSConnectionStatus : uint32_t {
    WLXSConnectionStatusUnknown = 0,
    WLXSConnectionStatusDisconnected = 1,
    WLXSConnectionStatusConnected = 2,
    WLXSConnectionStatusConnectedViaCloud = 3,
    WLXSConnectionStatusNotReachable = 5,
};

inline constexpr const char* WLXSConnectionStatusMachService = "com.quillon.whirlex.connectionstatusservice";
inline constexpr const char* WLXSConnectionStatusConnectedNotification = "com.quillon.whirlex.connectionstatus.connected";

// "Unknown", "Disconnected", "Connected", "ConnectedViaCloud", "NotReachable"; "Invalid(<n>)" for
// any other number.
std::string WLXSConnectionStatusToString(uint32_t status);

class WLXSConnectionStatusObserver {
public:
    virtual ~WLXSConnectionStatusObserver() = default;
    // lastConnection: absolute-time seconds of the last connection, 0 when none is told.
    virtual void connectionStatusDidChange(uint32_t status, double lastConnection) = 0;
};

// What a client calls on the shell's service (the shell needs nothing of it).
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
