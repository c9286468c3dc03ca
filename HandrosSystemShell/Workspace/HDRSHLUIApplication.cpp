/*
 * Carries the shell's application-level duties: launch, clock and locale changes, the relaunch for
 * a new language, reboot and power-down, and the routing of events and URLs. Launch installs the
 * observers, and their callbacks hold weak pointers, so the object must be owned by a shared_ptr
 * by then. A change in the global preferences becomes a platform notification, which leads to a
 * delayed locale notification; bursts of clock changes are merged in a similar way. Delayed blocks
 * are not cancelled but made stale by generation counters. Hardware and interface work goes
 * largely through optional hooks in HDRSHLShellServices, and an unset hook is skipped.
 */
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <fstream>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

using kestros::plist::Value;
namespace scene = kestros::scene;

namespace {

// The display server's render overlay: a picture of the display that outlives the process.
std::filesystem::path overlayPath() { return kestros::root::path("/var/run/WLXDrawPersistentScreenSnapshot"); }

// The overlay holds the picture of the main display as it shows now (a PNG), or only its
// descriptor name when nothing can be drawn.
void presentPersistentOverlay() {
    // Errors go into ec rather than being thrown: a folder that cannot be made must not stop the
    // relaunch that calls this.
    std::error_code ec;
    std::filesystem::create_directories(overlayPath().parent_path(), ec);
    std::ofstream out(overlayPath(), std::ios::binary | std::ios::trunc);
    auto picture = kestros::ui::renderScreen({kestros::ui::Screen::main().scale(), true, std::nullopt});
    // Both steps have to succeed. A failed render and a failed PNG encoding each fall through to
    // the text line below, so the file is not left empty by either.
    if (picture.ok())
        if (auto png = kestros::ui::encodePNG(*picture); png.ok()) {
            out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
            return;
        }
    out << "WLXDrawPersistentScreenSnapshot\n";
}

void ignoreInteraction(bool ignore) {
    if (auto& f = HDRSHLShellServices::shared().setIgnoringInteractionEvents) f(ignore);
}

}  // namespace

HDRSHLUIApplication::HDRSHLUIApplication() = default;

HDRSHLUIApplication::~HDRSHLUIApplication() {
    // Undoes what launch registered. Each part is tested because launch may not have run, or may
    // have failed to set up a clock watch; a negative preferences token means that no observer
    // exists.
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    for (auto& t : tokens_) nc.removeObserver(t);
    if (globalPreferencesToken_ >= 0) kestros::prefs::stopObserving(globalPreferencesToken_);
    if (clockWatchCancel_) clockWatchCancel_();
    if (memoryPressureSource_) memoryPressureSource_->cancel();
}

void HDRSHLUIApplication::preScenardInitializationHook() {
    // The lambda captures nothing, so the library may keep it longer than this object lives.
    scene::ApplicationLibrary::sharedInstance().setExtendedInfoHandler(
        [](const Value& info) { return HDRSHLApplicationsManagerExtendedInfo(info); });
}

void HDRSHLUIApplication::systemAppDidFinishLaunching() {
    auto self = shared_from_this();
    HDRSHLSetCurrentUIDelegate(std::static_pointer_cast<HDRSHLUIDelegate>(self));
    // Starts out as normal (1), so a first event that reports normal again posts nothing; only a
    // change of the status is announced.
    memoryPressureStatus_ = 1;
    memoryPressureSource_ = kestros::dispatch::MemoryStatusSource::create(
        kestros::dispatch::Queue::main(), kestros::dispatch::kMemoryNormal | kestros::dispatch::kMemoryWarning);
    std::weak_ptr<HDRSHLUIApplication> weak = self;
    memoryPressureSource_->setHandler([weak] {
        auto s = weak.lock();
        if (!s) return;
        unsigned status = static_cast<unsigned>(s->memoryPressureSource_->data());
        // Repeated reports of the same status are dropped here. After 1, the sequence 2, 2, 1
        // posts under-pressure once and returned-to-normal once.
        if (status == s->memoryPressureStatus_) return;
        s->memoryPressureStatus_ = status;
        auto& nc = kestros::notify::NotificationCenter::defaultCenter();
        if (status == 1) nc.post(kHDRSHLNotificationMemoryPressureReturnedToNormal);
        else if (status == 2) nc.post(kHDRSHLNotificationMemoryPressureUnderPressure);
    });
    memoryPressureSource_->resume();
    flushSnapshotsForAllApps();
    setupMidnightTimer();
    if (auto& f = HDRSHLShellServices::shared().restoreRingerMuted) f();
    bool setupWillRun = hasSetupApp() && willRunSetupApplication();
    auto& services = HDRSHLShellServices::shared();
    bool afterRestart = services.launchedAfterLanguageRestart ? services.launchedAfterLanguageRestart() : false;
    bool restartForSetup = kestros::prefs::UserDefaults("com.quillon.Whirlex").boolForKey("HDRSHLLanguageRestartForSetup");
    // Says that a picture left by the previous process should be removed later. It stays false
    // when that restart was made for setup and setup is about to run again: with afterRestart,
    // setupWillRun and restartForSetup all true, the result is false. With any other pair of the
    // last two, a language restart gives true.
    hasPersistentSnapshot_ = afterRestart && (!setupWillRun || !restartForSetup);
    // Cleared after it was read above, so that the next ordinary launch is not taken for a
    // language restart.
    if (services.clearLaunchedAfterLanguageRestart) services.clearLaunchedAfterLanguageRestart();
    // Registered before the preferences are watched, so that the first change found there already
    // has a listener.
    tokens_.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLCurrentLocaleDidChangePlatformNotification, nullptr, [weak](auto&) {
            if (auto s = weak.lock()) s->localeChanged();
        }));
    watchGlobalPreferences();
    watchClockChanges();
}

void HDRSHLUIApplication::watchClockChanges() {
    std::weak_ptr<HDRSHLUIApplication> weak = weak_from_this();
    auto clock = kestros::time::sharedClock();
    if (auto* manual = dynamic_cast<kestros::time::ManualClock*>(clock.get())) {
        // The manual clock tells of every move; only a jump of the wall clock against the
        // monotonic one is a time change.
        auto offset = std::make_shared<std::atomic<int64_t>>(manual->wallNanoseconds() - manual->monotonicNanoseconds());
        auto observer = manual->addObserver([weak, offset, manual] {
            const int64_t now = manual->wallNanoseconds() - manual->monotonicNanoseconds();
            // The exchange stores the new offset even when the change is ignored, so each step is
            // measured against the one before. If both clocks advance 60 s, the offset is
            // unchanged and nothing happens; if the wall clock alone jumps by an hour, the
            // difference is 3600 s and counts as a change. Steps below one second are dropped.
            if (std::llabs(now - offset->exchange(now)) < 1'000'000'000) return;
            // Queued instead of called, so that the observers of the time change do not run inside
            // the clock's own callback.
            kestros::dispatch::Queue::main()->async([weak] {
                if (auto s = weak.lock()) s->significantTimeChange();
            });
        });
        // Holding the shared clock keeps it alive until the observer can be removed from it.
        clockWatchCancel_ = [clock, observer] { static_cast<kestros::time::ManualClock*>(clock.get())->removeObserver(observer); };
        return;
    }
    // The system clock: a timer that the kernel cancels whenever the wall clock is set.
    int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without a timer the shell runs on with no clock watch, and clockWatchCancel_ stays empty.
    if (fd < 0) return;
    auto arm = [fd] {
        itimerspec far{};
        // Half the largest time_t is too far off to be reached, so in practice the timer becomes
        // readable only when the clock is set. Halving also leaves room below the type's limit.
        far.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
        // Cancelling on a clock change works only for an absolute timer on the real-time clock, so
        // both flags are needed together.
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
    };
    if (!arm()) {
        ::close(fd);
        return;
    }
    auto source = kestros::dispatch::ReadSource::create(fd, kestros::dispatch::Queue::main());
    source->setHandler([weak, fd, arm] {
        uint64_t expirations = 0;
        // When the clock has been set, the read fails with ECANCELED. The result is worked out
        // before the timer is armed again, because that call may overwrite errno.
        const bool cancelled = ::read(fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
        (void)arm();
        if (!cancelled) return;
        // This already runs on the main queue, so it needs no further hop, unlike the manual
        // clock's observer.
        if (auto s = weak.lock()) s->significantTimeChange();
    });
    // From here on the source owns the descriptor. Closing it in the cancel handler, not next to
    // the cancel call, keeps its number from being reused while the source still watches it.
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    clockWatchCancel_ = [source] { source->cancel(); };
}

void HDRSHLUIApplication::watchGlobalPreferences() {
    namespace prefs = kestros::prefs;
    // The locale and the languages live in the global domain, which the settings write from their
    // own process: a change of its contents is a change of the current locale for this process.
    // Kept as text: the shell holds no value of the preference store's own across its resets.
    globalPreferences_ = prefs::copyMultiple({}, prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost).description();
    // A second call replaces the observer instead of adding one, so a change is not announced
    // twice.
    if (globalPreferencesToken_ >= 0) prefs::stopObserving(globalPreferencesToken_);
    globalPreferencesToken_ = prefs::observeDomain(
        prefs::kAnyApplication, kestros::dispatch::Queue::main(), [weak = weak_from_this()] {
            auto s = weak.lock();
            if (!s) return;
            auto now = prefs::copyMultiple({}, prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost).description();
            // The domain can be reported as changed although its contents are the same, as when a
            // value is written again unchanged; comparing the text drops such reports.
            if (now == s->globalPreferences_) return;
            // Stored before the post, so a nested report during the notification finds the new
            // text and stops.
            s->globalPreferences_ = std::move(now);
            kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLCurrentLocaleDidChangePlatformNotification);
        });
}

void HDRSHLUIApplication::removePersistentScreenSnapShotIfNecessary() {
    if (!hasPersistentSnapshot_) return;
    std::error_code ec;
    // A missing file is no error here. The flag is cleared whatever the outcome, so removal is
    // tried once per launch.
    std::filesystem::remove(overlayPath(), ec);
    hasPersistentSnapshot_ = false;
}

void HDRSHLUIApplication::flushSnapshotsForAllApps() {
    for (auto& app : HDRSHLApplicationsManager::sharedInstance().allApplications()) app->flushSnapshots();
}

std::string HDRSHLUIApplication::systemAppBundleIdentifier() {
    // Worked out on the first call and then kept, so later calls do not ask the bundle again.
    if (bundleIdentifer_.empty()) {
        // The process's own bundle; the shell's identifier when it runs without one.
        auto main = kestros::bundle::Bundle::main();
        bundleIdentifer_ = main && !main->bundleIdentifier().empty() ? main->bundleIdentifier() : "com.quillon.Whirlex";
    }
    return bundleIdentifer_;
}

// ---- reboot and power-down ----------------------------------------------------------------------

void HDRSHLUIApplication::reboot() {
    // Input is blocked first, so that nothing new is started while the apps are going away.
    ignoreInteraction(true);
    HDRSHLMainWorkspace::sharedInstance()->terminateAllApps();
    // The two flags are set as a pair, so an earlier request to power down does not compete with
    // the reboot.
    HDRSHLWorkspace::shutDownWhenFinishedTerminating(false);
    HDRSHLWorkspace::rebootWhenFinishedTerminating(true);
    // The upper limit on the wait: after 4 s the reboot is requested even if some app has not
    // finished terminating.
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(4), [weak = weak_from_this()] {
        if (auto s = weak.lock()) s->_rebootNow();
    });
}

void HDRSHLUIApplication::_rebootNow() { HDRSHLMainWorkspace::sharedInstance()->shutDownNow(true); }

void HDRSHLUIApplication::powerDown() {
    // Repeated requests are ignored, so the notification is posted and the 4 s countdown started
    // once.
    if (poweringDown_) return;
    poweringDown_ = true;
    ignoreInteraction(true);
    // Posted before the apps are terminated, so that listeners in other processes hear of the
    // shutdown while things still run.
    kestros::notify::notify_post(kHDRSHLDeviceWillShutDownKernixNotification);
    HDRSHLMainWorkspace::sharedInstance()->terminateAllApps();
    HDRSHLWorkspace::shutDownWhenFinishedTerminating(true);
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(4), [weak = weak_from_this()] {
        if (auto s = weak.lock()) s->_powerDownNow();
    });
}

// The argument selects the outcome: true reboots, as in _rebootNow, and false powers off.
void HDRSHLUIApplication::_powerDownNow() { HDRSHLMainWorkspace::sharedInstance()->shutDownNow(false); }

void HDRSHLUIApplication::resetIdleTimerAndUndim(bool undim) {
    // A call with undim false does nothing at all here.
    if (!undim) return;
    if (auto& f = HDRSHLShellServices::shared().backlightOnForReason) f(41);
}

void HDRSHLUIApplication::batteryStatusDidChange(const Value& status) {
    if (auto& f = HDRSHLShellServices::shared().updateBatteryState) f(status);
}

void HDRSHLUIApplication::indicateConnectedToPower() {
    if (auto& f = HDRSHLShellServices::shared().playSystemSound) f(1106);
}

void HDRSHLUIApplication::quitTopApplication(bool animated) {
    if (auto& f = HDRSHLShellServices::shared().quitTopApplication) f(animated);
}

void HDRSHLUIApplication::anotherApplicationFinishedLaunching(const std::string& id) {
    if (auto& f = HDRSHLShellServices::shared().anotherApplicationFinishedLaunching) f(id);
}

void HDRSHLUIApplication::failedTest(const std::string& name, const Value& results) {
    // Adds one text entry per failure: the word "failed", the test's name and the description of
    // the results.
    testReports_.push_back("failed " + name + " " + results.description());
}

// ---- HID ----------------------------------------------------------------------------------------

bool HDRSHLUIApplication::__handleHIDEvent(const Value& event) {
    auto& f = HDRSHLShellServices::shared().handleHIDEvent;
    // Without a hook the event counts as not handled, so _handleHIDEvent passes it on to the base
    // platform.
    return f ? f(event) : false;
}

bool HDRSHLUIApplication::_handleHIDEvent(const Value& event) {
    if (__handleHIDEvent(event)) return true;
    return basePlatformHandleHIDEvent(event);
}

bool HDRSHLUIApplication::_handlePhysicalButtonEvent(const std::optional<Value>& hidEvent) {
    if (!hidEvent) return true;
    // The meaning is inverted compared with _handleHIDEvent: true says that the shell's hook did
    // not take the event, and a missing event counts the same. The base platform's handler is not
    // called from here.
    return !__handleHIDEvent(*hidEvent);
}

// ---- URLs ---------------------------------------------------------------------------------------

void HDRSHLUIApplication::applicationOpenURL(const std::string& url, const HDRSHLApplicationPtr& application,
                                             const std::string& sender, bool, bool animating, bool, const HDRSHLActivationSettings*,
                                             std::function<void(int64_t)> result) {
    // The caller still gets an answer when there is no application to open the URL; otherwise the
    // callback is handed on to the activation.
    if (!application) {
        if (result) result(4);
        return;
    }
    // Settings stay on the application object, so a suspended flag from an earlier request is
    // taken back before this activation.
    application->setFlagForActivationSetting(kHDRSHLFlagNotSet, kHDRSHLActivationSettingSuspended);
    application->setObjectForActivationSetting(Value(url), kHDRSHLActivationSettingURL);
    application->setObjectForActivationSetting(Value(sender), kHDRSHLActivationSettingOriginatingURLPresentationIdentifier);
    // The setting is the negative of the argument: animating true stores No for "no animate".
    application->setFlagForActivationSetting(animating ? kHDRSHLFlagNo : kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate);
    HDRSHLMainWorkspace::sharedInstance()->activateApplicationWithActions(application, {}, std::move(result));
}

bool HDRSHLUIApplication::applicationCanOpenURL(const std::string& url) {
    // The lookup needs somewhere to write an error, but only whether an application was found
    // matters here.
    int64_t error = 0;
    return HDRSHLWorkspace::applicationForURL(url, false, &error) != nullptr;
}

bool HDRSHLUIApplication::isPresentationALockVunerability(const HDRSHLApplicationPtr& application, const std::string&) {
    // With the device unlocked the answer is false at once. While it is locked, the setup
    // application is exempt, and so is one whose suspended flag has been set; a null application
    // gets neither exemption, so the answer is true.
    if (!isPasscodeLockedOrBlocked()) return false;
    if (hasSetupApp() && application && application->bundleIdentifier() == setupApplicationBundleID()) return false;
    return !(application && application->flagForActivationSetting(kHDRSHLActivationSettingSuspended) != kHDRSHLFlagNotSet);
}

// ---- accessibility ------------------------------------------------------------------------------

bool HDRSHLUIApplication::_canWindowBeAccessibilityMainWindow(const kestros::ui::WindowPtr& w) {
    // Accepts null, so callers can pass a lookup's result straight in. Windows are then ruled out
    // by class name: by the prefix "GZ", by "StatusBar" anywhere in the name, or by one exact
    // name.
    if (!w) return false;
    std::string c = w->className();
    if (c.rfind("GZ", 0) == 0) return false;
    if (c.find("StatusBar") != std::string::npos) return false;
    return c != "_UIScreenTransparentHitTestWindow";
}

kestros::ui::WindowPtr HDRSHLUIApplication::_topmostAccessibilityWindowBelowWindow(const kestros::ui::WindowPtr& window) {
    auto all = kestros::ui::Window::visibleWindows();  // bottom to top
    auto it = std::find(all.begin(), all.end(), window);
    if (it == all.end()) return nullptr;
    // Starts at the window itself and moves down, so the window is returned if it qualifies. The
    // index is signed, which lets the loop end after 0 instead of wrapping round.
    for (auto i = it - all.begin(); i >= 0; --i)
        if (_canWindowBeAccessibilityMainWindow(all[i])) return all[i];
    return nullptr;
}

kestros::ui::WindowPtr HDRSHLUIApplication::_accessibilityMainWindow(const kestros::ui::WindowPtr& basePlatformChoice) {
    // Tries the platform's choice, then the key window, then the windows beneath the key window.
    // Without a key window the last search finds nothing and the result is null.
    if (_canWindowBeAccessibilityMainWindow(basePlatformChoice)) return basePlatformChoice;
    auto key = kestros::ui::Window::keyWindow();
    if (_canWindowBeAccessibilityMainWindow(key)) return key;
    return _topmostAccessibilityWindowBelowWindow(key);
}

// ---- midnight, time, locale, language -----------------------------------------------------------

void HDRSHLUIApplication::setupMidnightTimer() {
    double now = kestros::time::wallSeconds();
    // Goes a day ahead and then back to the start of that local day. At 15:00:00, tomorrow is
    // 15:00:00 on the next date; taking off 54000 s gives 00:00:00, and the extra 5 s gives
    // 00:00:05, so the delay is 32405 s. The margin makes a run that comes slightly early still
    // fall after the date has changed.
    int64_t tomorrow = static_cast<int64_t>(now) + 86400;
    auto lt = kestros::time::localTime(tomorrow);
    double fire = static_cast<double>(tomorrow - (lt.hour * 3600 + lt.minute * 60 + lt.second) + 5);
    if (fire <= now) {
        kestros::log::message(kestros::log::kErr, "BUG: Midnight timer was in the past: {} ({})", fire, fire - now);
        // A delay of zero or less could make the timer fire and set itself up again without pause;
        // a minute breaks such a loop.
        fire = now + 60;
    }
    // This method runs again after each midnight and wake-up, so the wake observer is added on the
    // first call only.
    if (!observingWake_) {
        observingWake_ = true;
        std::weak_ptr<HDRSHLUIApplication> weak = weak_from_this();
        tokens_.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
            kHDRSHLWorkspaceDidWakeFromSleepNotification, nullptr, [weak](auto&) {
                if (auto s = weak.lock()) s->_adjustMidnightTimerAfterSleep();
            }));
    }
    midnightFireDate_ = fire;
    midnightTimerValid_ = true;
    // The queued block cannot be withdrawn. Raising the number makes any block from an earlier
    // call see a mismatch and return.
    uint64_t gen = ++midnightGeneration_;
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(fire - now));
    kestros::dispatch::Queue::main()->after(delay, [weak = weak_from_this(), gen] {
        auto s = weak.lock();
        if (!s || s->midnightGeneration_ != gen || !s->midnightTimerValid_) return;
        // Cleared before _midnightPassed, which arms the next timer and sets the flag again; in
        // the other order the new timer would be marked invalid.
        s->midnightTimerValid_ = false;
        s->_midnightPassed();
    });
}

void HDRSHLUIApplication::_midnightPassed() {
    // Told twice: to other processes through the system-wide notification, and inside the shell
    // with a key saying that midnight was the cause. The post in significantTimeChange carries no
    // such key.
    kestros::notify::notify_post("SignificantTimeChangeNotification");
    kestros::notify::NotificationCenter::defaultCenter().post(
        kHDRSHLSignificantTimeChangeNotification, nullptr,
        Value::dictionary({{kHDRSHLSignificantTimeChangeWasMidnightKey, Value(true)}}));
    // Arm the following midnight now: a device that never sleeps would otherwise miss it.
    setupMidnightTimer();
}

void HDRSHLUIApplication::_adjustMidnightTimerAfterSleep() {
    if (!midnightFireDate_) return;
    double now = kestros::time::wallSeconds();
    // The fire date is normally midnight plus 5 s, so this holds as soon as midnight itself has
    // passed. Waking at 00:00:01 gives 5 < 6, and the change is announced at once; waking at
    // 23:59:58 does not, and the timer is set up again.
    if (midnightTimerValid_ && *midnightFireDate_ < now + 5) {
        midnightTimerValid_ = false;
        // Outdates the pending block, which would otherwise announce the same midnight a second
        // time.
        ++midnightGeneration_;
        _midnightPassed();
        return;
    }
    // Midnight is still ahead, so the delay is worked out afresh from the present wall time.
    setupMidnightTimer();
}

void HDRSHLUIApplication::significantTimeChange() {
    // Merges bursts: each call outdates the one before, and only the last one, once 100 ms pass
    // without another, posts. Changes at 0, 40 and 80 ms give one notification at about 180 ms.
    uint64_t gen = ++timeChangeGeneration_;
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(100), [weak = weak_from_this(), gen] {
        auto s = weak.lock();
        if (!s || s->timeChangeGeneration_ != gen) return;
        kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLSignificantTimeChangeNotification);
    });
}

void HDRSHLUIApplication::localeChanged() {
    // The locale lives in the global domain: read it again before anyone is told.
    kestros::prefs::synchronize(kestros::prefs::kAnyApplication, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    kestros::prefs::UserDefaults("com.quillon.Whirlex").synchronize();
    // The shell is about to be replaced by a new process, so its listeners need not adapt to the
    // locale.
    if (isRelaunchingForSetupChange_) return;
    // The wait is a full second and starts over with each change, so setting the language and the
    // region in quick succession leads to one notification.
    uint64_t gen = ++localeGeneration_;
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(1), [weak = weak_from_this(), gen] {
        auto s = weak.lock();
        if (!s || s->localeGeneration_ != gen) return;
        kestros::notify::NotificationCenter::defaultCenter().post(kHDRSHLCurrentLocaleDidChangeNotification);
    });
}

void HDRSHLUIApplication::languageChanged() {
    kestros::prefs::UserDefaults prefs("com.quillon.Whirlex");
    (void)prefs.setBool(true, "HDRSHLLanguageRestart");
    bool forSetup = isRelaunchingForSetupChange_;
    bool whileLocked = false;
    // A restart already marked as being for setup keeps that mark. Otherwise, with a lock screen,
    // being locked takes precedence: in setup mode and locked gives whileLocked true and forSetup
    // false, while in setup mode and unlocked gives forSetup true.
    if (!forSetup && hasSetupApp()) {
        if (hasLockScreen()) {
            whileLocked = isUILocked();
            forSetup = isInSetupMode() && !whileLocked;
        } else {
            forSetup = isInSetupMode();
        }
        isRelaunchingForSetupChange_ = forSetup;
    }
    (void)prefs.setBool(forSetup, "HDRSHLLanguageRestartForSetup");
    (void)prefs.setBool(whileLocked, "HDRSHLLanguageRestartWhileLocked");
    // Written out before the relaunch, since the next process reads the setup flag at launch to
    // decide about the picture of the screen.
    prefs.synchronize();
    // Handed to the language-changing interface instead of being run here, so that interface
    // decides when the relaunch starts.
    auto relaunch = [weak = weak_from_this()] {
        auto s = weak.lock();
        if (!s) return;
        ignoreInteraction(true);
        // The screen stays on while the picture of it is frozen and the shell goes away.
        if (auto& f = HDRSHLShellServices::shared().takeScreenOnAssertion) f(47, true, 2);
        // Taken while the apps are still running; after their termination the picture would no
        // longer show what the user was looking at.
        presentPersistentOverlay();
        auto ws = HDRSHLMainWorkspace::sharedInstance();
        if (!s->isRelaunchingForSetupChange_) HDRSHLWorkspace::relaunchWhenFinishedTerminating(true);
        ws->terminateAllApps();
        ws->relaunchNow();
    };
    showLanguageChangingUI(isRelaunchingForSetupChange_, relaunch);
}

// ---- test hooks ---------------------------------------------------------------------------------

void HDRSHLUIApplication::runLaunchWithTestname(const std::string& name, const Value& options, std::function<void()> launchBlock) {
    // A missing identifier becomes an empty string and leads to an ordinary lookup. If no
    // application is found, the launch block still runs, only without the test settings.
    auto id = options.getString("displayIdentifier").value_or("");
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    if (app)
        if (auto url = options.getString("launchURL")) app->setObjectForActivationSetting(Value(*url), kHDRSHLActivationSettingURL);
    auto ws = HDRSHLMainWorkspace::sharedInstance();
    std::chrono::seconds wait{0};
    if (app && HDRSHLWorkspace::isAppExecutableRunning(app.get())) {
        kestros::log::message(kestros::log::kNotice, "Killing {} so that the launch test may begin", id);
        ws->killApplication(app, std::string(scene::terminationReasonDescription(7)));
        // Gives the killed process time to go away before the launch. Without a kill the wait is
        // zero, but the block still goes through the main queue and so runs after this method
        // returns.
        wait = std::chrono::seconds(5);
    }
    // Captures copies, because the caller's options and name may be gone when the block runs.
    kestros::dispatch::Queue::main()->after(wait, [app, options, name, launchBlock] {
        std::vector<Value> args;
        bool suspended = false;
        // Both keys are read and their pieces collected in this order, so "launchArguments" come
        // ahead of "arguments".
        for (const char* key : {"launchArguments", "arguments"}) {
            auto text = options.getString(key).value_or("");
            auto b = text.find_first_not_of(" \t\n"), e = text.find_last_not_of(" \t\n");
            // Text that is missing or only white space adds nothing, not even an empty argument.
            if (b == std::string::npos) continue;
            text = text.substr(b, e - b + 1);
            size_t start = 0;
            // Splits at colons: "-a:suspended:1" gives the arguments "-a" and "1" and sets the
            // suspended flag, since that word is taken out of the list. Two colons in a row give
            // an empty argument. The last piece has no colon after it and ends the loop.
            while (true) {
                auto colon = text.find(':', start);
                std::string piece = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (piece == "suspended") suspended = true;
                else args.emplace_back(piece);
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
        }
        if (app) {
            // With no arguments in the options, those already stored on the application stay as
            // they are.
            if (!args.empty()) app->setObjectForStateSetting(Value::array(args), kHDRSHLStateSettingArguments);
            if (suspended) app->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
            app->enableTestsNextActivation = true;
            app->currentTestName = name;
        }
        if (launchBlock) launchBlock();
    });
}

void HDRSHLUIApplication::runResumeWithTestname(const std::string& name, const Value& options, std::function<void()> resumeBlock) {
    auto id = options.getString("displayIdentifier").value_or("");
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(id);
    // A resume test needs a running process, so unlike the launch test it neither kills nor starts
    // one.
    if (app && HDRSHLWorkspace::isAppExecutableRunning(app.get())) {
        auto launchArguments = options.getString("launchArguments").value_or("");
        // Passed on as a single argument: colons are not split here, so "a:b" stays one string.
        if (!launchArguments.empty())
            app->setObjectForStateSetting(Value::array({Value(launchArguments)}), kHDRSHLStateSettingArguments);
        app->enableTestsNextActivation = true;
        app->currentTestName = name;
        if (resumeBlock) resumeBlock();
        return;
    }
    kestros::log::message(kestros::log::kNotice, "App {} needs to be launched prior to testing resume", id);
    // Reported as started and then as failed, so that the failure has a matching start.
    startedTest(name);
    failedTest(name, Value::dictionary({{"failureType", Value("AppNotRunning")}}));
}
