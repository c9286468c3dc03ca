#include "kestros/device/DisplayBacklight.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"

namespace kestros::device {

namespace {

struct Panel {
    std::mutex m;
    DisplayState state;
    std::vector<DisplayRequest> requests;
};

Panel& panel() {
    static auto* p = [] {
        auto* created = new Panel;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->state = {};
            created->requests.clear();
        });
        return created;
    }();
    return *p;
}

// Called with the lock held: the file follows the state in the order of the changes.
void publish(const DisplayState& s) {
    using plist::Value;
    auto path = root::path(kDisplayStatePath);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto written = plist::writeFile(path,
                                    Value::dictionary({{"BacklightFactor", Value::real(s.backlightFactor)},
                                                       {"Blanked", Value(s.blanked)},
                                                       {"MinimumNits", Value::real(s.minimumNits)},
                                                       {"ProximityDetectionMode", Value(int64_t(s.proximityDetectionMode))},
                                                       {"BrightnessRestores", Value(int64_t(s.brightnessRestores))}}),
                                    plist::Format::Xml);
    if (!written) KESTROS_LOG(log::kWarning, "display: state not published: {}", written.error().description());
}

template <class F>
void change(DisplayRequest request, F&& apply) {
    auto& p = panel();
    std::lock_guard l(p.m);
    p.requests.push_back(request);
    apply(p.state);
    publish(p.state);
}

void setNamedState(const char* name, uint64_t state) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(name, &token) != notify::NOTIFY_STATUS_OK) return;
    notify::notify_set_state(token, state);
    notify::notify_cancel(token);
    notify::notify_post(name);
}

}  // namespace

uint64_t backlightLevelState(float factor) {
    if (!(factor > 0)) return 0;  // also a NaN
    // Factors above full brightness (a boost) keep their size; an absurd one is capped.
    return std::max<uint64_t>(1, uint64_t(std::llround(std::min(double(factor), 1e9) * 1000)));
}

void HIDSetBacklightFactor(float factor, float fadeSeconds, bool) {
    uint64_t before = 0, after = 0;
    change({DisplayRequest::Kind::BacklightFactor, factor, fadeSeconds}, [&](DisplayState& s) {
        before = backlightLevelState(s.backlightFactor);
        s.backlightFactor = factor;
        after = backlightLevelState(factor);
    });
    // Programs that follow the screen (the hand-over daemon) learn of each new level at once.
    if (before != after) setNamedState(kBacklightChangedNotification, after);
}

void HIDSetMinimumBrightness(float nits, float fadeSeconds) {
    change({DisplayRequest::Kind::MinimumBrightness, nits, fadeSeconds}, [&](DisplayState& s) { s.minimumNits = nits; });
}

void HIDSetProximityDetectionMode(int mode) {
    change({DisplayRequest::Kind::ProximityMode, double(mode), 0}, [&](DisplayState& s) { s.proximityDetectionMode = mode; });
}

void DisplayWillUnblank() {
    change({DisplayRequest::Kind::WillUnblank, 0, 0}, [](DisplayState&) {});
}

void DisplaySetBlanked(bool blanked) {
    bool changed = false;
    change({DisplayRequest::Kind::SetBlanked, blanked ? 1.0 : 0.0, 0}, [&](DisplayState& s) {
        changed = s.blanked != blanked;
        s.blanked = blanked;
    });
    if (!changed) return;
    // Other programs follow the display through its named state (0: the screen is on).
    setNamedState(kDisplayBlankedNotification, blanked ? 1 : 0);
}

void DisplayRestoreSystemBrightness() {
    change({DisplayRequest::Kind::RestoreBrightness, 0, 0}, [](DisplayState& s) { ++s.brightnessRestores; });
}

DisplayState displayState() {
    std::lock_guard l(panel().m);
    return panel().state;
}

std::vector<DisplayRequest> displayRequests() {
    std::lock_guard l(panel().m);
    return panel().requests;
}

void clearDisplayRequestsForTests() {
    std::lock_guard l(panel().m);
    panel().requests.clear();
}

Result<DisplayState> readPublishedDisplayState() {
    auto value = plist::readFile(root::path(kDisplayStatePath));
    if (!value) return value.error();
    if (!value->isDictionary())
        return Error("kestros.device.display", 1, "the published display state is not a dictionary");
    DisplayState s;
    s.backlightFactor = float(value->getDouble("BacklightFactor").value_or(0));
    s.blanked = value->getBool("Blanked").value_or(true);
    s.minimumNits = float(value->getDouble("MinimumNits").value_or(0));
    s.proximityDetectionMode = int(value->getInt("ProximityDetectionMode").value_or(0));
    s.brightnessRestores = uint64_t(value->getInt("BrightnessRestores").value_or(0));
    return s;
}

}  // namespace kestros::device
