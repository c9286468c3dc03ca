#pragma once

// The device's Bluetooth LE settings, kept under the device root in kSettingsPath so that what a
// device hears is deterministic: the ATT MTU it offers, and the RSSI at which it hears each peer
// (kDefaultRSSI for a peer not named). `kestrosctl bt rssi|mtu` writes them; the LE layer reads
// them when it needs them (a changed file applies at once).
//
// Bluetooth LE of the managers that name no station is on air under localLowEnergyDevice(): on
// the broker of "KESTROS_RADIO_MEDIUM" when set, else on a medium of this process alone.
//
// The peers this device is bonded with are kept here too: a link with a bonded peer is encrypted,
// any other link is not, and a characteristic that asks for encryption refuses it (Bluetooth.h).
//
// The file is text, one setting a line: "mtu N" (23-517), "rssi PEER VALUE" (PEER a peer's unique
// id, VALUE -127..20 or 127 for no reading), "bond PEER". Blank lines and lines starting with "#"
// are skipped; anything else does not parse.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/bt/Bluetooth.h"
#include "kestros/bt/Medium.h"

namespace kestros::bt::le_settings {

inline constexpr char kSettingsPath[] = "/var/db/bluetooth/le-settings";

struct Settings {
    uint16_t mtu = kDefaultATTMTU;
    std::map<std::string, int> rssi;
    // Unique ids of the bonded peers.
    std::set<std::string> bonded{};
    bool operator==(const Settings&) const = default;
};

Result<Settings> parse(std::string_view text);
std::string format(const Settings& settings);
bool validRSSI(long value);
bool validMTU(long value);

// The device root's settings; a missing file gives the defaults, a malformed one the defaults with
// a log line.
Settings load();
Status save(const Settings& settings);

int rssiFor(const std::string& peerUniqueID);
uint16_t localMTU();
// Whether this device holds a bond with the peer (its unique id, a UUID compared as one).
bool bondedWith(const std::string& peerUniqueID);

// The record under which this device's Bluetooth LE is on air: the device's own, with an LE
// identifier of its own (a UUID made from the device's unique id, so stable for a device root),
// apart from the other stations of the device's programs. Peers know the device by it.
DeviceRecord localLowEnergyDevice();

}  // namespace kestros::bt::le_settings
