/*
 * Passes on kernel network-policy changes: init registers a kernel event handler that drops all
 * messages but valid policy-change events, tells the registered handlers and then reports the
 * change to the client connections. The instance is made on first request and kept until the
 * singleton reset.
 */
#include "meshold/Policy/NETPolicyManager.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Policy/NETKernelEventFilters.h"

struct NETPolicyManager::Private {};

namespace {

struct Shared {
    std::mutex m;
    std::shared_ptr<NETPolicyManager> instance;
};

Shared& shared() {
    static auto* s = [] {
        auto* made = new Shared;
        kestros::registerSingletonReset([made] {
            // Outlives the lock below, so the manager is released with the mutex already free.
            std::shared_ptr<NETPolicyManager> gone;
            std::lock_guard l(made->m);
            gone = std::move(made->instance);
        });
        return made;
    }();
    return *s;
}

}  // namespace

std::shared_ptr<NETPolicyManager> NETPolicyManager::sharedPolicyManager() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.instance) {
        s.instance = std::make_shared<NETPolicyManager>(Private{});
        s.instance->init();
    }
    return s.instance;
}

NETPolicyManager::NETPolicyManager(Private) {}

void NETPolicyManager::init() {
    std::weak_ptr<NETPolicyManager> weak = weak_from_this();
    kernel_watcher_register_network_event_handler(kNETKernelEventSubclassNetworkPolicy,
                                                  [weak](size_t length, const uint8_t* message) {
                                                      if (!net_policy_event_is_change(length, message)) return;
                                                      if (auto self = weak.lock()) self->notifyHandlers();
                                                      // Outside the weak check: the connections are told
                                                      // of the change even when the manager has been
                                                      // reset.
                                                      NETClientConnection::handleChange("NETPolicyManager::init",
                                                                                        __LINE__);
                                                  });
}

void NETPolicyManager::registerChangeHandler(const std::shared_ptr<NETPolicyManagerDelegate>& handler) {
    changeHandlers_.push_back(handler);
}

void NETPolicyManager::unregisterChangeHandler(const std::shared_ptr<NETPolicyManagerDelegate>& handler) {
    // One call removes all registrations of the handler, duplicates included.
    std::erase(changeHandlers_, handler);
}

void NETPolicyManager::notifyHandlers() {
    // Handlers may unregister from inside the call; that edits changeHandlers_ and would
    // invalidate a loop over it.
    const auto snapshot = changeHandlers_;
    for (const auto& handler : snapshot)
        if (handler) handler->handlePolicyChange();
}
