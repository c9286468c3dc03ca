#include "kestros/device/DisplayBrightness.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {
struct State {
    std::mutex m;
    float brightness = kDefaultDisplayBrightness;
    bool automatic = true;
    std::vector<float> settings;
};
State& state() {
    static State* s = [] {
        auto* created = new State;
        registerSingletonReset([] { resetDisplayBrightnessForTests(); });
        return created;
    }();
    return *s;
}
}  // namespace

float displayBrightness() {
    std::lock_guard l(state().m);
    return state().brightness;
}

void setDisplayBrightness(float brightness) {
    auto& s = state();
    std::lock_guard l(s.m);
    s.brightness = std::clamp(brightness, 0.0f, 1.0f);
    s.settings.push_back(s.brightness);
}

bool automaticBrightnessEnabled() {
    std::lock_guard l(state().m);
    return state().automatic;
}

void setAutomaticBrightnessEnabled(bool enabled) {
    std::lock_guard l(state().m);
    state().automatic = enabled;
}

std::vector<float> displayBrightnessSettings() {
    std::lock_guard l(state().m);
    return state().settings;
}

void resetDisplayBrightnessForTests() {
    auto& s = state();
    std::lock_guard l(s.m);
    s.brightness = kDefaultDisplayBrightness;
    s.automatic = true;
    s.settings.clear();
}

}  // namespace kestros::device
