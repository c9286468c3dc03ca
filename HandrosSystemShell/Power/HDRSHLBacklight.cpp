#include "HandrosSystemShell/Power/HDRSHLBacklight.h"

#include <chrono>

#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

using namespace kestros;

std::shared_ptr<HDRSHLBacklight> HDRSHLBacklight::sharedInstance() { return HDRSHLPowerSingleton<HDRSHLBacklight>::get(true); }
std::shared_ptr<HDRSHLBacklight> HDRSHLBacklight::sharedInstanceIfExists() {
    return HDRSHLPowerSingleton<HDRSHLBacklight>::get(false);
}

void HDRSHLBacklight::takeScreenOnAssertionReason(int64_t reason, bool willForceScreenOn, double timeoutSeconds,
                                                  std::function<void()> timeoutBlock) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    const uint64_t generation = nextGeneration_++;
    assertions_[reason] = {generation, timeoutSeconds};
    KESTROS_LOG(log::kInfo, "Backlight: screen-on assertion for reason {} ({} s)", reason, timeoutSeconds);
    if (willForceScreenOn && !screenOn()) setFactor(1.0f, reason);
    if (timeoutSeconds > 0) {
        std::weak_ptr<HDRSHLBacklight> weak = sharedInstanceIfExists();
        auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeoutSeconds));
        dispatch::Queue::main()->after(delay, [weak, reason, generation, block = std::move(timeoutBlock)] {
            if (auto self = weak.lock()) self->assertionTimedOut(reason, generation, block);
        });
    }
}

void HDRSHLBacklight::assertionTimedOut(int64_t reason, uint64_t generation, const std::function<void()>& block) {
    auto it = assertions_.find(reason);
    // Released or taken again since: this time-out is not the current one.
    if (it == assertions_.end() || it->second.generation != generation) return;
    KESTROS_LOG(log::kInfo, "Backlight: screen-on assertion for reason {} timed out", reason);
    releaseAssertionReason(reason);
    if (block) block();
}

void HDRSHLBacklight::releaseAssertionReason(int64_t reason) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (!assertions_.erase(reason)) {
        KESTROS_LOG(log::kInfo, "Backlight: no screen-on assertion for reason {}", reason);
        return;
    }
    if (assertions_.empty())
        if (auto idle = HDRSHLUserIdleMonitor::sharedInstanceIfExists()) idle->assertionsReleased();
}

std::vector<int64_t> HDRSHLBacklight::assertionReasons() const {
    std::vector<int64_t> out;
    for (auto& [reason, a] : assertions_) out.push_back(reason);
    return out;
}

std::map<int64_t, double> HDRSHLBacklight::assertionTimeouts() const {
    std::map<int64_t, double> out;
    for (auto& [reason, a] : assertions_) out[reason] = a.timeoutSeconds;
    return out;
}

void HDRSHLBacklight::tickleUserInteraction() {
    if (auto idle = HDRSHLUserIdleMonitor::sharedInstanceIfExists()) idle->noteUserInteraction();
}

void HDRSHLBacklight::onForReason(int64_t reason) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (stealth_ || screenOn()) return;
    setFactor(1.0f, reason);
    tickleUserInteraction();
}

void HDRSHLBacklight::offForReason(int64_t reason) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (!screenOn()) return;
    if (!assertions_.empty()) {
        KESTROS_LOG(log::kInfo, "Backlight: staying on for reason {}: {} screen-on assertion(s) held", reason,
                    assertions_.size());
        return;
    }
    setFactor(0.0f, reason);
}

void HDRSHLBacklight::addObserver(std::weak_ptr<HDRSHLBacklightObserver> observer) {
    observers_.push_back(std::move(observer));
}

void HDRSHLBacklight::setFactor(float factor, int64_t reason) {
    const float from = factor_;
    // Observers may add others while being told; tell the ones present now.
    auto observers = observers_;
    for (auto& w : observers)
        if (auto o = w.lock()) o->backlightWillChange(from, factor, reason);
    factor_ = factor;
    KESTROS_LOG(log::kInfo, "Backlight: factor {} -> {} for reason {}", from, factor, reason);
    for (auto& w : observers)
        if (auto o = w.lock()) o->backlightDidChange(factor, reason);
}
