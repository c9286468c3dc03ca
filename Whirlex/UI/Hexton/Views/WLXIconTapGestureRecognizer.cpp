/*
 * Turns one followed touch into Began, an optional Changed for a long press, and Ended or
 * Cancelled. The touch handlers and the timer share trackingTouch_: while it is set, a further
 * touch cancels the gesture, and without it a late timer has no effect. reset() clears the touch,
 * the timer and the long-press flag for the next sequence.
 */
#include "Whirlex/UI/Hexton/Views/WLXIconTapGestureRecognizer.h"

#include <chrono>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/ui/View.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXIconTapGestureRecognizer::~WLXIconTapGestureRecognizer() { stopTimer(); }

void WLXIconTapGestureRecognizer::stopTimer() {
    if (longPressTimer_) longPressTimer_->invalidate();
    longPressTimer_.reset();
}

void WLXIconTapGestureRecognizer::touchesBegan(const std::vector<ui::Touch>& t) {
    GestureRecognizer::touchesBegan(t);
    // Two touches in one event fail the gesture, while a second one in a later event cancels it.
    if (t.size() >= 2) {
        setState(ui::GestureState::Failed);
        return;
    }
    if (t.empty()) return;
    if (trackingTouch_) {
        // A second finger: this is not a tap on one icon.
        setState(ui::GestureState::Cancelled);
        return;
    }
    trackingTouch_ = t.front().id;
    auto v = view();
    startLocation_ = t.front().locationIn(v.get());
    if (longPressEnabled_) {
        // A weak reference, so that neither the waiting timer nor the queued block keeps the
        // recogniser alive.
        std::weak_ptr<GestureRecognizer> weak = weak_from_this();
        // Seconds to whole nanoseconds: 0.75 becomes 750000000.
        auto delay = std::chrono::nanoseconds(std::llround(longPressDuration_ * 1e9));
        longPressTimer_ = kestros::runloop::Timer::create(delay, kestros::runloop::Duration::zero(), [weak](kestros::runloop::Timer&) {
            // The effect runs on the main queue, after the touch handling of this turn.
            kestros::dispatch::Queue::main()->async([weak] {
                if (auto self = std::static_pointer_cast<WLXIconTapGestureRecognizer>(weak.lock()))
                    self->longPressTimerFired();
            });
        });
        kestros::runloop::RunLoop::main()->addTimer(longPressTimer_, kestros::runloop::kCommonModes);
    }
    setState(ui::GestureState::Began);
}

void WLXIconTapGestureRecognizer::longPressTimerFired() {
    stopTimer();
    // The touch may have ended between the timer firing and this queued call.
    if (!trackingTouch_) return;
    // A cancelled tap (a second finger) still holds its touch but is over.
    if (state() != ui::GestureState::Began && state() != ui::GestureState::Changed) return;
    isLongPress_ = true;
    setState(ui::GestureState::Changed);
}

void WLXIconTapGestureRecognizer::touchesEnded(const std::vector<ui::Touch>& t) {
    GestureRecognizer::touchesEnded(t);
    // The timer is left alone here; if it fires before reset(), longPressTimerFired() finds no
    // touch and changes no state.
    trackingTouch_.reset();
    setState(ui::GestureState::Ended);
}

void WLXIconTapGestureRecognizer::touchesCancelled(const std::vector<ui::Touch>& t) {
    trackingTouch_.reset();
    setState(ui::GestureState::Cancelled);
}

void WLXIconTapGestureRecognizer::forceCancel() {
    if (!isEnabled()) return;
    setState(ui::GestureState::Cancelled);
    reset();
}

void WLXIconTapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    stopTimer();
    trackingTouch_.reset();
    isLongPress_ = false;
}

}  // namespace whirlex
