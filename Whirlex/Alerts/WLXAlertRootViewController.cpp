#include "Whirlex/Alerts/WLXAlertRootViewController.h"

#include "kestros/dispatch/Queue.h"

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
    // The alerts are set once the window's first frame is out: on the next turn of the main queue.
    addMilestone(kSetViewControllersMilestone);
    // The block holds the transaction: one begun outside the workspace has no other owner.
    auto self = std::static_pointer_cast<WLXSetAlertsTransaction>(shared_from_this());
    kestros::dispatch::Queue::main()->async([self] {
        if (!self->isComplete()) self->setViewControllers();
    });
}

void WLXSetAlertsTransaction::setViewControllers() {
    if (auto root = rootViewController.lock()) root->setAlertViewControllers(viewControllers, transitionContext);
    if (didEndHandler) didEndHandler();
    satisfyMilestone(kSetViewControllersMilestone);
}

}  // namespace whirlex
