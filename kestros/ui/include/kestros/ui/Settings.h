#pragma once

// Process-wide toolkit settings (test teardown resets them).

#include <cstdint>
#include <functional>

namespace kestros::ui {

// Preference keys, read from the process's application domain (and, through the usual search,
// the any-application domain, where device-wide accessibility settings live).
inline constexpr const char* kAnimationDragCoefficientKey = "UIAnimationDragCoefficient";
inline constexpr const char* kReduceMotionKey = "UIReduceMotionEnabled";
inline constexpr const char* kReduceTransparencyKey = "UIReduceTransparencyEnabled";

class Settings {
public:
    // Every animation's duration and delay is multiplied by this (1 = normal; the setting
    // "animation drag coefficient" used to slow animations down). Values <= 0, infinite or not
    // a number count as 1.
    static double animationDragCoefficient();
    static void setAnimationDragCoefficient(double c);

    // Accessibility settings; the toolkit records them for callers to honour.
    static bool reduceMotion();
    static void setReduceMotion(bool on);
    static bool reduceTransparency();
    static void setReduceTransparency(bool on);

    // Reads the three settings from the preferences now and again after every change
    // notification of the application domain or the any-application domain (on the main
    // queue). Absent keys read as the defaults (1, off, off). Calling it again re-reads.
    static void startObservingPreferences();
    static void stopObservingPreferences();
    // Re-reads the preferences once.
    static void reloadFromPreferences();

    // Called on the main thread after any setting changed value, in the order added.
    static uint64_t addObserver(std::function<void()> observer);
    static void removeObserver(uint64_t id);
    // One more observer slot, kept for callers that only need one (nullptr clears it).
    static void setChangeHandler(std::function<void()> handler);
};

}  // namespace kestros::ui
