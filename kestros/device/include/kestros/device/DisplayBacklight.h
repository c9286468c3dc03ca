#pragma once

// The display panel as the shell drives it: the HID service's backlight factor (with its fade),
// minimum brightness and proximity-detection mode, and the display's blanking with its
// will-unblank notice and the restore of the system brightness. The panel is simulated: each
// request is kept (for tests) and the resulting state is published under the device root, where
// `kestrosctl display` reads it from another process.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::device {

// The named notification of the display's blanking, posted at each change with its state (1
// blanked, 0 the screen on).
inline constexpr char kDisplayBlankedNotification[] = "com.quillon.leapdeck.hasBlankedScreen";

// The named notification of the backlight, posted whenever its level changes. Its state is the
// level in thousandths of full brightness, at least 1 while the backlight is lit at all, so that a
// reader may take any non-zero state as "on".
inline constexpr char kBacklightChangedNotification[] = "com.quillon.basteld.backlight.changed";
// The state that notification carries for a backlight factor.
uint64_t backlightLevelState(float factor);

// Where the panel's state is published (a property list, rewritten atomically at each change).
inline constexpr char kDisplayStatePath[] = "/var/run/kestros/display.plist";

struct DisplayState {
    float backlightFactor = 0;
    bool blanked = true;
    float minimumNits = 0;
    int proximityDetectionMode = 0;
    // Number of brightness restores since start (the panel goes back to the system level).
    uint64_t brightnessRestores = 0;
};

struct DisplayRequest {
    enum class Kind { BacklightFactor, MinimumBrightness, ProximityMode, WillUnblank, SetBlanked, RestoreBrightness };
    Kind kind = Kind::BacklightFactor;
    double value = 0;  // factor, nits, mode, blanked (0/1)
    double fadeSeconds = 0;
};

// The HID service's requests.
void HIDSetBacklightFactor(float factor, float fadeSeconds, bool synchronous);
void HIDSetMinimumBrightness(float nits, float fadeSeconds);
void HIDSetProximityDetectionMode(int mode);
// The display's requests.
void DisplayWillUnblank();
void DisplaySetBlanked(bool blanked);
void DisplayRestoreSystemBrightness();

DisplayState displayState();
// Every request since start (or the last reset), oldest first.
std::vector<DisplayRequest> displayRequests();
void clearDisplayRequestsForTests();

// The state another process published under the current device root.
Result<DisplayState> readPublishedDisplayState();

}  // namespace kestros::device
