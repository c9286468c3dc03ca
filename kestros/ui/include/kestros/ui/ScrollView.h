#pragma once

// A view whose bounds origin (the content offset) follows the finger through its own pan
// recogniser, with rubber-banding past the edges, deceleration after a fling, paging and
// animated offset changes. Motion after the finger lifts runs in 60 Hz frames on the main
// queue's clock (the manual clock in tests). The frames are main-queue blocks rather than a
// run-loop display link: the main run loop drains the main queue in the common modes, so they
// keep running while the loop runs in the tracking mode (as a common-mode link would), and tests
// drive them with the queue scheduler alone, without running a loop.

#include <memory>

#include "kestros/ui/Input.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& s) {}
    virtual void scrollViewWillBeginDragging(ScrollView& s) {}
    // velocity in points per second of the content offset; target may be changed.
    virtual void scrollViewWillEndDragging(ScrollView& s, Point velocity, Point& targetContentOffset) {}
    virtual void scrollViewDidEndDragging(ScrollView& s, bool willDecelerate) {}
    virtual void scrollViewDidEndDecelerating(ScrollView& s) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& s) {}
};

class ScrollView : public View {
public:
    static std::shared_ptr<ScrollView> create(const Rect& frame = {});

    // The deceleration keeps this share of the velocity per millisecond.
    static constexpr double kDecelerationRateNormal = 0.998;
    static constexpr double kDecelerationRateFast = 0.99;
    static constexpr double kFrameInterval = 1.0 / 60;
    static constexpr double kScrollAnimationDuration = 0.3;

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p);
    // Animated: ease in-out over kScrollAnimationDuration in frames, then
    // scrollViewDidEndScrollingAnimation.
    void setContentOffset(Point p, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(EdgeInsets e) { inset_ = e; }
    // The offsets the content rests between (the inset extends the range).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool p) { paging_ = p; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);
    double decelerationRate() const { return rate_; }
    void setDecelerationRate(double r) { rate_ = r > 0 && r < 1 ? r : kDecelerationRateNormal; }

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }

    // Scroll indicators: a thin bar along the right edge (vertical) or the bottom edge
    // (horizontal) that tells where the visible part lies in the content. A bar shows while the
    // content moves and fades out kScrollIndicatorFadeDelay after it comes to rest; it is in the
    // hierarchy only while it shows, and only on an axis along which the content can scroll.
    // Off until asked for: the system's scroll views all run without them.
    static constexpr double kScrollIndicatorThickness = 3;
    static constexpr double kScrollIndicatorInset = 2;  // from the edge and from both ends
    static constexpr double kScrollIndicatorMinimumLength = 8;
    static constexpr double kScrollIndicatorFadeDelay = 0.5;
    static constexpr double kScrollIndicatorFadeDuration = 0.3;
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool s);
    Color scrollIndicatorColor() const { return indicatorColor_; }
    void setScrollIndicatorColor(Color c);
    // Shows the indicators for a moment, as a scroll would.
    void flashScrollIndicators();
    // The bars while they show; nullptr otherwise.
    ViewPtr verticalScrollIndicator() const;
    ViewPtr horizontalScrollIndicator() const;

    // The crown: its sequencer's scroll direction names the axis along which each revolution
    // moves the content kCrownPointsPerRevolution points (turned up: the content moves up),
    // within the resting offsets. With no direction (the default) the crown's steps go on to the
    // next responder. A scroll view with a direction can be first responder, so that it hears them.
    static constexpr double kCrownPointsPerRevolution = 200;
    CrownInputSequencer& crownInputSequencer() { return crown_; }
    const CrownInputSequencer& crownInputSequencer() const { return crown_; }
    bool canBecomeFirstResponder() const override;
    bool crownRotated(const CrownEvent& e) override;

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void touchesCancelled(const std::vector<Touch>& t) override;
    // Whether scrolling may take back the touches that went to a subview of the content: asked,
    // with the view the touch hit, when a drag starts over it. When it answers false the drag
    // stays with that view and the content does not scroll. The default lets every drag scroll.
    virtual bool touchesShouldCancelInContentView(const View& v) const { return true; }
    std::string className() const override { return "ScrollView"; }

    explicit ScrollView(const Rect& frame) : View(frame) {}

protected:
    // Runs after every content offset change, before the delegate hears of it.
    virtual void contentOffsetChanged() {}
    // Installs the pan recogniser; create() calls it, and so must subclasses' create.
    void setUp();

private:
    void handlePan();
    void stopMotion();
    void startMotion(Point target, double rate, bool decelerating);
    void frame(uint64_t motion);
    void scheduleFrame();
    Point clampOffset(Point p) const;
    Point rubberBand(Point p) const;
    void notifyScroll();
    void showScrollIndicators();
    void placeScrollIndicator(bool vertical);
    void scheduleScrollIndicatorFade();
    void hideScrollIndicator(ViewPtr& bar);

    Size contentSize_;
    EdgeInsets inset_;
    bool paging_ = false;
    bool bounces_ = true;
    bool scrollEnabled_ = true;
    double rate_ = kDecelerationRateNormal;
    bool tracking_ = false, dragging_ = false, decelerating_ = false;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    Point dragStart_;
    // The running motion: from, to, start time; an exponential approach (deceleration) or an
    // eased animation.
    uint64_t motion_ = 0;
    bool motionRunning_ = false, motionEased_ = false;
    Point from_, to_;
    double motionRate_ = 0;
    int64_t startNs_ = 0;
    uint64_t frameIndex_ = 0;
    bool showsVertical_ = false, showsHorizontal_ = false;
    Color indicatorColor_ = Color::white(1, 0.5);
    ViewPtr verticalBar_, horizontalBar_;
    // Bumped whenever the bars show again: a fade scheduled before stands down.
    uint64_t indicatorGeneration_ = 0;
    CrownInputSequencer crown_{0, 0, kCrownPointsPerRevolution};
};

}  // namespace kestros::ui
