#pragma once

// The shell's view of the display's backlight: screen-on assertions by reason and the backlight
// factor. It answers from the shell layer's backlight once that is installed (install()), and
// keeps the assertions itself until then, so the start-up's assertions are visible either way.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace whirlex {

struct WLXBacklightOperations {
    std::function<void(int64_t reason, bool forceOn, double timeoutSeconds)> takeScreenOnAssertion;
    std::function<void(int64_t reason)> releaseAssertion;
    std::function<float()> backlightFactor;
    std::function<void(int64_t reason)> onForReason;
};

class WLXShellBacklight {
public:
    static void install(WLXBacklightOperations operations);

    static void takeScreenOnAssertion(int64_t reason, bool forceOn, double timeoutSeconds);
    static void releaseAssertion(int64_t reason);
    static float backlightFactor();
    static void onForReason(int64_t reason);

    // The assertions held (reason -> time-out in seconds) while no shell-layer backlight is installed.
    static std::map<int64_t, double> heldAssertions();
    static bool isOn();
};

}  // namespace whirlex
