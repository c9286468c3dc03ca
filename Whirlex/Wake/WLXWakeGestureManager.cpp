/*
 * Turns wrist gestures from the motion service into wake and sleep actions for observers. A
 * detected gesture at once blocks idle sleep and records its time, then the main queue either
 * extends a lit screen or calls the observers and posts a notification; a cancelled gesture takes
 * the sleep path, unless the screen is off, sleep gestures are disabled or the user is active.
 * Backlight changes end the processing of a wake, close its timing record and start the watch for
 * first activity. Preferences switch gesture updates and a process-wide assertion against idle
 * sleep, and system-sleep queries are answered from the same state.
 */
#include "Whirlex/Wake/WLXWakeGestureManager.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPIPower.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSWakeGesture.h"

namespace whirlex {

using namespace kestros;

namespace {

// The shell's power lines are switched by its backlight logging key.
constexpr uint64_t kLog = wlx::WLXLogCategory::kBacklight;
#define WAKELOG(...) WLXLOG(kLog, 3, __VA_ARGS__)

// Registration in didCreate() and removal in the destructor must use this same name, or the idle
// monitor would keep the action.
constexpr const char* kIdleAction = "WLXWakeGestureManager_UserIdleAction";
constexpr const char* kIdleReason = "WLXWakeGestureManager_UserIdleReason";
constexpr const char* kDisallowWakeGestureKey = "kDisallowWakeGestureSetting";
constexpr const char* kAllowSleepKey = "kAllowSleepSetting";
constexpr const char* kDisallowWakeGestureNotification = "com.quillon.Whirlex.kDisallowWakeGestureSetting";
constexpr const char* kAllowSleepNotification = "com.quillon.Whirlex.kAllowSleepSettingChanged";
constexpr const char* kCounterPrefix = "com.quillon.Whirlex.wakeGesture.";
constexpr double kTickleSeconds = 5.0;
// How long after the screen turns on unidleTimerFired() checks for a user who was active all
// along.
constexpr double kUnidleWatchSeconds = 0.35;
// 21600 seconds are 6 hours.
constexpr double kPreferenceReportSeconds = 21600.0;

// The idle-sleep preference's assertion is the process's, not one manager's.
std::mutex gPreferenceAssertionMutex;
// Holds a value exactly while the assertion is held, which keeps it from being created twice or
// released twice.
std::optional<uint32_t> gPreferenceAssertion;

// The monotonic clock in milliseconds, kept in 64 bits so that a long uptime does not wrap it;
// a gesture at the clock's zero still counts as recorded.
int64_t nowMS() {
    // In the gesture time fields 0 means "nothing recorded", so a clock reading of 0 is returned
    // as 1.
    int64_t ms = int64_t(HDRSHLMonotonicTimeMS());
    return ms > 0 ? ms : 1;
}

std::shared_ptr<HDRSHLBacklight> backlight() { return HDRSHLBacklight::sharedInstanceIfExists(); }
// Counts a missing backlight object as a dark screen.
bool backlightScreenOn() {
    auto b = backlight();
    return b && b->screenOn();
}
// Restarts the idle countdown of a lit screen, so it stays on for another 5 seconds without input.
void tickleBacklight() {
    if (auto b = backlight()) b->offWhenIdleForReason("WLXUIBacklightOffReason", kTickleSeconds);
}
void addToCounter(const std::string& key) {
    dispatch::Queue::main()->async([key] { metrics::addValueForScalarKey(key, 1); });
}
// A null name for any other state makes the caller skip its log line.
const char* gestureStateName(int64_t state) {
    switch (state) {
        case device::kWakeGestureStateUnknown: return "Unknown";
        case device::kWakeGestureStateDetected: return "Detected";
        case device::kWakeGestureStateCancelled: return "Cancelled";
        default: return nullptr;
    }
}

}  // namespace

WLXWakeGestureManager::WLXWakeGestureManager() {
    KESTROS_LOG(log::kNotice, "Creating WLXWakeGestureManager sharedInstance");
}

// Runs after construction because weak_from_this() and shared_from_this() need an owning
// shared_ptr. The order matters: the notify queue and the gesture manager must exist before the
// steps that use them, and the delegate is set before loading the preference can start updates.
void WLXWakeGestureManager::didCreate() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    // 1. The queue that only posts the activity-after-wake notification.
    notifyQueue_ = dispatch::Queue::createSerial("com.quillon.whirlexplugins.timerwake",
                                                 dispatch::Queue::global(dispatch::Priority::Default));
    // 2. The motion service's wake-gesture manager.
    wakeGestureManager_ = device::WakeGestureManager::sharedManager();
    wakeGestureManager_->setDelegate(std::static_pointer_cast<device::WakeGestureDelegate>(shared_from_this()));
    WAKELOG("Created wake gesture manager {}", static_cast<const void*>(wakeGestureManager_.get()));
    // 3. The system-sleep observer.
    startSleepObserver();
    // 4. The preferences.
    loadWakeGesturePreference();
    setWakeGesturePreferenceLoggingTimer();
    loadIdleSleepPreference();
    // 5. Their change notifications.
    auto observeNamed = [this, weak](const char* name, void (WLXWakeGestureManager::*reload)()) {
        // The token is kept only if registration succeeded, so the destructor cancels no invalid
        // one. The handler captures the manager weakly; this is used only while didCreate() runs.
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(name, &token, dispatch::Queue::main(), [weak, reload](int) {
                if (auto self = weak.lock()) ((*self).*reload)();
            }) == notify::NOTIFY_STATUS_OK)
            namedTokens_.push_back(token);
    };
    observeNamed(kAllowSleepNotification, &WLXWakeGestureManager::loadIdleSleepPreference);
    observeNamed(kDisallowWakeGestureNotification, &WLXWakeGestureManager::loadWakeGesturePreference);
    // 6. The crown and wrist sides.
    // Taken once the orientation service exists; until then the settings are its defaults.
    if (WLXUIUserSpecifiedOrientation::exists()) orientationSettings_ = WLXUIUserSpecifiedOrientation::sharedInstance();
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    centreTokens_.push_back(centre.addObserver<WLXWakeGestureManager>(
        weak, "WLXUIUserSpecifiedOrientationInvertedUIChangedNotification",
        [](WLXWakeGestureManager& self, const notify::Notification&) { self.crownOrientationChanged(); }));
    centreTokens_.push_back(centre.addObserver<WLXWakeGestureManager>(
        weak, "WLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification",
        [](WLXWakeGestureManager& self, const notify::Notification&) { self.wristOrientationChanged(); }));
    // The observers above report only later changes, so the current crown and wrist sides are
    // passed on once here.
    crownOrientationChanged();
    wristOrientationChanged();
    // 7. The wearer's idleness, at a very short idle time: any touch ends it.
    auto idleMonitor = HDRSHLUserIdleMonitor::sharedInstance();
    // These two callbacks maintain userIdle_, which the sleep gesture and the activity
    // notification both depend on.
    idleMonitor->registerIdlingAction(
        kIdleAction, [weak] { if (auto self = weak.lock()) self->userIdle(); },
        [weak] { if (auto self = weak.lock()) self->userUnidle(); });
    idleMonitor->setIdleSeconds(0.005, kIdleReason, kIdleAction);
    // 8. The backlight.
    for (const char* name : {wlx::WLXPIBacklightDidTurnOn, wlx::WLXPIBacklightDidTurnOff})
        centreTokens_.push_back(centre.addObserver<WLXWakeGestureManager>(
            weak, name, [](WLXWakeGestureManager& self, const notify::Notification&) { self.backlightDidChange(); }));
}

// Undoes what didCreate() registered. The callbacks hold the manager weakly, so one already queued
// finds nothing to call.
WLXWakeGestureManager::~WLXWakeGestureManager() {
    KESTROS_LOG(log::kNotice, "WLXWakeGestureManager dealloc called");
    if (wakeGestureManager_) {
        // The delegate is cleared before updates stop, so that a last gesture does not reach an
        // object under destruction.
        wakeGestureManager_->setDelegate({});
        wakeGestureManager_->stopWakeGestureUpdates();
    }
    for (auto& t : centreTokens_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    for (int t : namedTokens_) notify::notify_cancel(t);
    if (sleepObserver_) (void)device::deregisterForSystemPower(sleepObserver_);
    if (unidleTimer_) unidleTimer_->invalidate();
    if (wakeGesturePreferenceLoggingTimer_) wakeGesturePreferenceLoggingTimer_->invalidate();
    if (auto monitor = HDRSHLUserIdleMonitor::sharedInstanceIfExists()) monitor->unregisterIdlingAction(kIdleAction);
    // The assertion belongs to the process but is released with this manager; a later one takes it
    // again when it loads the preference.
    std::lock_guard l(gPreferenceAssertionMutex);
    if (gPreferenceAssertion) {
        (void)device::releasePowerAssertion(*gPreferenceAssertion);
        gPreferenceAssertion.reset();
    }
}

// ---- motion service ------------------------------------------------------------------------------

void WLXWakeGestureManager::startWakeGestureUpdates() {
    WAKELOG("Starting wake gesture updates");
    wakeGestureManager_->startWakeGestureUpdates();
}

void WLXWakeGestureManager::stopWakeGestureUpdates() {
    WAKELOG("Stopping wake gesture updates");
    wakeGestureManager_->stopWakeGestureUpdates();
}

// The entry point for gesture events. The detected state starts a wake and the cancelled state
// requests sleep; other states are at most logged.
void WLXWakeGestureManager::wakeGestureManagerDidUpdateWakeGesture(device::WakeGestureManager&, int64_t state) {
    if (const char* name = gestureStateName(state)) WAKELOG("Wake gesture updated to {}", name);
    if (state == device::kWakeGestureStateDetected) {
        // The least possible here, so that the device cannot idle-sleep before the main queue acts.
        processingWakeGesture_ = true;
        metrics::tracePoint(0x2BB80190u);
        {
            auto assertion = wlx::WLXPITimedPowerAssertion::create("com.quillon.Whirlex.WakeGestureManager", 1.0);
            // The assertion is created before the lock is taken and only stored under it, so the
            // lock is held briefly. Storing it replaces the one of an earlier gesture.
            std::lock_guard l(assertionMutex_);
            idleSleepAssertion_ = std::move(assertion);
        }
        HDRSHLStartWakeDurationTimer("wakeGestureMS");
        int64_t none = 0;
        // Stores the time only if none is recorded, so repeated detections keep the first one:
        // with gestures at 1000 and 1400 ms, the interval read at 1500 ms is 0.5 s.
        wakeGestureTimeMS_.compare_exchange_strong(none, nowMS());
        wakeGestureDetected();
    } else if (state == device::kWakeGestureStateCancelled) {
        int64_t none = 0;
        // The first cancellation is kept in the same way, until the sleep notification has been
        // posted.
        sleepGestureTimeMS_.compare_exchange_strong(none, nowMS());
        sleepGestureDetected();
    }
}

// Looks for the settings again if didCreate() was too early for them. Without settings the result
// is not inverted, which means crown on the right.
void WLXWakeGestureManager::crownOrientationChanged() {
    if (!orientationSettings_ && WLXUIUserSpecifiedOrientation::exists())
        orientationSettings_ = WLXUIUserSpecifiedOrientation::sharedInstance();
    const bool inverted = orientationSettings_ && orientationSettings_->isInverted();
    WAKELOG("Setting wake gesture crown orientation to {}", inverted ? "Crown on Left" : "Crown on Right");
    wakeGestureManager_->setCrownOrientationRight(!inverted);
}

// Works like crownOrientationChanged(); without settings the left wrist is assumed.
void WLXWakeGestureManager::wristOrientationChanged() {
    if (!orientationSettings_ && WLXUIUserSpecifiedOrientation::exists())
        orientationSettings_ = WLXUIUserSpecifiedOrientation::sharedInstance();
    const bool right = orientationSettings_ && orientationSettings_->isWornOnRightArm();
    WAKELOG("Setting wake gesture wrist orientation to {}", right ? "Right Wrist" : "Left Wrist");
    wakeGestureManager_->setWristOrientationRight(right);
}

// ---- observers -----------------------------------------------------------------------------------

void WLXWakeGestureManager::addObserver(std::weak_ptr<WLXWakeGestureObserver> observer) {
    std::lock_guard l(observersMutex_);
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
    observers_.push_back(std::move(observer));
}

// Removes one registration of the observer, and all expired ones whether or not it was found.
void WLXWakeGestureManager::removeObserver(const WLXWakeGestureObserver* observer) {
    std::lock_guard l(observersMutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](auto& w) {
        auto o = w.lock();
        return o && o.get() == observer;
    });
    if (it != observers_.end()) observers_.erase(it);
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
}

// Returns strong references so that callers can loop without the lock: an observer may then add or
// remove observers from its callback and cannot be destroyed while it is being called.
std::vector<std::shared_ptr<WLXWakeGestureObserver>> WLXWakeGestureManager::liveObservers() {
    std::lock_guard l(observersMutex_);
    std::vector<std::shared_ptr<WLXWakeGestureObserver>> live;
    for (auto& w : observers_)
        if (auto o = w.lock()) live.push_back(std::move(o));
    return live;
}

// ---- wake and sleep ------------------------------------------------------------------------------

void WLXWakeGestureManager::wakeGestureDetected() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const bool on = backlightScreenOn();
        metrics::tracePoint(0x2BB801B8u);
        // With the screen already lit there is nothing to wake: its time is extended and
        // processing ends here, as no backlight change would follow to end it.
        if (on) {
            tickleBacklight();
            WAKELOG("tickled backlight for {} seconds", int(kTickleSeconds));
            self->processingWakeGesture_ = false;
            self->releaseIdleSleepAssertion();
            return;
        }
        // Observers run before the notification is posted, so its receivers find the observers'
        // work already done.
        for (auto& o : self->liveObservers()) {
            o->handleWakeGesture();
            WAKELOG("called handleWakeGesture on {}", static_cast<const void*>(o.get()));
        }
        self->postNotificationForGesture(kGestureWake);
        metrics::addValueForScalarKey("com.quillon.wakegesture.fullwakerecognized", 1);
        // Processing goes on until the backlight reports that it is on.
    });
}

// A cancelled gesture first ends any wake in progress, even if no sleep follows. The screen is
// checked before queuing, the remaining conditions on the main queue.
void WLXWakeGestureManager::sleepGestureDetected() {
    stopProcessingWakeGesture();
    if (!backlightScreenOn()) {
        WAKELOG("backlight off, not sending sleep");
        return;
    }
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Checked before the user's activity, so a blocked gesture is counted but does not extend
        // the screen time.
        if (self->sleepGestureDisabled_) {
            WAKELOG("sleep gestures disabled, not sleeping");
            addToCounter(std::string(kCounterPrefix) + "sleepBlockedCount" + ".count");
            return;
        }
        // Recent input outweighs the wrist movement: the screen gets another 5 seconds instead of
        // going to sleep.
        if (!self->isUserIdle()) {
            tickleBacklight();
            WAKELOG("ignoring sleep gesture, recent user activity");
            return;
        }
        for (auto& o : self->liveObservers()) {
            o->handleSleepGesture();
            WAKELOG("called handleSleepGesture on {}", static_cast<const void*>(o.get()));
        }
        // Closes the wake record as ended by a gesture. A backlight-off that comes later finds the
        // start at 0 and so does not also count the wake as a timeout.
        self->logEndOfGesture("wakeSleepGestureCount");
        self->postNotificationForGesture(kGestureSleep);
        metrics::addValueForScalarKey("com.quillon.wakegesture.sleeprecognized", 1);
    });
}

// The flag is changed on the main queue, where sleepGestureDetected() reads it. It takes effect
// once the block runs, so a sleep block queued earlier still goes ahead.
void WLXWakeGestureManager::disableSleepGesture() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->sleepGestureDisabled_ = true;
        WAKELOG("disabled sleep gestures");
    });
}

// Queued like disableSleepGesture(), so calls from one thread take effect in the order they were
// made. It is a plain flag, not a count: one enable undoes any number of disables.
void WLXWakeGestureManager::enableSleepGesture() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->sleepGestureDisabled_ = false;
        WAKELOG("enabled sleep gestures");
    });
}

// Can be called repeatedly: the trace point is emitted only if a wake was in progress, and
// releasing without an assertion does nothing.
void WLXWakeGestureManager::stopProcessingWakeGesture() {
    if (processingWakeGesture_) metrics::tracePoint(0x2BB801BCu);
    processingWakeGesture_ = false;
    releaseIdleSleepAssertion();
}

void WLXWakeGestureManager::releaseIdleSleepAssertion() {
    std::shared_ptr<wlx::WLXPITimedPowerAssertion> assertion;
    {
        // Taken out under the lock but released outside it, so the release cannot block others on
        // assertionMutex_, and of two concurrent callers only one gets the assertion.
        std::lock_guard l(assertionMutex_);
        assertion.swap(idleSleepAssertion_);
    }
    if (assertion) assertion->release();
}

bool WLXWakeGestureManager::holdsIdleSleepAssertion() const {
    std::lock_guard l(assertionMutex_);
    return idleSleepAssertion_ && idleSleepAssertion_->isHeld();
}

// Handles both the on and the off notification by reading the actual screen state and comparing it
// with the last one seen in screenOn_.
void WLXWakeGestureManager::backlightDidChange() {
    const bool on = backlightScreenOn();
    // Comes before the check for an unchanged state, so that a repeated "on" still ends a wake in
    // progress; otherwise canSleep() would go on refusing.
    if (on) stopProcessingWakeGesture();
    if (on == screenOn_) return;
    if (on) {
        // Each time the screen turns on, one activity notification is allowed again, and it has to
        // be armed anew by idleness or by the timer.
        didNotifySinceScreenOn_ = false;
        shouldNotifyNextUnidle_ = false;
        scheduleUnidleTimer();
    } else {
        // The screen went dark with the wake record still open, so no sleep gesture closed it and
        // the wake counts as timed out.
        logEndOfGesture("wakeSleepTimeoutCount");
    }
    screenOn_ = on;
}

// ---- gesture records -----------------------------------------------------------------------------

double WLXWakeGestureManager::wakeInterval() const {
    const int64_t start = wakeGestureTimeMS_.load();
    return start == 0 ? 0.0 : double(nowMS() - start) / 1000.0;
}

double WLXWakeGestureManager::sleepInterval() const {
    const int64_t start = sleepGestureTimeMS_.load();
    return start == 0 ? 0.0 : double(nowMS() - start) / 1000.0;
}

double WLXWakeGestureManager::wakeGestureDate() const {
    const double interval = wakeInterval();
    return interval > 0 ? time::wallSeconds() - interval : time::wallSeconds();
}

double WLXWakeGestureManager::sleepGestureDate() const {
    const double interval = sleepInterval();
    return interval > 0 ? time::wallSeconds() - interval : time::wallSeconds();
}

// Reports how long the wake lasted and clears its record, so each wake is logged under one key
// only. Does nothing if no wake is recorded or no time has passed.
void WLXWakeGestureManager::logEndOfGesture(const std::string& key) {
    int64_t start = wakeGestureTimeMS_.load();
    if (start == 0) return;
    const double interval = double(nowMS() - start) / 1000.0;
    if (interval <= 0) return;
    // Clears only the start that was just measured; a different value stored in the meantime is
    // left alone.
    wakeGestureTimeMS_.compare_exchange_strong(start, 0);
    // One key yields two metrics: the duration under the name itself and a counter under the name
    // with ".count" added.
    const std::string name = kCounterPrefix + key;
    dispatch::Queue::main()->async([name, interval] {
        metrics::pushValueForDistributionKey(name, interval);
        metrics::addValueForScalarKey(name + ".count", 1);
    });
}

void WLXWakeGestureManager::postNotificationForGesture(int kind) {
    const char* name = nullptr;
    double date = 0;
    if (kind == kGestureWake) {
        name = wlx::kWLXSWakeGestureStateWakeRecognized;
        date = wakeGestureDate();
    } else if (kind == kGestureSleep) {
        name = wlx::kWLXSWakeGestureStateSleepRecognized;
        date = sleepGestureDate();
        // Cleared only after the date has been worked out from it, which lets the next
        // cancellation record a new time. The wake time stays, because logEndOfGesture() still
        // needs it.
        sleepGestureTimeMS_ = 0;
    } else {
        return;
    }
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(
        name, this, plist::Value::dictionary({{wlx::kWLXSWakeGestureDate, plist::Value::real(date)}}));
}

// ---- activity after a wake -----------------------------------------------------------------------

void WLXWakeGestureManager::scheduleUnidleTimer() {
    if (unidleTimer_) unidleTimer_->invalidate();
    unidleTimer_ = std::make_shared<wlx::WLXPITimer>();
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    unidleTimer_->schedule(kUnidleWatchSeconds, false, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->unidleTimerFired();
    });
}

bool WLXWakeGestureManager::unidleTimerScheduled() const { return unidleTimer_ && unidleTimer_->isValid(); }

// Covers a user who was already active when the screen turned on: with no change from idle to
// active, userUnidle() would not be called. The notification is therefore armed and posted here.
void WLXWakeGestureManager::unidleTimerFired() {
    if (!didNotifySinceScreenOn_ && screenOn_ && !isUserIdle()) {
        shouldNotifyNextUnidle_ = true;
        postActivityIfNeeded();
    }
    // postActivityIfNeeded() may already have cleared the timer, hence the check for null.
    if (unidleTimer_) unidleTimer_->invalidate();
    unidleTimer_.reset();
}

// Arms the notification for the next touch, but only while the screen is on and none has been
// posted since it lit up.
void WLXWakeGestureManager::userIdle() {
    userIdle_ = true;
    if (!didNotifySinceScreenOn_ && screenOn_) shouldNotifyNextUnidle_ = true;
}

void WLXWakeGestureManager::userUnidle() {
    // Set before posting, so that isUserIdle() already reports activity. Without an earlier arming
    // the call below does nothing.
    userIdle_ = false;
    postActivityIfNeeded();
}

// Posts at most once per screen-on: didNotifySinceScreenOn_ prevents arming again until
// backlightDidChange() clears it. The pending timer is dropped, as its question is answered.
void WLXWakeGestureManager::postActivityIfNeeded() {
    if (!shouldNotifyNextUnidle_ || !screenOn_) return;
    notifyQueue_->async([] { notify::notify_post(wlx::kWLXSDedoZeduzedeAfterWake); });
    didNotifySinceScreenOn_ = true;
    shouldNotifyNextUnidle_ = false;
    if (unidleTimer_) unidleTimer_->invalidate();
    unidleTimer_.reset();
}

// ---- preferences ---------------------------------------------------------------------------------

void WLXWakeGestureManager::loadWakeGesturePreference() {
    prefs::UserDefaults defaults(wlx::kWLXSPreferencesDomain);
    defaults.synchronize();
    if (defaults.boolForKey(kDisallowWakeGestureKey)) {
        stopWakeGestureUpdates();
        int expected = 1;
        if (wakeGestureEnabled_.compare_exchange_strong(expected, 0)) WAKELOG("Wake gesture disabled due to default");
        else WAKELOG("Wake gesture already disabled, unchanged");
    } else {
        startWakeGestureUpdates();
        int expected = 0;
        if (wakeGestureEnabled_.compare_exchange_strong(expected, 1)) WAKELOG("Wake gesture enabled (no default)");
        else WAKELOG("Wake gesture not enabled no default");
    }
    // Reported after the flag is settled, so that the metric shows the new state.
    reportWakeGesturePreference();
}

void WLXWakeGestureManager::reportWakeGesturePreference() {
    metrics::setValueForScalarKey(std::string(kCounterPrefix) + "gestureEnabled", wakeGestureEnabled_.load());
}

// Reports at once and then every 6 hours. A timer that is still valid is kept, so calling this
// again does not double the reports.
void WLXWakeGestureManager::setWakeGesturePreferenceLoggingTimer() {
    if (wakeGesturePreferenceLoggingTimer_ && wakeGesturePreferenceLoggingTimer_->isValid()) return;
    reportWakeGesturePreference();
    wakeGesturePreferenceLoggingTimer_ = std::make_shared<wlx::WLXPITimer>();
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    wakeGesturePreferenceLoggingTimer_->schedule(kPreferenceReportSeconds, true, [weak](wlx::WLXPITimer&) {
        if (auto self = weak.lock()) self->reportWakeGesturePreference();
    });
}

// Keeps the process-wide assertion in line with the preference: held while sleep is not allowed,
// released once it is. The work is queued, so the preference is not yet applied when this returns.
void WLXWakeGestureManager::loadIdleSleepPreference() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        prefs::UserDefaults defaults(wlx::kWLXSPreferencesDomain);
        defaults.synchronize();
        self->allowSleep_ = defaults.boolForKey(kAllowSleepKey);
        // The main queue alone is not enough protection, since the destructor and
        // holdsIdleSleepPreferenceAssertion() also use the assertion and are not tied to it.
        std::lock_guard l(gPreferenceAssertionMutex);
        if (self->allowSleep_ && gPreferenceAssertion) {
            (void)device::releasePowerAssertion(*gPreferenceAssertion);
            gPreferenceAssertion.reset();
        } else if (!self->allowSleep_ && !gPreferenceAssertion) {
            auto id = device::createPowerAssertion(device::kPowerAssertionNoIdleSleep, device::kPowerAssertionLevelOn,
                                                   "com.quillon.systemapp.kynetrawakegesture");
            // A failure leaves the flag clear, so the next load tries again.
            if (id) gPreferenceAssertion = *id;
        }
    });
}

bool WLXWakeGestureManager::holdsIdleSleepPreferenceAssertion() {
    std::lock_guard l(gPreferenceAssertionMutex);
    return gPreferenceAssertion.has_value();
}

// ---- system sleep --------------------------------------------------------------------------------

bool WLXWakeGestureManager::canSleep() const {
    if (processingWakeGesture_) return false;
    return sleepIsAllowed();
}

void WLXWakeGestureManager::startSleepObserver() {
    std::weak_ptr<WLXWakeGestureManager> weak = weak_from_this();
    // The handler needs the connection to answer, but the connection is only returned by the
    // registration that takes the handler. This shared slot is filled afterwards, and holds it
    // weakly so that the handler does not keep its own connection alive.
    auto connection = std::make_shared<std::weak_ptr<device::PowerConnection>>();
    auto registered = device::registerForSystemPower(
        dispatch::Queue::main(), [weak, connection](uint32_t message, int64_t notificationId) {
            auto c = connection->lock();
            switch (message) {
                case device::kIOMessageCanSystemSleep: {
                    auto self = weak.lock();
                    // If the manager is gone, sleep is allowed, so a leftover handler does not
                    // keep the device awake.
                    const bool answer = !self || self->canSleep();
                    WAKELOG("Device can sleep returning {}", answer ? "YES" : "NO");
                    // An answer needs the connection; once it has been released there is nothing
                    // to reply through.
                    if (!c) return;
                    if (answer) (void)device::allowPowerChange(c, notificationId);
                    else (void)device::cancelPowerChange(c, notificationId);
                    return;
                }
                case device::kIOMessageSystemWillSleep:
                    WAKELOG("Device will sleep");
                    // At this stage sleep can no longer be refused, only acknowledged, and the
                    // system waits for that acknowledgement.
                    if (c) (void)device::allowPowerChange(c, notificationId);
                    return;
                case device::kIOMessageSystemWillPowerOn: WAKELOG("Device will wake up"); return;
                case device::kIOMessageSystemHasPoweredOn: WAKELOG("Device woke up"); return;
                default: return;
            }
        });
    // If registration fails, sleepObserver_ stays empty, the destructor skips deregistering, and
    // canSleep() is not consulted by the system.
    if (registered) {
        sleepObserver_ = *registered;
        *connection = sleepObserver_;
    } else {
        KESTROS_LOG(log::kErr, "WLXWakeGestureManager: cannot observe system sleep");
    }
}

}  // namespace whirlex
