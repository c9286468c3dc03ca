/*
 * Keeps a stack of view controllers and moves between their pages at once, with a built-in slide,
 * with an animator chosen by the delegate, or under a finger swiping from the left edge. Push, pop
 * and set calls work out the new stack and hand it to changeStack, whose paths end in
 * finishTransition once the top page differs; the swipe has its own begin, update and end steps. A
 * non-null coordinator_ marks a transition in flight: stack changes asked for meanwhile wait in
 * pending_, and runPending replays them after it is cleared. finishRunning_ holds the closure that
 * brings the running transition to an early end.
 */
#include "kestros/ui/NavigationController.h"

#include <algorithm>

namespace kestros::ui {

namespace {
// Depth of performWithoutDeferringTransitions (main thread only, like the controllers).
int noDeferDepth = 0;
}  // namespace

// False means the transition is over and neither block was taken, so the caller has to run its
// completion itself, as popViewController with a completion does. An animation given before the
// start is queued and run when the pages begin to move.
bool TransitionCoordinator::animateAlongsideTransition(Block animation, Block completion) {
    if (done_) return false;
    // A block joining 0.1 into a transition of 0.4 gets the remaining 0.3; the max keeps a late
    // one at 0 rather than a negative time.
    if (started_ && animation) {
        // Joins the running slide for the rest of its time, on the same curve.
        double left = std::max(0.0, context_.duration - (mediaTime() - startTime_));
        auto ctx = context_;
        View::animate(left, 0, AnimationOptions::kCurveEaseInOut, [&] { animation(ctx); });
    } else if (animation) {
        alongside_.push_back(std::move(animation));
    }
    // Kept even when no animation was given, so a caller can pass a null animation just to hear of
    // the end.
    if (completion) completions_.push_back(std::move(completion));
    return true;
}

// A handler waits only while the finger drives the transition. endInteractivePop clears the
// interactive flag before it calls the waiting ones, so a handler registered from inside another
// runs at once.
void TransitionCoordinator::notifyWhenInteractionEnds(Block handler) {
    if (!handler) return;
    if (!context_.interactive || done_) {
        handler(context_);
        return;
    }
    interactionEnded_.push_back(std::move(handler));
}

// The null test keeps a null argument from matching an unset to_. Controllers other than the
// incoming one get a default Rect.
Rect ContextTransitioning::finalFrameForViewController(const ViewControllerPtr& vc) const {
    return vc && vc == to_ ? finalFrame_ : Rect{};
}

// The outgoing page starts where the incoming one ends, on the container's bounds, so both answers
// come from finalFrame_.
Rect ContextTransitioning::initialFrameForViewController(const ViewControllerPtr& vc) const {
    return vc && vc == from_ ? finalFrame_ : Rect{};
}

// The animator and finishRunning_ may both call this; the first call wins. The callback is moved
// to a local before it runs because finishTransition, which it leads to, lets go of
// customContext_.
void ContextTransitioning::completeTransition(bool didComplete) {
    if (completed_) return;
    completed_ = true;
    if (auto f = std::move(onComplete_)) f(didComplete);
}

// State of one swipe, from beginInteractivePop to completeInteractivePop. The bounds are taken
// once at the start, so the frames of the whole swipe are measured against one size.
struct NavigationController::InteractivePop {
    ViewControllerPtr from, to;
    ViewPtr fromView, toView;
    std::vector<ViewControllerPtr> before;  // the stack to restore when cancelled
    std::vector<ViewControllerPtr> removed;
    Rect bounds;
    // Share of the width dragged so far, 0 to 1; it also decides how long the settling animation
    // lasts.
    double fraction = 0;
    // Set once the outcome is decided; later updates and a second end are then ignored.
    bool ended = false;
};

// A null root gives a controller with an empty stack.
std::shared_ptr<NavigationController> NavigationController::create(ViewControllerPtr root) {
    auto nav = makeViewController<NavigationController>();
    if (root) nav->setViewControllers({root}, false);
    return nav;
}

// changeStack leaves page views alone while this view is not loaded, so the page on top by then is
// put in place here. Pages below it get their views placed when they come to the top.
void NavigationController::viewDidLoad() {
    if (auto top = topViewController()) {
        auto v = top->view();
        v->setFrame(view()->bounds());
        v->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        view()->addSubview(v);
    }
    if (interactivePopEnabled_) view()->addGestureRecognizer(interactivePopGestureRecognizer());
}

// Just the top page counts, and only while its view sits in a superview. During a swipe the top is
// already the page being returned to, since the stack is popped at the start.
std::vector<ViewControllerPtr> NavigationController::appearanceChildren() const {
    auto top = topViewController();
    if (top && top->isViewLoaded() && isViewLoaded() && top->view()->superview()) return {top};
    return {};
}

// A controller presented by this one wins over one presented by the top page, which wins over the
// top page itself.
ViewControllerPtr NavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    auto top = topViewController();
    if (top && top->presentedViewController()) return top->presentedViewController();
    return top;
}

// A depth rather than a flag, so that calls can nest. It is shared by all navigation controllers,
// so changes the block makes on another one are not deferred either.
void NavigationController::performWithoutDeferringTransitions(const std::function<void()>& block) {
    ++noDeferDepth;
    // The destructor lowers the depth even when the block throws.
    struct Leave {
        ~Leave() { --noDeferDepth; }
    } leave;
    if (block) block();
}

// True tells the caller to queue its change and return; false lets it go ahead at once. Inside
// performWithoutDeferringTransitions it first tries to end what is running.
bool NavigationController::deferChange() {
    if (!coordinator_) return false;
    if (noDeferDepth == 0) return true;
    // Bring what runs (and what waited for it) to its end; a change that waited may itself have
    // started an animated transition, which is ended the same way.
    for (int guard = 0; coordinator_ && finishRunning_ && guard < 64; ++guard) {
        // Moved out and cleared before the call, because finishTransition resets finishRunning_
        // and would otherwise destroy the closure while it executes.
        auto finish = std::move(finishRunning_);
        finishRunning_ = nullptr;
        finish();
    }
    // Still true when the transition has no closure yet, as when the delegate changes the stack
    // from willShowViewController before a slide has started; that change is queued after all.
    return coordinator_ != nullptr;
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool animated) {
    if (!vc) return;
    if (deferChange()) {
        pending_.push_back([this, vc, animated] { pushViewController(vc, animated); });
        return;
    }
    // Checked after the deferral, so a queued push is judged against the stack it meets when
    // replayed. A controller already on the stack is left where it is.
    if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    auto next = stack_;
    next.push_back(vc);
    changeStack(std::move(next), animated, NavigationOperation::Push);
}

// Null does not always mean that nothing will be popped: a deferred pop returns it too and happens
// later. The last remaining page is never popped here.
ViewControllerPtr NavigationController::popViewController(bool animated) {
    if (deferChange()) {
        pending_.push_back([this, animated] { popViewController(animated); });
        return nullptr;
    }
    if (stack_.size() <= 1) return nullptr;
    auto popped = stack_.back();
    auto next = stack_;
    next.pop_back();
    changeStack(std::move(next), animated, NavigationOperation::Pop);
    return popped;
}

// The completion runs when the transition ends, or before this returns if the pop was refused or
// started no animated change.
ViewControllerPtr NavigationController::popViewController(bool animated, std::function<void()> completion) {
    if (!completion) return popViewController(animated);
    if (deferChange()) {
        // The completion is queued together with its pop; queuing the pop alone would let the
        // completion run before the page has gone.
        pending_.push_back([this, animated, completion = std::move(completion)]() mutable {
            popViewController(animated, std::move(completion));
        });
        return nullptr;
    }
    auto popped = popViewController(animated);
    // The coordinator now is this pop's own (none when it started no animated change).
    auto coordinator = popped ? coordinator_ : nullptr;
    // The null animation merely registers the completion.
    if (!coordinator || !coordinator->animateAlongsideTransition(nullptr, [completion](const TransitionContext&) { completion(); }))
        completion();
    return popped;
}

// With A, B, C, D on the stack and B as the target, C and D are returned and A, B remain. The
// result is empty when the call is deferred, the target is not on the stack, or it is already on
// top.
std::vector<ViewControllerPtr> NavigationController::popToViewController(const ViewControllerPtr& vc, bool animated) {
    if (deferChange()) {
        pending_.push_back([this, vc, animated] { popToViewController(vc, animated); });
        return {};
    }
    auto it = std::find(stack_.begin(), stack_.end(), vc);
    if (it == stack_.end() || *it == stack_.back()) return {};
    std::vector<ViewControllerPtr> popped(it + 1, stack_.end());
    std::vector<ViewControllerPtr> next(stack_.begin(), it + 1);
    changeStack(std::move(next), animated, NavigationOperation::Pop);
    return popped;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

// A list that is empty once its nulls are dropped is ignored, so the stack cannot be emptied this
// way.
void NavigationController::setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated) {
    if (deferChange()) {
        pending_.push_back([this, vcs, animated] { setViewControllers(vcs, animated); });
        return;
    }
    vcs.erase(std::remove(vcs.begin(), vcs.end(), nullptr), vcs.end());
    if (vcs.empty() || vcs == stack_) return;
    // The new top decides the direction: from A, B, C, setting A, B counts as a pop because B was
    // already there, while setting A, D counts as a push.
    bool known = std::find(stack_.begin(), stack_.end(), vcs.back()) != stack_.end();
    changeStack(std::move(vcs), animated, known ? NavigationOperation::Pop : NavigationOperation::Push);
}

// The next stack must not be empty, and deferChange must have returned false, since an animated
// change replaces coordinator_. An animated change usually goes on after this returns.
void NavigationController::changeStack(std::vector<ViewControllerPtr> next, bool animated, NavigationOperation op) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    auto from = topViewController();
    auto to = next.back();
    // Going from A, B, C to A, D gives D as added and B, C as removed.
    std::vector<ViewControllerPtr> added, removed;
    for (auto& v : next)
        if (std::find(stack_.begin(), stack_.end(), v) == stack_.end()) added.push_back(v);
    for (auto& v : stack_)
        if (std::find(next.begin(), next.end(), v) == next.end()) removed.push_back(v);
    // New controllers become children before their views are used, but hear didMove only at the
    // end. Removed ones stay children until then, so their page can still slide out.
    for (auto& a : added) addChildViewController(a);
    stack_ = std::move(next);

    // From A, B, C to A, C only B is detached; the delegate and the appearance calls are left out.
    if (from == to) {
        // The top stays: only the hidden part of the stack changed.
        for (auto& r : removed) r->willMoveToParentViewController(nullptr), r->removeFromParentViewController();
        for (auto& a : added) a->didMoveToParentViewController(self);
        return;
    }
    lastOperation_ = op;
    // A page still appearing takes part in the appearance calls, but the slide below needs one
    // that has fully appeared.
    bool visible = isViewLoaded() && (appearanceState() == AppearanceState::Appeared ||
                                      appearanceState() == AppearanceState::Appearing);
    bool slide = animated && visible && from && appearanceState() == AppearanceState::Appeared;
    AnimatedTransitioningPtr animator;
    std::shared_ptr<ContextTransitioning> custom;
    if (slide) {
        // The delegate chooses the animation before it hears of the page, and finds the
        // coordinator already there when it does.
        if (auto d = delegate()) animator = d->animationControllerForOperation(*this, op, from, to);
        coordinator_ = std::make_shared<TransitionCoordinator>();
        double duration = kTransitionDuration;
        // The context is filled in before the animator is asked for its duration, so it can look
        // at the pages and the container to decide.
        if (animator) {
            custom = std::make_shared<ContextTransitioning>();
            custom->from_ = from;
            custom->to_ = to;
            custom->container_ = view();
            custom->finalFrame_ = view()->bounds();
            duration = std::max(0.0, animator->transitionDuration(*custom));
        }
        coordinator_->context_ = {from, to, true, false, duration};
    }
    if (auto d = delegate()) d->willShowViewController(*this, to, animated);
    // finishTransition sends the matching end calls by the same visible flag, which is why the
    // flag is handed on rather than worked out again.
    if (visible) {
        if (from) from->beginAppearanceTransition(false, slide);
        to->beginAppearanceTransition(true, slide);
    }
    // There is nowhere to put a page yet; viewDidLoad places the top one later.
    if (!isViewLoaded()) {
        finishTransition(from, to, animated, visible, added, removed);
        return;
    }
    if (animator) {
        startCustom(animator, custom, added, removed);
        return;
    }
    auto container = view();
    Rect b = container->bounds();
    auto toView = to->view();
    ViewPtr fromView = from && from->isViewLoaded() ? from->view() : nullptr;
    // With a width of 400, a push brings the new page in from x = 400 and sends the old one to
    // -400; a pop brings the page in from -400 and sends the old one to 400.
    double dir = op == NavigationOperation::Pop ? -1 : 1;
    View::performWithoutAnimation([&] {
        toView->setFrame(slide ? b.offsetBy(dir * b.size.width, 0) : b);
        toView->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    });
    // A returning page goes under the one leaving, a pushed page over the one it covers.
    if (fromView && fromView->superview() == container) {
        if (op == NavigationOperation::Pop) container->insertSubviewBelow(toView, fromView);
        else container->insertSubviewAbove(toView, fromView);
    } else {
        container->addSubview(toView);
    }
    if (!slide) {
        finishTransition(from, to, animated, visible, added, removed);
        return;
    }
    startSlide(from, to, toView, fromView, dir, added, removed);
}

void NavigationController::startSlide(const ViewControllerPtr& from, const ViewControllerPtr& to,
                                      const ViewPtr& toView, const ViewPtr& fromView, double dir,
                                      const std::vector<ViewControllerPtr>& added,
                                      const std::vector<ViewControllerPtr>& removed) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    const Rect b = view()->bounds();
    auto coord = coordinator_;
    // Set before the alongside blocks run: a block that registers another then takes the joining
    // branch of animateAlongsideTransition instead of growing the list being walked.
    coord->started_ = true;
    coord->startTime_ = mediaTime();
    std::weak_ptr<NavigationController> weak = self;
    finishRunning_ = [this, coord, from, to, toView, fromView, b, dir, added, removed] {
        // Ended early: the views take their places at once.
        View::performWithoutAnimation([&] {
            // Callers clear finishRunning_ before running this, so if dropping the animations sets
            // off the slide's completion, that finds nothing left to do.
            toView->layer()->removeAllAnimations();
            toView->setFrame(b);
            if (fromView) {
                fromView->layer()->removeAllAnimations();
                fromView->setFrame(b.offsetBy(-dir * b.size.width, 0));
            }
        });
        if (coordinator_ == coord) finishTransition(from, to, true, true, added, removed);
    };
    View::animate(
        coord->context_.duration, 0, AnimationOptions::kCurveEaseInOut,
        [&] {
            toView->setFrame(b);
            if (fromView) fromView->setFrame(b.offsetBy(-dir * b.size.width, 0));
            for (auto& a : coord->alongside_) a(coord->context_);
            coord->alongside_.clear();
        },
        [weak, weakCoord = std::weak_ptr<TransitionCoordinator>(coord)](bool) {
            // Holds nothing of the change: a controller torn down meanwhile takes it along.
            auto nav = weak.lock();
            auto c = weakCoord.lock();
            // A completion arriving after an early end finds no coordinator or a later one, and
            // leaves that transition alone. The normal end takes the same closure as the early
            // one.
            if (!nav || !c || nav->coordinator_ != c || !nav->finishRunning_) return;
            auto finish = std::move(nav->finishRunning_);
            nav->finishRunning_ = nullptr;
            finish();
        });
}

void NavigationController::startCustom(const AnimatedTransitioningPtr& animator,
                                       const std::shared_ptr<ContextTransitioning>& context,
                                       const std::vector<ViewControllerPtr>& added,
                                       const std::vector<ViewControllerPtr>& removed) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    auto coord = coordinator_;
    coord->started_ = true;
    coord->startTime_ = mediaTime();
    // The animator gets only a reference and may complete much later, so the controller keeps the
    // context alive.
    customContext_ = context;
    std::weak_ptr<NavigationController> weak = self;
    auto from = context->from_, to = context->to_;
    // A change that is not interactive always happens: the flag of the animation does not undo it.
    context->onComplete_ = [weak, coord, from, to, added, removed](bool) {
        auto nav = weak.lock();
        if (nav && nav->coordinator_ == coord) nav->finishTransition(from, to, true, true, added, removed);
    };
    // Completing the context marks it completed, so the animator's own call afterwards does
    // nothing.
    finishRunning_ = [context] { context->completeTransition(true); };
    // The animator runs its own animation, so the alongside blocks get a separate one of the same
    // duration.
    if (!coord->alongside_.empty()) {
        auto blocks = std::move(coord->alongside_);
        coord->alongside_.clear();
        View::animate(coord->context_.duration, 0, AnimationOptions::kCurveEaseInOut, [&] {
            for (auto& a : blocks) a(coord->context_);
        });
    }
    // Comes last because the animator may complete within this call, which needs onComplete_ and
    // the coordinator in place.
    animator->animateTransition(*context);
}

// Shared end of every change of the top page except a cancelled swipe. Views settle first, then
// the appearance and parent calls, the delegate and the completions, and queued changes come last.
// coordinator_ stays set through the delegate call, so a change made there normally waits its
// turn.
void NavigationController::finishTransition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated,
                                            bool visible, const std::vector<ViewControllerPtr>& added,
                                            const std::vector<ViewControllerPtr>& removed) {
    auto self = std::static_pointer_cast<NavigationController>(shared());
    // Cleared first, so that a callback below cannot end this transition a second time through
    // deferChange.
    finishRunning_ = nullptr;
    customContext_.reset();
    // A slide leaves the old page a full width to the side; its frame is reset so that it is in
    // place when shown again.
    if (from && from->isViewLoaded() && isViewLoaded() && from->view()->superview() == view()) {
        from->view()->removeFromSuperview();
        View::performWithoutAnimation([&] { from->view()->setFrame(view()->bounds()); });
    }
    if (isViewLoaded() && to && to->isViewLoaded() && to->view()->superview() != view()) {
        // A page animation that did not put the page in place.
        View::performWithoutAnimation([&] {
            to->view()->setFrame(view()->bounds());
            to->view()->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        });
        view()->addSubview(to->view());
    }
    if (visible) {
        if (from) from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
    for (auto& r : removed) r->willMoveToParentViewController(nullptr), r->removeFromParentViewController();
    for (auto& a : added) a->didMoveToParentViewController(self);
    if (auto d = delegate()) d->didShowViewController(*this, to, animated);
    // The member is emptied before the completions run, so one of them can start a new change at
    // once. done_ makes late registrations return false.
    if (auto c = std::move(coordinator_)) {
        coordinator_.reset();
        c->done_ = true;
        auto ctx = c->context_;
        auto completions = std::move(c->completions_);
        for (auto& f : completions) f(ctx);
    }
    runPending();
}

// Replays in the order of the calls until one starts an animated transition; the end of that one
// comes back here for the rest.
void NavigationController::runPending() {
    while (!coordinator_ && !pending_.empty()) {
        // Taken off the queue before it runs, because an unanimated change ends in runPending
        // itself and would otherwise meet the same entry again.
        auto op = std::move(pending_.front());
        pending_.pop_front();
        op();
    }
}

// ---- the interactive back swipe ----

void NavigationController::setInteractivePopEnabled(bool enabled) {
    if (enabled == interactivePopEnabled_) return;
    interactivePopEnabled_ = enabled;
    // Before the view is loaded the flag is enough, since viewDidLoad reads it.
    if (!isViewLoaded()) return;
    if (enabled) view()->addGestureRecognizer(interactivePopGestureRecognizer());
    else if (popGesture_) view()->removeGestureRecognizer(popGesture_);
}

// Created on first request and kept from then on, even while the swipe is disabled.
const GestureRecognizerPtr& NavigationController::interactivePopGestureRecognizer() {
    if (!popGesture_) {
        auto g = makeGesture<ScreenEdgePanGestureRecognizer>();
        g->edges = kRectEdgeLeft;
        // The controller owns the recogniser, so strong captures in its closures would form a
        // cycle and keep both alive.
        std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared());
        g->setShouldBegin([weak](GestureRecognizer&) {
            auto nav = weak.lock();
            // No swipe begins during a transition or when only the root is left; after that the
            // delegate, if there is one, decides.
            if (!nav || nav->coordinator_ || nav->stack_.size() < 2) return false;
            auto d = nav->delegate();
            return !d || d->shouldUseBuiltinInteractionController(*nav);
        });
        g->addTarget([weak](GestureRecognizer& r) {
            if (auto nav = weak.lock()) nav->handlePopGesture(r);
        });
        popGesture_ = g;
    }
    return popGesture_;
}

void NavigationController::handlePopGesture(GestureRecognizer& g) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&g);
    if (!pan || !isViewLoaded()) return;
    // At least 1, so that an empty view does not lead to a division by zero.
    const double width = std::max(1.0, view()->bounds().size.width);
    switch (g.state()) {
        case GestureState::Began:
            // Remembers whether the swipe was accepted; the later events of a refused one are
            // ignored.
            gestureDrivesPop_ = beginInteractivePop();
            break;
        case GestureState::Changed:
            if (gestureDrivesPop_) updateInteractivePop(pan->translationIn(view().get()).x / width);
            break;
        case GestureState::Ended:
            if (gestureDrivesPop_) {
                gestureDrivesPop_ = false;
                const double fraction = pan->translationIn(view().get()).x / width;
                const double velocity = pan->velocityIn(view().get()).x;
                // On a width of 400, a drag of 120 is 0.3: it goes back at a velocity of 200 but
                // completes at 350.
                if (fraction > 0.5 || velocity > 300) finishInteractivePop();
                else cancelInteractivePop();
            }
            break;
        case GestureState::Cancelled:
        case GestureState::Failed:
            if (gestureDrivesPop_) {
                gestureDrivesPop_ = false;
                cancelInteractivePop();
            }
            break;
        default:
            break;
    }
}

// Returns false before anything has changed if the swipe may not start. Otherwise the destination
// becomes the top of the stack at once, while the old page stays a child until the pop completes.
bool NavigationController::beginInteractivePop() {
    if (coordinator_ || stack_.size() < 2 || !isViewLoaded() || appearanceState() != AppearanceState::Appeared)
        return false;
    if (auto d = delegate(); d && !d->shouldUseBuiltinInteractionController(*this)) return false;
    auto pop = std::make_shared<InteractivePop>();
    pop->before = stack_;
    pop->from = stack_.back();
    pop->to = stack_[stack_.size() - 2];
    pop->removed = {pop->from};
    pop->bounds = view()->bounds();
    // The stack runs ahead of the finger; a cancel puts it back.
    stack_.pop_back();
    lastOperation_ = NavigationOperation::Pop;
    coordinator_ = std::make_shared<TransitionCoordinator>();
    coordinator_->context_ = {pop->from, pop->to, true, false, kTransitionDuration, true};
    interactive_ = pop;
    auto coord = coordinator_;
    // An early end while the finger is still down commits the pop without animation.
    finishRunning_ = [this, coord] {
        if (coordinator_ == coord && interactive_) endInteractivePop(false, false);
    };
    if (auto d = delegate()) d->willShowViewController(*this, pop->to, true);
    pop->from->beginAppearanceTransition(false, true);
    pop->to->beginAppearanceTransition(true, true);
    pop->toView = pop->to->view();
    pop->fromView = pop->from->isViewLoaded() ? pop->from->view() : nullptr;
    const Rect b = pop->bounds;
    View::performWithoutAnimation([&] {
        pop->toView->setFrame(b.offsetBy(-b.size.width, 0));
        pop->toView->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    });
    if (pop->fromView && pop->fromView->superview() == view()) view()->insertSubviewBelow(pop->toView, pop->fromView);
    else view()->addSubview(pop->toView);
    return true;
}

// At 0.25 of a width of 400 the returning page stands at x = -300 and the leaving one at 100.
// Clamping keeps a drag back past the start from opening a gap.
void NavigationController::updateInteractivePop(double fraction) {
    auto pop = interactive_;
    if (!pop || pop->ended) return;
    pop->fraction = std::clamp(fraction, 0.0, 1.0);
    const Rect b = pop->bounds;
    View::performWithoutAnimation([&] {
        pop->toView->setFrame(b.offsetBy(-b.size.width * (1 - pop->fraction), 0));
        if (pop->fromView) pop->fromView->setFrame(b.offsetBy(b.size.width * pop->fraction, 0));
    });
}

void NavigationController::finishInteractivePop() { endInteractivePop(false, true); }
void NavigationController::cancelInteractivePop() { endInteractivePop(true, true); }

// Decides the outcome once, then settles the pages from where the finger left them.
void NavigationController::endInteractivePop(bool cancelled, bool animated) {
    auto pop = interactive_;
    auto coord = coordinator_;
    if (!pop || pop->ended || !coord) return;
    pop->ended = true;
    // Written before the handlers run, because they learn the outcome from the context.
    coord->context_.cancelled = cancelled;
    coord->context_.interactive = false;
    // Cancelling turns the appearance calls round, so the end calls in completeInteractivePop then
    // tell of the old page appearing and the other disappearing.
    if (cancelled) {
        stack_ = pop->before;
        pop->from->beginAppearanceTransition(true, true);
        pop->to->beginAppearanceTransition(false, true);
    }
    auto ended = std::move(coord->interactionEnded_);
    coord->interactionEnded_.clear();
    for (auto& h : ended) h(coord->context_);
    if (coordinator_ != coord) return;  // a handler brought the change to its end
    const Rect b = pop->bounds;
    // The time follows the distance left: cancelled at 0.25, or finished at 0.75, a quarter of the
    // full duration remains.
    const double left = cancelled ? pop->fraction : 1 - pop->fraction;
    const double duration = animated ? coord->context_.duration * left : 0;
    auto settle = [&] {
        pop->toView->setFrame(cancelled ? b.offsetBy(-b.size.width, 0) : b);
        if (pop->fromView) pop->fromView->setFrame(cancelled ? b : b.offsetBy(b.size.width, 0));
        // The alongside blocks run on a cancel too; the context they get tells them which way the
        // pages go.
        for (auto& a : coord->alongside_) a(coord->context_);
        coord->alongside_.clear();
    };
    coord->started_ = true;
    coord->startTime_ = mediaTime();
    // Shortened to the settling time, from which animateAlongsideTransition works out what is left
    // for a block joining now.
    coord->context_.duration = duration;
    if (duration <= 0) {
        View::performWithoutAnimation(settle);
        completeInteractivePop(cancelled);
        return;
    }
    std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared());
    // Replaces the closure set at the start, which does nothing once the swipe has ended.
    finishRunning_ = [this, coord, pop, cancelled] {
        View::performWithoutAnimation([&] {
            pop->toView->layer()->removeAllAnimations();
            if (pop->fromView) pop->fromView->layer()->removeAllAnimations();
        });
        if (coordinator_ == coord) completeInteractivePop(cancelled);
    };
    View::animate(duration, 0, AnimationOptions::kCurveEaseInOut, settle,
                  [weak, weakCoord = std::weak_ptr<TransitionCoordinator>(coord), cancelled](bool) {
                      auto nav = weak.lock();
                      auto c = weakCoord.lock();
                      if (nav && c && nav->coordinator_ == c) nav->completeInteractivePop(cancelled);
                  });
}

// Taking interactive_ out first makes a second call return without effect.
void NavigationController::completeInteractivePop(bool cancelled) {
    auto pop = std::move(interactive_);
    interactive_.reset();
    if (!pop) return;
    if (!cancelled) {
        finishTransition(pop->from, pop->to, true, true, {}, pop->removed);
        return;
    }
    // From here on the swipe was cancelled: the stack is already restored and no parent changed,
    // so only the views, the appearance calls and the coordinator are left to settle.
    finishRunning_ = nullptr;
    if (pop->toView->superview() == view()) pop->toView->removeFromSuperview();
    View::performWithoutAnimation([&] {
        pop->toView->setFrame(pop->bounds);
        if (pop->fromView) pop->fromView->setFrame(pop->bounds);
    });
    pop->from->endAppearanceTransition();
    pop->to->endAppearanceTransition();
    // As in finishTransition, the coordinator is cleared before its completions run, and queued
    // changes follow them.
    if (auto c = std::move(coordinator_)) {
        coordinator_.reset();
        c->done_ = true;
        auto ctx = c->context_;
        auto completions = std::move(c->completions_);
        for (auto& f : completions) f(ctx);
    }
    runPending();
}

}  // namespace kestros::ui
