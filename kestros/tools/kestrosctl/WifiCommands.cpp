// kestrosctl wifi: attaches and detaches the simulated Wi-Fi devices every program sees, and joins
// them to a network or leaves it, and shows the coexistence parameters programs wrote to a device.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/net/WiFiDeviceClient.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/plist/Serialization.h"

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
    // post IFACE KIND [JSON]: a scripted device or manager event (see WiFiSimulator::postEventNamed).
    if ((args.size() == 3 || args.size() == 4) && args[0] == "post") {
        kestros::plist::Value payload;
        if (args.size() == 4) {
            auto decoded = kestros::plist::decodeJson(args[3]);
            if (!decoded) return fail("the event is not JSON: " + decoded.error().description());
            payload = *decoded;
        }
        if (!kestros::net::WiFiSimulator::postEventNamed(args[2], args[1], payload)) {
            return fail("cannot post " + args[2] + " to Wi-Fi device " + args[1]);
        }
        std::cout << args[1] << " " << args[2] << "\n";
        return 0;
    }
    // associate IFACE 2g|5g|other JSON [captive] [hotspot]: the network the device reports.
    if (args.size() >= 4 && args[0] == "associate") {
        auto properties = kestros::plist::decodeJson(args[3]);
        if (!properties || !properties->isDictionary()) return fail("the network properties are not a JSON object");
        kestros::net::WiFiNetworkInfo info;
        info.properties = *properties;
        info.band = args[2] == "2g" ? kestros::net::WiFiBand::Band2GHz
                    : args[2] == "5g" ? kestros::net::WiFiBand::Band5GHz
                                      : kestros::net::WiFiBand::Unknown;
        for (size_t i = 4; i < args.size(); ++i) {
            if (args[i] == "captive") info.captive = true;
            else if (args[i] == "hotspot") info.personalHotspot = true;
            else return fail("unknown network flag " + args[i]);
        }
        kestros::net::WiFiSimulator::setNetwork(args[1], info);
        std::cout << args[1] << " associated\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "disassociate") {
        kestros::net::WiFiSimulator::setNetwork(args[1], std::nullopt);
        std::cout << args[1] << " disassociated\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "coex") {
        // Oldest first, as the driver received them.
        for (const auto& [key, value] : kestros::net::WiFiSimulator::coexistenceWrites(args[1]))
            std::cout << key << " = " << value.description() << "\n";
        return 0;
    }
    if (args.size() != 2 || (args[0] != "up" && args[0] != "down")) {
        std::cerr << "usage: kestrosctl wifi up|down IFACE | join IFACE NETWORK | leave IFACE | coex IFACE\n"
                     "       kestrosctl wifi post IFACE restart|wake|attach|lqm|link|power|available|hostap [JSON]\n"
                     "       kestrosctl wifi associate IFACE 2g|5g|other JSON [captive] [hotspot] | disassociate IFACE\n";
        return 1;
    }
    if (!kestros::net::WiFiManagerClient::setDeviceAttached(args[1], args[0] == "up")) {
        return fail("cannot change Wi-Fi device " + args[1]);
    }
    std::cout << args[1] << " " << args[0] << "\n";
    return 0;
}

}  // namespace kestrosctl
