/*
 * Gathers the string constants used as message keys and values; apart from the service name, each
 * text equals its constant's name. They are plain C strings, so compare them by content, because
 * == on two pointers compares addresses.
 */
#pragma once

// The keys and values every feature's messages share.

namespace nearbeld {

inline constexpr const char* kNBLServiceName = "com.quillon.nearbeld";
inline constexpr const char* kDictionary = "kDictionary";

inline constexpr const char* kConnect = "kConnect";
inline constexpr const char* kEventType = "kEventType";
inline constexpr const char* kProcessName = "kProcessName";
inline constexpr const char* kMachName = "kMachName";
inline constexpr const char* kDisconnect = "kDisconnect";
inline constexpr const char* kError = "kError";

// These three power values and the kNBRPowerState ones below are different texts, so one set
// cannot stand in for the other; only the latter has an undefined state.
inline constexpr const char* kNBLObjectPoweredOn = "kNBLObjectPoweredOn";
inline constexpr const char* kNBLObjectPoweredOff = "kNBLObjectPoweredOff";
inline constexpr const char* kNBLObjectResetting = "kNBLObjectResetting";

inline constexpr const char* kStateChanged = "kStateChanged";
inline constexpr const char* kDaemonState = "kDaemonState";
inline constexpr const char* kNBRPowerStateUndefined = "kNBRPowerStateUndefined";
inline constexpr const char* kNBRPowerStateBluetoothResetting = "kNBRPowerStateBluetoothResetting";
inline constexpr const char* kNBRPowerStateBluetoothOff = "kNBRPowerStateBluetoothOff";
inline constexpr const char* kNBRPowerStateBluetoothOn = "kNBRPowerStateBluetoothOn";

}  // namespace nearbeld
