// kestrosctl wifi: attaches and detaches the simulated Wi-Fi devices every program sees, and joins
// them to a network or leaves it.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/net/WiFiManagerClient.h"

namespace kestrosctl {

int runWifi(const Args& args) {
    if (args.size() == 3 && args[0] == "join") {
        if (!kestros::net::WiFiManagerClient::setCurrentNetwork(args[1], args[2])) {
            return fail("cannot join Wi-Fi device " + args[1]);
        }
        std::cout << args[1] << " joined " << args[2] << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "leave") {
        if (!kestros::net::WiFiManagerClient::setCurrentNetwork(args[1], std::nullopt)) {
            return fail("cannot change Wi-Fi device " + args[1]);
        }
        std::cout << args[1] << " left its network\n";
        return 0;
    }
    if (args.size() != 2 || (args[0] != "up" && args[0] != "down")) {
        std::cerr << "usage: kestrosctl wifi up|down IFACE | join IFACE NETWORK | leave IFACE\n";
        return 1;
    }
    if (!kestros::net::WiFiManagerClient::setDeviceAttached(args[1], args[0] == "up")) {
        return fail("cannot change Wi-Fi device " + args[1]);
    }
    std::cout << args[1] << " " << args[0] << "\n";
    return 0;
}

}  // namespace kestrosctl
