#pragma once

// View changes animated by animators that follow a transition context, but driven by the shell's
// transactions so that the workspace knows when a change is over.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace whirlex {

inline constexpr const char* WLXTransitionContextFromViewControllerKey = "from";
inline constexpr const char* WLXTransitionContextToViewControllerKey = "to";
// The toolkit's current-context presentation style.
inline constexpr int32_t WLXPresentationStyleCurrentContext = 3;
// Cross-dissolve, animated content allowed, ease in-out.
inline constexpr uint32_t WLXCrossfadeTransitionOptions = 0x500080;
inline constexpr double WLXCrossfadeDuration = 0.3;

class WLXViewControllerTransitionContext {
public:
    bool isComplete() const { return complete_; }
    bool isAnimated() const { return animated; }
    bool isInteractive() const { return interactive; }
    bool transitionWasCancelled() const { return cancelled_; }

    kestros::ui::ViewControllerPtr viewControllerForKey(const std::string& key) const;
    kestros::ui::ViewPtr viewForKey(const std::string& key) const;
    // The stored frame for the from or the to controller (by identity), else the zero rectangle.
    kestros::ui::Rect initialFrameForViewController(const kestros::ui::ViewControllerPtr& vc) const;
    kestros::ui::Rect finalFrameForViewController(const kestros::ui::ViewControllerPtr& vc) const;
    // The handler runs at most once.
    void completeTransition(bool didComplete);
    void updateInteractiveTransition(double) {}
    void finishInteractiveTransition() {}
    void cancelInteractiveTransition() {}

    bool animated = false;
    bool interactive = false;
    kestros::ui::ViewPtr containerView;
    int32_t presentationStyle = WLXPresentationStyleCurrentContext;
    std::function<void(bool)> completeTransitionHandler;
    kestros::ui::ViewControllerPtr fromViewController, toViewController;
    kestros::ui::ViewPtr fromView, toView;
    kestros::ui::Rect initialFrameForFromViewController, finalFrameForFromViewController;
    kestros::ui::Rect initialFrameForToViewController, finalFrameForToViewController;
    kestros::ui::AffineTransform targetTransform;

private:
    bool complete_ = false;
    bool cancelled_ = false;
};
using WLXTransitionContextPtr = std::shared_ptr<WLXViewControllerTransitionContext>;

// The toolkit's animated-transitioning interface.
class WLXAnimatedTransitioning {
public:
    virtual ~WLXAnimatedTransitioning() = default;
    virtual double transitionDuration(const WLXTransitionContextPtr& context) = 0;
    virtual void animateTransition(const WLXTransitionContextPtr& context) = 0;
    virtual void animationEnded(bool) {}
};
using WLXAnimatedTransitioningPtr = std::shared_ptr<WLXAnimatedTransitioning>;

// A zero frame takes the view out of the container; any other frame places it there.
void WLXConfigureViewInContainer(const kestros::ui::ViewPtr& view, const kestros::ui::ViewPtr& container,
                                 const kestros::ui::Rect& frame);

class WLXViewControllerNullTransitionAnimator : public WLXAnimatedTransitioning {
public:
    double transitionDuration(const WLXTransitionContextPtr&) override { return 0; }
    void animateTransition(const WLXTransitionContextPtr& context) override;
};

// One transition of the shell's stack controller; completes when the animator completes it.
class WLXNavigationStackTransaction : public HDRSHLTransaction {
public:
    void setTransitionContext(WLXTransitionContextPtr c) { context_ = std::move(c); }
    void setAnimator(WLXAnimatedTransitioningPtr a) { animator_ = std::move(a); }
    const WLXTransitionContextPtr& transitionContext() const { return context_; }
    const WLXAnimatedTransitioningPtr& animator() const { return animator_; }
    std::string className() const override { return "WLXNavigationStackTransaction"; }

protected:
    void _begin() override;

private:
    WLXTransitionContextPtr context_;
    WLXAnimatedTransitioningPtr animator_;
};

class WLXNavigationTransactionAnimatorDelegate {
public:
    virtual ~WLXNavigationTransactionAnimatorDelegate() = default;
    virtual void completeAnimationToViewController(const kestros::ui::ViewControllerPtr& vc) = 0;
    virtual kestros::ui::ViewPtr containerView() = 0;
};

// Transactions that animate a navigation (crossfade, icon-field zooms, application transitions).
class WLXNavigationTransactionAnimator {
public:
    virtual ~WLXNavigationTransactionAnimator() = default;
    std::shared_ptr<WLXNavigationTransactionAnimatorDelegate> navigationTransactionAnimatorDelegate() const {
        return animatorDelegate_.lock();
    }
    void setNavigationTransactionAnimatorDelegate(std::weak_ptr<WLXNavigationTransactionAnimatorDelegate> d) {
        animatorDelegate_ = std::move(d);
    }

private:
    std::weak_ptr<WLXNavigationTransactionAnimatorDelegate> animatorDelegate_;
};

// Lets a transaction-based animator answer the toolkit's navigation controller.
class WLXViewControllerTransitioningTransactionAdapter : public HDRSHLTransaction,
                                                         public WLXAnimatedTransitioning,
                                                         public WLXNavigationTransactionAnimatorDelegate {
public:
    // The animator is a transaction that adopts WLXNavigationTransactionAnimator.
    static std::shared_ptr<WLXViewControllerTransitioningTransactionAdapter> create(const kestros::scene::TransactionPtr& animator);
    double transitionDuration(const WLXTransitionContextPtr& context) override;
    void animateTransition(const WLXTransitionContextPtr& context) override;
    void completeAnimationToViewController(const kestros::ui::ViewControllerPtr& vc) override;
    kestros::ui::ViewPtr containerView() override;
    const WLXTransitionContextPtr& context() const { return context_; }
    const kestros::scene::TransactionPtr& animator() const { return animator_; }
    std::string className() const override { return "WLXViewControllerTransitioningTransactionAdapter"; }

protected:
    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

private:
    void cleanupViewHierarchyForCompletion(bool completed);
    kestros::scene::TransactionPtr animator_;
    WLXTransitionContextPtr context_;
};

// Crossfades from one controller's view to another's in 0.3 s and activates or deactivates the
// application on the way.
class WLXCrossfadeTransaction : public HDRSHLTransaction, public WLXNavigationTransactionAnimator {
public:
    WLXCrossfadeTransaction(kestros::ui::ViewControllerPtr from, kestros::ui::ViewControllerPtr to)
        : from_(std::move(from)), to_(std::move(to)) {}
    const kestros::ui::ViewControllerPtr& fromViewController() const { return from_; }
    const kestros::ui::ViewControllerPtr& toViewController() const { return to_; }
    static kestros::ui::ViewPtr wrapperViewForView(const kestros::ui::ViewPtr& view, kestros::ui::Size size);
    std::string className() const override { return "WLXCrossfadeTransaction"; }

protected:
    void _begin() override;

private:
    void addActivationTransactionIfNeeded();
    void addDeactivationTransactionIfNeeded();
    kestros::ui::ViewControllerPtr from_, to_;
};

// Completes after the next render commit; never watched.
class WLXAfterCATransactionCommitTransaction : public HDRSHLTransaction {
public:
    bool shouldWatchdog(std::string* reason) override;
    std::string className() const override { return "WLXAfterCATransactionCommitTransaction"; }

protected:
    void _begin() override;
};

// Animation transactions: a tree whose root begins the animation once its dependencies have
// completed, drawn in one shared window above the alerts.
class WLXUIAnimationTransaction : public HDRSHLTransaction, public kestros::scene::TransactionObserver {
public:
    kestros::ui::WindowPtr animationWindow();
    void addDependency(const kestros::scene::TransactionPtr& dependency);
    const std::set<kestros::scene::TransactionPtr>& dependencies() const { return dependencies_; }
    virtual void beginAnimation() {}
    void endAnimation();
    bool isAnimating() const;
    bool animationHasBegun() const { return begun_; }
    std::shared_ptr<WLXUIAnimationTransaction> parentAnimation() const { return parentAnimation_.lock(); }
    void addChildTransaction(const kestros::scene::TransactionPtr& child) override;
    void removeChildTransaction(const kestros::scene::TransactionPtr& child) override;
    void transactionDidComplete(kestros::scene::Transaction& t) override;
    virtual void transactionGroupDidComplete(kestros::scene::Transaction&) {}
    std::string className() const override { return "WLXUIAnimationTransaction"; }

protected:
    void _begin() override;
    // The base class itself waits for no animation.
    virtual bool isBaseAnimationClass() const { return true; }

private:
    void tryBeginAnimation();
    std::shared_ptr<WLXUIAnimationTransaction> rootAnimation();
    kestros::ui::WindowPtr window_;
    std::set<kestros::scene::TransactionPtr> dependencies_;
    std::weak_ptr<WLXUIAnimationTransaction> parentAnimation_;
    bool begun_ = false;
};

class WLXUIAppToAppAnimationTransaction : public WLXUIAnimationTransaction {
public:
    WLXUIAppToAppAnimationTransaction(HDRSHLApplicationPtr from, HDRSHLApplicationPtr to)
        : fromApplication_(std::move(from)), toApplication_(std::move(to)) {}
    const HDRSHLApplicationPtr& fromApplication() const { return fromApplication_; }
    const HDRSHLApplicationPtr& toApplication() const { return toApplication_; }
    std::string className() const override { return "WLXUIAppToAppAnimationTransaction"; }

protected:
    bool isBaseAnimationClass() const override { return false; }

private:
    HDRSHLApplicationPtr fromApplication_, toApplication_;
};

// The workspace transaction a navigation carries under one of the context keys.
kestros::scene::TransactionPtr WLXContextTransactionForKey(const HDRSHLTransaction& t, const char* key);

}  // namespace whirlex
