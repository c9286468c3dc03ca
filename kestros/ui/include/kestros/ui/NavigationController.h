#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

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
};

// Exists while an animated stack change runs.
class TransitionCoordinator {
public:
    using Block = std::function<void(const TransitionContext&)>;
    // The animation block runs inside the transition's animation (its changes animate with it);
    // the completion after the transition. Returns false when the transition is already over.
    bool animateAlongsideTransition(Block animation, Block completion = {});
    const TransitionContext& context() const { return context_; }

private:
    friend class NavigationController;
    TransitionContext context_;
    std::vector<Block> alongside_;
    std::vector<Block> completions_;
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
};

// A stack of view controllers; the top one's view fills the navigation controller's view.
// Animated changes slide the views horizontally for kTransitionDuration (ease in-out) and keep a
// transition coordinator meanwhile. A change asked for during a running transition waits for
// it. Changes that leave the top controller as it is report nothing to the delegate.
class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> create(ViewControllerPtr root = nullptr);

    static constexpr double kTransitionDuration = 0.35;

    void pushViewController(const ViewControllerPtr& vc, bool animated);
    ViewControllerPtr popViewController(bool animated);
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

    void viewDidLoad() override;
    std::string className() const override { return "NavigationController"; }

    NavigationController() = default;

protected:
    std::vector<ViewControllerPtr> appearanceChildren() const override;

private:
    void changeStack(std::vector<ViewControllerPtr> next, bool animated, NavigationOperation op);
    void finishTransition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated, bool visible,
                          const std::vector<ViewControllerPtr>& added, const std::vector<ViewControllerPtr>& removed);
    void runPending();

    std::vector<ViewControllerPtr> stack_;
    std::shared_ptr<TransitionCoordinator> coordinator_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::deque<std::function<void()>> pending_;
};

}  // namespace kestros::ui
