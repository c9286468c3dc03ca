#pragma once

// The icon field's tap recogniser: it follows exactly one touch, begins at once on touch down (so
// that the field can show the pressed state), reports a long press by changing when its timer
// fires with the touch still down, and ends on touch up. Main thread only.

#include <cstdint>
#include <optional>

#include "kestros/runloop/Timer.h"
#include "kestros/ui/Gesture.h"

namespace whirlex {

class WLXIconTapGestureRecognizer : public kestros::ui::GestureRecognizer {
public:
    static constexpr double kDefaultLongPressDuration = 0.75;

    ~WLXIconTapGestureRecognizer() override;

    bool isLongPress() const { return isLongPress_; }
    double longPressDuration() const { return longPressDuration_; }
    void setLongPressDuration(double d) { longPressDuration_ = d; }
    bool longPressEnabled() const { return longPressEnabled_; }
    void setLongPressEnabled(bool e) { longPressEnabled_ = e; }

    // Where the followed touch went down, in the recogniser's view.
    kestros::ui::Point startLocation() const { return startLocation_; }
    bool isTrackingTouch() const { return trackingTouch_.has_value(); }
    bool hasLongPressTimer() const { return longPressTimer_ != nullptr; }
    // A scroll began: this sequence is no tap. Cancelled now, and the rest of its touches ignored.
    void forceCancel();

protected:
    void touchesBegan(const std::vector<kestros::ui::Touch>& t) override;
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override;
    void touchesCancelled(const std::vector<kestros::ui::Touch>& t) override;
    void reset() override;

private:
    void longPressTimerFired();
    void stopTimer();

    std::optional<uint64_t> trackingTouch_;
    kestros::ui::Point startLocation_;
    kestros::runloop::TimerPtr longPressTimer_;
    bool isLongPress_ = false;
    bool longPressEnabled_ = false;
    double longPressDuration_ = kDefaultLongPressDuration;
};

}  // namespace whirlex
