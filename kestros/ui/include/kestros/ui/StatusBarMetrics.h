#pragma once

// The height of the wrist status bar (time, application title) at the top of the screen, on
// every device variant: content that scrolls under it starts this far down. Header only.

namespace kestros::ui {

inline constexpr double kStatusBarHeight = 20;

}  // namespace kestros::ui
