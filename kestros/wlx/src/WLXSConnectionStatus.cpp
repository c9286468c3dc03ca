#include "kestros/wlx/WLXSConnectionStatus.h"

#include <fmt/format.h>


#include "kestros/log/Log.h"

namespace kestros::wlx {

std::string WLXSConnectionStatusToString(uint32_t status) {
    switch (status) {
        case WLXSConnectionStatusUnknown: return "Unknown";
        case WLXSConnectionStatusDisconnected: return "Disconnected";
        case WLXSConnectionStatusConnected: return "Connected";
        case WLXSConnectionStatusConnectedViaCloud: return "ConnectedViaCloud";
        case WLXSConnectionStatusNetworkOnly: return "NetworkOnly";
    }
    return fmt::format("Invalid ({})", status);
}

std::shared_ptr<const qpc::Interface<WLXSConnectionStatusObserver>> WLXSConnectionStatusObserverInterface() {
    using I = WLXSConnectionStatusObserver;
    static const auto i = qpc::makeInterface<I>("WLXSConnectionStatusObserver",
                                                qpc::method<&I::connectionStatusDidChange>("connectionStatusDidChange:lastConnection:"));
    return i;
}

std::shared_ptr<const qpc::Interface<WLXSConnectionStatusProvider>> WLXSConnectionStatusProviderInterface() {
    using I = WLXSConnectionStatusProvider;
    static const auto i = qpc::makeInterface<I>("WLXSConnectionStatusProvider", qpc::method<&I::connect>("connect"));
    return i;
}

struct WLXSConnectionStatusClient::Receiver : WLXSConnectionStatusObserver {
    std::mutex m;
    Callback callback;
    void connectionStatusDidChange(uint32_t status, double lastConnection) override {
        switch (status) {
        case WLXSConnectionStatusUnknown:
        case WLXSConnectionStatusDisconnected:
        case WLXSConnectionStatusConnected:
        case WLXSConnectionStatusConnectedViaCloud:
        case WLXSConnectionStatusNetworkOnly: break;
        default:
            KESTROS_LOG(4, "Dropping connection status {} from the shell: not a status", status);
            return;
        }
        Callback cb;
        {
            std::lock_guard l(m);
            cb = callback;
        }
        if (cb) cb(status, lastConnection);
    }
};

std::shared_ptr<WLXSConnectionStatusClient> WLXSConnectionStatusClient::connect(Callback callback) {
    auto client = std::shared_ptr<WLXSConnectionStatusClient>(new WLXSConnectionStatusClient);
    client->receiver_ = std::make_shared<Receiver>();
    client->receiver_->callback = std::move(callback);
    auto c = qpc::ObjectConnection::toService(WLXSConnectionStatusMachService);
    c->setExportedInterface(WLXSConnectionStatusObserverInterface());
    c->setExportedObject<WLXSConnectionStatusObserver>(client->receiver_);
    c->setRemoteObjectInterface(WLXSConnectionStatusProviderInterface());
    c->resume();
    c->remoteObjectProxy<WLXSConnectionStatusProvider>().call<&WLXSConnectionStatusProvider::connect>();
    client->connection_ = std::move(c);
    return client;
}

WLXSConnectionStatusClient::~WLXSConnectionStatusClient() { invalidate(); }

void WLXSConnectionStatusClient::invalidate() {
    if (receiver_) {
        std::lock_guard l(receiver_->m);
        receiver_->callback = nullptr;
    }
    if (connection_) connection_->invalidate();
    connection_.reset();
}

}  // namespace kestros::wlx
