/*
 * Passes a simulated orientation through the state of one notification. The setter stores and
 * posts it, the getter reads it back, and a follower on the main queue applies it to the sensor
 * orientation and, under a condition, to the device orientation. The follower's token is the only
 * state kept in this process.
 */
#include "kestros/device/SimulatedOrientation.h"

#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

namespace {

struct Follower {
    std::mutex m;
    // Holds -1 while nothing is followed.
    int token = -1;
};
Follower& follower() {
    static auto* f = [] {
        auto* made = new Follower;
        registerSingletonReset([made] {
            int token;
            {
                std::lock_guard l(made->m);
                // Taking the token under the lock leaves -1 behind, so following can be started
                // again after a reset; the cancel itself runs unlocked.
                token = std::exchange(made->token, -1);
            }
            if (token != -1) notify::notify_cancel(token);
        });
        return made;
    }();
    return *f;
}

// The range is tested on the raw integer, before the cast, so a state outside Portrait to FaceDown
// never becomes an enum value.
std::optional<DeviceOrientation> fromState(uint64_t state) {
    if (state < kDeviceOrientationPortrait || state > kDeviceOrientationFaceDown) return std::nullopt;
    return DeviceOrientation(state);
}

void apply(std::optional<DeviceOrientation> o) {
    if (!o) return;
    setSensorOrientation(*o);
    // The sensor value changes regardless, while the device orientation moves only when its
    // notifications are being generated.
    if (isGeneratingDeviceOrientationNotifications()) setDeviceOrientation(*o);
}

}  // namespace

bool setSimulatedOrientation(DeviceOrientation orientation) {
    if (!fromState(uint64_t(orientation))) return false;
    int token = -1;
    if (notify::notify_register_check(kSimulatedOrientationNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    bool ok = notify::notify_set_state(token, uint64_t(orientation)) == notify::NOTIFY_STATUS_OK &&
              notify::notify_post(kSimulatedOrientationNotification) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    return ok;
}

std::optional<DeviceOrientation> simulatedOrientation() {
    int token = -1;
    if (notify::notify_register_check(kSimulatedOrientationNotification, &token) != notify::NOTIFY_STATUS_OK)
        return std::nullopt;
    uint64_t state = 0;
    // A failed read leaves state at 0, which goes through the same range check.
    notify::notify_get_state(token, &state);
    notify::notify_cancel(token);
    return fromState(state);
}

void followSimulatedOrientation() {
    auto& f = follower();
    {
        std::lock_guard l(f.m);
        // Later calls return here, so the process keeps its one registration.
        if (f.token != -1) return;
    }
    int token = -1;
    if (notify::notify_register_dispatch(kSimulatedOrientationNotification, &token, dispatch::Queue::main(), [](int t) {
            uint64_t state = 0;
            if (notify::notify_get_state(t, &state) == notify::NOTIFY_STATUS_OK) apply(fromState(state));
        }) != notify::NOTIFY_STATUS_OK)
        return;
    std::lock_guard l(f.m);
    f.token = token;
}


}  // namespace kestros::device
