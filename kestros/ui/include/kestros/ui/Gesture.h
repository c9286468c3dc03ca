#pragma once

// Touches and gesture recognisers. Tests (and the device simulator) inject touches through
// Window::sendTouch; the window hit-tests a touch when it begins and delivers it to the
// recognisers of the hit view and its ancestors, then to the view itself unless a recogniser
// took the sequence. Timers (tap interval, long-press duration) run on the platform clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestros/ui/Geometry.h"

namespace kestros::ui {

class GestureRecognizer;
class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

struct Touch {
    uint64_t id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point location;  // in window coordinates
    double timestamp = 0;  // media time
    std::weak_ptr<View> view;
    std::weak_ptr<Window> window;
    // Every recogniser the window hands this touch to. One that takes the touch from a timer
    // (a long press) uses it to make the others still deciding fail at once, as a delivery would.
    std::shared_ptr<const std::vector<std::weak_ptr<GestureRecognizer>>> recognizers;

    Point locationIn(const View* v) const;
};

// Ended is also "recognised" for discrete gestures.
enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
inline constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    virtual ~GestureRecognizer() = default;

    // Actions run on every state change to Began, Changed, Ended or Cancelled.
    void addTarget(Action a) { actions_.push_back(std::move(a)); }
    GestureState state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    // Disabling a recogniser in the middle of a gesture cancels it.
    void setEnabled(bool e);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    // This recogniser waits in Possible until other fails; when other recognises, this fails.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    // Asked before leaving Possible; false makes the recogniser fail.
    void setShouldBegin(std::function<bool(GestureRecognizer&)> f) { shouldBegin_ = std::move(f); }

    // The centroid of the current touches.
    Point locationIn(const View* v) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // The window calls these with the touches of this sequence that changed.
    void deliver(const std::vector<Touch>& touches);
    // The recogniser is done with a sequence when it ended, failed or was cancelled and no touch
    // is down; it returns to Possible then.
    bool isFinished() const;
    void resetIfDone();
    // True once it began or recognised in this sequence.
    bool hasRecognized() const { return recognized_; }
    // Another recogniser took the sequence.
    void failByExclusion();
    // Whether g taking a sequence makes this one (still deciding) fail.
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer& g) const { return true; }
    // Whether this one taking a sequence makes g (still deciding) fail; both must agree.
    virtual bool canPreventGestureRecognizer(const GestureRecognizer& g) const { return true; }
    void attach(const std::shared_ptr<View>& v) { view_ = v; }

protected:
    // A subclass's own condition, asked after the shouldBegin function before leaving Possible;
    // false makes the recogniser fail. Kept apart from setShouldBegin so that a client's function
    // does not replace it.
    virtual bool canBegin() { return true; }
    virtual void touchesBegan(const std::vector<Touch>& t) {}
    virtual void touchesMoved(const std::vector<Touch>& t) {}
    virtual void touchesEnded(const std::vector<Touch>& t) {}
    virtual void touchesCancelled(const std::vector<Touch>& t) { setState(GestureState::Cancelled); }
    virtual void reset() {}
    // Moves the state machine; leaving Possible may wait for failure requirements.
    void setState(GestureState s);
    // Runs after delay on the main queue unless the recogniser was reset meanwhile.
    void afterDelay(double seconds, std::function<void()> block);
    const std::vector<Touch>& touches() const { return touches_; }

private:
    void apply(GestureState s);
    void dependencyChanged();

    std::vector<Action> actions_;
    GestureState state_ = GestureState::Possible;
    std::weak_ptr<View> view_;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool recognized_ = false;
    std::function<bool(GestureRecognizer&)> shouldBegin_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
    std::optional<GestureState> pending_;
    std::vector<Touch> touches_;
    uint64_t generation_ = 0;
};

using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

// Discrete: recognised when the last of numberOfTapsRequired taps lifts. Fails when a touch moves
// more than kAllowableMovement, a tap lasts longer than kMaximumTapDuration, or the next tap does
// not begin within kMaximumTapInterval.
class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kAllowableMovement = 10;
    static constexpr double kMaximumTapDuration = 0.5;
    static constexpr double kMaximumTapInterval = 0.35;
    int numberOfTapsRequired = 1;
    int numberOfTouchesRequired = 1;

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void reset() override;

private:
    int taps_ = 0;
    Point start_;
    int down_ = 0;
};

// Continuous: begins after minimumPressDuration with the touch still within allowableMovement,
// changes as it moves, ends when it lifts.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;

private:
    Point start_;
};

// Continuous: begins once the touch moved the hysteresis (kMinimumDistance unless set) from where
// it went down.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMinimumDistance = 10;
    double hysteresis = kMinimumDistance;

    // In the coordinates of v's superview (v's own when it has none); translation counts from
    // where the pan began.
    Point translationIn(const View* v) const;
    void setTranslation(Point t, const View* v);
    // Points per second, from the last two samples.
    Point velocityIn(const View* v) const;

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void reset() override;

private:
    Point start_, last_, prev_;
    double lastTime_ = 0, prevTime_ = 0;
};

// Edges of a view, as bits.
enum RectEdge : uint32_t { kRectEdgeNone = 0, kRectEdgeTop = 1, kRectEdgeLeft = 2, kRectEdgeBottom = 4, kRectEdgeRight = 8 };

// A pan that begins only when its touch went down within kEdgeWidth of one of the edges of its
// view (the view's bounds) and then moves away from that edge.
class ScreenEdgePanGestureRecognizer : public PanGestureRecognizer {
public:
    static constexpr double kEdgeWidth = 20;
    uint32_t edges = kRectEdgeLeft;

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
};

enum SwipeDirection : uint32_t { kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 4, kSwipeDown = 8 };

// Discrete: recognised when the touch moved kMinimumDistance in an allowed direction, mostly
// along it (at most half as far across), within kMaximumDuration.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;
    uint32_t direction = kSwipeRight;

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;

private:
    Point start_;
    double startTime_ = 0;
};

// Continuous, two touches: begins once the distance between them changed by kHysteresis from
// where both were down; scale is the distance over the distance at the start (1 = unchanged).
// Ends when a touch lifts; fails when one lifts (or a third lands) before it began.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 8;

    double scale() const { return scale_; }
    // Restarts the measure so that the scale reads s now.
    void setScale(double s);
    // Scale per second, from the last two samples.
    double velocity() const { return velocity_; }

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void reset() override;

private:
    double spread() const;
    double startDistance_ = 0;
    double base_ = 1;
    double scale_ = 1, velocity_ = 0;
    double lastTime_ = 0;
};

// Recognisers live in shared pointers (their timers and failure requirements hold weak ones).
template <class T>
std::shared_ptr<T> makeGesture() {
    return std::make_shared<T>();
}

}  // namespace kestros::ui
