/*
 * Turns crown rotation and button transitions into offsets, velocities and press events. The
 * window offers each event to a chain of responders until one accepts it, while a crown sequencer
 * moves its own offset and informs its delegate. Both schedule delayed checks on the main queue
 * for what only the passing of time can tell, such as rest or a long press. A check carries the
 * generation number current when it was scheduled and does nothing if that has since changed; it
 * holds its owner weakly.
 */
#include "kestros/ui/Input.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/CrownInputSequencerRest.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

// ---- Crown input sequencer ----

CrownInputSequencer::CrownInputSequencer(double start, double end, double offsetPerRevolution, bool smoothing)
    : start_(std::min(start, end)), end_(std::max(start, end)), perRevolution_(offsetPerRevolution),
      smoothing_(smoothing), offset_(start_) {}

// A start beyond the end stops at the end, keeping the ordered bounds that std::clamp requires.
// The offset is then pulled into range: with bounds 0 to 10 and offset 2, a start of 5 moves it to
// 5. The delegate is not told.
void CrownInputSequencer::setStart(double s) {
    start_ = std::min(s, end_);
    setOffset(offset_);
}

void CrownInputSequencer::setEnd(double e) {
    end_ = std::max(e, start_);
    setOffset(offset_);
}

void CrownInputSequencer::setOffset(double o) { offset_ = continuous_ ? o : std::clamp(o, start_, end_); }

// Switching continuous off pulls an offset that has run past the bounds back inside them.
void CrownInputSequencer::setContinuous(bool c) {
    continuous_ = c;
    setOffset(offset_);
}

// The stored velocity does not decay; it is reported unchanged until the idle interval has passed,
// then as 0. A negative lastTime_ stands for no event so far.
double CrownInputSequencer::velocity() const {
    const double since = mediaTime() - lastTime_;
    // A clock that went back means the last event belongs to another run of the clock.
    if (lastTime_ < 0 || since < 0 || since >= kIdleInterval) return 0;
    return velocity_;
}

bool CrownInputSequencer::isIndicatorVisible() const {
    if (indicatorMode_ == CrownIndicatorMode::Off || lastTime_ < 0) return false;
    const double since = mediaTime() - lastTime_;
    return since >= 0 && since < kIdleInterval;
}

void CrownInputSequencer::handleEvent(const CrownEvent& e) {
    // One NaN added to the offset would stay there through every later sum.
    if (!std::isfinite(e.delta)) return;
    // Only a delegate that asks to hear the crown come to rest gets a bounded sequencer's check.
    const bool hearsRest = bool(std::dynamic_pointer_cast<CrownInputSequencerRestDelegate>(delegate_.lock()));
    if (continuous_ || hearsRest) {
        // Each such event outdates the checks scheduled before it, so during a steady turn only
        // the check of the last event gets to act.
        uint64_t generation = ++rest_->generation;
        if (continuous_ && rest_->idle) {
            rest_->idle = false;
            if (auto d = delegate_.lock()) d->crownInputSequencerIdleDidChange(*this);
        }
        std::weak_ptr<Rest> rest = rest_;
        // The check informs the delegate that was set when the event came in, even if another has
        // replaced it since.
        auto delegate = delegate_;
        CrownInputSequencer* self = this;
        dispatch::Queue::main()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(kIdleInterval)),
            [rest, delegate, self, generation] {
                // The rest record dies with the sequencer, so a live record means a live self.
                auto r = rest.lock();
                if (!r || r->generation != generation) return;
                if (self->continuous_ && r->idle) return;
                if (auto d = std::dynamic_pointer_cast<CrownInputSequencerRestDelegate>(delegate.lock())) {
                    double target = self->offset_;
                    d->crownInputSequencerWillBecomeIdle(*self, self->velocity_, target);
                    // Only this check holds the record now: the delegate let the sequencer go.
                    if (r.use_count() == 1) return;
                    // A target changed during the call goes through setOffset, so a bounded
                    // sequencer still clamps it: 12 in a range of 0 to 10 ends at 10.
                    if (std::isfinite(target) && target != self->offset_) {
                        self->setOffset(target);
                        d->crownInputSequencerOffsetDidChange(*self);
                        if (r.use_count() == 1) return;
                    }
                }
                // Tested again because the delegate calls above may have changed the state. A
                // bounded sequencer has no idle change to report and ends here.
                if (!self->continuous_ || r->idle) return;
                r->idle = true;
                if (auto d = delegate.lock()) d->crownInputSequencerIdleDidChange(*self);
            });
    }
    double instant = e.velocity * perRevolution_;
    const double since = e.timestamp - lastTime_;
    // After a pause the old velocity no longer describes the motion, so the average starts afresh
    // from this event.
    bool resting = lastTime_ < 0 || since < 0 || since >= kIdleInterval;
    if (!smoothing_ || resting) velocity_ = instant;
    else velocity_ = kSmoothingWeight * instant + (1 - kSmoothingWeight) * velocity_;
    lastTime_ = e.timestamp;
    double before = offset_;
    setOffset(offset_ + e.delta * perRevolution_);
    // At a bound the delegate hears only the real movement: offset 9 in a range of 0 to 10, turned
    // by 2, reports 1, and a further turn that way reports nothing.
    if (offset_ != before)
        if (auto d = delegate_.lock()) {
            // A continuous offset is never clamped: its step is exact, not a difference of sums.
            d->crownInputSequencerOffsetDidChangeByDelta(*this, continuous_ ? e.delta * perRevolution_ : offset_ - before);
            d->crownInputSequencerOffsetDidChange(*this);
        }
}

// ---- Routing through the window ----

std::vector<std::shared_ptr<Responder>> Window::eventResponders() {
    std::shared_ptr<Responder> r = firstResponder();
    if (!r) r = root_;
    if (!r) r = shared();
    std::vector<std::shared_ptr<Responder>> chain;
    // The limit ends the walk if the responders form a loop. The chain owns its entries, so they
    // stay alive while their handlers run.
    for (; r && chain.size() < 1000; r = r->nextResponder()) chain.push_back(r);
    // The window hears what its content left, even when the chain above stopped short of it.
    if (std::find(chain.begin(), chain.end(), shared()) == chain.end()) chain.push_back(shared());
    return chain;
}

namespace {
std::mutex gCrownGateMutex;
std::function<bool()> gCrownGate;
}  // namespace

void Window::setCrownEventGate(std::function<bool()> gate) {
    std::lock_guard lock(gCrownGateMutex);
    gCrownGate = std::move(gate);
}

bool Window::sendCrownRotation(double delta) {
    std::function<bool()> gate;
    {
        // The gate is copied under the lock and called outside it, so a gate may itself call
        // setCrownEventGate without deadlock.
        std::lock_guard lock(gCrownGateMutex);
        gate = gCrownGate;
    }
    if (gate && !gate()) return false;
    CrownEvent e;
    e.delta = delta;
    e.timestamp = mediaTime();
    double dt = e.timestamp - lastCrownTime_;
    // Revolutions per second since the previous turn: 0.1 after 0.05 seconds gives 2. The first
    // turn, or one after a pause, has no usable interval and reports 0.
    e.velocity = lastCrownTime_ >= 0 && dt > 0 && dt < CrownInputSequencer::kIdleInterval ? delta / dt : 0;
    lastCrownTime_ = e.timestamp;
    for (const auto& r : eventResponders())
        if (r->crownRotated(e)) return true;
    return false;
}

bool Window::route(const ButtonEvent& e) {
    for (const auto& r : eventResponders())
        if (r->buttonEvent(e)) return true;
    return false;
}

namespace {
std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(std::llround(s * 1e9)); }
}  // namespace

// The result tells whether a responder took the Down or Up event itself; what becomes of a long,
// double or single press is not reported.
bool Window::sendButton(uint32_t button, bool down) {
    auto& b = buttons_[button];
    if (b.down == down) return false;  // a repeated transition means nothing
    uint64_t now = uint64_t(time::clock().uptimeNanoseconds());
    b.down = down;
    // Every accepted transition cancels the pending timer in effect: a release stops the long
    // press, and a second press stops the single one.
    uint64_t gen = ++b.generation;
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(shared());
    if (down) {
        // The second press of a pair keeps the first one's time, so DoublePress spans from the
        // first press down to the last release.
        if (b.presses == 0) b.firstDown = now, b.lastUp = 0;
        b.longFired = false;
        bool handled = route({button, ButtonEventType::Down, b.firstDown, 0});
        dispatch::Queue::main()->after(seconds(ButtonTiming::kLongPressDuration), [weak, button, gen] {
            auto w = weak.lock();
            if (!w) return;
            auto& rec = w->buttons_[button];
            if (rec.generation != gen || !rec.down) return;
            // Marks the coming release as the end of a long press, so that it sends Up but does
            // not count as a press.
            rec.longFired = true;
            rec.presses = 0;
            w->route({button, ButtonEventType::LongPress, rec.firstDown, 0});
        });
        return handled;
    }
    b.lastUp = now;
    bool handled = route({button, ButtonEventType::Up, b.firstDown, now});
    if (b.longFired) {
        b.longFired = false;
        return handled;
    }
    if (++b.presses >= 2) {
        b.presses = 0;
        route({button, ButtonEventType::DoublePress, b.firstDown, now});
        return handled;
    }
    // A single press waits to see whether a second one follows.
    dispatch::Queue::main()->after(seconds(ButtonTiming::kDoublePressInterval), [weak, button, gen] {
        auto w = weak.lock();
        if (!w) return;
        auto& rec = w->buttons_[button];
        // Another press within the interval has raised the generation, and the outcome is then
        // left to that press.
        if (rec.generation != gen) return;
        rec.presses = 0;
        w->route({button, ButtonEventType::Press, rec.firstDown, rec.lastUp});
    });
    return handled;
}

}  // namespace kestros::ui
