#pragma once

// The simulated Bluetooth radio of this process: its power, the peers paired with this device
// and the peripherals connected to it. Every manager hears the changes it would hear from the
// radio. The radio starts powered on, with nothing paired or connected; it is reset with the
// singletons.

#include <vector>

#include "kestros/bt/Bluetooth.h"

namespace kestros::bt::simulator {

// Powering off drops every connection (without telling them one by one, as the radio does).
void setPowered(bool on);
void pair(const Peer& peer);
void unpair(const UUID& identifier);
// Connecting a peripheral that is connected already changes nothing; nothing connects while the
// radio is off.
void connect(const Peripheral& peripheral);
void disconnect(const UUID& identifier);

std::vector<Peer> pairedPeers();
std::vector<Peripheral> connectedPeripherals();

}  // namespace kestros::bt::simulator
