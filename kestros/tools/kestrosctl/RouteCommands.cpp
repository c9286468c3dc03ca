// kestrosctl route: the simulated network's default routes, which every program of the device
// follows to find its primary interface.

#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/net/SimulatedNetwork.h"

namespace kestrosctl {

namespace {

using kestros::net::AddressFamily;

const char* kRouteUsage = "usage: kestrosctl route default IFACE|none [inet|inet6] | route show [inet|inet6]\n";

const char* familyName(AddressFamily family) { return family == AddressFamily::IPv4 ? "inet" : "inet6"; }

}  // namespace

int runRoute(const Args& args) {
    auto family = AddressFamily::IPv4;
    const bool known = (args.size() == 2 && args[0] == "default") || (args.size() == 3 && args[0] == "default") ||
                       (args.size() <= 2 && !args.empty() && args[0] == "show");
    if (!known) {
        std::cerr << kRouteUsage;
        return 1;
    }
    const size_t familyAt = args[0] == "default" ? 2 : 1;
    if (args.size() > familyAt) {
        if (args[familyAt] == "inet6") family = AddressFamily::IPv6;
        else if (args[familyAt] != "inet") return fail("unknown address family " + args[familyAt]);
    }
    auto& network = kestros::net::SimulatedNetwork::shared();
    if (args[0] == "show") {
        // The interfaces of the usable default routes, the primary one first.
        for (const auto& name : network.defaultRouteInterfaces(family)) std::cout << name << "\n";
        return 0;
    }
    std::optional<std::string> interface;
    if (args[1] != "none") interface = args[1];
    if (auto set = network.setDefaultRouteInterface(family, interface); !set.ok()) {
        return fail("cannot set the default route: " + set.error().description());
    }
    if (interface) std::cout << "default " << familyName(family) << " route through " << *interface << "\n";
    else std::cout << "no default " << familyName(family) << " route\n";
    return 0;
}

}  // namespace kestrosctl
