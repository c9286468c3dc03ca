#include "kestros/net/NetworkInformation.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::net {

namespace {
struct Current {
    std::mutex mutex;
    std::shared_ptr<const NetworkInformationState> state = std::make_shared<NetworkInformationState>();
};
Current& current() {
    static Current* c = [] {
        auto* made = new Current;
        registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->state = std::make_shared<NetworkInformationState>();
        });
        return made;
    }();
    return *c;
}
}  // namespace

std::shared_ptr<const NetworkInformationState> NetworkInformationState::copy() {
    auto& c = current();
    std::lock_guard lock(c.mutex);
    return c.state;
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
