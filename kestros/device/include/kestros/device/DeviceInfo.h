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
// and per device root (stable for one root, different between roots, derived from a hash of the
// root's id): "SerialNumber" (12 upper-case letters and digits) and "UniqueDeviceID" (40
// lower-case hex digits).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::device {

using plist::Value;

std::optional<Value> copyAnswer(std::string_view key);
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

// The built-in answers for this device root (what a fresh DeviceInfo.plist is written from).
Value builtInAnswers();

// Test hooks: an answer that wins over the file and the defaults; no value hides the key.
void setAnswerForTests(std::string_view key, std::optional<Value> value);
void clearAnswersForTests();

}  // namespace kestros::device
