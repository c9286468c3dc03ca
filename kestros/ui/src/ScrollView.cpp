#include "kestros/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "Internal.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Settings.h"

namespace kestros::ui {

namespace {

// The scroll view's pan. Before it takes a drag whose touch went to a view of the content, it
// asks the scroll view whether scrolling may cancel that view's touches; when not, the view
// keeps the touch and the content does not move.
class ScrollPanGestureRecognizer final : public PanGestureRecognizer {
protected:
    bool canBegin() override {
        auto scroll = std::dynamic_pointer_cast<ScrollView>(view());
        if (!scroll) return true;
        for (const Touch& t : touches()) {
            auto hit = t.view.lock();
            if (!hit || hit.get() == scroll.get() || !hit->isDescendantOf(*scroll)) continue;
            if (!scroll->touchesShouldCancelInContentView(*hit)) return false;
        }
        return true;
    }
};

}  // namespace

std::shared_ptr<ScrollView> ScrollView::create(const Rect& frame) {
    auto s = makeView<ScrollView>(frame);
    s->setUp();
    return s;
}

void ScrollView::setUp() {
    setClipsToBounds(true);
    pan_ = makeGesture<ScrollPanGestureRecognizer>();
    pan_->setCancelsTouchesInView(true);
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared());
    pan_->addTarget([weak](GestureRecognizer&) {
        if (auto s = weak.lock()) s->handlePan();
    });
    addGestureRecognizer(pan_);
}

void ScrollView::setScrollEnabled(bool e) {
    scrollEnabled_ = e;
    pan_->setEnabled(e);
}

Point ScrollView::minimumContentOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumContentOffset() const {
    Size b = bounds().size;
    Point mn = minimumContentOffset();
    return {std::max(mn.x, contentSize_.width + inset_.right - b.width),
            std::max(mn.y, contentSize_.height + inset_.bottom - b.height)};
}

Point ScrollView::clampOffset(Point p) const {
    Point mn = minimumContentOffset(), mx = maximumContentOffset();
    return {std::clamp(p.x, mn.x, mx.x), std::clamp(p.y, mn.y, mx.y)};
}

// Past an edge the content follows the finger at half speed.
Point ScrollView::rubberBand(Point p) const {
    Point c = clampOffset(p);
    if (!bounces_) return c;
    return {c.x + (p.x - c.x) / 2, c.y + (p.y - c.y) / 2};
}

void ScrollView::notifyScroll() {
    if (auto d = delegate_.lock()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point p) {
    if (p == contentOffset()) return;
    Rect b = bounds();
    View::performWithoutAnimation([&] { setBounds({p, b.size}); });
    contentOffsetChanged();
    showScrollIndicators();
    notifyScroll();
}

// ---- Scroll indicators ----

void ScrollView::setShowsVerticalScrollIndicator(bool s) {
    showsVertical_ = s;
    if (!s) hideScrollIndicator(verticalBar_);
}

void ScrollView::setShowsHorizontalScrollIndicator(bool s) {
    showsHorizontal_ = s;
    if (!s) hideScrollIndicator(horizontalBar_);
}

void ScrollView::setScrollIndicatorColor(Color c) {
    indicatorColor_ = c;
    for (auto* bar : {&verticalBar_, &horizontalBar_})
        if (*bar) (*bar)->setBackgroundColor(c);
}

ViewPtr ScrollView::verticalScrollIndicator() const { return verticalBar_ && verticalBar_->superview() ? verticalBar_ : nullptr; }
ViewPtr ScrollView::horizontalScrollIndicator() const {
    return horizontalBar_ && horizontalBar_->superview() ? horizontalBar_ : nullptr;
}

void ScrollView::flashScrollIndicators() {
    showScrollIndicators();
    scheduleScrollIndicatorFade();
}

void ScrollView::hideScrollIndicator(ViewPtr& bar) {
    if (!bar) return;
    bar->layer()->removeAllAnimations();
    bar->removeFromSuperview();
}

// The bar's length is the visible share of the scrollable extent; its position follows the
// offset between the resting offsets (past an edge it stays at the end).
void ScrollView::placeScrollIndicator(bool vertical) {
    ViewPtr& bar = vertical ? verticalBar_ : horizontalBar_;
    const Point mn = minimumContentOffset(), mx = maximumContentOffset(), o = contentOffset();
    const double range = vertical ? mx.y - mn.y : mx.x - mn.x;
    if (range <= 0) return hideScrollIndicator(bar);
    const Size b = bounds().size;
    const double visible = vertical ? b.height : b.width;
    const double track = std::max(0.0, visible - 2 * kScrollIndicatorInset);
    const double length = std::min(track, std::max(kScrollIndicatorMinimumLength, track * visible / (visible + range)));
    const double progress = std::clamp(vertical ? (o.y - mn.y) / range : (o.x - mn.x) / range, 0.0, 1.0);
    const double along = kScrollIndicatorInset + progress * (track - length);
    Rect r = vertical ? Rect{o.x + b.width - kScrollIndicatorInset - kScrollIndicatorThickness, o.y + along,
                             kScrollIndicatorThickness, length}
                      : Rect{o.x + along, o.y + b.height - kScrollIndicatorInset - kScrollIndicatorThickness, length,
                             kScrollIndicatorThickness};
    if (!bar) {
        bar = View::create(r);
        bar->setUserInteractionEnabled(false);
        bar->setBackgroundColor(indicatorColor_);
        bar->setCornerRadius(kScrollIndicatorThickness / 2);
    }
    View::performWithoutAnimation([&] {
        bar->layer()->removeAllAnimations();
        bar->setFrame(r);
        bar->setAlpha(1);
    });
    // Above the content, which may have grown since the bar came.
    if (bar->superview().get() != this) addSubview(bar);
    else bringSubviewToFront(bar);
}

void ScrollView::showScrollIndicators() {
    if (!showsVertical_ && !showsHorizontal_) return;
    ++indicatorGeneration_;
    if (showsVertical_) placeScrollIndicator(true);
    if (showsHorizontal_) placeScrollIndicator(false);
    // A jump of the offset is a whole scroll: it fades at once; a drag or a motion fades at its end.
    if (!dragging_ && !motionRunning_) scheduleScrollIndicatorFade();
}

void ScrollView::scheduleScrollIndicatorFade() {
    if (!verticalScrollIndicator() && !horizontalScrollIndicator()) return;
    const uint64_t generation = ++indicatorGeneration_;
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared());
    const double drag = Settings::animationDragCoefficient();
    dispatch::Queue::main()->after(std::chrono::nanoseconds(int64_t(kScrollIndicatorFadeDelay * drag * 1e9)), [weak, generation] {
        auto s = weak.lock();
        if (!s || s->indicatorGeneration_ != generation) return;
        std::vector<ViewPtr> bars;
        for (auto* bar : {&s->verticalBar_, &s->horizontalBar_})
            if (*bar && (*bar)->superview()) bars.push_back(*bar);
        View::animate(kScrollIndicatorFadeDuration, [&] {
            for (auto& b : bars) b->setAlpha(0);
        }, [weak, generation, bars](bool) {
            auto s = weak.lock();
            if (!s || s->indicatorGeneration_ != generation) return;
            for (auto& b : bars) b->removeFromSuperview();
        });
    });
}

void ScrollView::setContentOffset(Point p, bool animated) {
    stopMotion();
    if (!animated) return setContentOffset(p);
    startMotion(p, 0, false);
}

void ScrollView::touchesBegan(const std::vector<Touch>&) {
    // A touch catches a moving scroll view.
    if (motionRunning_) {
        bool wasDecelerating = decelerating_;
        stopMotion();
        if (wasDecelerating) {
            decelerating_ = false;
            if (auto d = delegate_.lock()) d->scrollViewDidEndDecelerating(*this);
        }
    }
    tracking_ = true;
}

void ScrollView::touchesEnded(const std::vector<Touch>&) {
    tracking_ = false;
    // A touch that caught a moving view and lifted without a drag leaves it at rest.
    if (!dragging_ && !motionRunning_) scheduleScrollIndicatorFade();
}
void ScrollView::touchesCancelled(const std::vector<Touch>&) {
    // The pan took the touch; tracking goes on until the finger lifts (handlePan ends it).
}

void ScrollView::handlePan() {
    auto d = delegate_.lock();
    switch (pan_->state()) {
        case GestureState::Began:
            stopMotion();
            decelerating_ = false;
            tracking_ = true;
            dragging_ = true;
            dragStart_ = contentOffset();
            if (d) d->scrollViewWillBeginDragging(*this);
            break;
        case GestureState::Changed: {
            Point t = pan_->translationIn(this);
            setContentOffset(rubberBand(dragStart_ - t));
            break;
        }
        case GestureState::Ended:
        case GestureState::Cancelled: {
            dragging_ = false;
            Point v = pan_->state() == GestureState::Ended ? pan_->velocityIn(this) * -1.0 : Point{};
            Point o = contentOffset();
            // Where a free deceleration would come to rest: v * r / (1 - r) per millisecond.
            double k = rate_ / (1 - rate_) / 1000;
            Point target = clampOffset({o.x + v.x * k, o.y + v.y * k});
            if (paging_) {
                Size page = bounds().size;
                auto snap = [](double offset, double vel, double size, double start) {
                    if (size <= 0) return offset;
                    double current = (start) / size;
                    double base = std::floor(current + 0.5);
                    if (vel > 300) base = std::floor(current) + 1;
                    else if (vel < -300) base = std::ceil(current) - 1;
                    return base * size;
                };
                target = clampOffset({snap(target.x, v.x, page.width, o.x), snap(target.y, v.y, page.height, o.y)});
            }
            // The lifted touch still counts as tracked while the delegate picks the target.
            if (d) d->scrollViewWillEndDragging(*this, v, target);
            tracking_ = false;
            bool moves = std::fabs(target.x - o.x) >= 0.5 || std::fabs(target.y - o.y) >= 0.5;
            if (d) d->scrollViewDidEndDragging(*this, moves);
            if (moves) {
                decelerating_ = true;
                startMotion(target, paging_ ? kDecelerationRateFast : rate_, true);
            } else {
                if (!(o == target)) setContentOffset(target);
                scheduleScrollIndicatorFade();
            }
            break;
        }
        default: break;
    }
}

void ScrollView::stopMotion() {
    motionRunning_ = false;
    ++motion_;
}

void ScrollView::startMotion(Point target, double rate, bool decel) {
    stopMotion();
    motionRunning_ = true;
    motionEased_ = !decel;
    from_ = contentOffset();
    to_ = target;
    startNs_ = time::clock().uptimeNanoseconds();
    frameIndex_ = 0;
    motionRate_ = rate;
    scheduleFrame();
}

// Frames fall on the 60 Hz grid from the motion's start, so rounding never drifts them.
void ScrollView::scheduleFrame() {
    uint64_t m = motion_;
    ++frameIndex_;
    int64_t deadline = startNs_ + int64_t(frameIndex_) * 1'000'000'000 / 60;
    int64_t delay = std::max<int64_t>(0, deadline - time::clock().uptimeNanoseconds());
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared());
    dispatch::Queue::main()->after(std::chrono::nanoseconds(delay), [weak, m] {
        if (auto s = weak.lock()) s->frame(m);
    });
}

void ScrollView::frame(uint64_t m) {
    if (m != motion_ || !motionRunning_) return;
    double drag = Settings::animationDragCoefficient();
    double t = double(time::clock().uptimeNanoseconds() - startNs_) / 1e9 / drag;
    bool done;
    Point p;
    if (motionEased_) {
        double u = std::min(1.0, t / kScrollAnimationDuration);
        double f = TimingFunction(Curve::EaseInOut).evaluate(u);
        p = from_ + (to_ - from_) * f;
        done = u >= 1 - 1e-6;
    } else {
        double remain = std::pow(motionRate_, t * 1000);  // share of the way still to go
        p = to_ + (from_ - to_) * remain;
        done = std::fabs(to_.x - p.x) < 0.5 && std::fabs(to_.y - p.y) < 0.5;
    }
    if (done) p = to_;
    setContentOffset(p);
    if (m != motion_) return;  // a delegate callback started something else
    if (!done) return scheduleFrame();
    motionRunning_ = false;
    scheduleScrollIndicatorFade();
    auto d = delegate_.lock();
    if (motionEased_) {
        if (d) d->scrollViewDidEndScrollingAnimation(*this);
    } else {
        decelerating_ = false;
        if (d) d->scrollViewDidEndDecelerating(*this);
    }
}

// ---- Crown ----

bool ScrollView::canBecomeFirstResponder() const { return crown_.scrollDirection() != CrownScrollDirection::None; }

bool ScrollView::crownRotated(const CrownEvent& e) {
    const CrownScrollDirection direction = crown_.scrollDirection();
    if (direction == CrownScrollDirection::None || !scrollEnabled_) return false;
    const bool vertical = direction == CrownScrollDirection::Vertical;
    const Point mn = minimumContentOffset(), mx = maximumContentOffset();
    const double lo = vertical ? mn.y : mn.x, hi = vertical ? mx.y : mx.x;
    // The range follows the content, and the crown goes on from wherever a finger left it.
    crown_.setEnd(std::max(hi, crown_.start()));
    crown_.setStart(lo);
    crown_.setEnd(hi);
    Point p = contentOffset();
    crown_.setOffset(vertical ? p.y : p.x);
    crown_.handleEvent(e);
    (vertical ? p.y : p.x) = crown_.offset();
    setContentOffset(p);
    return true;
}

}  // namespace kestros::ui
