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
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::ui {

inline constexpr const char* kScreenshotServiceName = "com.quillon.kestros.ui.screenshot";
inline constexpr const char* kScreenshotEntitlement = "com.quillon.kestros.ui.screenshot";

class ScreenshotService {
public:
    // Listens on kScreenshotServiceName; an error when the name cannot be served. A second call
    // while running does nothing.
    static Status start();
    static void stop();
    static bool isRunning();
    // Requests served so far.
    static uint64_t requestCount();
};

// The PNG bytes of the main screen now, as the service replies them.
Result<std::vector<uint8_t>> screenshotPNG(double scale = 0);

}  // namespace kestros::ui
