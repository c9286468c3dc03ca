#include "Whirlex/Wrist/WLXWristDetectionSensor.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
namespace cat = kestros::wlx::WLXLogCategory;

namespace {

constexpr const char* kOWDPrefix = "com.quillon.Whirlex.OWD";

// A statistics key under the detection's prefix.
std::string owdKey(std::string_view suffix) { return std::string(kOWDPrefix).append(suffix); }

void tally(const std::string& key) { metrics::addValueForScalarKey(key, 1); }

std::shared_ptr<WLXDeviceLockManager> lockManager() { return WLXDeviceLockManager::sharedInstance(); }

// The key bag's lock state as the statistics name it: 0 unlocked, 1 locked, 3 no passcode.
int keyBagLockState() {
    auto lock = lockManager();
    if (!lock->deviceHasPasscodeSet()) return 3;
    return lock->isPasscodeLocked() ? 1 : 0;
}

double now() { return time::absoluteTime(); }

}  // namespace

// --- time-out source

double WLXWristDetectionTimeoutSource::preferredTimeout() const {
    auto lock = lockManager();
    if (lock->deviceHasPasscodeSet() && !lock->isPasscodeLocked() && !hasStartedUnlockedWristDetection_) return 11.0;
    return 6.0;
}

void WLXWristDetectionTimeoutSource::wristDetectionDidBegin() {
    auto lock = lockManager();
    if (lock->deviceHasPasscodeSet() && !lock->isPasscodeLocked()) hasStartedUnlockedWristDetection_ = true;
}

// --- time-out observers

void WLXOWDTimeoutTallydObserver::wristDetectionSensorDidBegin(WLXWristDetectionSensor&) {
    if (shouldLogNextEvent_) logDetectionStartedAfterTimeout();
    lastBeginDate_ = now();
    shouldLogNextEvent_ = false;
}

void WLXOWDTimeoutTallydObserver::wristDetectionSensorDidTimeout(WLXWristDetectionSensor&) {
    logTimeout();
    shouldLogNextEvent_ = true;
}

void WLXOWDTimeoutTallydObserver::wristDetectionSensorDidReceiveProximityEvent(WLXWristDetectionSensor&) {
    if (!shouldLogNextEvent_) return;
    logProximityEventReceivedAfterTimeout();
    shouldLogNextEvent_ = false;
}

void WLXOWDTimeoutPasscodeEnabledTallydObserver::wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) {
    WLXOWDTimeoutTallydObserver::wristDetectionSensorDidBegin(sensor);
    lastUnlockState_ = keyBagLockState();
    if (lastUnlockState_ == 0) hasUnlocked_ = true;
    if (hasUnlocked_) ++postUnlockWristDetectionStartCount_;
    performLogIfPossible([](const std::string& prefix) {
        tally(prefix + ".started");
        tally(owdKey(".passcodeEnabled.started"));
    });
}

void WLXOWDTimeoutPasscodeEnabledTallydObserver::logTimeout() {
    WLXOWDTimeoutTallydObserver::logTimeout();
    performLogIfPossible([](const std::string& prefix) {
        tally(prefix + ".timeout");
        tally(owdKey(".passcodeEnabled.timeout"));
    });
}

std::string WLXOWDTimeoutPasscodeEnabledTallydObserver::tallydPrefix() const {
    const char* suffix = postUnlockWristDetectionStartCount_ == 0   ? ".beforeUnlock"
                         : postUnlockWristDetectionStartCount_ == 1 ? ".firstAttemptAfterUnlock"
                                                                    : ".subsequentAttempt";
    return owdKey(suffix);
}

void WLXOWDTimeoutLockObserver::wristDetectionSensorDidBegin(WLXWristDetectionSensor& sensor) {
    WLXOWDTimeoutTallydObserver::wristDetectionSensorDidBegin(sensor);
    lastEventWasTimeout_ = false;
}

void WLXOWDTimeoutLockObserver::wristDetectionSensorDidTimeout(WLXWristDetectionSensor& sensor) {
    WLXOWDTimeoutTallydObserver::wristDetectionSensorDidTimeout(sensor);
    lastEventWasTimeout_ = true;
}

void WLXOWDTimeoutLockObserver::wristDetectionSensorWillReleaseLockAssertion(WLXWristDetectionSensor&) {
    wasDeviceUnlockedBeforeAssertionReleased_ = !lockManager()->isPasscodeLocked();
}

void WLXOWDTimeoutLockObserver::wristDetectionSensorDidReleaseLockAssertion(WLXWristDetectionSensor&) {
    if (lastEventWasTimeout_ && wasDeviceUnlockedBeforeAssertionReleased_ && lockManager()->isPasscodeLocked()) {
        WLXLOG(cat::kOnWrist, 5, "Device became locked after dropping lock assertion immediately following a timeout.");
        tally(owdKey(".timeoutLock"));
    }
}

void WLXOWDTimeoutBeforeFirstUnlockObserver::logTimeout() {
    if (keychain::keybag::unlockedSinceBoot()) return;
    WLXLOG(cat::kOnWrist, 5, "Timeout before first unlock");
    tally(owdKey(".timeout.beforeFirstUnlock"));
}

// --- sensor

WLXWristDetectionSensor::WLXWristDetectionSensor() {
    timeoutObservers_.push_back(std::make_shared<WLXOWDTimeoutPasscodeEnabledTallydObserver>());
    timeoutObservers_.push_back(std::make_shared<WLXOWDTimeoutLockObserver>());
    timeoutObservers_.push_back(std::make_shared<WLXOWDTimeoutBeforeFirstUnlockObserver>());
}

std::shared_ptr<WLXWristDetectionSensor> WLXWristDetectionSensor::create() {
    auto sensor = std::make_shared<WLXWristDetectionSensor>();
    sensor->proximityObservation_ = notify::NotificationCenter::defaultCenter().addWeakObserver<WLXWristDetectionSensor>(
        sensor, kWLXUIProximityBack, nullptr,
        [](WLXWristDetectionSensor& self, const notify::Notification& n) { self.handleOnWristNotification(n); });
    // The HID handler turns the proximity service's events into the notice above.
    WLXUIHIDHandler::sharedInstance();
    return sensor;
}

WLXWristDetectionSensor::~WLXWristDetectionSensor() {
    notify::NotificationCenter::defaultCenter().removeObserver(proximityObservation_);
    if (owdTimer_) owdTimer_->cancel();
    if (powerAssertionExpiry_) powerAssertionExpiry_->cancel();
    if (powerAssertion_ != 0) (void)device::releasePowerAssertion(powerAssertion_);
}

bool WLXWristDetectionSensor::canBeginWristDetection() {
    auto delegate = delegate_.lock();
    return delegate && delegate->canWristDetectionSensorBegin(*this) && !isDetectingOnWrist_;
}

void WLXWristDetectionSensor::startWristDetectionIfPossible() {
    if (canBeginWristDetection()) startWristDetectionWithTimeout(preferredTimeout());
}

void WLXWristDetectionSensor::startWristDetectionWithTimeout(double timeout) {
    bool alreadyOnWrist = false;
    if (WLXUIHIDHandler::sharedInstance()->forceWristDetect(&alreadyOnWrist)) {
        didBeginOnWristDetectionWithTimeout(timeout);
        if (metrics::powerLogShouldLogRegisteredEvent(kWLXOnWristPowerLogClient, kWLXOnWristPowerLogEvent))
            metrics::powerLogRegisteredEvent(kWLXOnWristPowerLogClient, kWLXOnWristPowerLogEvent,
                                             plist::Value::dictionary({{"event", plist::Value("forceDetect")}}));
    } else if (alreadyOnWrist) {
        WLXLOG(cat::kOnWrist, 5,
               "Force wrist detect failed because the sensor thinks we're already on wrist.  Setting wrist state to ON.");
        setOnWristState(1);
    }
}

void WLXWristDetectionSensor::didBeginOnWristDetectionWithTimeout(double timeout) {
    WLXLOG(cat::kOnWrist, 5, "Did begin on wrist detection with timeout of {} seconds", timeout);
    tally(owdKey(".started"));
    isDetectingOnWrist_ = true;

    releasePowerAssertion();
    auto assertion = device::createPowerAssertion("PreventUserIdleSystemSleep", device::kPowerAssertionLevelOn,
                                                  "com.quillon.Whirlex.OWD", "Keeping system awake while performing OWD");
    if (assertion) {
        powerAssertion_ = *assertion;
        // The platform assertion has no time-out of its own: it goes one second after the detection's.
        powerAssertionExpiry_ = dispatch::TimerSource::create(dispatch::Queue::main());
        std::weak_ptr<WLXWristDetectionSensor> weak = weak_from_this();
        powerAssertionExpiry_->setHandler([weak] {
            if (auto self = weak.lock()) self->releasePowerAssertion();
        });
        powerAssertionExpiry_->setTimer(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeout + 1)));
        powerAssertionExpiry_->resume();
    } else {
        WLXLOG(cat::kOnWrist, 5, "WLXWristDetectionSensor couldn't take power assertion - error {}", assertion.error().code());
    }

    if (!owdDetectingAssertion_) {
        WLXLOG(cat::kOnWrist, 5, "Taking lock assertion for OWD");
        owdDetectingAssertion_ =
            std::make_unique<WLXDeviceLockDisableAssertion>(1, "WLXUIOnWristManager.wristDetectionInProgress");
    }
    timeoutSource_.wristDetectionDidBegin();
    logTimeoutEventIfNeeded([](double) {
        tally(owdKey(".restartAfterTimeout"));
        WLXLOG(cat::kOnWrist, 5, "Began a new wrist detect after timing out before receiving HID event.");
    });
    enumerateTimeoutObservers([this](auto& o) { o.wristDetectionSensorDidBegin(*this); });

    const auto after = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(timeout));
    if (!owdTimer_) {
        wristDetectTriggerDate_ = now();
        owdTimer_ = dispatch::TimerSource::create(dispatch::Queue::main());
        std::weak_ptr<WLXWristDetectionSensor> weak = weak_from_this();
        owdTimer_->setHandler([weak] {
            if (auto self = weak.lock()) self->timeoutFired();
        });
        owdTimer_->setTimer(after);
        owdTimer_->resume();
    } else {
        owdTimer_->setTimer(after);
    }
    if (auto delegate = delegate_.lock()) delegate->wristDetectionSensorDidBegin(*this);
}

void WLXWristDetectionSensor::timeoutFired() {
    if (isDetectingOnWrist_) {
        WLXLOG(cat::kOnWrist, 5, "Timeout fired for OWD after {} seconds uptime", uptime());
        tally(owdKey(".timeout"));
        lastEventWasTimeout_ = true;
        lastTimeoutDate_ = now();
        enumerateTimeoutObservers([this](auto& o) { o.wristDetectionSensorDidTimeout(*this); });
    }
    endOnWristDetectionIfInProgress();
}

void WLXWristDetectionSensor::endOnWristDetectionIfInProgress() {
    if (!owdTimer_) return;
    WLXLOG(cat::kOnWrist, 5, "Did end on wrist detection");
    owdTimer_->cancel();
    owdTimer_.reset();
    enumerateTimeoutObservers([this](auto& o) { o.wristDetectionSensorWillReleaseLockAssertion(*this); });
    owdDetectingAssertion_.reset();
    enumerateTimeoutObservers([this](auto& o) { o.wristDetectionSensorDidReleaseLockAssertion(*this); });
    releasePowerAssertion();
    isDetectingOnWrist_ = false;
    if (auto delegate = delegate_.lock()) delegate->wristDetectionSensorDidEnd(*this);
}

void WLXWristDetectionSensor::releasePowerAssertion() {
    if (powerAssertionExpiry_) {
        powerAssertionExpiry_->cancel();
        powerAssertionExpiry_.reset();
    }
    if (powerAssertion_ != 0) {
        (void)device::releasePowerAssertion(powerAssertion_);
        powerAssertion_ = 0;
    }
}

void WLXWristDetectionSensor::handleOnWristNotification(const notify::Notification& n) {
    const bool contact = n.userInfo.getBool(kWLXUIProximityBackOnKey).value_or(false);
    WLXLOG(cat::kOnWrist, 5, "Got OWD proximity notification - large body contact is {}", contact ? "YES" : "NO");
    logTimeoutEventIfNeeded([this](double timeoutDate) { handleDelayedProximityEventWithTimeoutDate(timeoutDate); });
    enumerateTimeoutObservers([this](auto& o) { o.wristDetectionSensorDidReceiveProximityEvent(*this); });
    setOnWristState(contact ? 1 : 2);
    endOnWristDetectionIfInProgress();
}

void WLXWristDetectionSensor::setOnWristState(int64_t state) {
    if (state == onWristState_) return;
    onWristState_ = state;
    if (auto delegate = delegate_.lock()) delegate->wristDetectionSensorDidChangeOnWristStatus(*this);
}

void WLXWristDetectionSensor::handleDelayedProximityEventWithTimeoutDate(double timeoutDate) {
    const double d = std::fabs(now() - timeoutDate);
    WLXLOG(cat::kOnWrist, 5, "Proximity event was delayed past timeout by {} seconds", d);
    std::string key;
    if (d < 0.5) {
        key = owdKey(".timeout.<0.5s");
    } else if (d < 1) {
        key = owdKey(".timeout.0.5s-1s");
    } else if (d < 10) {
        const float f = float(d);
        long lower = long(std::floor(f)), upper = long(std::ceil(f));
        if (upper == lower) upper = lower + 1;
        key = owdKey(".timeout." + std::to_string(lower) + "s-" + std::to_string(upper) + "s");
    } else {
        key = owdKey(".timeout.>10s");
    }
    tally(key);
}

double WLXWristDetectionSensor::uptime() {
    // Field 22 of the process's stat line is its start in clock ticks after boot.
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return -1;
    std::ifstream up("/proc/uptime");
    double bootSeconds = 0;
    if (!(up >> bootSeconds)) return -1;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return -1;
    try {
        return bootSeconds - double(std::stoull(field)) / double(hz);
    } catch (...) {
        return -1;
    }
}

}  // namespace whirlex
