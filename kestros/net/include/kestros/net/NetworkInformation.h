#pragma once
// The network-information state: the interfaces that carry traffic, per address family, in rank
// order (the first is the primary one). Until tests or the device simulator set the state, it
// follows the simulated network's default routes, in the order they were added (the route table
// every process of the device shares; setSimulated is this process's alone). A copy is a
// snapshot that later changes do not touch.
#include <memory>
#include <string>
#include <vector>

namespace kestros::net {

struct NetworkInformationInterface {
    std::string name;
    bool vpnServer = false;  // the interface serves a VPN rather than carrying its own link
};

class NetworkInformationState {
public:
    // The current state.
    static std::shared_ptr<const NetworkInformationState> copy();
    // The simulator's control: replaces the state (and stops following the routes).
    static void setSimulated(std::vector<NetworkInformationInterface> ipv4, std::vector<NetworkInformationInterface> ipv6);

    const std::vector<NetworkInformationInterface>& ipv4() const { return ipv4_; }
    const std::vector<NetworkInformationInterface>& ipv6() const { return ipv6_; }

private:
    std::vector<NetworkInformationInterface> ipv4_, ipv6_;
};

}  // namespace kestros::net
