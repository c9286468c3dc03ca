#pragma once
// What the diagnostics probes ask of the device beyond the device-information answers and the
// registry: the main display's framebuffer (its canvas sizes), the system version dictionary, and
// the key of the display-zoom answer.
//
// The framebuffer is the registry entry of class "QuillonDisplayFramebuffer" whose
// "DisplayDeviceName" is the display's name; its "canvas-sizes" is an array of {"width", "height"}
// numbers, the current size last.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::device {

class HIDService;

// The display-zoom answer, asked under a hashed key (the first 16 bytes of the SHA-256 of
// "kestros.device.display-zoom", base64 without padding): a dictionary {"default": [4 numbers],
// "zoomed": [4 numbers]}, each list width in points, x scale, height in points, y scale.
inline constexpr const char* kDisplayZoomKey = "3qqVy17z0fbCipg4ploPiQ";

inline constexpr const char* kFramebufferClass = "QuillonDisplayFramebuffer";
// The main screen's display device name.
inline constexpr const char* kMainDisplayDeviceName = "disp0";

struct CanvasSize {
    float width = 0;
    float height = 0;
};

// The canvas sizes of the named display's framebuffer, in order; an error when there is no such
// framebuffer. Entries that are not two numbers are left out.
Result<std::vector<CanvasSize>> framebufferCanvasSizes(std::string_view displayDeviceName);

// <root>/System/Library/CoreServices/SystemVersion.plist over the built-in one ("ProductName",
// "ProductVersion", "ProductBuildVersion" and "MarketingVersion" from the device answers).
plist::Value copySystemVersionDictionary();
inline constexpr const char* kSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";

// The device's temperature sensors as HID services of the vendor sensor page (0xFF00, usage 5),
// each with its "LocationID" (four characters, "TSk0" the skin) and its current reading, a
// temperature event {"EventType": "Temperature", "Type": 15, "Fields": {"983040": degrees}}.
// New objects each call; the event system's default services hold one set.
inline constexpr int32_t kHIDUsageTemperature = 5;
inline constexpr int64_t kHIDEventTypeTemperature = 15;
std::vector<std::shared_ptr<HIDService>> diagnosticTemperatureServices();

}  // namespace kestros::device
