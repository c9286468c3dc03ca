#pragma once
// The network-information state: the interfaces that carry traffic, per address family, in rank
// order (the first is the primary one). Until tests or the device simulator set the state, it
// follows the simulated network's default routes, in the order they were added (the route table
// every process of the device shares; setSimulated is this process's alone). A copy is a
// snapshot that later changes do not touch.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestros::net {

// Flags of an interface entry.
inline constexpr uint64_t kNetworkInformationIPv4 = 0x1;
inline constexpr uint64_t kNetworkInformationIPv6 = 0x2;
inline constexpr uint64_t kNetworkInformationDNS = 0x4;

// Posted after every change of the state (a set state, or a route change while it follows the
// routes).
inline constexpr const char* kNetworkInformationNotifyKey = "com.quillon.system.config.network_change.nwi";
// Posted after every change of the interfaces, their addresses or the routes.
inline constexpr const char* kNetworkChangeNotifyKey = "com.quillon.system.config.network_change";

struct NetworkInformationInterface {
    std::string name;
    bool vpnServer = false;  // the interface serves a VPN rather than carrying its own link
    // Families the interface carries (and DNS); 0 when set: filled in from the lists it is in.
    uint64_t flags = 0;
    // Machine time of the entry's last change.
    uint64_t generation = 0;
};

class NetworkInformationState {
public:
    // The current state.
    static std::shared_ptr<const NetworkInformationState> copy();
    // The simulator's control: replaces the state (and stops following the routes) and posts
    // kNetworkInformationNotifyKey.
    static void setSimulated(std::vector<NetworkInformationInterface> ipv4, std::vector<NetworkInformationInterface> ipv6);
    // The simulator's control: while unavailable, copy() answers none (the platform could not
    // give a state); posts kNetworkInformationNotifyKey on each change.
    static void setSimulatedUnavailable(bool unavailable);

    const std::vector<NetworkInformationInterface>& ipv4() const { return ipv4_; }
    const std::vector<NetworkInformationInterface>& ipv6() const { return ipv6_; }
    // The entry of an interface (its IPv4 entry when it has one); none when it is not active.
    const NetworkInformationInterface* interfaceNamed(const std::string& name) const;
    // Every active interface once, in rank order (IPv4 ranks first).
    std::vector<std::string> interfaceNames() const;

private:
    std::vector<NetworkInformationInterface> ipv4_, ipv6_;
};

}  // namespace kestros::net
