#include "kestros/device/WakeGestureService.h"

#include "kestros/base/Singleton.h"

namespace kestros::device {

WakeGestureService& WakeGestureService::shared() {
    static auto* s = [] {
        auto* made = new WakeGestureService;
        registerSingletonReset([made] {
            std::lock_guard l(made->m_);
            made->on_ = false;
            made->configuration_ = 0;
            made->requests_ = 0;
            made->refuses_ = false;
        });
        return made;
    }();
    return *s;
}

bool WakeGestureService::setNightStandMode(bool on, int64_t configuration) {
    std::lock_guard l(m_);
    ++requests_;
    if (refuses_) return false;
    on_ = on;
    configuration_ = configuration;
    return true;
}

bool WakeGestureService::isNightStandMode() const {
    std::lock_guard l(m_);
    return on_;
}

int64_t WakeGestureService::nightStandConfiguration() const {
    std::lock_guard l(m_);
    return configuration_;
}

uint64_t WakeGestureService::nightStandRequests() const {
    std::lock_guard l(m_);
    return requests_;
}

void WakeGestureService::setRefusesRequestsForTests(bool refuses) {
    std::lock_guard l(m_);
    refuses_ = refuses;
}

}  // namespace kestros::device
