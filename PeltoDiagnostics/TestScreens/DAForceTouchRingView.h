#pragma once

// The target of the force-touch test: a filled circle on the current target whose size and colour
// follow the pressure, that turns to the failure colour after a time-out, and that shrinks back
// once a press has succeeded. It covers the whole screen, is drawn by its own shape layer and takes
// no touches. Main queue.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/ui/Animation.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace diagnostics {

class DAForceTouchRingView : public kestros::ui::View {
public:
    // The shrink animation's length.
    static constexpr double kShrinkDuration = 0.5;

    static std::shared_ptr<DAForceTouchRingView> initWithFrame(const kestros::ui::Rect& frame,
                                                               kestros::ui::Point ringCenter,
                                                               double startingCircleRadius, double startingCircleRatio,
                                                               double endingCircleRatio,
                                                               kestros::ui::Color ringStartingColor,
                                                               kestros::ui::Color ringSuccessColor,
                                                               kestros::ui::Color ringFailedColor);
    std::string className() const override { return "DAForceTouchRingView"; }

    // Redraws the circle for a pressure ratio (1.0: the required pressure is reached).
    void updateCircleWithPressureRatio(double ratio);
    // Shrinks the circle to its smallest size over kShrinkDuration; the block runs when the
    // animation has run to its end (never when it was removed or replaced first).
    void playCircleAnimationWithCompletion(std::function<void()> completion);
    void animationDidStop(const kestros::ui::AnimationPtr& animation, bool finished);
    // (1 - t) x from + t x to per red, green and blue; alpha 1.
    static kestros::ui::Color colorInterpolationFromColor(const kestros::ui::Color& from, const kestros::ui::Color& to,
                                                          double ratio);
    // A full circle around the centre from angle 0 to 2 pi, clockwise.
    static kestros::ui::BezierPath circlePathWithCenter(kestros::ui::Point center, double radius);

    // Take effect at the next updateCircleWithPressureRatio.
    void setRingCenter(kestros::ui::Point c) { ringCenter_ = c; }
    void setTimedOut(bool t) { timedOut_ = t; }
    void setRingStartingColor(kestros::ui::Color c) { ringStartingColor_ = c; }
    void setRingSuccessColor(kestros::ui::Color c) { ringSuccessColor_ = c; }
    void setRingFailedColor(kestros::ui::Color c) { ringFailedColor_ = c; }

    kestros::ui::Point ringCenter() const { return ringCenter_; }
    double startingCircleRadius() const { return startingCircleRadius_; }
    double minimumCircleRatio() const { return minimumCircleRatio_; }
    double maximumCircleRatio() const { return maximumCircleRatio_; }
    bool ringShouldGrow() const { return ringShouldGrow_; }
    double pressureRatio() const { return pressureRatio_; }
    bool timedOut() const { return timedOut_; }
    kestros::ui::Color ringStartingColor() const { return ringStartingColor_; }
    kestros::ui::Color ringSuccessColor() const { return ringSuccessColor_; }
    kestros::ui::Color ringFailedColor() const { return ringFailedColor_; }
    const std::shared_ptr<kestros::ui::ShapeLayer>& circle() const { return circle_; }
    const kestros::ui::BezierPath& circlePath() const { return circlePath_; }
    // The radius of the circle last given to the layer.
    double circleRadius() const { return circleRadius_; }
    // The circle's outline colour (always the fill's).
    kestros::ui::Color strokeColor() const { return strokeColor_; }
    const std::shared_ptr<kestros::ui::BasicAnimation>& circlePathAnimation() const { return circlePathAnimation_; }

protected:
    DAForceTouchRingView(const kestros::ui::Rect& frame, std::shared_ptr<kestros::ui::ShapeLayer> layer);
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);

private:
    void setCircle(double radius);
    void setColor(const kestros::ui::Color& c);

    kestros::ui::Point ringCenter_;
    double startingCircleRadius_ = 0;
    double minimumCircleRatio_ = 0, maximumCircleRatio_ = 0;
    bool ringShouldGrow_ = true;
    double pressureRatio_ = 0;
    bool timedOut_ = false;
    kestros::ui::Color ringStartingColor_, ringSuccessColor_, ringFailedColor_;
    std::shared_ptr<kestros::ui::ShapeLayer> circle_;
    kestros::ui::BezierPath circlePath_;
    double circleRadius_ = 0;
    kestros::ui::Color strokeColor_;
    std::shared_ptr<kestros::ui::BasicAnimation> circlePathAnimation_;
    std::function<void()> animationCompletion_;
};

}  // namespace diagnostics
