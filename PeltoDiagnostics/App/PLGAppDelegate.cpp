/*
 * Carries the app from launch to exit, with each call to the shell or the engine that tests
 * replace going through a platform object. The base platform calls the process's own services; the
 * system one adds the shell's side of buttons and process assertions. Launch takes the guards
 * first, then builds the device and the screens. Leaving takes two steps: a flag is set and the
 * app suspended, and the background callback then sees the flag and terminates. The termination
 * callback cleans up the disk and connections before it gives the guards back.
 */
#include "PeltoDiagnostics/App/PLGAppDelegate.h"

#include "PeltoDiagnostics/Connection/DAConnectionManager.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/base/UUID.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/scene/ApplicationSuspension.h"
#include "kestros/scene/ProcessAssertionService.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"
#include "kestros/wlx/WLXSButtonListenerShellLink.h"
#include "kestros/wlx/WLXSModalAppAlertSuppressionAssertion.h"
#include "kestros/wlx/WLXSViewOnWakeClient.h"

namespace diagnostics {

using kestros::plist::Value;

// Only factories are registered, so neither object exists when this returns. The delegate must be
// made with make_shared, as here, because the backlight code calls weak_from_this(), which is
// empty for an object no shared_ptr owns.
void PLGRegisterApplicationClasses() {
    kestros::scene::registerApplicationClass(kPLGApplicationClassName,
                                             [] { return std::make_shared<kestros::scene::Application>(); });
    kestros::scene::registerApplicationDelegateClass(kPLGAppDelegateClassName, [] { return std::make_shared<PLGAppDelegate>(); });
}

// ---- the platform --------------------------------------------------------------------------------

std::shared_ptr<kestros::wlx::WLXSButtonListener> PLGAppPlatform::createButtonListener() {
    return kestros::wlx::WLXSButtonListener::create();
}

void PLGAppPlatform::setHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event,
                                          kestros::wlx::WLXSButtonListener::Handler handler) {
    listener.setHandlerForButtons(mask, event, std::move(handler));
}

void PLGAppPlatform::removeHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event) {
    // A null handler clears the one set for the same mask and event, so both must match the values
    // used when it was set.
    listener.setHandlerForButtons(mask, event, nullptr);
}

kestros::scene::ProcessAssertionPtr PLGAppPlatform::createProcessAssertion(const std::string& bundleIdentifier,
                                                                           uint32_t flags, int64_t reason,
                                                                           const std::string& name) {
    return kestros::scene::ProcessAssertion::create(bundleIdentifier, flags, reason, name);
}

void PLGAppPlatform::invalidateProcessAssertion(kestros::scene::ProcessAssertion& assertion) { assertion.invalidate(); }

void PLGAppPlatform::suspendApplication() {
    // Does nothing when there is no shared application, as in unit tests.
    if (auto app = kestros::scene::Application::shared()) kestros::scene::suspendApplication(*app);
}

void PLGAppPlatform::terminateApplication() {
    if (auto app = kestros::scene::Application::shared()) kestros::scene::terminateApplicationWithSuccess(*app);
}

void PLGAppPlatform::unenrollAllDevices() { DADeviceManager::sharedInstance().unenrollAllDevices(); }

void PLGAppPlatform::cancelAndInvalidateConnections() {
    DAConnectionManager::sharedInstance()->cancelAndInvalidateConnections();
}

void PLGAppPlatform::followSimulatedPowerSource() {
    // A failure is logged and launch goes on; the session then runs without following the charger.
    if (!kestros::device::followSimulatedPowerSource())
        DALog(kDALogError, "[APP] The device has no power source to follow the simulated charger");
}

void PLGAppPlatform::stopFollowingSimulatedPowerSource() { kestros::device::stopFollowingSimulatedPowerSource(); }

namespace {

// Adapts the shell's assertion to the interface the delegate knows. The assertion may be null, in
// which case tickle and invalidate do nothing.
class SystemBacklight : public PLGAppPlatform::Backlight {
public:
    explicit SystemBacklight(std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> a) : assertion_(std::move(a)) {}
    void tickle() override {
        if (assertion_) assertion_->tickle();
    }
    void invalidate() override {
        if (assertion_) assertion_->invalidate();
    }

private:
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> assertion_;
};

class SystemSuppression : public PLGAppPlatform::Guard {
public:
    explicit SystemSuppression(std::shared_ptr<kestros::wlx::WLXSModalAppAlertSuppressionAssertion> a)
        : assertion_(std::move(a)) {}
    void invalidate() override { assertion_->invalidate(); }

private:
    std::shared_ptr<kestros::wlx::WLXSModalAppAlertSuppressionAssertion> assertion_;
};

// Keeps two registrations in step for each button event and each process assertion: one in this
// process and one with the shell. Callers handle the local one, and the shell's follows it.
class SystemPlatform : public PLGAppPlatform {
public:
    // The listener's registrations reach the shell too, which then hands those events to the app.
    std::shared_ptr<kestros::wlx::WLXSButtonListener> createButtonListener() override {
        // Made once and kept if another listener is created later. Until then shellLink_ is null
        // and button handlers are registered in this process alone.
        if (!shellLink_) shellLink_ = kestros::wlx::WLXSButtonListenerShellLink::create();
        return PLGAppPlatform::createButtonListener();
    }
    void setHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event,
                              kestros::wlx::WLXSButtonListener::Handler handler) override {
        // The local handler goes in first, so an event the shell sends straight after the
        // registration already finds it.
        PLGAppPlatform::setHandlerForButtons(listener, mask, event, std::move(handler));
        if (shellLink_) shellLink_->registerForButtons(mask, event);
    }
    void removeHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event) override {
        // Takes the same mask and event out of both places; leaving the shell's registration would
        // keep those events coming to an app that no longer handles them.
        PLGAppPlatform::removeHandlerForButtons(listener, mask, event);
        if (shellLink_) shellLink_->unregisterForButtons(mask, event);
    }
    std::shared_ptr<Guard> modalAppAlertSuppressionAllowingServices(const std::vector<std::string>& services) override {
        return std::make_shared<SystemSuppression>(
            kestros::wlx::WLXSModalAppAlertSuppressionAssertion::modalAppAlertSuppressionAssertionAllowingServices(services));
    }
    bool setViewOnWakeSynchronous(const std::string& bundleIdentifier, const std::string& identifier, bool enabled) override {
        return kestros::wlx::WLXSSetViewOnWakeSynchronous(bundleIdentifier, identifier, enabled);
    }
    // Held here and registered with the shell, whose scene server is the one that suspends apps
    // behind; giving it back here lets the shell's go too.
    kestros::scene::ProcessAssertionPtr createProcessAssertion(const std::string& bundleIdentifier, uint32_t flags,
                                                               int64_t reason, const std::string& name) override {
        auto local = PLGAppPlatform::createProcessAssertion(bundleIdentifier, flags, reason, name);
        // Without a local assertion the shell is not asked for one, as nothing would later give it
        // back.
        if (!local) return local;
        auto remote = kestros::scene::RemoteProcessAssertion::create(flags, reason, name);
        // The handler holds the remote assertion by value, which keeps it alive after this method
        // returns. The caller therefore has one pointer to care for: invalidating it invalidates
        // both.
        local->setInvalidationHandler([remote] { remote->invalidate(); });
        return local;
    }
    std::shared_ptr<Backlight> createBacklightAssertion(const std::string& reason, bool willPreventDim,
                                                        bool willPreventScreenOff, bool willPreventGestures,
                                                        double timeoutSeconds, std::function<void()> timeoutBlock) override {
        return std::make_shared<SystemBacklight>(kestros::wlx::WLXSBacklightAssertion::create(
            reason, kestros::wlx::kWLXSMainDisplayBacklight, willPreventDim, willPreventScreenOff, willPreventGestures,
            timeoutSeconds, std::move(timeoutBlock)));
    }

private:
    std::shared_ptr<kestros::wlx::WLXSButtonListenerShellLink> shellLink_;
};

}  // namespace

// Each call makes a separate platform with its own shell link, so handlers should be set and
// removed through the same one.
std::shared_ptr<PLGAppPlatform> PLGSystemAppPlatform() { return std::make_shared<SystemPlatform>(); }

// ---- the delegate --------------------------------------------------------------------------------

PLGAppDelegate::PLGAppDelegate(std::shared_ptr<PLGAppPlatform> platform) : platform_(std::move(platform)) {}

std::shared_ptr<PLGAppDelegate> PLGAppDelegate::shared() {
    auto app = kestros::scene::Application::shared();
    // Gives null without an application, without a delegate, or when the delegate is of another
    // class; callers must check.
    return app ? std::dynamic_pointer_cast<PLGAppDelegate>(app->delegate()) : nullptr;
}

// The masks that disableAllButtons and enableAllButtons both walk. With the seven values of
// buttonEvents they make 3 x 7 = 21 handlers; sharing the lists means that what is set is also
// removed.
const std::vector<uint32_t>& PLGAppDelegate::buttonTypes() {
    static const std::vector<uint32_t> types{2, 1, 3};
    return types;
}

const std::vector<int>& PLGAppDelegate::buttonEvents() {
    static const std::vector<int> events{0, 1, 6, 2, 3, 4, 5};
    return events;
}

bool PLGAppDelegate::createTemporaryLogPath() {
    // A failed removal is logged but does not stop the creation; the result tells only whether the
    // folder could be made.
    if (auto removed = DARemoveDeviceTree(kPLGTemporaryLogPath); !removed)
        DALog(kDALogError, "[APP] Could not remove {}: {}", kPLGTemporaryLogPath, removed.error().localizedDescription());
    if (auto made = DAMakePrivateFolder(kPLGTemporaryLogPath); !made) {
        DALog(kDALogError, "[APP] Could not create {}: {}", kPLGTemporaryLogPath, made.error().localizedDescription());
        return false;
    }
    return true;
}

void PLGAppDelegate::removeDownloadFolder() {
    // A missing folder is the normal case.
    if (auto removed = DARemoveTree(DAApplicationSupportBundleFolder()); !removed)
        DALog(kDALogError, "[APP] Could not remove the download folder: {}", removed.error().localizedDescription());
}

bool PLGAppDelegate::applicationDidFinishLaunching(kestros::scene::Application&, const Value& launchOptions) {
    window_ = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
    // Dividing by 255.0 keeps the fractions, here about 0.988, 0.239 and 0.224; integer division
    // would make all three 0.
    window_->setTintColor(kestros::ui::Color::rgb(252 / 255.0, 61 / 255.0, 57 / 255.0));
    window_->setBackgroundColor(kestros::ui::Color::black());
    // The guards come before the screens, so the buttons and alerts are already dealt with when
    // the window appears.
    disableAllButtons();
    disableNotifications();
    setForegroundOnWake();
    renewBacklightAssertionOnMain();
    enablePreventCPUThrottleDownAssertion();
    enablePreventTaskSuspendAssertion();
    // Comes before the two calls below, which log their failures.
    DALogInitializeOnce();
    createTemporaryLogPath();
    platform_->followSimulatedPowerSource();

    // Order matters: the device needs the root screen as its display, and the manager is given the
    // device once that is set.
    rootViewController_ = PLGViewController::create();
    device_ = DAEmbeddedDevice::create();
    device_->setDisplay(rootViewController_);
    DADeviceManager::sharedInstance().setParentDevice(device_);
    // The address the app was opened with chooses the products of the session.
    if (launchOptions.isDictionary())
        if (auto url = launchOptions.getString(kestros::scene::kApplicationLaunchOptionURLKey))
            DADeviceManager::sharedInstance().setUrl(*url);
    DAConnectionManager::sharedInstance()->setNetworkDisconnectDelegate(rootViewController_);
    // Started again in applicationDidBecomeActive, since going into the background stops it.
    DAHIDButtonEventMonitor::sharedInstance()->startMonitoring();
    // The strings of an earlier run are gone before this run downloads its own.
    removeDownloadFolder();

    navigationController_ = kestros::ui::NavigationController::create(rootViewController_);
    // Set before the window shows, so the root screen has its navigation controller by the time it
    // appears.
    rootViewController_->setPrimaryNavigationController(navigationController_);
    window_->setRootViewController(navigationController_);
    window_->makeKeyAndVisible();
    return true;
}

void PLGAppDelegate::applicationDidBecomeActive(kestros::scene::Application&) {
    DALog(kDALogInfo, "## Did become active");
    DAHIDButtonEventMonitor::sharedInstance()->startMonitoring();
    // Tickles the hold taken at launch if it is still there, or takes a new one if it has timed
    // out.
    renewBacklightAssertionOnMain();
}

void PLGAppDelegate::applicationDidEnterBackground(kestros::scene::Application&) {
    DALog(kDALogInfo, "## Going into the background");
    DAHIDButtonEventMonitor::sharedInstance()->stopMonitoring();
    // An ordinary move to the background ends here and the process stays. Only after
    // exitApplication has set the flag does it go on to terminate.
    if (!shouldTerminateProcess_) return;
    // Must come before terminating: the call blocks until the engine is done, and the process
    // would otherwise be gone before the server was told.
    if (shouldUnenrollDevices_) platform_->unenrollAllDevices();
    platform_->terminateApplication();
}

void PLGAppDelegate::exitApplication() {
    // Set before suspending, because the background callback reads it; set later, the app could go
    // into the background and just stay there.
    shouldTerminateProcess_ = true;
    platform_->suspendApplication();
}

void PLGAppDelegate::handleCloseApplicationEvent() {
    // Set before exitApplication for the same reason: the background callback reads both flags,
    // and without this one the devices would stay enrolled.
    shouldUnenrollDevices_ = true;
    exitApplication();
}

void PLGAppDelegate::applicationWillTerminate(kestros::scene::Application&) {
    DALog(kDALogInfo, "## Terminating process");
    // The null argument means no error is collected here; the two removals that follow log theirs.
    DAAssetManager::sharedInstance()->deleteAllFilesWithError(nullptr);
    removeDownloadFolder();
    if (auto removed = DARemoveDeviceTree(kPLGTemporaryLogPath); !removed)
        DALog(kDALogError, "[APP] Could not remove {}: {}", kPLGTemporaryLogPath, removed.error().localizedDescription());
    platform_->cancelAndInvalidateConnections();
    // Given back after the deletions and the cancelling, so the process is not slowed down or
    // suspended while it does them.
    disablePreventCPUThrottleDownAssertion();
    disablePreventTaskSuspendAssertion();
    enableNotifications();
    enableAllButtons();
    disableBacklightAssertion();
    platform_->stopFollowingSimulatedPowerSource();
}

// ---- the guards ----------------------------------------------------------------------------------

void PLGAppDelegate::disableAllButtons() {
    buttonListener_ = platform_->createButtonListener();
    // Without a listener no button is taken, and enableAllButtons later finds nothing to remove.
    if (!buttonListener_) return;
    // Taken and answered "not left to the system": the wearer cannot leave with the buttons.
    for (uint32_t mask : buttonTypes())
        for (int event : buttonEvents()) platform_->setHandlerForButtons(*buttonListener_, mask, event, [] { return false; });
}

// Removes the handlers but keeps the listener, so buttonListener() still returns it afterwards.
void PLGAppDelegate::enableAllButtons() {
    if (!buttonListener_) return;
    for (uint32_t mask : buttonTypes())
        for (int event : buttonEvents()) platform_->removeHandlerForButtons(*buttonListener_, mask, event);
}

void PLGAppDelegate::disableNotifications() {
    // The one service listed stays allowed, so the power-down alert can still appear.
    alertSuppression_ = platform_->modalAppAlertSuppressionAllowingServices({kPLGShutdownAlertService});
}

void PLGAppDelegate::enableNotifications() {
    if (alertSuppression_) alertSuppression_->invalidate();
    // Clearing the pointer makes a second call do nothing and holdsAlertSuppression() return
    // false.
    alertSuppression_.reset();
}

void PLGAppDelegate::setForegroundOnWake() {
    // Each call registers under a new UUID, and the result is not looked at, so a refusal does not
    // stop the launch.
    platform_->setViewOnWakeSynchronous(kPLGBundleIdentifier, kestros::UUID::createString(), true);
}

void PLGAppDelegate::renewBacklightAssertion() {
    // Captures nothing and looks the delegate up when it runs, so a renewal still queued after the
    // delegate has gone does nothing.
    auto renew = [] {
        if (auto delegate = shared()) delegate->renewBacklightAssertionOnMain();
    };
    // On the main thread the hold is renewed before this returns; from another thread it is only
    // queued, and the caller does not wait.
    if (kestros::dispatch::mainqueue::isMainThread()) renew();
    else kestros::dispatch::Queue::main()->async(renew);
}

void PLGAppDelegate::renewBacklightAssertionOnMain() {
    // At most one hold is kept. While it lasts its time-out restarts: tickled 5 s in, an 8 s hold
    // lasts until second 13.
    if (backlightAssertion_) {
        backlightAssertion_->tickle();
        return;
    }
    // The time-out block must know its own hold, which does not exist until the create call
    // returns, so it gets this box and the last line fills it. Both run on the main queue, so the
    // block cannot come in between. The box is weak because a strong pointer would make the hold
    // own itself through its block.
    auto held = std::make_shared<std::weak_ptr<PLGAppPlatform::Backlight>>();
    // Weak as well, since the delegate owns the hold and the hold may own the block.
    std::weak_ptr<PLGAppDelegate> weak = weak_from_this();
    backlightAssertion_ = platform_->createBacklightAssertion(
        kPLGBacklightReason, true, true, false, kPLGBacklightTimeoutSeconds, [weak, held] {
            // Only this hold's own time-out lets it go; a later hold stays.
            auto self = weak.lock();
            // If hold A was given back and B taken since, a late time-out of A finds A or null in
            // its box, which is not B, and B stays.
            if (self && self->backlightAssertion_ && self->backlightAssertion_ == held->lock())
                self->backlightAssertion_.reset();
        });
    *held = backlightAssertion_;
}

void PLGAppDelegate::disableBacklightAssertion() {
    // Dropping the hold gives it back.
    if (backlightAssertion_) backlightAssertion_->invalidate();
    // Cleared so that the next renewal takes a new hold instead of tickling one already given
    // back.
    backlightAssertion_.reset();
}

void PLGAppDelegate::enablePreventCPUThrottleDownAssertion() {
    // The result may be null, which is why the matching disable method checks it before use.
    processAssertion_ = platform_->createProcessAssertion(kPLGBundleIdentifier, kPLGPreventCPUThrottleDownFlags,
                                                          kPLGPreventCPUThrottleDownReason, kPLGBundleIdentifier);
}

void PLGAppDelegate::disablePreventCPUThrottleDownAssertion() {
    // With the system platform this also invalidates the shell's assertion, through the handler
    // set in createProcessAssertion.
    if (processAssertion_) platform_->invalidateProcessAssertion(*processAssertion_);
    processAssertion_.reset();
}

// A second assertion, with its own flags and reason, so either can be given back without the
// other.
void PLGAppDelegate::enablePreventTaskSuspendAssertion() {
    unboundedSuspendAssertion_ = platform_->createProcessAssertion(kPLGBundleIdentifier, kPLGPreventTaskSuspendFlags,
                                                                   kPLGPreventTaskSuspendReason, kPLGBundleIdentifier);
}

void PLGAppDelegate::disablePreventTaskSuspendAssertion() {
    // Invalidated while the pointer is still held; the reset after it makes a repeated call do
    // nothing.
    if (unboundedSuspendAssertion_) platform_->invalidateProcessAssertion(*unboundedSuspendAssertion_);
    unboundedSuspendAssertion_.reset();
}

}  // namespace diagnostics
