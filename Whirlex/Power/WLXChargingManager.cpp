/*
 * Turns AC and orientation notifications into calls on a weakly held observer list. Going on AC
 * either calls the agnostic observers at once or, when a specific observer is listed, sets a
 * waiting flag that the next orientation report resolves. Later reports while that flag is clear
 * are treated as changes, possibly delayed by a timer. Going off AC tells observers immediately
 * and again after the hysteresis time, unless the device returns first. Timers, flags and tokens
 * belong to the main thread; only the observer list is locked.
 */
#include "Whirlex/Power/WLXChargingManager.h"

#include <algorithm>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/base/Assert.h"
#include "kestros/device/Orientation.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

namespace cat = kestros::wlx::WLXLogCategory;
namespace device = kestros::device;

// ---- the observer list --------------------------------------------------------------------------

void _WLXChargingChangeObservers::addObserver(const std::shared_ptr<WLXChargingChangeObserver>& observer) {
    // Null is dropped here, but duplicates are not checked: an observer added twice is called
    // twice in a full walk and needs two removals.
    if (!observer) return;
    std::lock_guard l(observersLock_);
    observers_.push_back(observer);
}

void _WLXChargingChangeObservers::removeObserver(const WLXChargingChangeObserver* observer) {
    std::lock_guard l(observersLock_);
    for (auto& w : observers_) {
        if (w.lock().get() == observer) {
            w.reset();
            break;
        }
    }
    // Also drops entries whose observer is already destroyed. An observer that removes itself from
    // its own destructor no longer matches above, because its weak pointer has expired, and is
    // erased here instead.
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
}

bool _WLXChargingChangeObservers::observerIsSpecific(const WLXChargingChangeObserver& observer) {
    return observer.respondsToOnChargerWillAlertWithOrientation();
}

bool _WLXChargingChangeObservers::someObserversAreSpecfic() {
    bool some = false;
    iterateThroughObserversOfKind(kSpecific, [&](WLXChargingChangeObserver&, bool& stop) { some = stop = true; });
    return some;
}

void _WLXChargingChangeObservers::iterateThroughObserversOfKind(Kind kind, const Block& block) {
    // Held while the blocks run. The mutex is recursive, so a block can call back into the list on
    // the same thread, while an add from another thread waits for the walk to end.
    std::lock_guard l(observersLock_);
    bool sawEmpty = false;
    // The length is read again at every step: a block may add observers.
    for (size_t i = 0; i < observers_.size(); ++i) {
        // The strong reference lasts for the whole step, so the observer cannot be destroyed in
        // the middle of its block.
        auto observer = observers_[i].lock();
        if (!observer) {
            sawEmpty = true;
            continue;
        }
        const bool specific = observerIsSpecific(*observer);
        if (kind == kSpecific && !specific) continue;
        if (kind == kAgnostic && specific) continue;
        bool stop = false;
        block(*observer, stop);
        if (stop) break;
    }
    // Compacting waits until the loop is over so that it does not shift the indexes being walked.
    // After an early stop, only empty entries met before the stop trigger it.
    if (sawEmpty) std::erase_if(observers_, [](const auto& w) { return w.expired(); });
}

size_t _WLXChargingChangeObservers::countForTests() {
    std::lock_guard l(observersLock_);
    return observers_.size();
}

// ---- the manager --------------------------------------------------------------------------------

void WLXChargingManager::didCreate() {
    // The callbacks here hold the manager weakly, so a registration neither keeps it alive nor
    // reaches it after destruction.
    std::weak_ptr<WLXChargingManager> weak = weak_from_this();
    acToken_ = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().addObserver<WLXChargingManager>(
        weak, kHDRSHLACStatusChangedNotification,
        [](WLXChargingManager& self, const kestros::notify::Notification&) { self._acStatusChanged(); });
    // The first orientation report after a placement may come before the shell has launched and
    // be lost: once it has, the device is told what the sensor says.
    int token = -1;
    // If registration fails, didLaunchToken_ stays -1 and the destructor has nothing to cancel.
    if (kestros::notify::notify_register_dispatch(
            kestros::wlx::WLXSWhirlexDidLaunchNotification, &token, kestros::dispatch::Queue::main(), [weak](int t) {
                // One launch report is enough, so the registration ends itself. Setting the member
                // back to -1 below keeps the destructor from cancelling the same token again.
                kestros::notify::notify_cancel(t);
                auto self = weak.lock();
                if (!self) return;
                self->didLaunchToken_ = -1;
                if (!self->waitForOrientationChanges_) return;
                const auto sensed = device::currentSensorOrientation(true);
                if (sensed != device::deviceOrientation()) device::setDeviceOrientation(sensed);
            }) == kestros::notify::NOTIFY_STATUS_OK)
        didLaunchToken_ = token;
}

WLXChargingManager::~WLXChargingManager() {
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(acToken_);
    if (didLaunchToken_ != -1) kestros::notify::notify_cancel(didLaunchToken_);
    // The generating call is undone only if observation is still running, which keeps it paired
    // with the one in _beginObservingOrientationChanges.
    if (observingOrientation_) {
        device::endGeneratingDeviceOrientationNotifications();
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
    }
}

void WLXChargingManager::addObserver(const std::shared_ptr<WLXChargingChangeObserver>& observer) {
    if (!observer) return;
    observers_.addObserver(observer);
    if (_WLXChargingChangeObservers::observerIsSpecific(*observer)) {
        std::weak_ptr<WLXChargingManager> weak = weak_from_this();
        // onAC_ is not covered by the list's lock, so it is read on the main queue, where it is
        // also written. It is tested when the block runs, not when the observer was added. Joining
        // does not set the waiting flag, so an observer that arrives after the placement was
        // settled hears of the next report as a change.
        kestros::dispatch::Queue::main()->async([weak] {
            auto self = weak.lock();
            if (self && self->onAC_) self->_beginObservingOrientationChanges();
        });
    }
}

void WLXChargingManager::removeObserver(const WLXChargingChangeObserver* observer) { observers_.removeObserver(observer); }

void WLXChargingManager::setAllowOrientationChanges(bool allow) {
    // Turning this on while off AC only stores the value; a later placement that needs orientation
    // reads it in _beginObservingOrientationChanges.
    if (allow == allowOrientationChanges_) return;
    allowOrientationChanges_ = allow;
    if (allow) {
        if (onAC_) _beginObservingOrientationChanges();
    } else if (orientationChangesEnabled_) {
        _endObservingOrientationChanges();
    }
}

void WLXChargingManager::playChargingSound() {
    auto shell = Whirlex::sharedInstance();
    if (!shell || !shell->launchCompleted()) return;
    WLXLOG(cat::kBattery, 5, "playing {}", kWLXChargingSoundID);
    AudioServicesStartSystemSound(kWLXChargingSoundID);
}

bool WLXChargingManager::callAgnosticObservers() {
    bool alerted = false;
    observers_.iterateThroughObserversOfKind(_WLXChargingChangeObservers::kAgnostic,
                                             [&](WLXChargingChangeObserver& o, bool& stop) {
                                                 // The assignment ends the walk at the first observer
                                                 // that returns true, so order of registration is
                                                 // priority. With no agnostic observers the result
                                                 // stays false.
                                                 alerted = stop = o.respondsToOnChargerWillAlert() && o.onChargerWillAlert();
                                             });
    return alerted;
}

bool WLXChargingManager::callSpecificObservers(int64_t orientation) {
    bool alerted = false;
    observers_.iterateThroughObserversOfKind(_WLXChargingChangeObservers::kSpecific,
                                             [&](WLXChargingChangeObserver& o, bool& stop) {
                                                 // No check of what the observer answers is needed:
                                                 // the kSpecific filter passes only those that
                                                 // respond to this call.
                                                 alerted = stop = o.onChargerWillAlertWithOrientation(orientation);
                                             });
    return alerted;
}

void WLXChargingManager::_acStatusChanged() {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
    // With no battery status object the device counts as off AC.
    const bool onAC = battery && battery->isOnAC();
    waitForOrientationChanges_ = false;
    // An orientation call still pending belongs to the previous AC state, so it is dropped before
    // the new one is handled.
    _resetOrientationTimer();
    onAC_ = onAC;

    if (onAC) {
        // A live timer means the device left less than 0.5 s ago. Off at 0 s and on again at 0.3
        // s: observers got offCharger at 0 s, the delayed call is cancelled, and there is no alert
        // or sound. The waiting flag stays false, so the next orientation report counts as a
        // change, not as a placement.
        if (offChargeTimer_) {
            // Back within the hysteresis time: no observer hears of it.
            _resetOffChargeTimer();
        } else if (!observers_.someObserversAreSpecfic()) {
            WLXLOG(cat::kBattery, 5, "calling observers directly");
            if (callAgnosticObservers()) playChargingSound();
            return;
        } else {
            WLXLOG(cat::kBattery, 5, "waiting to call orientation observers");
            // The alert is left to _deviceOrientationDidChange, since the orientation decides
            // which observer reacts.
            waitForOrientationChanges_ = true;
        }
        _beginObservingOrientationChanges();
        return;
    }

    // Orientation reports stop before observers are told that the charger is gone.
    _endObservingOrientationChanges();
    observers_.iterateThroughObserversOfKind(_WLXChargingChangeObservers::kAll, [](WLXChargingChangeObserver& o, bool&) {
        if (o.respondsToOffChargerWithHysteresis()) o.offChargerWithHysteresis(false);
        if (o.respondsToOffCharger()) o.offCharger();
    });
    WLXLOG(cat::kBattery, 5, "off AC call delayed for {} seconds", kWLXChargingHysteresisSeconds);
    // A second off report while a timer is pending restarts the 0.5 s instead of leaving two
    // timers running.
    _resetOffChargeTimer();
    offChargeTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    std::weak_ptr<WLXChargingManager> weak = weak_from_this();
    offChargeTimer_->schedule(
        kWLXChargingHysteresisSeconds, false,
        [weak](kestros::wlx::WLXPITimer&) {
            auto self = weak.lock();
            if (!self) return;
            WLXLOG(cat::kBattery, 5, "off AC making call");
            self->observers_.iterateThroughObserversOfKind(_WLXChargingChangeObservers::kAll,
                                                           [](WLXChargingChangeObserver& o, bool&) {
                                                               if (o.respondsToOffChargerWithHysteresis())
                                                                   o.offChargerWithHysteresis(true);
                                                           });
            // The pointer itself marks the hysteresis window. Left set after firing, it would make
            // the next placement look like a quick return, and no observer would be asked to
            // alert.
            self->_resetOffChargeTimer();
        },
        kestros::dispatch::Queue::main());
}

void WLXChargingManager::_deviceOrientationDidChange() {
    KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread());
    const int64_t orientation = device::deviceOrientation();
    // Each report replaces the pending one. If reports at 0 s and 0.3 s both find an observer that
    // would alert, the first is never delivered and the second arrives at 0.8 s.
    _resetOrientationTimer();
    // First report after a placement: specific observers are asked first, and agnostic ones only
    // if none of them reacted, so at most one reaction and one sound follow.
    if (waitForOrientationChanges_) {
        bool alerted = callSpecificObservers(orientation);
        WLXLOG(cat::kBattery, 5, "called specific observers, alerted = {}", alerted ? "YES" : "NO");
        if (!alerted) {
            alerted = callAgnosticObservers();
            WLXLOG(cat::kBattery, 5, "called agnostic observers, alerted = {}", alerted ? "YES" : "NO");
        }
        if (alerted) playChargingSound();
        // Cleared even when nobody alerted, so later reports take the path below, which plays no
        // sound.
        waitForOrientationChanges_ = false;
        return;
    }
    // Only asks whether a specific observer would react, without making it do so. The answer
    // chooses between delivering now and delivering after the delay.
    bool someAlert = false;
    observers_.iterateThroughObserversOfKind(_WLXChargingChangeObservers::kSpecific,
                                             [&](WLXChargingChangeObserver& o, bool& stop) {
                                                 if (o.respondsToAlertsForOrientation() && o.alertsForOrientation(orientation))
                                                     someAlert = stop = true;
                                             });
    std::weak_ptr<WLXChargingManager> weak = weak_from_this();
    // The orientation is captured by value, so a delayed call passes on the one that was reported,
    // not the one current when the timer fires.
    auto call = [weak, orientation] {
        if (auto self = weak.lock()) self->callSpecificObservers(orientation);
    };
    if (!someAlert) {
        call();
        return;
    }
    WLXLOG(cat::kBattery, 5, "On AC, orientation change notification delayed for {} seconds", kWLXChargingHysteresisSeconds);
    onAcOrientationTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    onAcOrientationTimer_->schedule(
        kWLXChargingHysteresisSeconds, false,
        [weak, call](kestros::wlx::WLXPITimer&) {
            // The manager owns the timer and the timer owns this closure; a strong capture would
            // form a cycle.
            auto self = weak.lock();
            if (!self) return;
            if (self->onAC_) {
                WLXLOG(cat::kBattery, 5, "on AC making orientation call");
                call();
            }
            // Runs whether or not the call was made, so hasPendingOrientationTimer turns false
            // once the timer has fired.
            self->_resetOrientationTimer();
        },
        kestros::dispatch::Queue::main());
}

void WLXChargingManager::_beginObservingOrientationChanges() {
    // Several paths lead here, so a repeated call must do nothing: otherwise a second observer
    // would be registered and the first token lost.
    if (orientationChangesEnabled_ || !allowOrientationChanges_) return;
    orientationChangesEnabled_ = true;
    std::weak_ptr<WLXChargingManager> weak = weak_from_this();
    // Registered before generation begins, so the first report already has a receiver.
    orientationToken_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        device::kDeviceOrientationDidChangeNotification, nullptr, kestros::dispatch::Queue::main(),
        [weak](const kestros::notify::Notification&) {
            if (auto self = weak.lock()) self->_deviceOrientationDidChange();
        });
    observingOrientation_ = true;
    HDRSHLSystem::updateOrientationDetectionSettings();
    device::beginGeneratingDeviceOrientationNotifications();
}

void WLXChargingManager::_endObservingOrientationChanges() {
    // Two off reports in a row reach this method twice; the guard lets only one end call answer
    // the one begin call.
    if (!orientationChangesEnabled_) return;
    orientationChangesEnabled_ = false;
    device::endGeneratingDeviceOrientationNotifications();
    HDRSHLSystem::updateOrientationDetectionSettings();
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
    observingOrientation_ = false;
}

void WLXChargingManager::_resetOrientationTimer() {
    if (onAcOrientationTimer_) onAcOrientationTimer_->invalidate();
    onAcOrientationTimer_.reset();
}

void WLXChargingManager::_resetOffChargeTimer() {
    // Invalidated before release, so the timer cannot fire later even if something else still
    // holds it. Does nothing when no timer is set.
    if (offChargeTimer_) offChargeTimer_->invalidate();
    offChargeTimer_.reset();
}

}  // namespace whirlex
