#pragma once

// The outermost transaction of every navigation the shell carries out: it makes sure that the
// workspace transaction that really changes the foreground application exists and has run before
// it completes, holds the view change back while alerts are dismissed when they must go first,
// and keeps the screen on while it runs.

#include <functional>
#include <memory>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"

namespace whirlex {

// Told when the context switch whose tree holds it has completed.
class WLXUITransactionGroupObserver {
public:
    virtual ~WLXUITransactionGroupObserver() = default;
    virtual void transactionGroupDidComplete(kestros::scene::Transaction& group) = 0;
};

class WLXContextSwitchTransaction : public HDRSHLTransaction, public WLXAlertDismissalReceiver {
public:
    explicit WLXContextSwitchTransaction(HDRSHLApplicationPtr destination = nullptr);
    ~WLXContextSwitchTransaction() override;

    void setMainViewUpdateTransaction(kestros::scene::TransactionPtr t) { mainViewUpdate_ = std::move(t); }
    const kestros::scene::TransactionPtr& mainViewUpdateTransaction() const { return mainViewUpdate_; }
    void setAlertDismissalTransaction(kestros::scene::TransactionPtr t, bool runsSimultaneouslyWithLaunchAnimation) override;
    bool hasChildTransactionOfClass(const std::string& className) const override;
    const kestros::scene::TransactionPtr& alertDismissalTransaction() const { return alertDismissal_; }

    WLXNavigationRequestPtr navigationRequest() const;
    HDRSHLApplicationPtr expectedVisibleApplicationOnCompletion() const;
    bool isChangingTopmostApplication() const;
    kestros::scene::TransactionPtr contextWorkspaceTransaction() const;
    kestros::scene::TransactionPtr unstartedWorkspaceTransaction() const;
    bool hasExistingWorkspaceTransactionToShell() const;
    bool shouldDismissAlerts() const;
    void enumerateAllChildrenWithBlock(const std::function<void(const kestros::scene::TransactionPtr&)>& block);
    bool holdsAppLaunchClockAssertion() const { return appLaunchAssertion_ != nullptr; }
    std::string className() const override { return "WLXContextSwitchTransaction"; }

    // The neighbours a switch talks to; each may be left unset.
    struct Hooks {
        // Screen-on assertion: reason, force, seconds.
        std::function<void(int, bool, double)> takeScreenOnAssertion;
        // Dismiss every alert for this switch (the alert manager hands back its transaction).
        std::function<void(WLXContextSwitchTransaction&)> dismissAllAlerts;
        std::function<void()> removeActiveOnlyStickyViews;
        // The clock face pauses while set.
        std::function<void(bool)> setAppLaunchClockPause;
        // The top active application of the main workspace.
        std::function<HDRSHLApplicationPtr()> topActiveApplication;
    };
    static void setHooks(Hooks hooks);

protected:
    void _willBegin() override;
    bool _shouldComplete() override;
    void _didSatisfyMilestone(const std::string& name) override;
    void _childTransactionDidComplete(kestros::scene::Transaction& child) override;
    void _didComplete() override;

private:
    void prepareWorkspaceTransactionIfNeeded();
    void addMainViewUpdateTransaction();
    HDRSHLApplicationPtr topActiveApplication() const;

    kestros::scene::TransactionPtr alertDismissal_;
    kestros::scene::TransactionPtr mainViewUpdate_;
    bool alertDismissalSimultaneous_ = false;
    bool inWillBegin_ = false;
    HDRSHLApplicationPtr toApplication_;
    std::shared_ptr<WLXClockAssertion> appLaunchAssertion_;
};

}  // namespace whirlex
