// The application object's setup and demo decision, its named tests, test configuration and
// answers about the device (the launch itself is in Whirlex.cpp).

#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Views/WLXUIFieldOfIconsView.h"

#include <filesystem>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXGlanceManager.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Testing/WLXClockFaceTestKit.h"
#include "Whirlex/Testing/WLXGlanceScrollTests.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UITriggers/WLXGuidelService.h"
#include "Whirlex/UITriggers/WLXStartupServices.h"
#include "kestros/ui/Transaction.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

namespace {

// The platform's setup library: whether the wrist setup still has to run.
// The setup assistant writes it from its own process: the domain is read again from its file.
bool setupNeedsToRun() {
    prefs::UserDefaults setup("com.quillon.peltoguidel");
    setup.synchronize();
    return setup.boolForKey("SetupNeedsToRun");
}

notify::NotificationCenter& center() { return notify::NotificationCenter::defaultCenter(); }

// Between a failed setup or demo launch and the next attempt.
constexpr auto kSetupRetryDelay = std::chrono::seconds(1);

}  // namespace

// ---- setup and demo -----------------------------------------------------------------------------

bool Whirlex::updateInSetupMode() {
    // Store programs run their demo only after the demo movie's notification.
    isInDemo_ = fProgramNumber_ == kWLXStoreDemoProgram || fProgramNumber_ == kWLXStandAloneDemoProgram
                    ? false
                    : WLXStoreDemoSupport::sharedInstance()->hasDemoLoop();
    // Read afresh on each call, which lets exitedBlock find out whether the assistant that just
    // ended has finished its work.
    isInSetup_ = setupNeedsToRun();
    // The result is constant; the decision itself is left in isInSetup_ and isInDemo_.
    return true;
}

// Answers from the cached pair and reads the state again only while one of the two is still empty,
// so both are filled before they are dereferenced. A value given through setIsInDemo therefore
// lasts only if isInSetup_ is already known; otherwise updateInSetupMode overwrites it.
bool Whirlex::isInSetupMode() {
    if (!isInSetup_ || !isInDemo_) updateInSetupMode();
    return *isInSetup_ || *isInDemo_;
}

// The demo wins when both setup and demo are due. Before the first decision isInDemo_ is empty and
// the setup assistant is named.
std::string Whirlex::setupApplicationBundleID() {
    return isInDemo_.value_or(false) ? kWLXDemoBundleIdentifier : kWLXSetupAssistantBundleIdentifier;
}

// The logo manager's question is what triggers the launch decision; the answer is true whichever
// way that decision goes.
bool Whirlex::logoManagerShouldHideLogo(WLXUILogoManager&) {
    runDemoOrSetupAssistantIfNeeded();
    return true;
}

// Takes one of two paths. With nothing to set up, the deferred work runs and the logo goes at
// once. Otherwise a modal manager is launched, and its blocks do the same later, when the
// application activates, exits or fails. The failure block comes back here for the next attempt.
void Whirlex::runDemoOrSetupAssistantIfNeeded() {
    auto logo = WLXUILogoManager::sharedInstance();
    if (!isInSetupMode()) {
        // Cleared before hideLogo, so that hiding cannot come back to this object through
        // logoManagerShouldHideLogo and start the decision again.
        logo->setDelegate({});
        performDeferredLaunchWork();
        logo->hideLogo();
        terminateWhirlexStartUpScreenOnAssertion();
        return;
    }
    auto self = shared_from_this();
    // Ends the language-restart hold on the display (reason 53), once. Weak: the manager that
    // keeps this block is the application object's own.
    auto release = [weak = std::weak_ptr<Whirlex>(self)] {
        auto self = weak.lock();
        // The flag makes repeated calls harmless: failedBlock calls this directly and
        // activatedBlock schedules it, but assertion 53 is released only by the first call that
        // finds the flag set.
        if (!self || !self->guidelLaunchBacklightAssertionTaken_) return;
        // The sleep gesture comes back only if no client connection is actively keeping the device
        // awake; the assertion is released in either case.
        if (!WLXBacklightServicesServer::sharedInstance()->anyConnectionActivelyPreventingSleep())
            WLXWakeGestureManager::sharedInstance()->enableSleepGesture();
        WLXShellBacklight::releaseAssertion(53);
        self->guidelLaunchBacklightAssertionTaken_ = false;
    };
    WLXGuidelService::startService();
    auto manager = std::make_shared<WLXModalAppManager>();
    manager->bundleID = setupApplicationBundleID();
    // Copied so that the blocks compare against the program in force when this launch began.
    const int32_t program = fProgramNumber_;
    std::weak_ptr<Whirlex> weak = self;
    // The application object owns the manager and the manager owns its blocks, so a strong capture
    // here would be a cycle that keeps both alive. The other blocks capture weakly for the same
    // reason.
    manager->failedBlock = [weak, release] {
        auto app = weak.lock();
        if (!app) return;
        release();
        WLXUILogoManager::sharedInstance()->showLogo();
        // Logged before setIsInDemo(false), which would turn a failed demo's identifier into the
        // setup assistant's.
        KESTROS_LOG(log::kNotice, "Whirlex: {} failed to launch; trying again", app->setupApplicationBundleID());
        // A failed demo is not tried again as a demo. With isInSetup_ true the next run launches
        // the setup assistant; with it false, isInSetupMode answers false and the normal shell
        // starts.
        app->setIsInDemo(false);
        // Leaves the member empty, which is what the delayed retry checks before it starts another
        // run.
        app->setSetupManager(nullptr);
        ++app->setupRetries_;
        // A launch that fails at once would otherwise fail again within the same turn of the
        // main run loop, forever, and nothing else on it (ports, signals, the display) would run.
        // A run started meanwhile (the demo movie's) is not launched over.
        dispatch::Queue::main()->after(kSetupRetryDelay, [weak] {
            if (auto a = weak.lock(); a && !a->setupManager()) a->runDemoOrSetupAssistantIfNeeded();
        });
    };
    manager->firstActivatedBlock = [weak] {
        auto app = weak.lock();
        if (!app) return;
        // The main controller or the launcher may not exist yet; then only the prewarming is
        // skipped, and the logging and input enabling below still happen.
        if (auto main = app->mainController(); main && main->launcherViewController())
            WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(main->launcherViewController()->view(), 5.0);
        WLXUIUsageMeteringManager::sharedInstance()->logAppActivation(app->setupApplicationBundleID(), "modal app");
        WLXUIHIDHandler::sharedInstance()->setEnabled(true);
    };
    // The logo stays up until the application is really active, so it covers the loading time.
    manager->activatedBlock = [weak, release, program] {
        auto app = weak.lock();
        if (!app) return;
        WLXShellBacklight::tickleUserInteraction();
        WLXUILogoManager::sharedInstance()->hideLogo();
        app->terminateWhirlexStartUpScreenOnAssertion();
        // Only program 5 resets the icon layout; the stand-alone program, 201, does not.
        if (program == kWLXStoreDemoProgram) WLXStoreDemoSupport::sharedInstance()->resetIconLayout();
        // The display hold outlasts the activation by five seconds. The pending block keeps only a
        // weak reference to the application object.
        dispatch::Queue::main()->after(std::chrono::seconds(5), release);
    };
    manager->exitedBlock = [weak, program] {
        auto app = weak.lock();
        if (!app) return;
        // Must come before the isInSetupMode test below, which would otherwise answer from the
        // values cached at launch and treat a finished setup as unfinished. For the store programs
        // it also puts isInDemo_ back to false, so a demo that has ended does not count as still
        // due.
        app->updateInSetupMode();
        if (program == kWLXStoreDemoProgram) WLXStoreDemoConnection::sharedConnection()->demoMovieStoppedPlaying();
        auto logo = WLXUILogoManager::sharedInstance();
        if (app->isInSetupMode()) {
            // Still unfinished: the workspace starts it again.
            logo->showLogo();
            return;
        }
        // From here the steps match the path without setup: delegate cleared, deferred work done
        // under the logo, then the logo hidden and the start-up assertion released. The manager is
        // dropped as well.
        logo->setDelegate({});
        WLXUIUsageMeteringManager::sharedInstance()->logPopUIMode(300);
        app->performDeferredLaunchWork();
        logo->hideLogo();
        app->setSetupManager(nullptr);
        app->terminateWhirlexStartUpScreenOnAssertion();
    };
    // Stored before launch so that the blocks find the manager in place. If one of them clears the
    // member during launch, the local pointer still keeps the manager alive until this method
    // returns.
    setSetupManager(manager);
    KESTROS_LOG(log::kNotice, "Whirlex: setup must run; launching {}", manager->bundleID);
    manager->launch();
}

// A manager being replaced or cleared is invalidated first, but setting the same one again leaves
// it running.
void Whirlex::setSetupManager(std::shared_ptr<WLXModalAppManager> m) {
    if (setupManager_ && setupManager_ != m) setupManager_->invalidate();
    setupManager_ = std::move(m);
}

// The demo's identifier does not count as the setup application here.
bool Whirlex::isApplicationSetupApp(const std::string& bundleIdentifier) const {
    return bundleIdentifier == kWLXSetupAssistantBundleIdentifier;
}

// On the setup path the completion runs synchronously, before this returns, and may be empty.
// Otherwise it is handed to the alert item and runs later.
void Whirlex::showLanguageChangingUI(bool relaunchingForSetup, std::function<void()> completion) {
    if (relaunchingForSetup) {
        if (completion) completion();
        return;
    }
    WLXGenericAlertProvider::presentAlertItem(std::make_shared<WLXChangingLanguageAlertItem>(std::move(completion)),
                                              kWLXLanguageChangeAlertServiceName, true);
}

// Also true for a due demo, because isInSetupMode covers both. The second test catches a setup
// assistant that is in front although the cached flags say setup is done.
bool Whirlex::isSetupRunningOrShouldBeRunning() {
    if (isInSetupMode()) return true;
    auto top = WLXShellLayerBridge::topActiveOrActivatingApplicationBundleIdentifier();
    return top && isApplicationSetupApp(*top);
}

// Called on the normal path and on each activation and finished exit of the setup application. The
// first two lines run every time; the launch time is reported once.
void Whirlex::terminateWhirlexStartUpScreenOnAssertion() {
    WLXShellBacklight::tickleUserInteraction();
    WLXShellBacklight::releaseAssertion(5);
    // Zero means not started or already reported, and the reset below makes later calls stop here.
    // launchTime() therefore answers 0 once the launch has been logged.
    if (launchTime_ == 0) return;
    KESTROS_LOG(log::kNotice, "Whirlex launch time: {:1.3f} seconds", time::absoluteTime() - launchTime_);
    launchTime_ = 0;
    if (prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey("RecordBootToDidFinishLaunchingTime")) {
        double wall = time::wallSeconds();
        double sinceBoot = time::uptimeSeconds();
        KESTROS_LOG(log::kNotice, "bootToNowTime: {:f} seconds", sinceBoot);
        KESTROS_LOG(log::kNotice, "timeWhenFinishedBooting: {:f}", wall);
        (void)plist::writeFile(root::path("/tmp/bootToNowTime.plist"),
                               plist::Value::dictionary({{"bootToNowTimeInSeconds", plist::Value::real(sinceBoot)},
                                                         {"timeWhenFinishedBooting", plist::Value::real(wall)}}),
                               plist::Format::Xml);
    }
    WLXLaunchMetrics::defaultMetrics().noteLogoHidden();
}

// ---- named tests --------------------------------------------------------------------------------

namespace {
// Runs `done` when the request completes, whether or not it succeeded, because the handler's
// answer is dropped. An empty `done` is allowed.
void navigate(const char* location, std::function<void()> done, bool animated = true,
              plist::Value userInfo = plist::Value::dictionary({})) {
    auto request = WLXNavigationRequest::navigationRequest(location, animated, std::move(userInfo));
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(request, [done = std::move(done)](bool) {
        if (done) done();
    });
}
}  // namespace

// Fills an environment of callbacks and leaves the choice of test to WLXRunNamedTest, which also
// gets the internal-install answer. The callbacks hold the application object weakly and the
// report list by shared pointer, so they stay valid if a test outlasts this object.
bool Whirlex::runTest(const std::string& name, const plist::Value& options) {
    WLXNamedTestEnvironment env;
    // The reports go to the platform test runner through the application base class; before the
    // shell layer is up they are only kept here.
    env.report = [reports = testReports_](const std::string& r) {
        // The first space divides the kind from the rest: "started scroll fast" is passed on as
        // "started" and "scroll fast". A report without a space cannot be divided and is kept
        // here.
        auto space = r.find(' ');
        // The shell layer's hooks log what they are told (reportTest); only a report kept here is logged here.
        if (space == std::string::npos || !WLXShellLayerBridge::reportTest(r.substr(0, space), r.substr(space + 1))) {
            KESTROS_LOG(log::kNotice, "Whirlex: test {}", r);
            reports->push_back(r);
        }
    };
    env.prepareIdle = [] {
        WLXShellBacklight::offWhenIdleForReason("zrtTimeout", 120);
        WLXShellBacklight::restartIdleTimer();
    };
    env.applicationKnown = [](const std::string& id) { return WLXShellLayerBridge::applicationKnown(id); };
    env.zoomOutToIconField = [](std::function<void()> done) { navigate(WLXNavigationLocationAppLauncher, std::move(done)); };
    env.launchClock = [](std::function<void()> done) { navigate(WLXNavigationLocationClockFace, std::move(done)); };
    env.runLaunch = [](const std::string& n, const plist::Value& o, const std::string& id) {
        // The first argument selects the hook: true for launch here, false for resume below.
        WLXShellLayerBridge::runApplicationTest(true, n, o, id);
    };
    env.runResume = [](const std::string& n, const plist::Value& o, const std::string& id) {
        WLXShellLayerBridge::runApplicationTest(false, n, o, id);
    };
    // The device lock manager locks at once and checks the passcode (every attempt counted).
    env.lockDeviceImmediately = [] { WLXDeviceLockManager::sharedInstance()->passcodeLockNow(); };
    env.unlockDeviceWithPasscode = [](const std::string& passcode) {
        if (!WLXDeviceLockManager::sharedInstance()->attemptUnlockWithPasscode(passcode))
            KESTROS_LOG(log::kNotice, "Whirlex: test unlock refused: the passcode does not match");
    };
    env.isPasscodeLocked = [] { return WLXDeviceLockManager::sharedInstance()->isPasscodeLocked(); };
    // The returned function ends the observation. It carries its own copy of the token, so the
    // caller needs to keep nothing else.
    env.observeLockState = [](std::function<void()> changed) -> std::function<void()> {
        auto token = center().addObserver("WLXDeviceLockStateDidChange", nullptr,
                                          [changed = std::move(changed)](const notify::Notification&) { changed(); });
        return [token] { center().removeObserver(token); };
    };
    env.afterNextCommit = [](std::function<void()> block) { ui::Transaction::addAfterCommitBlock(std::move(block)); };
    env.alertManagerRunTest = [](const std::string& n, const plist::Value& o) {
        return WLXAlertManager::sharedInstance()->runTest(n, o);
    };
    // The pan starts only in the navigation's completion, when the request for the icon field has
    // been handled. If the application object, main controller, launcher or field is missing by
    // then, nothing is panned.
    env.panAround = [weak = weak_from_this()](const std::string& n, float distance, int32_t count) {
        auto request = WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, false,
                                                               plist::Value::dictionary({}));
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(request, [weak, n, distance, count](bool) {
            auto app = weak.lock();
            auto main = app ? app->mainController() : nullptr;
            auto launcher = main ? main->launcherViewController() : nullptr;
            if (launcher && launcher->fieldOfIconsView()) launcher->fieldOfIconsView()->PPTPanAround(n, distance, count);
        });
    };
    // Sub-tests go to the runner's record like the tests; before the shell layer is up they are
    // only logged and kept here.
    env.reportSubTest = [reports = testReports_](const std::string& kind, const std::string& sub, const std::string& test) {
        if (WLXShellLayerBridge::reportSubTest(kind, sub, test)) return;
        // Kind "started", sub-test "a" and test "b" give "startedSubTest a forTest b".
        std::string r = kind + "SubTest " + sub + " forTest " + test;
        KESTROS_LOG(log::kNotice, "Whirlex: test {}", r);
        reports->push_back(std::move(r));
    };
    // Made on the first runTest and reused by later ones, so state a test leaves in the kit
    // carries over.
    if (!clockTestKit_)
        clockTestKit_ = std::make_shared<WLXClockViewControllerTestKit>(PKCClockViewController::sharedClockViewController());
    env.clockKit = clockTestKit_;
    env.navigateToClockFace = [](const plist::Value& userInfo, std::function<void()> done) {
        navigate(WLXNavigationLocationClockFace, std::move(done), true, userInfo);
    };
    env.offsetClock = [weak = weak_from_this()] {
        auto app = weak.lock();
        auto main = app ? app->mainController() : nullptr;
        if (auto launcher = main ? main->launcherViewController() : nullptr) launcher->pptSetClockOffCenter();
    };
    env.reloadGlances = [](bool withDummies, std::function<void()> done) {
        WLXGlanceManager::sharedGlanceManager()->metravReloadGlancesWithCompletion(std::move(done), withDummies);
    };
    env.activeGlanceCount = [] { return WLXGlanceManager::sharedGlanceManager()->activeGlances().size(); };
    env.navigateToGlances = [](std::function<void()> done) { navigate(WLXNavigationLocationGlance, std::move(done), false); };
    // Answers null when no switcher was set, when it has gone since (it is held weakly), or when
    // it is another kind of view controller. Each successful call makes a new adapter.
    env.glanceSwitcher = [weak = weak_from_this()]() -> std::shared_ptr<WLXGlanceScrollTestSwitcher> {
        auto app = weak.lock();
        auto s = app ? std::dynamic_pointer_cast<WLXGlanceSwitcherViewController>(app->metravGlanceSwitcherViewController())
                     : nullptr;
        if (!s) return nullptr;
        return std::make_shared<WLXGlanceSwitcherScrollTestAdapter>(s);
    };
    // Copies env.report, so this assignment has to stay after the one that fills it; placed
    // earlier, it would capture an empty function.
    env.scrollNotificationCenter = [weak = weak_from_this(), report = env.report](const std::string& n) {
        auto app = weak.lock();
        auto main = app ? app->mainController() : nullptr;
        WLXRunNotificationListScrollTest(main ? main->tileNavigationController() : nullptr, n, report);
    };
    // The platform base class starts no named tests of its own.
    env.baseRunTest = [](const std::string&, const plist::Value&) { return false; };
    return WLXRunNamedTest(name, options, isInternalInstall(), env);
}

// The two records are not merged: once the shell layer has one, it is returned alone, and the
// local list answers only until then.
std::vector<std::string> Whirlex::testReports() const {
    if (auto recorded = WLXShellLayerBridge::testReports()) return *recorded;
    return *testReports_;
}

void Whirlex::reportTest(const std::string& report) {
    KESTROS_LOG(log::kNotice, "Whirlex: test {}", report);
    testReports_->push_back(report);
}

// ---- events and test configuration -------------------------------------------------------------

bool Whirlex::shouldSendEvent(const plist::Value& event) const {
    // Only a wheel event with the screen off is held back; an event without a "type" passes.
    auto type = event.getInt("type");
    if (type && *type == kWLXWheelEventType && !WLXShellBacklight::isOn()) {
        WLXLOG(kGeneral, 2, "Not sending wheel event because backlight is off.");
        return false;
    }
    return true;
}

// All or nothing: the first path that is not a regular file, a directory for example, ends the
// call before anything is posted. An empty list passes and posts an empty array.
bool Whirlex::setNextVoiceRecognitionAudioInputPaths(const std::vector<std::string>& paths) {
    std::vector<plist::Value> list;
    for (auto& p : paths) {
        std::error_code ec;
        // The error-code overload makes a failed lookup count as false instead of throwing. The
        // check uses the path mapped by root::path, but the list keeps the device path as given.
        if (!std::filesystem::is_regular_file(root::path(p), ec)) return false;
        list.emplace_back(p);
    }
    center().post(wlx::WLXTestingConfigureNextVoiceRecognitionAudioInputPathsNotification, nullptr,
                  plist::Value::dictionary({{"paths", plist::Value::array(std::move(list))}}));
    return true;
}

void Whirlex::setNextAssistantRecognitionStrings(const std::vector<std::string>& strings) {
    std::vector<plist::Value> list(strings.begin(), strings.end());
    center().post(wlx::WLXTestingConfigureNextAssistantRecognitionStrings, nullptr,
                  plist::Value::dictionary({{"strings", plist::Value::array(std::move(list))}}));
}

// ---- answers ------------------------------------------------------------------------------------

int64_t Whirlex::activeInterfaceOrientation() const {
    return WLXUIUserSpecifiedOrientation::sharedInstance()->interfaceOrientation();
}
bool Whirlex::isUILocked() const { return WLXUILockManager::sharedInstance()->isUILocked(); }
// False until the main controller exists.
bool Whirlex::isAppShowing() const { return mainController_ && mainController_->isAppShowing(); }
bool Whirlex::isPasscodeLockedOrBlocked() const {
    auto m = WLXDeviceLockManager::sharedInstance();
    return m->isPasscodeLocked() || m->isBlocked();
}
// The request is counted before the shell layer is asked, so rebootRequests() includes those it
// did not take, which are only logged. powerDown works the same way.
void Whirlex::reboot() {
    ++rebootRequests_;
    // The shell layer terminates the applications and asks the scene server to reboot 4 s later.
    if (!WLXShellLayerBridge::reboot())
        KESTROS_LOG(log::kNotice, "Whirlex: reboot requested (recorded; the device does not reboot)");
}
void Whirlex::powerDown() {
    ++powerDownRequests_;
    if (!WLXShellLayerBridge::powerDown())
        KESTROS_LOG(log::kNotice, "Whirlex: power-down requested (recorded; the device does not power down)");
}
// The reboot flag is ignored because the eco-mode client prepares alike for both; without a client
// there is nothing to do.
void Whirlex::shellSystemServicePrepareForShutdown(bool) {
    if (ecoModeClient_) ecoModeClient_->prepareForPowerDown();
}
// The present state comes from the backlight itself, while the two answers below, on the coming
// and blanked states, come from the shell layer.
bool Whirlex::backlightIsOn() const { return WLXShellBacklight::isOn(); }
bool Whirlex::backlightWillScreenBeOn() const { return WLXShellLayerBridge::screenWillBeOn(); }
bool Whirlex::backlightIsScreenBlanked() const { return WLXShellLayerBridge::screenBlanked(); }
void Whirlex::turnBacklightOnForReason(uint32_t reason) { WLXShellBacklight::onForReason(reason); }

}  // namespace whirlex
