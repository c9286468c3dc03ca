/*
 * Drives a zoom by wrapping the snapshot in a container view and setting both views' alpha, the
 * wrapper's scale and its centre from a single progress value. Call prepareForAnimation() first,
 * then setupSingleFrameOfAnimation() for each frame, then cleanupAfterAnimation(), which drops the
 * wrapper; frames arriving after that are ignored.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconViewHostViewAnimator.h"

#include <cfloat>

#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

void WLXUIApplicationIconViewHostViewAnimator::prepareForAnimation(const std::shared_ptr<WLXUIApplicationIconView>& icon,
                                                                   const ui::ViewPtr& snapShotView,
                                                                   const ui::ViewPtr& container, bool isZoomingUp) {
    applicationIcon_ = icon;
    snapShotView_ = snapShotView;
    // The wrapper takes over the snapshot's frame, and the snapshot moves to the wrapper's origin,
    // so scaling and centring act on the wrapper alone.
    snapShotContainer_ = ui::View::create(snapShotView ? snapShotView->frame() : ui::Rect{});
    if (snapShotView) {
        snapShotView->setFrame({{0, 0}, snapShotView->frame().size});
        snapShotContainer_->addSubview(snapShotView);
    }
    if (container) container->insertSubview(snapShotContainer_, 0);
    if (icon) icon->prepareForAnimationZoom();
    screenHeight_ = float(ui::Screen::main().bounds().height());
    iconStartDiameter_ = isZoomingUp && icon ? icon->diameter() : WLXUIIconView::centerIconDiameter();
    setupSingleFrameOfAnimation(isZoomingUp ? 0 : 1);
}

void WLXUIApplicationIconViewHostViewAnimator::setupSingleFrameOfAnimation(float p) {
    if (!snapShotContainer_ || screenHeight_ <= 0) return;
    float a = iconStartDiameter_ / screenHeight_;
    // With a start diameter of 80 and a screen height of 400, a is 0.2 and progress 0.5 gives a
    // scale of 0.6. The icon's alpha is 0.5 at progress 0.25 and 0 from the halfway point on.
    float scale = a + (1 - a) * p;
    if (applicationIcon_) applicationIcon_->setAlpha(p < 0.5f - FLT_EPSILON ? 1 - 2 * p : 0);
    snapShotContainer_->setAlpha(p);
    snapShotContainer_->setTransform(ui::AffineTransform::scale(scale, scale));
    if (applicationIcon_) {
        auto from = applicationIcon_->superview();
        auto to = snapShotContainer_->superview();
        ui::Point c = applicationIcon_->center();
        if (from) c = from->convertPointTo(c, to.get());
        snapShotContainer_->setCenter(c);
    }
}

void WLXUIApplicationIconViewHostViewAnimator::cleanupAfterAnimation() {
    if (applicationIcon_) applicationIcon_->cleanupForAnimationZoom();
    if (snapShotView_) snapShotView_->removeFromSuperview();
    if (snapShotContainer_) snapShotContainer_->removeFromSuperview();
    snapShotView_.reset();
    snapShotContainer_.reset();
    if (applicationIcon_) applicationIcon_->setAlpha(1);
}

}  // namespace whirlex
