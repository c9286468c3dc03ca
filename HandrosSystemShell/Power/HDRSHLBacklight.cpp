/*
 * Turns the display backlight on and off and decides when an idle screen may go dark. A request
 * passes through changeBacklightTo() into turnOn() or turnOff(), which tell observers beforehand,
 * set the hardware factor and take or release the blanking assertion; a deferred step then sends
 * the "did turn on" or "did turn off" message. Assertions are kept one per reason, and two
 * counters decide whether the idle screen-off action is enabled and whether the display is
 * blanked. Delayed work runs on the main queue with weak references, and generation numbers make
 * outdated timers do nothing. Preferences can change the idle delay, stealth mode and the tethered
 * demo, which blanks with a black window instead of the panel.
 */
#include "HandrosSystemShell/Power/HDRSHLBacklight.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <typeinfo>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/scene/ShellEventObserver.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPIPower.h"

using namespace kestros;

namespace {

constexpr const char* kSystemPrefsDomain = "com.quillon.system.prefs";
constexpr const char* kDemoSettingsDomain = "com.quillon.demo-settings";
constexpr const char* kManagedConfigurationDomain = "com.quillon.managedconfiguration";
constexpr const char* kAutoScreenOffSecondsChanged = "com.quillon.Whirlex.autoScreenOffSecondsDidChange";
constexpr const char* kSystemPrefsChanged = "com.quillon.system.prefs.changed";
constexpr const char* kTetheredDemoChanged = "com.quillon.demo-settings.EnablePeltoTetheredDemoMode";
constexpr const char* kPowerLogAgent = "42";
constexpr const char* kPowerLogEvent = "BacklightAssertion";
// Two timeouts closer together than this count as the same in takeAssertionReason().
constexpr double kSinglePrecisionEpsilon = 1.1920928955078125e-7;
constexpr double kBlackWindowLevel = 4998;

// The controller's own lines and its user-activity lines share the shell's backlight category.
constexpr uint64_t kCategoryBacklight = wlx::WLXLogCategory::kBacklight;
constexpr uint64_t kCategoryActivity = wlx::WLXLogCategory::kBacklight;

// Negative delays become 0, so a value such as -1 runs the block as soon as the queue gets to it.
time::Duration seconds(double s) {
    return std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// A block queued here is not cancelled later. Callers that may change their mind compare a
// generation number or recheck the state when the block runs.
void afterOnMain(double s, std::function<void()> block) { dispatch::Queue::main()->after(seconds(s), std::move(block)); }
void asyncOnMain(std::function<void()> block) { dispatch::Queue::main()->async(std::move(block)); }

void assertMain() { KESTROS_ASSERT(dispatch::mainqueue::isMainThread()); }

// The one wake-duration measurement of the process.
struct WakeDuration {
    // Guards the two fields below; take it before reading or writing either of them.
    std::mutex m;
    // Empty means that no measurement is running.
    std::optional<uint64_t> startMS;
    std::string label;
};
// Allocated once and not deleted, so it stays usable during process exit. A singleton reset clears
// only the start time, which is enough to end a measurement because the label is read only when a
// start time exists.
WakeDuration& wakeDuration() {
    static auto* w = [] {
        auto* created = new WakeDuration;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->startMS.reset();
        });
        return created;
    }();
    return *w;
}

// The tethered demo's one black window (process-wide).
std::shared_ptr<ui::Window>& blackWindow() {
    // The pointer itself lives as long as the process; what it points to comes and goes. Callers
    // get a reference, so resetting it drops the window for everyone.
    static auto* w = [] {
        auto* created = new std::shared_ptr<ui::Window>;
        registerSingletonReset([created] { created->reset(); });
        return created;
    }();
    return *w;
}

// Runs the function only if a monitor exists; otherwise the request is silently dropped.
void userIdle(const std::function<void(HDRSHLUserIdleMonitor&)>& f) {
    if (auto idle = HDRSHLUserIdleMonitor::sharedInstance()) f(*idle);
}

}  // namespace

// Used for logs and for the power log's "reason" entry. A number outside the table, for instance
// 54, is logged and comes back as "Error", so the result is never empty.
std::string HDRSHLBacklightChangedReasonName(uint32_t reason) {
    static const std::map<uint32_t, const char*>* names = new std::map<uint32_t, const char*>{
        {0, "Unknown"},
        {1, "ApplicationLaunch"},
        {2, "IdleScreenOff"},
        {3, "Trailmark"},
        {4, "UnlockingUI"},
        {5, "UnlockingStartUp"},
        {6, "UnlockingWakeGesture"},
        {7, "UnlockingPowerButtonPressed"},
        {8, "UnlockingCrownPressed"},
        {9, "HDRSHLBacklightNormalBlanking"},
        {10, "HDRSHLBacklightWakeToAppBlanking"},
        {11, "UnlockingLeftAndRightButtonPressed"},
        {12, "UnlockingVesmoButton1Pressed"},
        {13, "UnlockingVesmoButton2Pressed"},
        {14, "UnlockingRightButtonHeld"},
        {15, "UnlockingVesmoButton1Held"},
        {16, "UnlockingVesmoButton2Held"},
        {17, "UnlockingRightButtonDoublePressed"},
        {18, "UnlockingLeftButtonDoublePressed"},
        {19, "UnlockingBacklightStateWillChange"},
        {20, "LockingUI"},
        {21, "LockingCoverGesture"},
        {22, "LockingPowerButtonPressed"},
        {23, "LockingSleepGesture"},
        {24, "LockingSyncDeviceStateChanged"},
        {25, "LockingBacklightStateChanged"},
        {26, "LockMetravTest"},
        {27, "ACPowerChangedUndim"},
        {28, "UnsupportedChargingAccessoryUndim"},
        {29, "LeapDeckServicesUndim"},
        {30, "StealthModeEnabled"},
        {31, "StealthModeDisabled"},
        {32, "UnlockingVesmo1and2ButtonHeld"},
        {33, "UnlockingPowerButtonHeld"},
        {34, "WorkspaceTearDown"},
        {35, "WorkspaceApplicationOpen"},
        {36, "UnlockingCrownSwiped"},
        {37, "UnlockingSystemWakeEvent"},
        {38, "LockingCommandLineTool"},
        {39, "UnlockingCommandLineTool"},
        {40, "Obsolete"},
        {41, "SceneIdleTimerDisabled"},
        {42, "StartUpScreenOn"},
        {43, "StartUpDimDelayAssertion"},
        {44, "UserDefaultsDisableAutoOffAssertion"},
        {45, "InternalBookkeeping"},
        {46, "VesmoEventAssertion"},
        {47, "LanguageChanged"},
        {48, "UnlockingByRemoteSource"},
        {49, "Unpairing"},
        {50, "LauncherSettingUpdateAssertion"},
        {51, "UnlockingWakeOnTouchGesture"},
        {52, "Docked"},
        {53, "LanguageChangeFromSetupApp"},
        {1000, "AssertionUnknown"},
    };
    auto it = names->find(reason);
    if (it != names->end()) return it->second;
    KESTROS_LOG(log::kNotice, "BacklightChangedReason not found for {}", reason);
    return "Error";
}

// Whole milliseconds, rounded down: 1,999,999 ns gives 1.
uint64_t HDRSHLMonotonicTimeMS() { return uint64_t(time::monotonicNanoseconds() / 1000000); }

void HDRSHLStartWakeDurationTimer(const std::string& label) {
    auto& w = wakeDuration();
    std::lock_guard l(w.m);
    // The first caller wins. While a measurement runs, a second start changes neither the time nor
    // the label, so the duration counts from the earliest wake trigger.
    if (w.startMS) return;
    w.startMS = HDRSHLMonotonicTimeMS();
    w.label = label;
}

// ---- assertion and proxy ------------------------------------------------------------------------

HDRSHLBacklightAssertion::HDRSHLBacklightAssertion(uint32_t reason, bool isScreenOnAssertion, bool isBlankingAssertion,
                                                   bool willForceBehavior, double timeoutSeconds,
                                                   std::function<void()> timeoutBlock)
    : timeoutBlock_(std::move(timeoutBlock)),
      screenOnAssertion_(isScreenOnAssertion),
      blankingAssertion_(isScreenOnAssertion ? false : isBlankingAssertion),
      willForceBehavior_(willForceBehavior),
      reason_(reason),
      timeoutSeconds_(timeoutSeconds) {}

// The raw address and the class name are stored next to the observer reference, so an entry can
// still be matched for removal and described once observer() returns null.
HDRSHLBacklightObserverProxy::HDRSHLBacklightObserverProxy(const std::shared_ptr<HDRSHLBacklightObserver>& observer)
    : observer_(observer), unsafeObserver_(observer.get()), className_(observer ? typeid(*observer).name() : "") {}

std::string HDRSHLBacklightObserverProxy::debugDescription() const {
    auto o = observer();
    return fmt::format("<{} : 0x{:x}, observer={}, original=<{}: 0x{:x}>>", "HDRSHLBacklightObserverProxy",
                       reinterpret_cast<uintptr_t>(this),
                       o ? fmt::format("<{}: 0x{:x}>", className_, reinterpret_cast<uintptr_t>(o.get())) : "<nil>",
                       className_, reinterpret_cast<uintptr_t>(unsafeObserver_));
}

// ---- creation -----------------------------------------------------------------------------------

std::shared_ptr<HDRSHLBacklight> HDRSHLBacklight::sharedInstance() {
    // start() runs outside the constructor because it calls shared_from_this(), which needs a
    // shared_ptr that already owns the object.
    if (auto existing = HDRSHLPowerSingleton<HDRSHLBacklight>::get(false)) return existing;
    auto created = HDRSHLPowerSingleton<HDRSHLBacklight>::get(true);
    created->start();
    return created;
}

// Callers must handle a null result; the idle callbacks in start() use this and do nothing when
// there is no controller.
std::shared_ptr<HDRSHLBacklight> HDRSHLBacklight::activeInstance() { return HDRSHLPowerSingleton<HDRSHLBacklight>::get(false); }

HDRSHLBacklight::HDRSHLBacklight()
    : idleSleepAssertion_(std::make_unique<wlx::WLXPIBalancedPowerAssertion>("com.quillon.Whirlex.backlight")) {
    // Held while the screen is off, so that the idle screen-off action stays disabled then. It
    // lives outside assertions_, has no timeout and does not force the screen on.
    whileScreenOffAssertion_ =
        std::make_shared<HDRSHLBacklightAssertion>(kReasonInternalBookkeeping, true, false, false, 0, nullptr);
}

HDRSHLBacklight::~HDRSHLBacklight() {
    for (auto& token : distributedObservers_) notify::DistributedCenter::defaultCenter().removeObserver(token);
    if (managedObserver_ >= 0) prefs::stopObserving(managedObserver_);
    // A token of -1 stands for a registration that was not made, and must not be cancelled.
    for (int32_t token : {autoScreenOffSecondsChangedNotifyToken_, systemPreferencesChangedNotifyToken_,
                          tetheredDemoModeSettingChangedNotifyToken_})
        if (token != -1) notify::notify_cancel(token);
}

void HDRSHLBacklight::start() {
    // A second run would register the idle actions and the preference observers again.
    if (started_) return;
    started_ = true;
    // The platform is asked once for the unlocked proximity mode.
    hidUILocked_ = true;
    // The flag was set to true just above so that this call sees a change; setHidUILocked()
    // returns early when the value is the same, and the platform would not be asked.
    setHidUILocked(false);
    std::weak_ptr<HDRSHLBacklight> weak = shared_from_this();
    auto idle = HDRSHLUserIdleMonitor::sharedInstance();
    // The callback looks the controller up when it fires rather than capturing it, so the monitor
    // does not keep it alive.
    idle->registerIdlingAction(
        kScreenOffAction,
        [] {
            if (auto b = activeInstance()) b->offForReason(kReasonIdleScreenOff);
        },
        nullptr);
    idle->setIdleSeconds(kMinimumIdleOffSeconds, kMinimumIdleOffReason, kScreenOffAction);
    // The display is marked blanked already: only the count becomes 1.
    takeBlankingAssertionReason(kReasonNormalBlanking, true, 0, nullptr);
    // This action has no idle callback, only the one for activity coming back. turnOff() enables
    // it, and the first activity seen with the screen on disables it again.
    idle->registerIdlingAction(kUserInteractionFinishedDetector, nullptr, [] {
        if (auto b = activeInstance()) b->userInteractionFinishedDetectorUnidle();
    });
    idle->setIdleSeconds(0.005, kUserInteractionFinishedDetector, kUserInteractionFinishedDetector);
    // The blanking assertion above has to exist first: turnOn() releases it, which takes the count
    // from 1 to 0 and unblanks the display. Going through the internal method also skips the
    // stealth check of onForReason().
    onForReasonInternal(kReasonStartUpScreenOn);
    // The screen stays on for at least 5 s after start-up.
    takeScreenOnAssertionReason(kReasonStartUpDimDelayAssertion, true, 5.0, nullptr);
    // Loaded after the screen-on request, so a stored stealth setting finds the screen lit and
    // turns it off through the normal path.
    loadPreferences();

    // Holds the controller weakly, because the observers below keep copies of this block and would
    // otherwise keep the controller alive.
    auto reload = [weak] {
        if (auto self = weak.lock()) self->loadPreferences();
    };
    managedObserver_ = prefs::observeDomain(kManagedConfigurationDomain, dispatch::Queue::main(), reload);
    // Both names are also registered with the notify API below, so one change may cause two
    // reloads. The stored flags in loadPreferences() keep the second from taking or releasing an
    // assertion again.
    for (const char* name : {kSystemPrefsChanged, kTetheredDemoChanged}) {
        auto token = notify::DistributedCenter::defaultCenter().addObserver(
            name, std::nullopt, dispatch::Queue::main(), [reload](const notify::DistributedNotification&) { reload(); });
        if (token) distributedObservers_.push_back(*token);
    }
    auto platform = [reload](int) { reload(); };
    // One variable serves three registrations, and its value is copied to a member only on
    // success, so a failed registration never overwrites a member with a stale token.
    int token = -1;
    if (notify::notify_register_dispatch(kAutoScreenOffSecondsChanged, &token, dispatch::Queue::main(), platform) ==
        notify::NOTIFY_STATUS_OK)
        autoScreenOffSecondsChangedNotifyToken_ = token;
    if (notify::notify_register_dispatch(kSystemPrefsChanged, &token, dispatch::Queue::main(), platform) ==
        notify::NOTIFY_STATUS_OK)
        systemPreferencesChangedNotifyToken_ = token;
    if (notify::notify_register_dispatch(kTetheredDemoChanged, &token, dispatch::Queue::main(), platform) ==
        notify::NOTIFY_STATUS_OK)
        tetheredDemoModeSettingChangedNotifyToken_ = token;
}

// ---- preferences --------------------------------------------------------------------------------

void HDRSHLBacklight::loadPreferences() {
    prefs::UserDefaults system(kSystemPrefsDomain);
    system.synchronize();
    // A missing key or a value of another type reads as 0, which the code below treats as "not
    // set".
    auto number = [&](const char* key) {
        auto v = system.objectForKey(key);
        return v && v->isNumber() ? float(v->asDouble()) : 0.0f;
    };
    const float a = number("AutoScreenOffSeconds");
    // Only a positive number sets the delay. Zero and negative values fall back to the default,
    // and a negative one also disables the automatic screen-off below: 30 gives 30 s, while -1
    // gives the default delay plus the assertion.
    interactionScreenOffDelay_ = a > 0 ? double(a) : kDefaultInteractionScreenOffDelay;
    setPostUserInteractionIdleEnabled(true);
    auto disable = system.objectForKey("DisableAutoDim");
    const bool d = disable && disable->isBool() && disable->boolValue();
    const float t = number("LDAutoDimTime");
    if (a < 0 || d || t < 0) {
        // autoOffDisabled_ pairs one take with one release, however often preferences are
        // reloaded. The assertion has no timeout, so it lasts until a reload finds all three
        // conditions gone.
        if (!autoOffDisabled_) {
            autoOffDisabled_ = true;
            takeScreenOnAssertionReason(kReasonUserDefaultsDisableAutoOffAssertion, true, 0, nullptr);
        }
    } else if (autoOffDisabled_) {
        autoOffDisabled_ = false;
        releaseAssertionReason(kReasonUserDefaultsDisableAutoOffAssertion);
    }
    prefs::UserDefaults demoSettings(kDemoSettingsDomain);
    demoSettings.synchronize();
    auto demoValue = demoSettings.objectForKey("EnablePeltoTetheredDemoMode");
    const bool demo = demoValue && demoValue->isBool() && demoValue->boolValue();
    if (demo != enablePeltoTetheredDemoMode_) {
        // If the display is blanked when the mode changes, the blanking moves to the other method
        // at once. Turning the demo on lifts the panel blanking and shows the black window.
        // Without this swap, a later blankScreen(false) would undo the new mode's blanking and
        // leave the old one in place.
        if (screenBlanked_) {
            realScreenOffBlank(!demo);
            keepScreenOnBlank(demo);
        }
        enablePeltoTetheredDemoMode_ = demo;
        // The demo has an idle limit of its own, 120 s, under a separate reason, so it does not
        // overwrite the user-interaction delay.
        setIdleReason(kTetheredDemoReason, demo ? 120.0 : 0.0);
    }
    auto stealth = system.objectForKey("StealthMode");
    // Uses the internal setter because the value has just been read from preferences;
    // setStealthMode() would write it back.
    setStealthModeInternal(stealth && stealth->isBool() && stealth->boolValue());
}

// ---- on, off, stealth ---------------------------------------------------------------------------

void HDRSHLBacklight::onForReason(uint32_t reason, const plist::Value&) {
    assertMain();
    // Stealth mode refuses outside requests here. Forced assertions and leaving stealth mode call
    // onForReasonInternal() and are not held back by this check.
    if (stealthMode_ || screenOn_) return;
    onForReasonInternal(reason);
}

void HDRSHLBacklight::offForReason(uint32_t reason, const plist::Value&) {
    assertMain();
    // Also stops a request made by an observer during turnOn(), where screenOn_ is still false.
    if (!screenOn_) return;
    offForReasonInternal(reason);
}

void HDRSHLBacklight::onForReasonInternal(uint32_t reason) { changeBacklightTo(1.0f, reason); }
void HDRSHLBacklight::offForReasonInternal(uint32_t reason) { changeBacklightTo(0.0f, reason); }

void HDRSHLBacklight::setStealthMode(bool stealth) {
    if (stealth == stealthMode_) return;
    setStealthModeInternal(stealth);
    // Stored after the switch, so a reload caused by the write finds the same value and returns
    // without doing anything.
    prefs::UserDefaults(kSystemPrefsDomain).setBool(stealth, "StealthMode");
}

void HDRSHLBacklight::setStealthModeInternal(bool stealth) {
    if (stealth == stealthMode_) return;
    stealthMode_ = stealth;
    if (stealth) {
        if (screenOn_) offForReasonInternal(kReasonStealthModeEnabled);
    } else {
        // Leaving stealth mode asks for a lit screen even if it was already dark when the mode
        // began.
        onForReasonInternal(kReasonStealthModeDisabled);
    }
}

// ---- idle ---------------------------------------------------------------------------------------

void HDRSHLBacklight::setIdleReason(const std::string& reason, double s) {
    // Each reason has its own delay, but all reasons set through here lead to the one screen-off
    // action.
    userIdle([&](HDRSHLUserIdleMonitor& idle) { idle.setIdleSeconds(s, reason, kScreenOffAction); });
}

void HDRSHLBacklight::offWhenIdleForReason(const std::string& reason, double s) { setIdleReason(reason, s); }

void HDRSHLBacklight::restartIdleTimer() {
    userIdle([](HDRSHLUserIdleMonitor& idle) { idle.restartIdlingForAction(kScreenOffAction); });
}

void HDRSHLBacklight::tickleUserInteraction() {
    restartIdleTimer();
    setPostUserInteractionIdleEnabled(true);
}

// Disabling passes 0 s for the reason instead of removing it. turnOff() does this, and the
// activity detector sets the real delay again.
void HDRSHLBacklight::setPostUserInteractionIdleEnabled(bool enabled) {
    setIdleReason(kPostUserInteractionReason, enabled ? interactionScreenOffDelay_ : 0.0);
}

void HDRSHLBacklight::setUserInteractionFinishedDetectorEnabled(bool enabled) {
    userIdle([&](HDRSHLUserIdleMonitor& idle) { idle.enableIdlingForAction(kUserInteractionFinishedDetector, enabled, false); });
}

void HDRSHLBacklight::userInteractionFinishedDetectorUnidle() {
    // Activity while the screen is dark leaves the detector enabled, so it still fires for the
    // first activity after the screen is lit.
    if (!screenOn_) return;
    setPostUserInteractionIdleEnabled(true);
    setUserInteractionFinishedDetectorEnabled(false);
    WLXLOG(kCategoryActivity, 5, "user activity - idle timeout now {:.0f}s", interactionScreenOffDelay_);
}

// ---- changing the backlight ---------------------------------------------------------------------

void HDRSHLBacklight::changeBacklightTo(float factor, uint32_t reason) {
    assertMain();
    // Exact comparison works because callers pass the constants 1.0 and 0.0. As the factor is
    // stored before observers are told, an observer that repeats the same request ends here
    // instead of starting a second turn-on.
    if (factor == backlightFactor_) return;
    backlightFactor_ = factor;
    willBeOn_ = factor > 0;
    changeReason_ = reason;
    KESTROS_LOG(log::kInfo, "Backlight: factor {} for reason {}", factor, HDRSHLBacklightChangedReasonName(reason));
    // The on/off state does not change, as with a step from 1.0 to 0.5, so only the hardware
    // factor is set and observers get no "will" message. The demo skips the hardware call for a
    // factor of 0 because its panel stays lit.
    if (screenOn_ == willBeOn_) {
        if (!(enablePeltoTetheredDemoMode_ && !willBeOn_)) device::HIDSetBacklightFactor(factor, 0, true);
        screenOn_ = willBeOn_;
        checkBacklightTurningOnComplete();
        return;
    }
    // Cleared by backlightDidTurnOn(). While it is set, a turn-on that finishes late still owes
    // observers their "did" message.
    didChangeNotificationPending_ = true;
    if (willBeOn_) turnOn(factor, reason);
    else turnOff(factor, reason);
}

// Other programs (the hand-over daemon) stop advertising while the screen is down.
static void postScreenDimEvent(bool dimmed) {
    // A failed post is logged and nothing more; the backlight change goes on.
    if (auto s = scene::postScreenDimmed(dimmed); !s)
        KESTROS_LOG(log::kWarning, "Backlight: cannot post the screen {} event: {}", dimmed ? "dim" : "undim",
                    s.error().description());
}

void HDRSHLBacklight::turnOn(float factor, uint32_t reason) {
    metrics::tracePoint(0x2BB80000);
    // Has to come before the blanking assertion is released, since it looks at screenBlanked_ to
    // see whether the panel is about to be unblanked.
    prepareToUnblankScreen();
    device::HIDSetBacklightFactor(factor, 0, true);
    metrics::tracePoint(0x2BB8001C);
    notifyBacklightWillBeOn(true, reason);
    metrics::tracePoint(0x2BB80020);
    // Unblanks now unless another blanking assertion holds the display.
    releaseAssertionReason(kReasonNormalBlanking);
    // Read before the deferred "did turn on" message, because backlightDidTurnOn() clears the
    // start time and the measurement would be lost.
    closeWakeDuration();
    screenOn_ = true;
    // Also raises the generation number, so a timer left over from a recent turnOff() can no
    // longer allow idle sleep while the screen is on.
    preventIdleSleep();
    setHidUILocked(false);
    // At start-up this assertion has not been taken yet; releaseAssertion() sees that and leaves
    // the counter alone.
    releaseAssertion(whileScreenOffAssertion_, false);
    postScreenDimEvent(false);
    checkBacklightTurningOnComplete();
}

void HDRSHLBacklight::turnOff(float factor, uint32_t reason) {
    notifyBacklightWillBeOn(false, reason);
    const bool demo = enablePeltoTetheredDemoMode_;
    // Closing the cover cuts the light at once; other reasons fade over 0.1 s.
    const double fade = reason == kReasonLockingCoverGesture ? 0.0 : 0.1;
    if (!demo) device::HIDSetBacklightFactor(factor, float(fade), true);
    screenOn_ = false;
    postScreenDimEvent(true);
    setHidUILocked(true);
    // Turning off finishes in delayed blocks, about 0.125 s from now in the normal case, so the
    // device is kept from idle sleep for 2 s to let them run.
    preventIdleSleepForSeconds(2.0);
    setUserInteractionFinishedDetectorEnabled(true);
    // Raises the screen-on count, which disables the idle screen-off action while there is nothing
    // to turn off.
    takeAssertion(whileScreenOffAssertion_);
    setPostUserInteractionIdleEnabled(false);
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    // The wait covers the fade plus 25 ms: 0.1 + 0.025 = 0.125 s, or 0.025 s for the cover. The
    // demo has no backlight fade to wait for and uses 8 ms.
    afterOnMain(demo ? 0.008 : fade + 0.025, [weak, reason, demo] {
        if (auto self = weak.lock()) self->turnOffCompleted(reason, demo);
    });
}

void HDRSHLBacklight::turnOffCompleted(uint32_t reason, bool demo) {
    // The screen may have come back on during the delay; blanking it now would leave a lit
    // backlight over a blanked display.
    if (screenOn_) return;
    if (!demo) backlightDidTurnOn(false, reason);
    takeBlankingAssertionReason(kReasonNormalBlanking, true, 0, nullptr);
    if (demo) {
        std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
        // In the demo, taking the blanking assertion starts the black window's 0.1 s fade, so
        // observers hear that the screen is off only after that, and only if it still is.
        afterOnMain(0.1, [weak, reason] {
            if (auto self = weak.lock(); self && !self->screenOn_) self->backlightDidTurnOn(false, reason);
        });
    }
    device::DisplayRestoreSystemBrightness();
}

void HDRSHLBacklight::prepareToUnblankScreen() {
    // The demo blanks with a window and not the panel, so there is no panel to prepare.
    if (screenBlanked_ && !enablePeltoTetheredDemoMode_) device::DisplayWillUnblank();
}

void HDRSHLBacklight::checkBacklightTurningOnComplete() {
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    // Deferred on purpose: during turnOn(), blankScreen(false) gets here before screenOn_ is set,
    // and by the time the block runs both conditions can hold. turnOn() may queue this twice; the
    // first block clears the pending flag and the second then does nothing.
    asyncOnMain([weak] {
        auto self = weak.lock();
        if (self && self->didChangeNotificationPending_ && self->screenOn_ && !self->screenBlanked_)
            self->backlightDidTurnOn(true, self->changeReason_);
    });
}

void HDRSHLBacklight::backlightDidTurnOn(bool on, uint32_t reason) {
    didChangeNotificationPending_ = false;
    notifyBacklightDidTurnOn(on, reason);
    std::lock_guard l(wakeDuration().m);
    // Drops a measurement that is still open, for example when the screen went off, so it cannot
    // be counted toward a later wake.
    wakeDuration().startMS.reset();
}

void HDRSHLBacklight::closeWakeDuration() {
    std::optional<uint64_t> elapsed;
    std::string label;
    {
        // The lock covers only reading and clearing. With a start at 1200 ms and a close at 1650
        // ms, the reported value is 450.
        auto& w = wakeDuration();
        std::lock_guard l(w.m);
        if (!w.startMS) return;
        elapsed = HDRSHLMonotonicTimeMS() - *w.startMS;
        label = w.label;
        w.startMS.reset();
    }
    // The value is already computed, so the extra second does not count toward it; it only moves
    // the reporting out of the turn-on path.
    afterOnMain(1.0, [label, ms = double(*elapsed)] {
        metrics::pushValueForDistributionKey("com.quillon.HandrosSystemShell.wakeDuration." + label, ms);
    });
}

void HDRSHLBacklight::blankScreen(bool blank) {
    if (blank == screenBlanked_) return;
    metrics::tracePoint(0x2BB80004);
    // Pending drawing is pushed out before the switch, so the display does not come back with old
    // content.
    ui::Transaction::flush();
    metrics::tracePoint(0x2BB80008);
    // Rendering is synchronous here: the flush has reached the display.
    metrics::tracePoint(0x2BB8000C);
    if (enablePeltoTetheredDemoMode_) keepScreenOnBlank(blank);
    else realScreenOffBlank(blank);
    screenBlanked_ = blank;
    if (!blank) {
        metrics::tracePoint(0x2BB80010);
        checkBacklightTurningOnComplete();
    }
}

void HDRSHLBacklight::realScreenOffBlank(bool blank) { device::DisplaySetBlanked(blank); }

void HDRSHLBacklight::keepScreenOnBlank(bool blank) {
    // A reference to the process-wide pointer, so creating or resetting the window here is seen by
    // blackBlankingWindow() too.
    auto& window = blackWindow();
    if (blank) {
        if (!window) {
            window = ui::Window::create(ui::Screen::main().bounds());
            window->setLevel(kBlackWindowLevel);
            window->setAlpha(0);
            window->setBackgroundColor(ui::Color::black());
            window->makeKeyAndVisible();
            // The animation block holds its own reference, so the window outlives a reset that
            // comes during the fade.
            auto w = window;
            ui::View::animate(0.10000000149011612, [w] { w->setAlpha(1); });
        }
        // It swallows touches while it covers the display.
        window->setUserInteractionEnabled(true);
        ui::Transaction::flush();
    } else if (window) {
        // Hidden before the pointer is dropped, because an animation block or a caller of
        // blackBlankingWindow() may still hold the window and it would stay on screen.
        window->setHidden(true);
        window.reset();
    }
}

std::shared_ptr<ui::Window> HDRSHLBacklight::blackBlankingWindow() const { return blackWindow(); }

void HDRSHLBacklight::setHidUILocked(bool locked) {
    // The platform is told only of changes, so repeated calls cost nothing.
    if (locked == hidUILocked_) return;
    hidUILocked_ = locked;
    device::HIDSetProximityDetectionMode(locked ? 5 : 4);
}

// ---- assertions ---------------------------------------------------------------------------------

void HDRSHLBacklight::takeScreenOnAssertionReason(uint32_t reason, bool willForceScreenOn, double timeoutSeconds,
                                                  std::function<void()> timeoutBlock) {
    assertMain();
    KESTROS_LOG(log::kInfo, "Backlight: screen-on assertion for reason {} ({} s)", reason, timeoutSeconds);
    takeAssertionReason(reason, true, false, willForceScreenOn, timeoutSeconds, std::move(timeoutBlock));
}

void HDRSHLBacklight::takeBlankingAssertionReason(uint32_t reason, bool willForceBlanked, double timeoutSeconds,
                                                  std::function<void()> timeoutBlock) {
    assertMain();
    takeAssertionReason(reason, false, true, willForceBlanked, timeoutSeconds, std::move(timeoutBlock));
}

void HDRSHLBacklight::takeAssertionReason(uint32_t reason, bool isScreenOn, bool isBlanking, bool force,
                                          double timeoutSeconds, std::function<void()> timeoutBlock) {
    // A reason holds at most one assertion and takes do not nest. A second take updates the
    // timeout and restarts a positive one, but its kind, force flag and timeout block are dropped.
    // Taking reason 43 for 5 s and again for 10 s leaves one assertion with 10 s, and one release
    // ends it.
    if (auto existing = assertionForReason(reason)) {
        if (std::fabs(timeoutSeconds - existing->timeoutSeconds()) >= kSinglePrecisionEpsilon)
            existing->setTimeoutSeconds(timeoutSeconds);
        if (existing->timeoutSeconds() > 0) tickleAssertionTimeoutOf(existing);
        return;
    }
    auto assertion = std::make_shared<HDRSHLBacklightAssertion>(reason, isScreenOn, isBlanking, force, timeoutSeconds,
                                                                std::move(timeoutBlock));
    // Entered in the map first, because a forced take can light the screen and call observers; a
    // nested take for the same reason then finds this one.
    assertions_[reason] = assertion;
    takeAssertion(assertion);
}

void HDRSHLBacklight::scheduleTimeout(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion) {
    // Timers are not cancelled. Each remembers the number it was given and acts only if the
    // assertion still carries it, so rescheduling from 8 to 9 silences timer 8.
    const uint64_t generation = nextTimeoutGeneration_++;
    assertion->timeoutGeneration_ = generation;
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    // Weak, so a pending timer does not keep a released assertion in memory.
    std::weak_ptr<HDRSHLBacklightAssertion> weakAssertion = assertion;
    afterOnMain(assertion->timeoutSeconds(), [weak, weakAssertion, generation] {
        auto self = weak.lock();
        auto a = weakAssertion.lock();
        if (self && a && a->timeoutGeneration_ == generation) self->timeout(a);
    });
}

void HDRSHLBacklight::takeAssertion(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion) {
    if (assertion->timeoutSeconds() > 0) scheduleTimeout(assertion);
    if (assertion->isScreenOnAssertion()) {
        // The screen is lit before the count is raised. With the screen off, the count is 1 from
        // whileScreenOffAssertion_; turnOn() releases it, 1 to 0, which enables idling, and the
        // next line then goes 0 to 1 and disables it for this assertion.
        if (assertion->willForceBehavior() && !screenOn_) onForReasonInternal(assertion->reason());
        if (screenOnAssertions_++ <= 0)
            userIdle([](HDRSHLUserIdleMonitor& idle) { idle.enableIdlingForAction(kScreenOffAction, false, false); });
    } else if (assertion->isBlankingAssertion()) {
        // Without the force flag the assertion does not blank the display; it only keeps an
        // already blanked one from being unblanked.
        if (assertion->willForceBehavior() && !screenBlanked_) blankScreen(true);
        ++blankingAssertions_;
    }
    assertion->setAsserted(true);
    powerLogAssertion(*assertion, "taken");
}

void HDRSHLBacklight::tickleAssertionTimeout(uint32_t reason) {
    auto assertion = assertionForReason(reason);
    if (!assertion) {
        WLXLOG(kCategoryBacklight, 3, "HDRSHLBacklight tickleAssertionTimeout:{} does not exist", reason);
        return;
    }
    tickleAssertionTimeoutOf(assertion);
}

void HDRSHLBacklight::tickleAssertionTimeoutOf(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion) {
    // An assertion without a positive timeout lasts until it is released, so there is no timer to
    // restart.
    if (assertion->timeoutSeconds() <= 0) {
        WLXLOG(kCategoryBacklight, 3, "HDRSHLBacklight tickleAssertionTimeout:{} has non-positive timeout({:.2f})",
               assertion->reason(), assertion->timeoutSeconds());
        return;
    }
    scheduleTimeout(assertion);  // the earlier one no longer counts
    powerLogAssertion(*assertion, "tickled");
}

void HDRSHLBacklight::timeout(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion) {
    KESTROS_LOG(log::kInfo, "Backlight: assertion for reason {} timed out", assertion->reason());
    // Released before its block runs, so the block sees the assertion gone and can take the same
    // reason again as a new one.
    releaseAssertion(assertion, true);
    assertion->executeTimeoutBlock();
}

void HDRSHLBacklight::releaseAssertionReason(uint32_t reason) {
    auto assertion = assertionForReason(reason);
    if (!assertion) {
        WLXLOG(kCategoryBacklight, 3, "HDRSHLBacklight releaseAssertionReason:{} does not exist", reason);
        return;
    }
    // Setting the number to 0 silences the pending timer, which relies on nextTimeoutGeneration_
    // never handing out 0.
    if (assertion->timeoutSeconds() > 0) assertion->timeoutGeneration_ = 0;
    releaseAssertion(assertion, false);
}

void HDRSHLBacklight::releaseAssertion(const std::shared_ptr<HDRSHLBacklightAssertion>& assertion, bool isTimeout) {
    // Only an assertion that is held lowers a counter, so a double release cannot upset the
    // counts.
    if (assertion->asserted()) {
        if (assertion->isScreenOnAssertion()) {
            // The screen-off count restarts from zero; releasing never turns the screen off itself.
            if (screenOnAssertions_-- <= 1)
                userIdle([](HDRSHLUserIdleMonitor& idle) { idle.enableIdlingForAction(kScreenOffAction, true, false); });
        } else if (assertion->isBlankingAssertion()) {
            // Only the last holder unblanks: 2 to 1 leaves the display blanked, 1 to 0 calls
            // blankScreen(false).
            if (blankingAssertions_-- <= 1) blankScreen(false);
        }
        assertion->setAsserted(false);
    }
    if (assertion != whileScreenOffAssertion_) {
        auto it = assertions_.find(assertion->reason());
        // Compares the object as well as the reason, so a newer assertion stored under the same
        // number is not erased by the release of an older one.
        if (it != assertions_.end() && it->second == assertion) assertions_.erase(it);
    }
    powerLogAssertion(*assertion, isTimeout ? "timeout" : "released");
}

void HDRSHLBacklight::powerLogAssertion(const HDRSHLBacklightAssertion& assertion, const char* state) {
    // Blanking assertions are not logged, nor are reasons above 124, such as 1000.
    if (!assertion.isScreenOnAssertion() || assertion.reason() > 124) return;
    using plist::Value;
    metrics::powerLogEvent(
        kPowerLogAgent, kPowerLogEvent,
        Value::dictionary({{"reason", Value(HDRSHLBacklightChangedReasonName(assertion.reason()))},
                           {"reasonNumber", Value(int64_t(assertion.reason()))},
                           {"timeout", Value::real(assertion.timeoutSeconds())},
                           {"preventsGestures", Value(false)},
                           {"state", Value(std::string(state))},
                           {"pid", Value(int64_t(::getpid()))},
                           {"uuid", Value(fmt::format("WhirlexInternal(0x{:x})", reinterpret_cast<uintptr_t>(&assertion)))},
                           {"test", Value(int64_t(1))},
                           {"test2", Value(std::string("isThisHere?"))}}));
}

std::shared_ptr<HDRSHLBacklightAssertion> HDRSHLBacklight::assertionForReason(uint32_t reason) const {
    auto it = assertions_.find(reason);
    return it == assertions_.end() ? nullptr : it->second;
}

// Covers both kinds of assertion in the map; whileScreenOffAssertion_ is not in it and so is not
// reported.
std::vector<int64_t> HDRSHLBacklight::assertionReasons() const {
    std::vector<int64_t> out;
    for (auto& [reason, a] : assertions_) out.push_back(reason);
    return out;
}

// Gives the configured timeouts of the screen-on assertions, not the time left; negative ones are
// shown as 0.
std::map<int64_t, double> HDRSHLBacklight::assertionTimeouts() const {
    std::map<int64_t, double> out;
    for (auto& [reason, a] : assertions_)
        if (a->isScreenOnAssertion()) out[reason] = std::max(0.0, a->timeoutSeconds());
    return out;
}

// ---- minimum brightness -------------------------------------------------------------------------

void HDRSHLBacklight::takeMinimumBrightnessAssertion(const std::string& key, float nits) {
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        // A second take with the same key replaces the value. The lock allows calls from other
        // threads, while the hardware is set from the main queue.
        minimumBrightnessAssertions_[key] = nits;
    }
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    asyncOnMain([weak] {
        if (auto self = weak.lock()) self->recalcMinimumBrightness();
    });
}

void HDRSHLBacklight::releaseMinimumBrightnessAssertion(const std::string& key) {
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        // An unknown key changes nothing, so no recalculation is queued.
        if (!minimumBrightnessAssertions_.erase(key)) return;
    }
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    asyncOnMain([weak] {
        if (auto self = weak.lock()) self->recalcMinimumBrightness();
    });
}

void HDRSHLBacklight::recalcMinimumBrightness() {
    // The highest request wins: with 20 and 50 the result is 50, and after the 50 is released it
    // is 20. With no requests it is 0. The map is read when the block runs, so the last of several
    // quick changes decides.
    float nits = 0;
    {
        std::lock_guard l(minimumBrightnessAssertionsLock_);
        for (auto& [key, value] : minimumBrightnessAssertions_) nits = std::max(nits, value);
    }
    device::HIDSetMinimumBrightness(nits, 1.0f);
}

// ---- idle sleep ---------------------------------------------------------------------------------

void HDRSHLBacklight::preventIdleSleep() {
    // Raised even when the assertion is already held, so that a pending release from
    // preventIdleSleepForSeconds() is called off.
    ++allowIdleSleepGeneration_;
    // Calls do not nest: however many there were, one allowIdleSleep() ends them.
    if (!idleSleepAsserted_) {
        idleSleepAssertion_->take();
        idleSleepAsserted_ = true;
    }
}

void HDRSHLBacklight::allowIdleSleep() {
    ++allowIdleSleepGeneration_;
    if (idleSleepAsserted_) {
        idleSleepAssertion_->release();
        idleSleepAsserted_ = false;
    }
}

void HDRSHLBacklight::preventIdleSleepForSeconds(double s) {
    preventIdleSleep();
    // Read after preventIdleSleep() has raised it. If it is 8 here and a turn-on makes it 9 within
    // the delay, the block finds a mismatch and sleep stays prevented.
    const uint64_t generation = allowIdleSleepGeneration_;
    std::weak_ptr<HDRSHLBacklight> weak = weak_from_this();
    afterOnMain(s, [weak, generation] {
        auto self = weak.lock();
        if (self && self->allowIdleSleepGeneration_ == generation) self->allowIdleSleep();
    });
}

// ---- observers ----------------------------------------------------------------------------------

void HDRSHLBacklight::addObserver(const std::shared_ptr<HDRSHLBacklightObserver>& observer) {
    std::lock_guard l(observersLock_);
    // Inserted at the front because notification works from the back, so observers are called in
    // the order they were added.
    observers_.insert(observers_.begin(), HDRSHLBacklightObserverProxy(observer));
}

void HDRSHLBacklight::addFirstObserver(const std::shared_ptr<HDRSHLBacklightObserver>& observer) {
    std::lock_guard l(observersLock_);
    // The back of the list is called first. Adding A, then B, then C through this method gives B,
    // A, C, and the calls go to C, A, B.
    observers_.push_back(HDRSHLBacklightObserverProxy(observer));
}

void HDRSHLBacklight::removeObserver(const HDRSHLBacklightObserver* observer) {
    std::lock_guard l(observersLock_);
    // Only addresses are compared, so removal also works once the observer itself can no longer be
    // reached through its proxy.
    auto same = [observer](const HDRSHLBacklightObserverProxy& p) { return p.unsafeObserver() == observer; };
    std::erase_if(observers_, same);
    // Also taken out of the round in progress, so an observer removed by another's callback is not
    // called afterwards.
    std::erase_if(observersToNotify_, same);
}

void HDRSHLBacklight::notifyObserversWithBlock(const std::function<void(HDRSHLBacklightObserver&)>& block) {
    {
        std::lock_guard l(observersLock_);
        // The round works on a copy, so an observer added during it waits for the next one.
        observersToNotify_ = observers_;
    }
    while (true) {
        std::shared_ptr<HDRSHLBacklightObserver> observer;
        {
            std::lock_guard l(observersLock_);
            if (observersToNotify_.empty()) return;
            // The lock is held only to fetch one entry and is free during the callback, so
            // observers may add or remove observers from inside it. The local shared_ptr keeps the
            // observer alive for the call, and one that no longer exists is skipped.
            observer = observersToNotify_.back().observer();
            observersToNotify_.pop_back();
        }
        if (observer) block(*observer);
    }
}

void HDRSHLBacklight::notifyBacklightWillBeOn(bool on, uint32_t reason) {
    notifyObserversWithBlock([&](HDRSHLBacklightObserver& o) { o.backlightWillBeOnForReason(*this, on, reason); });
}

void HDRSHLBacklight::notifyBacklightDidTurnOn(bool on, uint32_t reason) {
    notifyObserversWithBlock([&](HDRSHLBacklightObserver& o) { o.backlightDidTurnOnForReason(*this, on, reason); });
}
