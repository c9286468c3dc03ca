#pragma once

// Crown and hardware button input. Windows turn injected crown rotation and button transitions
// into events and hand them along the responder chain from the key window's first responder
// (the window's root view controller, then the window, when nothing is first responder) until a
// responder handles them. Press detection runs on the platform clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestros::ui {

// One step of the crown. delta in revolutions (positive: turned up, away from the wrist),
// velocity in revolutions per second, timestamp in media time.
struct CrownEvent {
    double delta = 0;
    double velocity = 0;
    double timestamp = 0;
};

class CrownInputSequencer;

// Whether a crown-driven view shows the crown's position indicator: never, or while it turns.
enum class CrownIndicatorMode : int64_t { Off = 0, WhileTurning = 1 };
// The axis along which the crown scrolls a view; with none the crown's steps pass it by.
enum class CrownScrollDirection : int64_t { None = 0, Horizontal = 1, Vertical = 2 };

class CrownInputSequencerDelegate {
public:
    virtual ~CrownInputSequencerDelegate() = default;
    virtual void crownInputSequencerOffsetDidChange(CrownInputSequencer& s) {}
    // The offset moved by delta (offset units) with one event.
    virtual void crownInputSequencerOffsetDidChangeByDelta(CrownInputSequencer& s, double delta) {}
    // A continuous sequencer left rest or came back to it (isIdle tells which).
    virtual void crownInputSequencerIdleDidChange(CrownInputSequencer& s) {}
};

// Turns crown events into an offset between a start and an end: each revolution moves it by
// offsetPerRevolution. With smoothing on, the velocity is an exponential average of the event
// velocities (weight kSmoothingWeight for the newest) instead of the latest one; it drops to 0
// when no event came for kIdleInterval. A continuous sequencer has no start or end (a crown that
// zooms rather than scrolls) and tells its delegate when the crown leaves rest and, kIdleInterval
// after the last event on the main queue, when it comes back to it.
class CrownInputSequencer {
public:
    static constexpr double kSmoothingWeight = 0.3;
    static constexpr double kIdleInterval = 0.1;

    CrownInputSequencer(double start, double end, double offsetPerRevolution, bool smoothing = true);
    // Its pending rest check names this very object: it is neither copied nor moved.
    CrownInputSequencer(const CrownInputSequencer&) = delete;
    CrownInputSequencer& operator=(const CrownInputSequencer&) = delete;

    double start() const { return start_; }
    double end() const { return end_; }
    void setStart(double s);
    void setEnd(double e);
    double offsetPerRevolution() const { return perRevolution_; }
    void setOffsetPerRevolution(double o) { perRevolution_ = o; }
    bool smoothing() const { return smoothing_; }
    void setSmoothing(bool s) { smoothing_ = s; }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c);
    // Rest as a continuous sequencer reports it; always true for a bounded one.
    bool isIdle() const { return rest_->idle; }

    double offset() const { return offset_; }
    // Clamped to [start, end] unless continuous; the delegate is not told.
    void setOffset(double o);
    // Offset units per second, at media time now (0 once the crown rested kIdleInterval).
    double velocity() const;

    void setDelegate(std::weak_ptr<CrownInputSequencerDelegate> d) { delegate_ = std::move(d); }
    // Applies the event (a non-finite step is dropped); tells the delegate when the offset moved.
    void handleEvent(const CrownEvent& e);

    // What the view the sequencer drives does with it (the sequencer itself only keeps them).
    CrownIndicatorMode indicatorMode() const { return indicatorMode_; }
    void setIndicatorMode(CrownIndicatorMode m) { indicatorMode_ = m; }
    CrownScrollDirection scrollDirection() const { return direction_; }
    void setScrollDirection(CrownScrollDirection d) { direction_ = d; }
    // The indicator shows: its mode allows it and the crown turned less than kIdleInterval ago
    // (media time).
    bool isIndicatorVisible() const;

private:
    double start_, end_, perRevolution_;
    bool smoothing_;
    CrownIndicatorMode indicatorMode_ = CrownIndicatorMode::WhileTurning;
    CrownScrollDirection direction_ = CrownScrollDirection::None;
    double offset_;
    double velocity_ = 0;
    double lastTime_ = -1;
    std::weak_ptr<CrownInputSequencerDelegate> delegate_;
    bool continuous_ = false;
    // Shared with the pending rest check, which must not outlive the sequencer.
    struct Rest {
        bool idle = true;
        uint64_t generation = 0;
    };
    std::shared_ptr<Rest> rest_ = std::make_shared<Rest>();
};

// Button numbers.
namespace Button {
inline constexpr uint32_t kCrown = 1;
inline constexpr uint32_t kSide = 2;
}  // namespace Button

// Down and Up as they happen; Press (a single press, once the double-press interval passed
// without a second), DoublePress (the second press's release) and LongPress (held for
// kLongPressDuration; its release gives no Press) as detected. A second press that turns into a
// long press counts only as the long press.
enum class ButtonEventType { Down = 0, Up = 1, Press = 2, DoublePress = 3, LongPress = 4 };

struct ButtonEvent {
    uint32_t button = 0;
    ButtonEventType type = ButtonEventType::Down;
    // Uptime nanoseconds of the first down and the last up of the gesture (0 while down).
    uint64_t firstDownTime = 0;
    uint64_t lastUpTime = 0;
};

namespace ButtonTiming {
inline constexpr double kDoublePressInterval = 0.3;
inline constexpr double kLongPressDuration = 0.5;
}  // namespace ButtonTiming

}  // namespace kestros::ui
