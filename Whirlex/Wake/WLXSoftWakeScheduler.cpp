/*
 * Decides when a soft wake may run and starts, delays or cancels it. A request creates one
 * WLXSoftWake and either starts it or arms a timer, paired with a device wake, for one interval
 * before the alarm. When that timer fires, the dock, the backlight and the time since the display
 * went off are checked; a start that is blocked waits as pending until the display next turns off
 * in the dock. Preference changes, display events and undocking feed into the same state, which is
 * used on the main queue, so public requests hop there first.
 */
#include "Whirlex/Wake/WLXSoftWakeScheduler.h"

#include <cmath>

#include "Whirlex/Wake/WLXSoftWake.h"
#include "kestros/base/Assert.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/DisplayBrightness.h"
#include "kestros/device/ScheduledWake.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {

#define SOFTWAKELOG(...) WLXLOG(wlx::WLXLogCategory::kBacklight, 3, __VA_ARGS__)

// Serves two purposes: how long the display must have been off before a ramp, and the shortest
// lead an alarm needs to get a soft wake at all.
constexpr double kMinimumScreenOffSeconds = 10.0;
constexpr double kRescheduleSeconds = 10.0;
// Twice the reschedule delay, so a ramp put off by 10 seconds still has more than 10 seconds left
// before the alarm.
constexpr double kRescheduleMinimumLead = 20.0;
// Wall-clock seconds from 1970 to the reference date of device wakes (2001).
constexpr double kReferenceDateOffset = 978307200.0;
constexpr const char* kDisableNotification = "com.quillon.Whirlex.WLXDisableSoftwake";
constexpr const char* kIntervalNotification = "com.quillon.Whirlex.WLXSoftwakeInterval";

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Without a dock provider the device counts as undocked, which keeps a ramp from starting.
bool isDocked() {
    auto dock = wlx::WLXPIDock::provider();
    return dock && dock->isDocked();
}
// Without a backlight provider the display counts as staying off, which does not hold a ramp back.
bool backlightWillBeOn() {
    auto backlight = wlx::WLXPIBacklight::provider();
    return backlight && backlight->backlightWillScreenBeOn();
}
void assertMain() { KESTROS_ASSERT(dispatch::mainqueue::isMainThread()); }

}  // namespace

WLXSoftWakeScheduler::WLXSoftWakeScheduler() = default;

// This set-up is kept out of the constructor because weak_from_this() yields nothing until a
// shared_ptr owns the object, and each callback registered here depends on it.
void WLXSoftWakeScheduler::didCreate() {
    std::weak_ptr<WLXSoftWakeScheduler> weak = weak_from_this();
    // 1.
    steps_ = 100;
    softwakeInterval_ = 300.0f;
    initialBrightness_ = -1.0f;
    // Gives cancels a brightness to restore even if the display has not turned off since launch.
    initializeResetValues();
    // 2.
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    // Ties a notification name to a member function through a weak reference, and keeps the token
    // so the destructor can remove the observer.
    auto observe = [&](const char* name, void (WLXSoftWakeScheduler::*handler)()) {
        centreTokens_.push_back(centre.addObserver<WLXSoftWakeScheduler>(
            weak, name, [handler](WLXSoftWakeScheduler& self, const notify::Notification&) { (self.*handler)(); }));
    };
    observe(wlx::WLXPIBacklightWillTurnOff, &WLXSoftWakeScheduler::backlightWillTurnOff);
    observe(wlx::WLXPIBacklightDidTurnOff, &WLXSoftWakeScheduler::backlightDidTurnOff);
    observe(wlx::WLXPIBacklightDidTurnOn, &WLXSoftWakeScheduler::backlightDidTurnOn);
    observe(wlx::WLXPIDockDidUndockNotification, &WLXSoftWakeScheduler::didUndock);
    // 3.
    loadPreferences();
    observe("WLXUSR1SignalNotification", &WLXSoftWakeScheduler::loadPreferences);
    for (const char* name : {kDisableNotification, kIntervalNotification}) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        // The callback keeps the bare name pointer, which is fine because both names are constants
        // with static lifetime. Tokens are stored only on success, so the destructor cancels none
        // that are invalid.
        if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [weak, name](int) {
                if (auto self = weak.lock()) self->preferenceChanged(name);
            }) == notify::NOTIFY_STATUS_OK)
            namedTokens_.push_back(token);
    }
    // 4. The start timer may wake the device from sleep.
    softwakeStartTimer_ = wlx::WLXPIDispatchTimer::create(10.0, 1.0, kServiceIdentifier, dispatch::Queue::main(), [weak] {
        if (auto self = weak.lock()) self->startTimerFired();
    });
}

WLXSoftWakeScheduler::~WLXSoftWakeScheduler() {
    for (auto& t : centreTokens_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    for (int t : namedTokens_) notify::notify_cancel(t);
    if (softwakeStartTimer_) softwakeStartTimer_->cancel();
    // A device wake is registered outside this object and would otherwise outlast it.
    device::cancelWake(kServiceIdentifier);
}

void WLXSoftWakeScheduler::initializeResetValues() {
    brightnessBefore_ = device::displayBrightness();
    SOFTWAKELOG("_brightnessBefore = {}", brightnessBefore_);
}

// ---- preferences -----------------------------------------------------------------------------------

void WLXSoftWakeScheduler::loadPreferences() {
    prefs::UserDefaults defaults(wlx::kWLXSPreferencesDomain);
    double interval = defaults.doubleForKey("WLXSoftwakeInterval");
    // Written as a negation so that NaN falls back to the default along with zero and negative
    // values.
    if (!(interval > 0)) interval = 300.0;
    double maximum = defaults.doubleForKey("WLXSoftwakeMaxBrightness");
    if (!(maximum > 0) || maximum > 1) maximum = 1.0;
    const bool debug = defaults.boolForKey("WLXSoftwakeDebug");
    const bool disabled = defaults.boolForKey("WLXDisableSoftwake");
    double initial = -1.0;
    // The key's presence is tested separately because 0 is a valid starting brightness. The value
    // -1 stands for "not set" and makes startSoftwake use the brightness from before.
    if (defaults.objectForKey("WLXInitialBrightness")) {
        initial = defaults.doubleForKey("WLXInitialBrightness");
        // A start at or above the end would be no ramp: the brightness from before is used.
        if (initial < 0 || !(initial < maximum)) initial = -1.0;
    }
    std::weak_ptr<WLXSoftWakeScheduler> weak = weak_from_this();
    // The values are read on the calling thread and carried by copy, so the members change
    // together on the main queue.
    auto apply = [weak, interval, maximum, debug, disabled, initial] {
        auto self = weak.lock();
        if (!self) return;
        SOFTWAKELOG("Preferences changed, softwakeInterval = {}, maxBrightness = {}, debug = {}, disabled = {}", interval,
                    maximum, yesNo(debug), yesNo(disabled));
        self->softwakeInterval_ = float(interval);
        self->initialBrightness_ = float(initial);
        self->maxBrightness_ = float(maximum);
        self->debug_ = debug;
        self->disabled_ = disabled;
        // Disabling also ends a planned or running soft wake. When this runs from didCreate the
        // start timer does not exist yet; the cancel returns before touching it because there is
        // no soft wake.
        if (disabled) self->cancelSoftWakeNow();
    };
    if (dispatch::mainqueue::isMainThread()) apply();
    else dispatch::Queue::main()->async(apply);
}

void WLXSoftWakeScheduler::preferenceChanged(const char* name) {
    SOFTWAKELOG("received {}, reloading preferences", name);
    // Synchronised before reading, so that the reload sees what was just written from elsewhere.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).synchronize();
    loadPreferences();
}

// ---- planning --------------------------------------------------------------------------------------

void WLXSoftWakeScheduler::scheduleSoftWake(double alarmTime) {
    std::weak_ptr<WLXSoftWakeScheduler> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, alarmTime] {
        auto self = weak.lock();
        if (!self) return;
        // There is one soft wake at a time, so a new request replaces the old one, even if the new
        // alarm then turns out to be too close.
        self->cancelSoftWakeNow();
        const double t = alarmTime - time::wallSeconds();
        if (t < kMinimumScreenOffSeconds) return;
        self->softwake_ = WLXSoftWake::softwakeWithAlarmTime(alarmTime);
        // With an interval of 300, an alarm 400 seconds away arms the timer for 100 seconds from
        // now. One 120 seconds away starts at once, and its steps are shortened to fit.
        if (t >= self->softwakeInterval_) {
            self->scheduleSoftwakeStartTimer(self->softwakeStartTime());
        } else {
            SOFTWAKELOG("must be awake in {} seconds, starting softwake now", t);
            self->startSoftwake();
        }
    });
}

void WLXSoftWakeScheduler::cancelSoftWake() {
    std::weak_ptr<WLXSoftWakeScheduler> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        SOFTWAKELOG("cancelling softwake");
        self->cancelSoftWakeNow();
    });
}

double WLXSoftWakeScheduler::softwakeStartTime() const {
    return softwake_ ? softwake_->alarmTime() - double(softwakeInterval_) : time::wallSeconds();
}

void WLXSoftWakeScheduler::scheduleSoftwakeStartTimer(double date) {
    SOFTWAKELOG("scheduling softwake to start at {}", date);
    softwakeStartTimer_->scheduleForDate(date);
    // Device wakes count from 2001 and the timer from 1970, so 978307300 becomes 100. The timer
    // alone would not bring a sleeping device up.
    device::scheduleWake(kServiceIdentifier, date - kReferenceDateOffset);
}

void WLXSoftWakeScheduler::startTimerFired() {
    assertMain();
    if (!softwake_) return;
    const double now = time::wallSeconds();
    const double t = softwake_->alarmTime() - now;
    SOFTWAKELOG("start softwake timer fired at {}, timeDelta = {}", now, t);
    // One second of tolerance absorbs a slightly early timer: at 300.4 seconds before the alarm
    // the ramp starts, at 305 the timer is armed again for the proper time.
    if (t < double(softwakeInterval_) + 1.0) {
        startSoftwake();
    } else {
        SOFTWAKELOG("timer fired too early, rescheduling...");
        scheduleSoftwakeStartTimer(softwakeStartTime());
    }
}

// Runs the checks anew on each attempt, since the dock or the display may have changed since the
// timer was armed. The soft wake is kept when a check fails, so it can be tried again.
void WLXSoftWakeScheduler::startSoftwake() {
    assertMain();
    if (disabled_) {
        SOFTWAKELOG("softwake disabled, will not start");
        return;
    }
    if (!softwake_) return;
    const bool docked = isDocked();
    const bool willBeOn = backlightWillBeOn();
    if (!docked || willBeOn) {
        SOFTWAKELOG("cannot start softwake yet, isDocked = {}, willBeOn = {}", yesNo(docked), yesNo(willBeOn));
        // No timer is armed here. The retry comes from backlightDidTurnOff, which treats a pending
        // soft wake as due.
        pending_ = true;
        return;
    }
    double additional = 0;
    if (lastScreenOff_) {
        const double passed = time::wallSeconds() - *lastScreenOff_;
        // If the display went off 4 seconds ago, 6 more are needed. With no recorded time there is
        // no wait.
        if (passed < kMinimumScreenOffSeconds) additional = kMinimumScreenOffSeconds - passed;
    }
    if (additional > 0) {
        SOFTWAKELOG("screen hasn't been off long enough additionalScreenOffInterval = {}, isDocked = {}, willBeOn = {}",
                    additional, yesNo(docked), yesNo(willBeOn));
        scheduleSoftwakeStartTimer(time::wallSeconds() + additional);
        return;
    }
    // All settings go in before start(), which computes the step length from the step count and
    // sets the initial brightness immediately.
    softwake_->setSteps(steps_);
    softwake_->setInitialBrightness(initialBrightness_ >= 0 ? initialBrightness_ : brightnessBefore_);
    softwake_->setMaxBrightness(maxBrightness_);
    softwake_->setDebug(debug_);
    SOFTWAKELOG("starting softwake, initialBrightness = {}, maxBrightness = {}", softwake_->initialBrightness(),
                softwake_->maxBrightness());
    softwake_->start();
    pending_ = false;
}

void WLXSoftWakeScheduler::cancelSoftWakeNow() {
    assertMain();
    // Cleared even when there is no soft wake, so that a stale flag cannot affect the next one.
    pending_ = false;
    if (!softwake_) return;
    softwakeStartTimer_->cancel();
    device::cancelWake(kServiceIdentifier);
    // Still true after a ramp has reached the alarm and ended by itself, so a cancel after the
    // alarm restores the brightness too.
    if (softwake_->active()) {
        // The ramp is stopped before the old brightness is written, or a later step would
        // overwrite it.
        softwake_->cancel();
        SOFTWAKELOG("cancelling softwake _brightnessBefore = {}", brightnessBefore_);
        device::setDisplayBrightness(brightnessBefore_);
        device::DisplayRestoreSystemBrightness();
    }
    softwake_.reset();
}

// ---- the display and the dock ----------------------------------------------------------------------

void WLXSoftWakeScheduler::backlightWillTurnOff() {
    assertMain();
    // What a cancel restores is the brightness the wearer had, not a ramp's.
    if (!softwake_ || !softwake_->active()) initializeResetValues();
}

void WLXSoftWakeScheduler::backlightDidTurnOn() {
    assertMain();
    // With the display on there is no off period to measure; the next turn-off in the dock starts
    // a new one.
    lastScreenOff_.reset();
}

void WLXSoftWakeScheduler::backlightDidTurnOff() {
    assertMain();
    // A turn-off outside the dock is not recorded and does not revive a pending soft wake.
    if (!isDocked()) return;
    const double now = time::wallSeconds();
    lastScreenOff_ = now;
    if (softwake_) {
        if (softwake_->active()) {
            SOFTWAKELOG("user turned screen off during softwake, cancelling softwake");
            cancelSoftWakeNow();
            return;
        }
        // A timer that is not armed counts as 0 seconds remaining, which leads to a reschedule
        // below.
        const double remaining = softwakeStartTimer_->isScheduled() ? softwakeStartTimer_->fireDate() - now : 0;
        // A start at least 10 seconds away already leaves the display off long enough. One due in
        // 4 seconds is moved to 10 seconds from now.
        if (!pending_ && remaining >= kRescheduleSeconds) return;
        if (softwake_->alarmTime() - now > kRescheduleMinimumLead) {
            SOFTWAKELOG("rescheduling softwake in {} seconds (pending = {}, timeRemaining = {})", kRescheduleSeconds,
                        yesNo(pending_), remaining);
            scheduleSoftwakeStartTimer(now + kRescheduleSeconds);
        } else {
            SOFTWAKELOG("not sufficient time to reschedule, cancelling softwake (pending = {}, timeRemaining = {})",
                        yesNo(pending_), remaining);
            cancelSoftWakeNow();
        }
        return;
    }
    // In debug mode, turning the display off in the dock plans a trial run. The extra 10 seconds
    // put its start 10 seconds from now, just when the display has been off long enough.
    if (debug_) scheduleSoftWake(now + double(softwakeInterval_) + 10.0);
}

void WLXSoftWakeScheduler::didUndock() {
    assertMain();
    SOFTWAKELOG("undocked, cancelling wake");
    // A soft wake that is merely planned survives undocking. If the device is still undocked when
    // its timer fires, startSoftwake marks it pending.
    if (softwake_ && softwake_->active()) cancelSoftWake();
}

}  // namespace whirlex
