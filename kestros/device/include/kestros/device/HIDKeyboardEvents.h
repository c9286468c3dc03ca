#pragma once

// Keyboard-type HID events (a button's press or release) and the integer fields of HID events.
// An event is a dictionary:
//   {"EventType": "Keyboard", "Type": 3, "UsagePage": n, "Usage": n, "Down": 0 | 1,
//    "Timestamp": ticks, "Fields": {"<field>": n, ...}}
// A field number is the event type × 65536 plus the field's index; the keyboard fields are usage
// page (0x30000), usage (0x30001) and down (0x30002). Other kinds of event carry their integer
// fields under "Fields" the same way.
//
// The buttons of the wrist device (the crown's button and the side button, consumer page 12
// usages 0x40 and 0x95) are reported by the telephony page's phone service (page 11, usage 1).

#include <cstdint>
#include <optional>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

inline constexpr int64_t kHIDEventTypeKeyboard = 3;
inline constexpr uint32_t kHIDEventFieldKeyboardUsagePage = 0x30000;
inline constexpr uint32_t kHIDEventFieldKeyboardUsage = 0x30001;
inline constexpr uint32_t kHIDEventFieldKeyboardDown = 0x30002;

inline constexpr int32_t kHIDPageTelephony = 11;
inline constexpr int32_t kHIDUsageTelephonyPhone = 1;
inline constexpr int64_t kHIDPageConsumer = 12;
inline constexpr int64_t kHIDUsageCrownButton = 0x40;
inline constexpr int64_t kHIDUsageSideButton = 0x95;

plist::Value keyboardEvent(int64_t usagePage, int64_t usage, bool down);
// The event's "Type" number, none when it has none.
std::optional<int64_t> hidEventType(const plist::Value& event);
// An integer field of the event; none when the event lacks it.
std::optional<int64_t> hidEventIntegerValue(const plist::Value& event, uint32_t field);

// The service that reports the buttons (the same object for the whole process).
HIDServicePtr hidButtonService();
// A press or release of a button as the hardware reports it (injectHIDEvent from the button
// service); true when a filter handled it.
bool injectButtonEvent(int64_t usagePage, int64_t usage, bool down);

// A button event of the hardware path, as the event-injection service hands it to an application
// ({"EventType": "Button", "Buttons": mask, "ButtonEventType": type}), reported through the HID
// event system: mask 1 is the crown's button, 2 or 0x10000 the side button; type 0 a press down,
// 1 a release, 2 a press (down, then up), 3 a double press (two presses), 4 a long press and 6 a
// hold (down, then up). Each edge goes through injectHIDEvent. Answers true when filters handled
// every edge (the application then takes the event for itself). Other kinds of event, masks
// naming no single one of the two buttons, other types: false, nothing injected.
bool injectHardwareButtonEvent(const plist::Value& event);

}  // namespace kestros::device
