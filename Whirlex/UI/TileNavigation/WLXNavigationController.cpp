/*
 * Runs a change of a navigation controller's stack as a transaction that stays open until the
 * change has been shown. _begin dismisses a presented controller if asked, waits for a running
 * transition and then runs the action block, which calls one of the push, pop or set methods.
 * Those register for the show events, hand the expected stack to perform and satisfy "Waiting On
 * Action". perform leaves the animation to the controller, or changes the stack unanimated and
 * runs the source's animator as a child. Milestones are matched by their exact strings.
 */
#include "Whirlex/UI/TileNavigation/WLXNavigationController.h"

#include <algorithm>
#include <fmt/format.h>

#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

std::shared_ptr<WLXNavigationController> WLXNavigationController::create() {
    return ui::makeViewController<WLXNavigationController>();
}

bool WLXNavigationController::becomeFirstResponder() {
    bool r = NavigationController::becomeFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "becomeFirstResponder", r ? 1 : 0);
    return r;
}

bool WLXNavigationController::resignFirstResponder() {
    bool r = NavigationController::resignFirstResponder();
    WLXLOG(kGeneral, 2, "{} {} = {}", className(), "resignFirstResponder", r ? 1 : 0);
    return r;
}

namespace {
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
std::string names(const std::vector<ui::ViewControllerPtr>& vcs) {
    std::string s = "(";
    // Gives "(A, B)", and "()" for an empty stack; the elements must not be null.
    for (size_t i = 0; i < vcs.size(); ++i) s += (i ? ", " : "") + vcs[i]->className();
    return s + ")";
}
const char* operationName(int op) { return op == 1 ? "push" : op == 2 ? "pop" : "none"; }
}  // namespace

WLXNavigationControllerTransaction::WLXNavigationControllerTransaction(std::shared_ptr<ui::NavigationController> nav,
                                                                       ActionBlock action)
    : nav_(std::move(nav)), action_(std::move(action)) {
    setBuildAuditHistory(HDRSHLTransaction::auditHistoryEnabled());
}

void WLXNavigationControllerTransaction::setDeclinesWatchdogWithReason(const std::string& reason) {
    shouldWatchdog_ = false;
    declineReason_ = reason;
}

bool WLXNavigationControllerTransaction::shouldWatchdog(std::string* reason) {
    if (shouldWatchdog_) return HDRSHLTransaction::shouldWatchdog(reason);
    if (reason) *reason = declineReason_;
    return false;
}

void WLXNavigationControllerTransaction::_willBegin() {
    HDRSHLTransaction::_willBegin();
    // Moved out before the call, so it runs once and what it captured is released when it returns;
    // a moved-from handler need not be empty, hence the reset below.
    if (auto h = std::move(willBegin_)) h();
    willBegin_ = nullptr;
}

void WLXNavigationControllerTransaction::_begin() {
    HDRSHLTransaction::_begin();
    std::shared_ptr<WLXNavigationRequest> request;
    // The request is optional; without one a presented controller is dismissed without animation.
    if (auto r = transactionContextValueForKey<WLXNavigationRequestPtr>(WLXTransactionNavigationRequestKey)) request = *r;
    if (nav_ && shouldDismissPresented_ && nav_->visibleViewController() != nav_->topViewController()) {
        auto visible = nav_->visibleViewController();
        _addAuditHistory(fmt::format("Navigation controller has presented top view controller {}", visible->className()));
        if (auto top = nav_->topViewController()) top->dismissViewController(request && request->animated());
    }
    if (nav_ && nav_->transitionCoordinator()) {
        _addAuditHistory("Navigation controller has a transition coordinator.  Deferring action block");
        // Keeps the transaction open while the action waits. The string must be spelled the same
        // in all its uses here, or the milestone is never satisfied.
        addMilestone("TransitionCoordinatorDidCmoplete");
        std::weak_ptr<Transaction> weakSelf = shared_from_this();
        bool queued = nav_->transitionCoordinator()->animateAlongsideTransition({}, [weakSelf](const ui::TransitionContext&) {
            auto self = std::static_pointer_cast<WLXNavigationControllerTransaction>(weakSelf.lock());
            if (!self) return;
            // First the action, then the milestone: the action adds milestones of its own before
            // this one goes.
            self->executeActionBlock();
            self->satisfyMilestone("TransitionCoordinatorDidCmoplete");
        });
        if (queued) return;
        satisfyMilestone("TransitionCoordinatorDidCmoplete");
    }
    executeActionBlock();
}

void WLXNavigationControllerTransaction::executeActionBlock() {
    if (!action_) return;
    addMilestone("Waiting On Action");
    _addAuditHistory(fmt::format("About to run action block with current navigation stack of {}",
                                 nav_ ? names(nav_->viewControllers()) : "()"));
    // Moved out first, so that the action cannot run a second time, even if it leads back here.
    auto action = std::move(action_);
    action_ = nullptr;
    action(*this);
    // The stack methods satisfy this milestone themselves. An action that called none of them
    // would leave the transaction waiting, so it is satisfied here.
    if (isWaitingForMilestone("Waiting On Action")) {
        _addAuditHistory(
            "Still waiting on action following action block.  Somebody probably didn't change the navigation hierarchy.");
        satisfyMilestone("Waiting On Action");
    }
}

// Called before the stack changes, since the events may come during the change. The milestones are
// added only after a successful registration; without it no event would arrive to satisfy them.
void WLXNavigationControllerTransaction::registerForEvents() {
    auto source = source_.lock();
    if (!source) return;
    registered_ = source->addNavigationControllerObserver(
        std::static_pointer_cast<WLXNavigationControllerTransaction>(shared_from_this()));
    if (registered_) addMilestones({"WillShowViewController", "DidShowViewController"});
}

// next is the stack expected after op and serves only to find the controller that will be on top;
// op makes the real change, before perform returns.
void WLXNavigationControllerTransaction::perform(std::vector<ui::ViewControllerPtr> next, bool animated,
                                                 const std::function<void(bool)>& op) {
    auto from = nav_->topViewController();
    auto to = next.empty() ? nullptr : next.back();
    scene::TransactionPtr animator;
    auto source = source_.lock();
    // No animator is asked for when the top stays the same, for example on a pop at the root; op
    // then runs with the caller's own flag.
    if (animated && from && to && from != to && source) animator = source->transactionAnimatorFromViewController(from, to);
    if (!animator) {
        op(animated);
        return;
    }
    auto& current = nav_->viewControllers();
    // Worked out before op, because afterwards the target would be in the stack in either case.
    // From [A, B, C] to [A, B], B is found and gives 2; with D pushed, D is not found and gives 1.
    int operation = std::find(current.begin(), current.end(), to) != current.end() ? 2 : 1;
    // Also before op: it removes the show milestones, so show events of the unanimated change do
    // not count as the end of the animation.
    auto adapter = navigationControllerAnimationController(*nav_, operation, from, to, animator);
    // A copy, since op changes the stack and a transition that is broken off needs the old one.
    auto previous = nav_->viewControllers();
    op(false);
    auto c = std::make_shared<WLXViewControllerTransitionContext>();
    c->animated = true;
    c->containerView = nav_->view();
    c->fromViewController = from;
    c->fromView = from->view();
    c->toViewController = to;
    c->toView = to->view();
    c->initialFrameForFromViewController = nav_->view()->bounds();
    c->finalFrameForToViewController = nav_->view()->bounds();
    // As the toolkit does at the end of a transition: the controller left behind leaves the
    // container (an animator may have put it back there, as a zoom does with the clock's tile);
    // a transition that ended where it started (a zoom let go before it got there) puts the stack
    // back as it was.
    std::weak_ptr<ui::NavigationController> weakNav = nav_;
    c->completeTransitionHandler = [weakNav, previous, container = c->containerView, fromView = c->fromView,
                                    toView = c->toView](bool done) {
        if (done) {
            if (fromView && fromView != toView && fromView->superview() == container) fromView->removeFromSuperview();
            return;
        }
        // For a zoom from B back to A that is let go early, the stack, already [A], becomes [A, B]
        // again and A's view leaves the container.
        if (auto nav = weakNav.lock()) nav->setViewControllers(previous, false);
        if (toView && toView != fromView && toView->superview() == container) toView->removeFromSuperview();
    };
    if (adapter) adapter->animateTransition(c);
}

void WLXNavigationControllerTransaction::pushViewController(const ui::ViewControllerPtr& vc, bool animated) {
    // This order holds for all the stack methods: the show milestones are added before "Waiting On
    // Action" is satisfied, so the transaction does not run out of milestones in between.
    registerForEvents();
    _addAuditHistory(fmt::format("pushViewController:{} animated:{}", vc ? vc->className() : "nil", yesNo(animated)));
    if (nav_ && vc) {
        auto next = nav_->viewControllers();
        next.push_back(vc);
        perform(next, animated, [&](bool a) { nav_->pushViewController(vc, a); });
    }
    satisfyMilestone("Waiting On Action");
}

ui::ViewControllerPtr WLXNavigationControllerTransaction::popViewController(bool animated) {
    // A root controller is not popped, so no show event would come and the milestones would stay
    // unsatisfied.
    if (nav_ && nav_->viewControllers().size() > 1) registerForEvents();
    _addAuditHistory(fmt::format("popViewControllerAnimated:{}", yesNo(animated)));
    ui::ViewControllerPtr popped;
    if (nav_) {
        auto next = nav_->viewControllers();
        if (next.size() > 1) next.pop_back();
        perform(next, animated, [&](bool a) { popped = nav_->popViewController(a); });
    }
    satisfyMilestone("Waiting On Action");
    return popped;
}

std::vector<ui::ViewControllerPtr> WLXNavigationControllerTransaction::popToViewController(const ui::ViewControllerPtr& vc,
                                                                                          bool animated) {
    if (nav_ && vc && vc != nav_->topViewController()) registerForEvents();
    _addAuditHistory(fmt::format("popToViewController:{} animated:{}", vc ? vc->className() : "nil", yesNo(animated)));
    std::vector<ui::ViewControllerPtr> popped;
    if (nav_ && vc) {
        auto next = nav_->viewControllers();
        auto it = std::find(next.begin(), next.end(), vc);
        // Cuts behind vc: [A, B, C] with vc B becomes [A, B].
        if (it != next.end()) next.erase(it + 1, next.end());
        perform(next, animated, [&](bool a) { popped = nav_->popToViewController(vc, a); });
    }
    satisfyMilestone("Waiting On Action");
    return popped;
}

std::vector<ui::ViewControllerPtr> WLXNavigationControllerTransaction::popToRootViewController(bool animated) {
    if (nav_ && nav_->viewControllers().size() > 1) registerForEvents();
    _addAuditHistory(fmt::format("popToRootViewControllerAnimated:{}", yesNo(animated)));
    std::vector<ui::ViewControllerPtr> popped;
    if (nav_) {
        auto next = nav_->viewControllers();
        // The size test also covers an empty stack, which resize(1) would fill with a null
        // controller.
        if (next.size() > 1) next.resize(1);
        perform(next, animated, [&](bool a) { popped = nav_->popToRootViewController(a); });
    }
    satisfyMilestone("Waiting On Action");
    return popped;
}

void WLXNavigationControllerTransaction::setViewControllers(std::vector<ui::ViewControllerPtr> vcs, bool animated) {
    // An empty list or an unchanged top brings no new controller to show, so the transaction does
    // not wait for one.
    if (nav_ && !vcs.empty() && vcs.back() != nav_->topViewController()) registerForEvents();
    _addAuditHistory(fmt::format("setViewControllers:{} animated:{}", names(vcs), yesNo(animated)));
    // perform gets its own copy, so vcs is still whole when the lambda uses it.
    if (nav_) perform(vcs, animated, [&](bool a) { nav_->setViewControllers(vcs, a); });
    satisfyMilestone("Waiting On Action");
}

void WLXNavigationControllerTransaction::navigationControllerWillShowViewController(ui::NavigationController&,
                                                                                    const ui::ViewControllerPtr&, bool) {
    // The milestone may be gone already: satisfied by an earlier event, or removed for a custom
    // animator.
    if (isWaitingForMilestone("WillShowViewController")) satisfyMilestone("WillShowViewController");
}

void WLXNavigationControllerTransaction::navigationControllerDidShowViewController(ui::NavigationController&,
                                                                                   const ui::ViewControllerPtr&, bool) {
    if (isWaitingForMilestone("DidShowViewController")) satisfyMilestone("DidShowViewController");
}

WLXAnimatedTransitioningPtr WLXNavigationControllerTransaction::navigationControllerAnimationController(
    ui::NavigationController&, int operation, const ui::ViewControllerPtr& from, const ui::ViewControllerPtr& to,
    const scene::TransactionPtr& animator) {
    auto adapter = WLXViewControllerTransitioningTransactionAdapter::create(animator);
    // The child stands in for the show milestones removed below; show events that still arrive
    // then find nothing waiting.
    addChildTransaction(adapter);
    _addAuditHistory(fmt::format("Removing will/did milestones because we're adding a custom animator from {} to {} for "
                                 "operation {}",
                                 from ? from->className() : "nil", to ? to->className() : "nil", operationName(operation)));
    removeMilestone("WillShowViewController");
    removeMilestone("DidShowViewController");
    return adapter;
}

void WLXNavigationControllerTransaction::_didComplete() {
    HDRSHLTransaction::_didComplete();
    if (registered_)
        if (auto s = source_.lock())
            s->removeNavigationControllerObserver(std::static_pointer_cast<WLXNavigationControllerTransaction>(shared_from_this()));
    // Comes after the observer's removal, so the handler runs when this transaction no longer
    // listens for show events.
    if (auto h = std::move(didComplete_)) h();
    didComplete_ = nullptr;
}

std::map<std::string, std::string> WLXNavigationControllerTransaction::_customizedDescriptionProperties() const {
    std::map<std::string, std::string> p;
    if (nav_) {
        p["Navigation Controller"] = nav_->className();
        if (!nav_->viewControllers().empty()) p["Navigation Stack"] = names(nav_->viewControllers());
    }
    return p;
}

}  // namespace whirlex
