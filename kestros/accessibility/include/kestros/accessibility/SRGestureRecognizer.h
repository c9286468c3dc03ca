#pragma once

#include <kestros/accessibility/SRGestureEvent.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestros::accessibility {

class SRGestureRecognizer;

// Gesture states the recognizer reports after each record.
enum SRGestureState : int32_t {
    kSRGestureStateNone = 0,              // no finger down, or a tap just ended
    kSRGestureStateBegan = 1,             // one finger down, not yet a tracking finger (a tap or a quick flick may follow)
    kSRGestureStateTracking = 2,          // one finger moving or resting
    kSRGestureStateMultiBegan = 3,        // two or more fingers down, not yet a rotation, pinch or slide
    kSRGestureStateRotating = 4,          // two fingers turning; distance is the signed angle in radians
    kSRGestureStatePinching = 5,          // two fingers spreading or closing; distance is their separation
    kSRGestureStateSliding = 6,           // two or more fingers moving together; distance is the signed travel
    kSRGestureStateWaitingForLift = 7,    // a gesture has ended; fingers are still down
    kSRGestureStateQuickFlick = 8,        // one-finger flick from a fresh touch (at its lift)
    kSRGestureStateTrackingFlick = 9,     // one-finger flick at the end of a tracking movement (at its lift)
    kSRGestureStateRotationEnded = 10,
    kSRGestureStatePinchEnded = 11,
    kSRGestureStateMultiEnded = 12,       // a multi-finger slide ended (at the last finger's lift)
};

// Directions: one finger 1 left, 2 right, 3 up, 4 down; two or more fingers 5 horizontal,
// 6 vertical. 0 while none is known.
enum SRGestureDirection : int32_t {
    kSRGestureDirectionNone = 0,
    kSRGestureDirectionLeft = 1,
    kSRGestureDirectionRight = 2,
    kSRGestureDirectionUp = 3,
    kSRGestureDirectionDown = 4,
    kSRGestureDirectionHorizontal = 5,
    kSRGestureDirectionVertical = 6,
};

// The recognizer's client. Every callback is made from inside handleGestureEvent() (or, for the
// deferred end of a tap sequence, from the recognizer's tap timer on the same thread), so the
// client reads the recognizer's accessors while it is called.
class SRGestureRecognizerDelegate {
public:
    virtual ~SRGestureRecognizerDelegate() = default;
    // A finger began tracking (entered state 2). Later movement is read from the state after each
    // record, so the client can pace its own tracking.
    virtual void gestureTrackingCallbackWithFactory(SRGestureRecognizer& recognizer) = 0;
    // A tap report: tapCount(), tapIsDown(), tapPoint(), multiTapFrame(), tapInterval(). An up
    // report with tapCount 0 closes a multi-finger down report whose touch moved (no tap).
    virtual void gestureTappingCallbackWithFactory(SRGestureRecognizer& recognizer) = 0;
    // A second finger tapped while the first rested.
    virtual void gestureSplitTappingCallbackWithFactory(SRGestureRecognizer& recognizer) = 0;
    // Asked before a split tap is reported; true suppresses it.
    virtual bool shouldBlockSplitTapGestureWithFactory(SRGestureRecognizer&) { return false; }
};

// Thresholds. Distances are in millimetres on the glass unless said otherwise, so a gesture
// feels the same on every screen size; times are seconds of record time.
struct SRGestureThresholds {
    float tapSlopMm = 4.0f;              // a touch that moves further is not a tap
    double tapMaxDuration = 0.3;         // a touch held longer is not a tap
    // Longest gap between the lift of one tap and the next touch-down of the same sequence:
    // tap speed 1 gives the shortest, -1 the longest (linear in between).
    double multiTapGapFastest = 0.25;
    double multiTapGapSlowest = 0.6;
    float multiTapSlopMm = 12.0f;        // later taps of a sequence stay this close to the first
    double flickWindow = 0.12;           // one finger moving this soon after touch-down may still be a flick
    float flickMinDistanceMm = 6.0f;     // shortest flick
    // Slowest flick in mm per second at flick speed 0; flick speed s scales it by (1 - s/2)
    // (a negative speed asks for a faster finger).
    float flickMinVelocityMmPerS = 120.0f;
    double velocityWindow = 0.08;        // the finishing velocity is measured over this much time
    float multiMoveSlopMm = 5.0f;        // two or more fingers moving further start a slide or a pinch
    float pinchSlopMm = 8.0f;            // change of separation that makes a pinch
    float rotationSlop = 0.08f;          // radians of turn that make a rotation (below the rotor's later 0.11 step)
    float splitTapMaxDuration = 0.3f;    // the second finger's tap of a split tap
};

// The screen reader core's gesture recognizer: fed every touch record, it keeps the current
// gesture's state, direction, distances and tap sequence, and calls its delegate.
//
// How it decides (thresholds in SRGestureThresholds):
// - One finger: state 1 at touch-down. It becomes a tracking finger (2) once it has moved past
//   tapSlopMm and either flickWindow has passed or it moves slower than a flick, or once it has
//   rested longer than tapMaxDuration. At the lift, a finger that moved past the tap slop, at
//   least flickMinDistanceMm, and finished faster than the flick velocity is a flick: 8 from
//   state 1, 9 from state 2, its direction by the larger axis of its last stroke (the whole touch
//   for 8, the last 0.25 s for 9). distance in state 1/2 is the travel since the last record.
// - Two or more fingers: state 3 until the hand moves. With two fingers a turn past rotationSlop
//   makes a rotation (4), else a change of separation past pinchSlopMm a pinch (5), else a move of
//   the average past multiMoveSlopMm a slide (6) along its larger axis (5 horizontal, 6
//   vertical). The first finger to lift ends a rotation or pinch (10, 11); then 7 until all are
//   up. A slide ends only at the last lift (12, with the travel it had when the first finger
//   left, and 7 while the others are still down), so its client sees the hand gone with it.
//   fingerCount stays the most fingers of the touch until the next one begins.
// - Taps: a touch that stayed within the tap slop and lasted at most tapMaxDuration. Touches
//   beginning within the multi-tap gap of the last lift and within multiTapSlopMm of the first tap
//   continue a sequence. The tap "down" report comes at touch-down for a later tap of a sequence
//   and for several fingers, but for a first one-finger tap only at its lift (so a flick never
//   starts as a tap). The "up" report of a sequence comes once the gap passes without another
//   touch, with the sequence's count; a later touch that is not a tap abandons it unreported.
//   A down report is always closed: a multi-finger touch whose tap down was reported and that
//   then moves gets an up report with tapCount 0 at once (it is no tap); one that rests past
//   tapMaxDuration without moving is a held tap, reported up with its count at its last lift
//   (it opens no sequence).
// - Split tap: while one finger tracks, a second finger that lifts within splitTapMaxDuration
//   without moving past the tap slop.
// - Ends at the lift: a flick (8, 9) and a slide end (12) are decided by the last lift and are
//   reported on that lift record; no record with state 0 follows them (the next record is the
//   next touch), so the client takes such a lift as the end of the touch as well.
// - Tracking: gestureTrackingCallbackWithFactory is made once, when a finger enters state 2,
//   from inside the record; a client that paces tracking by the state after each record needs
//   nothing from it.
// - A physical size of 0 (not known) is taken as a 34 x 40 mm face.
class SRGestureRecognizer {
public:
    // physicalSizeMm: the screen's width and height in millimetres. No thread key: tap sequences
    // are closed by a one-shot timer on the creating thread's main queue (on the process clock).
    static std::shared_ptr<SRGestureRecognizer> create(float physicalWidthMm, float physicalHeightMm,
                                                       std::weak_ptr<SRGestureRecognizerDelegate> delegate);
    ~SRGestureRecognizer();
    SRGestureRecognizer(const SRGestureRecognizer&) = delete;
    SRGestureRecognizer& operator=(const SRGestureRecognizer&) = delete;

    void setFlickSpeed(float speed);
    float flickSpeed() const;
    // -1 (slowest tapper) to 1 (fastest); values outside are clamped.
    void setTapSpeed(float speed);
    float tapSpeed() const;
    // The multi-tap gap that the tap speed gives.
    double multiTapGap() const;
    const SRGestureThresholds& thresholds() const;
    void setThresholds(const SRGestureThresholds& thresholds);

    void handleGestureEvent(const SRGestureEvent& event);
    // Forgets the current gesture and any open tap sequence.
    void reset();

    // Device orientation as the event factory reports it (1 to 4; 0 unknown).
    int32_t orientation() const;
    void setOrientation(int32_t orientation);

    // After each record.
    int32_t gestureState() const;
    int32_t direction() const;
    uint32_t fingerCount() const;
    // Signed per-gesture measure of the current state (normalized units of the larger screen
    // axis, or radians for a rotation). Slide: negative left (5) or down (6). Pinch: finger
    // separation. Rotation: negative for a turn to the left.
    float distance() const;
    SRGesturePoint rawLocation() const;          // first finger
    SRGesturePoint rawAverageLocation() const;   // average of the fingers down
    SRGesturePoint startLocation() const;        // where the current one-finger movement began
    SRGesturePoint endLocation() const;          // where it is now / where it lifted
    // |dy| / |dx| of a one-finger movement (in mm), so a horizontal flick slopes below 1.
    float directionalSlope() const;
    float velocity() const;                      // finishing speed, normalized units per second
    float firstFingerQuassValue() const;

    // Tap reports.
    uint32_t tapCount() const;
    bool tapIsDown() const;
    SRGesturePoint tapPoint() const;
    SRGestureRect multiTapFrame() const;
    double tapInterval() const;                  // seconds between the last two touch-downs

    std::string description() const;

    struct Impl;

private:
    SRGestureRecognizer();
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
