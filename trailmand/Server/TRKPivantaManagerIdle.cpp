// User-idle determination: how long the wearer has been idle, the screen-saver hook, and the idle
// pass that suspends advertising while the wearer is away, the system idle, or the device locked,
// dimmed or behind the screen saver, after the grace period of each.

#include <algorithm>
#include <limits>

#include "kestros/device/LastUserInput.h"
#include "kestros/notify/Notify.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

double TRKDetermineNumberOfSecondsSystemHasBeenIdle() {
    double last = kestros::device::lastUserInputSeconds();
    const double now = kestros::device::monotonicSeconds();
    if (last <= 1.0) {
        TRKLog(kTRKLogFailure,
               "The platform returned a nonsensical time for the last user event, {:f}, so assuming it was about now.",
               last);
        last = now - 5;
    }
    return now < last ? 0 : now - last;
}

double TRKPivantaManager::determineNumberOfSecondsSystemHasBeenIdle() const {
    double idle = TRKDetermineNumberOfSecondsSystemHasBeenIdle() + double(settings_->debugTrailmarkTimeOffset());
    return idle > 0 ? idle : 0;
}

void TRKPivantaManager::setDeviceUILocked(bool locked) {
    const bool was = deviceUILocked_.exchange(locked);
    if (locked && !was) setDeviceLockedDeferredTime(now() + settings_->deviceLockDelayBeforeRemovingAdvertisements());
    else if (!locked) setDeviceLockedDeferredTime(std::nullopt);
}

void TRKPivantaManager::distributedNotificationHook(const std::string& name) {
    if (name == kTRKScreenSaverDidStartNotification) {
        TRKLog(kTRKLogDetail,
               "-- Received com.quillon.screensaver.didstart so setting self.screenSaverActive to YES and signalling "
               "_userIdleDetermination thread. ");
        setScreenSaverActive(true);
        setScreenSaverDeferredTime(now() + settings_->screenSaverDelayToRemovingAdvertisements());
        triggerUserIdleDetermination();
    } else if (name == kTRKScreenSaverDidStopNotification) {
        TRKLog(kTRKLogDetail,
               "-- Received com.quillon.screensaver.didstop so setting self.screenSaverActive to NO and signalling "
               "_userIdleDetermination thread. ");
        setScreenSaverActive(false);
        setScreenSaverDeferredTime(std::nullopt);
        triggerAll();
    }
}

void TRKPivantaManager::_determineWhenSystemGoesIdleThread() {
    auto token = helpersDispatchGroup_.token();
    std::lock_guard l(objectLock_);
    const double now = TRKPivantaManager::now();
    ++idleSpinCount_;

    const double idle = determineNumberOfSecondsSystemHasBeenIdle();
    const double interval = settings_->userIdleInterval();
    const double remaining = idle < interval ? interval - idle : 0;
    double next = remaining > 0 ? remaining : double(std::numeric_limits<float>::max());
    // Keeps the system awake while a grace period runs and wakes the pass when it ends.
    auto holdOff = [&](double seconds) {
        preventSystemSleepFor(seconds);
        if (seconds > 0) next = std::min(next, seconds);
    };

    // The wearer came back since the advertisement was last sent as idle.
    const double below = currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow().value_or(0);
    if (below != 0 && idle < below) {
        TRKLog(kTRKLogDetail,
               "IDLE: Signalling updateAdvertisement thread because seconds since last user activity, {}, is less than "
               "self.currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow, {}",
               long(idle), long(below));
        triggerUpdateAdvertisement();
        setCurrentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow(std::nullopt);
    } else if (below != 0 || currentAdvertisedItem()) {
        next = std::min(next, 4.0);
    }

    bool suspendReason = false;
    if (systemIsIdle()) {
        suspendReason = true;
    } else if (!settings_->unlockedSinceBoot()) {
        TRKLog(kTRKLogDetail, "-- since the device hasn't been unlocked since boot, setting shouldSuspendAdvertising = YES.");
        suspendReason = true;
    }
    // A lock or the screen saver: the advertisement survives until its deferred time.
    auto graceOf = [&](bool active, std::optional<double> (TRKPivantaManager::*get)() const,
                       void (TRKPivantaManager::*set)(std::optional<double>)) {
        if (!active) return;
        if (!haveAdvertiseableItem()) (this->*set)(std::nullopt);
        if (auto until = (this->*get)()) {
            const double left = *until - now;
            holdOff(left);
            if (!(left > 0)) {
                (this->*set)(std::nullopt);
                suspendReason = true;
            }
        } else {
            suspendReason = true;
        }
    };
    graceOf(deviceUILocked(), &TRKPivantaManager::deviceLockedDeferredTime, &TRKPivantaManager::setDeviceLockedDeferredTime);
    graceOf(screenSaverActive(), &TRKPivantaManager::screenSaverDeferredTime,
            &TRKPivantaManager::setScreenSaverDeferredTime);

    bool wanted = false;
    bool dimEnded = false;
    bool newPickDue = false;
    if (screenDimmed()) {
        if (!haveAdvertiseableItem()) setScreenDimDeferredTime(std::nullopt);
        auto until = screenDimDeferredTime();
        if (!until) {
            dimEnded = true;
        } else if (*until - now > 0) {
            holdOff(*until - now);
        } else {
            holdOff(*until - now);
            setScreenDimDeferredTime(std::nullopt);
            if (pinnedAdvertisableItem()) {
                setPinnedAdvertisableItem(nullptr);
                newPickDue = true;
            }
            dimEnded = true;
        }
    }
    if (dimEnded) {
        wanted = true;
    } else if (remaining <= 0 && !suspendReason) {
        if (weHaveAtLeastOneItemToAdvertise() && next > 1) next = 1;
        wanted = true;
    } else {
        wanted = suspendReason;
    }

    bool alwaysAdvertise = false;
    if (wanted) {
        auto current = currentAdvertisedItem();
        alwaysAdvertise = current && current->eligibleToAlwaysAdvertise();
        if (!alwaysAdvertise) {
            auto pick = determineItemToAdvertiseForRelavo();
            alwaysAdvertise = pick && pick->eligibleToAlwaysAdvertise();
        }
    }

    const bool suspend = wanted && !alwaysAdvertise;
    if (suspend != systemHasSuspendedAdvertisements()) {
        setSystemHasSuspendedAdvertisements(suspend);
        const int idleToken = systemIdleActivityNotificationToken();
        // While advertising is suspended the system's idle notification says when to look again.
        if (suspend) {
            if (systemIsIdle()) next = 0.5;
            if (idleActivityNotificationHasBeenSuspended()) {
                if (idleToken > 0) kestros::notify::notify_resume(idleToken);
                setIdleActivityNotificationHasBeenSuspended(false);
            }
        } else if (!idleActivityNotificationHasBeenSuspended()) {
            if (idleToken > 0) kestros::notify::notify_suspend(idleToken);
            setIdleActivityNotificationHasBeenSuspended(true);
        }
        triggerPickingNewAdvertisedItem();
    }
    if (newPickDue) triggerPickingNewAdvertisedItem();
    triggerUserIdleDetermination(next);
}

}  // namespace trailmand
