#include "Whirlex/Alerts/WLXAlertRootViewController.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Transaction.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

void WLXAlertRootViewController::setAlertViewControllers(std::vector<kestros::ui::WUISAlertViewControllerPtr> alerts,
                                                         const kestros::ui::WUISAlertTransitionContext& context) {
    auto from = displayingAlert();
    alerts_ = std::move(alerts);
    auto to = displayingAlert();
    if (!to || to == from) return;
    if (delegate_ && from && context.customAnimator)
        delegate_->alertRootViewControllerWillBeginCustomTransition(*this, from, to, context.customAnimator);
    if (delegate_) delegate_->alertRootViewControllerWillPresentAlert(*this, to);
    if (delegate_) delegate_->alertRootViewControllerWillBeginDisplayingAlert(*this, to);
    to->setHasBeenDisplayed(true);
    if (delegate_) delegate_->alertRootViewControllerDidPresentAlert(*this, to);
}

void WLXSetAlertsTransaction::_begin() {
    if (willBeginHandler) willBeginHandler();
    addMilestone(kSetViewControllersMilestone);
    waitForCommits(defersAnimation ? 2 : 1);
}

void WLXSetAlertsTransaction::waitForCommits(int remaining) {
    // The block holds the transaction: one begun outside the workspace has no other owner.
    auto self = std::static_pointer_cast<WLXSetAlertsTransaction>(shared_from_this());
    kestros::ui::Transaction::addAfterCommitBlock([self, remaining] {
        if (self->isComplete()) return;
        if (remaining > 1) {
            // The next commit comes on a later turn of the main queue.
            kestros::dispatch::Queue::main()->async([self, remaining] {
                if (!self->isComplete()) self->waitForCommits(remaining - 1);
            });
            return;
        }
        self->setViewControllers();
    });
}

bool WLXSetAlertsTransaction::shouldWatchdog(std::string* reason) {
    if (isWaitingForMilestone(kSetViewControllersMilestone)) {
        if (watchdogDeclines_ == 0) {
            ++watchdogDeclines_;
            if (reason)
                *reason = "Still waiting to set view controllers.  The UI toolkit is taking its time to commit the alert "
                          "window.";
            return false;
        }
        WLXLOG(kestros::wlx::WLXLogCategory::kSeriousError, 0,
               "Set-alerts transaction never got to set its view controllers; leaving it to the watchdog");
    }
    return HDRSHLTransaction::shouldWatchdog(reason);
}

void WLXSetAlertsTransaction::setViewControllers() {
    if (auto root = rootViewController.lock()) root->setAlertViewControllers(viewControllers, transitionContext);
    if (didEndHandler) didEndHandler();
    satisfyMilestone(kSetViewControllersMilestone);
}

}  // namespace whirlex
