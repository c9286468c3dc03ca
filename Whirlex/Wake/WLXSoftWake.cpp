/*
 * Raises the display brightness in timed steps up to an alarm time while a backlight assertion
 * keeps the display on. A repeating timer drives the steps, and a second one tickles the assertion
 * until the alarm. The ramp ends by itself on the first tick after the alarm or earlier through
 * cancel(), and both ways share one teardown. Steps and brightness levels must be set before
 * start(), which derives the step length from them and applies the first level at once.
 */
#include "Whirlex/Wake/WLXSoftWake.h"

#include "kestros/base/Assert.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/DisplayBrightness.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace whirlex {

using namespace kestros;

namespace {
#define SOFTWAKELOG(...) WLXLOG(wlx::WLXLogCategory::kBacklight, 3, __VA_ARGS__)
constexpr double kTickleSeconds = 20.0;
constexpr const char* kSoftWakeAssertionReason = "com.quillon.Whirlex.softwake";
}  // namespace

// ---- the ramp --------------------------------------------------------------------------------------

std::shared_ptr<WLXSoftWake> WLXSoftWake::softwakeWithAlarmTime(double alarmTime) {
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<WLXSoftWake>(new WLXSoftWake(alarmTime));
}

WLXSoftWake::~WLXSoftWake() {
    if (stepTimer_) stepTimer_->invalidate();
    if (tickleTimer_) tickleTimer_->invalidate();
}

void WLXSoftWake::start() {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    active_ = true;
    stepping_ = true;
    const double interval = alarmTime_ - time::wallSeconds();
    // With 300 seconds to go and 100 steps, a step lasts 3 seconds.
    const double stepDuration = interval / double(float(steps_));
    SOFTWAKELOG("_stepDuration = {}, intervalToWake = {}, _steps = {}", stepDuration, interval, steps_);
    // The timers belong to this object, so a strong reference in their callbacks would form a
    // cycle and keep it alive.
    std::weak_ptr<WLXSoftWake> weak = weak_from_this();
    stepTimer_ = std::make_shared<wlx::WLXPITimer>();
    stepTimer_->schedule(stepDuration, true, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->stepBrightness();
    });
    const double startedAt = time::wallSeconds();
    backlightAssertion_ = wlx::WLXSBacklightAssertion::create(
        kSoftWakeAssertionReason, wlx::kWLXSMainDisplayBacklight, true, true, false, interval, [startedAt, interval] {
            SOFTWAKELOG("Backlight assertion timed out after {} seconds not {}", time::wallSeconds() - startedAt,
                        interval);
        });
    tickleTimer_ = std::make_shared<wlx::WLXPITimer>();
    tickleTimer_->schedule(kTickleSeconds, true, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->tickleBacklightAssertion();
    });
    // Step 0 is applied now and not at the first tick, so step 100 of 100 falls on the alarm
    // itself.
    changeBrightness();
}

void WLXSoftWake::cancel() {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (!active_) return;
    active_ = false;
    cancelBrightnessStepping();
}

void WLXSoftWake::stepBrightness() {
    // step_ is the next step to apply, so the last level is still set when it equals steps_. Later
    // ticks only wait for the clock to pass the alarm.
    if (step_ <= steps_) {
        changeBrightness();
        return;
    }
    if (time::wallSeconds() > alarmTime_) cancelBrightnessStepping();
}

void WLXSoftWake::changeBrightness() {
    if (step_ == 0) {
        // Automatic brightness would otherwise work against the ramp; the teardown turns it on
        // again.
        device::setAutomaticBrightnessEnabled(false);
        setBrightness(initialBrightness_);
    } else {
        // Both counts are converted first, as integer division would give 0 until the last step.
        // From 0.2 to 1.0, step 50 of 100 gives 0.6.
        const float k = float(step_) / float(steps_);
        setBrightness(initialBrightness_ + k * (maxBrightness_ - initialBrightness_));
    }
    ++step_;
}

void WLXSoftWake::setBrightness(float brightness) {
    device::setDisplayBrightness(brightness);
    if (debug_)
        SOFTWAKELOG("set brightness {}, backlight factor {}, display brightness {}", brightness,
                    device::displayState().backlightFactor, device::displayBrightness());
}

void WLXSoftWake::tickleBacklightAssertion() {
    if (time::wallSeconds() >= alarmTime_) return;
    SOFTWAKELOG("tickling backlight assertion");
    if (backlightAssertion_) backlightAssertion_->tickle();
}

void WLXSoftWake::cancelBrightnessStepping() {
    // Makes a second teardown harmless, as when cancel() follows a ramp that has run out. That
    // natural end leaves active_ true, so the owner can still tell that the brightness was
    // changed.
    if (!stepping_) return;
    stepping_ = false;
    device::setAutomaticBrightnessEnabled(true);
    if (stepTimer_) stepTimer_->invalidate();
    stepTimer_.reset();
    if (tickleTimer_) tickleTimer_->invalidate();
    tickleTimer_.reset();
    if (backlightAssertion_) backlightAssertion_->invalidate();
    backlightAssertion_.reset();
}

}  // namespace whirlex
