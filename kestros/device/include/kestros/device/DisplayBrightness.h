#pragma once

// The display's brightness service: the panel's brightness level (0 to 1) and whether the
// ambient-light control sets it by itself. There is no panel here: the level is kept in the
// process, every setting is recorded for tests, and a restore of the system brightness (the
// display's own request) is counted where the display keeps its state.

#include <vector>

namespace kestros::device {

inline constexpr float kDefaultDisplayBrightness = 0.5f;

float displayBrightness();
// Clamped to 0..1; implicit: takes effect at once, without a fade.
void setDisplayBrightness(float brightness);
bool automaticBrightnessEnabled();
void setAutomaticBrightnessEnabled(bool enabled);

// Every level set since start (or the last reset), oldest first.
std::vector<float> displayBrightnessSettings();
void resetDisplayBrightnessForTests();

}  // namespace kestros::device
