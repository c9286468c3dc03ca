/*
 * Runs view changes as transactions that named milestones hold open until the change is done. A
 * stack transaction gives its context to an animator and finishes through the context's completion
 * handler. The adapter is an animator that lets another transaction do the work: it adds that
 * transaction as a child, lends it the container view and turns its report into
 * completeTransition. The crossfade is written to run as such a child. The animation transactions
 * wait for their dependencies before they begin. Milestones are added before the work that
 * satisfies them, since that work can finish within the same call.
 */
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"

#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXTileViews.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;

// ---- context ----

ui::ViewControllerPtr WLXViewControllerTransitionContext::viewControllerForKey(const std::string& key) const {
    if (key == WLXTransitionContextFromViewControllerKey) return fromViewController;
    if (key == WLXTransitionContextToViewControllerKey) return toViewController;
    return nullptr;
}

ui::ViewPtr WLXViewControllerTransitionContext::viewForKey(const std::string& key) const {
    if (key == WLXTransitionContextFromViewControllerKey) return fromView;
    if (key == WLXTransitionContextToViewControllerKey) return toView;
    return nullptr;
}

ui::Rect WLXViewControllerTransitionContext::initialFrameForViewController(const ui::ViewControllerPtr& vc) const {
    // The null test matters: without it a null argument would match an unset from controller and
    // return its frame. If both ends are the same controller, the from frame is returned.
    if (vc && vc == fromViewController) return initialFrameForFromViewController;
    if (vc && vc == toViewController) return initialFrameForToViewController;
    return {};
}

ui::Rect WLXViewControllerTransitionContext::finalFrameForViewController(const ui::ViewControllerPtr& vc) const {
    if (vc && vc == fromViewController) return finalFrameForFromViewController;
    if (vc && vc == toViewController) return finalFrameForToViewController;
    return {};
}

void WLXViewControllerTransitionContext::completeTransition(bool didComplete) {
    complete_ = true;
    cancelled_ = !didComplete;
    // The handler is moved out and cleared before it runs, so a second or nested call finds none.
    // This also breaks a cycle: the stack transaction's handler holds the animator, and the
    // adapter as animator holds this context.
    auto handler = std::move(completeTransitionHandler);
    completeTransitionHandler = nullptr;
    if (handler) handler(didComplete);
}

void WLXConfigureViewInContainer(const ui::ViewPtr& view, const ui::ViewPtr& container, const ui::Rect& frame) {
    if (!view) return;
    if (frame == ui::Rect()) {
        view->removeFromSuperview();
        return;
    }
    // The frame is set before the superview is checked, so a view already in the container still
    // moves to its new frame. Without a container, only the frame changes.
    view->setFrame(frame);
    if (!container || view->superview() == container) return;
    // The navigation stack's container has its own way to take in a view, so it is used in place
    // of plain addSubview.
    if (auto managed = std::dynamic_pointer_cast<WLXNavigationStackContainerView>(container))
        managed->addSubviewKeepingPair(view);
    else
        container->addSubview(view);
}

// Puts both views straight into their final state and completes within the call. The stack
// transaction's handler then applies the same frames again, which changes nothing.
void WLXViewControllerNullTransitionAnimator::animateTransition(const WLXTransitionContextPtr& c) {
    WLXConfigureViewInContainer(c->toView, c->containerView, c->finalFrameForToViewController);
    WLXConfigureViewInContainer(c->fromView, c->containerView, c->finalFrameForFromViewController);
    c->completeTransition(true);
}

// ---- stack transaction ----

void WLXNavigationStackTransaction::_begin() {
    HDRSHLTransaction::_begin();
    // Added before anything else because an animator may complete inside animateTransition, as the
    // null animator does. Without a context there is nothing to wait for, and the milestone is
    // satisfied at once.
    addMilestone("TransitionComplete");
    auto c = context_;
    if (!c) {
        satisfyMilestone("TransitionComplete");
        return;
    }
    bool animated = c->animated;
    auto fromVC = c->fromViewController, toVC = c->toViewController;
    auto fromView = c->fromView, toView = c->toView, container = c->containerView;
    auto fromFinal = c->finalFrameForFromViewController, toFinal = c->finalFrameForToViewController;
    // These calls are paired with the endAppearanceTransition calls in the completion handler, so
    // an animator that never completes its context leaves both controllers in mid-transition.
    if (fromVC) fromVC->beginAppearanceTransition(false, animated);
    if (toVC) toVC->beginAppearanceTransition(true, animated);
    std::weak_ptr<Transaction> weakSelf = shared_from_this();
    auto animator = animator_;
    // Frames and views are captured by value as they stand now, so later changes to the context do
    // not reach the handler. The transaction itself is captured weakly and the handler does its
    // view work even if it is gone. The milestone comes last, after the views are placed and the
    // controllers have been told.
    c->completeTransitionHandler = [=](bool didComplete) {
        WLXConfigureViewInContainer(fromView, container, fromFinal);
        WLXConfigureViewInContainer(toView, container, toFinal);
        // The animator hears whether its transition ran to the end or was cancelled.
        if (animator) animator->animationEnded(didComplete);
        if (fromVC) fromVC->endAppearanceTransition();
        if (toVC) toVC->endAppearanceTransition();
        if (auto self = weakSelf.lock()) self->satisfyMilestone("TransitionComplete");
    };
    if (!animator_) {
        // With no animator the handler runs now, and the views go straight to their final frames.
        c->completeTransition(true);
        return;
    }
    (void)animator_->transitionDuration(c);
    animator_->animateTransition(c);
}

// ---- adapter ----

std::shared_ptr<WLXViewControllerTransitioningTransactionAdapter> WLXViewControllerTransitioningTransactionAdapter::create(
    const scene::TransactionPtr& animator) {
    // The adapter owns the animator, while the animator refers back to it only weakly as its
    // delegate, so the two do not keep each other alive.
    auto a = std::make_shared<WLXViewControllerTransitioningTransactionAdapter>();
    a->animator_ = animator;
    if (auto* anim = dynamic_cast<WLXNavigationTransactionAnimator*>(animator.get()))
        anim->setNavigationTransactionAnimatorDelegate(
            std::static_pointer_cast<WLXNavigationTransactionAnimatorDelegate>(a));
    // Holds the adapter open from creation until animateTransition() is called, since before that
    // it has no child to wait for.
    a->addMilestone("animateTransition");
    return a;
}

double WLXViewControllerTransitioningTransactionAdapter::transitionDuration(const WLXTransitionContextPtr&) {
    WLXLOG(kGeneral, 2, "Transition duration for nav controller");
    // The stack transaction discards this value, and the crossfade runs for WLXCrossfadeDuration
    // instead.
    return 1.0;
}

void WLXViewControllerTransitioningTransactionAdapter::animateTransition(const WLXTransitionContextPtr& context) {
    WLXLOG(kGeneral, 2, "Animate transition with adapter.");
    // Must be set before the child is added: the crossfade asks for containerView() as it begins,
    // and without a context it would get null and skip the fade.
    context_ = context;
    // Added before "animateTransition" is satisfied below, so there is no moment at which the
    // adapter has no milestone left and could complete early.
    addMilestone("completeAnimation");
    if (animator_) addChildTransaction(animator_);
    satisfyMilestone("animateTransition");
}

void WLXViewControllerTransitioningTransactionAdapter::completeAnimationToViewController(const ui::ViewControllerPtr& vc) {
    // The controller passed in tells the outcome: the context's to controller means the transition
    // ran through, another one means it was cancelled.
    bool completed = context_ && vc == context_->toViewController;
    cleanupViewHierarchyForCompletion(completed);
    // Runs after the cleanup, so the completion handler finds the surviving view already in the
    // container and has the last word on its frame.
    if (context_) context_->completeTransition(completed);
    satisfyMilestone("completeAnimation");
    if (auto* anim = dynamic_cast<WLXNavigationTransactionAnimator*>(animator_.get()))
        anim->setNavigationTransactionAnimatorDelegate({});
}

void WLXViewControllerTransitioningTransactionAdapter::cleanupViewHierarchyForCompletion(bool completed) {
    if (!context_) return;
    auto vc = completed ? context_->toViewController : context_->fromViewController;
    auto frame = completed ? context_->finalFrameForToViewController : context_->initialFrameForFromViewController;
    if (!vc || !context_->containerView) return;
    auto v = vc->view();
    // Acts only when the animator left the view elsewhere; a view already in the container keeps
    // the frame it has.
    if (v->superview() != context_->containerView) {
        context_->containerView->addSubview(v);
        v->setFrame(frame);
    }
}

ui::ViewPtr WLXViewControllerTransitioningTransactionAdapter::containerView() {
    return context_ ? context_->containerView : nullptr;
}

std::map<std::string, std::string> WLXViewControllerTransitioningTransactionAdapter::_customizedDescriptionProperties() const {
    std::map<std::string, std::string> p;
    // The animator is listed only while it has yet to run, neither running nor complete.
    if (animator_ && !animator_->isRunning() && !animator_->isComplete()) p["Animator"] = animator_->description();
    if (context_ && context_->fromViewController) p["From View Controller"] = context_->fromViewController->className();
    if (context_ && context_->toViewController) p["To View Controller"] = context_->toViewController->className();
    return p;
}

// ---- crossfade ----

scene::TransactionPtr WLXContextTransactionForKey(const HDRSHLTransaction& t, const char* key) {
    if (auto v = t.transactionContextValueForKey<scene::TransactionPtr>(key)) return *v;
    return nullptr;
}

// Puts the view in a plain wrapper so that the fade works on the wrapper and not on the
// controller's own view. A null view gives an empty wrapper, so the fade still has two sides.
ui::ViewPtr WLXCrossfadeTransaction::wrapperViewForView(const ui::ViewPtr& view, ui::Size size) {
    auto wrapper = ui::View::create(ui::Rect({0, 0}, size));
    if (view) {
        view->setFrame(ui::Rect({0, 0}, size));
        view->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
        wrapper->addSubview(view);
    }
    return wrapper;
}

void WLXCrossfadeTransaction::addActivationTransactionIfNeeded() {
    // A transaction carried in the navigation's context comes first. Otherwise one is made, but
    // only if the destination is an application controller that has an application.
    auto t = WLXContextTransactionForKey(*this, WLXTransactionActivateAppTransactionKey);
    if (!t) {
        if (auto appVC = std::dynamic_pointer_cast<WLXUIApplicationViewController>(to_))
            if (appVC->application())
                t = HDRSHLActivateAppTransaction::create(appVC->application(), HDRSHLActionSet{}, nullptr);
    }
    // A transaction that has already started is running elsewhere and is not added as a child.
    if (t && !t->hasStarted()) addChildTransaction(t);
}

void WLXCrossfadeTransaction::addDeactivationTransactionIfNeeded() {
    // Applies only when leaving an application for something else; between two applications the
    // activation of the new one is enough here.
    if (std::dynamic_pointer_cast<WLXUIApplicationViewController>(to_)) return;
    if (!std::dynamic_pointer_cast<WLXUIApplicationViewController>(from_)) return;
    scene::TransactionPtr t;
    // The order is the priority: the first key that holds a transaction wins, so a shell
    // activation is taken ahead of an exit or a suspension.
    for (auto* key : {WLXTransactionActivateShellTransactionKey, WLXTransactionAppExitedTransactionKey,
                      WLXTransactionSuspendAppTransactionKey})
        if ((t = WLXContextTransactionForKey(*this, key))) break;
    if (!t) {
        KESTROS_LOG(log::kNotice,
                    "Tried to dismiss an application view controller without a suspend transaction.  WHY?????? Adding a "
                    "to shell transaction just to be safe.");
        t = std::make_shared<HDRSHLActivateShellTransaction>();
    }
    if (!t->hasStarted()) addChildTransaction(t);
}

void WLXCrossfadeTransaction::_begin() {
    HDRSHLTransaction::_begin();
    // Keeps the crossfade open until the fade's completion block has run, even if the activation
    // child finishes earlier.
    addMilestone("Animation");
    addActivationTransactionIfNeeded();
    auto delegate = navigationTransactionAnimatorDelegate();
    auto container = delegate ? delegate->containerView() : nullptr;
    // Without a delegate or a container there is nothing to fade in, yet the delegate must still
    // hear of the end, or its own "completeAnimation" milestone would stay open.
    if (!container) {
        if (delegate) delegate->completeAnimationToViewController(to_);
        addDeactivationTransactionIfNeeded();
        satisfyMilestone("Animation");
        return;
    }
    auto size = container->bounds().size;
    auto fromView = from_ ? from_->view() : nullptr;
    auto toView = to_ ? to_->view() : nullptr;
    auto fromWrapper = wrapperViewForView(fromView, size);
    auto toWrapper = wrapperViewForView(toView, size);
    container->addSubview(toWrapper);
    // Added after the incoming wrapper, so the outgoing one lies on top when the fade starts.
    container->addSubview(fromWrapper);
    std::weak_ptr<Transaction> weakSelf = shared_from_this();
    // The block holds the transaction weakly but the container and wrappers strongly, so the views
    // are put right even if the transaction has gone.
    ui::View::transition(fromWrapper, toWrapper, WLXCrossfadeDuration, WLXCrossfadeTransitionOptions,
                         [weakSelf, container, toView, fromWrapper, toWrapper](bool) {
                             auto self = std::static_pointer_cast<WLXCrossfadeTransaction>(weakSelf.lock());
                             if (toView) {
                                 toView->setFrame(container->bounds());
                                 // The incoming view leaves its wrapper for the container before
                                 // the wrappers are removed, and before the delegate is told. The
                                 // adapter's cleanup then finds it in place and leaves it alone.
                                 container->addSubview(toView);
                             }
                             fromWrapper->removeFromSuperview();
                             toWrapper->removeFromSuperview();
                             if (!self) return;
                             if (auto d = self->navigationTransactionAnimatorDelegate())
                                 d->completeAnimationToViewController(self->to_);
                             // The deactivation is added only after the fade, and before
                             // "Animation" is satisfied, so that the crossfade is still open to
                             // take the child and wait for it.
                             self->addDeactivationTransactionIfNeeded();
                             self->satisfyMilestone("Animation");
                         });
}

// ---- after commit ----

bool WLXAfterCATransactionCommitTransaction::shouldWatchdog(std::string* reason) {
    // The reason is filled in even though the answer is false.
    if (reason) *reason = "WLXAfterCATransactionCommitTransaction is still waiting on on CATransactionCommit";
    return false;
}

void WLXAfterCATransactionCommitTransaction::_begin() {
    HDRSHLTransaction::_begin();
    addMilestone("AfterCATransactionCommit");
    std::weak_ptr<Transaction> weakSelf = shared_from_this();
    // The weak capture means a pending commit does not keep the transaction alive; if it is gone
    // by then, the block does nothing.
    ui::Transaction::addAfterCommitBlock([weakSelf] {
        if (auto self = weakSelf.lock()) self->satisfyMilestone("AfterCATransactionCommit");
    });
}

// ---- animation transactions ----

std::shared_ptr<WLXUIAnimationTransaction> WLXUIAnimationTransaction::rootAnimation() {
    auto node = std::static_pointer_cast<WLXUIAnimationTransaction>(shared_from_this());
    while (auto p = node->parentAnimation()) node = p;
    return node;
}

ui::WindowPtr WLXUIAnimationTransaction::animationWindow() {
    // Asks up the tree until a node has no parent, so children draw in their root's window and do
    // not make their own.
    if (auto p = parentAnimation()) return p->animationWindow();
    if (!window_) {
        window_ = ui::Window::create(ui::Screen::main().bounds());
        // The window covers the whole screen above the alerts, so it takes no touches while it is
        // up.
        window_->setUserInteractionEnabled(false);
        window_->setLevel(ui::WindowLevel::kAlert + 1000 - 1);
        window_->setHidden(false);
    }
    return window_;
}

void WLXUIAnimationTransaction::addDependency(const scene::TransactionPtr& dependency) {
    if (!dependency) return;
    // The name is built from the dependency's address, and transactionDidComplete() builds the
    // same name to remove it, so the two formats must stay alike.
    addMilestone(fmt::format("DependentTransaction-{}", static_cast<const void*>(dependency.get())));
    dependency->addObserver(std::static_pointer_cast<WLXUIAnimationTransaction>(shared_from_this()));
    dependencies_.insert(dependency);
}

void WLXUIAnimationTransaction::transactionDidComplete(scene::Transaction& t) {
    for (auto it = dependencies_.begin(); it != dependencies_.end(); ++it) {
        if (it->get() != &t) continue;
        // Holds the dependency across the erase, since the set may own its last reference and t is
        // still used for the milestone name.
        auto keep = *it;
        dependencies_.erase(it);
        removeMilestone(fmt::format("DependentTransaction-{}", static_cast<const void*>(&t)));
        // The animation gets its chance to begin before completion is evaluated; while other
        // dependencies remain, this call does nothing.
        tryBeginAnimation();
        evaluateCompletion();
        return;
    }
}

void WLXUIAnimationTransaction::addChildTransaction(const scene::TransactionPtr& child) {
    // The parent is set before the base class takes the child: if the child begins during that
    // call, tryBeginAnimation() must see the parent, or it would start on its own.
    if (auto a = std::dynamic_pointer_cast<WLXUIAnimationTransaction>(child))
        a->parentAnimation_ = std::static_pointer_cast<WLXUIAnimationTransaction>(shared_from_this());
    HDRSHLTransaction::addChildTransaction(child);
}

void WLXUIAnimationTransaction::removeChildTransaction(const scene::TransactionPtr& child) {
    // A removed child is a root of its own again: it begins and draws on its own.
    if (auto a = std::dynamic_pointer_cast<WLXUIAnimationTransaction>(child))
        if (a->parentAnimation_.lock().get() == this) a->parentAnimation_.reset();
    HDRSHLTransaction::removeChildTransaction(child);
}

void WLXUIAnimationTransaction::_begin() {
    // Subclasses that animate wait for endAnimation(). The milestone must exist before
    // tryBeginAnimation(), because beginAnimation() may end the animation at once.
    if (!isBaseAnimationClass()) addMilestone("WLXUIAnimationTransaction");
    tryBeginAnimation();
    HDRSHLTransaction::_begin();
}

void WLXUIAnimationTransaction::tryBeginAnimation() {
    // Called both from _begin() and after a dependency completes, so begun_ keeps the animation
    // from starting twice. It is set before beginAnimation() so that a nested call returns here.
    if (parentAnimation() || !dependencies_.empty() || begun_) return;
    begun_ = true;
    beginAnimation();
    for (auto& c : childTransactions())
        if (auto a = std::dynamic_pointer_cast<WLXUIAnimationTransaction>(c)) a->beginAnimation();
}

void WLXUIAnimationTransaction::endAnimation() {
    // A subclass must call this when its animation is over, or its milestone keeps the transaction
    // open.
    if (!isBaseAnimationClass()) removeMilestone("WLXUIAnimationTransaction");
    evaluateCompletion();
}

// The base class never adds this milestone, so for it the answer is false even after it has begun.
bool WLXUIAnimationTransaction::isAnimating() const { return begun_ && isWaitingForMilestone("WLXUIAnimationTransaction"); }

}  // namespace whirlex
