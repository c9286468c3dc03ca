/*
 * Runs the alert window and turns requests from alert providers into changes on screen. A request
 * opens a batch, edits the engine's stack and closes the batch; the engine's two delegate calls
 * record the lists before and after. When the outermost batch closes, suppression flags are
 * refreshed, alerts are activated or deactivated, and a transaction is built if the presentable
 * list differs. That transaction goes to an app launch, to the workspace or straight to the
 * screen, and its handlers show and hide the window. Backlight, crown and do-not-disturb events
 * take the same path.
 */
#include "Whirlex/Alerts/WLXAlertManager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXGenericAlertProvider.h"
#include "Whirlex/Alerts/WLXGenericAlertViewController.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/Display.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"

namespace whirlex {

using kestros::ui::WUISAlertViewControllerPtr;
namespace cat = kestros::wlx::WLXLogCategory;
namespace ui = kestros::ui;

namespace {

// Gives "{(a, b)}" for two items and "{()}" for none.
std::string describe(const std::vector<WLXAlertItemPtr>& items) {
    std::string s = "{(";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i]->description();
    return s + ")}";
}

// Items of a not in b (by item equality), in a's order.
std::vector<WLXAlertItemPtr> minus(const std::vector<WLXAlertItemPtr>& a, const std::vector<WLXAlertItemPtr>& b) {
    // The result is free of duplicates too: with a = [x, x, y] and b = [y] it is [x].
    std::vector<WLXAlertItemPtr> out;
    for (auto& i : a)
        if (!WLXAlertItemListContains(b, i) && !WLXAlertItemListContains(out, i)) out.push_back(i);
    return out;
}

}  // namespace

// --- update

void WLXAlertManagerUpdate::computeChanges() {
    // Runs once and keeps the answer. The flag is set before the test below, so asking before the
    // engine has reported a change fixes both lists as empty; ask only when the batch's lists are
    // final.
    if (computed_) return;
    computed_ = true;
    if (!alertsWereUpdated) return;
    added_ = minus(updatedAlertItems, oldAlertItems);
    removed_ = minus(oldAlertItems, updatedAlertItems);
}
const std::vector<WLXAlertItemPtr>& WLXAlertManagerUpdate::addedItems() {
    computeChanges();
    return added_;
}
const std::vector<WLXAlertItemPtr>& WLXAlertManagerUpdate::removedItems() {
    computeChanges();
    return removed_;
}

// --- creation

void WLXAlertManager::loadAlertBundles() {
    // The error code overloads keep a missing or unreadable folder from throwing: the loop just
    // does not run, or stops early. Inside the loop a bundle that fails one of the steps is
    // skipped and the rest still load.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(kestros::root::path(kWLXAlertBundlesFolder), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".bundle") continue;
        auto b = kestros::bundle::Bundle::open(it->path());
        if (!b) continue;
        auto object = (*b)->principalClass();
        if (!object) continue;
        // A bundle counts as a plugin only if its principal object really is an alert provider;
        // for another type the cast gives null.
        auto provider = std::dynamic_pointer_cast<WLXAlertProvider>(*object);
        if (!provider) continue;
        WLXLOG(cat::kAlerts, 5, "Adding plugin alert provider {}", (*b)->principalClassName());
        // Weak, since the manager owns the provider: a strong pointer back would keep both alive
        // for good.
        provider->setAlertProviderDelegate(weak_from_this());
        providers_.push_back(std::move(provider));
    }
}

// Second stage of construction. It hands out weak and shared pointers to this object, which works
// only once a shared_ptr owns it, so none of this could run in the constructor. The policy is made
// before the engine because the engine is given it.
void WLXAlertManager::didCreate() {
    loadAlertBundles();
    policy_ = std::make_shared<WLXAlertPolicy>();
    policy_->addAlertPolicy(ui::WUISMatrixAlertPolicy::defaultAlertPolicy());
    std::weak_ptr<WLXAlertManager> weak = shared_from_this();
    // The manager owns the policy and the policy owns this closure, so capturing the manager
    // strongly would form a cycle. With the manager gone the answer is no active alert.
    policy_->setCurrentActiveAlertProvider([weak]() -> WUISAlertViewControllerPtr {
        auto self = weak.lock();
        return self ? self->currentActiveAlert() : nullptr;
    });
    engine_ = std::make_unique<WLXAlertEngine>(policy_, WLXAlertSuppressionServer::sharedInstance());
    // The engine stores a plain pointer; the destructor clears it.
    engine_->setDelegate(this);

    // Until this has run there is no root view controller, and currentActiveAlert() answers null
    // to the closures set up around it.
    createAlertWindow();

    WLXDNDGestureManager::sharedManager()->addDNDSource(std::weak_ptr<WLXDNDSource>(shared_from_this()));
    auto& weakCenter = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    // The tokens are kept because the destructor needs them to remove the observers.
    observers_.push_back(weakCenter.addObserver<WLXAlertManager>(
        weak, kWLXDNDGestureStartedRecognitionNotification,
        [](WLXAlertManager& self, const kestros::notify::Notification&) { self.doNotDisturbGestureStartedRecognition(); }));
    observers_.push_back(weakCenter.addObserver<WLXAlertManager>(
        weak, kWLXDNDGestureDidRecognizeNotification,
        [](WLXAlertManager& self, const kestros::notify::Notification&) { self.doNotDisturbGestureRecognized(); }));

    // Built on the same closure pattern and the same policy object as the engine, so policies
    // added later through an assertion reach the sound decisions as well.
    clientSoundPolicy_ = std::make_shared<WLXAlertClientSoundPolicy>([weak]() -> WUISAlertViewControllerPtr {
        auto self = weak.lock();
        return self ? self->currentActiveAlert() : nullptr;
    });
    clientSoundPolicy_->setPresentationPolicy(policy_);
    WLXAlertSoundPolicyManager::addSourceOnceCreated(clientSoundPolicy_);

    // Made now, scheduled only when the backlight goes off over an alert that may go with it.
    timer_ = kestros::wlx::WLXPITimer::create(autoDismissTimerFireInterval(), autoDismissTimerLeeway(),
                                              kWLXAlertManagerTimerServiceIdentifier, kestros::dispatch::Queue::main(),
                                              [weak](kestros::wlx::WLXPITimer&) {
                                                  if (auto self = weak.lock()) self->autoDismissTimerFired();
                                              });
}

// Makes the root view controller first, then the scene, then the window. The scene and the window
// are separate objects that have to agree, so both get the same level, and later they are shown
// and hidden together.
void WLXAlertManager::createAlertWindow() {
    root_ = WLXAlertRootViewController::create();
    root_->setDelegate(this);

    auto& screen = ui::Screen::main();
    auto bounds = screen.bounds();
    double level = ui::WindowLevel::kAlert + 1000;
    // A new identifier for every window made in this process.
    static std::atomic<int> sceneCounter{0};
    // The doubled braces print as single ones around the size. The counter is read before it is
    // raised, so the first window's name ends in "-0" and the next in "-1", even on the same
    // screen at the same size.
    std::string sceneIdentifier =
        fmt::format("com.quillon.Whirlex.alerts-{}{{{}, {}}}-{}", static_cast<uint32_t>(ui::displayIdentifierOfScreen(screen)),
                    bounds.size.width, bounds.size.height, sceneCounter++);
    WLXLOG(cat::kAlerts, 5, "alertSceneIdentifier: {}", sceneIdentifier);
    kestros::scene::SceneSettings settings;
    settings.frame = {0, 0, bounds.size.width, bounds.size.height};
    settings.level = level;
    // Starts in the background to match a window that has not been shown yet; showing the window
    // brings the scene forward and dismissing it sends it back.
    settings.backgrounded = true;
    settings.interfaceOrientation = 1;
    // What the shell draws in the scene: one unit occlusion, so the window counts as covering
    // nothing of what lies under it.
    kestros::scene::SceneClientSettings clientSettings;
    clientSettings.occlusions = {{0, 0, 1, 1}};
    // Without a UI delegate there is nobody to ask for the bundle identifier, so a fixed one
    // stands in.
    auto delegate = HDRSHLCurrentUIDelegate();
    scene_ = kestros::scene::SceneManager::sharedInstance().createSceneWithIdentifier(
        sceneIdentifier, delegate ? delegate->systemAppBundleIdentifier() : "com.quillon.Whirlex",
        static_cast<int32_t>(::getpid()), settings, clientSettings, /*external=*/false);
    WLXLOG(cat::kAlerts, 5, "_alertScene: {}", scene_ ? scene_->identifier() : std::string("(null)"));

    window_ = WLXAlertWindow::create();
    window_->setDebugName("Alert Window");
    // The lock screen borrows the clock face into this window.
    WLXClockManager::sharedClockManager()->clockWindowManager()->setAlertWindow(window_->window());
    window_->setLevel(level);
    window_->window()->setBackgroundColor(ui::Color::clear());
    window_->setRootViewController(root_);
    // The root view controller has two roles here: it supplies the window's content and it decides
    // on hit tests.
    window_->setHitTestDelegate(root_);
    WLXNavigationLogManager::sharedInstance()->addNavigationLog(WLXNavigationLog::navigationLogForWindow(window_->window()));
}

// Reads the settings, changes one field and sends them all back, so the frame and level given at
// creation survive. Does nothing when the scene could not be made or is no longer valid.
void WLXAlertManager::updateAlertSceneBackgrounded(bool backgrounded) {
    if (!scene_ || !scene_->isValid()) return;
    auto settings = scene_->settings();
    settings.backgrounded = backgrounded;
    kestros::scene::SceneManager::sharedInstance().updateSceneWithIdentifier(scene_->identifier(), settings);
}

// The pointers are tested because they are null if didCreate() never ran. Backlight observers are
// removed here too, since the manager may go while alerts are still showing. The engine's and the
// root's delegate pointers are plain ones, and the root is shared with the window, so both are
// cleared before this object's memory goes.
WLXAlertManager::~WLXAlertManager() {
    if (timer_) timer_->invalidate();
    auto& weakCenter = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    for (auto& t : observers_) weakCenter.removeObserver(t);
    for (auto& t : backlightObservers_) weakCenter.removeObserver(t);
    if (engine_) engine_->setDelegate(nullptr);
    if (root_) root_->setDelegate(nullptr);
}

// Twice the whole part of an eighth of the timeout. For a timeout of 10 the eighth is 1.25, cut to
// 1, and the leeway is 2; below 8 it is 0.
double WLXAlertManager::autoDismissTimerLeeway() const {
    double t = ui::WUISAlertAutoDismissAfterBacklightOffTimeout;
    return 2 * std::trunc(t * 0.125);
}
// Starts early by half the leeway so that the span is centred on the timeout. For 10 the interval
// is 9, and with the leeway of 2 the span runs from 9 to 11. Change this and the leeway together.
double WLXAlertManager::autoDismissTimerFireInterval() const {
    double t = ui::WUISAlertAutoDismissAfterBacklightOffTimeout;
    return t - std::trunc(t * 0.125);
}

std::string WLXAlertManager::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "<WLXAlertManager: %p; alertEngine=%p; alertWindow=%p>", static_cast<const void*>(this),
                  static_cast<const void*>(engine_.get()), static_cast<const void*>(window_.get()));
    return buf;
}

// --- providers

void WLXAlertManager::registerAlertProvider(std::shared_ptr<WLXAlertProvider> provider) {
    // A null provider is ignored. Others go to the end of the list, and that order decides who is
    // asked first about tests and URLs.
    if (!provider) return;
    WLXLOG(cat::kAlerts, 5, "Registering internal alert provider {}", provider->providerName());
    provider->setAlertProviderDelegate(weak_from_this());
    providers_.push_back(std::move(provider));
}

std::vector<std::string> WLXAlertManager::providerNames() const {
    std::vector<std::string> n;
    for (auto& p : providers_) n.push_back(p->providerName());
    return n;
}

bool WLXAlertManager::runTest(const std::string& name, const kestros::plist::Value& options) const {
    // Loops over a copy, because a test may register another provider, and growing the list would
    // invalidate the iterators. The first provider that accepts the test ends the search.
    auto providers = providers_;
    for (auto& p : providers)
        if (p && p->runTest(name, options)) return true;
    return false;
}

bool WLXAlertManager::canOpenURL(const std::string& url) const {
    for (auto& p : providers_)
        if (p && p->canOpenURL(url)) return true;
    return false;
}

// A provider that claims the URL but then fails to open it does not end the search; the next one
// gets its turn. The list is copied because opening may lead to a registration.
bool WLXAlertManager::openURL(const std::string& url) {
    auto providers = providers_;
    for (auto& p : providers)
        if (p && p->canOpenURL(url) && p->openURL(url)) return true;
    return false;
}

// --- batches

void WLXAlertManager::beginUpdates() {
    // Batches nest and only the outermost close commits. An activation request raises the count to
    // 1, the engine's will-change call to 2, its did-change call lowers it to 1, and the request's
    // own close to 0.
    WLXLOG(cat::kAlerts, 7, "Alert: Beginning updates");
    ++updateCount_;
    // Nested calls join the batch already open, so options such as the animation flag and the
    // transition context apply to all of it.
    if (!update_) update_ = std::make_unique<WLXAlertManagerUpdate>();
}

void WLXAlertManager::endUpdates() {
    WLXLOG(cat::kAlerts, 7, "Alert: Ending updates");
    // A close without an open is ignored; counting below zero would make the next real batch
    // commit at the wrong time.
    if (updateCount_ <= 0) return;
    if (--updateCount_ != 0) return;
    WLXLOG(cat::kAlerts, 5, "Committing alert update");
    // The batch leaves the manager before its work runs: callbacks may open a new one.
    auto update = std::move(update_);
    // A batch in which the engine changed nothing ends here. Otherwise the order matters: alerts
    // learn whether they are suppressed before they are activated, and both happen before a
    // transaction is built. A change confined to items that cannot be presented stops short of the
    // transaction.
    if (update && update->alertsWereUpdated) {
        updateSuppressedAlertsForUpdate(*update);
        changeAlertActivationStateForUpdate(*update);
        if (update->presentableItemsUpdated) {
            auto transaction = alertsTransactionForCurrentState(*update);
            executeUpdate(*update, transaction);
        }
    }
}

// Opens a batch that the did-change call closes. A change made outside a request is thereby a
// batch of its own and commits at once.
void WLXAlertManager::alertEngineWillChangeActivatedItems(WLXAlertEngine& engine) {
    beginUpdates();
    // Only the first change of a batch records the old lists. If A is added and then B removed,
    // "old" is still the stack before A, so the commit sees the net difference.
    if (!update_->alertsWereUpdated) {
        update_->oldAlertItems = engine.activatedItems();
        update_->oldPresentableItems = engine.presentableItems();
    }
    update_->alertsWereUpdated = true;
}

void WLXAlertManager::alertEngineDidChangeActivatedItems(WLXAlertEngine& engine) {
    if (!update_) return;
    update_->updatedAlertItems = engine.activatedItems();
    update_->updatedPresentableItems = engine.presentableItems();
    // Compared with the start of the batch and not with the previous change, so adding an alert
    // and removing it again in the same batch turns the flag back to false and nothing is redrawn.
    update_->presentableItemsUpdated =
        !WLXAlertItemListsEqual(update_->oldPresentableItems, update_->updatedPresentableItems);
    endUpdates();
}

void WLXAlertManager::updateSuppressedAlertsForUpdate(WLXAlertManagerUpdate&) {
    // Uses the stack as it stands at commit time and writes the flag for each item in it, so an
    // alert that is no longer suppressed has its flag cleared as well.
    auto stack = engine_->currentAlertStack();
    for (auto& item : stack->items())
        if (auto& vc = item->alertViewController()) vc->setSuppressed(stack->isAlertItemSuppressed(item));
}

// Works from the net difference: an alert added and removed within one batch gets neither call,
// and one that merely moved in the stack is left alone. In a replacement the new alert is
// activated before the old one is deactivated.
void WLXAlertManager::changeAlertActivationStateForUpdate(WLXAlertManagerUpdate& update) {
    auto activated = minus(update.updatedAlertItems, update.oldAlertItems);
    auto deactivated = minus(update.oldAlertItems, update.updatedAlertItems);
    for (auto& item : activated)
        if (auto vc = item->alertViewController()) {
            // The flag is set before the callback, so code running in activate() already finds the
            // alert marked as activated.
            vc->setActivated(true);
            vc->activate();
        }
    for (auto& item : deactivated)
        if (auto vc = item->alertViewController()) {
            vc->setActivated(false);
            vc->deactivate();
        }
    WLXLOG(cat::kAlerts, 5, "Alert update activated {} \n\n Deactivated {}", describe(activated), describe(deactivated));
}

std::shared_ptr<WLXSetAlertsTransaction> WLXAlertManager::alertsTransactionForCurrentState(WLXAlertManagerUpdate& update) {
    auto t = std::make_shared<WLXSetAlertsTransaction>();
    t->window = window_;
    t->rootViewController = root_;
    // The engine's present list in stack order, bottom first, so the last controller in the
    // transaction is the topmost alert.
    auto presentable = engine_->presentableItems();
    for (auto& item : presentable)
        if (item->alertViewController()) t->viewControllers.push_back(item->alertViewController());
    t->animated = update.animated;
    // True until the alert window has been shown once; the transaction's begin handler is what
    // shows it.
    t->defersAnimation = !windowHasBeenShown_;
    t->transitionContext = update.alertTransitionContext;
    // The handlers capture these values and not the update, which is destroyed when the commit
    // returns, while the transaction may begin and end later.
    bool newIsEmpty = t->viewControllers.empty();
    bool oldWasEmpty = update.oldPresentableItems.empty();
    WLXAlertItemPtr top = presentable.empty() ? nullptr : presentable.back();
    std::weak_ptr<WLXAlertManager> weak = weak_from_this();
    t->willBeginHandler = [weak, newIsEmpty, oldWasEmpty, top] {
        auto self = weak.lock();
        if (!self) return;
        // With nothing left to show, the demo state is reported. Otherwise, in demo mode, the
        // identifier of the top alert is passed on.
        if (newIsEmpty) {
            WLXUIUsageMeteringManager::sharedInstance()->reportStoreDemoStateOnceAlertIsDismissed();
        } else if (top && WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode()) {
            WLXStoreDemoConnection::sharedConnection()->whirlexShowingAlert(top->identifier());
        }
        WLXLOG(cat::kAlerts, 5, "===== Alert Transaction Begin =====");
        // Runs for each alerts transaction, including one that empties the stack: the window is
        // hidden only in the end handler, once the transaction is over.
        self->showAlertWindowIfNeeded();
        // Only the change between none and some is announced. Going from [A] to [A, B] posts
        // nothing, from [] to [A] posts a beginning, and from [A] to [] an ending. The end handler
        // follows the same rule.
        if (newIsEmpty) self->notifyAlertPresentationWillEnd();
        else if (oldWasEmpty) self->notifyAlertPresentationWillBegin();
    };
    t->didEndHandler = [weak, newIsEmpty, oldWasEmpty] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(cat::kAlerts, 5, "===== Alert Transaction End =====");
        if (newIsEmpty) {
            WLXLOG(cat::kAlerts, 5, "Alert stack is empty, no more alert to show");
            // Hidden before the notification is posted, so observers run with the window already
            // gone and the event focus given back.
            self->dismissAlertWindow();
            kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXAlertManagerDidEndPresentingAlertsNotification);
        } else if (oldWasEmpty) {
            kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXAlertManagerDidBeginPresentingAlertsNotification);
        }
    };
    return t;
}

// Three ways out: an app launch takes the transaction as its child, the main workspace runs it or
// appends it to what it is running, and without a workspace it begins right here.
void WLXAlertManager::executeUpdate(WLXAlertManagerUpdate& update, const std::shared_ptr<WLXSetAlertsTransaction>& transaction) {
    if (!update.presentableItemsUpdated) {
        WLXLOG(cat::kAlerts, 5, "Not executing update {} because the presentable alerts weren't updated.",
               static_cast<const void*>(&update));
        return;
    }
    if (auto* launch = update.appLaunchTransaction) {
        // The launch already carries an alerts transaction of this class, so a second one is
        // dropped and not run beside it.
        if (launch->hasChildTransactionOfClass(transaction->className())) return;
        auto active = currentActiveAlert();
        // The alerts leave together with the launch only if the update is animated and the alert
        // now showing agrees to it.
        bool simultaneous = update.animated && active && active->shouldAnimatedDismissalRunSimultaneouslyWithAppLaunch();
        transaction->clearsAllAlertsForApplicationLaunch = true;
        WLXLOG(cat::kAlerts, 5, "Adding alerts transaction {} to app launch transaction {} - runs simultaneously with app launch {}",
               static_cast<const void*>(transaction.get()), static_cast<const void*>(launch), simultaneous ? "YES" : "NO");
        launch->setAlertDismissalTransaction(transaction, simultaneous);
        return;
    }
    if (auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists()) ws->executeOrAppendTransaction(transaction, "UpdateAlerts");
    else transaction->begin();
}

// --- window

namespace {
// A touch begun under the window that appears or goes would otherwise end on the wrong view.
void cancelAllTouches() {
    if (auto app = Whirlex::sharedInstance()) app->cancelAllTouches();
    else ui::Window::cancelTouchesInAllWindows();
}
}  // namespace

// The scene comes to the foreground before the window is made visible. It may run while the window
// is already up, since each alerts transaction calls it.
void WLXAlertManager::showAlertWindowIfNeeded() {
    cancelAllTouches();
    WLXLOG(cat::kAlerts, 5, "Make alert window visible");
    updateAlertSceneBackgrounded(false);
    window_->makeKeyAndVisible();
    // Never set back in dismissAlertWindow(), so deferral of the animation concerns only
    // transactions built before the first showing.
    windowHasBeenShown_ = true;
    // Events on the main display go to the shell while alerts cover it.
    kestros::scene::EventFocusManager::sharedInstance().setSystemAppControlsFocusOnDisplay(true, kestros::scene::kMainDisplayID);
    ui::postAccessibilityNotification(ui::kAccessibilityAlertNotification);
}

// The mirror of showing, in reverse: the window is hidden first and then its scene goes to the
// background. Event focus on the main display is released last.
void WLXAlertManager::dismissAlertWindow() {
    cancelAllTouches();
    WLXLOG(cat::kAlerts, 5, "Hide alert window");
    window_->setHidden(true);
    updateAlertSceneBackgrounded(true);
    kestros::scene::EventFocusManager::sharedInstance().setSystemAppControlsFocusOnDisplay(false, kestros::scene::kMainDisplayID);
}

void WLXAlertManager::notifyAlertPresentationWillBegin() {
    auto& center = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    center.post(kWLXAlertManagerWillBeginPresentingAlertsNotification);
    // Backlight observers exist only while alerts are presented. The test keeps a second beginning
    // without an ending in between from registering them twice, which would run each handler twice
    // per event.
    if (!backlightObservers_.empty()) return;
    std::weak_ptr<WLXAlertManager> weak = weak_from_this();
    backlightObservers_.push_back(center.addObserver<WLXAlertManager>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOn,
        [](WLXAlertManager& self, const kestros::notify::Notification&) { self.backlightDidTurnOn(); }));
    backlightObservers_.push_back(center.addObserver<WLXAlertManager>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOff,
        [](WLXAlertManager& self, const kestros::notify::Notification&) { self.backlightDidTurnOff(); }));
}

void WLXAlertManager::notifyAlertPresentationWillEnd() {
    auto& center = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    center.post(kWLXAlertManagerWillEndPresentingAlertsNotification);
    for (auto& t : backlightObservers_) center.removeObserver(t);
    // Emptying the list matters as much as removing the observers: the next beginning registers
    // new ones only if it finds the list empty.
    backlightObservers_.clear();
}

// --- queries

WLXAlertItemPtr WLXAlertManager::lastPresentableItem() const {
    // Not the same as the stack's topItem(), which pays no heed to suppression. Null when nothing
    // can be presented.
    auto p = engine_->presentableItems();
    return p.empty() ? nullptr : p.back();
}

// Compares controller pointers over all items, suppressed ones included, so a provider can also
// withdraw an alert that was never shown. Null when the controller is not in the stack.
WLXAlertItemPtr WLXAlertManager::existingAlertItemForViewController(const WUISAlertViewControllerPtr& vc) const {
    for (auto& item : engine_->items())
        if (item->alertViewController() == vc) return item;
    return nullptr;
}

// The alert the root view controller has on screen. It can lag behind the engine's stack while a
// transaction is waiting or running.
WUISAlertViewControllerPtr WLXAlertManager::currentActiveAlert() const { return root_ ? root_->displayingAlert() : nullptr; }

// Walks down from the given alert to the nearest one that has been displayed. With [A, B, C],
// where B was never displayed, asking for C gives A. Null if the alert is not in the list or
// nothing displayed lies below it.
WUISAlertViewControllerPtr WLXAlertManager::visibleAlertUnderAlert(const WUISAlertViewControllerPtr& vc) const {
    const auto& list = root_->alertViewControllers();
    auto it = std::find(list.begin(), list.end(), vc);
    if (it == list.end()) return nullptr;
    while (it != list.begin()) {
        --it;
        if ((*it)->hasBeenDisplayed()) return *it;
    }
    return nullptr;
}

bool WLXAlertManager::alertProviderIsUILocked(ui::WUISAlertProvider*) {
    // Existence is tested first, so with no lock manager the answer is simply that the UI is not
    // locked.
    return WLXUILockManager::exists() && WLXUILockManager::sharedInstance()->isUILocked();
}

bool WLXAlertManager::isAlertViewControllerTopmost(const WUISAlertViewControllerPtr& vc) {
    // The top of the whole stack, suppressed or not, so a suppressed alert can be topmost here
    // while another one is on screen.
    auto top = engine_->currentAlertStack()->topItem();
    return top && vc && top->alertViewController() == vc;
}

unsigned WLXAlertManager::audioFeedbackAllowedForAlertName(const std::string& alertName) {
    return WLXAlertSoundPolicyManager::sharedInstance()->allowedAudioFeedbackForAlertName(alertName);
}

// --- requests

int WLXAlertManager::alertProviderRequestActivate(ui::WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc,
                                                  bool animated) {
    WLXLOG(cat::kAlerts, 5, "Handle alert activation request for view controller {}", vc ? vc->description() : "(null)");
    // The outer batch keeps update_ alive across addItem(). Without it the engine's did-change
    // call would bring the count to 0 and commit, leaving update_ null for the lines that follow.
    beginUpdates();
    // A fresh wrapper, yet equal to an existing one with the same identifier and controller, which
    // is how the test below notices an alert that is added again. That case is only logged; the
    // request carries on.
    auto item = WLXAlertItem::alertItemWithViewController(vc);
    auto stack = engine_->currentAlertStack();
    if (stack->containsAlertItem(item)) {
        std::string message = item->description() +
                              " exists in the alert stack and was re-added.  This is a serious error.  Please file a "
                              "report against the owner of this alert.";
        if (stack->isAlertItemSuppressed(item))
            message += "  The item is currently queued due to suppression.  Please check for "
                       "WUISAlertActivationResultSuppressed when requesting activation.";
        WLXLOG(cat::kSeriousError, 0, "{}", message);
    }
    engine_->addItem(item);
    // Late enough to follow the engine's change and early enough for the commit, where the
    // transaction copies these options.
    update_->animated = animated;
    update_->alertTransitionContext.appearingReason = 1;
    update_->alertTransitionContext.disappearingReason = 4;
    // Counted once per request, before the outcome is known, so suppressed and refused alerts are
    // included.
    kestros::metrics::addValueForScalarKey(
        "com.quillon.notificationCount." + (provider ? provider->providerName() : std::string("(null)")), 1);
    int result;
    // Worked out before the batch closes, because the commit takes update_ away and its callbacks
    // may change the stack again.
    if (update_->presentableItemsUpdated) {
        auto last = lastPresentableItem();
        result = last && last->alertViewController() == vc ? ui::WUISAlertActivationResultTopmost
                                                           : ui::WUISAlertActivationResultPresentable;
    } else if (engine_->currentAlertStack()->isAlertItemSuppressed(item)) {
        // The commit sets this flag too, but it may have to wait for an enclosing batch; here the
        // flag is right by the time the provider gets its answer.
        if (vc) vc->setSuppressed(true);
        result = ui::WUISAlertActivationResultSuppressed;
    } else {
        result = ui::WUISAlertActivationResultNone;
    }
    endUpdates();
    return result;
}

void WLXAlertManager::alertProviderRequestActivate(ui::WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc,
                                                   std::function<void()> completion) {
    // The completion runs when the request has been handled, whatever its result. The transaction
    // may still be waiting in the workspace by then, so it does not mean that the alert is on
    // screen.
    alertProviderRequestActivate(provider, vc, false);
    if (completion) completion();
}

void WLXAlertManager::alertProviderRequestDeactivate(ui::WUISAlertProvider*, const WUISAlertViewControllerPtr& vc,
                                                     bool animated) {
    WLXLOG(cat::kAlerts, 5, "Handle alert deactivation request for view controller {}", vc ? vc->description() : "(null)");
    beginUpdates();
    // Set inside the batch and ahead of the removal, so the flag is in place when the outer close
    // builds the transaction.
    update_->animated = animated;
    engine_->removeItem(existingAlertItemForViewController(vc));
    endUpdates();
}

void WLXAlertManager::alertProviderRequestDeactivate(ui::WUISAlertProvider* provider, const WUISAlertViewControllerPtr& vc) {
    alertProviderRequestDeactivate(provider, vc, false);
}

void WLXAlertManager::alertProviderRequestDeactivateAndLaunchApp(ui::WUISAlertProvider*, const WUISAlertViewControllerPtr& vc,
                                                                 const std::string& bundleIdentifier,
                                                                 std::optional<std::string> url,
                                                                 std::optional<std::string> annotation, bool animated) {
    WLXLOG(cat::kAlerts, 5, "Handle alert deactivation request for view controller:{} and launch app:{}",
           vc ? vc->description() : "(null)", bundleIdentifier);
    // The controller is used only for the log line; this method takes nothing off the stack
    // itself. An absent URL or annotation leaves its key out of the dictionary altogether.
    std::vector<kestros::plist::Entry> info{{"bundleIdentifier", kestros::plist::Value(bundleIdentifier)}};
    if (url) info.push_back({"launchAppWithURL", kestros::plist::Value(*url)});
    if (annotation) info.push_back({"launchAppAnnotation", kestros::plist::Value(*annotation)});
    // The context switch the request starts takes the alerts down.
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, animated,
                                                kestros::plist::Value::dictionary(std::move(info))),
        nullptr);
    kestros::wlx::WLXPIUsageMetering::logAppActivation(bundleIdentifier, "alert");
}

bool WLXAlertManager::alertProviderRequestReplaceAlert(ui::WUISAlertProvider*, const WUISAlertViewControllerPtr& old,
                                                       const WUISAlertViewControllerPtr& replacement,
                                                       ui::WUISAlertToAlertAnimatorPtr animator) {
    if (!old || !replacement || !animator) return false;
    // Only the topmost presentable alert can be replaced, since the custom animation runs from
    // what is on screen. In other cases false comes back and nothing has changed.
    auto top = lastPresentableItem();
    if (!top || top->alertViewController() != old) return false;
    beginUpdates();
    // A replacement that is already somewhere in the stack keeps its item; a new one is wrapped
    // only when none is found.
    auto item = existingAlertItemForViewController(replacement);
    if (!item) item = WLXAlertItem::alertItemWithViewController(replacement);
    engine_->replaceItem(top, item);
    update_->animated = true;
    update_->alertTransitionContext.appearingReason = 1;
    update_->alertTransitionContext.disappearingReason = 1;
    update_->alertTransitionContext.customAnimator = std::move(animator);
    // Read before the close, after which update_ may be null.
    bool changed = update_->presentableItemsUpdated;
    endUpdates();
    return changed;
}

int WLXAlertManager::alertProviderPreflightActivation(ui::WUISAlertProvider*, const WUISAlertViewControllerPtr& vc) {
    // A dry run of activation: the engine computes the resulting stack from the current one and it
    // is examined but never installed. The delegate is not told and nothing is drawn.
    auto item = WLXAlertItem::alertItemWithViewController(vc);
    auto current = engine_->currentAlertStack();
    auto result = engine_->alertStackByAddingItem(item, current);
    // An unchanged stack means that adding had no effect, so there is nothing to activate.
    if (result->isEqual(*current)) return ui::WUISAlertActivationResultNone;
    if (result->isAlertItemSuppressed(item)) return ui::WUISAlertActivationResultSuppressed;
    // If the policy places C under B in [A, B], C is not on top; it then counts as presentable
    // only if the resulting stack lists it so.
    if (result->isItemAtTopOfStack(item)) return ui::WUISAlertActivationResultTopmost;
    return WLXAlertItemListContains(result->presentableItems(), item) ? ui::WUISAlertActivationResultPresentable
                                                                       : ui::WUISAlertActivationResultNone;
}

// --- dismissals

bool WLXAlertManager::handleCrownPressed() {
    auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
    // Returning false tells the caller that the press was not used here; true is returned only
    // after an alert has been removed.
    if (ws && ws->isBusy()) {
        KESTROS_LOG(kestros::log::kNotice, "Crown press dropped by alert mgr due to the workspace being busy.");
        return false;
    }
    auto displaying = currentActiveAlert();
    WLXLOG(cat::kAlerts, 5, "Alert recv'd button. Displaying alert: {} stack {} empty alert window: {}",
           displaying ? displaying->description() : "(null)", root_->isStackEmpty() ? "IS" : "ISN'T",
           static_cast<const void*>(window_.get()));
    // The alert to dismiss comes from the engine and not from the screen. The one being displayed
    // is only written to the log.
    auto top = lastPresentableItem();
    auto vc = top ? top->alertViewController() : nullptr;
    if (!vc || !vc->allowsCrownButtonDismissal()) {
        WLXLOG(cat::kAlerts, 5, "Received a crown press but the top alert {} doesn't allow crown button dismissal.",
               top ? top->description() : "(null)");
        return false;
    }
    // The alert is told before its removal, so it can tell a crown press from another dismissal by
    // the time it is deactivated.
    vc->willBeDismissedByCrownPress();
    beginUpdates();
    engine_->removeItem(top);
    update_->animated = true;
    update_->alertTransitionContext.disappearingReason = 3;
    update_->alertTransitionContext.appearingReason = 1;
    endUpdates();
    return true;
}

bool WLXAlertManager::dismissAllAlertsAnimated(bool, WLXAlertDismissalReceiver* contextSwitch) {
    beginUpdates();
    // A plain pointer that is used when the batch commits, so the receiver must stay alive until
    // the outermost close.
    update_->appLaunchTransaction = contextSwitch;
    update_->alertTransitionContext.disappearingReason = 2;
    WLXLOG(cat::kAlerts, 5, "Alert manager is dismissing all non-suppressed alerts{}",
           contextSwitch ? " due to context switch" : "");
    // The test asks this snapshot, which stays the same while the engine works on a new stack.
    // Suppressed alerts are kept and can appear later.
    auto before = engine_->currentAlertStack();
    engine_->removeItemsPassingTest(
        [before](const WLXAlertItemPtr& item, size_t) { return !before->isAlertItemSuppressed(item); });
    // Posted before the close, so observers hear it ahead of the dismissal transaction, and even
    // when there was nothing to remove.
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXAlertManagerDidClearPendingAlertsNotification);
    endUpdates();
    return true;
}

// The immediate form: no animation, no app launch to attach to and no notification about cleared
// alerts. Suppressed alerts stay, as in the animated form.
void WLXAlertManager::dismissAllAlerts() {
    ++dismissals_;
    beginUpdates();
    update_->animated = false;
    auto before = engine_->currentAlertStack();
    engine_->removeItemsPassingTest(
        [before](const WLXAlertItemPtr& item, size_t) { return !before->isAlertItemSuppressed(item); });
    endUpdates();
}

// Light again means the pending dismissal is off. Only the alert on screen is marked as seen;
// those beneath it are not.
void WLXAlertManager::backlightDidTurnOn() {
    stopAutoDismissTimer();
    if (auto a = currentActiveAlert()) a->setHasBeenDisplayedWhileBacklightOn(true);
}

void WLXAlertManager::backlightDidTurnOff() {
    // One alert that qualifies is enough to start the timer. When it fires, each alert is judged
    // separately.
    for (auto& item : engine_->activatedItems()) {
        auto& vc = item->alertViewController();
        if (vc && vc->hasBeenDisplayedWhileBacklightOn() && vc->allowAutoDismissAfterBacklightOff()) {
            startAutoDismissTimer();
            return;
        }
    }
}

void WLXAlertManager::startAutoDismissTimer() {
    // A countdown already running is left alone, so a repeated off event does not push the
    // dismissal further away.
    if (timerScheduled_) return;
    WLXLOG(cat::kAlerts, 5, "backlight auto-dismiss timer started");
    timer_->schedule();
    timerScheduled_ = true;
}

// May be called with nothing scheduled, as happens when the light comes on and no alert had
// qualified.
void WLXAlertManager::stopAutoDismissTimer() {
    WLXLOG(cat::kAlerts, 5, "backlight auto-dismiss timer cancelled");
    timer_->cancel();
    timerScheduled_ = false;
}

void WLXAlertManager::autoDismissTimerFired() {
    WLXLOG(cat::kAlerts, 5, "backlight auto-dismiss timer fired");
    // Cleared first, because the dismissal below returns early if the light is about to come on,
    // and a flag still set would block the next start.
    timerScheduled_ = false;
    autoDismissDisplayedAlertsWithReason(0);
}

void WLXAlertManager::autoDismissDisplayedAlertsWithReason(int reason) {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // With the light coming on, the wearer is about to see the alerts, so none of them is taken
    // away.
    if (backlight && backlight->willBeOn()) return;
    beginUpdates();
    update_->animated = false;
    std::vector<WLXAlertItemPtr> gone;
    for (auto& item : engine_->activatedItems()) {
        auto& vc = item->alertViewController();
        // An alert that has not been on screen with the light on stays, whatever it allows,
        // because it may not have been seen. After that, reason 0 asks about the backlight
        // timeout, reason 1 about the cover gesture, and another value dismisses nothing.
        if (!vc || !vc->hasBeenDisplayedWhileBacklightOn()) continue;
        bool allowed = reason == 0 ? vc->allowAutoDismissAfterBacklightOff()
                                   : reason == 1 ? vc->allowAutoDismissByCoverGesture() : false;
        if (!allowed) continue;
        WLXLOG(cat::kAlerts, 5, "Alert manager will auto-dismiss alert:{} because of {}", item->description(),
               reason == 0 ? "backlight timeout" : "cover gesture");
        vc->willBeDismissedByBacklight();
        gone.push_back(item);
    }
    // Collected first and removed in one call, so several alerts leave in a single batch without
    // animation.
    engine_->removeItems(gone);
    endUpdates();
    // Needed for the cover gesture, which can get here while the timer is still counting down.
    stopAutoDismissTimer();
}

// The gesture is recognised only if the alert on screen is of the do-not-disturb kind and can be
// silenced at this moment; what lies beneath it does not count.
bool WLXAlertManager::shouldDNDGestureRecognize() const {
    auto a = currentActiveAlert();
    return a && a->isDNDAlertViewController() && a->canBeSilencedByDND();
}

void WLXAlertManager::doNotDisturbGestureStartedRecognition() {
    // The batch spans the callbacks, so whatever the alerts ask of the stack in response is
    // committed together. The loop runs over a copy of the item list and so is not disturbed by
    // such changes.
    beginUpdates();
    for (auto& item : engine_->items()) {
        auto& vc = item->alertViewController();
        if (vc && vc->isDNDAlertViewController() && vc->implementsDoNotDisturbGestureActivating())
            vc->doNotDisturbGestureActivating();
    }
    endUpdates();
}

void WLXAlertManager::doNotDisturbGestureRecognized() {
    beginUpdates();
    std::vector<WLXAlertItemPtr> gone;
    for (auto& item : engine_->items()) {
        auto& vc = item->alertViewController();
        if (!vc || !vc->isDNDAlertViewController()) continue;
        // Asked before the alert is told that the gesture took effect, so its answer reflects the
        // state before it reacts. An alert may want only one of the two calls.
        if (vc->implementsWantsDismissalForDNDGesture() && vc->wantsDismissalForDNDGesture()) gone.push_back(item);
        if (vc->implementsDoNotDisturbGestureActivated()) vc->doNotDisturbGestureActivated();
    }
    // Removal waits until all the alerts have been told. The engine reports each removal
    // separately, but the open batch joins them into one transaction.
    for (auto& item : gone) engine_->removeItem(item);
    endUpdates();
}

// --- root view controller

void WLXAlertManager::alertRootViewControllerWillBeginDisplayingAlert(WLXAlertRootViewController& root,
                                                                      const WUISAlertViewControllerPtr& alert) {
    // The background is prepared for the first display only; an alert that comes back into view
    // keeps the one it has.
    if (!alert || alert->hasBeenDisplayed()) return;
    // Tells whether other alerts are in the window besides the coming one. Showing B out of [A, B]
    // gives true, out of [B] alone gives false.
    bool othersRemain = false;
    for (auto& vc : root.alertViewControllers())
        if (vc != alert) othersRemain = true;
    auto provider = WLXWhirlexBackgroundProviderIncludingAlertWindow(othersRemain);
    // A generic alert that brings its own background provider overrides the one chosen above.
    if (auto* generic = dynamic_cast<WLXGenericAlertViewController*>(alert.get()); generic && generic->backgroundProvider())
        provider = generic->backgroundProvider();
    if (provider) {
        provider->setBackground(alert->background());
        // The screen as it is now, before the coming alert covers it; later asks get this picture.
        (void)provider->image();
    }
    alert->background()->setBackgroundProvider(provider);
}

void WLXAlertManager::alertRootViewControllerWillBeginCustomTransition(WLXAlertRootViewController&,
                                                                       const WUISAlertViewControllerPtr& from,
                                                                       const WUISAlertViewControllerPtr& to,
                                                                       const ui::WUISAlertToAlertAnimatorPtr&) {
    // The new alert takes over the provider of the one it replaces, so the picture behind them
    // stays the same through the transition.
    if (from && to) to->background()->setBackgroundProvider(from->background()->backgroundProvider());
}

void WLXAlertManager::alertRootViewControllerDidPresentAlert(WLXAlertRootViewController&,
                                                             const WUISAlertViewControllerPtr& alert) {
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    // Covers an alert that arrives with the screen already on; one presented in the dark is marked
    // later by backlightDidTurnOn(). Without this mark auto-dismissal leaves the alert alone.
    if (backlight && backlight->screenOn()) alert->setHasBeenDisplayedWhileBacklightOn(true);
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXAlertPresentedNotification, alert.get());
    WLXShellBacklight::offWhenIdleForReason("WLXUIBacklightOffReason", 15.0);
}

// --- policy assertions

std::shared_ptr<WLXAlertPolicyAssertion> WLXAlertManager::policyAssertionForPolicy(ui::WUISAlertPolicyPtr policy) {
    // The policy takes effect at once and lasts until the closure given to the assertion runs. A
    // null policy adds nothing and yields no assertion.
    if (!policy) return nullptr;
    policy_->addAlertPolicy(policy);
    // Weak: an assertion held by an alert that a provider keeps must not keep the manager alive.
    std::weak_ptr<WLXAlertManager> weak = shared_from_this();
    return std::make_shared<WLXAlertPolicyAssertion>([weak, policy] {
        if (auto self = weak.lock()) self->policy_->removeAlertPolicy(policy);
    });
}

// --- generic alerts

void WLXAlertManager::activateAlertItem(std::shared_ptr<WLXGenericAlertItem> item, std::string serviceName, bool animated) {
    WLXGenericAlertProvider::presentAlertItem(std::move(item), serviceName, animated);
}

// The argument serves only as an address to compare and is never dereferenced. Just the
// presentable alerts are searched, so a suppressed one gives null, as does a controller that is
// not a generic alert.
std::shared_ptr<WLXGenericAlertItem> WLXAlertManager::genericAlertItemForAlertViewController(const void* vc) const {
    if (!vc) return nullptr;
    for (auto& i : engine_->presentableItems())
        if (i->alertViewController().get() == vc)
            if (auto* g = dynamic_cast<WLXGenericAlertViewController*>(i->alertViewController().get())) return g->alertItem();
    return nullptr;
}

// Finds the controller that shows this item and sends it through the ordinary deactivation
// request, on behalf of the shared generic provider. Only presentable alerts are searched, and the
// first match ends the loop.
void WLXAlertManager::deactivateAlertItem(const std::shared_ptr<WLXGenericAlertItem>& item, bool animated) {
    if (!item) return;
    for (auto& i : engine_->presentableItems())
        if (auto* g = dynamic_cast<WLXGenericAlertViewController*>(i->alertViewController().get()); g && g->alertItem() == item) {
            alertProviderRequestDeactivate(WLXGenericAlertProvider::sharedGenericAlertProvider().get(), i->alertViewController(),
                                           animated);
            return;
        }
}

// Lists presentable generic alerts from bottom to top with what was given when they were
// presented. Alerts of other types fail the cast and are left out.
std::vector<WLXAlertManager::ActiveAlert> WLXAlertManager::activeAlerts() const {
    std::vector<ActiveAlert> out;
    for (auto& i : engine_->presentableItems())
        if (auto* g = dynamic_cast<WLXGenericAlertViewController*>(i->alertViewController().get()))
            out.push_back({g->alertItem(), g->alertServiceName(), g->animatedActivation(), g->backgroundProvider()});
    return out;
}

}  // namespace whirlex
