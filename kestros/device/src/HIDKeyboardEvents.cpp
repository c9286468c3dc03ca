/*
 * Builds keyboard events, reads their fields back and sends button presses into the HID event
 * system. A hardware button event is translated into a series of key edges, and each edge becomes
 * a keyboard event injected through one shared button service. The boolean results come from
 * injectHIDEvent, so true means that a client's filter took the event.
 */
#include "kestros/device/HIDKeyboardEvents.h"

#include <string>
#include <vector>

#include "kestros/time/Clock.h"

namespace kestros::device {

// Page, usage and state are stored twice: under names, and in Fields under the field number
// written as decimal text. hidEventIntegerValue reads only the second form.
plist::Value keyboardEvent(int64_t usagePage, int64_t usage, bool down) {
    auto field = [](uint32_t f) { return std::to_string(f); };
    plist::Value fields = plist::Value::dictionary({{field(kHIDEventFieldKeyboardUsagePage), plist::Value(usagePage)},
                                                    {field(kHIDEventFieldKeyboardUsage), plist::Value(usage)},
                                                    {field(kHIDEventFieldKeyboardDown), plist::Value(int64_t(down ? 1 : 0))}});
    return plist::Value::dictionary({{"EventType", plist::Value("Keyboard")},
                                     {"Type", plist::Value(kHIDEventTypeKeyboard)},
                                     {"UsagePage", plist::Value(usagePage)},
                                     {"Usage", plist::Value(usage)},
                                     {"Down", plist::Value(int64_t(down ? 1 : 0))},
                                     {"Timestamp", plist::Value(int64_t(time::ticks()))},
                                     {"Fields", fields}});
}

std::optional<int64_t> hidEventType(const plist::Value& event) {
    if (!event.isDictionary()) return std::nullopt;
    return event.getInt("Type");
}

std::optional<int64_t> hidEventIntegerValue(const plist::Value& event, uint32_t field) {
    if (!event.isDictionary()) return std::nullopt;
    if (const plist::Value* fields = event.get("Fields"); fields && fields->isDictionary())
        if (auto v = fields->getInt(std::to_string(field))) return v;
    return std::nullopt;
}

// This service is not entered in the list behind hidServices(), so copyServices() does not show
// it, yet clients whose matching fits it still receive its events. The same object is returned
// each time, so the sender stays the same from press to press.
HIDServicePtr hidButtonService() {
    static auto* service =
        new HIDServicePtr(std::make_shared<HIDService>("buttons (telephony)", kHIDPageTelephony, kHIDUsageTelephonyPhone));
    return *service;
}

bool injectButtonEvent(int64_t usagePage, int64_t usage, bool down) {
    return injectHIDEvent(hidButtonService(), keyboardEvent(usagePage, usage, down));
}

// False covers both an event that is not understood, for which nothing is sent, and one with an
// edge that no filter took.
bool injectHardwareButtonEvent(const plist::Value& event) {
    if (!event.isDictionary() || event.getString("EventType") != std::optional<std::string>("Button")) return false;
    auto mask = event.getInt("Buttons");
    auto type = event.getInt("ButtonEventType");
    if (!mask || !type) return false;
    int64_t usage;
    // The mask is compared as a whole, so a value combining several buttons is refused.
    if (*mask == 1) usage = kHIDUsageCrownButton;
    else if (*mask == 2 || *mask == 0x10000) usage = kHIDUsageSideButton;
    else return false;
    std::vector<bool> edges;
    switch (*type) {
    case 0: edges = {true}; break;
    case 1: edges = {false}; break;
    case 2:
    case 4:
    case 6: edges = {true, false}; break;
    // Type 3 sends two full presses: down, up, down, up.
    case 3: edges = {true, false, true, false}; break;
    default: return false;
    }
    bool handled = true;
    // The injection stands before handled so that every edge is sent even after one was not taken;
    // swapped, the && would skip the rest and could leave a key down. With a filter that takes
    // only the downs of type 2, handled goes from true to false and the result is false.
    for (bool down : edges) handled = injectButtonEvent(kHIDPageConsumer, usage, down) && handled;
    return handled;
}

}  // namespace kestros::device
