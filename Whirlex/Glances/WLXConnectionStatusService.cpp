#include "Whirlex/Glances/WLXConnectionStatusService.h"

#include "Whirlex/Glances/WLXConnectionStatusManager.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace wlx = kestros::wlx;
namespace qpc = kestros::qpc;

namespace {
constexpr uint64_t kCategory = wlx::WLXLogCategory::kConnectionStatus;
}

WLXConnectionStatusService::~WLXConnectionStatusService() {
    if (listener_) listener_->invalidate();
    std::set<qpc::ObjectConnection::Ptr> connections;
    {
        std::lock_guard l(connectionsLock_);
        connections.swap(clientConnections_);
    }
    for (auto& c : connections) c->invalidate();
}

void WLXConnectionStatusService::start() {
    if (listener_) return;
    WLXConnectionStatusManager::sharedInstance()->addObserver(std::static_pointer_cast<wlx::WLXSConnectionStatusObserver>(shared_from_this()));
    {
        std::lock_guard l(connectionsLock_);
        clientConnections_.clear();
    }
    listener_ = qpc::ObjectListener::forService(wlx::WLXSConnectionStatusMachService);
    if (!listener_) {
        WLXLOG(wlx::WLXLogCategory::kSeriousError, 2, "cannot serve {}: the name is served already", wlx::WLXSConnectionStatusMachService);
        return;
    }
    listener_->setDelegate(std::static_pointer_cast<qpc::ListenerDelegate>(shared_from_this()));
    listener_->resume();
    WLXLOG(kCategory, 5, "started {}", wlx::WLXSConnectionStatusMachService);
}

bool WLXConnectionStatusService::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) {
    connection->setExportedInterface(wlx::WLXSConnectionStatusProviderInterface());
    connection->setExportedObject<wlx::WLXSConnectionStatusProvider>(
        std::static_pointer_cast<wlx::WLXSConnectionStatusProvider>(shared_from_this()));
    connection->setRemoteObjectInterface(wlx::WLXSConnectionStatusObserverInterface());
    std::weak_ptr<WLXConnectionStatusService> weak = weak_from_this();
    std::weak_ptr<qpc::ObjectConnection> weakConnection = connection;
    auto gone = [weak, weakConnection] {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->_removeConnection(c);
    };
    connection->setInvalidationHandler(gone);
    connection->setInterruptionHandler(gone);
    {
        std::lock_guard l(connectionsLock_);
        clientConnections_.insert(connection);
    }
    connection->resume();
    WLXLOG(kCategory, 5, "accepted {}", connection->processName());
    _informListener(connection);
    return true;
}

void WLXConnectionStatusService::_informListener(const qpc::ObjectConnection::Ptr& connection) {
    auto manager = WLXConnectionStatusManager::sharedInstance();
    connection->remoteObjectProxy<wlx::WLXSConnectionStatusObserver>().call<&wlx::WLXSConnectionStatusObserver::connectionStatusDidChange>(
        manager->status(), manager->lastConnectedDate());
}

void WLXConnectionStatusService::connectionStatusDidChange(uint32_t status, double lastConnection) {
    std::set<qpc::ObjectConnection::Ptr> connections;
    {
        std::lock_guard l(connectionsLock_);
        connections = clientConnections_;
    }
    for (auto& c : connections)
        c->remoteObjectProxy<wlx::WLXSConnectionStatusObserver>().call<&wlx::WLXSConnectionStatusObserver::connectionStatusDidChange>(
            status, lastConnection);
}

void WLXConnectionStatusService::_removeConnection(const qpc::ObjectConnection::Ptr& connection) {
    std::lock_guard l(connectionsLock_);
    clientConnections_.erase(connection);
}

std::set<qpc::ObjectConnection::Ptr> WLXConnectionStatusService::clientConnections() const {
    std::lock_guard l(connectionsLock_);
    return clientConnections_;
}

}  // namespace whirlex
