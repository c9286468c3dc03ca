#pragma once

// Turns the finger's drag deltas into scrolling and, once the finger lifts, carries the motion on
// with an exponential deceleration toward a target that the delegate may move (the field snaps it
// to an icon); a motion that passes the moved target is pulled back onto it. Offsets and targets
// are displacements from where the finger lifted; unset values are NaN. Main thread only.

#include <memory>

#include "kestros/runloop/DisplayLink.h"
#include "kestros/ui/Geometry.h"

namespace whirlex {

class WLXUIInertialUpdater;

class WLXUIInertialUpdaterDelegate {
public:
    virtual ~WLXUIInertialUpdaterDelegate() = default;
    // Apply this displacement to the content now.
    virtual void inertialUpdaterScrolledWithDelta(WLXUIInertialUpdater& updater, kestros::ui::Point delta) = 0;
    // The raw target of a release; the answer is where the motion should end.
    virtual kestros::ui::Point inertialUpdaterWillDecelerateWithTarget(WLXUIInertialUpdater& updater,
                                                                       kestros::ui::Point target) = 0;
    virtual void inertialUpdaterFinishedScrolling(WLXUIInertialUpdater& updater) = 0;
};

class WLXUIInertialUpdater : public std::enable_shared_from_this<WLXUIInertialUpdater> {
public:
    // The part of the release velocity (points per second) that becomes the raw target.
    static constexpr double kFlingFactor = 0.16566667;

    static std::shared_ptr<WLXUIInertialUpdater> create();
    ~WLXUIInertialUpdater();

    void addDragDelta(kestros::ui::Point delta);
    void endDragging();
    // Stops a running deceleration now (a touch, a layout change, an animated offset change).
    void endUpdating();

    std::weak_ptr<WLXUIInertialUpdaterDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WLXUIInertialUpdaterDelegate> d) { delegate_ = std::move(d); }

    // State, for the field's diagnostics and the tests.
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return displayLink_ != nullptr; }
    kestros::ui::Point velocity() const { return {velocity_.x, velocity_.y}; }
    kestros::ui::Point target() const { return {target_.x, target_.y}; }
    kestros::ui::Point clientTarget() const { return {clientTarget_.x, clientTarget_.y}; }
    kestros::ui::Point offset() const { return {offset_.x, offset_.y}; }

    // Per axis: round(v * scale) / scale with the main screen's scale.
    static float roundToPixels(double v);

private:
    struct PointF {
        float x, y;
    };
    WLXUIInertialUpdater() = default;
    bool needsDisplayLink() const;
    void updateDisplayLink();
    void displayLinkFired(double timestamp);
    void decelerate(double dt);
    PointF constrainedOffset(PointF p) const;
    void finalizeOffset();
    // The velocity and report of one drag delta.
    void applyDragDelta(PointF d);

    bool dragging_ = false;
    PointF velocity_{0, 0};
    PointF lastVelocity_{0, 0};
    PointF target_;
    PointF clientTarget_;
    PointF offset_{0, 0};
    double lastDecelerationUpdate_;
    double lastInteractionTime_ = 0;
    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    std::weak_ptr<WLXUIInertialUpdaterDelegate> delegate_;
};

}  // namespace whirlex
