#pragma once

// The paired-device registry as this device sees it: the paired phones it knows and unpairing
// from them. Unpairing with erase wipes all content and settings of the device: the wearer's home
// folder (<root>/var/mobile) is emptied and the passcode removed. Only that fixed folder under the
// device root is touched, never a path that comes from outside.

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::security::registry {

// The list of paired phones: an array of names in this file (none when it is missing or unreadable).
inline constexpr const char* kPairedDevicesPath = "/var/root/Library/Kestros/PairedDevices.plist";
inline constexpr const char* kErrorDomain = "com.quillon.kestros.registry";

std::vector<std::string> devices();
// The names in the bytes of such a file (any property-list form): the non-empty strings of its
// top array; nothing when it is not one.
std::vector<std::string> parseDevices(std::string_view bytes);

// Unpairs the device (none: every one); with obliterate the device is erased too. done, when
// given, hears the failure, or none once it went through.
void unpairWithDevice(const std::optional<std::string>& device, bool obliterate,
                      const std::function<void(std::optional<Error>)>& done);

}  // namespace kestros::security::registry
