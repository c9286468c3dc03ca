#pragma once

// The event-router manager of the display server: which program a keyboard-type HID event (a
// button edge) goes to. Two routers take keyboard descriptors (usage page, usage): the system
// application's (the shell) and the focused application's. An event goes, in this order:
//   1. to the system application when its router holds the event's descriptor;
//   2. else to the focused application when one is focused and its router holds the descriptor;
//   3. else to the system application, which takes everything no router claims.
// Until somebody changes them, the focused application's router holds the keys an application in
// front may take for itself: the side button (12, 0x95), system wake (1, 0x83) and the media keys
// (12: 0xCD play/pause, 0xE2 mute, 0xE9 volume up, 0xEA volume down); the system application's
// router holds none. The routers are the device's, kept for the process (tests reset them).

#include <cstdint>
#include <vector>

namespace kestros::device {

enum class HIDEventRouterTarget { SystemApplication = 0, FocusedApplication = 1 };

struct HIDKeyboardDescriptor {
    int64_t usagePage = 0;
    int64_t usage = 0;
    bool operator==(const HIDKeyboardDescriptor&) const = default;
};

class HIDEventRouterManager {
public:
    static HIDEventRouterManager& shared();

    // Adding a descriptor a router already holds, or removing one it does not, changes nothing.
    void addKeyboardDescriptors(HIDEventRouterTarget router, const std::vector<HIDKeyboardDescriptor>& descriptors);
    void removeKeyboardDescriptors(HIDEventRouterTarget router, const std::vector<HIDKeyboardDescriptor>& descriptors);
    // In the order they were added.
    std::vector<HIDKeyboardDescriptor> keyboardDescriptors(HIDEventRouterTarget router) const;

    HIDEventRouterTarget targetForKeyboardEvent(int64_t usagePage, int64_t usage, bool applicationFocused) const;
};

}  // namespace kestros::device
