// kestrosctl wifi: attaches and detaches the simulated Wi-Fi devices every program sees, and joins
// them to a network or leaves it, and shows the coexistence parameters programs wrote to a device.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/net/WiFiDeviceClient.h"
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
    if (args.size() == 2 && args[0] == "coex") {
        // Oldest first, as the driver received them.
        for (const auto& [key, value] : kestros::net::WiFiSimulator::coexistenceWrites(args[1]))
            std::cout << key << " = " << value.description() << "\n";
        return 0;
    }
    if (args.size() != 2 || (args[0] != "up" && args[0] != "down")) {
        std::cerr << "usage: kestrosctl wifi up|down IFACE | join IFACE NETWORK | leave IFACE | coex IFACE\n";
        return 1;
    }
    if (!kestros::net::WiFiManagerClient::setDeviceAttached(args[1], args[0] == "up")) {
        return fail("cannot change Wi-Fi device " + args[1]);
    }
    std::cout << args[1] << " " << args[0] << "\n";
    return 0;
}

}  // namespace kestrosctl
