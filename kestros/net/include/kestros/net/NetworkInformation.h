#pragma once
// The network-information state: the interfaces that carry traffic, per address family, in rank
// order (the first is the primary one). The simulated state is set by tests and the device
// simulator; a copy is a snapshot that later changes do not touch.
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
    // The current state (empty lists when nothing is set).
    static std::shared_ptr<const NetworkInformationState> copy();
    // The simulator's control: replaces the state.
    static void setSimulated(std::vector<NetworkInformationInterface> ipv4, std::vector<NetworkInformationInterface> ipv6);

    const std::vector<NetworkInformationInterface>& ipv4() const { return ipv4_; }
    const std::vector<NetworkInformationInterface>& ipv6() const { return ipv6_; }

private:
    std::vector<NetworkInformationInterface> ipv4_, ipv6_;
};

}  // namespace kestros::net
