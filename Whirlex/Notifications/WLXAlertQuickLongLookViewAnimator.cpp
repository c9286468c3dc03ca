/*
 * Places the container view in the transition and runs the alert view's own entrance when
 * presenting, or fades the container out when dismissing. animateAlertTransition chooses the
 * direction, and both directions end by completing the context.
 */
#include "Whirlex/Notifications/WLXAlertQuickLongLookViewAnimator.h"

#include "kestros/ui/View.h"

namespace whirlex {

namespace ui = kestros::ui;

// A null context gets the dismiss duration: 0.2 rather than 0.91.
double WLXAlertQuickLongLookViewAnimator::alertTransitionDuration(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    return context && context->action() == ui::WUISAlertTransitionActionPresent ? kPresentDuration : kDismissDuration;
}

void WLXAlertQuickLongLookViewAnimator::animateAlertTransition(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    if (!context) return;
    if (context->action() == ui::WUISAlertTransitionActionDismiss)
        animateOut(context);
    else
        animateIn(context);
}

void WLXAlertQuickLongLookViewAnimator::animateIn(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    // The container is optional. Its frame is set even when the context offers no view to add it
    // to.
    if (containerView_) {
        if (auto target = context->containerView()) target->addSubview(containerView_);
        containerView_->setFrame(context->finalFrame());
    }
    // With nothing to animate, the transition must still be completed here, since no animation
    // callback will do it.
    if (!alertView_) {
        context->completeTransition(true);
        return;
    }
    alertView_->animateInWithDuration(kPresentDuration, animationStyle_, [context] { context->completeTransition(true); });
}

void WLXAlertQuickLongLookViewAnimator::animateOut(const ui::WUISAlertAnimatedTransitionContextPtr& context) {
    auto container = containerView_;
    if (!container) {
        context->completeTransition(true);
        return;
    }
    ui::View::animate(kDismissDuration, 0, ui::AnimationOptions::kCurveEaseOut, [&] { container->setAlpha(0); },
                      [context](bool) { context->completeTransition(true); });
}

}  // namespace whirlex
