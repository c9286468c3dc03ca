#pragma once

#include <mutex>
#include <vector>

// The UI-trigger service for other processes on "com.quillon.whirlex.uitrigger": only peers that
// hold the UI-trigger entitlement are accepted. Messages (dictionaries that want a reply):
//   {"kRequest": "kUIProviders"} -> {"kProviders": {trigger name: usage text}}
//   {"kRequest": "kRequestUITrigger", "kName": name, "kDictionary": dictionary, "kReason": int}
//       -> {"kSuccess": bool, "kError": text (when the provider gave one)}
// Anything else is answered {"kError": "unknown request"}.

#include <memory>

#include "kestros/qpc/Api.h"

namespace whirlex {

class WLXUIUITriggerQPCService {
public:
    static std::shared_ptr<WLXUIUITriggerQPCService> sharedInstance();
    ~WLXUIUITriggerQPCService();

    bool isListening() const { return listener_ != nullptr; }
    uint64_t refusedPeers() const { return refused_; }

    WLXUIUITriggerQPCService();

private:
    kestros::qpc::qpc_connection_t listener_;
    uint64_t refused_ = 0;
    // The accepted peers until they close; those still open are closed with the service.
    struct Clients {
        std::mutex mutex;
        std::vector<kestros::qpc::qpc_connection_t> peers;
    };
    std::shared_ptr<Clients> clients_ = std::make_shared<Clients>();
};

}  // namespace whirlex
