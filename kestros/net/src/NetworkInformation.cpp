#include "kestros/net/NetworkInformation.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/net/SimulatedNetwork.h"

namespace kestros::net {

namespace {
struct Current {
    std::mutex mutex;
    std::shared_ptr<const NetworkInformationState> state;  // none: from the routes
};
Current& current() {
    static Current* c = [] {
        auto* made = new Current;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->state.reset();
        });
        return made;
    }();
    return *c;
}
}  // namespace

std::shared_ptr<const NetworkInformationState> NetworkInformationState::copy() {
    {
        auto& c = current();
        std::lock_guard lock(c.mutex);
        if (c.state) return c.state;
    }
    auto state = std::make_shared<NetworkInformationState>();
    auto& network = SimulatedNetwork::shared();
    for (const auto& name : network.defaultRouteInterfaces(AddressFamily::IPv4)) state->ipv4_.push_back({name, false});
    for (const auto& name : network.defaultRouteInterfaces(AddressFamily::IPv6)) state->ipv6_.push_back({name, false});
    return state;
}

void NetworkInformationState::setSimulated(std::vector<NetworkInformationInterface> ipv4,
                                           std::vector<NetworkInformationInterface> ipv6) {
    auto state = std::make_shared<NetworkInformationState>();
    state->ipv4_ = std::move(ipv4);
    state->ipv6_ = std::move(ipv6);
    auto& c = current();
    std::lock_guard lock(c.mutex);
    c.state = std::move(state);
}

}  // namespace kestros::net
