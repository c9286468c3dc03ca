#pragma once

// Moves a point from one value to another along a strongly over-damped spring, frame by frame,
// handing each intermediate point to an applier (the field's animated content offset). The
// display link keeps a running animator alive; it is spent once it ends or is cancelled.
// Main thread only.

#include <functional>
#include <memory>

#include "kestros/runloop/DisplayLink.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Geometry.h"

namespace whirlex {

class WLXUIPointAnimator : public std::enable_shared_from_this<WLXUIPointAnimator> {
public:
    using Applier = std::function<void(kestros::ui::Point)>;
    using Completion = std::function<void()>;

    static constexpr double kSpringMass = 3, kSpringStiffness = 500, kSpringDamping = 500;
    static constexpr double kSettlingEpsilon = 0.005;

    static std::shared_ptr<WLXUIPointAnimator> animateFromPoint(kestros::ui::Point begin, kestros::ui::Point end,
                                                                Applier applier, Completion completion);
    ~WLXUIPointAnimator();

    bool animating() const { return displayLink_ != nullptr; }
    // Ends the animation where it is; the completion still runs.
    void cancel();

    double springDuration() const { return springDuration_; }
    // The normalised spring curve (0 to 1) at a fraction of its duration.
    double springProgress(double fraction) const;

private:
    WLXUIPointAnimator(kestros::ui::Point begin, kestros::ui::Point end);
    void displayLinkFired();
    void cleanup();

    kestros::ui::Point beginPoint_, endPoint_;
    double startTime_ = 0;
    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    kestros::ui::Spring spring_;
    double springDuration_ = 0;
    Applier applier_;
    Completion completion_;
};

}  // namespace whirlex
