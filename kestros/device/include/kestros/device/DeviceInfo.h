#pragma once

// The device-information query: answers by key from <root>/System/Library/Kestros/DeviceInfo.plist
// (a dictionary; read once, again after reload()) over built-in defaults, with test overrides on
// top. A missing file gives the defaults; a file that does not decode is logged once per read and
// ignored.
//
// Built-in defaults: "ProductType" "Watch2,4", "ProductVersion" "3.2", "BuildVersion" "14V753",
// "HWModelStr" "N28aAP", "ModelNumber" "MP0A2", "InternalBuild" false,
// "quillon-internal-install" false, "ReleaseType" "", "CarrierInstallCapability" false,
// "RegionInfo" "LL/A", "DeviceClass" "Watch", "DeviceClassNumber" 6, "HasBaseband" false,
// "main-screen-scale" 2.0, "UserAssignedDeviceName" "Wrist", "SupportedDeviceFamilies" [4],
// "ExternalPowerSourceConnected" false, "BatteryIsCharging" false, "PasswordProtected" false,
// "ProductTypeCode" 0x5C1E7A0932D4B606 (the 64-bit code of the product type),
// kHasNFCAntennaKey true,
// for the diagnostics probes: "MLBSerialNumber", "UniqueChipID", "WirelessBoardSnum",
// "WiFiAddress", "BluetoothAddress" (per root), "DeviceColor" "black", "DMin" {"2": 4},
// "CPUArchitecture" "armv7k", "DeviceName" "Quillon Vantle", "BatteryCurrentCapacity" 82, "DiskUsage"
// {"TotalDataCapacity", "TotalDataAvailable"} (bytes) and the display-zoom answer
// (DiagnosticProbes.h),
// the kernel's side of the device: "boot-args" "" (the boot arguments, as the device-tree options
// hold them) and "hw.memsize" 805306368 (bytes of memory), and per device root (stable for one root, different between roots, derived from a hash of the
// root's id): "SerialNumber" (12 upper-case letters and digits) and "UniqueDeviceID" (40
// lower-case hex digits).
//
// Everything about the device comes from here, never from the machine the device runs on: the
// host's kernel command line, memory or name are not the device's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

using plist::Value;

// A capability asked under a hashed key: the first 16 bytes of the SHA-256 of
// "kestros.device.nfc-antenna", base64 without padding. Clients hold only the hash; true when the
// device has an NFC antenna.
inline constexpr const char* kHasNFCAntennaKey = "OXRhH6MRha94nusLisS/Gw";

std::optional<Value> copyAnswer(std::string_view key);
// The answer as a boolean: a boolean or a number (non-zero is true); anything else, or no answer,
// is false.
bool getBoolAnswer(std::string_view key);
// The answer as a whole number; fallback when there is none or it is not a whole number.
int64_t getIntAnswer(std::string_view key, int64_t fallback);
// A dictionary of the keys that have an answer.
Value copyMultipleAnswers(const std::vector<std::string>& keys);
// Reads DeviceInfo.plist again on the next query.
void reload();

// "InternalBuild" or "quillon-internal-install" answers true.
bool isInternalBuild();
std::string productType();
std::string productVersion();
std::string buildVersion();
std::string uniqueDeviceId();
// The 64-bit product-type code ("ProductTypeCode"); all ones when the device has none.
inline constexpr uint64_t kNoProductTypeCode = ~uint64_t{0};
uint64_t productTypeCode();
// The "boot-args" answer as text ("" when missing; a data answer is read up to its first NUL).
std::string bootArgs();

// The built-in answers for this device root (what a fresh DeviceInfo.plist is written from).
Value builtInAnswers();

// Completes <root>/System/Library/Kestros/DeviceInfo.plist with the built-in answers it lacks
// (all of them when there is no file), keeping every answer it has, so that the file shows what
// the device answers and can be edited. A file that does not decode to a dictionary is left alone
// and is an error. Returns the keys written, in the order of the built-in answers.
struct DefaultsWritten {
    bool created = false;
    std::vector<std::string> keys;
};
Result<DefaultsWritten> writeMissingDefaults();

// Test hooks: an answer that wins over the file and the defaults; no value hides the key.
void setAnswerForTests(std::string_view key, std::optional<Value> value);
void clearAnswersForTests();

}  // namespace kestros::device
