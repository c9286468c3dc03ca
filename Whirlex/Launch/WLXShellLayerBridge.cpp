/*
 * Connects the application object to the shell layer in both directions. An adapter answers the
 * layer's questions from the application, while install fills the layer's singleton creators and
 * service hooks with functions that reach the shell's own managers. Creators are merely registered
 * by install and run when the start-up reaches their step, so the hooks look up their singletons
 * at call time. The adapter, the dialog and the observers live in one mutex-guarded state that a
 * singleton reset empties; callers copy the adapter out under the lock and call it after
 * unlocking. A build without the layer gets the plain answers at the end.
 */
#include "Whirlex/Launch/WLXShellLayerBridge.h"

#include <mutex>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/HDRSHLBackedUpDataStoreManager.h"
#include "Whirlex/Launch/HDRSHLMediaController.h"
#include "kestros/prefs/UserDefaults.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/WLXShellMachServicesBackend.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Testing/WLXStuckTransactionDialog.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/base/Singleton.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/WLXApplicationLaunchSuppressionServer.h"
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#endif
#if WHIRLEX_HAS_POWER
#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#endif
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Notifications/WLXTransactionAuditHistory.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/log/Log.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

#if WHIRLEX_HAS_SHELL_LAYER

// Two flags are refreshed, the shell's own preference and the one the transaction class holds; the
// build without the layer has just the first.
void WLXReloadTransactionAuditHistoryFlag() {
    WLXLoadTransactionAuditHistoryPreference();
    HDRSHLTransaction::reloadAuditHistoryFlag();
}

namespace {

// The application object as the shell layer sees it: the layer's defaults, with the shell's own
// answers where the shell has them.
class WhirlexShellLayerApplication : public HDRSHLUIApplication {
public:
    // The application is held weakly, so the adapter does not keep it alive. Every override that
    // needs it locks the pointer for the call and has an answer of its own for when it is gone.
    explicit WhirlexShellLayerApplication(std::weak_ptr<Whirlex> app) : app_(std::move(app)) {}
    int64_t voltrecClientID() override { return 42; }
    bool hasSetupApp() override { return true; }
    bool hasLockScreen() override { return true; }
    int64_t activeInterfaceOrientation() override {
        auto a = app_.lock();
        // 1 is the orientation reported once the application is gone.
        return a ? a->activeInterfaceOrientation() : 1;
    }
    // The application object records the request and comes back through baseReboot/basePowerDown.
    void reboot() override {
        // With the application present the layer's own reboot is not called here; it runs later,
        // when the application comes back. Only without one is it called directly.
        if (auto a = app_.lock()) a->reboot();
        else HDRSHLUIApplication::reboot();
    }
    void powerDown() override {
        if (auto a = app_.lock()) a->powerDown();
        else HDRSHLUIApplication::powerDown();
    }
    // These two name the base class explicitly. WLXShellLayerBridge::reboot and powerDown use
    // them, because calling the overrides from there would send the request back to the
    // application and go round in a circle.
    void baseReboot() { HDRSHLUIApplication::reboot(); }
    void basePowerDown() { HDRSHLUIApplication::powerDown(); }
    // Critical battery: the eco clock first, then the power-down.
    void powerDownForCriticalBattery() override {
        if (auto a = app_.lock()) a->powerDownForCriticalBattery();
        else HDRSHLUIApplication::powerDownForCriticalBattery();
    }
    void shellSystemServicePrepareForShutdown(bool reboot) override {
        // The application prepares first, while the layer has not yet begun its own shutdown work;
        // the layer's part runs whether or not the application still exists.
        if (auto a = app_.lock()) a->shellSystemServicePrepareForShutdown(reboot);
        HDRSHLUIApplication::shellSystemServicePrepareForShutdown(reboot);
    }
    void applicationOpenURL(const std::string& url, const HDRSHLApplicationPtr& application, const std::string& sender,
                            bool publicURLsOnly, bool animating, bool, const HDRSHLActivationSettings* settings,
                            std::function<void(int64_t)> result) override {
        auto a = app_.lock();
        // The caller still gets its result when nobody can open the URL: 1, and nothing is opened.
        // An empty result function is allowed.
        if (!a) {
            if (result) result(1);
            return;
        }
        // Stays empty when the caller names no application; the installed URL opener answers false
        // for that case.
        std::optional<std::string> id;
        if (application) id = application->bundleIdentifier();
        // The opener runs within this call and applies the caller's settings last.
        pendingSettings = settings;
        // settings is the caller's pointer and is borrowed just for this call. The opener
        // installed below reads it from pendingSettings; clearing it afterwards keeps a later open
        // from applying settings that may no longer exist.
        a->applicationOpenURL(url, id, sender, publicURLsOnly, animating, std::move(result));
        pendingSettings = nullptr;
    }
    bool relaunchingForSetupLanguageChange() override {
        // Reading consumes the mark: after one setIsRelaunchingForSetupChange(true) the first call
        // answers true and the next one false.
        const bool relaunching = isRelaunchingForSetupChange();
        setIsRelaunchingForSetupChange(false);
        return relaunching;
    }
    HDRSHLApplicationPtr setupApplication() override {
        // Looks the manager up without creating it, so a question asked early in the launch does
        // not disturb the start-up order; the answer is then null.
        auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return m ? m->applicationWithBundleIdentifier(setupApplicationBundleID()) : nullptr;
    }
    // The charging alert gives its own feedback while it watches the battery.
    void indicateConnectedToPower() override {
        if (WLXChargingAlertProvider::sharedInstance()->isListeningForBatteryChanges()) return;
        // The hook is tested because it is empty until install has set it.
        if (auto& play = HDRSHLShellServices::shared().playSystemSound) play(1446);
    }
    // The request is dropped with a log line, and the idle timer stays as it was.
    void resetIdleTimerAndUndim(bool) override {
        KESTROS_LOG(kestros::log::kNotice,
                    "Changing the idle timer via Panokit application settings isn't supported on this platform.  "
                    "Please use WLXSBacklightAssertion in WhirlexServices");
    }
    bool createDownscaledSnapshots() override { return false; }
    // Null except while applicationOpenURL is running. It does not own the settings.
    const HDRSHLActivationSettings* pendingSettings = nullptr;
    bool isInSetupMode() override {
        auto a = app_.lock();
        return a && a->isInSetupMode();
    }
    void updateInSetupMode() override {
        if (auto a = app_.lock()) a->updateInSetupMode();
    }
    bool willRunSetupApplication() override {
        auto a = app_.lock();
        if (!a) return false;
        // The setup state is refreshed before it is read, so this answer reflects the present
        // state, whereas isInSetupMode returns what was last determined.
        a->updateInSetupMode();
        return a->isInSetupMode();
    }
    std::string setupApplicationBundleID() override {
        auto a = app_.lock();
        return a ? a->setupApplicationBundleID() : std::string();
    }
    bool isUILocked() override {
        auto a = app_.lock();
        return a && a->isUILocked();
    }
    bool systemAppWantsOrientationEvents() override {
#if WHIRLEX_HAS_POWER
        // On the charger the shell shows its nightstand face and follows the device's orientation;
        // off the charger only when the wearer allows the nightstand without power.
        auto battery = HDRSHLBatteryStatus::sharedInstanceIfExists();
        // External power decides alone. Without a battery model, or off power, the question falls
        // through to the dock preference, and a missing dock provider means no.
        if (battery && battery->isOnAC()) return true;
        auto dock = kestros::wlx::WLXPIDock::provider();
        return dock && dock->allowNightstandOffAC();
#else
        return false;
#endif
    }
    // Asked of the lock manager and not of the application, so the answer does not depend on app_
    // still being there. isPasscodeLocked does the same with the device lock manager.
    bool hasUIEverBeenLocked() override { return WLXUILockManager::sharedInstance()->hasUIEverBeenLocked(); }
    void showLanguageChangingUI(bool show, std::function<void()> completion) override {
        // The completion is called in the fallback too, since a caller that waits for the language
        // screen would otherwise not continue.
        if (auto a = app_.lock()) a->showLanguageChangingUI(show, std::move(completion));
        else if (completion) completion();
    }
    bool isPasscodeLocked() override { return WLXDeviceLockManager::sharedInstance()->isPasscodeLocked(); }
    // The test hooks report to the shell's named-test harness.
    void startedTest(const std::string& name) override {
        // The layer's own bookkeeping comes first in all of these hooks, then the text line for
        // the harness. A test named scroll gives "started scroll" here and "finished scroll" at
        // its end.
        HDRSHLUIApplication::startedTest(name);
        if (auto a = app_.lock()) a->reportTest("started " + name);
    }
    void finishedTest(const std::string& name) override {
        HDRSHLUIApplication::finishedTest(name);
        if (auto a = app_.lock()) a->reportTest("finished " + name);
    }
    void failedTest(const std::string& name, const kestros::plist::Value& results) override {
        HDRSHLUIApplication::failedTest(name, results);
        // Only the name goes to the harness; the results stay with the layer's record.
        if (auto a = app_.lock()) a->reportTest("failed " + name);
    }
    void startedSubTest(const std::string& subTest, const std::string& test) override {
        HDRSHLUIApplication::startedSubTest(subTest, test);
        // The line carries both names: sub-test first and test drag give "startedSubTest first
        // forTest drag".
        if (auto a = app_.lock()) a->reportTest("startedSubTest " + subTest + " forTest " + test);
    }
    void finishedSubTest(const std::string& subTest, const std::string& test) override {
        HDRSHLUIApplication::finishedSubTest(subTest, test);
        if (auto a = app_.lock()) a->reportTest("finishedSubTest " + subTest + " forTest " + test);
    }
    bool isPasscodeLockedOrBlocked() override {
        auto a = app_.lock();
        return a && a->isPasscodeLockedOrBlocked();
    }

private:
    std::weak_ptr<Whirlex> app_;
};

// What the bridge keeps between calls. m guards every field; it is not recursive, so code that may
// come back into the bridge has to run after it is released.
struct State {
    std::mutex m;
    // The owning reference of the adapter. HDRSHLSystem::setDelegate takes a weak pointer, so the
    // delegate lasts as long as this slot holds it.
    std::shared_ptr<WhirlexShellLayerApplication> layerApplication;
    std::shared_ptr<WLXStuckTransactionDialog> dialog;
    // The relay is kept next to its dialog, so it outlives the hook call that created it.
    std::shared_ptr<WLXStuckTransactionDialogDelegate> dialogDelegate;
    std::shared_ptr<WLXUIActivationAssertionsServer> activationAssertions;
    // Held as void pointers because the observer type is local to observeBacklight. The slot keeps
    // the observers alive until the reset.
    std::vector<std::shared_ptr<void>> backlightObservers;
};
// Created once and kept for the process. The reset empties the fields and leaves the object
// itself, so references to it and its mutex stay valid.
State& state() {
    static State* s = [] {
        auto* st = new State;
        kestros::registerSingletonReset([st] {
            // Declared before the lock and therefore destroyed after it: the adapter's destructor
            // runs, if this was the last reference, with the mutex already released.
            std::shared_ptr<WhirlexShellLayerApplication> gone;
            std::lock_guard lock(st->m);
            gone.swap(st->layerApplication);
            st->dialog.reset();
            st->dialogDelegate.reset();
            st->activationAssertions.reset();
            st->backlightObservers.clear();
        });
        return st;
    }();
    return *s;
}

// Expects a non-null record; maybe and infos do the null check for their callers.
WLXMachApplicationInfo info(const HDRSHLApplicationPtr& a) {
    WLXMachApplicationInfo i{a->presentationIdentifier(), a->bundleIdentifier(), a->path(),
                             a->presentationName(),       a->isSystemApplication(), a->externalAccessoryProtocols()};
    // The start time is taken only from a real process whose pid is the one the record names now.
    // With record pid 310 and a process object still at 295 it stays at its default, so a start
    // time is not paired with the wrong pid.
    if (auto& process = a->process(); process && !process->isSimulated() && process->pid() == a->pid())
        i.startTime = process->startTime();
    return i;
}
// Turns the layer's null record into an empty optional, the form in which the routine services
// expect "no such application".
std::optional<WLXMachApplicationInfo> maybe(const HDRSHLApplicationPtr& a) {
    if (!a) return std::nullopt;
    return info(a);
}
std::vector<WLXMachApplicationInfo> infos(const std::vector<HDRSHLApplicationPtr>& v) {
    std::vector<WLXMachApplicationInfo> out;
    // Null records are left out, so the result can be shorter than the input; the order is kept.
    for (auto& a : v)
        if (a) out.push_back(info(a));
    return out;
}
// Null has two causes that callers do not tell apart: the identifier is unknown, or the
// applications manager has not been created yet.
HDRSHLApplicationPtr record(const std::string& bundleId) {
    auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
    return m ? m->applicationWithBundleIdentifier(bundleId) : nullptr;
}

// The routine services' view with the layer's records and workspace.
class ShellLayerMachBackend : public WLXShellMachServicesBackend {
public:
    using WLXShellMachServicesBackend::WLXShellMachServicesBackend;

    // Like the other queries of this backend it answers empty before the manager or workspace
    // exists, and does not create it. A service request that arrives early thus cannot run a
    // start-up step ahead of its turn.
    std::optional<WLXMachApplicationInfo> applicationWithPid(pid_t pid) override {
        auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return m ? maybe(m->applicationWithPid(pid)) : std::nullopt;
    }
    std::vector<WLXMachApplicationInfo> applicationsWithPid(pid_t pid) override {
        auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return m ? infos(m->applicationsWithPid(pid)) : std::vector<WLXMachApplicationInfo>{};
    }
    std::optional<WLXMachApplicationInfo> applicationWithBundleIdentifier(const std::string& id) override {
        return maybe(record(id));
    }
    std::vector<WLXMachApplicationInfo> allApplications() override {
        auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return m ? infos(m->allApplications()) : std::vector<WLXMachApplicationInfo>{};
    }
    std::vector<std::string> allApplicationsBundleIdentifiers() override {
        auto* m = HDRSHLApplicationsManager::sharedInstanceIfExists();
        return m ? m->allApplicationsBundleIdentifiers() : std::vector<std::string>{};
    }
    std::vector<WLXMachApplicationInfo> runningApps() override {
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        return w ? infos(w->runningApps()) : std::vector<WLXMachApplicationInfo>{};
    }
    std::optional<WLXMachApplicationInfo> topActiveApplication() override {
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        return w ? maybe(w->topActiveApplication()) : std::nullopt;
    }
    std::optional<WLXMachApplicationInfo> topActiveOrActivatingApplication() override {
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        return w ? maybe(w->topActiveOrActivatingApplication()) : std::nullopt;
    }
    void suspendApplication(const std::string& id) override {
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        // Both the record and the workspace are needed; if either is missing the request is
        // ignored.
        if (auto a = record(id); a && w) w->suspendApplication(a);
    }
    void setDeactivationFlag(const std::string& id, int setting, bool value) override {
        // The setters from here on ignore an unknown identifier without telling the caller. The
        // flag is handed over as 1 or 0.
        if (auto a = record(id)) a->setFlagForDeactivationSetting(value ? 1 : 0, uint32_t(setting));
    }
    void setDeactivationNumber(const std::string& id, int setting, double value) override {
        // Numbers go into the settings object of the presentation context as a real value, unlike
        // the flags above, which the record sets itself.
        if (auto a = record(id))
            a->presentationContext()->deactivationSettings()->setObjectForDeactivationSetting(
                kestros::plist::Value::real(value), uint32_t(setting));
    }
    void overrideDefaultInterfaceOrientation(const std::string& id, int32_t o) override {
        if (auto a = record(id)) a->overrideDefaultInterfaceOrientation(o);
    }
    void removeDefaultInterfaceOrientationOverride(const std::string& id) override {
        if (auto a = record(id)) a->removeDefaultInterfaceOrientationOverride();
    }
    void setShowsProgress(const std::string& id, bool v) override {
        if (auto a = record(id)) a->setShowsProgress(v);
    }
    void setAlertSuppressionContexts(const std::string& id,
                                     const std::map<std::string, std::set<std::string>>& c) override {
        if (auto a = record(id)) a->setAlertSuppressionContextsBySectionIdentifier(c);
    }
    WLXBatteryUsageTimes batteryUsageTimes() override {
        // These are static functions of the workspace class, so no workspace instance is needed.
        return {HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), HDRSHLWorkspace::getBatteryStandbyTimeInSeconds(),
                HDRSHLWorkspace::areUsageTimesTrusted(), HDRSHLWorkspace::haveChargedPartially()};
    }
};

// The shell layer's power singletons, and the shell's power and input answers through them.
void installPowerComponents(const std::weak_ptr<Whirlex>& application) {
#if WHIRLEX_HAS_POWER
    // Registers how the monitor is made and makes nothing yet. The creator runs when the shell
    // layer primes its singletons, which fixes the order among them.
    HDRSHLSystem::setSingletonCreator("HDRSHLUserIdleMonitor", [] { HDRSHLUserIdleMonitor::sharedInstance(); });
    HDRSHLSystem::setSingletonCreator("HDRSHLBacklight", [] {
        // The singleton is created before its operations are installed, so whoever calls
        // WLXShellBacklight afterwards finds the backlight ready.
        HDRSHLBacklight::sharedInstance();
        WLXBacklightOperations ops;
        // Each operation fetches the shared instance when it is called. A captured pointer would
        // keep the old backlight in use after a singleton reset.
        ops.takeScreenOnAssertion = [](int64_t reason, bool force, double timeout) {
            HDRSHLBacklight::sharedInstance()->takeScreenOnAssertionReason(reason, force, timeout, nullptr);
        };
        ops.releaseAssertion = [](int64_t reason) { HDRSHLBacklight::sharedInstance()->releaseAssertionReason(reason); };
        ops.backlightFactor = [] { return HDRSHLBacklight::sharedInstance()->backlightFactor(); };
        ops.onForReason = [](int64_t reason) { HDRSHLBacklight::sharedInstance()->onForReason(reason); };
        ops.tickleUserInteraction = [] { HDRSHLBacklight::sharedInstance()->tickleUserInteraction(); };
        ops.isOn = [] { return HDRSHLBacklight::sharedInstance()->screenOn(); };
        ops.heldAssertions = [] { return HDRSHLBacklight::sharedInstance()->assertionTimeouts(); };
        ops.offWhenIdleForReason = [](const std::string& reason, double seconds) {
            HDRSHLBacklight::sharedInstance()->offWhenIdleForReason(reason, seconds);
        };
        ops.restartIdleTimer = [] { HDRSHLBacklight::sharedInstance()->restartIdleTimer(); };
        // From here on the shell's backlight calls end in the layer's backlight.
        WLXShellBacklight::install(std::move(ops));
    });
    HDRSHLSystem::setSingletonCreator("HDRSHLBatteryStatus", [] {
        // The battery model follows the power source from its creation on.
        HDRSHLBatteryStatus::sharedInstance()->startWatchingPowerSource([](const kestros::plist::Value& status) {
            // The update goes through the hook and not straight to the model, because the hook set
            // below also tells the shell's observers. It is looked up for every change and skipped
            // while empty.
            if (auto& update = HDRSHLShellServices::shared().updateBatteryState) update(status);
        });
    });
    auto& services = HDRSHLShellServices::shared();
    services.updateBatteryState = [](const kestros::plist::Value& status) {
        auto battery = HDRSHLBatteryStatus::sharedInstance();
        // The model takes the new status first, since the state posted below is derived from it.
        battery->updateBatteryState(status);
        // The device's battery state for the shell's own observers: 1 unplugged, 2 charging, 3 full.
        const int64_t state = battery->isBatteryCharging() ? 2 : battery->isOnAC() ? 3 : 1;
        // Charging is asked before external power: on the charger and charging gives 2, on the
        // charger and no longer charging gives 3, on battery gives 1. The notification has no
        // object, just the state in its dictionary.
        kestros::notify::NotificationCenter::defaultCenter().post(
            kWLXBatteryStateDidChangeNotification, nullptr,
            kestros::plist::Value::dictionary({{"state", kestros::plist::Value(state)}}));
    };
    services.batteryCapacity = [] {
        // A missing model is treated like an unknown charge and gives 0.0.
        auto b = HDRSHLBatteryStatus::sharedInstanceIfExists();
        // A charge that is not known is not written as full.
        return b && b->isBatteryCapacityKnown() ? double(b->batteryCapacity()) : 0.0;
    };
    services.handleHIDEvent = [](const kestros::plist::Value& event) {
        return HDRSHLHIDHandler::sharedInstance()->HandleHIDEvent(event);
    };
    services.setIgnoringInteractionEvents = [](bool ignore) {
        HDRSHLHIDHandler::sharedInstance()->setIgnoringInteractionEvents(ignore);
    };
    // Button events of the HID layer reach the application object's button handling.
    WLXUIHIDHandler::setButtonPoster([application](uint32_t buttons, int type, uint64_t down, uint64_t up) {
        // The application is captured weakly, so the poster does not prolong its life; button
        // events that come after it is gone are dropped.
        if (auto app = application.lock()) app->handleButton(buttons, type, down, up);
    });
#else
    (void)application;
#endif
}

}  // namespace

bool WLXShellLayerBridge::available() { return true; }

// Has to run before the layer's singletons are primed, because a step without a creator does
// nothing but log. Calling it again replaces the adapter and the hooks.
void WLXShellLayerBridge::install(const std::shared_ptr<Whirlex>& application) {
    {
        // The lock covers just the storing of the adapter. The hooks below take the same mutex
        // when they run, so it must not be held around them.
        std::lock_guard lock(state().m);
        state().layerApplication = std::make_shared<WhirlexShellLayerApplication>(application);
    }
    // Each creator only touches the accessor, which builds the instance on first use; an instance
    // that already exists is kept.
    HDRSHLSystem::setSingletonCreator("HDRSHLApplicationsManager", [] { HDRSHLApplicationsManager::sharedInstance(); });
    HDRSHLSystem::setSingletonCreator("HDRSHLMainWorkspace", [] { HDRSHLMainWorkspace::sharedInstance(); });
    HDRSHLSystem::setSingletonCreator("HDRSHLSceneManager", [] { HDRSHLSceneManager::sharedInstance(); });
    HDRSHLSystem::setSingletonCreator("WLXApplicationLaunchSuppressionServer",
                                      [] { WLXApplicationLaunchSuppressionServer::sharedInstance(); });
    auto& services = HDRSHLShellServices::shared();
    // Goes through WLXShellBacklight and so reaches whichever operations are installed at the time
    // of the call.
    services.backlightOnForReason = [](int64_t reason) { WLXShellBacklight::onForReason(reason); };
    services.takeScreenOnAssertion = [](int64_t reason, bool force, double seconds) {
        WLXShellBacklight::takeScreenOnAssertion(reason, force, seconds);
    };
    services.restoreRingerMuted = [] {
        auto media = HDRSHLMediaController::sharedInstance();
        // Sets the ringer switch back to the state that was last saved.
        media->setRingerMuted(media->lastSavedRingerMutedState());
    };
    services.launchedAfterLanguageRestart = [] { return HDRSHLSystem::launchedAfterLanguageRestart(); };
    services.clearLaunchedAfterLanguageRestart = [] { HDRSHLSystem::clearLaunchedAfterLanguageRestart(); };
    services.isViewSticky = [](const std::string& id) {
        auto manager = WLXViewOnWakeManager::sharedInstanceIfExists();
        // No manager yet means that no view is sticky; the question does not create one.
        return manager && manager->isViewSticky(id);
    };
    services.updateOrientationDetectionSettings = [] { HDRSHLSystem::updateOrientationDetectionSettings(); };
    services.playSystemSound = [](int64_t soundID) { AudioServicesStartSystemSound(SystemSoundID(soundID)); };
    // The flag is ignored: all presentations are suspended, and without a workspace nothing
    // happens.
    services.quitTopApplication = [](bool) {
        if (auto w = HDRSHLMainWorkspace::sharedInstanceIfExists()) w->suspendAllPresentations();
    };
    services.anotherApplicationFinishedLaunching = [](const std::string&) {
        KESTROS_LOG(kestros::log::kInfo, "app launch finished");
    };
    installPowerComponents(application);
    // An empty answer means that the shell itself is on top, either because no application is
    // active or because there is no workspace yet.
    HDRSHLSystem::setTopDisplayQuery([]() -> std::optional<HDRSHLSystem::TopDisplay> {
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        auto top = w ? w->topActiveApplication() : nullptr;
        if (!top) return std::nullopt;
        // Start time 0 and no wish for events are the starting values; the steps below fill them
        // in where they can.
        HDRSHLSystem::TopDisplay d{top->bundleIdentifier(), top->pid(), false};
        // The start time the shell took when it launched this very process.
        if (auto& process = top->process(); process && process->pid() == d.pid) d.startTime = process->startTime();
        // One scene that wants the events is enough: scenes answering no, yes, no give yes. An
        // application without scenes does not want them.
        for (auto& scene : kestros::scene::SceneManager::sharedInstance().scenesForBundleIdentifier(d.bundleIdentifier))
            d.wantsOrientationEvents = d.wantsOrientationEvents || scene->clientSettings().wantsOrientationEvents;
        return d;
    });
    // The stuck-transaction dialog of internal installs.
    services.showStuckTransactionDialog = [](const std::string&, std::function<void(bool)> done) {
        // Reduces the dialog's two delegate calls to one boolean for the layer: true for the
        // choice to crash, false for a dismissal.
        struct Relay : WLXStuckTransactionDialogDelegate {
            std::function<void(bool)> done;
            void stuckTransactionDialogDidSelectCrash(WLXStuckTransactionDialog&) override {
                if (done) done(true);
            }
            void stuckTransactionDialogDidDismiss(WLXStuckTransactionDialog&) override {
                if (done) done(false);
            }
        };
        auto relay = std::make_shared<Relay>();
        relay->done = std::move(done);
        std::lock_guard lock(state().m);
        // One dialog is kept at a time; showing another replaces the stored dialog and relay.
        state().dialogDelegate = relay;
        state().dialog = std::make_shared<WLXStuckTransactionDialog>();
        state().dialog->setDelegate(relay);
        state().dialog->show();
    };
    services.dismissStuckTransactionDialog = [] {
        std::shared_ptr<WLXStuckTransactionDialog> d;
        {
            std::lock_guard lock(state().m);
            // The pointer is copied and the dialog dismissed after unlocking, because the code
            // that answers a dismissal may need the same mutex. Without a dialog the call does
            // nothing.
            d = state().dialog;
        }
        if (d) d->dismiss();
    };
    WLXPairedSync sync;
    // The first sync's answer is the platform's, read fresh: the sync service writes it from another process.
    sync.isInstalled = [](const std::string& id) { return record(id) != nullptr; };
    HDRSHLBackedUpDataStoreManager::setPairedSync(sync);
    Whirlex::setURLOpener([](const std::string& url, const std::optional<std::string>& application,
                             const std::string& sender, bool animating, std::function<void(int64_t)> result) {
        auto app = application ? record(*application) : nullptr;
        auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
        // False tells the caller that this opener did not take the URL: no application named, no
        // record of it, or no workspace. result has not been called or moved then. True means that
        // the activation was requested, and its outcome comes through result.
        if (!app || !workspace) return false;
        app->setFlagForActivationSetting(0, 2);
        app->setObjectForActivationSetting(kestros::plist::Value(url), 4);
        app->setObjectForActivationSetting(kestros::plist::Value(sender), 26);
        app->setObjectForActivationSetting(kestros::plist::Value(int64_t(3)), 46);
        // The sense is inverted: animating sets flag 28 to 0, not animating sets it to 1.
        app->setFlagForActivationSetting(animating ? 0 : 1, 28);
        {
            std::shared_ptr<WhirlexShellLayerApplication> layer;
            {
                std::lock_guard lock(state().m);
                layer = state().layerApplication;
            }
            // The caller's own settings come after the values above, so that they win where both
            // set the same one. Outside applicationOpenURL the pointer is null and the values
            // above stand.
            if (layer && layer->pendingSettings) app->applyActivationSettings(layer->pendingSettings);
        }
        kestros::wlx::WLXPIUsageMetering::logAppActivation(*application, "openURL");
        // result is moved away here and belongs to the workspace from now on.
        workspace->activateApplicationWithResult(app, std::move(result));
        return true;
    });
    Whirlex::setURLApplicationLookup([](const std::string& url, bool publicOnly) -> std::optional<Whirlex::URLClaim> {
        int64_t error = 0;
        // Starts as the URL asked for, so the claim carries the original when the lookup does not
        // rewrite it. The error code is needed for the call but not passed on.
        std::string opened = url;
        auto app = HDRSHLWorkspace::applicationForURL(url, publicOnly, &error, &opened);
        if (!app) return std::nullopt;
        return Whirlex::URLClaim{app->bundleIdentifier(), opened};
    });
}

// Copies the adapter under the lock and calls it after unlocking, since finishing the launch can
// lead back into the bridge. Before install, or after a reset, there is no adapter and nothing
// happens.
void WLXShellLayerBridge::systemAppDidFinishLaunching() {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    if (a) a->systemAppDidFinishLaunching();
}

void WLXShellLayerBridge::setSystemDelegate() {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    // HDRSHLSystem keeps a weak pointer; the state above remains the owner. install must have run,
    // or no delegate is set.
    if (a) HDRSHLSystem::setDelegate(std::static_pointer_cast<HDRSHLUIDelegate>(a));
}

void WLXShellLayerBridge::preScenardInitializationHook() { HDRSHLUIApplication::preScenardInitializationHook(); }

namespace {
// Returns a counted copy, so the adapter stays alive for the caller's call even if a reset empties
// the slot meanwhile.
std::shared_ptr<WhirlexShellLayerApplication> layerApplication() {
    std::lock_guard lock(state().m);
    return state().layerApplication;
}
}  // namespace

// False means that there was no adapter to tell, so the caller knows the layer has not handled the
// change.
bool WLXShellLayerBridge::languageChanged() {
    auto a = layerApplication();
    if (!a) return false;
    a->languageChanged();
    return true;
}

void WLXShellLayerBridge::setRelaunchingForSetupChange(bool relaunching) {
    // Sets the mark that relaunchingForSetupLanguageChange reads and clears.
    if (auto a = layerApplication()) a->setIsRelaunchingForSetupChange(relaunching);
}

bool WLXShellLayerBridge::screenWillBeOn() {
#if WHIRLEX_HAS_POWER
    // Asks for the state the backlight is heading to, which can differ from the present one during
    // a change. Without the power part just the present state is known.
    return HDRSHLBacklight::sharedInstance()->willBeOn();
#else
    return WLXShellBacklight::isOn();
#endif
}

bool WLXShellLayerBridge::screenBlanked() {
#if WHIRLEX_HAS_POWER
    return HDRSHLBacklight::sharedInstance()->screenBlanked();
#else
    // Without the power part a blanked screen is simply one that is not on.
    return !WLXShellBacklight::isOn();
#endif
}

bool WLXShellLayerBridge::reboot() {
    auto a = layerApplication();
    if (!a) return false;
    // The application calls this as the second half of its own reboot, hence the base version;
    // powerDown below follows the same path.
    a->baseReboot();
    return true;
}

bool WLXShellLayerBridge::powerDown() {
    auto a = layerApplication();
    if (!a) return false;
    a->basePowerDown();
    return true;
}

void WLXShellLayerBridge::noteUIStarted() {
    HDRSHLWorkspace::loadUsageTimes();
    HDRSHLWorkspace::noteSystemBootComplete();
}

bool WLXShellLayerBridge::handleHIDEvent(const kestros::plist::Value& event) {
    auto a = layerApplication();
    // Without an adapter the event counts as not handled.
    return a && a->_handleHIDEvent(event);
}

void WLXShellLayerBridge::startActivationAssertionsServer() {
    // The server is built before the lock is taken, so its construction and the view manager's do
    // not run with the mutex held. A second call replaces the first server.
    auto server = WLXUIActivationAssertionsServer::create(WLXUIActivateApplicationViewManager::sharedInstance()->provider());
    std::lock_guard lock(state().m);
    state().activationAssertions = std::move(server);
}

std::shared_ptr<WLXMachServicesBackend> WLXShellLayerBridge::machBackend(const std::shared_ptr<Whirlex>& application) {
    // The layer's backend takes its answers from records and workspace; the rest it inherits from
    // the plain one.
    return std::make_shared<ShellLayerMachBackend>(application);
}

// changed must not be empty, as the observer calls it without a test. It hears of a change once it
// has happened, with the new state; the announcement beforehand is ignored.
void WLXShellLayerBridge::observeBacklight(std::function<void(bool on)> changed) {
#if WHIRLEX_HAS_POWER
    struct Observer : HDRSHLBacklightObserver {
        std::function<void(bool)> changed;
        void backlightWillBeOnForReason(HDRSHLBacklight&, bool, uint32_t) override {}
        void backlightDidTurnOnForReason(HDRSHLBacklight&, bool on, uint32_t) override { changed(on); }
    };
    auto o = std::make_shared<Observer>();
    o->changed = std::move(changed);
    HDRSHLBacklight::sharedInstance()->addObserver(o);
    std::lock_guard lock(state().m);
    // Stored so that the observer lives on after this function returns.
    state().backlightObservers.push_back(o);
#else
    (void)changed;
#endif
}

bool WLXShellLayerBridge::applicationKnown(const std::string& bundleIdentifier) { return record(bundleIdentifier) != nullptr; }

// Hands the layer's test runner a step that activates the application; when it runs is up to the
// runner. Without an adapter no test is started.
void WLXShellLayerBridge::runApplicationTest(bool launch, const std::string& name, const kestros::plist::Value& options,
                                             const std::string& bundleIdentifier) {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    if (!a) return;
    // The identifier is captured by value and the record looked up inside, so the step also works
    // after this call has returned. An unknown application or missing workspace ends it without an
    // activation.
    auto activate = [bundleIdentifier] {
        auto app = record(bundleIdentifier);
        auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
        if (!app || !w) return;
        WLXUIUsageMeteringManager::sharedInstance()->logAppActivation(bundleIdentifier, "zrtTest");
        w->activateApplicationWithResult(app, nullptr);
    };
    if (launch) a->runLaunchWithTestname(name, options, activate);
    else a->runResumeWithTestname(name, options, activate);
}

// Any kind other than "started" and "finished" is reported as a failure, with an empty result
// dictionary. The calls land in the adapter's overrides, so both the layer and the shell's harness
// hear of them.
bool WLXShellLayerBridge::reportTest(const std::string& kind, const std::string& name) {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    if (!a) return false;
    if (kind == "started") a->startedTest(name);
    else if (kind == "finished") a->finishedTest(name);
    else a->failedTest(name, kestros::plist::Value::dictionary({}));
    return true;
}

// There is no failure kind for sub-tests: everything except "started" counts as finished.
bool WLXShellLayerBridge::reportSubTest(const std::string& kind, const std::string& subTest, const std::string& test) {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    if (!a) return false;
    if (kind == "started") a->startedSubTest(subTest, test);
    else a->finishedSubTest(subTest, test);
    return true;
}

std::optional<std::vector<std::string>> WLXShellLayerBridge::testReports() {
    std::shared_ptr<WhirlexShellLayerApplication> a;
    {
        std::lock_guard lock(state().m);
        a = state().layerApplication;
    }
    // An empty optional means that there is no adapter; an empty list means that there is one
    // without reports.
    if (!a) return std::nullopt;
    return a->testReports();
}

std::optional<std::string> WLXShellLayerBridge::topActiveOrActivatingApplicationBundleIdentifier() {
    auto w = HDRSHLMainWorkspace::sharedInstanceIfExists();
    // Includes an application that is still being activated, so during a launch the answer can
    // already be the coming one.
    auto a = w ? w->topActiveOrActivatingApplication() : nullptr;
    if (!a) return std::nullopt;
    return a->bundleIdentifier();
}

void WLXShellLayerBridge::reset() {
    // An empty creator puts a step back to just logging that its component is absent. The adapter,
    // dialog and observers are dropped by the singleton reset and not here.
    for (auto name : {"HDRSHLApplicationsManager", "HDRSHLMainWorkspace", "HDRSHLSceneManager", "HDRSHLUserIdleMonitor",
                      "HDRSHLBacklight", "HDRSHLBatteryStatus",
                      "WLXApplicationLaunchSuppressionServer"})
        HDRSHLSystem::setSingletonCreator(name, nullptr);
}

#else

// From here on the build has no shell layer. Questions are answered with false or an empty
// optional, which tells callers that no layer took the request.
void WLXReloadTransactionAuditHistoryFlag() { WLXLoadTransactionAuditHistoryPreference(); }
bool WLXShellLayerBridge::available() { return false; }
bool WLXShellLayerBridge::languageChanged() { return false; }
void WLXShellLayerBridge::setRelaunchingForSetupChange(bool) {}
bool WLXShellLayerBridge::reboot() { return false; }
// The shell's own backlight knows just on and off, so the coming state and the present one are the
// same here.
bool WLXShellLayerBridge::screenWillBeOn() { return WLXShellBacklight::isOn(); }
bool WLXShellLayerBridge::screenBlanked() { return !WLXShellBacklight::isOn(); }
bool WLXShellLayerBridge::powerDown() { return false; }
void WLXShellLayerBridge::install(const std::shared_ptr<Whirlex>&) {}
// With the layer present it is given a hook for clearing this flag. Here nobody else would use
// that hook, so the flag is cleared directly; otherwise a later launch would still count as a
// language restart.
void WLXShellLayerBridge::systemAppDidFinishLaunching() { HDRSHLSystem::clearLaunchedAfterLanguageRestart(); }
void WLXShellLayerBridge::setSystemDelegate() {}
void WLXShellLayerBridge::preScenardInitializationHook() {}
void WLXShellLayerBridge::noteUIStarted() {}
void WLXShellLayerBridge::startActivationAssertionsServer() {}
bool WLXShellLayerBridge::handleHIDEvent(const kestros::plist::Value&) { return false; }
std::shared_ptr<WLXMachServicesBackend> WLXShellLayerBridge::machBackend(const std::shared_ptr<Whirlex>& application) {
    // The base backend, without the overrides that read the layer's records and workspace.
    return std::make_shared<WLXShellMachServicesBackend>(application);
}
std::optional<std::string> WLXShellLayerBridge::topActiveOrActivatingApplicationBundleIdentifier() { return std::nullopt; }
bool WLXShellLayerBridge::applicationKnown(const std::string&) { return false; }
// The callback is dropped and will not be called, so callers must not wait for a first report.
void WLXShellLayerBridge::observeBacklight(std::function<void(bool)>) {}
void WLXShellLayerBridge::runApplicationTest(bool, const std::string&, const kestros::plist::Value&, const std::string&) {}
bool WLXShellLayerBridge::reportTest(const std::string&, const std::string&) { return false; }
bool WLXShellLayerBridge::reportSubTest(const std::string&, const std::string&, const std::string&) { return false; }
std::optional<std::vector<std::string>> WLXShellLayerBridge::testReports() { return std::nullopt; }
void WLXShellLayerBridge::reset() {}

#endif

}  // namespace whirlex
