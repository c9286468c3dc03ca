/*
 * Keeps the force of each finger that is down and turns it into a hard-press signal for the window
 * and a progress value for gestures. sendTouchWithForce stores the force before it delivers the
 * touch, so a recognizer that runs during delivery can read it back through forceOfTouch. The
 * recognizer steps through its gesture states as the force crosses two thresholds. The animator
 * listens to those states and hands a smoothed progress, then a completed flag, to its callbacks.
 */
#include "kestros/ui/PressForce.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "kestros/time/Clock.h"
#include "kestros/ui/ActionController.h"

namespace kestros::ui {

namespace {

// By window and touch: the force of each finger down now.
std::map<std::pair<const Window*, uint64_t>, double>& forces() {
    // Allocated once and never deleted, so the table can still be used while other statics are
    // destroyed at exit.
    static auto* m = new std::map<std::pair<const Window*, uint64_t>, double>;
    return *m;
}

// The touches that deep-pressed their window already (once per touch).
std::set<std::pair<const Window*, uint64_t>>& deepPressed() {
    static auto* s = new std::set<std::pair<const Window*, uint64_t>>;
    return *s;
}

}  // namespace

void sendTouchWithForce(Window& window, uint64_t id, TouchPhase phase, Point p, double force) {
    const auto key = std::make_pair(static_cast<const Window*>(&window), id);
    // NaN and infinity count as no force; otherwise 1.7 becomes 1 and -0.2 becomes 0.
    const double clamped = std::isfinite(force) ? std::clamp(force, 0.0, 1.0) : 0.0;
    forces()[key] = clamped;
    window.sendTouch(id, phase, p);
    const bool over = phase == TouchPhase::Ended || phase == TouchPhase::Cancelled;
    // insert().second is true only the first time, so a force that wavers around the threshold
    // counts once per touch. The tests before it keep light and ending touches out of the set.
    if (!over && clamped >= VUKPressForce::kDeepPressForce && deepPressed().insert(key).second) {
        // A hard press that brought up the window's press-force menu is no tap of what is under
        // the finger.
        if (VUKPressForce::fingerReachedDeepPressForce(window)) window.cancelAllTouches();
    }
    // Erased only after delivery, so handlers of the last phase can still look the force up. A
    // later touch with the same id then starts afresh and may deep-press again.
    if (over) {
        forces().erase(key);
        deepPressed().erase(key);
    }
}

// Gives 0 when the touch's window is gone or no force is on record for it.
double forceOfTouch(const Touch& touch) {
    auto window = touch.window.lock();
    if (!window) return 0;
    auto it = forces().find({window.get(), touch.id});
    return it == forces().end() ? 0 : it->second;
}

// Linear between the two thresholds: a force halfway between them gives 0.5, one below the first
// gives 0 and one above the second gives 1.
double QUASSTapGestureRecognizer::progress() const {
    return std::clamp((force_ - kBeginForce) / (kCompleteForce - kBeginForce), 0.0, 1.0);
}

void QUASSTapGestureRecognizer::touchesBegan(const std::vector<Touch>& t) {
    // The count runs across calls, so two fingers landing together and a second finger landing
    // later are both caught below.
    down_ += int(t.size());
    if (down_ > 1) {
        // A press force is one finger's.
        if (state() == GestureState::Possible) setState(GestureState::Failed);
        else if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Cancelled);
        return;
    }
    start_ = t.front().location;
    // Evaluated at once, so a finger that lands hard enough begins the gesture without waiting for
    // a move.
    pressed(t.front());
}

void QUASSTapGestureRecognizer::touchesMoved(const std::vector<Touch>& t) {
    const Touch& touch = t.front();
    if (std::hypot(touch.location.x - start_.x, touch.location.y - start_.y) > kAllowableMovement) {
        if (state() == GestureState::Possible) setState(GestureState::Failed);
        else if (state() == GestureState::Began || state() == GestureState::Changed) {
            // Cleared before the state changes, so whoever reads the flag from then on sees a
            // press that did not complete.
            completed_ = false;
            setState(GestureState::Cancelled);
        }
        return;
    }
    pressed(touch);
}

// Shared by began and moved touches. Possible turns to Began when the force reaches kBeginForce,
// each later call reports Changed, and a drop below that threshold ends the press with the finger
// still down. In other states the call does nothing.
void QUASSTapGestureRecognizer::pressed(const Touch& t) {
    const GestureState s = state();
    if (s != GestureState::Possible && s != GestureState::Began && s != GestureState::Changed) return;
    force_ = forceOfTouch(t);
    const bool pressing = force_ >= kBeginForce;
    if (s == GestureState::Possible) {
        if (!pressing) return;
        completed_ = force_ >= kCompleteForce;
        setState(GestureState::Began);
        return;
    }
    if (!pressing) {
        // Eased off: the press is over.
        setState(GestureState::Ended);
        return;
    }
    // The flag latches: a press that once reached kCompleteForce still ends as completed after the
    // force has eased.
    if (force_ >= kCompleteForce) completed_ = true;
    setState(GestureState::Changed);
}

void QUASSTapGestureRecognizer::touchesEnded(const std::vector<Touch>& t) {
    down_ = std::max(0, down_ - int(t.size()));
    if (state() == GestureState::Began || state() == GestureState::Changed) {
        // progress() reads 0 once the press has ended, while completed_ is left alone for whoever
        // handles Ended.
        force_ = 0;
        setState(GestureState::Ended);
    } else if (state() == GestureState::Possible) {
        setState(GestureState::Failed);
    }
}

void QUASSTapGestureRecognizer::touchesCancelled(const std::vector<Touch>& t) {
    down_ = std::max(0, down_ - int(t.size()));
    completed_ = false;
    GestureRecognizer::touchesCancelled(t);
}

void QUASSTapGestureRecognizer::reset() {
    force_ = 0;
    completed_ = false;
    down_ = 0;
}

std::shared_ptr<QUASSAnimator> QUASSAnimator::initWithQUASSGestureRecognizer(
    const std::shared_ptr<QUASSTapGestureRecognizer>& recognizer) {
    std::shared_ptr<QUASSAnimator> a(new QUASSAnimator);
    a->recognizer_ = recognizer;
    if (recognizer) {
        // The target holds the animator weakly, so the recognizer does not keep it alive; the
        // caller must hold the returned pointer. The cast is sound because the target is added
        // only to a recognizer of that type. With a null recognizer the animator simply gets no
        // events.
        std::weak_ptr<QUASSAnimator> weak = a;
        recognizer->addTarget([weak](GestureRecognizer& g) {
            if (auto self = weak.lock()) self->recognizerChanged(static_cast<QUASSTapGestureRecognizer&>(g));
        });
    }
    return a;
}

void QUASSAnimator::recognizerChanged(QUASSTapGestureRecognizer& g) {
    const int64_t now = time::clock().monotonicNanoseconds();
    switch (g.state()) {
        case GestureState::Began:
            active_ = true;
            shown_ = 0;
            lastUpdate_ = now;
            if (begin_) begin_();
            // Began also reports a first progress. No time has elapsed then, so with smoothing it
            // is 0, and without smoothing it is the target itself.
            [[fallthrough]];
        case GestureState::Changed: {
            if (!active_) return;
            const double target = g.progress();
            const double elapsed = double(now - lastUpdate_) / 1e9;
            // The shown value covers the elapsed part of the smoothing time. With smoothing_ 0.2
            // and 0.05 s elapsed the share is 0.25, so 0.4 moves towards 0.8 as far as 0.5.
            const double share = smoothing_ > 0 ? std::clamp(elapsed / smoothing_, 0.0, 1.0) : 1.0;
            shown_ += (target - shown_) * share;
            lastUpdate_ = now;
            if (progress_) progress_(shown_);
            return;
        }
        case GestureState::Ended:
        case GestureState::Cancelled: {
            if (!active_) return;
            // Cleared before the callback runs, so a second end or cancel without a new Began
            // reports nothing.
            active_ = false;
            const bool completed = g.state() == GestureState::Ended && g.completed();
            shown_ = 0;
            if (end_) end_(completed);
            return;
        }
        default: return;
    }
}

}  // namespace kestros::ui
