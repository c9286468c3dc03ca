#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/ui/Gesture.h"
#include "kestros/ui/ViewController.h"

namespace kestros::ui {

class NavigationController;

// What an animation alongside a transition sees.
struct TransitionContext {
    ViewControllerPtr from;
    ViewControllerPtr to;
    bool animated = false;
    bool cancelled = false;
    double duration = 0;
    // Driven by a finger (the interactive back swipe) until the interaction ends.
    bool interactive = false;
};

// What a custom page animation works with: the two pages, the view that holds them during the
// change, their frames at the end, and the call that ends the change.
class ContextTransitioning : public std::enable_shared_from_this<ContextTransitioning> {
public:
    const ViewControllerPtr& fromViewController() const { return from_; }
    const ViewControllerPtr& toViewController() const { return to_; }
    const ViewPtr& containerView() const { return container_; }
    // Where a page ends up: the container's bounds for the incoming page, nothing (zero) for the
    // outgoing one.
    Rect finalFrameForViewController(const ViewControllerPtr& vc) const;
    Rect initialFrameForViewController(const ViewControllerPtr& vc) const;
    bool isAnimated() const { return true; }
    bool isInteractive() const { return false; }
    bool transitionWasCancelled() const { return false; }
    // The animation calls this once, when its pages are in place (true: the change happened). An
    // animation that ends later keeps the context with shared_from_this().
    void completeTransition(bool didComplete);
    bool isComplete() const { return completed_; }

private:
    friend class NavigationController;
    ViewControllerPtr from_, to_;
    ViewPtr container_;
    Rect finalFrame_;
    std::function<void(bool)> onComplete_;
    bool completed_ = false;
};

// An object that animates one page change in place of the sliding one.
class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(const ContextTransitioning& context) = 0;
    virtual void animateTransition(ContextTransitioning& context) = 0;
};
using AnimatedTransitioningPtr = std::shared_ptr<AnimatedTransitioning>;

// Exists while an animated stack change runs.
class TransitionCoordinator {
public:
    using Block = std::function<void(const TransitionContext&)>;
    // The animation block runs inside the transition's animation (its changes animate with it);
    // the completion after the transition. Returns false when the transition is already over.
    bool animateAlongsideTransition(Block animation, Block completion = {});
    const TransitionContext& context() const { return context_; }
    // Runs when the finger lets go of an interactive change (the context says whether it was
    // cancelled), before the pages settle; at once for a change that is not interactive.
    void notifyWhenInteractionEnds(Block handler);
    bool isInteractive() const { return context_.interactive; }
    bool isCancelled() const { return context_.cancelled; }

private:
    friend class NavigationController;
    TransitionContext context_;
    std::vector<Block> alongside_;
    std::vector<Block> completions_;
    std::vector<Block> interactionEnded_;
    bool started_ = false;
    double startTime_ = 0;
    bool done_ = false;
};

enum class NavigationOperation { None = 0, Push = 1, Pop = 2 };

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& nav, const ViewControllerPtr& vc, bool animated) {}
    virtual void didShowViewController(NavigationController& nav, const ViewControllerPtr& vc, bool animated) {}
    // Asked before an animated change, before willShowViewController: an object that animates it
    // instead of the slide, or none for the slide.
    virtual AnimatedTransitioningPtr animationControllerForOperation(NavigationController& nav, NavigationOperation op,
                                                                     const ViewControllerPtr& from,
                                                                     const ViewControllerPtr& to) {
        return nullptr;
    }
    // Asked when a back swipe starts: false keeps the swipe from popping.
    virtual bool shouldUseBuiltinInteractionController(NavigationController& nav) { return true; }
};

// A stack of view controllers; the top one's view fills the navigation controller's view.
// Animated changes slide the views horizontally for kTransitionDuration (ease in-out), or run the
// animation object the delegate answers for them, and keep a transition coordinator meanwhile
// (it exists already when the delegate hears willShowViewController). A change asked for during a
// running transition waits for it. Changes that leave the top controller as it is report nothing
// to the delegate.
class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> create(ViewControllerPtr root = nullptr);

    static constexpr double kTransitionDuration = 0.35;
    // How long the toolkit takes to show or hide a navigation bar.
    static constexpr double kHideShowBarDuration = 0.2;

    void pushViewController(const ViewControllerPtr& vc, bool animated);
    ViewControllerPtr popViewController(bool animated);
    // The same; completion runs when this pop's own page change has ended, also when the pop had
    // to wait for a running change first; at once when the pop (when it runs) starts no animated
    // change. A waiting pop answers none.
    ViewControllerPtr popViewController(bool animated, std::function<void()> completion);
    std::vector<ViewControllerPtr> popToViewController(const ViewControllerPtr& vc, bool animated);
    std::vector<ViewControllerPtr> popToRootViewController(bool animated);
    void setViewControllers(std::vector<ViewControllerPtr> vcs, bool animated);

    const std::vector<ViewControllerPtr>& viewControllers() const { return stack_; }
    ViewControllerPtr topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top controller, or what it presents.
    ViewControllerPtr visibleViewController() const;
    std::shared_ptr<TransitionCoordinator> transitionCoordinator() const { return coordinator_; }

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }

    // The kind of the last change that showed another page (none before the first).
    NavigationOperation lastOperation() const { return lastOperation_; }
    // A finger drives the running change.
    bool isInteractiveTransition() const { return coordinator_ && coordinator_->context_.interactive; }

    // The back swipe: a pan from the left edge of the navigation controller's view pops the top
    // page as the finger moves; letting go past half the width (or quickly to the right) ends
    // the pop, otherwise it is cancelled and the page comes back. Off unless enabled; a delegate
    // can still refuse it when it starts.
    void setInteractivePopEnabled(bool enabled);
    bool isInteractivePopEnabled() const { return interactivePopEnabled_; }
    const GestureRecognizerPtr& interactivePopGestureRecognizer();
    // The swipe's steps, also callable without touches: begin (false when nothing can be popped
    // or a change runs), move to a fraction of the width, then end or cancel.
    bool beginInteractivePop();
    void updateInteractivePop(double fraction);
    void finishInteractivePop();
    void cancelInteractivePop();
    static constexpr double kInteractivePopEdgeWidth = 20;

    // Runs block with stack changes made at once even while a transition runs: the running
    // transition is brought to its end first instead of the change waiting for it.
    static void performWithoutDeferringTransitions(const std::function<void()>& block);

    // This toolkit's navigation controller draws no bar; the flag is kept for callers that hide it.
    bool isNavigationBarHidden() const { return navigationBarHidden_; }
    void setNavigationBarHidden(bool hidden) { navigationBarHidden_ = hidden; }

    void viewDidLoad() override;
    std::string className() const override { return "NavigationController"; }

    NavigationController() = default;

protected:
    std::vector<ViewControllerPtr> appearanceChildren() const override;

private:
    void changeStack(std::vector<ViewControllerPtr> next, bool animated, NavigationOperation op);
    // Whether a change asked for now waits for the running transition (inside
    // performWithoutDeferringTransitions the running one is brought to its end first).
    bool deferChange();
    void startSlide(const ViewControllerPtr& from, const ViewControllerPtr& to, const ViewPtr& toView,
                    const ViewPtr& fromView, double dir, const std::vector<ViewControllerPtr>& added,
                    const std::vector<ViewControllerPtr>& removed);
    void startCustom(const AnimatedTransitioningPtr& animator, const std::shared_ptr<ContextTransitioning>& context,
                     const std::vector<ViewControllerPtr>& added, const std::vector<ViewControllerPtr>& removed);
    void endInteractivePop(bool cancelled, bool animated);
    void completeInteractivePop(bool cancelled);
    void handlePopGesture(GestureRecognizer& g);
    void finishTransition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated, bool visible,
                          const std::vector<ViewControllerPtr>& added, const std::vector<ViewControllerPtr>& removed);
    void runPending();

    std::vector<ViewControllerPtr> stack_;
    std::shared_ptr<TransitionCoordinator> coordinator_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::deque<std::function<void()>> pending_;
    NavigationOperation lastOperation_ = NavigationOperation::None;
    bool interactivePopEnabled_ = false;
    GestureRecognizerPtr popGesture_;
    bool navigationBarHidden_ = false;
    struct InteractivePop;
    std::shared_ptr<InteractivePop> interactive_;
    bool gestureDrivesPop_ = false;
    std::shared_ptr<ContextTransitioning> customContext_;
    // Brings the running transition to its end now (its completions run).
    std::function<void()> finishRunning_;
};

}  // namespace kestros::ui
