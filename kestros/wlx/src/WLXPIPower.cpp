#include "kestros/wlx/WLXPIPower.h"

#include <chrono>

#include "kestros/device/PowerAssertion.h"
#include "kestros/log/Log.h"

namespace kestros::wlx {

namespace {
std::optional<uint32_t> takeAssertion(const std::string& name) {
    auto id = device::createPowerAssertion(device::kPowerAssertionNoIdleSleep, device::kPowerAssertionLevelOn, name);
    if (!id) {
        KESTROS_LOG(log::kWarning, "power assertion {} not taken: {}", name, id.error().description());
        return std::nullopt;
    }
    return *id;
}
void releaseAssertion(std::optional<uint32_t>& id) {
    if (id) (void)device::releasePowerAssertion(*id);
    id.reset();
}
dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}
}  // namespace

// ---- balanced ----

WLXPIBalancedPowerAssertion::WLXPIBalancedPowerAssertion(std::string name) : name_(std::move(name)) {}

WLXPIBalancedPowerAssertion::~WLXPIBalancedPowerAssertion() {
    std::lock_guard lock(m_);
    releaseAssertion(assertion_);
}

void WLXPIBalancedPowerAssertion::take() {
    std::lock_guard lock(m_);
    if (count_++ == 0) assertion_ = takeAssertion(name_);
}

void WLXPIBalancedPowerAssertion::release() {
    std::lock_guard lock(m_);
    if (count_ == 0) return;
    if (--count_ == 0) releaseAssertion(assertion_);
}

int WLXPIBalancedPowerAssertion::count() const {
    std::lock_guard lock(m_);
    return count_;
}

// ---- timed ----

WLXPITimedPowerAssertion::WLXPITimedPowerAssertion(std::string name, dispatch::QueuePtr queue)
    : name_(std::move(name)), queue_(std::move(queue)) {}

std::shared_ptr<WLXPITimedPowerAssertion> WLXPITimedPowerAssertion::create(std::string name, double timeoutSeconds,
                                                                           dispatch::QueuePtr queue) {
    auto a = std::make_shared<WLXPITimedPowerAssertion>(std::move(name), std::move(queue));
    std::lock_guard lock(a->m_);
    a->assertion_ = takeAssertion(a->name_);
    if (timeoutSeconds > 0) {
        a->timer_ = dispatch::TimerSource::create(a->queue_);
        std::weak_ptr<WLXPITimedPowerAssertion> weak = a;
        a->timer_->setHandler([weak] {
            if (auto self = weak.lock()) self->release();
        });
        a->timer_->setTimer(seconds(timeoutSeconds));
        a->timer_->resume();
    }
    return a;
}

WLXPITimedPowerAssertion::~WLXPITimedPowerAssertion() {
    if (timer_) timer_->cancel();
    std::lock_guard lock(m_);
    releaseAssertion(assertion_);
}

void WLXPITimedPowerAssertion::release() {
    std::shared_ptr<dispatch::TimerSource> timer;
    {
        std::lock_guard lock(m_);
        releaseAssertion(assertion_);
        timer.swap(timer_);
    }
    if (timer) timer->cancel();
}

bool WLXPITimedPowerAssertion::isHeld() const {
    std::lock_guard lock(m_);
    return assertion_.has_value();
}

}  // namespace kestros::wlx
