#pragma once

// The display server's HID services as the shell uses them: which application receives the
// device's orientation events. The client and its wish are kept for the orientation-event
// delivery; there is no motion sensor on this machine, so nothing is delivered yet.

#include <cstdint>
#include <optional>
#include <string>

namespace kestros::device {

struct OrientationClient {
    std::optional<std::string> bundleIdentifier;  // none: no application receives them
    bool wantsOrientationEvents = false;
};

void HIDServicesSetOrientationClient(const std::optional<std::string>& bundleIdentifier, bool wantsOrientationEvents);
OrientationClient HIDServicesOrientationClient();
// How often a client was set (tests).
uint64_t HIDServicesOrientationClientChanges();

}  // namespace kestros::device
