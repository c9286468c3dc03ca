/*
 * Carries a navigation from its request to its completion. Before it begins, it takes a screen-on
 * assertion, sees to the workspace transaction in the context and has alerts dismissed if needed.
 * The "AlertAnimation" milestone then gates the view change: once satisfied, it pauses the clock
 * for an arriving application and adds the main view update as a child. The completion check pulls
 * in a workspace transaction that has not been started, and completion tells the observers in the
 * tree and lifts the clock pause. The hooks are shared by all switches and stand behind a mutex.
 */
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"

#include <mutex>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

namespace {
std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
WLXContextSwitchTransaction::Hooks& hooksSlot() {
    static WLXContextSwitchTransaction::Hooks h;
    return h;
}
// Returns a copy, so hooks run without the lock held and one of them may call setHooks() without a
// deadlock.
WLXContextSwitchTransaction::Hooks hooks() {
    std::lock_guard l(hooksMutex());
    return hooksSlot();
}
}  // namespace

void WLXContextSwitchTransaction::setHooks(Hooks h) {
    std::lock_guard l(hooksMutex());
    hooksSlot() = std::move(h);
}

WLXContextSwitchTransaction::WLXContextSwitchTransaction(HDRSHLApplicationPtr destination)
    : toApplication_(std::move(destination)) {
    setBuildAuditHistory(HDRSHLTransaction::auditHistoryEnabled());
}

WLXContextSwitchTransaction::~WLXContextSwitchTransaction() {
    WLXLOG(kGeneral, 2, "Finished transaction: {}", description());
}

// The dismissal may arrive from inside _willBegin(), while alerts are being dismissed, which is
// why the milestone there is decided only afterwards.
void WLXContextSwitchTransaction::setAlertDismissalTransaction(scene::TransactionPtr t, bool simultaneous) {
    alertDismissal_ = std::move(t);
    alertDismissalSimultaneous_ = simultaneous;
    if (alertDismissal_) addChildTransaction(alertDismissal_);
}

bool WLXContextSwitchTransaction::hasChildTransactionOfClass(const std::string& name) const {
    for (auto& c : childTransactions())
        if (c && c->className() == name) return true;
    return false;
}

namespace {
void takeScreenOn(const WLXContextSwitchTransaction::Hooks& h, double seconds) {
    // A hook that is set replaces the backlight call; the two are not both made.
    if (h.takeScreenOnAssertion) h.takeScreenOnAssertion(1, false, seconds);
    else WLXShellBacklight::takeScreenOnAssertion(1, false, seconds);
}
}  // namespace

WLXNavigationRequestPtr WLXContextSwitchTransaction::navigationRequest() const {
    if (auto r = transactionContextValueForKey<WLXNavigationRequestPtr>(WLXTransactionNavigationRequestKey)) return *r;
    return nullptr;
}

HDRSHLApplicationPtr WLXContextSwitchTransaction::expectedVisibleApplicationOnCompletion() const {
    auto r = navigationRequest();
    return r ? r->application() : nullptr;
}

HDRSHLApplicationPtr WLXContextSwitchTransaction::topActiveApplication() const {
    if (auto h = hooks(); h.topActiveApplication) return h.topActiveApplication();
    auto ws = HDRSHLMainWorkspace::sharedInstanceIfExists();
    return ws ? ws->topActiveApplication() : nullptr;
}

bool WLXContextSwitchTransaction::isChangingTopmostApplication() const {
    auto top = topActiveApplication();
    auto expected = expectedVisibleApplicationOnCompletion();
    // Two nulls, the shell staying in front, count as no change, and so do two records of the same
    // executable. An expected application with nothing on top is a change.
    if (top == expected) return false;
    return !(top && top->isSameExecutableAsApplication(expected.get()));
}

scene::TransactionPtr WLXContextSwitchTransaction::contextWorkspaceTransaction() const {
    for (auto* key : {WLXTransactionActivateAppTransactionKey, WLXTransactionActivateShellTransactionKey,
                      WLXTransactionSuspendAppTransactionKey, WLXTransactionAppExitedTransactionKey})
        if (auto t = WLXContextTransactionForKey(*this, key)) return t;
    return nullptr;
}

scene::TransactionPtr WLXContextSwitchTransaction::unstartedWorkspaceTransaction() const {
    auto t = contextWorkspaceTransaction();
    // Neither complete nor running means that nobody has taken charge of it yet; _shouldComplete()
    // relies on this to pick it up.
    return t && !t->isComplete() && !t->isRunning() ? t : nullptr;
}

bool WLXContextSwitchTransaction::hasExistingWorkspaceTransactionToShell() const {
    for (auto* key : {WLXTransactionActivateShellTransactionKey, WLXTransactionAppExitedTransactionKey,
                      WLXTransactionSuspendAppTransactionKey})
        if (WLXContextTransactionForKey(*this, key)) return true;
    return false;
}

bool WLXContextSwitchTransaction::shouldDismissAlerts() const {
    auto r = navigationRequest();
    if (r) {
        // An explicit value in the request, true or false, overrides the rules below.
        if (auto d = r->userInfoBool(WLXNavigationRequestDismissAllAlertsKey)) return *d;
        if (r->userInfoBool(WLXNavigationRequestAppExitedKey).value_or(false)) return false;
    }
    if (isChangingTopmostApplication()) return true;
    // Reached when the top application stays the same: an activation in the context still
    // dismisses alerts, including one that prepareWorkspaceTransactionIfNeeded() has just put
    // there.
    return WLXContextTransactionForKey(*this, WLXTransactionActivateAppTransactionKey) != nullptr;
}

void WLXContextSwitchTransaction::prepareWorkspaceTransactionIfNeeded() {
    auto r = navigationRequest();
    auto expected = expectedVisibleApplicationOnCompletion();
    if (expected && !WLXContextTransactionForKey(*this, WLXTransactionActivateAppTransactionKey)) {
        auto* url = r ? r->userInfoValue(WLXNavigationRequestLaunchAppWithURLKey) : nullptr;
        // A URL has to be delivered even to an application already on top, so it forces an
        // activation; without one, the same executable on top needs none.
        if (url) {
            expected->setObjectForActivationSetting(*url, WLXActivationSettingURL);
        } else if (auto top = topActiveApplication(); top && top->isSameExecutableAsApplication(expected.get())) {
            return;
        }
        if (auto* annotation = r ? r->userInfoValue(WLXNavigationRequestLaunchAppAnnotationKey) : nullptr)
            expected->setObjectForActivationSetting(*annotation, WLXActivationSettingAnnotation);
        // The setup application gets its setup variant; a launch the workspace refuses yields none.
        scene::TransactionPtr t = HDRSHLActivateAppTransaction::create(expected, HDRSHLActionSet{}, nullptr);
        // On a refusal the context stays without an activation and the switch carries on.
        if (!t) return;
        // std::any gives a value back only as the exact type stored, so t is declared as the base
        // pointer, not as the activation's own type.
        setTransactionContextObject(std::any(t), WLXTransactionActivateAppTransactionKey);
        _addAuditHistory(
            "Creating implicit activation transaction because we're activating an application and don't have one in the "
            "transaction context.");
        return;
    }
    // Leaving for the shell needs a transaction only if an application is on top and nothing in
    // the context already leads there.
    if (!expected && !hasExistingWorkspaceTransactionToShell() && topActiveApplication()) {
        scene::TransactionPtr t = std::make_shared<HDRSHLActivateShellTransaction>();
        setTransactionContextObject(std::any(t), WLXTransactionActivateShellTransactionKey);
        _addAuditHistory(
            "Creating implicit activate shell transaction because we're activating the shell and don't have one in the "
            "transaction context.");
    }
}

void WLXContextSwitchTransaction::_willBegin() {
    inWillBegin_ = true;
    HDRSHLTransaction::_willBegin();
    auto h = hooks();
    // Thirty seconds cover the switch itself; _didComplete() asks for five more once it is done.
    takeScreenOn(h, 30);
    auto r = navigationRequest();
    bool interactive = r && r->userInfoBool(WLXNavigationRequestInteractiveKey).value_or(false);
    auto expected = expectedVisibleApplicationOnCompletion();
    auto demo = WLXStoreDemoConnection::sharedConnection();
    if (!interactive) demo->whirlexLaunchingAppWithBundleID(expected ? expected->bundleIdentifier() : std::string());
    if (interactive && r->isLocation(WLXNavigationLocationClockFace)) demo->whirlexShowingClockInteractively();
    // Has to come before shouldDismissAlerts(), which looks for the activation this may create.
    prepareWorkspaceTransactionIfNeeded();
    // A dismissal handed over before the switch began is kept, and no second one is requested.
    if (!alertDismissal_ && shouldDismissAlerts()) {
        if (h.dismissAllAlerts) h.dismissAllAlerts(*this);
        else WLXAlertManager::sharedInstance()->dismissAllAlertsAnimated(true, this);
    }
    if (isChangingTopmostApplication()) {
        if (h.removeActiveOnlyStickyViews) h.removeActiveOnlyStickyViews();
        else if (WLXViewOnWakeManager::exists()) WLXViewOnWakeManager::sharedInstance()->removeActiveOnlyStickyViews();
    }
    addMilestone("AlertAnimation");
    // With no dismissal, or one that runs alongside, the view change is freed at once. Otherwise
    // the milestone stays open until the dismissal completes as a child.
    if (!alertDismissal_ || alertDismissalSimultaneous_) satisfyMilestone("AlertAnimation");
    inWillBegin_ = false;
}

void WLXContextSwitchTransaction::_childTransactionDidComplete(scene::Transaction& child) {
    // A simultaneous dismissal finds the milestone already satisfied, and the check keeps it from
    // being satisfied again. The view update is added before the base class handles the child's
    // end.
    if (alertDismissal_.get() == &child && isWaitingForMilestone("AlertAnimation")) satisfyMilestone("AlertAnimation");
    HDRSHLTransaction::_childTransactionDidComplete(child);
}

void WLXContextSwitchTransaction::_didSatisfyMilestone(const std::string& name) {
    HDRSHLTransaction::_didSatisfyMilestone(name);
    if (name == "AlertAnimation") addMainViewUpdateTransaction();
}

void WLXContextSwitchTransaction::addMainViewUpdateTransaction() {
    // A return to the shell has no expected application and so leaves the clock alone.
    if (isChangingTopmostApplication() && expectedVisibleApplicationOnCompletion()) {
        // The clock face pauses while an application comes to the front.
        if (appLaunchAssertion_) appLaunchAssertion_->removeFromParentAssertion();
        // The member is what keeps this assertion in force, since the tree refers to its children
        // weakly.
        appLaunchAssertion_ = WLXClockAssertion::create("App Launch", kWLXClockAssertionPause, "app launch",
                                                        WLXClockManagerState::sharedInstance()->screenAssertion(), true);
        // Told in addition to the assertion, not instead of it.
        if (auto h = hooks(); h.setAppLaunchClockPause) h.setAppLaunchClockPause(true);
    }
    if (!mainViewUpdate_) return;
    addChildTransaction(mainViewUpdate_);
    // A dismissal that ends while this switch starts its children frees the view change after the
    // point where the base starts children of its own: start it here, or it never runs.
    if (!inWillBegin_ && hasStarted() && !mainViewUpdate_->hasStarted() && !isComplete()) mainViewUpdate_->begin();
}

bool WLXContextSwitchTransaction::_shouldComplete() {
    if (auto t = unstartedWorkspaceTransaction()) {
        _addAuditHistory("Had an unstarted workspace transaction - " + t->description());
        addChildTransaction(t);
        // A child that completes inside this check is not counted by it: ask again afterwards.
        std::weak_ptr<Transaction> weakSelf = shared_from_this();
        dispatch::Queue::main()->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->evaluateCompletion();
        });
        // Holds completion back; a later check finds the child running or complete and leaves the
        // decision to the base class.
        return false;
    }
    return HDRSHLTransaction::_shouldComplete();
}

void WLXContextSwitchTransaction::enumerateAllChildrenWithBlock(const std::function<void(const scene::TransactionPtr&)>& block) {
    if (!block) return;
    std::function<void(const scene::TransactionPtr&)> walk = [&](const scene::TransactionPtr& node) {
        if (!node) return;
        block(node);
        // A copy, so the block may change a node's children without upsetting the loop.
        auto children = node->childTransactions();
        for (auto& c : children) walk(c);
    };
    // The walk starts at the switch itself and visits a parent before its children.
    walk(shared_from_this());
}

void WLXContextSwitchTransaction::_didComplete() {
    HDRSHLTransaction::_didComplete();
    enumerateAllChildrenWithBlock([this](const scene::TransactionPtr& t) {
        if (auto* o = dynamic_cast<WLXUITransactionGroupObserver*>(t.get())) o->transactionGroupDidComplete(*this);
    });
    auto h = hooks();
    takeScreenOn(h, 5);
    // The hook hears false only if this switch paused the clock, which pairs it with the earlier
    // true.
    if (appLaunchAssertion_) {
        appLaunchAssertion_->removeFromParentAssertion();
        appLaunchAssertion_.reset();
        if (h.setAppLaunchClockPause) h.setAppLaunchClockPause(false);
    }
}

}  // namespace whirlex
