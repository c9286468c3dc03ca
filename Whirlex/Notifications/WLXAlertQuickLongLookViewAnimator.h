/*
 * Declares a transition object that holds a container view and an alert view for its whole life
 * and animates them in or out. The alert system asks for a duration and then starts the
 * transition, which is passed on to animateIn or animateOut.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "Whirlex/Notifications/WLXAlertQuickLongLookView.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex {

// Presents the view as an alert transition (0.91 s in with its animation style) and fades it
// out (0.2 s).
class WLXAlertQuickLongLookViewAnimator : public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    // Used both as the reported duration and as the length of the entrance, so the two agree.
    static constexpr double kPresentDuration = 0.91;
    static constexpr double kDismissDuration = 0.2;
    WLXAlertQuickLongLookViewAnimator(kestros::ui::ViewPtr containerView, WLXAlertQuickLongLookViewPtr alertView)
        : containerView_(std::move(containerView)), alertView_(std::move(alertView)) {}
    uint32_t animationStyle() const { return animationStyle_; }
    // Read when animateIn starts, so set it before the transition; it has no part in the fade out.
    void setAnimationStyle(uint32_t s) { animationStyle_ = s; }
    const kestros::ui::ViewPtr& containerView() const { return containerView_; }
    const WLXAlertQuickLongLookViewPtr& alertView() const { return alertView_; }

    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateIn(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);
    void animateOut(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);

private:
    kestros::ui::ViewPtr containerView_;
    WLXAlertQuickLongLookViewPtr alertView_;
    uint32_t animationStyle_ = 1;
};

}  // namespace whirlex
