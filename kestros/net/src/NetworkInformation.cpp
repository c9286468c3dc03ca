/*
 * Keeps one process-wide answer to which interfaces carry the default routes for IPv4 and IPv6,
 * and hands it out as a read-only snapshot. copy() returns the state that was set by hand or, when
 * none is set, builds one from the simulated network's routes. Both setters change the shared
 * record under its mutex and post the notification after releasing it, so a listener that calls
 * copy() at once doesn't block on the setter.
 */
#include "kestros/net/NetworkInformation.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"

namespace kestros::net {

namespace {
struct Current {
    std::mutex mutex;
    std::shared_ptr<const NetworkInformationState> state;  // none: from the routes
    bool unavailable = false;
};
Current& current() {
    // Allocated once and not deleted, so the pointer captured by the reset callback stays valid; a
    // reset clears the fields and keeps the object.
    static Current* c = [] {
        auto* made = new Current;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->state.reset();
            made->unavailable = false;
        });
        return made;
    }();
    return *c;
}
}  // namespace

namespace {
// An entry set without flags carries the families of the lists it is in.
void fillFlags(std::vector<NetworkInformationInterface>& ipv4, std::vector<NetworkInformationInterface>& ipv6) {
    auto in = [](const std::vector<NetworkInformationInterface>& list, const std::string& name) {
        for (auto& i : list)
            if (i.name == name) return true;
        return false;
    };
    // For example, en0 in both lists with flags 0 ends with both bits in each entry, while en0 in
    // the IPv4 list alone gets just the IPv4 bit. Flags that are already nonzero stay as given.
    for (auto& i : ipv4)
        if (i.flags == 0) i.flags = kNetworkInformationIPv4 | (in(ipv6, i.name) ? kNetworkInformationIPv6 : 0);
    for (auto& i : ipv6)
        if (i.flags == 0) i.flags = kNetworkInformationIPv6 | (in(ipv4, i.name) ? kNetworkInformationIPv4 : 0);
}
}  // namespace

// A name in both lists yields its IPv4 entry. The pointer refers into this state, so the caller
// must keep the state alive while using it.
const NetworkInformationInterface* NetworkInformationState::interfaceNamed(const std::string& name) const {
    for (auto* list : {&ipv4_, &ipv6_})
        for (auto& i : *list)
            if (i.name == name) return &i;
    return nullptr;
}

std::vector<std::string> NetworkInformationState::interfaceNames() const {
    std::vector<std::string> out;
    for (auto* list : {&ipv4_, &ipv6_})
        for (auto& i : *list)
            if (std::find(out.begin(), out.end(), i.name) == out.end()) out.push_back(i.name);
    return out;
}

std::shared_ptr<const NetworkInformationState> NetworkInformationState::copy() {
    {
        auto& c = current();
        std::lock_guard lock(c.mutex);
        // Unavailable wins over a state set by hand, which is kept and served again once
        // availability returns.
        if (c.unavailable) return nullptr;
        if (c.state) return c.state;
    }
    // Built without the mutex and not stored, so each such call reflects the routes of that
    // moment.
    auto state = std::make_shared<NetworkInformationState>();
    auto& network = SimulatedNetwork::shared();
    for (const auto& name : network.defaultRouteInterfaces(AddressFamily::IPv4)) state->ipv4_.push_back({name, false});
    for (const auto& name : network.defaultRouteInterfaces(AddressFamily::IPv6)) state->ipv6_.push_back({name, false});
    fillFlags(state->ipv4_, state->ipv6_);
    return state;
}

void NetworkInformationState::setSimulated(std::vector<NetworkInformationInterface> ipv4,
                                           std::vector<NetworkInformationInterface> ipv6) {
    auto state = std::make_shared<NetworkInformationState>();
    state->ipv4_ = std::move(ipv4);
    state->ipv6_ = std::move(ipv6);
    fillFlags(state->ipv4_, state->ipv6_);
    {
        auto& c = current();
        std::lock_guard lock(c.mutex);
        c.state = std::move(state);
    }
    notify::notify_post(kNetworkInformationNotifyKey);
}

void NetworkInformationState::setSimulatedUnavailable(bool unavailable) {
    {
        auto& c = current();
        std::lock_guard lock(c.mutex);
        // Setting the same value again posts nothing.
        if (c.unavailable == unavailable) return;
        c.unavailable = unavailable;
    }
    notify::notify_post(kNetworkInformationNotifyKey);
}

}  // namespace kestros::net
