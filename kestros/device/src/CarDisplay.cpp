#include "kestros/device/CarDisplay.h"

#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {
struct CarState {
    std::mutex m;
    std::optional<CarExternalDevice> current;
};

CarState& carState() {
    static auto* s = [] {
        auto* made = new CarState;
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->current.reset();
        });
        return made;
    }();
    return *s;
}
}  // namespace

std::optional<CarExternalDevice> currentCarExternalDevice() {
    auto& s = carState();
    std::lock_guard l(s.m);
    return s.current;
}

void setCurrentCarExternalDevice(std::optional<CarExternalDevice> device) {
    auto& s = carState();
    std::lock_guard l(s.m);
    s.current = std::move(device);
}

}  // namespace kestros::device
