/*
 * Recognises taps, long presses, pans, swipes and pinches, and settles whether a touch belongs to
 * a recogniser or to the view it hit. Window::sendTouch fixes the view and its recognisers when
 * the touch begins and sends later phases to that same set. deliver() tracks the touches and calls
 * the subclass hooks, which answer through setState(). That checks whether the gesture may start;
 * apply() commits the state, runs the actions and wakes dependents. A winner excludes its rivals
 * and may cancel the touch in the view.
 */
#include "kestros/ui/Gesture.h"

#include <algorithm>
#include <cmath>

#include "Internal.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

namespace {

bool terminal(GestureState s) {
    return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point centroid(const std::vector<Touch>& ts) {
    Point c;
    if (ts.empty()) return c;
    for (auto& t : ts) c = c + t.location;
    return c * (1.0 / double(ts.size()));
}

// Window coordinates into v's space (the screen when v is null).
Point toView(Point windowPoint, const std::weak_ptr<Window>& w, const View* v) {
    // When the window is gone, the point is taken as a screen point already.
    auto win = w.lock();
    Point screen = win ? win->convertPointTo(windowPoint, nullptr) : windowPoint;
    return v ? v->convertPointFrom(screen, nullptr) : screen;
}

// Window::sendTouch is handing a touch to its recognisers; it settles who takes it afterwards.
thread_local int gDeliveries = 0;

// Counts rather than flags, because an action may send another touch while one is being delivered.
// Copying is barred so that each increment has one decrement.
struct DeliveryScope {
    DeliveryScope() { ++gDeliveries; }
    ~DeliveryScope() { --gDeliveries; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
};

// The first recogniser to take a sequence excludes the others still deciding.
void excludeOthers(const GestureRecognizerPtr& winner, const std::vector<GestureRecognizerPtr>& recognizers) {
    // Exclusion needs the consent of both sides. A recogniser that has already recognised is left
    // alone, so two may run together.
    for (auto& g : recognizers)
        if (g != winner && !g->hasRecognized() && g->canBePreventedByGestureRecognizer(*winner) &&
            winner->canPreventGestureRecognizer(*g))
            g->failByExclusion();
}

}  // namespace

Point Touch::locationIn(const View* v) const { return toView(location, window, v); }

void GestureRecognizer::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    if (!e) {
        // The cancel comes before touches_ is cleared, so actions can still read the location. A
        // recogniser that had not begun is reset without a call to its actions.
        if (state_ == GestureState::Began || state_ == GestureState::Changed) apply(GestureState::Cancelled);
        touches_.clear();
        // Makes timers started earlier by afterDelay do nothing when they fire.
        ++generation_;
        state_ = GestureState::Possible;
        pending_.reset();
        recognized_ = false;
        reset();
    }
}

// Both sides hold weak references, so a requirement keeps nobody alive. A recogniser cannot
// require itself, as it would wait for its own failure.
void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
    other->dependents_.push_back(weak_from_this());
}

Point GestureRecognizer::locationIn(const View* v) const {
    if (touches_.empty()) return {};
    return toView(centroid(touches_), touches_.front().window, v);
}

bool GestureRecognizer::isFinished() const { return terminal(state_) && touches_.empty(); }

void GestureRecognizer::resetIfDone() {
    if (!isFinished()) return;
    state_ = GestureState::Possible;
    recognized_ = false;
    pending_.reset();
    ++generation_;
    reset();
}

// A recogniser that waits on another is still Possible, so it is excluded too, and its pending
// state must go first.
void GestureRecognizer::failByExclusion() {
    if (state_ != GestureState::Possible) return;
    pending_.reset();
    apply(GestureState::Failed);
}

void GestureRecognizer::deliver(const std::vector<Touch>& touches) {
    if (!enabled_) return;
    std::vector<Touch> began, moved, ended, cancelled;
    for (const auto& t : touches) {
        auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& x) { return x.id == t.id; });
        switch (t.phase) {
            case TouchPhase::Began:
                // The list is updated before the hooks run, so touches() already includes the new
                // finger when they measure the centroid.
                if (it == touches_.end()) touches_.push_back(t);
                began.push_back(t);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                if (it != touches_.end()) *it = t;
                moved.push_back(t);
                break;
            case TouchPhase::Ended: ended.push_back(t); break;
            case TouchPhase::Cancelled: cancelled.push_back(t); break;
        }
    }
    // A recogniser that is done, or waits on another's failure, only follows the touches.
    bool listening = !terminal(state_) && !pending_;
    // listening is taken once, before the hooks. Since touchesBegan may fail the gesture or leave
    // it pending, the later calls test the state again, and the ending ones test pending_ as well.
    if (listening && !began.empty()) touchesBegan(began);
    if (listening && !moved.empty() && !terminal(state_)) touchesMoved(moved);
    if (!ended.empty() && !terminal(state_) && !pending_) touchesEnded(ended);
    if (!cancelled.empty() && !terminal(state_) && !pending_) touchesCancelled(cancelled);
    // Lifted touches leave the list after the hooks, which may still need them. As the list is not
    // empty until then, apply() does not reset during the hook, and sendTouch does so afterwards.
    for (const auto& t : touches)
        if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Cancelled)
            touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [&](const Touch& x) { return x.id == t.id; }),
                           touches_.end());
}

void GestureRecognizer::setState(GestureState s) {
    if (state_ == GestureState::Possible && (s == GestureState::Began || s == GestureState::Ended)) {
        // Only the step out of Possible into Began or Ended is checked; Changed, Cancelled and
        // Failed go straight to apply().
        if ((shouldBegin_ && !shouldBegin_(*this)) || !canBegin()) return apply(GestureState::Failed);
        bool waiting = false;
        for (auto& w : requiredToFail_) {
            auto other = w.lock();
            // A requirement that is gone or disabled will not report a failure, so it must not
            // hold this one back.
            if (!other || !other->isEnabled()) continue;
            if (other->hasRecognized()) return apply(GestureState::Failed);
            if (other->state() != GestureState::Failed) waiting = true;
        }
        if (waiting) {
            // The state stays Possible until dependencyChanged settles it. If a single tap
            // requires a double tap to fail, the first lift stores Ended here; when the double
            // tap's timer fails it, the single tap's actions run.
            pending_ = s;
            return;
        }
    }
    apply(s);
}

void GestureRecognizer::apply(GestureState s) {
    // Keeps the recogniser alive if an action drops the last reference to it. The actions, touches
    // and dependents are copied before their loops for a like reason: a callback may change those
    // lists.
    auto self = shared_from_this();
    state_ = s;
    if (s == GestureState::Began || s == GestureState::Ended) recognized_ = true;
    if (s != GestureState::Failed && s != GestureState::Possible)
        for (auto& a : std::vector<Action>(actions_)) a(*this);
    // Taken from a timer or a dependency, between touch events: no delivery follows at once to
    // settle it, and a still finger would leave the others free to take the same touch later.
    if ((s == GestureState::Began || s == GestureState::Ended) && gDeliveries == 0 && state_ == s) {
        // Each touch carries the recognisers that were chosen when it began, so the rivals can be
        // found without the window. One that shares several touches is listed once.
        std::vector<GestureRecognizerPtr> others;
        for (const auto& t : std::vector<Touch>(touches_)) {
            if (!t.recognizers) continue;
            for (const auto& w : *t.recognizers)
                if (auto g = w.lock(); g && std::find(others.begin(), others.end(), g) == others.end()) others.push_back(g);
        }
        excludeOthers(self, others);
    }
    // Dependents must hear before the reset below, because that turns Failed back into Possible
    // and they would go on waiting.
    for (auto& w : std::vector<std::weak_ptr<GestureRecognizer>>(dependents_))
        if (auto d = w.lock()) d->dependencyChanged();
    // Outside a touch delivery (a timer or a dependency decided) nothing else will reset it.
    if (touches_.empty() && terminal(state_)) resetIfDone();
}

void GestureRecognizer::dependencyChanged() {
    if (!pending_) return;
    bool allFailed = true;
    for (auto& w : requiredToFail_) {
        auto other = w.lock();
        if (!other || !other->isEnabled()) continue;
        if (other->hasRecognized()) {
            pending_.reset();
            return apply(GestureState::Failed);
        }
        if (other->state() != GestureState::Failed) allFailed = false;
    }
    if (allFailed) {
        // The pending state is copied and cleared before apply(), whose callbacks can lead back
        // here and would otherwise start it twice.
        GestureState s = *pending_;
        pending_.reset();
        apply(s);
    }
}

void GestureRecognizer::afterDelay(double seconds, std::function<void()> block) {
    // The block runs only if the recogniser still exists, is enabled and has not been reset since.
    // The locked pointer holds it during the call, which is why the subclasses' blocks can capture
    // plain this.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    uint64_t gen = generation_;
    dispatch::Queue::main()->after(std::chrono::nanoseconds(std::llround(seconds * 1e9)),
                                   [weak, gen, block = std::move(block)] {
                                       auto self = weak.lock();
                                       if (self && self->generation_ == gen && self->enabled_) block();
                                   });
}

// Tap.

void TapGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    down_ += int(t.size());
    if (down_ > numberOfTouchesRequired) return setState(GestureState::Failed);
    start_ = centroid(touches());
    int tap = taps_;
    // Fails a finger held too long. The captured count ties the timer to this tap: once the finger
    // lifts, taps_ has moved on and a late timer does nothing.
    afterDelay(kMaximumTapDuration, [this, tap] {
        if (state() == GestureState::Possible && down_ > 0 && taps_ == tap) setState(GestureState::Failed);
    });
}

void TapGestureRecognizer::touchesMoved(const std::vector<Touch>&) {
    if (distance(centroid(touches()), start_) > kAllowableMovement) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch>& t) {
    down_ -= int(t.size());
    if (down_ > 0) return;
    ++taps_;
    if (taps_ >= numberOfTapsRequired) return setState(kGestureRecognized);
    // With two taps required, the first lift makes taps_ 1 and starts this timer. A second touch
    // in time raises down_ to 1, so the timer does nothing; without one the recogniser fails and
    // releases those that wait on it.
    int tap = taps_;
    afterDelay(kMaximumTapInterval, [this, tap] {
        if (state() == GestureState::Possible && down_ == 0 && taps_ == tap) setState(GestureState::Failed);
    });
}

void TapGestureRecognizer::reset() { taps_ = 0, down_ = 0; }

// Long press.

void LongPressGestureRecognizer::touchesBegan(const std::vector<Touch>&) {
    start_ = centroid(touches());
    // A still finger sends no events, so the timer has to start the gesture. It fires outside a
    // delivery, and apply() then excludes the rivals itself.
    afterDelay(minimumPressDuration, [this] {
        if (state() == GestureState::Possible && numberOfTouches() > 0) setState(GestureState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const std::vector<Touch>&) {
    // Movement is limited only before the press is recognised; afterwards it is reported as
    // Changed.
    if (state() == GestureState::Possible) {
        if (distance(centroid(touches()), start_) > allowableMovement) setState(GestureState::Failed);
    } else {
        setState(GestureState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

// Pan.

Point PanGestureRecognizer::translationIn(const View* v) const {
    // Measures in the superview's space, because v itself often moves with the pan and would shift
    // the scale it is measured on.
    const View* space = v && v->superview() ? v->superview().get() : v;
    std::weak_ptr<Window> w = touches().empty() ? std::weak_ptr<Window>{} : touches().front().window;
    if (w.expired() && v) w = v->window();
    return toView(last_, w, space) - toView(start_, w, space);
}

// With last_ at x = 150 and a translation of 20, start_ becomes 130, and later movement adds to
// that 20.
void PanGestureRecognizer::setTranslation(Point t, const View* v) {
    // Taken as window points: views that pan are not scaled in this toolkit's callers.
    start_ = last_ - t;
}

Point PanGestureRecognizer::velocityIn(const View* v) const {
    // Uses the last two samples: 10 points in 0.02 seconds give 500 points a second. Without
    // elapsed time the result is zero rather than a division by zero.
    double dt = lastTime_ - prevTime_;
    if (dt <= 0) return {};
    const View* space = v && v->superview() ? v->superview().get() : v;
    std::weak_ptr<Window> w = v ? v->window() : std::weak_ptr<Window>{};
    Point d = toView(last_, w, space) - toView(prev_, w, space);
    return d * (1 / dt);
}

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    // A further finger moves the centroid at once; starting again from there keeps that jump from
    // counting as travel.
    start_ = last_ = prev_ = centroid(touches());
    lastTime_ = prevTime_ = t.front().timestamp;
}

void ScreenEdgePanGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    PanGestureRecognizer::touchesBegan(t);
    auto v = view();
    if (!v || t.empty()) return setState(GestureState::Failed);
    const Point p = t.front().locationIn(v.get());
    const Rect b = v->bounds();
    // One permitted edge is enough. In bounds from 0 to 320, a touch at x = 310 is 10 from the
    // right edge, and that distance is compared with kEdgeWidth.
    const bool near = ((edges & kRectEdgeLeft) && p.x - b.origin.x <= kEdgeWidth) ||
                      ((edges & kRectEdgeRight) && b.origin.x + b.size.width - p.x <= kEdgeWidth) ||
                      ((edges & kRectEdgeTop) && p.y - b.origin.y <= kEdgeWidth) ||
                      ((edges & kRectEdgeBottom) && b.origin.y + b.size.height - p.y <= kEdgeWidth);
    if (!near) setState(GestureState::Failed);
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>& t) {
    // The old sample has to move to prev_ before last_ is overwritten, or the velocity would be
    // zero.
    prev_ = last_, prevTime_ = lastTime_;
    last_ = centroid(touches());
    lastTime_ = t.front().timestamp;
    if (state() == GestureState::Possible) {
        if (distance(last_, start_) >= hysteresis) {
            // Translation counts from where the pan was recognised, so content does not jump.
            start_ = last_;
            setState(GestureState::Began);
        }
    } else {
        setState(GestureState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>& t) {
    // The lift itself is a sample: a finger held still before lifting has no velocity.
    if (!t.empty() && t.front().timestamp > lastTime_) {
        prev_ = last_, prevTime_ = lastTime_;
        last_ = t.front().location, lastTime_ = t.front().timestamp;
    }
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

void PanGestureRecognizer::reset() { start_ = last_ = prev_ = {}, lastTime_ = prevTime_ = 0; }

// Swipe.

void SwipeGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    start_ = centroid(touches());
    startTime_ = t.front().timestamp;
}

void SwipeGestureRecognizer::touchesMoved(const std::vector<Touch>& t) {
    if (t.front().timestamp - startTime_ > kMaximumDuration) return setState(GestureState::Failed);
    Point d = centroid(touches()) - start_;
    // along is travel in the wanted direction, across the drift beside it; y grows downwards, so
    // up is -d.y. A move of (80, 30) has 30 across against a limit of 40 and passes for right if
    // 80 reaches kMinimumDistance.
    struct Dir {
        uint32_t bit;
        double along, across;
    } dirs[] = {{kSwipeRight, d.x, d.y}, {kSwipeLeft, -d.x, d.y}, {kSwipeUp, -d.y, d.x}, {kSwipeDown, d.y, d.x}};
    for (const auto& dir : dirs)
        if ((direction & dir.bit) && dir.along >= kMinimumDistance && std::fabs(dir.across) <= dir.along / 2)
            return setState(kGestureRecognized);
}

// Recognition happens during movement, so a lift that still reaches this hook came too early.
void SwipeGestureRecognizer::touchesEnded(const std::vector<Touch>&) { setState(GestureState::Failed); }

// Views and the window's touch delivery.

void View::addGestureRecognizer(const GestureRecognizerPtr& g) {
    if (!g || std::find(gestures_.begin(), gestures_.end(), g) != gestures_.end()) return;
    // A recogniser has one view at a time. The old view lets go first, since its removal clears
    // the attachment made below.
    if (auto old = g->view()) old->removeGestureRecognizer(g);
    gestures_.push_back(g);
    g->attach(shared());
}

void View::removeGestureRecognizer(const GestureRecognizerPtr& g) {
    auto it = std::find(gestures_.begin(), gestures_.end(), g);
    if (it == gestures_.end()) return;
    gestures_.erase(it);
    g->attach(nullptr);
}

void Window::sendTouch(uint64_t id, TouchPhase phase, Point p) {
    auto self = std::static_pointer_cast<Window>(shared());
    if (phase == TouchPhase::Began) {
        auto hit = hitTest(p);
        // A touch that hits nothing is not recorded, so its later phases are dropped as well.
        if (!hit) return;
        TouchRecord r;
        r.touch.id = id;
        r.touch.view = hit;
        r.touch.window = self;
        // Walks from the hit view to the root, so the innermost recognisers receive the touch
        // first.
        for (View* v = hit.get(); v;) {
            for (auto& g : v->gestureRecognizers())
                if (g->isEnabled()) r.recognizers.push_back(g);
            auto sv = v->superview();
            v = sv.get();
        }
        // Copies of the touch share this list, and apply() reads it to find rivals. Its references
        // are weak, because recognisers store touches and would otherwise keep one another alive.
        r.touch.recognizers = std::make_shared<const std::vector<std::weak_ptr<GestureRecognizer>>>(
            r.recognizers.begin(), r.recognizers.end());
        touches_[id] = std::move(r);
    }
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    TouchRecord& rec = it->second;
    rec.touch.phase = phase;
    rec.touch.location = p;
    rec.touch.timestamp = mediaTime();
    // Copies are used from here on, because a callback may end this touch and erase the record
    // that rec refers to.
    Touch t = rec.touch;
    auto recognizers = rec.recognizers;
    GestureRecognizerPtr winner;
    {
        DeliveryScope delivering;
        for (auto& g : recognizers) g->deliver({t});
        for (auto& g : recognizers)
            if (g->hasRecognized()) winner = g;
        if (winner) excludeOthers(winner, recognizers);
    }
    auto view = t.view.lock();
    bool taken = winner && winner->cancelsTouchesInView();
    // Looked up again, since the callbacks may have removed the record.
    it = touches_.find(id);
    if (view && it != touches_.end()) {
        // The view gets one cancel when a recogniser takes the touch, and nothing more for that
        // touch.
        if (taken) {
            if (!it->second.viewCancelled) {
                it->second.viewCancelled = true;
                Touch c = t;
                c.phase = TouchPhase::Cancelled;
                view->touchesCancelled({c});
            }
        } else if (!it->second.viewCancelled) {
            switch (phase) {
                case TouchPhase::Began: view->touchesBegan({t}); break;
                case TouchPhase::Moved:
                case TouchPhase::Stationary: view->touchesMoved({t}); break;
                case TouchPhase::Ended: view->touchesEnded({t}); break;
                case TouchPhase::Cancelled: view->touchesCancelled({t}); break;
            }
        }
    }
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        // The record goes first, then finished recognisers are reset; one still waiting for its
        // next tap or with other fingers down keeps its state.
        touches_.erase(id);
        for (auto& g : recognizers) g->resetIfDone();
    }
}

void Window::tap(Point p, uint64_t id) {
    sendTouch(id, TouchPhase::Began, p);
    sendTouch(id, TouchPhase::Ended, p);
}

void Window::cancelAllTouches() {
    // The ids are gathered first because sendTouch erases from touches_ while it runs.
    std::vector<std::pair<uint64_t, Point>> live;
    for (auto& [id, r] : touches_) live.emplace_back(id, r.touch.location);
    for (auto& [id, p] : live) sendTouch(id, TouchPhase::Cancelled, p);
}

// Pinch.

double PinchGestureRecognizer::spread() const {
    if (touches().size() < 2) return 0;
    return distance(touches()[0].location, touches()[1].location);
}

// Moves the reference distance so that the present spread means s. At a spread of 200, a scale of
// 2 sets startDistance_ to 100, and spreading to 300 then gives 3.
void PinchGestureRecognizer::setScale(double s) {
    double d = spread();
    if (d > 0 && s > 0) startDistance_ = d / s, base_ = 1;
    scale_ = s;
}

void PinchGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    // A third finger fails a pinch that has not begun, but does not disturb one under way.
    if (touches().size() > 2) {
        if (state() == GestureState::Possible) return setState(GestureState::Failed);
        return;
    }
    if (touches().size() == 2) {
        startDistance_ = spread();
        lastTime_ = t.front().timestamp;
    }
}

void PinchGestureRecognizer::touchesMoved(const std::vector<Touch>& t) {
    // Two fingers on one spot give a start distance of 0, which the division below could not use.
    if (touches().size() < 2 || startDistance_ <= 0) return;
    double d = spread();
    if (state() == GestureState::Possible) {
        if (std::fabs(d - startDistance_) < kHysteresis) return;
        // The scale counts from where the pinch was recognised, so the picture does not jump.
        startDistance_ = d;
        scale_ = 1;
        velocity_ = 0;
        lastTime_ = t.front().timestamp;
        return setState(GestureState::Began);
    }
    double next = base_ * d / startDistance_;
    double dt = t.front().timestamp - lastTime_;
    // Velocity is the change of scale per second. Two samples with the same time keep the earlier
    // value.
    if (dt > 0) velocity_ = (next - scale_) / dt;
    scale_ = next;
    lastTime_ = t.front().timestamp;
    setState(GestureState::Changed);
}

// The first finger to lift ends the pinch, since one finger has no spread.
void PinchGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
    setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

void PinchGestureRecognizer::reset() {
    startDistance_ = 0, base_ = 1, scale_ = 1, velocity_ = 0, lastTime_ = 0;
}

}  // namespace kestros::ui
