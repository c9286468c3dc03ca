// kestrosctl bt: the device's Bluetooth as Settings and a test bench change it: the device-wide
// power switch, the RSSI at which this device hears each peer, the ATT MTU it offers, the peers it
// is bonded with, and what is on air (each station's LE advertisement, this device's own marked).

#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "Commands.h"
#include "kestros/bt/BluetoothManager.h"
#include "kestros/bt/LowEnergySettings.h"
#include "kestros/bt/LowEnergyWire.h"
#include "kestros/bt/Medium.h"
#include "kestros/notify/Notify.h"

namespace kestrosctl {

namespace bt = kestros::bt;

namespace {

// Checks the arguments of each command, then acts in one of three ways. The power command reads a
// notification's state or sets the switch; rssi, mtu, bond and unbond load the low energy
// settings, change one entry and save them; list joins the radio medium as a station of its own
// and prints what its listener has gathered. Mistakes in the command line end in usage, other
// failures in fail. Only list deals with callbacks, so only there do locks and the order of steps
// matter.
constexpr const char* kUsage =
    "usage: kestrosctl bt power on|off|state\n"
    "       kestrosctl bt rssi PEER VALUE     (VALUE -127..20, or 127 for no reading)\n"
    "       kestrosctl bt mtu N               (23-517)\n"
    "       kestrosctl bt bond|unbond PEER    (a bonded peer's links are encrypted)\n"
    "       kestrosctl bt id                  (this device's LE identifier)\n"
    "       kestrosctl bt list\n";

// Prints the synopsis before the message, and takes its exit status from fail.
int usage(const std::string& message) {
    std::cerr << kUsage;
    return fail(message);
}

// Gives a value only if the whole string is a decimal number. stol stops at the first character it
// cannot use, so 12x and 0x10 leave used short of the size and are refused. Text without digits or
// a value too large for a long makes it throw, which also ends as nullopt. Range checks are left
// to the caller.
std::optional<long> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    try {
        long v = std::stol(s, &used, 10);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

std::string hex(const bt::Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        // High half first, so the byte 0x4c becomes 4c and a small one such as 0x05 still takes
        // two characters.
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Reads the power switch from the number attached to its notification, where 0 means on. If
// registering or reading fails the answer is false, so the state command prints off.
bool switchOn() {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    if (kestros::notify::notify_register_check(bt::kBluetoothPowerChangedNotification, &token) !=
        kestros::notify::NOTIFY_STATUS_OK)
        return false;
    uint64_t state = 1;
    uint32_t status = kestros::notify::notify_get_state(token, &state);
    // Cancelled before the result is judged, so the token is released when the read failed as
    // well.
    kestros::notify::notify_cancel(token);
    return status == kestros::notify::NOTIFY_STATUS_OK && state == 0;
}

// Hears the medium's snapshot: every station, then its advertisements.
class AirListener : public bt::StationListener {
public:
    void stationFoundDevice(const bt::DeviceRecord& d) override {
        std::lock_guard l(m);
        names[d.uniqueID] = d.name;
    }
    void stationReceivedAdvertisement(const bt::DeviceRecord& d, const std::string& service, const bt::Bytes& payload,
                                      const bt::Bytes&) override {
        // Advertisements for other services are ignored, names included.
        if (service != bt::lewire::kAdvertisementService) return;
        std::lock_guard l(m);
        names[d.uniqueID] = d.name;
        // An empty payload is taken as the end of the station's advertising, so its entry goes;
        // its name stays in the other map.
        if (payload.empty()) air.erase(d.uniqueID);
        else air[d.uniqueID] = payload;
    }
    // Guards both maps, which the callbacks write and list reads. Hold it for any access from
    // outside too.
    std::mutex m;
    std::map<std::string, std::string> names;
    std::map<std::string, bt::Bytes> air;
};

// Joins the medium, waits until the snapshot has been delivered, then prints the stations that
// have a current advertisement. A station known only by name is not shown, because the loop runs
// over air and not over names.
int list() {
    const char* broker = std::getenv(bt::kRadioMediumEnvironment);
    if (!broker || !*broker) return fail("no radio medium: KESTROS_RADIO_MEDIUM is not set");
    // A fresh identifier for each run makes this tool a station separate from the device it runs
    // on; it is also the address of the request to itself below.
    bt::DeviceRecord self{kestros::UUID::createString(), "kestrosctl", "", "", ""};
    auto station = bt::Station::joinBroker(broker, self, kestros::dispatch::Queue::createSerial("kestrosctl.bt"));
    if (!station.ok()) return fail("cannot reach the radio medium: " + station.error().description());
    auto listener = std::make_shared<AirListener>();
    (*station)->addListener(listener);
    // The broker answers in order: an answer to a request to ourselves comes after the snapshot.
    std::mutex m;
    // These locals are captured by reference in the request's callback, so this function has to
    // wait for the callback before it returns.
    std::condition_variable cv;
    bool done = false;
    (*station)->request(self.uniqueID, "kestros.bt.sync", {}, [&](kestros::Result<bt::Bytes>) {
        // Notified while the lock is held, so the waiter cannot wake, return and destroy cv in the
        // middle of the call.
        std::lock_guard l(m);
        done = true;
        cv.notify_all();
    }, std::chrono::seconds(5));
    {
        // Waits ten seconds against the request's own five, to let the request end by itself
        // first. The predicate covers an answer that arrived before the wait began.
        std::unique_lock l(m);
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return done; })) return fail("the radio medium did not answer");
    }
    // The device's own low energy identifier, not the temporary one in self, marks the line for
    // this device.
    const std::string mine = bt::le_settings::localLowEnergyDevice().uniqueID;
    // Held through the printing, since advertisements can still arrive until the station leaves.
    std::lock_guard l(listener->m);
    for (auto& [id, payload] : listener->air) {
        auto advertisers = bt::lewire::decodeAdvertisement(payload);
        std::cout << id << " \"" << listener->names[id] << "\"" << (id == mine ? " (this device)" : "") << "\n";
        // A payload that does not decode is shown as raw hex, and the remaining stations are still
        // listed.
        if (!advertisers.ok()) {
            std::cout << "  malformed: " << hex(payload) << "\n";
            continue;
        }
        for (auto& a : *advertisers) {
            std::cout << "  advertiser " << a.id << " " << hex(a.manufacturerData) << (a.privileged ? " privileged" : "")
                      << (a.foregroundInterval ? " foreground" : "") << "\n";
        }
    }
    (*station)->leave();
    return 0;
}

}  // namespace

// Dispatches on the first word. Each branch checks its argument count before it reads further
// arguments, and changes nothing until they have passed.
int runBt(const Args& args) {
    if (args.empty()) return usage("bt needs a command");
    const std::string& what = args[0];
    if (what == "power") {
        if (args.size() != 2) return usage("bt power takes on, off or state");
        if (args[1] == "state") {
            std::cout << (switchOn() ? "on" : "off") << "\n";
            return 0;
        }
        if (args[1] != "on" && args[1] != "off") return usage("bt power takes on, off or state, not " + args[1]);
        if (auto s = bt::setBluetoothPowerSwitch(args[1] == "on"); !s.ok()) return fail(s.error().description());
        std::cout << "Bluetooth " << args[1] << "\n";
        return 0;
    }
    if (what == "rssi") {
        if (args.size() != 3) return usage("bt rssi takes a peer and a value");
        auto v = number(args[2]);
        if (args[1].empty() || args[1].find_first_of(" \t\n") != std::string::npos) return usage("not a peer: " + args[1]);
        // The test for a value comes before the dereference, and the range test before the
        // narrowing cast below.
        if (!v || !bt::le_settings::validRSSI(*v)) return usage("RSSI must be -127..20 or 127, not " + args[2]);
        // The settings are loaded, changed in one entry and saved as a whole, so the other peers'
        // readings, the MTU and the bonds are carried over.
        auto settings = bt::le_settings::load();
        settings.rssi[args[1]] = static_cast<int>(*v);
        if (auto s = bt::le_settings::save(settings); !s.ok()) return fail(s.error().description());
        std::cout << args[1] << " heard at " << *v << "\n";
        return 0;
    }
    if (what == "mtu") {
        if (args.size() != 2) return usage("bt mtu takes a number");
        auto v = number(args[1]);
        // Once this has passed, the value is at most 517 and fits the 16-bit cast.
        if (!v || !bt::le_settings::validMTU(*v)) return usage("MTU must be 23-517, not " + args[1]);
        auto settings = bt::le_settings::load();
        settings.mtu = static_cast<uint16_t>(*v);
        if (auto s = bt::le_settings::save(settings); !s.ok()) return fail(s.error().description());
        std::cout << "ATT MTU " << *v << "\n";
        return 0;
    }
    if (what == "bond" || what == "unbond") {
        if (args.size() != 2 || args[1].empty() || args[1].find_first_of(" \t\n") != std::string::npos)
            return usage("bt " + what + " takes a peer");
        auto settings = bt::le_settings::load();
        // Repeating a command is harmless: bonding a bonded peer or unbonding an unknown one
        // leaves the set as it was and still reports success.
        if (what == "bond") settings.bonded.insert(args[1]);
        else settings.bonded.erase(args[1]);
        if (auto s = bt::le_settings::save(settings); !s.ok()) return fail(s.error().description());
        std::cout << args[1] << (what == "bond" ? " bonded" : " not bonded") << "\n";
        return 0;
    }
    if (what == "id") {
        if (args.size() != 1) return usage("bt id takes nothing more");
        std::cout << bt::le_settings::localLowEnergyDevice().uniqueID << "\n";
        return 0;
    }
    if (what == "list") {
        if (args.size() != 1) return usage("bt list takes nothing more");
        return list();
    }
    return usage("unknown bt command " + what);
}

}  // namespace kestrosctl
