#pragma once

// The alert window's root view controller and the transaction that puts the presentable alerts
// into it. The set of alerts changes at once (no animation yet) on the turn after the transaction
// begins: the top one is the alert shown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "kestros/scene/Transaction.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex {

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

class WLXAlertRootViewController : public kestros::ui::ViewController {
public:
    std::string className() const override { return "WLXAlertRootViewController"; }
    void setDelegate(WLXAlertRootViewControllerDelegate* d) { delegate_ = d; }
    const std::vector<kestros::ui::WUISAlertViewControllerPtr>& alertViewControllers() const { return alerts_; }
    // The alert on top; none when only the placeholder shows.
    kestros::ui::WUISAlertViewControllerPtr displayingAlert() const { return alerts_.empty() ? nullptr : alerts_.back(); }
    bool isStackEmpty() const { return alerts_.empty(); }
    // Bottom first. A new top alert is told to the delegate before and after it is displayed.
    void setAlertViewControllers(std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts,
                                 const kestros::ui::WUISAlertTransitionContext& context);

private:
    WLXAlertRootViewControllerDelegate* delegate_ = nullptr;
    std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts_;
};

// The alert window: shown while alerts are up, hidden when the last goes.
class WLXAlertWindow {
public:
    bool isHidden() const { return hidden_; }
    void makeKeyAndVisible() { hidden_ = false; }
    void setHidden(bool h) { hidden_ = h; }
    double level() const { return level_; }
    void setLevel(double l) { level_ = l; }
    const std::string& debugName() const { return debugName_; }
    void setDebugName(std::string n) { debugName_ = std::move(n); }

private:
    bool hidden_ = true;
    double level_ = 0;
    std::string debugName_;
};

// Waits for the window's render commits (two the first time the window shows, so its first frame
// is out) before it sets the view controllers. While it waits the workspace's watchdog is declined
// once; a transaction still waiting after that is stuck and the watchdog takes it.
class WLXSetAlertsTransaction : public HDRSHLTransaction {
public:
    std::string className() const override { return "WLXSetAlertsTransaction"; }
    std::shared_ptr<WLXAlertWindow> window;
    std::weak_ptr<WLXAlertRootViewController> rootViewController;
    std::vector<kestros::ui::WUISAlertViewControllerPtr> viewControllers;
    bool animated = true;
    bool defersAnimation = false;
    bool clearsAllAlertsForApplicationLaunch = false;
    kestros::ui::WUISAlertTransitionContext transitionContext;
    std::function<void()> willBeginHandler;
    std::function<void()> didEndHandler;

    static constexpr const char* kSetViewControllersMilestone = "WillSetViewControllers";
    bool shouldWatchdog(std::string* reason) override;

protected:
    void _begin() override;

private:
    void waitForCommits(int remaining);
    void setViewControllers();
    int watchdogDeclines_ = 0;
};

}  // namespace whirlex
