#pragma once

// Serves the companion connection status to other programs on
// "com.quillon.whirlex.connectionstatusservice": every client is told the current status when it
// connects and each change after. It starts once the first paired-device information arrived.

#include <memory>
#include <mutex>
#include <set>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSConnectionStatus.h"

namespace whirlex {

class WLXConnectionStatusService : public WLXSharedComponent<WLXConnectionStatusService>,
                                   public kestros::qpc::ListenerDelegate,
                                   public kestros::wlx::WLXSConnectionStatusObserver,
                                   public kestros::wlx::WLXSConnectionStatusProvider,
                                   public std::enable_shared_from_this<WLXConnectionStatusService> {
public:
    static constexpr const char* kComponentName = "WLXConnectionStatusService";
    ~WLXConnectionStatusService() override;

    // Main queue; later calls do nothing.
    void start();
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void connect() override {}
    void connectionStatusDidChange(uint32_t status, double lastConnection) override;

    std::set<kestros::qpc::ObjectConnection::Ptr> clientConnections() const;
    const kestros::qpc::ObjectListener::Ptr& listener() const { return listener_; }

private:
    friend class WLXSharedComponent<WLXConnectionStatusService>;
    WLXConnectionStatusService() = default;
    void _removeConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    void _informListener(const kestros::qpc::ObjectConnection::Ptr& connection);

    mutable std::mutex connectionsLock_;
    std::set<kestros::qpc::ObjectConnection::Ptr> clientConnections_;
    kestros::qpc::ObjectListener::Ptr listener_;
};

}  // namespace whirlex
