#include "Whirlex/Backlight/WLXDNDGestureManager.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <typeinfo>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {

// The gesture's lines go to the first log category.
constexpr uint64_t kCategory = uint64_t(1) << 0;
#define DNDLOG(...) WLXLOG(kCategory, 5, __VA_ARGS__)

// A source's class as the log names it: without its namespaces.
std::string sourceClassName(const WLXDNDSource& source) {
    const char* mangled = typeid(source).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

time::Duration seconds(double s) {
    return std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

std::shared_ptr<WLXDNDGestureManager> WLXDNDGestureManager::sharedManager() {
    static std::mutex m;
    static std::shared_ptr<WLXDNDGestureManager> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<WLXDNDGestureManager> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::shared_ptr<WLXDNDGestureManager> made;
    {
        std::lock_guard lock(m);
        if (!shared) made = shared = std::make_shared<WLXDNDGestureManager>();
        else return shared;
    }
    made->registerForNotifications();
    return made;
}

WLXDNDGestureManager::WLXDNDGestureManager() { DNDLOG("WLXDNDGesture: Starting WLXDNDGestureManager"); }

WLXDNDGestureManager::~WLXDNDGestureManager() {
    unregisterForNotifications();
    if (powerAssertion_) (void)device::releasePowerAssertion(powerAssertion_);
}

void WLXDNDGestureManager::registerForNotifications() {
    if (coveredObserver_) return;
    std::weak_ptr<WLXDNDGestureManager> weak = weak_from_this();
    coveredObserver_ = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXUIScreenCovered, nullptr, [weak](const notify::Notification& n) {
            if (auto self = weak.lock()) self->handleScreenCoveredNotification(n);
        });
}

void WLXDNDGestureManager::unregisterForNotifications() {
    if (!coveredObserver_) return;
    notify::NotificationCenter::defaultCenter().removeObserver(*coveredObserver_);
    coveredObserver_.reset();
}

void WLXDNDGestureManager::addDNDSource(std::weak_ptr<WLXDNDSource> source) {
    std::erase_if(sources_, [](auto& w) { return w.expired(); });
    auto added = source.lock();
    if (!added) return;
    for (auto& w : sources_)
        if (w.lock() == added) return;
    sources_.push_back(std::move(source));
}

void WLXDNDGestureManager::removeDNDSource(const WLXDNDSource* source) {
    std::erase_if(sources_, [&](auto& w) {
        auto s = w.lock();
        return !s || s.get() == source;
    });
}

void WLXDNDGestureManager::handleScreenCoveredNotification(const notify::Notification& notification) {
    screenCovered_ = notification.userInfo.getBool(kWLXUIScreenCoveredKey).value_or(false);
    if (screenCovered_) {
        screenDidBecomeCovered();
        return;
    }
    DNDLOG("WLXDNDGesture: DND Gesture: screen uncovered.");
    if (state_ == WLXDNDGestureStatePossible) fail();
    reset();
}

void WLXDNDGestureManager::screenDidBecomeCovered() {
    DNDLOG("WLXDNDGesture: DND Gesture: screen covered.  Attempting recognition");
    beginRecognitionIfPossible();
    // Whatever the gesture does, the covered screen goes dark and quiet at once.
    if (auto backlight = HDRSHLBacklight::activeInstance()) backlight->offForReason(kWLXDNDGestureBacklightReason);
    if (WLXSoundController::exists()) WLXSoundController::sharedInstance()->stopAllSounds();
    std::weak_ptr<WLXDNDGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->after(seconds(kWLXDNDGestureAlertDismissalDelay), [weak] {
        if (auto self = weak.lock()) self->dismissAlertsAndNavigate();
    });
}

void WLXDNDGestureManager::dismissAlertsAndNavigate() {
    screenCovered();
    if (auto main = WLXUIMainViewController::current()) main->navigateToStickyAppOrClock();
}

void WLXDNDGestureManager::screenCovered() {
    if (WLXAlertManager::exists()) WLXAlertManager::sharedInstance()->autoDismissDisplayedAlertsBecauseScreenCovered();
}

void WLXDNDGestureManager::beginRecognitionIfPossible() {
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    shell.synchronize();
    if (auto enabled = shell.objectForKey(kWLXCoverToMuteKey); enabled && !enabled->truthValue()) {
        DNDLOG("WLXDNDGesture: DND Gesture: cover-to-mute not enabled");
        return;
    }
    if (state_ != WLXDNDGestureStatePossible) return;
    std::erase_if(sources_, [](auto& w) { return w.expired(); });
    auto sources = sources_;
    for (auto& w : sources) {
        auto source = w.lock();
        if (!source || !source->shouldDNDGestureRecognize()) continue;
        DNDLOG("WLXDNDGesture: Source <{} {}> wants gesture recognition.", sourceClassName(*source),
               static_cast<const void*>(source.get()));
        startGestureRecognitionWithTimeout(kWLXDNDGestureRecognitionTimeout);
        return;
    }
    DNDLOG("WLXDNDGesture: Attempted to recognize but failing because no source wanted recognition");
    fail();
}

void WLXDNDGestureManager::startGestureRecognitionWithTimeout(double timeout) {
    DNDLOG("WLXDNDGesture: Starting gesture recognition with timeout {}", timeout);
    const uint64_t generation = ++timerGeneration_;
    timerScheduled_ = true;
    std::weak_ptr<WLXDNDGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->after(seconds(timeout), [weak, generation] {
        auto self = weak.lock();
        if (!self || !self->timerScheduled_ || self->timerGeneration_ != generation) return;
        self->timerScheduled_ = false;
        self->gestureTimerFired();
    });
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock())
            wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureStartedRecognitionNotification, self.get());
    });
    takePowerAssertion(timeout + 1.0);
}

void WLXDNDGestureManager::takePowerAssertion(double timeout) {
    cleanupPowerAssertion();
    auto id = device::createPowerAssertion(kWLXDNDGesturePowerAssertionType, device::kPowerAssertionLevelOn,
                                           kWLXDNDGesturePowerAssertionName, kWLXDNDGesturePowerAssertionDetails);
    if (!id) {
        KESTROS_LOG(log::kErr, "WLXDNDGestureManager couldn't take power assertion - error {}", id.error().code());
        return;
    }
    powerAssertion_ = *id;
    // The assertion ends by its time-out if nobody releases it first.
    const uint64_t generation = ++powerAssertionGeneration_;
    std::weak_ptr<WLXDNDGestureManager> weak = weak_from_this();
    dispatch::Queue::main()->after(seconds(timeout), [weak, generation] {
        auto self = weak.lock();
        if (!self || self->powerAssertionGeneration_ != generation || !self->powerAssertion_) return;
        (void)device::releasePowerAssertion(self->powerAssertion_);
        self->powerAssertion_ = 0;
    });
}

void WLXDNDGestureManager::gestureTimerFired() {
    DNDLOG("WLXDNDGesture: Timer fired - screen is {}", screenCovered_ ? "Covered" : "Uncovered");
    if (screenCovered_) recognizeIfPossibleWithEventTime(time::ticks());
}

void WLXDNDGestureManager::recognizeIfPossibleWithEventTime(uint64_t ticks) {
    if (state_ != WLXDNDGestureStatePossible) return;
    DNDLOG("WLXDNDGesture: DND Gesture recognized! (hidEvent timestamp={})", ticks);
    WLXHapticEventLog::sharedInstance()->recordEvent(kWLXDNDGestureHapticEvent, double(ticks));
    state_ = WLXDNDGestureStateRecognized;
    cleanupPowerAssertion();
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureDidRecognizeNotification, this);
    if (auto d = delegate()) d->gestureManagerDidRecognizeDNDGesture(*this);
}

void WLXDNDGestureManager::fail() {
    DNDLOG("WLXDNDGesture: DND gesture state FAILED");
    state_ = WLXDNDGestureStateFailed;
    cancelGestureTimer();
    cleanupPowerAssertion();
}

void WLXDNDGestureManager::reset() {
    DNDLOG("WLXDNDGesture: Resetting DND gesture state");
    state_ = WLXDNDGestureStatePossible;
    cleanupPowerAssertion();
}

void WLXDNDGestureManager::resetIfNeeded() {
    if (state_ != WLXDNDGestureStatePossible) reset();
}

void WLXDNDGestureManager::cancelGestureTimer() {
    DNDLOG("WLXDNDGesture: Cancelling gesture timer");
    ++timerGeneration_;
    timerScheduled_ = false;
}

void WLXDNDGestureManager::cleanupPowerAssertion() {
    DNDLOG("WLXDNDGesture: Cleanup power assertion if needed");
    if (powerAssertion_ == 0) return;
    (void)device::releasePowerAssertion(powerAssertion_);
    powerAssertion_ = 0;
    ++powerAssertionGeneration_;
}

bool WLXDNDGestureManager::coverGestureMayBegin() {
    beginRecognitionIfPossible();
    return isRecognizing();
}

void WLXDNDGestureManager::coverGestureRecognized() {
    if (!isRecognizing()) return;
    cancelGestureTimer();
    recognizeIfPossibleWithEventTime(time::ticks());
}

}  // namespace whirlex
