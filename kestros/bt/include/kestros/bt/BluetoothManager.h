#pragma once

// The system's Bluetooth manager as programs ask it whether Bluetooth can be used: the radio is
// available (present and ready) and enabled (switched on). It answers from the simulated radio of
// this process (Simulator.h) and from the device-wide power switch, which is the state of the
// named notification kBluetoothPowerChangedNotification (1 while switched off, 0 while on: a new
// device has Bluetooth on); the switch posts that name to every process.
//
// A change of the radio seen in this process (its power, its availability) is posted in process
// as kBluetoothAvailabilityChangedNotification on the default notification centre, with the
// manager as the object. Queries may be made from any thread.

#include "kestros/base/Error.h"

namespace kestros::bt {

inline constexpr char kBluetoothPowerChangedNotification[] = "com.quillon.bluetooth.power-changed";
inline constexpr char kBluetoothAvailabilityChangedNotification[] = "BluetoothAvailabilityChangedNotification";

class BluetoothManager {
public:
    static BluetoothManager& sharedInstance();

    bool available() const;
    // Switched on and the radio powered; false while not available.
    bool enabled() const;

    // Simulator and tests: the radio disappears or comes back (posts the in-process change).
    void setAvailableForSimulation(bool available);

private:
    BluetoothManager();
    struct Impl;
    Impl* impl_;
};

// The device-wide switch, as Settings flips it: sets the state and posts the name.
Status setBluetoothPowerSwitch(bool on);

}  // namespace kestros::bt
