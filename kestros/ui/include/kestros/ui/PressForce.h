#pragma once

// Press force: how hard a finger presses into the screen, a recogniser of one finger pressing,
// and the animator that turns its press into a smoothed progress for a zoom.
//
// The screen reports a finger's force beside its position: sendTouchWithForce hands the window
// the touch and keeps its force (0, resting, to 1, the strongest press the screen measures;
// clamped, and 0 for what is not a number) until the touch ends; forceOfTouch reads it (0 for a
// touch sent without one). Main thread.
//
// QUASSTapGestureRecognizer: continuous, one touch. It begins once the touch's force reaches
// kBeginForce, changes as the force changes, and ends when the finger lifts or eases off below
// kBeginForce; it is completed when the force reached kCompleteForce on the way. A touch that
// moves kAllowableMovement from where it went down before the press began fails it; once begun,
// moving that far cancels it (not completed). progress() is 0 at kBeginForce and 1 at
// kCompleteForce.
//
// QUASSAnimator: follows one recogniser. Its begin handler runs when the press begins, its
// progress handler with each new progress, smoothed over smoothingDuration on the platform clock
// (the shown progress closes the remaining gap by the elapsed share of the duration at each
// update; 0 shows the press as it is), and its end handler once with whether the press completed.

#include <functional>
#include <memory>

#include "kestros/ui/Gesture.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

void sendTouchWithForce(Window& window, uint64_t id, TouchPhase phase, Point p, double force);
double forceOfTouch(const Touch& touch);

class QUASSTapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kBeginForce = 0.2;
    static constexpr double kCompleteForce = 0.9;
    static constexpr double kAllowableMovement = 20;

    double force() const { return force_; }
    double progress() const;
    bool completed() const { return completed_; }

protected:
    void touchesBegan(const std::vector<Touch>& t) override;
    void touchesMoved(const std::vector<Touch>& t) override;
    void touchesEnded(const std::vector<Touch>& t) override;
    void touchesCancelled(const std::vector<Touch>& t) override;
    void reset() override;

private:
    void pressed(const Touch& t);
    Point start_;
    double force_ = 0;
    bool completed_ = false;
    int down_ = 0;
};

class QUASSAnimator : public std::enable_shared_from_this<QUASSAnimator> {
public:
    // Adds itself as a target of the recogniser (holding itself weakly there).
    static std::shared_ptr<QUASSAnimator> initWithQUASSGestureRecognizer(
        const std::shared_ptr<QUASSTapGestureRecognizer>& recognizer);

    double smoothingDuration() const { return smoothing_; }
    void setSmoothingDuration(double seconds) { smoothing_ = seconds > 0 ? seconds : 0; }
    void setBeginHandler(std::function<void()> h) { begin_ = std::move(h); }
    void setProgressHandler(std::function<void(double)> h) { progress_ = std::move(h); }
    void setEndHandler(std::function<void(bool completed)> h) { end_ = std::move(h); }
    // The progress last handed out.
    double shownProgress() const { return shown_; }
    const std::shared_ptr<QUASSTapGestureRecognizer>& recognizer() const { return recognizer_; }

private:
    QUASSAnimator() = default;
    void recognizerChanged(QUASSTapGestureRecognizer& g);

    std::shared_ptr<QUASSTapGestureRecognizer> recognizer_;
    double smoothing_ = 0;
    std::function<void()> begin_;
    std::function<void(double)> progress_;
    std::function<void(bool)> end_;
    double shown_ = 0;
    int64_t lastUpdate_ = 0;
    bool active_ = false;
};

}  // namespace kestros::ui
