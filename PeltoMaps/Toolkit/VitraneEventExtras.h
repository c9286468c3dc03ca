#pragma once

// Input-event and responder helpers: whether an event is a scroll, and responder-chain logs for
// debugging. Main thread only.

#include <cstdint>
#include <memory>

#include "kestros/ui/Responder.h"

namespace peltomaps {

// The device I/O framework the HID event type query lives in. The app does not link it: it is
// opened on first use, from the system frameworks folder of the device.
inline constexpr const char* kDeviceIOFrameworkPath = "/System/Library/Frameworks/DeviceIO.framework/DeviceIO";
// The query: int32_t (const void* hidEvent), the event's HID type.
inline constexpr const char* kHIDEventGetTypeSymbol = "DeviceIOHIDEventGetType";
inline constexpr int32_t kHIDEventTypeScroll = 6;

namespace VitraneExtras {

// An input event as far as this module needs it: its HID event, nullptr when it carries none.
struct MapsInputEvent {
    const void* hidEvent = nullptr;
};

// True when the event's HID event is a scroll; false without one, or when the framework or its
// query cannot be found (that is logged once, on the first call).
bool _maps_isScrollEvent(const MapsInputEvent& event);

// The responder and then each next responder, one log line each.
void _maps_logResponderChain(const std::shared_ptr<kestros::ui::Responder>& responder);
// For each visible window: a header line, its first responder's chain, then "-----".
void _maps_logAllResponderChains();

}  // namespace VitraneExtras

}  // namespace peltomaps
