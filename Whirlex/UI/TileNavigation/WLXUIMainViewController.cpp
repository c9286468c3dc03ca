/*
 * Runs the shell's root screen: a navigation stack with the launcher at the bottom, the clock tile
 * above it and at times an application on top. Navigation requests pass a setup check, then become
 * transactions whose blocks change the stack when they run; during that change the controller
 * picks the animation, and afterwards it reports the new location to the launch tracker. Backlight
 * changes drive the clock's assertion and a timer that, while the screen is off, returns to a
 * chosen application or the clock. create() must be used to make the controller, as it publishes
 * the shared instance and then calls setUp().
 */
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Logo/WLXUILogoManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/TileNavigation/WLXAppPresentationTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXLaunchTracker.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/dispatch/Queue.h"
#include <chrono>
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kButtons;
using wlx::WLXLogCategory::kGeneral;

namespace {
// Guards the three slots below. It is not recursive, so nothing called while it is held may come
// back through current() or the setters.
std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}
// Weak, so the slot does not keep the controller alive; current() returns null once the last owner
// lets go.
std::weak_ptr<WLXUIMainViewController>& currentSlot() {
    static std::weak_ptr<WLXUIMainViewController> w;
    return w;
}
std::function<void(const std::optional<std::string>&)>& arrivalSlot() {
    static std::function<void(const std::optional<std::string>&)> f;
    return f;
}
std::optional<bool>& reduceMotionSlot() {
    static std::optional<bool> v;
    return v;
}
bool reduceMotion() {
    std::lock_guard l(stateMutex());
    // An override wins over the system setting. The setting is read even when an override exists,
    // because value_or() evaluates its argument first, and that read happens under the lock.
    return reduceMotionSlot().value_or(ui::Settings::reduceMotion());
}
}  // namespace

void WLXUIMainViewController::ZRTZoomToLauncher() {
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true));
}

// ---- root handling ----

bool WLXNavigationHandling::canHandleNavigationRequest(const WLXNavigationRequestPtr& request) {
    return WLXApplicationCanHandleNavigationRequest(request);
}

scene::TransactionPtr WLXNavigationHandling::transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request) {
    return WLXApplicationTransactionForNavigationRequest(request);
}

// Two gates: while setup is running or due, a request needs explicit permission; after that the
// main controller must know the location. A null request or an absent main controller gives false.
bool WLXApplicationCanHandleNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (!request) return false;
    if (WLXNavigationHandler::isSetupRunningOrShouldBeRunning()) {
        bool allowed;
        if (request->isActivationRequest()) {
            // The workspace decides for an application; one it does not know is never launched.
            auto app = request->application();
            auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
            int64_t error = 0;
            // The tests stop at the first failure, so a request with no known application, or made
            // before a workspace exists, is refused without asking anything more.
            allowed = app && ws && ws->canLaunchApplication(app, false, std::nullopt, &error);
        } else {
            // A request that lacks the key counts as not allowed, so new kinds of request are held
            // back during setup unless they opt in.
            allowed = request->userInfoBool(WLXNavigationRequestCanRunDuringGuidelKey).value_or(false);
        }
        WLXLOG(wlx::WLXLogCategory::kGeneral, 2,
               "Got a navigation request while setup is running or should be running.  {}  This request will be {}",
               request->description(), allowed ? "executed." : "ignored");
        if (!allowed) return false;
    }
    auto main = WLXUIMainViewController::current();
    return main && main->canHandleNavigationRequest(request);
}

scene::TransactionPtr WLXApplicationTransactionForNavigationRequest(const WLXNavigationRequestPtr& request) {
    auto main = WLXUIMainViewController::current();
    auto update = main ? main->transactionForHandlingNavigationRequest(request) : nullptr;
    // Even with nothing for the views to change, the switch still brings the workspace and the
    // alerts to where the request points, and the request completes through it.
    auto cs = std::make_shared<WLXContextSwitchTransaction>();
    // The update may be null, when there is no main controller or it has no stack change to offer.
    cs->setMainViewUpdateTransaction(update);
    return cs;
}

// Reads the zoom options out of a request's user info. Absent or non-dictionary info returns
// options with just the operation set, which transactionAnimatorFromViewController() passes as 0
// for leaving the launcher and 1 for returning to it.
WLXLauncherZoomOptionsPtr WLXLauncherZoomOptionsFromUserOptions(uint32_t operation,
                                                                const std::optional<plist::Value>& userOptions) {
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    options->operation = operation;
    if (!userOptions || !userOptions->isDictionary()) return options;
    // Accepts booleans and numbers, so a number 1 reads as true and 0 as false. A string reads as
    // false whatever it says, as does a missing key.
    auto flag = [&](const char* key) {
        const plist::Value* v = userOptions->get(key);
        return v && (v->isBool() || v->isNumber()) && v->truthValue();
    };
    // Keeps "not given" apart from 0: a missing or non-numeric value yields nullopt and not a zoom
    // of 0.
    auto number = [&](const char* key) -> std::optional<float> {
        const plist::Value* v = userOptions->get(key);
        if (!v || !v->isNumber()) return std::nullopt;
        return float(v->asDouble());
    };
    options->shouldBeginAsInteractive = flag(WLXNavigationRequestInteractiveKey);
    options->startZoom = number(WLXNavigationRequestStartKey);
    options->endZoom = number(WLXNavigationRequestEndKey);
    options->shouldCenterClockThenZoom = flag(WLXNavigationRequestCenterClockThenZoomKey);
    return options;
}

// ---- main controller ----

std::shared_ptr<WLXUIMainViewController> WLXUIMainViewController::create() {
    auto vc = ui::makeViewController<WLXUIMainViewController>();
    {
        // The lock covers just the assignment. setUp() runs after it is released and with the slot
        // filled, so code it reaches can call current() without deadlocking and finds this
        // controller.
        std::lock_guard l(stateMutex());
        currentSlot() = vc;
    }
    vc->setUp();
    return vc;
}

// Connects the controller to the backlight, the clock, the workspace and the gesture and sticky
// view managers. It is separate from construction because the observers are handed shared pointers
// to this object.
void WLXUIMainViewController::setUp() {
    auto self = std::static_pointer_cast<WLXUIMainViewController>(shared());
    logo_ = WLXUILogoManager::sharedInstance()->newLogoHandle("WLXUIMainViewController");
    auto backlight = HDRSHLBacklight::sharedInstance();
    backlight->addFirstObserver(std::static_pointer_cast<HDRSHLBacklightObserver>(self));
    // Both flags start from the coming state, so the first comparison has a sensible value even
    // before any backlight callback has arrived.
    backlightWillBeOn_ = backlightDidOn_ = backlight->willBeOn();
    // The root of the clock's assertions is the screen: the face runs while the screen will be on.
    backlightClockAssertion_ = WLXClockManager::sharedClockManager()->screenAssertion();
    backlightClockAssertion_->setDLVPauseReason(std::string(kPKCPauseReasonScreenOff));
    // Reason and type are in place before the assertion is enabled below, so it does not take
    // effect half configured.
    backlightClockAssertion_->setAssertionType(backlightWillBeOn_ ? kWLXClockAssertionResume : kWLXClockAssertionPaused);
    backlightClockAssertion_->setEnabled(true);
    // Activations, suspensions and exits of applications become navigations of this screen.
    workspaceHelper_ = std::make_shared<::WLXUIWorkspaceHelper>();
    if (auto ws = HDRSHLMainWorkspace::sharedInstance()) ws->setDelegate(workspaceHelper_);
    WLXWakeGestureManager::sharedInstance()->addObserver(std::static_pointer_cast<WLXWakeGestureObserver>(self));
    WLXViewOnWakeManager::sharedInstance()->addListener(std::static_pointer_cast<WLXViewOnWakeListener>(self));
}

WLXUIMainViewController::~WLXUIMainViewController() {
    if (nav_) nav_->setDelegate({});
    // Covers a controller destroyed while still on screen; after viewWillDisappear() the list is
    // already empty and the loop does nothing.
    for (auto& t : pluginObservers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    if (backlightClockAssertion_) backlightClockAssertion_->setEnabled(false);
}

// The navigation controller gets the first chance, and this controller takes the role itself only
// if there is none or it declines.
bool WLXUIMainViewController::becomeFirstResponder() {
    bool ok = nav_ && nav_->becomeFirstResponder();
    if (!ok) ok = ViewController::becomeFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "becomeFirstResponder", ok ? 1 : 0);
    return ok;
}

bool WLXUIMainViewController::resignFirstResponder() {
    bool ok = ViewController::resignFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "resignFirstResponder", ok ? 1 : 0);
    return ok;
}

void WLXUIMainViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (auto app = std::dynamic_pointer_cast<HDRSHLUIApplication>(HDRSHLSystem::delegate()))
        app->removePersistentScreenSnapShotIfNecessary();
    // Once per process (the providers live for it), except in the program that runs without them.
    auto app = Whirlex::sharedInstance();
    // An absent Whirlex instance counts as an ordinary program, so the providers start. The
    // isListening checks keep a second appearance from starting them twice.
    if (!(app && app->programNumber() == 201)) {
        auto charging = WLXChargingAlertProvider::sharedInstance();
        if (!charging->isListeningForBatteryChanges()) charging->startListeningForBatteryChanges();
        auto activated = WLXVantleActivatedAlertProvider::sharedInstance();
        if (activated && !activated->isListeningForActiveVantleChanges()) activated->startListeningForActiveVantleChanges();
    }
    // A filled list means the observers from an earlier appearance are still in place.
    // viewWillDisappear() empties it, so the next appearance registers anew and there is one set
    // at a time.
    if (!pluginObservers_.empty()) return;
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    pluginObservers_.push_back(centre.addObserver<WLXUIMainViewController>(
        weakSelf, "WLXDeviceLockStateDidChange",
        [](WLXUIMainViewController& self, const notify::Notification& n) { self.handleLockStateDidChange(n.userInfo); }));
    pluginObservers_.push_back(centre.addObserver<WLXUIMainViewController>(
        weakSelf, kHDRSHLNotificationApplicationLaunchSuppressionReleased,
        [](WLXUIMainViewController& self, const notify::Notification&) {
            // The end of launch suppression matters just while the screen is off, since
            // updateOnWakeTimer() refuses to schedule as long as suppression lasts and has to be
            // asked again.
            if (!self.backlightWillBeOn_) self.updateOnWakeTimer();
        }));
}

void WLXUIMainViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    for (auto& t : pluginObservers_) wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    pluginObservers_.clear();
}

void WLXUIMainViewController::handleLockStateDidChange(const plist::Value& info) {
    auto* locked = info.isDictionary() ? info.get("isLocked") : nullptr;
    // Prefers the state carried by the notification and falls back to asking the lock manager when
    // the key is absent. Unlocking causes no navigation.
    bool isLocked = locked ? locked->truthValue() : WLXDeviceLockManager::sharedInstance()->isPasscodeLocked();
    if (isLocked) navigateToClockWithoutResume();
}

void WLXUIMainViewController::backlightWillBeOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) {
    backlightWillBeOn(on, int(reason));
}

void WLXUIMainViewController::backlightDidTurnOnForReason(HDRSHLBacklight&, bool on, uint32_t reason) {
    backlightDidTurnOn(on, int(reason));
}

void WLXUIMainViewController::handleWakeGesture() {
    metrics::tracePoint(0x2BB801A0u);
    // The 6 given as backlight reason is the value backlightWillBeOn() tests for when it chooses
    // the clock's wrist raise handling.
    WLXUILockManager::sharedInstance()->unlockUIWithOptions(plist::Value::dictionary({{"WLXUIBacklightReason", int64_t(6)}}));
    metrics::tracePoint(0x2BB801A4u);
}

void WLXUIMainViewController::handleSleepGesture() {
    WLXUILockManager::sharedInstance()->lockUIWithOptions(plist::Value::dictionary({{"WLXUIBacklightReason", int64_t(23)}}));
}

std::shared_ptr<WLXUIMainViewController> WLXUIMainViewController::current() {
    std::lock_guard l(stateMutex());
    return currentSlot().lock();
}

// Holds one observer: a later call replaces the earlier, and an empty function switches reporting
// off. endUpdatingNavigationStack() calls it with the new location.
void WLXUIMainViewController::setArrivalObserver(std::function<void(const std::optional<std::string>&)> observer) {
    std::lock_guard l(stateMutex());
    arrivalSlot() = std::move(observer);
}

// Passing nullopt removes the override, and the system setting counts again.
void WLXUIMainViewController::setReduceMotionForTests(std::optional<bool> on) {
    std::lock_guard l(stateMutex());
    reduceMotionSlot() = on;
}

// Builds the children, embeds the navigation controller, then queues the transaction that installs
// the first stack. The delegate is set before that transaction is queued, so the first change is
// reported to it too.
void WLXUIMainViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    tile_ = WLXUITileNavigationController::create();
    tile_->startService();
    // Asking for the view straight away makes the launcher load it now, before the launcher is
    // placed in the stack.
    launcher_ = WLXLauncherViewController::create();
    (void)launcher_->view();
    nav_ = WLXNavigationController::create();
    // Containment goes in order: add the child, size and attach its view, then tell it that the
    // move is done.
    addChildViewController(nav_);
    nav_->view()->setFrame(view()->bounds());
    nav_->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view()->addSubview(nav_->view());
    nav_->didMoveToParentViewController(shared());
    WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*nav_);
    nav_->setDelegate(std::static_pointer_cast<WLXUIMainViewController>(shared()));
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    // The launcher forms the bottom of the stack and the tile the top. The launcher lookups and
    // pops elsewhere depend on it staying at the bottom.
    auto t = navigationControllerTransactionWithBlock([weakSelf](WLXNavigationControllerInterface& nav) {
        if (auto self = weakSelf.lock()) nav.setViewControllers({self->launcher_, self->tile_}, false);
    });
    t->setDeclinesWatchdogWithReason("Initial transaction to setup WLXUIMainViewController navigation hierarchy shouldn't watchdog.");
    // Lets go of the logo handle taken in setUp() once the first stack change is over. The result
    // is ignored, so a failed transaction does not leave the handle held.
    t->setCompletionBlock([weakSelf](bool) {
        if (auto self = weakSelf.lock()) self->logo_.reset();
    });
    WLXNavigationHandler::executeOrAppendTransaction(t, "WLXUIMainViewController loadView setup");

    // The list and the clock on request of other processes (the trigger service checks who asks).
    (void)WLXUIUITriggerController::sharedInstance();
    // Without a registration service no outside triggers are offered, and the rest of the screen
    // works as before.
    if (auto registration = wlx::WLXSUITriggerRegistration::sharedInstance()) {
        for (const char* name : {kWLXTriggerNotificationCenter, kWLXTriggerClock}) {
            auto named = std::make_shared<WLXBlockUIProvider>(
                [weakSelf, trigger = std::string(name)](const std::optional<plist::Value>&, int64_t,
                                                        wlx::WLXSUIProvider::Completion completion) {
                    auto self = weakSelf.lock();
                    if (!self) {
                        // The provider can outlive this controller, as it captures it weakly, so a
                        // request that comes too late is answered with an error instead of being
                        // dropped.
                        if (completion) completion(false, std::string("no shell"));
                        return;
                    }
                    self->requestUITrigger(trigger, [completion](bool ok, const std::string& error) {
                        // requestUITrigger() marks success with an empty error text, which becomes
                        // nullopt here.
                        if (completion) completion(ok, error.empty() ? std::nullopt : std::optional<std::string>(error));
                    });
                });
            registration->addUIProvider(named, name);
        }
    }
}

// Looks at the top of the stack only; an application further down, or a different kind of
// controller on top, gives null.
std::shared_ptr<WLXUIApplicationViewController> WLXUIMainViewController::topApplicationViewControllerIfExists() const {
    return nav_ ? std::dynamic_pointer_cast<WLXUIApplicationViewController>(nav_->topViewController()) : nullptr;
}

ui::ViewControllerPtr WLXUIMainViewController::topmostWhirlexViewControllerInNavigationStack() const {
    if (!nav_) return nullptr;
    auto& stack = nav_->viewControllers();
    // Searches from the top down. A stack of launcher, tile and application gives the tile, while
    // launcher and application alone gives the launcher.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (*it == launcher_ || *it == tile_) return *it;
    return nullptr;
}

std::shared_ptr<WLXNavigableViewController> WLXUIMainViewController::viewControllerForHandlingNavigationRequest(
    const WLXNavigationRequestPtr& request) {
    // The tile is asked before the launcher is considered. A null result means that no shell
    // screen owns the location, which is normal for applications.
    if (tile_ && tile_->canHandleNavigationRequest(request)) return tile_;
    if (request->isLocation(WLXNavigationLocationAppLauncher)) return launcher_;
    return nullptr;
}

bool WLXUIMainViewController::canHandleNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (!request) return false;
    // Applications and the general Whirlex location have no controller of their own here, so they
    // are accepted by name; transactionForHandlingNavigationRequest() has a branch for each.
    return request->isLocation(WLXNavigationLocationApplication) || viewControllerForHandlingNavigationRequest(request) ||
           request->isLocation(WLXNavigationLocationWhirlex);
}

// Turns a request into a stack change. The general Whirlex location and applications are handled
// whether animated or not; for the rest, animated requests cover the launcher and the clock face,
// and non-animated ones go to a method of their own.
scene::TransactionPtr WLXUIMainViewController::transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request) {
    if (!request || !nav_) return nullptr;
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    bool animated = request->animated();
    if (request->isLocation(WLXNavigationLocationWhirlex)) {
        return navigationControllerTransactionWithBlock([weakSelf, animated](WLXNavigationControllerInterface& nav) {
            auto self = weakSelf.lock();
            if (!self) return;
            // The target is looked up when the block runs and not when the request arrives, since
            // transactions queued earlier may have changed the stack by then.
            if (auto target = self->topmostWhirlexViewControllerInNavigationStack()) nav.popToViewController(target, animated);
        });
    }
    if (request->isLocation(WLXNavigationLocationApplication)) {
        return navigationControllerTransactionWithBlock([weakSelf, request, animated](WLXNavigationControllerInterface& nav) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Lends the request's options to the animator: the stack change below leads to
            // transactionAnimatorFromViewController(), which reads launcherOptions_. They are
            // reset right after, so the next change does not inherit them.
            self->launcherOptions_ = request->userInfo();
            auto id = request->bundleIdentifier();
            auto top = self->topApplicationViewControllerIfExists();
            // An empty identifier, or an application already on top, leaves the stack untouched,
            // so no second controller is made for the application being shown.
            if (id && !id->empty() && (!top || top->bundleIdentifier() != *id)) {
                auto stack = self->nav_->viewControllers();
                // An application on top is replaced, not covered: launcher, tile, A becomes
                // launcher, tile, B. Without this, going back from B would uncover A.
                if (top && !stack.empty() && stack.back() == top) stack.pop_back();
                stack.push_back(WLXUIApplicationViewController::createWithBundleIdentifier(*id));
                nav.setViewControllers(stack, animated);
            }
            self->launcherOptions_.reset();
        });
    }
    if (animated) {
        WLXLOG(kGeneral, 2, "MainVC transaction for handling navigation request {}", request->description());
        if (request->isLocation(WLXNavigationLocationAppLauncher))
            return navigationControllerTransactionWithBlock([weakSelf, request](WLXNavigationControllerInterface& nav) {
                auto self = weakSelf.lock();
                if (!self) return;
                // Set and cleared around the pop for the same reason as in the application branch:
                // the zoom animator reads it while the stack changes.
                self->launcherOptions_ = request->userInfo();
                nav.popToViewController(self->launcher_, true);
                self->launcherOptions_.reset();
            });
        if (request->isLocation(WLXNavigationLocationClockFace))
            return navigationControllerTransactionWithBlock([weakSelf, request](WLXNavigationControllerInterface& nav) {
                auto self = weakSelf.lock();
                if (!self) return;
                self->launcherOptions_ = request->userInfo();
                // Installs the base pair afresh, which drops an application on top and also
                // supplies the tile when the stack held just the launcher.
                nav.setViewControllers({self->launcher_, self->tile_}, true);
                self->launcherOptions_.reset();
            });
        // Other animated locations need no change of this stack; the context switch around the
        // transaction still goes ahead with a null update.
        return nullptr;
    }
    return transactionForHandlingNonAnimatedNavigationRequest(request);
}

scene::TransactionPtr WLXUIMainViewController::transactionForHandlingNonAnimatedNavigationRequest(
    const WLXNavigationRequestPtr& request) {
    auto handler = viewControllerForHandlingNavigationRequest(request);
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    auto t = navigationControllerTransactionWithBlock([weakSelf, handler](WLXNavigationControllerInterface& nav) {
        auto self = weakSelf.lock();
        if (!self) return;
        // For the tile and the launcher the whole stack is set, so earlier applications are gone.
        // With no handler neither branch matches and the stack stays as it is.
        if (handler == self->tile_) nav.setViewControllers({self->launcher_, self->tile_}, false);
        else if (handler == self->launcher_) nav.setViewControllers({self->launcher_}, false);
    });
    // The handler may have work of its own, such as moving within its screen. It joins as a child,
    // so both belong to a single transaction.
    if (handler)
        if (auto own = handler->transactionForHandlingNavigationRequest(request)) t->addChildTransaction(own);
    return t;
}

// The common wrapper for stack changes. It pairs the begin and end handlers that keep updateCount_
// balanced, so a stack change made outside it does not reach endUpdatingNavigationStack(). The
// handlers hold the controller weakly, as a queued transaction may outlast it.
std::shared_ptr<WLXNavigationControllerTransaction> WLXUIMainViewController::navigationControllerTransactionWithBlock(
    WLXNavigationControllerTransaction::ActionBlock block) {
    auto t = std::make_shared<WLXNavigationControllerTransaction>(nav_, std::move(block));
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    t->setShouldDismissPresentedController(true);
    t->setNavigationEventSource(weakSelf);
    t->setWillBeginHandler([weakSelf] {
        if (auto self = weakSelf.lock()) self->beginUpdatingNavigationStack();
    });
    t->setDidCompleteHandler([weakSelf] {
        if (auto self = weakSelf.lock()) self->endUpdatingNavigationStack();
    });
    return t;
}

void WLXUIMainViewController::performNavigationActionWithBlock(WLXNavigationControllerTransaction::ActionBlock block) {
    WLXNavigationHandler::executeOrAppendTransaction(navigationControllerTransactionWithBlock(std::move(block)),
                                                     "MainVCPerformNavigationAction");
}

void WLXUIMainViewController::endUpdatingNavigationStack() {
    // Nested changes report once: with two under way, the first end takes the count from 2 to 1
    // and returns, and the second reaches 0 and reports the final screen.
    if (--updateCount_ > 0) return;
    // Brings a count that went below zero back to 0, so one unmatched end does not upset the
    // changes that follow.
    updateCount_ = 0;
    std::optional<std::string> location;
    auto visible = nav_ ? nav_->visibleViewController() : nullptr;
    // The launcher and any screen that is neither an application nor the tile are reported as
    // nullopt.
    if (auto app = std::dynamic_pointer_cast<WLXUIApplicationViewController>(visible)) location = app->bundleIdentifier();
    else if (visible && visible == tile_) location = WLXNavigationLocationClockFace;
    std::function<void(const std::optional<std::string>&)> observer;
    {
        std::lock_guard l(stateMutex());
        // Copied under the lock and called after it is released, because an observer may itself
        // call setArrivalObserver(), which takes the same mutex.
        observer = arrivalSlot();
    }
    // The tracker hears of the arrival before the observer does, so an observer that consults the
    // tracker sees the new location.
    WLXUIApplicationLaunchTracker::sharedInstance()->arrivedAtLocation(location);
    if (observer) observer(location);
    // The toolkit reports the new top before a transaction animator has finished with the
    // workspace; look again once the whole change is over.
    if (!backlightWillBeOn_) updateOnWakeTimer();
}

void WLXUIMainViewController::willShowViewController(ui::NavigationController& nav, const ui::ViewControllerPtr& vc,
                                                     bool animated) {
    // The local copy keeps the observer alive through the call, even if it removes itself while
    // handling it.
    if (auto o = observer_) o->navigationControllerWillShowViewController(nav, vc, animated);
}

void WLXUIMainViewController::didShowViewController(ui::NavigationController& nav, const ui::ViewControllerPtr& vc,
                                                    bool animated) {
    WLXLOG(kGeneral, 2, "didShow {}", vc ? vc->className() : "nil");
    if (auto o = observer_) o->navigationControllerDidShowViewController(nav, vc, animated);
    if (!backlightWillBeOn_) updateOnWakeTimer();
}

bool WLXUIMainViewController::addNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) {
    // There is one slot, so a new observer silently replaces the previous one.
    observer_ = o;
    return true;
}

void WLXUIMainViewController::removeNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) {
    // Only the current holder can clear the slot; an observer that has already been replaced does
    // not remove its successor.
    if (observer_ == o) observer_ = nullptr;
}

// Chooses the animation for a stack change. The tests go from special to general: the launcher on
// either side, then reduced motion, then arriving at an application, then leaving one. Null means
// that no custom animation applies.
scene::TransactionPtr WLXUIMainViewController::transactionAnimatorFromViewController(const ui::ViewControllerPtr& from,
                                                                                     const ui::ViewControllerPtr& to) {
    auto fromApp = std::dynamic_pointer_cast<WLXUIApplicationViewController>(from);
    auto toApp = std::dynamic_pointer_cast<WLXUIApplicationViewController>(to);
    if (from == launcher_ || to == launcher_) {
        auto options = WLXLauncherZoomOptionsFromUserOptions(from == launcher_ ? 0 : 1, launcherOptions_);
        // The zoom needs the screen at the other end, which is the destination when leaving the
        // launcher and the origin when returning to it.
        auto zoomed = from == launcher_ ? to : from;
        WLXLOG(kGeneral, 2, "Creating animator from {} to {} with operation {}", from->className(), to->className(),
               options->operation);
        // A zoom that begins interactively keeps its full form even with reduced motion; others
        // become a crossfade.
        if (reduceMotion() && !options->shouldBeginAsInteractive)
            return std::make_shared<WLXLauncherCrossfadeTransaction>(launcher_, launcher_, zoomed, options);
        return std::make_shared<WLXLauncherZoomTransaction>(launcher_, zoomed, options);
    }
    if (reduceMotion()) return std::make_shared<WLXCrossfadeTransaction>(from, to);
    // Tested before fromApp, so a switch from one application to another uses this animation and
    // not the one for leaving to the shell.
    if (toApp) {
        auto dosido = std::make_shared<WLXUIDosidoAnimationTransaction>(from, toApp);
        // A screen still showing (the glances) puts its own part in now, while it is on screen:
        // the stack changes before the animation begins.
        if (auto provider = from ? WLXNavigationLogManager::currentAnimationProvider(*from) : nullptr)
            provider->configureDosidoAnimation(*dosido);
        return dosido;
    }
    if (fromApp) {
        // Leaving the device-setup application has its own way to the clock.
        auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
        // Asks the workspace which application is active on top, since that decides whether it is
        // setup that is being left; without a workspace the ordinary way out is used.
        auto top = ws ? ws->topActiveApplication() : nullptr;
        if (top && WLXNavigationHandler::isSetupApplication(top->bundleIdentifier()))
            return std::make_shared<WLXGuidelToClockTransaction>(launcher_, tile_, fromApp);
        return std::make_shared<WLXAppToWhirlexTransaction>(fromApp, to);
    }
    return nullptr;
}

// Handles just the Crown by itself. A tap can cancel a launch but still returns false, so the
// press goes on to whoever comes next, while a double tap is used up here.
bool WLXUIMainViewController::handleButton(uint32_t buttons, int eventType) {
    if (buttons != 1) return false;
    if (eventType == 2) {
        auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
        // All three must hold: a workspace, a transaction in progress, and an application
        // controller already on top. A tap during other transactions cancels nothing.
        if (ws && ws->isBusyForTransaction() && topApplicationViewControllerIfExists()) {
            WLXLOG(kButtons, 1, "Crown tapped while loading an app (launched from clock), go back to clock");
            // The launch is failed before the clock is requested, so the new navigation does not
            // wait behind the launch it is meant to replace.
            ws->failCurrentTransactionAfterUserCanceledLaunch();
            if (tile_) tile_->scrollToClockAnimated(false);
            WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
                WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true));
        }
        return false;
    }
    if (eventType == 3) {
        WLXLOG(kButtons, 1, "Crown double tap, switching to {} app", isAppShowing() ? "previous" : "last");
        returnToApplication();
        return true;
    }
    return false;
}

// Switches to the location the launch tracker names as the counterpart of the present one, and
// falls back to the clock if it names none.
void WLXUIMainViewController::returnToApplication() {
    std::optional<std::string> current;
    if (auto app = topApplicationViewControllerIfExists()) current = app->bundleIdentifier();
    else if (nav_ && nav_->topViewController() != launcher_) current = WLXNavigationLocationClockFace;
    auto answer = WLXUIApplicationLaunchTracker::sharedInstance()->returnToLocationFromLocation(current);
    if (answer) {
        static const char* const shellLocations[] = {WLXNavigationLocationAppLauncher, WLXNavigationLocationClockFace,
                                                     WLXNavigationLocationNotificationCenter, WLXNavigationLocationGlance,
                                                     WLXNavigationLocationWhirlex};
        // The store demo is told about application identifiers only, so answers that name one of
        // the shell's own locations are filtered out.
        if (std::none_of(std::begin(shellLocations), std::end(shellLocations), [&](const char* l) { return *answer == l; }))
            WLXStoreDemoConnection::sharedConnection()->whirlexLaunchingAppWithBundleID(*answer);
    }
    if (answer && *answer != WLXNavigationLocationClockFace) {
        // Asks for an interactive start from anywhere but the launcher. With reduced motion this
        // also matters to the animator, which crossfades launcher zooms unless they are
        // interactive.
        bool interactive = nav_ && nav_->topViewController() != launcher_;
        // A copy for the completion, which can run after this method and its answer are gone.
        auto id = *answer;
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(
                WLXNavigationLocationApplication, true,
                plist::Value::dictionary({{WLXNavigationRequestInteractiveKey, interactive},
                                          {WLXNavigationRequestBundleIdentifierKey, id},
                                          {WLXNavigationRequestLaunchAppReasonKey, WLXLaunchReasonDoubleCrown}})),
            [id](bool) { wlx::WLXPIUsageMetering::logAppActivation(id, "double-crown"); });
        return;
    }
    // Reached when the tracker has no answer or the answer is the clock face itself.
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true));
}

// Serves the list and clock triggers registered in viewDidLoad(). The tile must be on top of the
// stack, so a trigger does not pull the user out of an application or the launcher.
void WLXUIMainViewController::requestUITrigger(const std::string& name, std::function<void(bool, const std::string&)> completion) {
    bool list = name == kWLXTriggerNotificationCenter, clock = name == kWLXTriggerClock;
    if (!list && !clock) return;
    if (!nav_ || nav_->topViewController() != tile_) {
        if (completion) completion(false, "tileNavigationController not on top");
        return;
    }
    // Nothing scrolls if the wanted page is already visible. The completion below reports success
    // in that case too, and otherwise as soon as the scroll has been asked for, not when it has
    // ended.
    if (list && !tile_->isNotificationCenterVisible()) tile_->scrollToNotificationCenterAnimated(true);
    if (clock && !tile_->isClockVisible()) tile_->scrollToClockAnimated(true);
    if (completion) completion(true, "");
}

void WLXUIMainViewController::applicationExited(const std::shared_ptr<HDRSHLTransaction>& transaction) {
    if (!transaction) return;
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    // Added as a child, so leaving the exited application's screen is part of the same transaction
    // as its exit.
    transaction->addChildTransaction(navigationControllerTransactionWithBlock([weakSelf](WLXNavigationControllerInterface& nav) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto& stack = self->nav_->viewControllers();
        // The tile is absent when the application was opened straight from the launcher, as in
        // launcher and application; the pop then goes to the launcher instead.
        bool hasTile = std::find(stack.begin(), stack.end(), self->tile_) != stack.end();
        nav.popToViewController(hasTile ? ui::ViewControllerPtr(self->tile_) : ui::ViewControllerPtr(self->launcher_), false);
    }));
}

void WLXUIMainViewController::pptZoomOutWithCompletion(WLXNavigationHandler::Completion completion) {
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true), std::move(completion));
}

void WLXUIMainViewController::pptLaunchClockWithCompletion(WLXNavigationHandler::Completion completion) {
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true), std::move(completion));
}

void WLXUIMainViewController::PPTLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier) {
    wlx::WLXPIUsageMetering::logAppActivation(bundleIdentifier, "pptTest");
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
    // An identifier the manager does not know has been logged by now but starts nothing.
    if (auto ws = HDRSHLMainWorkspace::sharedInstance(); ws && app) ws->activateApplication(app);
}

// Adds the tile once the zoom into the clock is complete: a stack of just the launcher becomes
// launcher and tile. If the tile is already present nothing happens, so repeated calls do not push
// it twice.
void WLXUIMainViewController::fullZoomClockReached() {
    if (!nav_) return;
    auto& stack = nav_->viewControllers();
    if (std::find(stack.begin(), stack.end(), tile_) == stack.end()) nav_->pushViewController(tile_, false);
}

}  // namespace whirlex

namespace whirlex {

// ---- on wake ----

void WLXUIMainViewController::stickyViewsChanged() {
    // A change of sticky settings can alter where the shell should go, but with the screen on the
    // timer must not run.
    if (!backlightWillBeOn_) updateOnWakeTimer();
}

// The clock face is where the shell goes when there is no application, so it does not count as a
// last used one. One application is left out by its identifier as well.
bool WLXUIMainViewController::locationPermittedAsLastUsed(const std::string& location) {
    return location != WLXNavigationLocationClockFace && location != "com.quillon.PeltoCamera";
}

std::optional<std::string> WLXUIMainViewController::lastUsedAppBundleIdentifier() const {
    auto top = WLXUIApplicationLaunchTracker::sharedInstance()->topLocation();
    if (top && !top->empty() && locationPermittedAsLastUsed(*top)) return top;
    return std::nullopt;
}

// Does the work for switching on before the light comes up, so the clock is already running when
// it becomes visible. Switching off just records the state and posts; the rest waits for
// backlightDidTurnOn().
void WLXUIMainViewController::backlightWillBeOn(bool on, int reason) {
    backlightWillBeOn_ = on;
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    if (!on) {
        centre.post(wlx::WLXPIBacklightWillTurnOff);
        return;
    }
    // Comes before the other steps, so a timer about to fire does not move the user away from the
    // screen they are waking.
    stopOnWakeTimer();
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists()) ws->setUnderLock(false);
    if (backlightClockAssertion_) backlightClockAssertion_->setType(kWLXClockAssertionRun);
    // A paused clock gets neither wake animation, though its assertion has been set to run and the
    // notification below is still posted.
    if (!WLXClockManagerState::sharedInstance()->isPaused()) {
        auto clock = PKCClockViewController::sharedInstance();
        if (reason == 6) {
            metrics::tracePoint(0x2BB80198u);
            clock->handleWristRaiseScreenWake();
            metrics::tracePoint(0x2BB8019Cu);
        } else {
            clock->handleOrdinaryScreenWake();
        }
    }
    centre.post(wlx::WLXPIBacklightWillTurnOn);
}

// The counterpart of backlightWillBeOn(): for switching on everything was done in advance, while
// switching off pauses the clock, arms the timer and puts the workspace under lock once the screen
// is dark.
void WLXUIMainViewController::backlightDidTurnOn(bool on, int) {
    backlightDidOn_ = on;
    auto& centre = wlx::WLXPIWeakNotificationCenter::defaultCenter();
    if (on) {
        centre.post(wlx::WLXPIBacklightDidTurnOn);
        return;
    }
    // Set here as well, since the timer code below and onWakeTimerFired() act on it and the
    // earlier callback may not have come.
    backlightWillBeOn_ = false;
    if (backlightClockAssertion_) backlightClockAssertion_->setType(kWLXClockAssertionPause);
    updateOnWakeTimer();
    centre.post(wlx::WLXPIBacklightDidTurnOff);
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists()) ws->setUnderLock(true);
}

bool WLXUIMainViewController::isClockActiveInWhirlex() const {
    return nav_ && tile_ && nav_->topViewController() == tile_ && tile_->isClockVisible();
}

// Picks where the shell should be at the next wake. With the all-apps preference the last used
// application wins; failing that, the sticky manager chooses, with the active application as its
// bias. Nullopt stands for the clock.
std::optional<std::string> WLXUIMainViewController::onWakeAppBundleIdentifier() const {
    auto manager = WLXViewOnWakeManager::sharedInstance();
    if (manager->allAppsStickyPreference())
        if (auto last = lastUsedAppBundleIdentifier()) return last;
    std::optional<std::string> bias;
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists())
        if (auto top = ws->topActiveApplication()) bias = top->bundleIdentifier();
    return manager->highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(bias);
}

// Decides whether leaving the present screen after a delay makes sense, and starts or stops the
// timer to match. It is called after anything that may change the answer while the screen is off,
// so it has to cope with being called repeatedly.
void WLXUIMainViewController::updateOnWakeTimer() {
    auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
    const char* refusal = nullptr;
    // The first reason found is the one logged. A refusal also stops a timer started earlier, so a
    // passcode lock, for example, cancels a pending return.
    if (WLXNavigationHandler::isSetupRunningOrShouldBeRunning())
        refusal = "OnWake: Setup should be running, will not wake to clock/sticky app after any delay";
    else if (WLXModalAppService::exists() && WLXModalAppService::sharedInstance()->isModalAppRunning())
        refusal = "Modal app service running, will not wake to clock/sticky after any delay";
    else if (ws && ws->hasApplicationLaunchSupressionAssertion())
        refusal = "Application launch suppression assertion(s), will not wake to clock/sticky after any delay";
    else if (WLXDeviceLockManager::sharedInstance()->isPasscodeLocked())
        refusal = "Passcode locked, will not wake to clock/sticky after any delay";
    if (refusal) {
        WLXLOG(kGeneral, 2, "{}", refusal);
        stopOnWakeTimer();
        return;
    }
    auto app = onWakeAppBundleIdentifier();
    auto top = ws ? ws->topActiveApplication() : nullptr;
    // No timer is needed when the destination is already showing, whether that is the sticky
    // application here or the clock further down.
    if (app && top && top->bundleIdentifier() == *app) {
        WLXLOG(kGeneral, 2, "OnWake: {} already frontmost, will not wake after any delay", *app);
        stopOnWakeTimer();
    } else if (app) {
        startOnWakeTimer(app);
    } else if (isClockActiveInWhirlex()) {
        WLXLOG(kGeneral, 2, "OnWake: No sticky app and already on clock, will not wake to clock after any delay");
        stopOnWakeTimer();
    } else {
        startOnWakeTimer(std::nullopt);
    }
}

void WLXUIMainViewController::startOnWakeTimer(const std::optional<std::string>& id) {
    // A running timer keeps its original deadline, so repeated updates do not push it back. The
    // destination may have changed meanwhile, which is fine because the identifier is used for the
    // log alone and navigateToStickyAppOrClock() works it out again.
    if (onWakeScheduled_) return;
    onWakeScheduled_ = true;
    // A queued block is not withdrawn, so it is made to recognise that it is outdated. If the
    // first start gives 1, a stop makes it 2 and a new start 3; the first block still holds 1 and
    // does nothing when it runs.
    uint64_t generation = ++onWakeGeneration_;
    WLXLOG(kGeneral, 2, "OnWake: Will wake to {} app after {:.2f} - {:.2f} seconds", id ? *id : "clock", kOnWakeInterval,
           kOnWakeInterval + kOnWakeLeeway);
    std::weak_ptr<WLXUIMainViewController> weakSelf = std::static_pointer_cast<WLXUIMainViewController>(shared());
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kOnWakeInterval)),
                                   [weakSelf, generation] {
                                       auto self = weakSelf.lock();
                                       if (self && self->onWakeScheduled_ && self->onWakeGeneration_ == generation)
                                           self->onWakeTimerFired();
                                   });
}

void WLXUIMainViewController::stopOnWakeTimer() {
    onWakeScheduled_ = false;
    // Raised even with no timer pending, which costs nothing and invalidates any block still in
    // the queue.
    ++onWakeGeneration_;
}

void WLXUIMainViewController::onWakeTimerFired() {
    // Cleared before navigating, because the navigation ends in another updateOnWakeTimer() and
    // that must be able to start a new timer.
    onWakeScheduled_ = false;
    // The on-wake timer's own category.
    WLXLOG(uint64_t(1) << 22, 2, "_onWakeTimerFired");
    // The screen may have come on since the timer was set, and then the user keeps what is
    // showing.
    if (!backlightWillBeOn_) navigateToStickyAppOrClock();
}

// Carries out the delayed return. Suppression and the passcode lock are checked again, as either
// may have begun during the delay, and the destination is worked out from the present state.
void WLXUIMainViewController::navigateToStickyAppOrClock() {
    auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
    if (ws && ws->hasApplicationLaunchSupressionAssertion()) {
        KESTROS_LOG(log::kInfo, "Application launch suppression assertion(s), will not wake to clock/sticky");
        return;
    }
    if (WLXDeviceLockManager::sharedInstance()->isPasscodeLocked()) {
        KESTROS_LOG(log::kInfo, "Passcode locked, will not wake to clock/sticky");
        return;
    }
    auto app = onWakeAppBundleIdentifier();
    // The shell's usage meter counts this application's stays as sticky ones until the next wake.
    if (auto usage = std::dynamic_pointer_cast<WLXUIUsageMeteringManager>(wlx::WLXPIUsageMetering::manager()))
        usage->logStickyWake(app);
    if (!app) {
        navigateToClockWithoutResume();
        return;
    }
    auto top = ws ? ws->topActiveApplication() : nullptr;
    // An application already in front is not activated again, but the wake is still logged as a
    // sticky use of it.
    if (top && top->bundleIdentifier() == *app) {
        KESTROS_LOG(log::kInfo, "OnWake: {} already frontmost, will do nothing", *app);
        wlx::WLXPIUsageMetering::logAppActivation(*app, "sticky");
        return;
    }
    KESTROS_LOG(log::kInfo, "OnWake: activating {}", *app);
    auto id = *app;
    // The device must not go idle-asleep while the application is being brought back.
    std::optional<uint32_t> powerAssertion;
    // If no assertion can be taken the field stays empty and the activation goes ahead without
    // one.
    if (auto a = device::createPowerAssertion(device::kPowerAssertionNoIdleSleep, device::kPowerAssertionLevelOn,
                                              "com.quillon.Whirlex.OnWake." + id))
        powerAssertion = *a;
    // Not animated, since the screen is dark while this runs.
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, false,
                                                plist::Value::dictionary({{WLXNavigationRequestInteractiveKey, false},
                                                                          {WLXNavigationRequestBundleIdentifierKey, id},
                                                                          {WLXNavigationRequestLaunchAppReasonKey,
                                                                           WLXLaunchReasonSticky}})),
        [id, powerAssertion](bool) {
            wlx::WLXPIUsageMetering::logAppActivation(id, "sticky");
            // Released whatever the result of the navigation. The completion is the one place that
            // does so, so a change to this request must keep it being called, or the device stays
            // kept from idle sleep.
            if (powerAssertion) (void)device::releasePowerAssertion(*powerAssertion);
        });
}

// Puts the clock in place without animation and asks for alerts not to be dismissed. Both the
// passcode lock and the on-wake timer use it, and the transaction is queued if another one is
// running.
void WLXUIMainViewController::navigateToClockWithoutResume() {
    auto request = WLXNavigationRequest::navigationRequest(
        WLXNavigationLocationClockFace, false, plist::Value::dictionary({{WLXNavigationRequestDismissAllAlertsKey, false}}));
    WLXNavigationHandler::executeOrAppendTransaction(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, nullptr), "ShowClockFace");
}

}  // namespace whirlex
