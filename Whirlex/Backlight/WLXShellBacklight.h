#pragma once

// The shell's view of the display's backlight: screen-on assertions by reason and the backlight
// factor. It answers from the shell layer's backlight once that is installed (install()), and
// keeps the assertions itself until then, so the start-up's assertions are visible either way.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace whirlex {

struct WLXBacklightOperations {
    std::function<void(int64_t reason, bool forceOn, double timeoutSeconds)> takeScreenOnAssertion{};
    std::function<void(int64_t reason)> releaseAssertion{};
    std::function<float()> backlightFactor{};
    std::function<void(int64_t reason)> onForReason{};
    std::function<void()> tickleUserInteraction{};
    std::function<bool()> isOn{};
    std::function<std::map<int64_t, double>()> heldAssertions{};
    std::function<void(const std::string& reason, double seconds)> offWhenIdleForReason{};
    std::function<void()> restartIdleTimer{};
};

class WLXShellBacklight {
public:
    static void install(WLXBacklightOperations operations);
    // What install() was given last.
    static WLXBacklightOperations operations();

    static void takeScreenOnAssertion(int64_t reason, bool forceOn, double timeoutSeconds);
    static void releaseAssertion(int64_t reason);
    static float backlightFactor();
    static void onForReason(int64_t reason);
    // Restarts the idle timer (nothing to restart without the shell layer's backlight).
    static void tickleUserInteraction();
    // The screen goes off after the largest of the idle reasons present (0 removes the reason).
    static void offWhenIdleForReason(const std::string& reason, double seconds);
    // The screen-off idle time starts again from now.
    static void restartIdleTimer();

    // The assertions held (reason -> time-out in seconds).
    static std::map<int64_t, double> heldAssertions();
    static bool isOn();
};

}  // namespace whirlex
