#pragma once

// Shared between the managers and the LE host of a station.

#include "kestros/bt/Bluetooth.h"

namespace kestros::bt::detail {

// The device-wide power switch (the notify state of kBluetoothPowerChangedNotification is 0).
bool powerSwitchOn();
// The simulated radio's own power.
bool radioPowered();
// The simulated radio's power and the switch together.
ManagerState effectiveState();

// Joins the manager to the LE host of its station.
void attachCentral(const std::shared_ptr<CentralManager>& central);
void attachPeripheral(const std::shared_ptr<PeripheralManager>& peripheral);
// The radio went off or on: scans, advertising, services and links follow.
void centralPowerChanged(CentralManager& central, bool on);
void peripheralPowerChanged(PeripheralManager& peripheral, bool on);
// The manager is being destroyed: its links, advertisement and services go.
void centralGoing(CentralManager& central);
void peripheralGoing(PeripheralManager& peripheral);

}  // namespace kestros::bt::detail
