#pragma once

// The assistant's tasks for the shell: a context request is answered from the context
// providers' view of the screen; a request to show the next event becomes a navigation; anything
// else fails with "com.quillon.Whirlex.VeloraContextError" 1. Tasks arrive from entitled peers on
// the shell's task service and are handled on the main queue; each is answered exactly once.

#include <atomic>
#include <functional>
#include <string>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace whirlex {

inline constexpr const char* kWLXVeloraContextErrorDomain = "com.quillon.Whirlex.VeloraContextError";

class WLXVeloraTaskServiceHandler : public WLXSharedComponent<WLXVeloraTaskServiceHandler> {
public:
    static constexpr const char* kComponentName = "WLXVeloraTaskServiceHandler";
    using Reply = std::function<void(kestros::plist::Value response)>;

    // A task from a task service: `service` names it (a foreign service's task fails with code 2).
    void handleVeloraTask(const std::string& service, const kestros::plist::Value& task, Reply reply);
    uint64_t refusedPeers() const { return refused_; }
    ~WLXVeloraTaskServiceHandler();

private:
    friend class WLXSharedComponent<WLXVeloraTaskServiceHandler>;
    WLXVeloraTaskServiceHandler() = default;
    void didCreate();
    void handleMessage(const kestros::qpc::qpc_object_t& message);
    kestros::qpc::qpc_connection_t listener_;
    std::atomic<uint64_t> refused_{0};
};

}  // namespace whirlex
