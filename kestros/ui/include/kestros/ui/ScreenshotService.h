#pragma once

// Lets a person or a script look at a running program's screen: the program starts the service,
// and `kestrosctl screenshot` asks it over QPC for a PNG of what the screen shows.
//
// Protocol on the named service: any dictionary that wants a reply is a request (an optional
// number "scale" asks for that many pixels per point, 1-4, else the screen's scale). The reply is
// {"png": data} with the screen's visible windows drawn as renderScreen draws them, or
// {"error": text} when there is nothing to show or drawing failed. Requests are served on the
// main queue, where the view tree lives. The screen shows the wearer's private things: only a
// peer whose entitlement kScreenshotEntitlement is true is served; others are answered
// {"error": "not entitled"} and logged, and nothing is drawn for them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::ui {

inline constexpr const char* kScreenshotServiceName = "com.quillon.kestros.ui.screenshot";
inline constexpr const char* kScreenshotEntitlement = "com.quillon.kestros.ui.screenshot";

// An application serves its own screen under "<bundle identifier>.screenshot", so that a client
// names the app whose screen it wants. Empty for an identifier that cannot name a service
// (letters, digits, '.', '-' and '_' only, 1-180 bytes).
std::string screenshotServiceNameForApplication(std::string_view bundleIdentifier);

class ScreenshotService {
public:
    // Listens on kScreenshotServiceName; an error when the name cannot be served. A second call
    // while running does nothing.
    static Status start();
    // The same under another name (an application's own, see above); the same rules, the same
    // protocol and entitlement. One name at a time: a second call while running does nothing.
    static Status start(const std::string& serviceName);
    // The name served, empty while not running.
    static std::string serviceName();
    static void stop();
    static bool isRunning();
    // Requests served so far.
    static uint64_t requestCount();
};

// The PNG bytes of the main screen now, as the service replies them.
Result<std::vector<uint8_t>> screenshotPNG(double scale = 0);

}  // namespace kestros::ui
