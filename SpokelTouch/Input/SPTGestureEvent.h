#pragma once

#include <memory>
#include <string>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/SRGestureEvent.h"
#include "SpokelTouch/Input/SPTEvent.h"

namespace spokeltouch {

// The device identifier the screen reader's touch records carry to the recognizer.
inline constexpr uint32_t kSPTGestureEventDeviceIdentifier = 1;

// A touch (hand) record as the gesture recognizer takes it: the fingers in the recognizer's
// normalized coordinates, with the raw record kept for the features that re-post or inspect it.
class SPTGestureEvent : public kestros::accessibility::SRGestureEvent {
public:
    // nullptr unless the record is a hand record (3001). screenSize (points) normalizes a record
    // whose paths are in screen points.
    static std::shared_ptr<SPTGestureEvent> gestureEventWithEventRepresentation(
        const kestros::accessibility::AXEventRecord& record, SPTPoint screenSize);

    SPTGestureEvent();

    // Keeps the record and, unless it is a lift, adds one entry per touching path (a stylus for
    // transducer 0, else a finger).
    void setEventRepresentation(const kestros::accessibility::AXEventRecord& record, SPTPoint screenSize);
    const kestros::accessibility::AXEventRecord& eventRepresentation() const { return record_; }

    uint32_t handEventType() const;
    bool isDownEvent() const;    // hand event 1
    bool isLiftEvent() const;    // hand event 6, 9 or 10
    bool isCancelEvent() const;  // hand event 8
    bool didFallThruToDevice() const { return record_.didFallThruToDevice(); }
    // Fingers of the record (its touching paths; none for a lift).
    uint32_t recordFingerCount() const { return fingerCount(); }

    // "%@\nAXEventRep:%@"
    std::string description() const override;

private:
    kestros::accessibility::AXEventRecord record_;
};

}  // namespace spokeltouch
