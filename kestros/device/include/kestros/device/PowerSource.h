#pragma once

// The simulated battery and charger. There is no battery on this machine: the device simulator
// (kestrosctl power ...) keeps the power source's state in a file under the device root and
// posts kPowerSourceChangedNotification; a program that follows the simulated source copies each
// new state into its registry's power source, whose interest notifications then tell of a
// battery status change as the hardware would.
//
// The current device's battery monitoring sits on top: once switched on, the battery level and
// state are answered from the registry's power source and a change of either is posted on the
// process's default notification centre.

#include <cstdint>
#include <optional>
#include <span>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

inline constexpr char kSimulatedPowerSourcePath[] = "/var/run/kestros/PowerSource.plist";
inline constexpr char kPowerSourceChangedNotification[] = "com.quillon.kestros.device.powersource.changed";
// The file is small; anything larger is refused unread.
inline constexpr size_t kSimulatedPowerSourceMaxSize = 64 * 1024;

// The keys of the registry's power source the simulator sets.
struct SimulatedPowerSource {
    int64_t currentCapacity = 82;
    int64_t maxCapacity = 100;
    int64_t voltage = 3850;
    int64_t adapterInfo = 0;
    bool externalConnected = false;
    bool externalChargeCapable = false;
    bool isCharging = false;
    bool fullyCharged = false;
    bool atCriticalLevel = false;

    // "CurrentCapacity", "MaxCapacity", "Voltage", "AdapterInfo", "ExternalConnected",
    // "ExternalChargeCapable", "IsCharging", "FullyCharged", "AtCriticalLevel".
    plist::Value properties() const;
    bool operator==(const SimulatedPowerSource&) const = default;
};

// A charger that can charge: on AC, charging unless full. With chargeCapable false, an
// accessory that powers the device but cannot charge it.
SimulatedPowerSource plugCharger(SimulatedPowerSource state, bool chargeCapable = true);
SimulatedPowerSource unplugCharger(SimulatedPowerSource state);
// The level in percent (0 to 100) of a maximum of 100; full and charging follow it while on AC.
SimulatedPowerSource withBatteryLevel(SimulatedPowerSource state, int64_t percent);

// The file's contents: a property list dictionary of the keys above. A key that is missing keeps
// its default; a key of the wrong type, an unknown key, a capacity out of range or anything that
// is not a dictionary is an error.
Result<SimulatedPowerSource> parseSimulatedPowerSource(std::span<const uint8_t> bytes);
// The file; none yet: the registry's power source as it stands (the defaults without one).
Result<SimulatedPowerSource> readSimulatedPowerSource();
// Writes the file atomically and posts kPowerSourceChangedNotification.
Status writeSimulatedPowerSource(const SimulatedPowerSource& state);

// Copies the file into the registry's power source now (when there is a file) and after every
// kPowerSourceChangedNotification. False when the registry has no power source. A file that does
// not parse is logged and dropped; the power source keeps its state.
bool followSimulatedPowerSource();
void stopFollowingSimulatedPowerSource();
bool isFollowingSimulatedPowerSource();
// Applies the file once, as a notification would (tests).
void applySimulatedPowerSource();

// The current device's battery, as its monitoring reports it.
inline constexpr char kDeviceBatteryLevelDidChangeNotification[] = "DeviceBatteryLevelDidChangeNotification";
inline constexpr char kDeviceBatteryStateDidChangeNotification[] = "DeviceBatteryStateDidChangeNotification";
enum DeviceBatteryState : int32_t {
    kDeviceBatteryStateUnknown = 0,
    kDeviceBatteryStateUnplugged = 1,
    kDeviceBatteryStateCharging = 2,
    kDeviceBatteryStateFull = 3,
};
// Monitoring follows the registry's power source; notifications are posted on the main queue.
void setBatteryMonitoringEnabled(bool enabled);
bool isBatteryMonitoringEnabled();
// 0 to 1; -1 while monitoring is off or the capacity is not known (no power source, no maximum).
float batteryLevel();
DeviceBatteryState batteryState();

}  // namespace kestros::device
