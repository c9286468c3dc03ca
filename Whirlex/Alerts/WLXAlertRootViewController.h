#pragma once

// The alert window, its root view controller and the transaction that changes the alerts in it.
// The root view controller keeps the presentable alerts over a placeholder in a navigation stack
// controller; each change of the top alert is a push or a pop animated in two halves by the
// alerts' own animators, one after the other. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/Transaction.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

// Why alerts appear and disappear in one change (handed unchanged to the alerts' animators as
// their reason), and the custom animator of a replacement.
//   appearing: 0 no particular cause, 1 activated, uncovered by a crown dismissal or brought in
//   by a replacement; disappearing: 0 no particular cause, 1 replaced, 2 an application is being
//   launched, 3 dismissed by a crown press, 4 covered or displaced by a newly activated alert.
using WLXAlertTransitionContext = kestros::ui::WUISAlertTransitionContext;

inline constexpr const char* kWLXCancelSetAlertsTransactionsNotification = "WLXCancelSetAlertsTransactionsNotification";

// Puts the alert's view at its final frame in the container (takes it out for the zero
// rectangle), at once.
class WLXAlertNullAnimator : public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    bool sendsContentToBack() const { return sendsContentToBack_; }
    void setSendsContentToBack(bool s) { sendsContentToBack_ = s; }
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr&) override { return 0; }
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;

private:
    bool sendsContentToBack_ = false;
};

// The empty alert at the bottom of every stack.
class WLXPlaceholderAlertViewController : public kestros::ui::WUISAlertViewController {
public:
    WLXPlaceholderAlertViewController() : WUISAlertViewController("", 0) {}
    std::string className() const override { return "WLXPlaceholderAlertViewController"; }
    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
};

class WLXAlertTransitionAnimator;
class WLXAlertTransitionAnimatorDelegate {
public:
    virtual ~WLXAlertTransitionAnimatorDelegate() = default;
    virtual void alertTransitionAnimatorWillBeginDisplayingAppearingAlert(WLXAlertTransitionAnimator&,
                                                                          const kestros::ui::WUISAlertViewControllerPtr&) = 0;
};

// Transition styles.
inline constexpr uint32_t kWLXAlertTransitionStylePresentOver = 0;
inline constexpr uint32_t kWLXAlertTransitionStyleReveal = 1;
inline constexpr uint32_t kWLXAlertTransitionStyleReplace = 2;

// One push or pop of the alert stack, split into a starting and an ending half, each run by an
// alert's own animator (a fade or no animation where it has none).
class WLXAlertTransitionAnimator : public WLXAnimatedTransitioning,
                                   public std::enable_shared_from_this<WLXAlertTransitionAnimator> {
public:
    WLXAlertTransitionAnimator(kestros::ui::WUISAlertViewControllerPtr appearing,
                               kestros::ui::WUISAlertViewControllerPtr disappearing, uint32_t transitionStyle,
                               WLXAlertTransitionContext transitionContext);
    double transitionDuration(const WLXTransitionContextPtr& context) override;
    void animateTransition(const WLXTransitionContextPtr& context) override;

    uint32_t transitionStyle() const { return style_; }
    const WLXAlertTransitionContext& transitionContext() const { return context_; }
    void setDelegate(std::weak_ptr<WLXAlertTransitionAnimatorDelegate> d) { delegate_ = std::move(d); }
    const kestros::ui::WUISAlertViewControllerPtr& appearingViewController() const { return appearing_; }
    const kestros::ui::WUISAlertViewControllerPtr& startingViewController() const { return startingVC_; }
    const kestros::ui::WUISAlertViewControllerPtr& endingViewController() const { return endingVC_; }
    const kestros::ui::WUISAlertAnimatorPtr& startingAnimator() const { return startingAnimator_; }
    const kestros::ui::WUISAlertAnimatorPtr& endingAnimator() const { return endingAnimator_; }
    const kestros::ui::WUISAlertAnimatedTransitionContextPtr& startingContext() const { return startingContext_; }
    const kestros::ui::WUISAlertAnimatedTransitionContextPtr& endingContext() const { return endingContext_; }

private:
    void configureAlertContextsWithContext(const WLXTransitionContextPtr& context);
    void tellDelegateWillShowAppearingAlert();

    WLXAlertTransitionContext context_;
    uint32_t style_;
    std::weak_ptr<WLXAlertTransitionAnimatorDelegate> delegate_;
    kestros::ui::WUISAlertViewControllerPtr startingVC_, endingVC_, appearing_;
    kestros::ui::WUISAlertAnimatorPtr startingAnimator_, endingAnimator_;
    kestros::ui::WUISAlertAnimatedTransitionContextPtr startingContext_, endingContext_;
};

class WLXAlertRootViewController;
class WLXAlertRootViewControllerDelegate {
public:
    virtual ~WLXAlertRootViewControllerDelegate() = default;
    virtual void alertRootViewControllerWillPresentAlert(WLXAlertRootViewController&,
                                                         const kestros::ui::WUISAlertViewControllerPtr&) {}
    virtual void alertRootViewControllerWillBeginDisplayingAlert(WLXAlertRootViewController&,
                                                                 const kestros::ui::WUISAlertViewControllerPtr&) {}
    virtual void alertRootViewControllerDidPresentAlert(WLXAlertRootViewController&,
                                                        const kestros::ui::WUISAlertViewControllerPtr&) {}
    virtual void alertRootViewControllerWillBeginCustomTransition(WLXAlertRootViewController&,
                                                                  const kestros::ui::WUISAlertViewControllerPtr& from,
                                                                  const kestros::ui::WUISAlertViewControllerPtr& to,
                                                                  const kestros::ui::WUISAlertToAlertAnimatorPtr&) {}
};

// Adopted by the running set-alerts transaction.
class WLXAlertRootViewControllerNavigationDelegate {
public:
    virtual ~WLXAlertRootViewControllerNavigationDelegate() = default;
    virtual void alertRootViewControllerWillFinishWithoutUpdatingDisplay(WLXAlertRootViewController&) {}
    virtual void alertRootViewControllerWillShowViewController(WLXAlertRootViewController&,
                                                               const kestros::ui::ViewControllerPtr&, bool animated) {}
    virtual void alertRootViewControllerDidShowViewController(WLXAlertRootViewController&,
                                                              const kestros::ui::ViewControllerPtr&, bool animated) {}
    virtual void alertRootViewControllerWillPerformAnimatedTransition(WLXAlertRootViewController&,
                                                                      const WLXAnimatedTransitioningPtr&) {}
    virtual void alertRootViewControllerWillDeferSetViewControllers(WLXAlertRootViewController&) {}
    virtual void alertRootViewControllerDidSetViewControllers(WLXAlertRootViewController&) {}
};

class WLXAlertWindowHitTestDelegate {
public:
    virtual ~WLXAlertWindowHitTestDelegate() = default;
    virtual bool hitTestOnTopView() = 0;
};

class WLXAlertRootViewController : public kestros::ui::ViewController,
                                   public WLXNavigationStackControllerDelegate,
                                   public WLXAlertTransitionAnimatorDelegate,
                                   public WLXAlertWindowHitTestDelegate,
                                   public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    static std::shared_ptr<WLXAlertRootViewController> create();
    ~WLXAlertRootViewController() override;
    std::string className() const override { return "WLXAlertRootViewController"; }

    void setDelegate(WLXAlertRootViewControllerDelegate* d) { delegate_ = d; }
    WLXAlertRootViewControllerDelegate* delegate() const { return delegate_; }
    void setNavigationDelegate(std::weak_ptr<WLXAlertRootViewControllerNavigationDelegate> d) { navigationDelegate_ = std::move(d); }
    std::shared_ptr<WLXAlertRootViewControllerNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }

    // The presentable alerts, bottom first, without the placeholder.
    const std::vector<kestros::ui::WUISAlertViewControllerPtr>& alertViewControllers() const { return alerts_; }
    std::vector<kestros::ui::ViewControllerPtr> navigationStack() const;
    bool isStackEmpty() const { return alerts_.empty(); }
    // The navigation stack controller's top; none while only the placeholder is there.
    kestros::ui::WUISAlertViewControllerPtr displayingAlert() const;
    bool hasPendingCompletionBlock() const { return static_cast<bool>(pendingCompletion_); }
    const std::shared_ptr<WLXNavigationStackController>& navigationController() const { return nav_; }
    const kestros::ui::WUISAlertViewControllerPtr& placeholderViewController() const { return placeholder_; }

    void setAlertViewControllers(std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts) {
        setAlertViewControllers(std::move(alerts), false, WLXAlertTransitionContext{}, nullptr);
    }
    // The completion runs once, when the navigation stack has shown the new top (at once when
    // nothing visible changes); a completion still pending from an earlier change is dropped.
    void setAlertViewControllers(std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts, bool animated,
                                 const WLXAlertTransitionContext& context, std::function<void()> completion);

    // The crown, while the alert window has it: tap (2) and double tap (3) of button 1.
    using kestros::wlx::WLXPIButtonHandlerProtocol::handleButton;
    bool handleButton(uint32_t buttons, int eventType) override;
    bool hitTestOnTopView() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool canBecomeFirstResponder() const override { return true; }

    void navigationControllerWillShowViewController(WLXNavigationStackController&, const kestros::ui::ViewControllerPtr& vc,
                                                    bool animated) override;
    void navigationControllerDidShowViewController(WLXNavigationStackController&, const kestros::ui::ViewControllerPtr& vc,
                                                   bool animated) override;
    WLXAnimatedTransitioningPtr navigationControllerAnimationControllerForOperation(
        WLXNavigationStackController&, int operation, const kestros::ui::ViewControllerPtr& from,
        const kestros::ui::ViewControllerPtr& to) override;
    void alertTransitionAnimatorWillBeginDisplayingAppearingAlert(WLXAlertTransitionAnimator&,
                                                                  const kestros::ui::WUISAlertViewControllerPtr& alert) override;

    // A frozen root layer is a programming error; tests replace what the shell then does.
    static void setFrozenLayerFailureHandlerForTests(std::function<void(const std::string& message)> handler);

    WLXAlertRootViewController() = default;

private:
    void didCreate();
    void layerWasFrozen(const kestros::notify::Notification& n);
    void updateNavigationLogWithViewControllers(const std::vector<kestros::ui::ViewControllerPtr>& stack);
    void performSet(std::vector<kestros::ui::ViewControllerPtr> stack, bool animated, bool topUnchanged);
    void tellDelegateWillBeginDisplayingAlert(const kestros::ui::ViewControllerPtr& vc);
    void finishWithoutAnimation();
    void didCompleteTransition();

    WLXAlertRootViewControllerDelegate* delegate_ = nullptr;
    std::weak_ptr<WLXAlertRootViewControllerNavigationDelegate> navigationDelegate_;
    std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts_;
    std::shared_ptr<WLXNavigationStackController> nav_;
    std::optional<WLXAlertTransitionContext> pendingTransitionContext_;
    kestros::ui::WUISAlertViewControllerPtr placeholder_ = std::make_shared<WLXPlaceholderAlertViewController>();
    std::function<void()> pendingCompletion_;
    bool alertShown_ = false;
    kestros::notify::ObserverToken frozenObserver_{};
};

// The alert window: a window of its own over everything (alert level + 1000) whose root view
// controller is the alert root view controller. Touches on its empty parts go through to the
// windows below unless the alert on screen consumes all touches.
class WLXAlertWindow {
public:
    static std::shared_ptr<WLXAlertWindow> create();
    const kestros::ui::WindowPtr& window() const { return window_; }
    bool isHidden() const { return window_->isHidden(); }
    void makeKeyAndVisible();
    // Hiding the key alert window gives the key back to the window that had it.
    void setHidden(bool h);
    double level() const { return window_->level(); }
    void setLevel(double l) { window_->setLevel(l); }
    const std::string& debugName() const { return debugName_; }
    void setDebugName(std::string n) { debugName_ = std::move(n); }
    void setRootViewController(const std::shared_ptr<kestros::ui::ViewController>& vc) { window_->setRootViewController(vc); }
    void setHitTestDelegate(std::weak_ptr<WLXAlertWindowHitTestDelegate> d) { hitTestDelegate_ = std::move(d); }
    bool accessibilityViewIsModal() const { return true; }
    // A point in the window's coordinates; none lets the touch go to the windows below.
    kestros::ui::ViewPtr hitTest(kestros::ui::Point p);

private:
    kestros::ui::WindowPtr window_;
    std::weak_ptr<kestros::ui::Window> previousKeyWindow_;
    std::string debugName_;
    std::weak_ptr<WLXAlertWindowHitTestDelegate> hitTestDelegate_;
};

class WLXAlertBackgroundProvider;
// What lies behind a coming alert: the screen while it is on; otherwise the shell's main window,
// with the alert window over it when other alerts remain under the coming one.
std::shared_ptr<WLXAlertBackgroundProvider> WLXWhirlexBackgroundProviderIncludingAlertWindow(bool includingAlertWindow);

// Puts the manager's new list of alerts into the root view controller, once the alert window has
// been committed (twice when it is shown for the first time, so that its first frame is out).
// Completes when the view controllers are set and the root view controller called back.
class WLXSetAlertsTransaction : public HDRSHLTransaction,
                                public WLXAlertRootViewControllerNavigationDelegate {
public:
    WLXSetAlertsTransaction();
    ~WLXSetAlertsTransaction() override;
    std::string className() const override { return "WLXSetAlertsTransaction"; }

    // Both the manager's: the root view controller holds the transaction while it changes.
    std::weak_ptr<WLXAlertWindow> window;
    std::weak_ptr<WLXAlertRootViewController> rootViewController;
    std::vector<kestros::ui::WUISAlertViewControllerPtr> viewControllers;
    bool animated = true;
    bool defersAnimation = false;
    bool clearsAllAlertsForApplicationLaunch = false;
    WLXAlertTransitionContext transitionContext;
    std::function<void()> willBeginHandler;
    std::function<void()> didEndHandler;

    static constexpr const char* kWillSetViewControllersMilestone = "WillSetViewControllers";
    static constexpr const char* kDidSetViewControllersMilestone = "DidSetViewControllers";
    static constexpr const char* kCompletionBlockCalledMilestone = "CompletionBlockCalled";

    bool isCancelled() const { return cancelled_; }
    const std::shared_ptr<WLXClockAssertion>& transitionPauseAssertion() const { return pauseAssertion_; }
    bool shouldWatchdog(std::string* reason) override;
    void performSetViewControllers();

    void alertRootViewControllerWillFinishWithoutUpdatingDisplay(WLXAlertRootViewController&) override;
    void alertRootViewControllerWillShowViewController(WLXAlertRootViewController&, const kestros::ui::ViewControllerPtr&,
                                                       bool animated) override;
    void alertRootViewControllerDidShowViewController(WLXAlertRootViewController&, const kestros::ui::ViewControllerPtr&,
                                                      bool animated) override;
    void alertRootViewControllerWillPerformAnimatedTransition(WLXAlertRootViewController&,
                                                              const WLXAnimatedTransitioningPtr&) override;
    void alertRootViewControllerWillDeferSetViewControllers(WLXAlertRootViewController&) override;
    void alertRootViewControllerDidSetViewControllers(WLXAlertRootViewController&) override;

    std::map<std::string, std::string> _customizedDescriptionProperties() const override;

protected:
    void _willBegin() override;
    void _begin() override;
    void _didComplete() override;

private:
    void handleCancelNotification(const kestros::notify::Notification& n);
    bool isCancellable() const { return !clearsAllAlertsForApplicationLaunch; }
    void waitForCommits(int remaining);
    void createPauseAssertionIfNeeded();

    bool cancelled_ = false;
    int watchdogDeclines_ = 0;
    std::shared_ptr<WLXClockAssertion> pauseAssertion_;
    kestros::notify::ObserverToken cancelObserver_{};
};

}  // namespace whirlex
