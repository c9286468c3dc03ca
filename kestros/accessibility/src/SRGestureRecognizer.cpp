#include "kestros/accessibility/SRGestureRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <numbers>

#include "kestros/accessibility/SRTimer.h"

namespace kestros::accessibility {

namespace {

struct Sample {
    double time;
    SRGesturePoint location;  // normalized
};

constexpr size_t kMaxSamples = 64;

}  // namespace

// The recognizer works in millimetres on the glass (normalized coordinates scaled by the physical
// size), so thresholds mean the same on every screen; it reports distances normalized by the larger
// axis, as its client converts them with the larger screen dimension.
struct SRGestureRecognizer::Impl : std::enable_shared_from_this<SRGestureRecognizer::Impl> {
    SRGestureRecognizer* owner = nullptr;
    std::weak_ptr<SRGestureRecognizerDelegate> delegate;
    float widthMm = 1;
    float heightMm = 1;
    float largerMm = 1;
    SRGestureThresholds thresholds;
    float flickSpeed = 0;
    float tapSpeed = 0;
    int32_t orientation = 0;

    // Reported.
    int32_t state = kSRGestureStateNone;
    int32_t direction = kSRGestureDirectionNone;
    uint32_t fingerCount = 0;
    float distance = 0;
    SRGesturePoint rawLocation;
    SRGesturePoint rawAverageLocation;
    SRGesturePoint startLocation;
    SRGesturePoint endLocation;
    float directionalSlope = 0;
    float velocity = 0;
    float firstFingerQuassValue = 0;
    uint32_t tapCount = 0;
    bool tapIsDown = false;
    SRGesturePoint tapPoint;
    SRGestureRect multiTapFrame;
    double tapInterval = 0;

    // The touch in progress (from the first finger down to the last lift).
    bool touching = false;
    double touchStartTime = 0;
    uint32_t maxFingers = 0;
    uint32_t previousFingers = 0;
    std::map<uint32_t, SRGesturePoint> fingerStarts;
    bool movedBeyondTapSlop = false;
    SRGesturePoint lastRawLocation;
    std::deque<Sample> samples;  // the first finger's recent locations
    // Baselines of a multi-finger gesture, taken when the finger count last grew.
    uint32_t primaryId = 0;
    uint32_t secondaryId = 0;
    float baseSeparationMm = 0;
    float baseAngle = 0;
    SRGesturePoint baseAverage;
    // A second finger tapping beside a tracking finger.
    bool splitCandidate = false;
    uint32_t splitFingerId = 0;
    double splitStartTime = 0;
    SRGesturePoint splitStart;
    bool splitMoved = false;
    bool trackingReported = false;

    // The tap sequence.
    bool sequenceOpen = false;        // taps of a sequence were made; its end is not yet reported
    uint32_t sequenceCount = 0;       // taps completed
    uint32_t sequenceFingers = 0;
    double sequenceLastLiftTime = 0;
    double sequenceLastDownTime = 0;
    SRGesturePoint sequenceFirstPoint;
    SRGestureRect sequenceFrame;
    bool continuation = false;        // this touch may be the next tap of the open sequence
    uint32_t downReportedFingers = 0; // finger count of the last down report of this touch
    uint32_t downReportedCount = 0;   // tap count of that report
    bool abandonReported = false;     // the closing report of a multi-finger tap that moved was made
    // A slide whose fingers lift one at a time ends at the last lift, with the travel it had when
    // the first finger left.
    bool slideEndPending = false;
    float slideEndDistance = 0;
    SRTimerPtr sequenceTimer;

    std::shared_ptr<SRGestureRecognizerDelegate> client() const { return delegate.lock(); }

    float mmX(float dx) const { return dx * widthMm; }
    float mmY(float dy) const { return dy * heightMm; }
    float lengthMm(SRGesturePoint a, SRGesturePoint b) const { return std::hypot(mmX(b.x - a.x), mmY(b.y - a.y)); }
    float normalizedFromMm(float mm) const { return mm / largerMm; }

    double multiTapGap() const {
        double slow = thresholds.multiTapGapSlowest, fast = thresholds.multiTapGapFastest;
        return slow + (fast - slow) * (static_cast<double>(tapSpeed) + 1.0) / 2.0;
    }
    float flickVelocityMm() const { return thresholds.flickMinVelocityMmPerS * (1.0f - flickSpeed / 2.0f); }

    static SRGesturePoint average(const std::vector<SRGestureFinger>& fingers) {
        SRGesturePoint p;
        if (fingers.empty()) return p;
        for (const auto& f : fingers) {
            p.x += f.location.x;
            p.y += f.location.y;
        }
        p.x /= static_cast<float>(fingers.size());
        p.y /= static_cast<float>(fingers.size());
        return p;
    }

    static const SRGestureFinger* find(const std::vector<SRGestureFinger>& fingers, uint32_t id) {
        for (const auto& f : fingers)
            if (f.identifier == id) return &f;
        return nullptr;
    }

    void growRect(SRGestureRect& r, SRGesturePoint p) const {
        float minX = std::min(r.origin.x, p.x), minY = std::min(r.origin.y, p.y);
        float maxX = std::max(r.origin.x + r.width, p.x), maxY = std::max(r.origin.y + r.height, p.y);
        r = {{minX, minY}, maxX - minX, maxY - minY};
    }

    // Finishing speed of the first finger over the velocity window, mm per second.
    float finishingVelocityMm() const {
        if (samples.size() < 2) return 0;
        const Sample& last = samples.back();
        const Sample* first = &samples.front();
        for (const Sample& s : samples) {
            if (last.time - s.time <= thresholds.velocityWindow) {
                first = &s;
                break;
            }
        }
        if (first == &last) first = &samples[samples.size() - 2];
        double dt = last.time - first->time;
        if (dt <= 0) dt = 1.0 / 120.0;  // two records at one instant: a very fast finger
        return static_cast<float>(lengthMm(first->location, last.location) / dt);
    }

    void setMovement(SRGesturePoint from, SRGesturePoint to) {
        startLocation = from;
        endLocation = to;
        float dx = std::fabs(mmX(to.x - from.x)), dy = std::fabs(mmY(to.y - from.y));
        directionalSlope = dx > 0 ? dy / dx : (dy > 0 ? 1000.0f : 0.0f);
    }

    int32_t oneFingerDirection() const {
        float dx = mmX(endLocation.x - startLocation.x), dy = mmY(endLocation.y - startLocation.y);
        if (std::fabs(dx) >= std::fabs(dy)) return dx < 0 ? kSRGestureDirectionLeft : kSRGestureDirectionRight;
        return dy < 0 ? kSRGestureDirectionUp : kSRGestureDirectionDown;
    }

    void takeMultiBaseline(const std::vector<SRGestureFinger>& fingers) {
        baseAverage = average(fingers);
        primaryId = fingers[0].identifier;
        secondaryId = fingers.size() > 1 ? fingers[1].identifier : fingers[0].identifier;
        const SRGestureFinger* a = find(fingers, primaryId);
        const SRGestureFinger* b = find(fingers, secondaryId);
        baseSeparationMm = lengthMm(a->location, b->location);
        baseAngle = std::atan2(mmY(b->location.y - a->location.y), mmX(b->location.x - a->location.x));
    }

    // --- callbacks ---
    void reportTap(uint32_t count, bool down) {
        tapCount = count;
        tapIsDown = down;
        if (auto c = client()) c->gestureTappingCallbackWithFactory(*owner);
    }

    void reportTracking() {
        if (auto c = client()) c->gestureTrackingCallbackWithFactory(*owner);
    }

    void closeSequence(bool reportEnd) {
        if (sequenceTimer) sequenceTimer->cancel();
        bool wasOpen = sequenceOpen;
        sequenceOpen = false;
        if (reportEnd && wasOpen && sequenceCount > 0) {
            fingerCount = sequenceFingers;
            reportTap(sequenceCount, false);
        }
    }

    void armSequenceTimer() {
        if (!sequenceTimer) {
            std::weak_ptr<Impl> weak = weak_from_this();
            sequenceTimer = SRTimer::create([weak] {
                if (auto self = weak.lock()) {
                    // No next tap came in time: the sequence ends with what it has.
                    if (!self->touching) self->closeSequence(true);
                }
            });
        }
        sequenceTimer->dispatchAfterDelay(multiTapGap());
    }

    // --- the record ---
    void handle(const SRGestureEvent& event) {
        const auto& fingers = event.fingers();
        const double t = event.time();
        const auto n = static_cast<uint32_t>(fingers.size());
        distance = 0;

        if (n == 0) {
            if (touching) endTouch(t);
            else state = kSRGestureStateNone;
            previousFingers = 0;
            return;
        }

        if (!touching) beginTouch(event, t);

        const SRGesturePoint previousAverage = rawAverageLocation;
        rawLocation = fingers[0].location;
        rawAverageLocation = average(fingers);
        firstFingerQuassValue = fingers[0].quassValue;
        for (const auto& f : fingers) {
            auto it = fingerStarts.find(f.identifier);
            if (it == fingerStarts.end()) {
                fingerStarts[f.identifier] = f.location;
            } else if (!(splitCandidate && f.identifier == splitFingerId) &&
                       lengthMm(it->second, f.location) > thresholds.tapSlopMm) {
                movedBeyondTapSlop = true;
            }
        }
        samples.push_back({t, fingers[0].location});
        // Half a second of history is plenty for the velocity and the last stroke; the count cap
        // keeps a record's cost bounded however fast records come.
        while (samples.size() > 2 && (t - samples.front().time > 0.5 || samples.size() > kMaxSamples)) samples.pop_front();

        if (state == kSRGestureStateBegan || state == kSRGestureStateTracking) {
            oneFinger(event, t, n);
        } else {
            if (n != previousFingers && previousFingers != 0) {
                // A finger joined or left: keep the travel of the hand continuous rather than
                // counting the jump of the average as movement.
                baseAverage.x += rawAverageLocation.x - previousAverage.x;
                baseAverage.y += rawAverageLocation.y - previousAverage.y;
            }
            multiFinger(event, t, n);
        }
        if (movedBeyondTapSlop && downReportedFingers >= 2 && !abandonReported) {
            // Several fingers had their tap down reported and now move (or turn, or spread): the
            // tap is over; a closing report with no taps lets the client end what the down began.
            abandonReported = true;
            const uint32_t keep = fingerCount;
            fingerCount = maxFingers;
            reportTap(0, false);
            fingerCount = keep;
        }
        lastRawLocation = rawLocation;
        previousFingers = n;
    }

    void beginTouch(const SRGestureEvent& event, double t) {
        const auto& fingers = event.fingers();
        touching = true;
        touchStartTime = t;
        maxFingers = 0;
        previousFingers = 0;
        fingerStarts.clear();
        samples.clear();
        movedBeyondTapSlop = false;
        splitCandidate = false;
        downReportedFingers = 0;
        downReportedCount = 0;
        abandonReported = false;
        slideEndPending = false;
        slideEndDistance = 0;
        trackingReported = false;
        direction = kSRGestureDirectionNone;
        velocity = 0;
        lastRawLocation = fingers[0].location;
        startLocation = endLocation = fingers[0].location;
        directionalSlope = 0;
        SRGesturePoint p = average(fingers);
        continuation = sequenceOpen && t - sequenceLastLiftTime <= multiTapGap() &&
                       lengthMm(sequenceFirstPoint, p) <= thresholds.multiTapSlopMm;
        if (continuation) {
            if (sequenceTimer) sequenceTimer->cancel();
            tapInterval = t - sequenceLastDownTime;
        } else {
            closeSequence(true);
            tapInterval = 0;
        }
        tapPoint = p;
        state = fingers.size() == 1 ? kSRGestureStateBegan : kSRGestureStateMultiBegan;
        if (state == kSRGestureStateMultiBegan) takeMultiBaseline(fingers);
    }

    // A touch that is still a tap candidate reports its tap down once it has its fingers: at once
    // for a later tap of a sequence or for several fingers; the first tap of one finger only at its
    // lift, so that a flick does not begin with a tap.
    void maybeReportTapDown(uint32_t n, const SRGestureEvent& event) {
        if (movedBeyondTapSlop || n <= downReportedFingers) return;
        bool laterTap = continuation && n == sequenceFingers;
        if (!laterTap && n < 2) return;
        if (continuation && n != sequenceFingers) return;
        downReportedFingers = n;
        downReportedCount = laterTap ? sequenceCount + 1 : 1;
        fingerCount = n;
        tapPoint = average(event.fingers());
        reportTap(downReportedCount, true);
    }

    void oneFinger(const SRGestureEvent& event, double t, uint32_t n) {
        const auto& fingers = event.fingers();
        // A second finger beside a tracking finger is a split tap candidate, not a new gesture.
        if (n >= 2 && state == kSRGestureStateTracking) {
            if (!splitCandidate) {
                for (const auto& f : fingers) {
                    if (f.identifier != primaryFingerId(fingers)) {
                        splitCandidate = true;
                        splitFingerId = f.identifier;
                        splitStartTime = t;
                        splitStart = f.location;
                        splitMoved = false;
                        break;
                    }
                }
            } else if (const SRGestureFinger* s = find(fingers, splitFingerId)) {
                if (lengthMm(splitStart, s->location) > thresholds.tapSlopMm) splitMoved = true;
            }
            trackingRecord(t);
            return;
        }
        if (splitCandidate && n == 1) {
            bool quick = t - splitStartTime <= thresholds.splitTapMaxDuration && !splitMoved;
            splitCandidate = false;
            if (quick) {
                auto c = client();
                if (c && !c->shouldBlockSplitTapGestureWithFactory(*owner)) c->gestureSplitTappingCallbackWithFactory(*owner);
            }
            trackingRecord(t);
            return;
        }
        if (n >= 2) {
            // Another finger joined before this became a tracking finger: a multi-finger gesture.
            state = kSRGestureStateMultiBegan;
            maxFingers = std::max(maxFingers, n);
            fingerCount = maxFingers;
            takeMultiBaseline(fingers);
            maybeReportTapDown(n, event);
            return;
        }
        maxFingers = std::max(maxFingers, 1u);
        fingerCount = maxFingers;
        if (continuation) maybeReportTapDown(1, event);
        // Per-record travel of the finger, so the client can sum the path.
        distance = normalizedFromMm(lengthMm(lastRawLocation, rawLocation));
        if (state == kSRGestureStateBegan) {
            double age = t - touchStartTime;
            bool fast = finishingVelocityMm() >= flickVelocityMm();
            // Moving fast and early: maybe a flick; wait for the lift or for it to slow down.
            if (movedBeyondTapSlop && (age > thresholds.flickWindow || !fast)) {
                state = kSRGestureStateTracking;
            } else if (!movedBeyondTapSlop && age > thresholds.tapMaxDuration) {
                state = kSRGestureStateTracking;  // a resting finger explores
            }
            if (state == kSRGestureStateTracking) trackingRecord(t);
            return;
        }
        trackingRecord(t);
    }

    uint32_t primaryFingerId(const std::vector<SRGestureFinger>& fingers) const {
        // The finger that started the touch, while it is down.
        for (const auto& [id, start] : fingerStarts) {
            (void)start;
            if (find(fingers, id)) return id;
        }
        return fingers[0].identifier;
    }

    void trackingRecord(double t) {
        (void)t;
        fingerCount = 1;
        setMovement(startLocation, rawLocation);
        velocity = normalizedFromMm(finishingVelocityMm());
        // Only the start of tracking is called back; the client paces the rest by the state.
        if (!trackingReported) {
            trackingReported = true;
            reportTracking();
        }
    }

    void multiFinger(const SRGestureEvent& event, double t, uint32_t n) {
        const auto& fingers = event.fingers();
        (void)t;
        if (n > maxFingers) {
            maxFingers = n;
            fingerCount = n;
            if (state == kSRGestureStateMultiBegan) {
                takeMultiBaseline(fingers);
                maybeReportTapDown(n, event);
            }
        }
        fingerCount = maxFingers;
        if (n < previousFingers && state == kSRGestureStateMultiBegan) {
            // Fingers of a multi-finger tap leave one by one: measure from those that stay.
            SRGesturePoint keep = baseAverage;
            takeMultiBaseline(fingers);
            baseAverage = keep;
            return;
        }
        if (n < previousFingers) {
            // A finger lifted: a running multi-finger gesture ends here.
            switch (state) {
                case kSRGestureStateRotating: state = kSRGestureStateRotationEnded; return;
                case kSRGestureStatePinching: state = kSRGestureStatePinchEnded; return;
                case kSRGestureStateSliding: {
                    // The slide's end waits for the last finger; its travel is what it was now.
                    SRGesturePoint avg = rawAverageLocation;
                    float moveX = mmX(avg.x - baseAverage.x), moveY = mmY(avg.y - baseAverage.y);
                    slideEndDistance = normalizedFromMm(direction == kSRGestureDirectionHorizontal ? moveX : -moveY);
                    slideEndPending = true;
                    state = kSRGestureStateWaitingForLift;
                    return;
                }
                case kSRGestureStateRotationEnded:
                case kSRGestureStatePinchEnded:
                case kSRGestureStateMultiEnded: state = kSRGestureStateWaitingForLift; return;
                default: break;
            }
        }
        switch (state) {
            case kSRGestureStateRotationEnded:
            case kSRGestureStatePinchEnded:
            case kSRGestureStateMultiEnded:
                state = kSRGestureStateWaitingForLift;
                return;
            case kSRGestureStateWaitingForLift:
                return;
            default:
                break;
        }
        const SRGestureFinger* a = find(fingers, primaryId);
        const SRGestureFinger* b = find(fingers, secondaryId);
        SRGesturePoint avg = average(fingers);
        float moveX = mmX(avg.x - baseAverage.x), moveY = mmY(avg.y - baseAverage.y);
        float angle = 0, separation = 0;
        bool pair = n == 2 && a && b && primaryId != secondaryId;
        if (pair) {
            separation = lengthMm(a->location, b->location);
            float now = std::atan2(mmY(b->location.y - a->location.y), mmX(b->location.x - a->location.x));
            angle = now - baseAngle;
            while (angle > std::numbers::pi_v<float>) angle -= 2 * std::numbers::pi_v<float>;
            while (angle <= -std::numbers::pi_v<float>) angle += 2 * std::numbers::pi_v<float>;
        }
        if (state == kSRGestureStateMultiBegan) {
            if (pair && std::fabs(angle) > thresholds.rotationSlop) {
                state = kSRGestureStateRotating;
            } else if (pair && std::fabs(separation - baseSeparationMm) > thresholds.pinchSlopMm) {
                state = kSRGestureStatePinching;
            } else if (std::hypot(moveX, moveY) > thresholds.multiMoveSlopMm) {
                state = kSRGestureStateSliding;
                direction = std::fabs(moveX) >= std::fabs(moveY) ? kSRGestureDirectionHorizontal
                                                                  : kSRGestureDirectionVertical;
            } else {
                return;
            }
            movedBeyondTapSlop = true;
        }
        switch (state) {
            case kSRGestureStateRotating:
                // Screen y grows downward, so a clockwise turn (to the right) has a growing angle.
                distance = angle;
                break;
            case kSRGestureStatePinching:
                distance = normalizedFromMm(separation);
                break;
            case kSRGestureStateSliding:
                // Right and up are positive.
                distance = normalizedFromMm(direction == kSRGestureDirectionHorizontal ? moveX : -moveY);
                break;
            default:
                break;
        }
    }

    void endTouch(double t) {
        touching = false;
        const double duration = t - touchStartTime;
        endLocation = lastRawLocation;
        bool tap = false;
        switch (state) {
            case kSRGestureStateBegan:
            case kSRGestureStateTracking: {
                float velocityMm = finishingVelocityMm();
                velocity = normalizedFromMm(velocityMm);
                SRGesturePoint from = state == kSRGestureStateBegan ? fingerStarts.begin()->second : strokeStart();
                setMovement(from, lastRawLocation);
                float lengthMmValue = lengthMm(from, lastRawLocation);
                if (movedBeyondTapSlop && velocityMm >= flickVelocityMm() && lengthMmValue >= thresholds.flickMinDistanceMm) {
                    int32_t began = state;
                    state = began == kSRGestureStateBegan ? kSRGestureStateQuickFlick : kSRGestureStateTrackingFlick;
                    direction = oneFingerDirection();
                    distance = normalizedFromMm(lengthMmValue);
                } else {
                    tap = state == kSRGestureStateBegan && !movedBeyondTapSlop && duration <= thresholds.tapMaxDuration;
                    state = kSRGestureStateNone;
                }
                break;
            }
            case kSRGestureStateMultiBegan:
                tap = !movedBeyondTapSlop && duration <= thresholds.tapMaxDuration;
                state = kSRGestureStateNone;
                break;
            case kSRGestureStateRotating: state = kSRGestureStateRotationEnded; break;
            case kSRGestureStatePinching: state = kSRGestureStatePinchEnded; break;
            case kSRGestureStateSliding: state = kSRGestureStateMultiEnded; break;
            default: state = slideEndPending ? kSRGestureStateMultiEnded : kSRGestureStateNone; break;
        }
        if (state == kSRGestureStateMultiEnded && slideEndPending) {
            distance = slideEndDistance;
        } else if (state == kSRGestureStateMultiEnded) {
            SRGesturePoint avg = rawAverageLocation;
            float moveX = mmX(avg.x - baseAverage.x), moveY = mmY(avg.y - baseAverage.y);
            distance = normalizedFromMm(direction == kSRGestureDirectionHorizontal ? moveX : -moveY);
        }
        slideEndPending = false;
        fingerCount = maxFingers;
        if (!tap && !movedBeyondTapSlop && downReportedFingers >= 2 && !abandonReported) {
            // Several fingers whose tap down was reported rested too long to be a tap: a held tap.
            // It ends now with its count and opens no sequence.
            if (continuation) sequenceOpen = false;
            continuation = false;
            fingerCount = downReportedFingers;
            reportTap(downReportedCount, false);
            return;
        }
        if (!tap) {
            // Not a tap: an open sequence that this touch continued is abandoned without an end.
            if (continuation) sequenceOpen = false;
            continuation = false;
            return;
        }
        endTap(t);
    }

    // Where the last stroke of a tracking finger began (its location a little before the lift).
    SRGesturePoint strokeStart() const {
        if (samples.empty()) return lastRawLocation;
        const double last = samples.back().time;
        for (const Sample& s : samples)
            if (last - s.time <= 0.25) return s.location;
        return samples.back().location;
    }

    void endTap(double t) {
        uint32_t fingers = maxFingers;
        SRGesturePoint p = tapPoint;
        if (continuation && fingers == sequenceFingers) {
            sequenceCount += 1;
            growRect(sequenceFrame, p);
        } else {
            closeSequence(true);
            sequenceCount = 1;
            sequenceFingers = fingers;
            sequenceFirstPoint = p;
            sequenceFrame = {p, 0, 0};
            tapInterval = 0;
        }
        sequenceOpen = true;
        sequenceLastLiftTime = t;
        sequenceLastDownTime = touchStartTime;
        multiTapFrame = sequenceFrame;
        continuation = false;
        fingerCount = fingers;
        // The first one-finger tap reports its down only now.
        if (sequenceCount == 1 && fingers == 1) reportTap(1, true);
        armSequenceTimer();
    }

    void resetAll() {
        if (sequenceTimer) sequenceTimer->cancel();
        sequenceOpen = false;
        sequenceCount = 0;
        touching = false;
        continuation = false;
        splitCandidate = false;
        slideEndPending = false;
        state = kSRGestureStateNone;
        direction = kSRGestureDirectionNone;
        fingerCount = 0;
        previousFingers = 0;
        maxFingers = 0;
        distance = 0;
        velocity = 0;
        samples.clear();
        fingerStarts.clear();
    }
};

std::shared_ptr<SRGestureRecognizer> SRGestureRecognizer::create(float physicalWidthMm, float physicalHeightMm,
                                                                 std::weak_ptr<SRGestureRecognizerDelegate> delegate) {
    std::shared_ptr<SRGestureRecognizer> r(new SRGestureRecognizer());
    r->impl_->owner = r.get();
    r->impl_->delegate = std::move(delegate);
    // A size that is not known yet (0) falls back to a small watch face rather than dividing by 0.
    r->impl_->widthMm = physicalWidthMm > 0 ? physicalWidthMm : 34.0f;
    r->impl_->heightMm = physicalHeightMm > 0 ? physicalHeightMm : 40.0f;
    r->impl_->largerMm = std::max(r->impl_->widthMm, r->impl_->heightMm);
    return r;
}

SRGestureRecognizer::SRGestureRecognizer() : impl_(std::make_shared<Impl>()) {}

SRGestureRecognizer::~SRGestureRecognizer() {
    if (impl_->sequenceTimer) impl_->sequenceTimer->invalidate();
}

void SRGestureRecognizer::setFlickSpeed(float speed) { impl_->flickSpeed = std::clamp(speed, -1.0f, 1.0f); }
float SRGestureRecognizer::flickSpeed() const { return impl_->flickSpeed; }
void SRGestureRecognizer::setTapSpeed(float speed) {
    impl_->tapSpeed = std::isfinite(speed) ? std::clamp(speed, -1.0f, 1.0f) : 0.0f;
}
float SRGestureRecognizer::tapSpeed() const { return impl_->tapSpeed; }
double SRGestureRecognizer::multiTapGap() const { return impl_->multiTapGap(); }
const SRGestureThresholds& SRGestureRecognizer::thresholds() const { return impl_->thresholds; }
void SRGestureRecognizer::setThresholds(const SRGestureThresholds& t) { impl_->thresholds = t; }

void SRGestureRecognizer::handleGestureEvent(const SRGestureEvent& event) { impl_->handle(event); }
void SRGestureRecognizer::reset() { impl_->resetAll(); }

int32_t SRGestureRecognizer::orientation() const { return impl_->orientation; }
void SRGestureRecognizer::setOrientation(int32_t o) { impl_->orientation = o; }
int32_t SRGestureRecognizer::gestureState() const { return impl_->state; }
int32_t SRGestureRecognizer::direction() const { return impl_->direction; }
uint32_t SRGestureRecognizer::fingerCount() const { return impl_->fingerCount; }
float SRGestureRecognizer::distance() const { return impl_->distance; }
SRGesturePoint SRGestureRecognizer::rawLocation() const { return impl_->rawLocation; }
SRGesturePoint SRGestureRecognizer::rawAverageLocation() const { return impl_->rawAverageLocation; }
SRGesturePoint SRGestureRecognizer::startLocation() const { return impl_->startLocation; }
SRGesturePoint SRGestureRecognizer::endLocation() const { return impl_->endLocation; }
float SRGestureRecognizer::directionalSlope() const { return impl_->directionalSlope; }
float SRGestureRecognizer::velocity() const { return impl_->velocity; }
float SRGestureRecognizer::firstFingerQuassValue() const { return impl_->firstFingerQuassValue; }
uint32_t SRGestureRecognizer::tapCount() const { return impl_->tapCount; }
bool SRGestureRecognizer::tapIsDown() const { return impl_->tapIsDown; }
SRGesturePoint SRGestureRecognizer::tapPoint() const { return impl_->tapPoint; }
SRGestureRect SRGestureRecognizer::multiTapFrame() const { return impl_->multiTapFrame; }
double SRGestureRecognizer::tapInterval() const { return impl_->tapInterval; }

std::string SRGestureRecognizer::description() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "SRGestureRecognizer state %d direction %d fingers %u distance %.4f taps %u%s",
                  impl_->state, impl_->direction, impl_->fingerCount, impl_->distance, impl_->tapCount,
                  impl_->tapIsDown ? " down" : "");
    return buf;
}

}  // namespace kestros::accessibility
