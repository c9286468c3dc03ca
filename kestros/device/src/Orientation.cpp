#include "kestros/device/Orientation.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/SimulatedOrientation.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::device {

namespace {

struct State {
    std::mutex m;
    int generating = 0;
    DeviceOrientation orientation = kDeviceOrientationUnknown;
    DeviceOrientation sensor = kDeviceOrientationUnknown;
    bool ambiguous = false;
};
State& state() {
    static auto* s = [] {
        auto* made = new State;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->generating = 0;
            made->orientation = made->sensor = kDeviceOrientationUnknown;
            made->ambiguous = false;
        });
        return made;
    }();
    return *s;
}

}  // namespace

void beginGeneratingDeviceOrientationNotifications() {
    {
        std::lock_guard l(state().m);
        ++state().generating;
    }
    // The simulated sensor reports from then on, and at once to the client that asks, even when
    // the report repeats the orientation.
    followSimulatedOrientation();
    if (auto reading = simulatedOrientation()) {
        {
            std::lock_guard l(state().m);
            state().sensor = *reading;
            state().ambiguous = false;
            state().orientation = *reading;
        }
        notify::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    }
}

void endGeneratingDeviceOrientationNotifications() {
    std::lock_guard l(state().m);
    if (state().generating > 0) --state().generating;
}

bool isGeneratingDeviceOrientationNotifications() {
    std::lock_guard l(state().m);
    return state().generating > 0;
}

DeviceOrientation deviceOrientation() {
    std::lock_guard l(state().m);
    return state().orientation;
}

void setDeviceOrientation(DeviceOrientation orientation) {
    bool post = false;
    {
        std::lock_guard l(state().m);
        post = state().orientation != orientation && state().generating > 0;
        state().orientation = orientation;
    }
    if (post) notify::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

DeviceOrientation currentSensorOrientation(bool allowAmbiguous) {
    std::lock_guard l(state().m);
    if (state().ambiguous && !allowAmbiguous) return kDeviceOrientationUnknown;
    return state().sensor;
}

void setSensorOrientation(DeviceOrientation orientation, bool ambiguous) {
    std::lock_guard l(state().m);
    state().sensor = orientation;
    state().ambiguous = ambiguous;
}

}  // namespace kestros::device
