/*
 * Draws one filled circle whose radius and colour follow a pressure ratio, and shrinks it again
 * when asked. The layer passed to the constructor serves both as the view's own and as circle_, so
 * a new path or colour needs no draw call. The stored centre, colours and time-out flag reach the
 * screen at the next updateCircleWithPressureRatio, which turns the ratio into a scale between the
 * smallest and largest circle. That update and the shrink both go through setCircle, which keeps
 * the stored radius and path in step with the layer.
 */
#include "PeltoDiagnostics/TestScreens/DAForceTouchRingView.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/Transaction.h"

namespace diagnostics {

using kestros::ui::BezierPath;
using kestros::ui::Color;
using kestros::ui::Point;

// The base is initialised before the members, so it copies the pointer before circle_ takes it
// over by move.
DAForceTouchRingView::DAForceTouchRingView(const kestros::ui::Rect& frame, std::shared_ptr<kestros::ui::ShapeLayer> layer)
    : View(frame, layer), circle_(std::move(layer)) {}

std::shared_ptr<DAForceTouchRingView> DAForceTouchRingView::initWithFrame(const kestros::ui::Rect& frame, Point ringCenter,
                                                                          double startingCircleRadius,
                                                                          double startingCircleRatio,
                                                                          double endingCircleRatio, Color ringStartingColor,
                                                                          Color ringSuccessColor, Color ringFailedColor) {
    auto view = kestros::ui::makeView<DAForceTouchRingView>(frame, kestros::ui::ShapeLayer::create());
    view->setBackgroundColor(Color::clear());
    view->setUserInteractionEnabled(false);
    view->ringCenter_ = ringCenter;
    view->startingCircleRadius_ = startingCircleRadius;
    view->ringStartingColor_ = ringStartingColor;
    view->ringSuccessColor_ = ringSuccessColor;
    view->ringFailedColor_ = ringFailedColor;
    // The range is kept apart from the direction: 1.0 to 0.4 gives minimum 0.4, maximum 1.0 and
    // ringShouldGrow_ false. Equal ratios count as growing.
    view->minimumCircleRatio_ = std::min(startingCircleRatio, endingCircleRatio);
    view->maximumCircleRatio_ = std::max(startingCircleRatio, endingCircleRatio);
    view->ringShouldGrow_ = startingCircleRatio <= endingCircleRatio;
    view->setCircle(startingCircleRadius * view->minimumCircleRatio_);
    view->setColor(ringStartingColor);
    return view;
}

BezierPath DAForceTouchRingView::circlePathWithCenter(Point center, double radius) {
    // From angle 0 to the full turn, growing angles: clockwise on a screen whose y grows
    // downwards. In two halves: the toolkit takes a sweep of a whole turn (or a hair more, as the
    // single-precision 2 pi is) modulo a turn, which would leave next to nothing.
    constexpr double kHalfTurn = 3.14159265358979323846;
    const double r = std::max(0.0, radius);
    BezierPath path;
    path.addArc(center, r, 0.0, kHalfTurn, false);
    path.addArc(center, r, kHalfTurn, 2 * kHalfTurn, false);
    path.close();
    return path;
}

void DAForceTouchRingView::setCircle(double radius) {
    circleRadius_ = radius;
    circlePath_ = circlePathWithCenter(ringCenter_, radius);
    circle_->setPath(circlePath_);
}

void DAForceTouchRingView::setColor(const Color& c) {
    strokeColor_ = c;
    circle_->setStrokeColor(c);
    circle_->setFillColor(c);
}

void DAForceTouchRingView::updateCircleWithPressureRatio(double ratio) {
    // After a time-out the ratio passed in is ignored: the colour is the full failure colour and
    // pressureRatio_ keeps its last value, so the circle holds its size.
    if (timedOut_) {
        setColor(colorInterpolationFromColor(ringStartingColor_, ringFailedColor_, 1.0));
    } else {
        // NaN counts as no pressure.
        const double c = std::isnan(ratio) ? 0.0 : std::clamp(ratio, 0.0, 1.0);
        setColor(colorInterpolationFromColor(ringStartingColor_, ringSuccessColor_, c));
        // Capped so that the subtraction for a shrinking ring cannot go below 0; the colour above
        // still uses the uncapped ratio.
        pressureRatio_ = std::min(c, maximumCircleRatio_);
    }
    // A growing ring from 0.2 to 1.0 takes a ratio of 0.5 as scale 0.5, and raises 0.1 to 0.2. A
    // shrinking ring from 1.0 to 0.4 turns 0.3 into 0.7, and 0.8 into 0.2, raised to 0.4.
    double f = ringShouldGrow_ ? pressureRatio_ : maximumCircleRatio_ - pressureRatio_;
    if (f < minimumCircleRatio_) f = minimumCircleRatio_;
    // The ring follows the finger: no implicit animation.
    kestros::ui::Transaction::begin();
    kestros::ui::Transaction::setDisableActions(true);
    setCircle(startingCircleRadius_ * f);
    kestros::ui::Transaction::commit();
}

void DAForceTouchRingView::playCircleAnimationWithCompletion(std::function<void()> completion) {
    animationCompletion_ = std::move(completion);
    // From the circle on screen now (a running shrink included) to the smallest one.
    const kestros::ui::AnimValue shown = circle_->presentationValue("path");
    // Must follow the reading of the shown path. The small circle becomes the layer's lasting
    // path, which the animation only leads up to.
    setCircle(startingCircleRadius_ * minimumCircleRatio_);
    auto animation = std::make_shared<kestros::ui::BasicAnimation>();
    animation->keyPath = "path";
    animation->duration = kShrinkDuration;
    if (!shown.empty()) animation->from = shown;
    animation->to = circle_->modelValue("path");
    // The view holds the animation and the animation holds this block, so a strong reference to
    // either would keep them alive in a cycle.
    std::weak_ptr<DAForceTouchRingView> weak = std::static_pointer_cast<DAForceTouchRingView>(shared_from_this());
    std::weak_ptr<kestros::ui::Animation> weakAnimation = animation;
    animation->onStop = [weak, weakAnimation](bool finished) {
        if (auto self = weak.lock()) self->animationDidStop(weakAnimation.lock(), finished);
    };
    circlePathAnimation_ = animation;
    // Under its key, so that the presented path follows it.
    circle_->addAnimation(animation, "path");
}

void DAForceTouchRingView::animationDidStop(const kestros::ui::AnimationPtr&, bool finished) {
    if (finished && animationCompletion_) animationCompletion_();
}

Color DAForceTouchRingView::colorInterpolationFromColor(const Color& from, const Color& to, double ratio) {
    const double t = ratio;
    return Color::rgb((1 - t) * from.red + t * to.red, (1 - t) * from.green + t * to.green,
                      (1 - t) * from.blue + t * to.blue, 1.0);
}

}  // namespace diagnostics
