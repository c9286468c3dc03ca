#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The UI-trigger service for other processes on "com.quillon.whirlex.uitrigger": only peers that
// hold the UI-trigger entitlement are accepted. The messages are those of
// kestros/wlx/WLXSUITriggerMessages.h: a peer lists the triggers, fires one, and registers triggers
// of its own; for each of those the controller holds a forwarding provider that hands the request
// back to the peer and its answer to the caller. A peer's triggers go when the peer goes.
// Anything else is answered {"kError": "unknown request"}.

#include <memory>

#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

class WLXUIUITriggerController;

// Stands in the controller for a trigger that another process provides.
class WLXUIUITriggerForwardingProvider : public kestros::wlx::WLXSUIProvider {
public:
    explicit WLXUIUITriggerForwardingProvider(kestros::qpc::qpc_connection_t peer) : peer_(peer) {}
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

private:
    std::weak_ptr<kestros::qpc::Object> peer_;
};

class WLXUIUITriggerQPCService {
public:
    // The most triggers one peer may hold registered.
    static constexpr size_t kMaxTriggersPerPeer = 256;

    static std::shared_ptr<WLXUIUITriggerQPCService> sharedInstance();
    ~WLXUIUITriggerQPCService();

    bool isListening() const { return listener_ != nullptr; }
    uint64_t refusedPeers() const { return refused_; }
    // Triggers that peers registered and that are still held for them.
    size_t forwardedTriggerCount() const;

    WLXUIUITriggerQPCService();

    // The accepted peers until they close; those still open are closed with the service. Each
    // with the forwarding providers of the triggers it registered, by name.
    struct Peer {
        kestros::qpc::qpc_connection_t connection;
        std::map<std::string, std::shared_ptr<WLXUIUITriggerForwardingProvider>> forwarded;
        std::weak_ptr<WLXUIUITriggerController> controller;
    };
    struct Clients {
        mutable std::mutex mutex;
        std::vector<Peer> peers;
    };

private:
    kestros::qpc::qpc_connection_t listener_;
    uint64_t refused_ = 0;
    std::shared_ptr<Clients> clients_ = std::make_shared<Clients>();
};

}  // namespace whirlex
