#pragma once

// Process-wide toolkit settings (test teardown resets them).

#include <functional>

namespace kestros::ui {

class Settings {
public:
    // Every animation's duration and delay is multiplied by this (1 = normal; the setting
    // "animation drag coefficient" used to slow animations down). Values <= 0 count as 1.
    static double animationDragCoefficient();
    static void setAnimationDragCoefficient(double c);

    // Accessibility settings; the toolkit records them for callers to honour.
    static bool reduceMotion();
    static void setReduceMotion(bool on);
    static bool reduceTransparency();
    static void setReduceTransparency(bool on);

    // Called after any setting changes.
    static void setChangeHandler(std::function<void()> handler);
};

}  // namespace kestros::ui
