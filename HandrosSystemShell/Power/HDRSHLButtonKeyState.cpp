/*
 * Runs each change of a button's down state through setDown, which combines two timers with the
 * event timestamps to tell taps, double taps, holds and long holds apart. A down edge arms the
 * hold timer; a release settles any hold by its own time, then either ends the hold or counts a
 * tap and opens the 300 ms window for a second one. Results go to a weakly held delegate while the
 * state can still be read. The chord runs the same machine on edges taken from its member buttons,
 * and silences their own gestures once two are in it.
 */
#include "HandrosSystemShell/Power/HDRSHLButtonKeyState.h"

#include <chrono>
#include <fmt/format.h>

#include "kestros/log/Log.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

using namespace kestros;

namespace {

// Goes through whole nanoseconds: 0.4 s becomes 400,000,000 ns, and the time base turns that into
// ticks.
uint64_t secondsToTicks(double seconds) {
    return time::nanosecondsToTicks(uint64_t(seconds * 1e9), time::timebase());
}

const char* holdName(int s) {
    switch (s) {
        case HDRSHLButtonKeyState::kNoHold: return "no hold";
        case HDRSHLButtonKeyState::kHold: return "hold";
        case HDRSHLButtonKeyState::kLongHold: return "long hold";
        case HDRSHLButtonKeyState::kHoldStopped: return "hold stopped";
    }
    return "no hold";
}

}  // namespace

// Converted when asked rather than once: tests change the time base of their manual clock.
uint64_t HDRSHLButtonKeyState::holdTicks() { return secondsToTicks(0.4); }
uint64_t HDRSHLButtonKeyState::longHoldIncrementTicks() { return secondsToTicks(0.6); }
uint64_t HDRSHLButtonKeyState::doublePressWindowTicks() { return secondsToTicks(0.3); }

HDRSHLButtonKeyState::~HDRSHLButtonKeyState() {
    // Both timers were handed to a run loop, so they are invalidated here rather than left to fire
    // for a state that is gone.
    if (holdTimer_) holdTimer_->invalidate();
    if (tapTimer_) tapTimer_->invalidate();
}

void HDRSHLButtonKeyState::initWithDown(bool down, uint64_t timestamp, std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate) {
    delegate_ = std::move(delegate);
    // down_ starts false, so a first edge of up returns at once from setDown and counts no tap.
    setDown(down, timestamp);
}

void HDRSHLButtonKeyState::startHoldTimer(double seconds, void (HDRSHLButtonKeyState::*fire)()) {
    cancelHoldTimer();
    // Weak, so a pending timer does not keep the state alive.
    std::weak_ptr<HDRSHLButtonKeyState> weak = weak_from_this();
    holdTimer_ = runloop::Timer::create(std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds)),
                                        runloop::Duration::zero(), [weak, fire](runloop::Timer& t) {
                                            auto self = weak.lock();
                                            // A timer that was cancelled or replaced no longer
                                            // matches holdTimer_, so a late callback from it does
                                            // nothing.
                                            if (!self || self->holdTimer_.get() != &t) return;
                                            ((*self).*fire)();
                                        });
    runloop::RunLoop::current()->addTimer(holdTimer_, runloop::kCommonModes);
}

void HDRSHLButtonKeyState::cancelHoldTimer() {
    if (holdTimer_) holdTimer_->invalidate();
    holdTimer_ = nullptr;
}

void HDRSHLButtonKeyState::cancelTapTimer() {
    if (tapTimer_) tapTimer_->invalidate();
    tapTimer_ = nullptr;
}

void HDRSHLButtonKeyState::setDown(bool down, uint64_t t) {
    // Repeated edges of the same direction are dropped, so a second down cannot restart the hold
    // timer or move downtime_.
    if (down == down_) return;
    down_ = down;
    if (down) {
        // A press that follows a counted tap belongs to the same gesture and keeps the
        // firstDownTime_ of the first press.
        if (tapCount_ == 0) {
            firstDownTime_ = t;
            lastUpTime_ = 0;
        }
        // Stops the window's timer so that the first tap is not reported as a single one while the
        // second press is down; the release decides instead.
        cancelTapTimer();
        downtime_ = t;
        heldState_ = kNoHold;
        startHoldTimer(0.4, &HDRSHLButtonKeyState::_buttonWasHeld);
        return;
    }
    lastUpTime_ = t;
    if (holdTimer_) {
        // The timer may be late: the release's own time decides.
        const uint64_t e = t > downtime_ ? t - downtime_ : 0;
        // With a late timer both steps can be due: a release after 1.2 s reports hold (0.4 s),
        // then long hold (0.4 + 0.6 s), and below the end of the hold. The second test reads
        // heldState_ again, so a delegate that stopped the gesture during the first report gets no
        // long hold.
        if (heldState_ == kNoHold && e >= holdTicks()) _handleButtonHeld(kHold);
        if (heldState_ == kHold && e >= holdTicks() + longHoldIncrementTicks()) _handleButtonHeld(kLongHold);
        cancelHoldTimer();
    }
    downtime_ = 0;
    // stopHoldGesture has already reported the end of this hold, so the release just resets the
    // state.
    if (heldState_ == kHoldStopped) {
        heldState_ = kNoHold;
        firstUptime_ = 0;
    } else if (heldState_ == kHold || heldState_ == kLongHold) {
        if (auto d = delegate()) d->buttonHeldAndReleased(*this);
        heldState_ = kNoHold;
        firstUptime_ = 0;
    } else if (!gestureStoppedUntilUp_) {
        // The window runs from release to release. With the first release at 0 s, a second at 0.25
        // s makes a double tap; one at 0.35 s reports the first as a single tap and opens a window
        // of its own.
        const bool inWindow = tapCount_ == 1 && t >= firstUptime_ && t - firstUptime_ <= doublePressWindowTicks();
        if (inWindow) {
            tapCount_ = 2;
            _handleButtonTapped();
        } else {
            // A single press whose window passed while its timer had not run yet.
            if (tapCount_ == 1) _handleButtonTapped();
            firstUptime_ = t;
            tapCount_ = 1;
            std::weak_ptr<HDRSHLButtonKeyState> weak = weak_from_this();
            tapTimer_ = runloop::Timer::create(std::chrono::milliseconds(300), runloop::Duration::zero(),
                                               [weak](runloop::Timer& timer) {
                                                   auto self = weak.lock();
                                                   if (!self || self->tapTimer_.get() != &timer) return;
                                                   self->_handleButtonTappedTimeout();
                                               });
            runloop::RunLoop::current()->addTimer(tapTimer_, runloop::kCommonModes);
        }
    }
    // A release always clears the stop.
    setGestureStoppedUntilUp(false);
}

// The hold is handled before the next timer starts because _handleButtonHeld ends by cancelling
// holdTimer_; in the other order the long hold's timer would be cancelled at once.
void HDRSHLButtonKeyState::_buttonWasHeld() {
    _handleButtonHeld(kHold);
    startHoldTimer(0.6, &HDRSHLButtonKeyState::_buttonWasLongHeld);
}

void HDRSHLButtonKeyState::_buttonWasLongHeld() { _handleButtonHeld(kLongHold); }

void HDRSHLButtonKeyState::_handleButtonHeld(int state) {
    // Set before the callback, so that a delegate calling stopHoldGesture from it finds the hold
    // to stop.
    heldState_ = state;
    if (auto d = delegate()) d->buttonHeld(*this, state);
    cancelHoldTimer();
}

void HDRSHLButtonKeyState::_handleButtonTapped() {
    // Reported before the reset, since the delegate reads the tap count during the call.
    if (auto d = delegate()) d->buttonTapped(*this);
    tapCount_ = 0;
    firstUptime_ = 0;
    cancelTapTimer();
}

void HDRSHLButtonKeyState::_handleButtonTappedTimeout() {
    // Tap first, then completion: the chord drops its released members in the second call, so the
    // delegate can still list them during the first.
    _handleButtonTapped();
    _handleGesturesCompleted();
}

void HDRSHLButtonKeyState::setGestureStoppedUntilUp(bool stopped) {
    if (stopped == gestureStoppedUntilUp_) return;
    // A stop applies to a press in progress and is lifted once down_ is false; requests at other
    // times are ignored.
    if (stopped && !down_) return;
    if (!stopped && down_) return;
    gestureStoppedUntilUp_ = stopped;
    if (stopped) {
        cancelTapTimer();
        tapCount_ = 0;
        firstUptime_ = 0;
        stopHoldGesture();
    }
}

// Before the hold threshold this just disarms the timer, and the later release still counts as a
// tap unless the gesture is also stopped until up. Once held, the delegate hears the release now,
// and kHoldStopped keeps the real release from reporting it again.
void HDRSHLButtonKeyState::stopHoldGesture() {
    if (heldState_ == kNoHold && !holdTimer_) return;
    cancelHoldTimer();
    if (heldState_ == kNoHold || heldState_ == kHoldStopped) return;
    if (auto d = delegate()) d->buttonHeldAndReleased(*this);
    heldState_ = kHoldStopped;
}

std::string HDRSHLButtonKeyState::description() const {
    return fmt::format("<{}: 0x{:x}> {}, {}, downtime={}, firstUpTime={}, now={}, held={:x}{} taps={}", className(),
                       uintptr_t(this), down_ ? "down" : "not down", holdName(heldState_), int64_t(downtime_),
                       int64_t(firstUptime_), int64_t(time::ticks()), heldState_, gestureStoppedUntilUp_ ? " STOP" : "",
                       int(tapCount_));
}

std::shared_ptr<HDRSHLPhysicalButtonKeyState> HDRSHLPhysicalButtonKeyState::create(
    long usagePage, long usage, bool canBeChorded, bool down, uint64_t timestamp,
    std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate) {
    // Shared ownership has to exist before initWithDown: a down edge arms a timer through
    // weak_from_this(), which would be empty in a constructor.
    auto s = std::make_shared<HDRSHLPhysicalButtonKeyState>();
    s->usagePage_ = usagePage;
    s->usage_ = usage;
    s->canBeChorded_ = canBeChorded;
    s->initWithDown(down, timestamp, std::move(delegate));
    return s;
}

std::string HDRSHLPhysicalButtonKeyState::description() const {
    return fmt::format("{}, page:0x{:02X}, usage:0x{:02X}", HDRSHLButtonKeyState::description(), usagePage_, usage_);
}

std::shared_ptr<HDRSHLChordedButtonKeyState> HDRSHLChordedButtonKeyState::create(
    std::weak_ptr<HDRSHLButtonKeyStateDelegate> delegate) {
    auto s = std::make_shared<HDRSHLChordedButtonKeyState>();
    s->initWithDown(false, 0, std::move(delegate));
    return s;
}

void HDRSHLChordedButtonKeyState::physicalButtonStateChange(const std::shared_ptr<HDRSHLPhysicalButtonKeyState>& b,
                                                            uint64_t t, bool down) {
    if (!b || !b->canBeChorded()) {
        KESTROS_LOG(log::kErr, "{} received button that can't be chorded! {}", description(), b ? b->description() : "");
        return;
    }
    if (down) {
        buttons_.insert(b);
        // A member pressed again is no longer due for removal.
        pendingRemoval_.erase(b);
        if (buttons_.size() >= 2) {
            // The members' own presses and holds end; a member already held reports its release.
            for (auto& member : buttons_) member->setGestureStoppedUntilUp(true);
            // Reached when a member is pressed while the chord is still held, such as a third
            // button: the running hold ends for the delegate. setDown then ignores the edge if the
            // chord is already down.
            if (heldState() == kHold || heldState() == kLongHold) {
                if (auto d = delegate()) d->buttonHeldAndReleased(*this);
                setHeldStateForChord(kNoHold);
            }
            setDown(true, t);
        }
        return;
    }
    // The first member released ends the chord's press.
    setDown(false, t);
    // While the tap window runs, the member stays in buttons_, so the next press of one member
    // already finds two in the set and the chord can be double pressed.
    if (isProcessingGestures()) pendingRemoval_.insert(b);
    else buttons_.erase(b);
}

void HDRSHLChordedButtonKeyState::_handleGesturesCompleted() {
    for (auto& b : pendingRemoval_) buttons_.erase(b);
    pendingRemoval_.clear();
}

std::string HDRSHLChordedButtonKeyState::description() const {
    std::string s = fmt::format("{}, {} buttons chorded", HDRSHLButtonKeyState::description(), buttons_.size());
    for (auto& b : buttons_) s += ", " + b->description();
    return s;
}
