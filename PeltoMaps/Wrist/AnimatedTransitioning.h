#pragma once

// The page animations a mode or a caller of the wrist chrome hands over: the toolkit's animated
// transitioning objects, plus the two the app has of its own.

#include <memory>

#include "kestros/ui/NavigationController.h"

namespace peltomaps {

class AnimatedTransitioning : public kestros::ui::AnimatedTransitioning {
public:
    // For descriptions and logs.
    virtual std::string description() const { return "AnimatedTransitioning"; }
};
using AnimatedTransitioningPtr = std::shared_ptr<AnimatedTransitioning>;

// Puts the incoming page in place and completes at once, without animating.
class PeltoChromePassThroughAnimator : public AnimatedTransitioning {
public:
    // The toolkit's navigation-bar show-and-hide duration.
    double transitionDuration(const kestros::ui::ContextTransitioning& context) override;
    void animateTransition(kestros::ui::ContextTransitioning& context) override;
    std::string description() const override { return "PeltoChromePassThroughAnimator"; }
};

// What replaces a loading screen with its result: the result fades in over the loading page.
class PeltoLoadingCompleteTransition : public AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.29;
    double transitionDuration(const kestros::ui::ContextTransitioning& context) override { return kDuration; }
    void animateTransition(kestros::ui::ContextTransitioning& context) override;
    std::string description() const override { return "PeltoLoadingCompleteTransition"; }
};

}  // namespace peltomaps
