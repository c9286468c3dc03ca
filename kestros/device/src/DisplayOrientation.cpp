#include "kestros/device/DisplayOrientation.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {

struct State {
    std::mutex m;
    int32_t orientation = 0;
    int32_t hand = 0;
    std::optional<double> rotation;
    std::vector<DisplayOrientationRequest> requests;
};
State& state() {
    static auto* s = [] {
        auto* made = new State;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->orientation = made->hand = 0;
            made->rotation.reset();
            made->requests.clear();
        });
        return made;
    }();
    return *s;
}

void record(DisplayOrientationRequest::Kind kind, double value) { state().requests.push_back({kind, value}); }

}  // namespace

void eventServerSetDeviceInterfaceOrientation(int32_t orientation) {
    std::lock_guard l(state().m);
    state().orientation = orientation;
    record(DisplayOrientationRequest::Kind::InterfaceOrientation, orientation);
}

void eventServerSetTouchHand(int32_t hand) {
    std::lock_guard l(state().m);
    state().hand = hand;
    record(DisplayOrientationRequest::Kind::TouchHand, hand);
}

void eventServerUnlockDeviceOrientation() {
    std::lock_guard l(state().m);
    record(DisplayOrientationRequest::Kind::UnlockOrientation, 0);
}

int32_t eventServerDeviceInterfaceOrientation() {
    std::lock_guard l(state().m);
    return state().orientation;
}

int32_t eventServerTouchHand() {
    std::lock_guard l(state().m);
    return state().hand;
}

void sceneManagerAddMainDisplayDefaultRotation(double radians) {
    std::lock_guard l(state().m);
    state().rotation = radians;
    record(DisplayOrientationRequest::Kind::AddDefaultTransform, radians);
}

void sceneManagerRemoveMainDisplayDefaultRotation() {
    std::lock_guard l(state().m);
    if (!state().rotation) return;
    state().rotation.reset();
    record(DisplayOrientationRequest::Kind::RemoveDefaultTransform, 0);
}

std::optional<double> sceneManagerMainDisplayDefaultRotation() {
    std::lock_guard l(state().m);
    return state().rotation;
}

std::vector<DisplayOrientationRequest> displayOrientationRequests() {
    std::lock_guard l(state().m);
    return state().requests;
}

void clearDisplayOrientationRequestsForTests() {
    std::lock_guard l(state().m);
    state().requests.clear();
}

}  // namespace kestros::device
